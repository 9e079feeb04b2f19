// Runs a Python oracle beside the tests (oracle.py, header_oracle.py) over
// a file of cases and gives its verdict.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace i18ntest {

struct OracleVerdict {
  bool passed = false;
  std::string output;  // mismatches, then "checked N"
};

// Debian's Python, whose standard library is the oracle.
inline constexpr const char* kPython = "/usr/bin/python3";

// Writes `cases` to a temporary file and runs the Python script (a file
// beside the tests) with `mode` (may be empty) and that file's name.
inline OracleVerdict RunOracleScript(const std::string& script, const std::string& mode, const std::string& cases) {
  OracleVerdict v;
  char path[] = "/tmp/i18noracleXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return v;
  close(fd);
  std::ofstream(path) << cases;
  const char* source = std::getenv("MAILRELAY_SOURCE");
  const std::string command =
      std::string(kPython) + " " + (source ? source : ".") + "/i18n/tests/" + script + " " + mode + " " + path;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) v.output += buf;
    const int rc = pclose(p);
    v.passed = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  }
  std::remove(path);
  return v;
}

// Lets oracle.py check the cases.
inline OracleVerdict RunOracle(const std::string& cases) { return RunOracleScript("oracle.py", "", cases); }

}  // namespace i18ntest
