// The shared bounded copy and case-insensitive comparison.  See ostext.h.
#include "ostext.h"

#include <cstring>

// Both functions go by the length of a view, so their input needs no terminator.
bool OSCopyText(char* dst, std::size_t size, std::string_view src) {
  if (dst == nullptr || size == 0) return false;
  const bool whole = src.size() < size;
  const std::size_t n = whole ? src.size() : size - 1;
  // memmove allows src to lie inside dst. An empty view may have a null data(), which the test
  // keeps out of the call.
  if (n != 0) std::memmove(dst, src.data(), n);
  dst[n] = '\0';
  return whole;
}

int OSCompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = OSFoldCase(a[i]), y = OSFoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
