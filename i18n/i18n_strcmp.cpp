// The layer's case-insensitive comparisons (ASCII letters folded), also
// the first service handed to every module.
#include <cstdint>

#include "mtai18n.h"
#include "ostext.h"

int nMTAi18nStrncmp(const char* a, const char* b, std::uint32_t n) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (OSFoldCase(static_cast<char>(x[i])) != OSFoldCase(static_cast<char>(y[i]))) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
    if (x[i] == 0) break;
  }
  return 0;
}

int nMTAi18nStrcmp(const char* a, const char* b) { return nMTAi18nStrncmp(a, b, UINT32_MAX); }
