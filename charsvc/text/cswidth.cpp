// Display width of session text (see cswidth.h).
#include "cswidth.h"

#include "cslookup.h"
#include "cssession.h"
#include "cstext.h"
#include "tlb_format.h"

namespace {

struct UnitRange {
  std::uint16_t low, high;
};

// UCS-2 units shown two columns wide: Hangul Jamo, CJK symbols, kana and
// the compatibility blocks, ideographs, CJK compatibility ideographs, and
// the full-width forms.
constexpr UnitRange kWideUnits[] = {
    {0x1100, 0x11FF}, {0x3000, 0x319F}, {0x3200, 0x9FFF}, {0xF900, 0xFAFF}, {0xFF00, 0xFF5E}, {0xFFE0, 0xFFE6},
};

bool wide_unit(std::uint16_t u) {
  if (u < kWideUnits[0].low) return false;  // Latin, Greek, Cyrillic and the rest below Hangul Jamo
  for (const UnitRange& r : kWideUnits)
    if (u >= r.low && u <= r.high) return true;
  return false;
}

std::uint32_t ucs2_width(const std::uint8_t* p, std::uint32_t n) {
  std::uint32_t columns = 0;
  for (std::uint32_t i = 0; i < n; ++i, p += 2) columns += wide_unit(tlb::tlb_get_u16(p)) ? 2 : 1;
  return columns;
}

// A KMBCS character is wide when it is a character of a double-byte group
// (a repeated group byte marks a one-byte national character instead), or
// a bare lead byte of the session's double-byte optimization group.
std::uint32_t kmbcs_width(const QNO_INFO* s, const std::uint8_t* p, std::uint32_t n) {
  const std::uint8_t* leadTable = KNL_table(s, tlb::kClassLeadByte);
  std::uint32_t columns = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[0];
    bool wide = false;
    std::uint32_t size = 1;
    if (b != 0 && !(b >= 0x20 && b <= 0x7F) && !KNLINT_is_tab_cr_lf(b)) {
      size = KNLINT_sizenonascii(p, s->optGroup, leadTable);
      if (b >= kGroupFirstDouble && b <= kGroupLastDouble)
        wide = p[1] != b;
      else if (b >= 0x80)
        wide = KNLINT_is_double_group(s->optGroup) && KNLINT_is_leadbyte(p, leadTable, s->optGroup);
      if (size == 0) size = 1;
    }
    columns += wide ? 2 : 1;
    p += size;
  }
  return columns;
}

}  // namespace

wpkSTRStatus wpSTRGetTextWidth(wpSTRSession session, const char* text, std::uint32_t n, std::uint32_t* columns) {
  const QNO_INFO* s = KNL_session(session);
  if (!s || !text || !columns) return wpkSTRFailure;
  if (s->charset != CSID_UCS2 && s->charset != CSID_KMBCS) {
    *columns = 0;
    return wpkSTRSuccess;
  }
  if (n == kWidthWholeText) {
    const wpkSTRStatus st = wpSTRLen(session, text, &n);
    if (st != wpkSTRSuccess) return st;
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  *columns = s->charset == CSID_UCS2 ? ucs2_width(p, n) : kmbcs_width(s, p, n);
  return wpkSTRSuccess;
}
