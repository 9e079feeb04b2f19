// Text helpers every layer shares: the one bounded copy into a fixed
// buffer and the one ASCII case-insensitive comparison, so that no module
// keeps its own.
#pragma once

#include <cstddef>
#include <string_view>

// Copies src into dst of size bytes, cut to size - 1 bytes, and terminates
// it.  true when src fit whole; false when it was cut, or when dst is null
// or size 0 (nothing written then).
bool OSCopyText(char* dst, std::size_t size, std::string_view src);
// The same for a C string; a null src copies "".
inline bool OSCopyText(char* dst, std::size_t size, const char* src) {
  return OSCopyText(dst, size, std::string_view(src ? src : ""));
}

// The byte c with an ASCII capital letter lowered; every other byte as it is.
// The case-insensitive comparisons of the relay fold with it.
inline unsigned char OSFoldCase(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// Compares a and b byte by byte with ASCII letters lowered: -1, 0 or 1; a
// text sorts before its own continuation.  Bytes outside ASCII compare as
// they are.
int OSCompareNoCase(std::string_view a, std::string_view b);

// True when a and b are equal but for the case of ASCII letters.
inline bool OSEqualNoCase(std::string_view a, std::string_view b) { return OSCompareNoCase(a, b) == 0; }
