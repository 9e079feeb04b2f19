// The ASN.1 string translate functions: a tag byte (20 TeletexString in
// T.61, 22 IA5String), a u32 length in host byte order, then the text; to
// and from KMBCS and UCS-2.  Text IA5 can carry entirely is written as
// IA5, anything else as T.61.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "csxlate.h"
#include "csxlatecopy.h"
#include "csxlatefn.h"
#include "cssubsession.h"

namespace {

constexpr std::uint8_t kTagTeletex = 20;
constexpr std::uint8_t kTagIa5 = 22;
constexpr std::uint32_t kHeaderSize = 5;
constexpr std::uint16_t kAsn1Flag = 0x0001;
constexpr std::uint32_t kNotClean = kXlateDropped | kXlateSecondary | kXlateSubstituted;

struct Asn1Keys {
  std::uint32_t t61, t61Other, ia5, ia5Other;
  CSID other;
};
constexpr Asn1Keys kKmbcsSide{SUBKEY_ASN1_KMBCS_T61, SUBKEY_ASN1_KMBCS_T61_OTHER, SUBKEY_ASN1_KMBCS_IA5,
                             SUBKEY_ASN1_KMBCS_IA5_OTHER, CSID_KMBCS};
constexpr Asn1Keys kUcs2Side{SUBKEY_ASN1_UCS2_T61, SUBKEY_ASN1_UCS2_T61_OTHER, SUBKEY_ASN1_UCS2_IA5,
                            SUBKEY_ASN1_UCS2_IA5_OTHER, CSID_UCS2};

wpkSTRStatus InitAsn1(QNO_INFO* s, const Asn1Keys& k) {
  const std::uint32_t keys[4] = {k.t61, k.t61Other, k.ia5, k.ia5Other};
  const CSID charsets[4] = {CSID_T61, k.other, CSID_IA5, k.other};
  return KNLINT_open_sub_sessions(s, keys, charsets, 4);
}

wpkSTRStatus CleanupAsn1(QNO_INFO* s, const Asn1Keys& k) {
  const std::uint32_t keys[4] = {k.t61, k.t61Other, k.ia5, k.ia5Other};
  return KNLINT_close_sub_sessions(s, keys, 4);
}

void WriteHeader(std::uint8_t* at, std::uint8_t tag, std::uint32_t length) {
  at[0] = tag;
  std::memcpy(at + 1, &length, 4);
}

wpkSTRStatus XlateAsn1(const Asn1Keys& k, QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t room,
                       std::uint8_t** source, std::uint32_t length, std::uint32_t binaryForm,
                       std::uint32_t flags, wptSTRDetailStructTag* detail) {
  if (dst == nullptr || src == nullptr || source == nullptr || *source == nullptr) return wpkSTRFailure;
  wptSTRDetailStructTag local{};
  wptSTRDetailStructTag* d = detail != nullptr ? detail : &local;
  const std::uint16_t innerFlags = static_cast<std::uint16_t>((flags & ~kXlateTerminate) | kAsn1Flag);
  QNO_INFO* t61 = KNLINT_sub_session(dst, k.t61);
  QNO_INFO* t61Other = KNLINT_sub_session(dst, k.t61Other);
  QNO_INFO* ia5 = KNLINT_sub_session(dst, k.ia5);
  QNO_INFO* ia5Other = KNLINT_sub_session(dst, k.ia5Other);
  if (t61 == nullptr || t61Other == nullptr || ia5 == nullptr || ia5Other == nullptr) return wpkSTRNoTable;

  if (dst->charset == CSID_ASN1) {  // encode
    for (QNO_INFO* target : {t61, ia5}) {
      target->unkChar = dst->unkChar;
      if (k.other == CSID_KMBCS) target->optGroup = dst->optGroup;
    }
    // The header needs 5 bytes; with less room only the counts are made.
    const bool headerFits = room == kRoomUnbounded || room >= kHeaderSize;
    std::uint8_t* text = headerFits && out != nullptr ? out + kHeaderSize : nullptr;
    const std::uint32_t textRoom = !headerFits ? 0 : (room == kRoomUnbounded ? room : room - kHeaderSize);
    const wptSTRDetailStructTag saved = *d;
    wpkSTRStatus st = KNL_nCpyXlateDefault(ia5, ia5Other, text, textRoom, *source, length, binaryForm, innerFlags, d);
    std::uint8_t tag = kTagIa5;
    if ((d->resultFlags & kNotClean) != 0) {
      *d = saved;
      st = KNL_nCpyXlateDefault(t61, t61Other, text, textRoom, *source, length, binaryForm, innerFlags, d);
      tag = kTagTeletex;
      d->resultFlags |= kXlateTeletex;
    }
    const std::uint32_t textBytes = d->outputBytes - saved.outputBytes;
    d->outputBytes += kHeaderSize;
    if (!headerFits) return wpkSTROutputTooSmall;
    // A text cut short says so with a zero length, so that nobody reads it.
    if (out != nullptr) WriteHeader(out, tag, st == wpkSTRSuccess ? textBytes : 0);
    return st;
  }
  if (src->charset != CSID_ASN1) return wpkSTRSuccess;
  // Decode: the length the header gives.  The header holds zero bytes, so
  // a source without a count is bounded by its header alone; a count
  // bounds the string further, and one shorter than the header is refused.
  std::uint8_t* p = *source;
  const bool counted = length != kToNul;
  if (counted && length < kHeaderSize) return wpkSTRFailure;
  std::uint32_t textLength;
  std::memcpy(&textLength, p + 1, 4);
  if (counted && textLength > length - kHeaderSize) textLength = length - kHeaderSize;
  QNO_INFO* from = p[0] == kTagTeletex ? t61 : ia5;
  QNO_INFO* to = p[0] == kTagTeletex ? t61Other : ia5Other;
  to->unkChar = dst->unkChar;
  if (k.other == CSID_KMBCS) to->optGroup = dst->optGroup;
  const std::uint32_t before = d->sourceBytes;
  const wpkSTRStatus st = KNL_nCpyXlateDefault(to, from, out, room, p + kHeaderSize, textLength, 1, innerFlags, d);
  d->sourceBytes = before + kHeaderSize + (d->sourceBytes - before);
  return st;
}

}  // namespace

WPSTR_XLATE_FN(wpSTRIXlateFNASN1) {
  (void)param;
  return XlateAsn1(kKmbcsSide, dst, src, out, room, source, length, binaryForm, flags, detail);
}
WPSTR_XLATE_FN(wpSTRIXlateFNASN1U) {
  (void)param;
  return XlateAsn1(kUcs2Side, dst, src, out, room, source, length, binaryForm, flags, detail);
}
wpkSTRStatus wpSTRInitFNASN1(QNO_INFO* s) { return InitAsn1(s, kKmbcsSide); }
wpkSTRStatus wpSTRICleanupFNASN1(QNO_INFO* s) { return CleanupAsn1(s, kKmbcsSide); }
wpkSTRStatus wpSTRInitFNASN1U(QNO_INFO* s) { return InitAsn1(s, kUcs2Side); }
wpkSTRStatus wpSTRICleanupFNASN1U(QNO_INFO* s) { return CleanupAsn1(s, kUcs2Side); }
