// Text forms of stored bytes for the dumps of `tavorn db`: quoted text with
// control bytes escaped, and hexadecimal.
#pragma once

#include <cstdio>
#include <string>

#include "tavorn_types.h"

// The bytes in double quotes; quotes and backslashes escaped, control
// bytes as \xNN.
inline std::string DumpQuote(const char* p, std::size_t n) {
  std::string out = "\"";
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The bytes as upper-case hexadecimal pairs.
inline std::string DumpHex(const BYTE* p, std::size_t n) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    out += buf;
  }
  return out;
}

// The records of a rich-text value (after its type word), one line each,
// every line starting with `indent`: the kind, its fields, then its text or
// further bytes.  A stream that is not whole ends with a line saying where
// and why.
std::string DumpRichText(const BYTE* stream, DWORD size, const char* indent);
