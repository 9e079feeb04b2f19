// One character through one of a session's tables (see cscharlookup.h).
#include "cscharlookup.h"

#include <cstring>

#include "cslookup.h"
#include "tlb_format.h"

namespace {

// Room for any value a translation, pitch or case table writes for one
// character (a few KMBCS characters, or an EUC-TW code).
constexpr std::uint32_t kValueRoom = 16;

bool IsKmbcs(CSID c) { return c == CSID_KMBCS || c == CSID_KMBCS_VAR; }

// True when the translation table names the charset as one of its two.
bool TableTranslatesFrom(const std::uint8_t* table, CSID charset) {
  return tlb::tlb_get_u16(table + tlb::kHdrClass) == tlb::kClassXlate &&
         (tlb::tlb_get_u16(table + tlb::kHdrCharset) == charset ||
          tlb::tlb_get_u16(table + tlb::kHdrSecondCharset) == charset);
}

// Copies n value bytes into the caller's room.
wpkSTRStatus PutValue(const std::uint8_t* v, std::uint32_t n, std::uint8_t* out, std::uint32_t* outSize) {
  if (n > *outSize) {
    *outSize = n;
    return wpkSTROutputTooSmall;
  }
  std::memcpy(out, v, n);
  *outSize = n;
  return wpkSTRSuccess;
}

}  // namespace

wpkSTRStatus wpSTRIXlateChar(const QNO_INFO* dst, const QNO_INFO* src, const std::uint8_t** source, std::uint8_t* out,
                             std::uint32_t* outSize) {
  if (dst == nullptr || src == nullptr || source == nullptr || *source == nullptr || out == nullptr || outSize == nullptr)
    return wpkSTRFailure;
  const std::uint8_t* table = KNL_table(dst, tlb::kClassXlate);
  if (table == nullptr || !TableTranslatesFrom(table, src->charset)) return wpkSTRNoTable;
  std::uint8_t v[kValueRoom];
  std::uint32_t size = sizeof v, status = kLkUnmapped;
  const std::uint8_t* q = *source;
  const std::uint32_t read = KNLINT_lookup(&q, kLkModeNoCombine, table, v, &size, &status, src,
                                           static_cast<std::uint16_t>(dst->optGroup | kLkXlateMode));
  if (status == kLkBadSubtable) return wpkSTRNoTable;
  if (status > kLkCombined || read == 0) {
    *outSize = 0;
    return wpkSTRSuccess;
  }
  const wpkSTRStatus st = PutValue(v, size, out, outSize);
  if (st == wpkSTRSuccess) *source = q;
  return st;
}

wpkSTRStatus KNLINT_convert(const QNO_INFO* s, const std::uint8_t* table, const std::uint8_t** source,
                            std::uint8_t* out, std::uint32_t* outSize) {
  if (s == nullptr || source == nullptr || *source == nullptr || out == nullptr || outSize == nullptr ||
      !IsKmbcs(s->charset))
    return wpkSTRFailure;
  const std::uint8_t* p = *source;
  const std::uint32_t n = KNLINT_kmbcs_size(p, s->optGroup, KNL_table(s, tlb::kClassLeadByte));
  if (n == 0) {
    *outSize = 0;
    return wpkSTRNotFound;
  }
  if (table != nullptr) {
    std::uint8_t v[kValueRoom];
    std::uint32_t size = sizeof v, status = kLkUnmapped;
    const std::uint8_t* q = p;
    // Each character alone: a voiced mark after a kana is a character of
    // its own here.
    const std::uint32_t read = KNLINT_lookup(&q, kLkModeNoCombine, table, v, &size, &status, s, 0);
    if (status <= kLkCombined && read == n && size > 0 && v[0] != 0) {
      const wpkSTRStatus st = PutValue(v, size, out, outSize);
      if (st == wpkSTRSuccess) *source = p + n;
      return st;
    }
  }
  // Outside the table's reach: the character as it stands.
  const wpkSTRStatus st = PutValue(p, n, out, outSize);
  if (st == wpkSTRSuccess) *source = p + n;
  return st;
}

wpkSTRStatus KNLINT_tohalfpitch(const QNO_INFO* s, const std::uint8_t** source, std::uint8_t* out,
                                std::uint32_t* outSize) {
  return KNLINT_convert(s, s ? KNL_table(s, tlb::kClassToHalfPitch) : nullptr, source, out, outSize);
}

wpkSTRStatus KNLINT_tofullpitch(const QNO_INFO* s, const std::uint8_t** source, std::uint8_t* out,
                                std::uint32_t* outSize) {
  return KNLINT_convert(s, s ? KNL_table(s, tlb::kClassToFullPitch) : nullptr, source, out, outSize);
}
