// Test helper: the whole content of a file as a string.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The bytes of the file at `path`; what could be read when reading fails
// part-way (a /proc file of a process that has just ended), "" when it
// cannot be opened.  Never throws on a read error.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  if (in) s << in.rdbuf();  // a read error sets failbit on `s` instead of throwing
  return s.str();
}

}  // namespace testsupport
