// The installer's own string length and copy, for the C strings it hands
// between its steps (the step messages and the core's status texts).
#include "ins.h"

std::size_t Cstrlen(const char* s) {
  if (!s) return 0;
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char* Cstrcpy(char* dst, const char* src) {
  std::size_t n = 0;
  if (src)
    for (; src[n]; ++n) dst[n] = src[n];
  dst[n] = '\0';
  return dst;
}
