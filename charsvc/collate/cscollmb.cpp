// The multi-byte collation fallback: CJK ideographs collate in the order of
// their codes in the national multi-byte charset (see cscollfn.h).
#include <cstring>

#include "cscollfn.h"
#include "csxlate.h"
#include "csxlatecopy.h"
#include "cssubsession.h"
#include "tlb_format.h"

namespace {

// Extra-data keys of the fallback's sessions (owned sessions).
constexpr std::uint32_t kKeyMultiByte = SUBKEY_COLL_MULTIBYTE;
constexpr std::uint32_t kKeyUcs2 = SUBKEY_COLL_UCS2;
constexpr std::uint32_t kKeys[] = {kKeyMultiByte, kKeyUcs2};

constexpr std::uint16_t kIdeographicSpace = 0x3000;
constexpr std::uint32_t kSpaceWeight = 0x40000;
constexpr std::uint16_t kFirstIdeograph = 0x4E00, kLastIdeograph = 0x9FFF;
// Weights of what the fallback does not place: above every table weight.
constexpr std::uint32_t kUnplacedBits = 0xC0000000u;
// A one-byte national code sorts after the two-byte codes of its lead.
constexpr std::uint32_t kSingleByteMark = 0x8000;
// Room for one character in the multi-byte charset and its terminator.
constexpr std::uint32_t kCodeRoom = 8;

// Weight of an ideograph by its national code; 0 when it has none.
std::uint32_t national_weight(QNO_INFO* s, std::uint16_t unit) {
  QNO_INFO* multiByte = KNLINT_sub_session(s, kKeyMultiByte);
  QNO_INFO* ucs2 = KNLINT_sub_session(s, kKeyUcs2);
  if (!multiByte || !ucs2) return 0;
  std::uint8_t source[4] = {};
  tlb::tlb_put_u16(source, unit);
  std::uint8_t code[kCodeRoom] = {};
  wptSTRDetailStructTag detail{};
  if (KNL_nCpyXlateDefault(multiByte, ucs2, code, kCodeRoom, source, 1, 0, kXlateTerminate | kXlateNoSubst,
                           &detail) != wpkSTRSuccess)
    return 0;
  switch (strnlen(reinterpret_cast<const char*>(code), kCodeRoom)) {
    case 1: return (code[0] | kSingleByteMark) << 16;
    case 2: return ((std::uint32_t(code[0]) << 8) | code[1]) << 16;
    default: return 0;
  }
}

}  // namespace

wpkSTRStatus wpSTRICollMBInitFN(QNO_INFO* s) {
  if (!s || !s->callbacks) return wpkSTRNoTable;
  const CSID charsets[] = {s->callbacks->collateParam, CSID_UCS2};
  return KNLINT_open_sub_sessions(s, kKeys, charsets, 2);
}

wpkSTRStatus wpSTRICollMBCleanupFN(QNO_INFO* s) {
  if (!s) return wpkSTRFailure;
  return KNLINT_close_sub_sessions(s, kKeys, 2);
}

wpkSTRStatus wpSTRIFNCollateFallbackMB(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight,
                                       std::uint32_t*, std::uint32_t, std::uint32_t maskA, std::uint32_t maskB,
                                       std::uint32_t* left, std::uint16_t) {
  if (!s || s->charset != CSID_UCS2 || !source || !*source || !weight || !left) return wpkSTRNoTable;
  const std::uint16_t unit = tlb::tlb_get_u16(*source);
  std::uint32_t w = 0;
  if (unit == kIdeographicSpace)
    w = kSpaceWeight;
  else if (unit >= kFirstIdeograph && unit <= kLastIdeograph)
    w = national_weight(s, unit);
  if (w == 0) w = (std::uint32_t(unit) << 16) | kUnplacedBits;
  *weight = w & ~(maskA | maskB);
  *source += 2;
  if (*left) --*left;
  return wpkSTRSuccess;
}
