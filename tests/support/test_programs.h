// Test helper: makes programs of the build reachable beside the running
// test binary.  Task programs start their children from their own
// directory, and a test that plays a task's parent runs from the tests
// directory, so the programs it starts must be found there too.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace testsupport {

// Links each program of MAILRELAY_BIN beside the running test binary.
// Test binaries may run at once: a link is replaced atomically and only
// when it does not point at the right program already.
inline void LinkProgramsBesideTest(std::initializer_list<const char*> programs) {
  namespace fs = std::filesystem;
  const char* bin = std::getenv("MAILRELAY_BIN");
  if (bin == nullptr) return;
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  for (const char* prog : programs) {
    std::error_code ec;
    const fs::path target = fs::path(bin) / prog;
    if (fs::read_symlink(here / prog, ec) == target) continue;
    const fs::path tmp = here / (std::string(prog) + ".link" + std::to_string(getpid()));
    fs::remove(tmp, ec);
    fs::create_symlink(target, tmp, ec);
    fs::rename(tmp, here / prog, ec);
  }
}

}  // namespace testsupport
