// Runs a Python oracle of the support folder (oracle.py, header_oracle.py) over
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
// of the support folder) with `mode` (may be empty) and that file's name.
inline OracleVerdict RunOracleScript(const std::string& script, const std::string& mode, const std::string& cases) {
  OracleVerdict v;
  char path[] = "/tmp/i18noracleXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return v;
  close(fd);
  std::ofstream(path) << cases;
  const char* source = std::getenv("MAILRELAY_SOURCE");
  const std::string command =
      std::string(kPython) + " " + (source ? source : ".") + "/tests/support/" + script + " " + mode + " " + path;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) v.output += buf;
    const int rc = pclose(p);
    v.passed = WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
  }
  std::remove(path);
  return v;
}

// Bytes as the oracle files carry them: lower-case hex, "-" for none.
inline std::string Hex(const std::string& s) {
  if (s.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// The bytes of a hex text (pairs of digits; a trailing odd digit is ignored).
inline std::string Unhex(const std::string& h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// Lets oracle.py check the cases.
inline OracleVerdict RunOracle(const std::string& cases) { return RunOracleScript("oracle.py", "", cases); }

}  // namespace i18ntest
