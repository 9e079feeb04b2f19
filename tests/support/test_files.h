// Test helper: the whole content of a file as a string.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// The bytes of the file at `path`; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
