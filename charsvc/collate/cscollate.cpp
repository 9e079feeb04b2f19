// Collation flags and masks of a session and the weight of the next
// character of UCS-2 or KMBCS text.
#include "cslookup.h"
#include "tlb_format.h"

namespace {

using namespace tlb;

constexpr std::uint32_t kWeightRoom = 4;

std::uint32_t bit_mask(std::uint8_t bitNumber) { return (1u << (bitNumber - 1)) & 0xFFFF; }

// Looks the character at *src up in table (combining with the next one when
// told) and gives its u32 value; *src is advanced past what was read.  A
// table that weighs the characters it does not hold by their marked code
// gives that code when markedCodes says so (0 otherwise).
std::uint32_t weight_of(QNO_INFO* s, const std::uint8_t* table, const std::uint8_t** src, std::uint16_t flags,
                        std::uint32_t* status, bool markedCodes = false) {
  std::uint8_t v[kWeightRoom] = {};
  std::uint32_t size = kWeightRoom;
  KNLINT_lookup(src, kLkModeNoCombine, table, v, &size, status, s, flags);
  const bool marked = markedCodes && *status == kLkUnmapped;
  if ((*status > kLkCombined && !marked) || size == 0) return 0;
  return tlb_get_u32(v);
}

// Size of the character at p in the session's text, never past a NUL.
std::uint32_t char_size(const QNO_INFO* s, const std::uint8_t* p, bool kmbcs) {
  if (!kmbcs) return 2;
  if (p[0] < 0x80 && (p[0] >= 0x20 || KNLINT_is_tab_cr_lf(p[0]) || p[0] == 0)) return 1;
  return KNLINT_sizenonascii(p, s->optGroup, KNL_table(s, kClassLeadByte));
}

wpkSTRStatus coll_val(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight, std::uint32_t* pending,
                      std::uint32_t caseBits, std::uint32_t maskA, std::uint32_t maskB, std::uint32_t* left,
                      bool kmbcs) {
  const std::uint32_t keep = ~(maskA | maskB);
  const std::uint8_t* p = *source;
  if (*pending) {
    *weight = *pending;
    *pending = 0;
    *source = p + (kmbcs ? 1 : 2);
    --*left;
    return wpkSTRSuccess;
  }
  const std::uint8_t* coll = KNL_table(s, kClassCollation);
  if (*left == 0) {
    *weight = 0;
    return wpkSTRSuccess;
  }
  if (!coll) return wpkSTRNoTable;
  std::uint32_t status = 0;
  const std::uint8_t* next = p;
  std::uint32_t w = weight_of(s, coll, &next, 0, &status, true);
  if (w == 0 && s->callbacks && s->callbacks->collFallback) {
    if (s->callbacks->collFallback(s, source, weight, pending, caseBits, maskA, maskB, left,
                                   s->callbacks->collFallbackParam) == wpkSTRSuccess)
      return wpkSTRSuccess;
  }
  if (w == 0) return wpkSTRNoTable;
  // The expansion and contraction bits are tested on the weight as found;
  // the weight given back is masked at the end.
  std::uint32_t count = 1;
  if (next == p) next = p + char_size(s, p, kmbcs);
  if ((w & maskB) == 0) {
    const std::uint8_t* exp = KNL_table(s, kClassExpansion);
    if ((w & maskA) && exp) {
      const std::uint8_t* e = p;
      std::uint32_t est = 0;
      const std::uint32_t second = weight_of(s, exp, &e, 0, &est);
      if (est > kLkCombined && est != kLkUnmapped) return wpkSTRNoTable;
      if (second) {
        *pending = second;
        w &= caseBits | 0xFF000000u;
        next = p;  // the next call returns the pending weight
        count = 0;
      }
    }
  } else if (*left >= 2 && *next != 0 && (kmbcs || tlb_get_u16(next) != 0)) {
    if (const std::uint8_t* con = KNL_table(s, kClassContraction)) {
      const std::uint8_t* c = p;
      std::uint32_t cst = 0;
      const std::uint32_t cw = weight_of(s, con, &c, kLkCombineNext, &cst);
      if (cst == kLkBadSubtable) return wpkSTRNoTable;
      if (cst == kLkCombined && cw) {
        w = cw;
        next = c;
        count = 2;
      }
    }
  }
  *weight = w & keep;
  *source = next;
  *left -= count;
  return wpkSTRSuccess;
}

}  // namespace

void wpSTRISetupCollationFlags(QNO_INFO* s) {
  const std::uint8_t* coll = KNL_table(s, kClassCollation);
  const std::uint8_t* c = coll ? coll + kHdrCollParams : nullptr;
  // A table whose parameters are unusable (not a collation table, set with
  // wpSTRSetTable) collates with the defaults.
  if (c && !coll_params_valid(c)) c = nullptr;
  if (c) {
    s->collFlagA = c[kCollFlags] & kCollFlagA ? 1 : 0;
    s->collFlagB = c[kCollFlags] & kCollFlagNotB ? 0 : 1;
    s->m1 = bit_mask(c[kCollM1Bit]);
    s->m2 = bit_mask(c[kCollM2Bit]);
    s->m3 = bit_mask(c[kCollM3Bit]);
    s->m4 = bit_mask(c[kCollM4Bit]);
    s->m5 = bit_mask(c[kCollM5Bit]);
    s->m6 = bit_mask(c[kCollM6Bit]);
    s->m7 = (0xFFFFFFFFu << c[kCollWeightShl]) >> c[kCollWeightShr];
    s->r1 = c[kCollRange1] ? std::uint32_t(c[kCollRange1]) << 24 : 0x30000000u;
    s->r2 = c[kCollRange2] ? (std::uint32_t(c[kCollRange2]) << 24) | 0xFFFFFFu : 0x39FFFFFFu;
    s->r3 = c[kCollRange3] ? std::uint32_t(c[kCollRange3]) << 24 : 0x4FF00000u;
  } else {
    s->collFlagA = s->collFlagB = 1;
    s->m1 = 2, s->m2 = 1, s->m3 = 0x8000, s->m4 = 0x4000, s->m5 = 0x2000, s->m6 = 0x1000;
    s->m7 = 0xFFFF0000u;
    s->r1 = 0x30000000u, s->r2 = 0x39FFFFFFu, s->r3 = 0x4FF00000u;
  }
  if (!KNL_table(s, kClassContraction) && !KNL_table(s, kClassExpansion)) s->collFlagA = 1;
  const std::uint8_t extra = c ? c[kCollExtra] : 0;
  const std::uint32_t x = extra ? 3 : 0, y = extra ? 0xC0 : 0;
  s->c1 = s->m3 | s->m4;
  s->c2 = s->m1 | s->m2;
  s->c3 = s->m5 | s->m6 | x;
  s->c4 = extra | x;
  s->c5 = s->m7 | x | y | s->m3 | s->m4 | s->m5 | s->m6 | s->m1 | s->m2;
}

wpkSTRStatus wpSTRICollVal(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight, std::uint32_t* pending,
                           std::uint32_t caseBits, std::uint32_t maskA, std::uint32_t maskB, std::uint32_t* left) {
  return coll_val(s, source, weight, pending, caseBits, maskA, maskB, left, false);
}

wpkSTRStatus wpSTRICollValKMBCS(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight,
                                std::uint32_t* pending, std::uint32_t caseBits, std::uint32_t maskA,
                                std::uint32_t maskB, std::uint32_t* left) {
  return coll_val(s, source, weight, pending, caseBits, maskA, maskB, left, true);
}
