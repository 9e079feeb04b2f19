// The layer's case-insensitive comparisons (ASCII letters folded), also
// the first service handed to every module.
#include <cstdint>

#include "mtai18n.h"

namespace {

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

int nMTAi18nStrncmp(const char* a, const char* b, std::uint32_t n) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (Lower(x[i]) != Lower(y[i])) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
    if (x[i] == 0) break;
  }
  return 0;
}

int nMTAi18nStrcmp(const char* a, const char* b) { return nMTAi18nStrncmp(a, b, UINT32_MAX); }
