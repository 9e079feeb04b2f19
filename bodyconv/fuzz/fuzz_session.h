// Fuzz helper: one session of the library for the whole run, closed at
// exit before the leak check.  The program directory is MAILRELAY_BIN,
// else the one beside the fuzz target's own (build/bin beside
// build/tests): the table library is taken from there, and LD_LIBRARY_PATH
// names it as the tests' sessions do, since the library finds its own
// file, and its resource file beside it, along that variable.  A run
// whose session cannot be opened stops at once: it would test nothing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cstlb.h"
#include "wpcvs.h"

inline std::string FuzzProgramDirectory() {
  if (const char* bin = std::getenv("MAILRELAY_BIN")) return bin;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("./x");
  dir.erase(dir.rfind('/'));
  return dir + "/../bin";
}

inline std::uint32_t FuzzSession() {
  static std::uint32_t session = [] {
    const std::string bin = FuzzProgramDirectory();
    static const std::string table = bin + "/krvcsx13.tlb";
    setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
    const char* names[] = {table.c_str(), nullptr};
    std::uint32_t s = 0;
    if (wpSTRSetTLBPath(names, kTLBSearchUserOnly) != 0 || wpCVSOpenSession(&s) != 0 || s == 0) {
      std::fprintf(stderr, "cannot open a session of the library in %s\n", bin.c_str());
      std::abort();
    }
    std::atexit([] { wpCVSCloseSession(FuzzSession()); });
    return s;
  }();
  return session;
}
