// Fuzz helper: one session of the library for the whole run (found with
// its resource file and the table library through LD_LIBRARY_PATH), closed
// at exit before the leak check; 0 when it cannot be opened.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "wpcvs.h"

inline std::uint32_t FuzzSession() {
  static std::uint32_t session = [] {
    std::uint32_t s = 0;
    if (wpCVSOpenSession(&s) != 0) return 0u;
    std::atexit([] { wpCVSCloseSession(FuzzSession()); });
    return s;
  }();
  return session;
}
