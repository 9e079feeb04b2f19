// Case-insensitive string helpers over the chrcnv table.
#include "smtp_strings.h"

#include <array>

namespace {

// Builds the byte mapping at compile time and compares strings through it. The constexpr table
// fills the exported chrcnv, which is therefore ready before any dynamic initialization runs;
// lexequ, prefix and cmd_srch read it through Conv, while compress works on the raw bytes.
constexpr std::array<unsigned char, 256> MakeTable() {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    // Byte 0xE1 becomes 0x61, 'a', and then 'A', so it compares equal to both.
    int c = b & 0x7F;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    t[b] = static_cast<unsigned char>(c);
  }
  return t;
}
constexpr auto kTable = MakeTable();

inline unsigned char Conv(char c) { return chrcnv[static_cast<unsigned char>(c)]; }

// The white space compress drops: blank, tab, LF, VT, FF, CR.
inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const unsigned char chrcnv[256] = {
#define R(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
    R(0),   R(8),   R(16),  R(24),  R(32),  R(40),  R(48),  R(56),  R(64),  R(72),  R(80),
    R(88),  R(96),  R(104), R(112), R(120), R(128), R(136), R(144), R(152), R(160), R(168),
    R(176), R(184), R(192), R(200), R(208), R(216), R(224), R(232), R(240), R(248),
#undef R
};

int lexequ(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  for (;; ++a, ++b) {
    // The end is tested on the raw byte, because 0x80 also converts to 0 and must not end the
    // string.
    if (*a == '\0') return *b == '\0' ? 0 : -1;
    if (*b == '\0') return 1;
    unsigned char ca = Conv(*a), cb = Conv(*b);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
}

char* compress(const char* src, char* dst) {
  char* out = dst;
  bool pendingBlank = false;
  for (; *src; ++src) {
    if (IsBlank(*src)) {
      pendingBlank = out != dst;   // never at the start
      continue;
    }
    // The blank is written only once a further character follows, which drops trailing space. At
    // least one source byte was skipped for it, so out never overtakes src when both share a
    // buffer.
    if (pendingBlank) *out++ = ' ';
    pendingBlank = false;
    *out++ = *src;
  }
  *out = '\0';
  return out;
}

int prefix(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*s == '\0' || Conv(*p) != Conv(*s)) return 0;
  }
  return 1;
}

int cmd_srch(const char* word, const cmd_tab_t* table) {
  const cmd_tab_t* e = table;
  for (; e->name; ++e) {
    if (Conv(word[0]) == Conv(e->name[0]) && lexequ(word, e->name) == 0) return e->value;
  }
  return e->value;
}
