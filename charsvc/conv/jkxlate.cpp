// The Japanese and Korean translate functions: ISO-2022-JP, raw JIS X 0208
// and EUC-JP through the Shift-JIS tables, ISO-2022-KR through the KS C
// 5601 tables, each to and from UCS-2 or KMBCS, with the byte converters
// of jisconv.h and krconv.h.
#include <cstdlib>
#include <cstring>

#include "csxlate.h"
#include "csxlatecopy.h"
#include "csxlatefn.h"
#include "cssubsession.h"
#include "cstext.h"
#include "jisconv.h"
#include "krconv.h"

namespace {

// The KMBCS group of the other sub-session depends on the direction: FromNational sets this one
// when KMBCS is written, ToNational the national one when KMBCS is read.
constexpr std::uint8_t kGroupLatin1 = KMBCS_GROUP_LATIN1;
constexpr std::uint8_t kGroupJapaneseText = KMBCS_GROUP_JAPANESE;
constexpr std::uint8_t kGroupKoreanText = KMBCS_GROUP_KOREAN;
// Spare bytes on a computed buffer size. They also hold the terminator wherever the size was
// counted without it, as on both decoding paths.
constexpr std::uint32_t kWorkSlack = 8;

// One converter set: its encoding, the national charset it translates
// through and its two sub-sessions.
struct NationalSet {
  std::uint32_t nationalKey;  // sub-session of the national double-byte charset
  std::uint32_t otherKey;     // sub-session of UCS-2 or KMBCS
  CSID national;
  CSID other;
  // Read only where other is CSID_KMBCS; the UCS-2 sets carry it unused.
  std::uint8_t group;         // KMBCS group of the national charset
};

// KNLINT_jis_utf8_prefix finds the sub-sessions of this set and of kEucJU by the same keys, so a
// key changed here must change in its kSources too.
constexpr NationalSet kJisU{SUBKEY_JIS_UCS2_NATIONAL, SUBKEY_JIS_UCS2_OTHER, CSID_SJIS, CSID_UCS2, kGroupJapaneseText};
constexpr NationalSet kEucJU{SUBKEY_EUCJP_UCS2_NATIONAL, SUBKEY_EUCJP_UCS2_OTHER, CSID_SJIS, CSID_UCS2, kGroupJapaneseText};
constexpr NationalSet kJis{SUBKEY_JIS_KMBCS_NATIONAL, SUBKEY_JIS_KMBCS_OTHER, CSID_SJIS, CSID_KMBCS, kGroupJapaneseText};
constexpr NationalSet kEucJ{SUBKEY_EUCJP_KMBCS_NATIONAL, SUBKEY_EUCJP_KMBCS_OTHER, CSID_SJIS, CSID_KMBCS, kGroupJapaneseText};
constexpr NationalSet kIsoKrU{SUBKEY_ISOKR_UCS2_NATIONAL, SUBKEY_ISOKR_UCS2_OTHER, CSID_KSC5601, CSID_UCS2, kGroupKoreanText};
constexpr NationalSet kIsoKr{SUBKEY_ISOKR_KMBCS_NATIONAL, SUBKEY_ISOKR_KMBCS_OTHER, CSID_KSC5601, CSID_KMBCS, kGroupKoreanText};

// Opens both sub-sessions under the keys by which ToNational and FromNational find them later.
// Without this step those two return wpkSTRNoTable.
wpkSTRStatus InitSet(QNO_INFO* s, const NationalSet& set) {
  const std::uint32_t keys[2] = {set.nationalKey, set.otherKey};
  const CSID charsets[2] = {set.national, set.other};
  wpkSTRStatus st = KNLINT_open_sub_sessions(s, keys, charsets, 2);
  if (st == wpkSTRSuccess && set.other == CSID_KMBCS) {
    QNO_INFO* k = KNLINT_sub_session(s, set.otherKey);
    if (k != nullptr) k->optGroup = set.group;
  }
  return st;
}

// The sub-sessions are set aside, not closed: the converter is cleaned up
// whenever its session's table changes, and opened again with the next
// text of its charset.
wpkSTRStatus CleanupSet(QNO_INFO* s, const NationalSet& set) {
  const std::uint32_t keys[2] = {set.nationalKey, set.otherKey};
  return KNLINT_park_sub_sessions(s, keys, 2);
}

// Bytes of the source text: the count, or up to and with its terminator.
std::uint32_t SourceBytes(QNO_INFO* src, const std::uint8_t* source, std::uint32_t length, std::uint32_t flags) {
  // A count of kToNul means a terminated text even when kXlateCounted is set; ReadEncoded applies
  // the same rule.
  if ((flags & kXlateCounted) != 0 && length != kToNul) return length;
  std::uint32_t bytes = 0;
  if (src->charset == CSID_UCS2 || src->charset == CSID_KMBCS) {
    // A failed measurement leaves just the terminator's size. The result only sizes ToNational's
    // first buffer, which is grown if it proves short.
    if (wpSTRLenBytes(src->handle, reinterpret_cast<const char*>(source), &bytes) != wpkSTRSuccess) bytes = 0;
    // The UCS-2 terminator is two bytes wide: "AB" in UCS-2 gives 4 + 2 = 6, in KMBCS 2 + 1 = 3.
    return bytes + (src->charset == CSID_UCS2 ? 2 : 1);
  }
  return static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(source))) + 1;
}

// The encoded source as a terminated byte text: a counted source is copied.
struct EncodedText {
  // Points at the caller's source or at copy. Only copy is owned and freed, so the text must not
  // be used after this object is gone, and the object must not be copied.
  const std::uint8_t* text = nullptr;
  std::uint8_t* copy = nullptr;
  // Stays kToNul for a terminated source, which tells the Japanese decoders to read up to the
  // terminator.
  std::uint32_t length = kToNul;  // bytes when counted
  ~EncodedText() { std::free(copy); }
};
bool ReadEncoded(const std::uint8_t* source, std::uint32_t length, std::uint32_t flags, EncodedText* t) {
  if ((flags & kXlateCounted) == 0 || length == kToNul) {
    t->text = source;
    return true;
  }
  // The extra zeroed byte is the terminator. Widening to size_t before adding 1 keeps the sum from
  // wrapping in 32 bits, and a count of 0 still gives a valid empty text.
  t->copy = static_cast<std::uint8_t*>(std::calloc(std::size_t(length) + 1, 1));
  if (t->copy == nullptr) return false;
  std::memcpy(t->copy, source, length);
  t->text = t->copy;
  t->length = length;
  return true;
}

// Translates the caller's text into the national charset in a buffer of
// our own, grown when the first size was short.
wpkSTRStatus ToNational(QNO_INFO* dst, const NationalSet& set, std::uint8_t* source, std::uint32_t length,
                        std::uint32_t binaryForm, std::uint32_t flags, std::uint32_t firstSize, std::uint8_t** buffer,
                        wptSTRDetailStructTag* detail) {
  QNO_INFO* national = KNLINT_sub_session(dst, set.nationalKey);
  QNO_INFO* other = KNLINT_sub_session(dst, set.otherKey);
  if (national == nullptr || other == nullptr) return wpkSTRNoTable;
  // The national sub-session is the target here, so it takes the caller's replacement character.
  // The group is set on every call because an earlier FromNational on the same session leaves it
  // at Latin-1.
  if (set.other == CSID_KMBCS) {
    national->unkChar = dst->unkChar;
    other->optGroup = set.group;
  }
  std::uint32_t size = firstSize;
  // Two attempts at most: the first with the caller's estimate, the second with a size taken from
  // the output bytes the first one reported. Any error other than a short buffer ends the loop at
  // once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* buf = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (buf == nullptr) return wpkSTROutOfMemory;
    // A fresh record for each attempt, so that counts from a failed one do not reach the caller.
    wptSTRDetailStructTag d{};
    // kXlateTerminate is forced whatever the caller asked for, because the byte encoders that read
    // this buffer next stop at a terminator and take no length.
    const wpkSTRStatus st = KNL_nCpyXlateDefault(national, other, buf, size, source, length, binaryForm,
                                                 static_cast<std::uint16_t>((flags & ~kXlateCounted) | kXlateTerminate), &d);
    // On success the buffer passes to the caller, who must free it. On failure *buffer and *detail
    // are left as they were.
    if (st == wpkSTRSuccess) {
      *buffer = buf;
      *detail = d;
      return st;
    }
    std::free(buf);
    if (st != wpkSTROutputTooSmall) return st;
    size = d.outputBytes + kWorkSlack;
  }
  return wpkSTROutputTooSmall;
}

// Translates a terminated national-charset text into the caller's output.
wpkSTRStatus FromNational(QNO_INFO* dst, const NationalSet& set, std::uint8_t* text, std::uint8_t* out,
                          std::uint32_t room, std::uint32_t flags, wptSTRDetailStructTag* detail) {
  QNO_INFO* national = KNLINT_sub_session(dst, set.nationalKey);
  QNO_INFO* other = KNLINT_sub_session(dst, set.otherKey);
  if (national == nullptr || other == nullptr) return wpkSTRNoTable;
  // The reverse of ToNational: KMBCS is now the output, so the other sub-session gets the
  // replacement character and starts from the Latin-1 group.
  if (set.other == CSID_KMBCS) {
    other->optGroup = kGroupLatin1;
    other->unkChar = dst->unkChar;
  }
  // The caller's count described the encoded source, not this intermediate text, so kXlateCounted
  // is dropped and the length is kToNul.
  return KNL_nCpyXlateDefault(other, national, out, room, text, kToNul, 0,
                              static_cast<std::uint16_t>(flags & ~(kXlateCounted | kXlateFillZeros)), detail);
}

enum class JapaneseForm { kIso2022jp, kRawJis, kEucJp };

// Every charset but the two tested falls to ISO-2022-JP, so callers first check the charset with
// IsJapaneseEncoding.
JapaneseForm FormOf(CSID charset) {
  if (charset == CSID_ISO2022_JPMB) return JapaneseForm::kRawJis;
  if (charset == CSID_EUCJP_JA) return JapaneseForm::kEucJp;
  return JapaneseForm::kIso2022jp;
}
bool IsJapaneseEncoding(CSID c, bool euc) {
  return euc ? c == CSID_EUCJP_JA : (c == CSID_ISO2022JP || c == CSID_ISO2022_JPMB);
}

wpkSTRStatus XlateJapanese(const NationalSet& set, bool euc, QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out,
                           std::uint32_t room, std::uint8_t** source, std::uint32_t length,
                           std::uint32_t binaryForm, std::uint32_t flags, wptSTRDetailStructTag* detail) {
  // *source is read but never advanced here; progress is reported through detail->sourceBytes
  // alone.
  if (dst == nullptr || src == nullptr || source == nullptr || *source == nullptr) return wpkSTRFailure;
  wptSTRDetailStructTag local{};
  wptSTRDetailStructTag* d = detail != nullptr ? detail : &local;
  // The target is tested first: when both sessions have a charset of this converter, the call
  // encodes.
  if (IsJapaneseEncoding(dst->charset, euc)) {  // encode
    const JapaneseForm form = FormOf(dst->charset);
    std::uint8_t* sjis = nullptr;
    wptSTRDetailStructTag td{};
    wpkSTRStatus st = ToNational(dst, set, *source, length, binaryForm, flags,
                                 SourceBytes(src, *source, length, flags) + kWorkSlack, &sjis, &td);
    if (st != wpkSTRSuccess) return st;
    // The encoder writes into the same td, replacing the Shift-JIS output count with that of the
    // encoded bytes.
    if (form == JapaneseForm::kEucJp) st = Sjis2Euc(sjis, out, room, &td);
    else st = Sjis2Iso2022jpExt(sjis, out, room, &td, form == JapaneseForm::kRawJis ? kJisModeRawJis : kJisModeIso2022jp);
    std::free(sjis);
    // The flags are replaced but the counts are added, so a caller can carry one record through
    // several calls. This happens even when the encoder's output did not fit.
    d->resultFlags = td.resultFlags;
    d->sourceBytes += td.sourceBytes;
    d->outputBytes += td.outputBytes;
    d->sourceChars += td.sourceChars;
    d->translatedChars += td.translatedChars;
    return st;
  }
  if (!IsJapaneseEncoding(src->charset, euc)) return wpkSTRSuccess;  // neither side is ours
  EncodedText text;
  if (!ReadEncoded(*source, length, flags, &text)) return wpkSTROutOfMemory;
  // Shift-JIS is never longer than its encoded form: a pair stays two bytes, an EUC-JP katakana
  // shrinks from two to one, and escape sequences vanish. The source size plus slack therefore
  // holds the result, and the decoders' status is not needed below.
  const std::uint32_t bytes = text.length != kToNul ? text.length
                                                    : static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text.text)));
  const std::uint32_t size = bytes + kWorkSlack;
  auto* sjis = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (sjis == nullptr) return wpkSTROutOfMemory;
  wptSTRDetailStructTag cd{};
  const JapaneseForm form = FormOf(src->charset);
  if (form == JapaneseForm::kEucJp) Euc2Sjis(text.text, sjis, size, text.length, &cd);
  else Iso2022jp2SjisExt(text.text, sjis, size, text.length, &cd, form == JapaneseForm::kRawJis ? kJisModeRawJis : kJisModeIso2022jp);
  // This can be less than the count given: ISO-2022-JP that ends outside ASCII is given back from
  // its last escape sequence, and the caller must pass those bytes again.
  const std::uint32_t consumed = cd.sourceBytes;
  const std::uint32_t before = d->sourceBytes;
  const wpkSTRStatus st = FromNational(dst, set, sjis, out, room, flags, d);
  // FromNational counts Shift-JIS bytes, which mean nothing to the caller, so the encoded bytes
  // replace them. For ESC $ B, one pair and ESC ( B, that is 8 bytes and not 2.
  d->sourceBytes = before + consumed;
  std::free(sjis);
  return st;
}

// Same course as XlateJapanese, with KS C 5601 as the intermediate text and a single encoding, so
// no form has to be chosen.
wpkSTRStatus XlateKorean(const NationalSet& set, QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t room,
                         std::uint8_t** source, std::uint32_t length, std::uint32_t binaryForm,
                         std::uint32_t flags, wptSTRDetailStructTag* detail) {
  if (dst == nullptr || src == nullptr || source == nullptr || *source == nullptr) return wpkSTRFailure;
  wptSTRDetailStructTag local{};
  wptSTRDetailStructTag* d = detail != nullptr ? detail : &local;
  if (dst->charset == CSID_ISO2022KR) {  // encode
    std::uint8_t* euc = nullptr;
    wptSTRDetailStructTag td{};
    // Three UCS-2 characters with their terminator are 8 bytes, which gives a first buffer of 5 *
    // 8 + 6 = 46.
    wpkSTRStatus st = ToNational(dst, set, *source, length, binaryForm, flags,
                                 5 * SourceBytes(src, *source, length, flags) + 6, &euc, &td);
    if (st != wpkSTRSuccess) return st;
    // A record of its own, unlike the Japanese path: Unihang2Iso2022kr also writes sourceBytes,
    // counted in the intermediate text, and would overwrite the caller's count held in td.
    wptSTRDetailStructTag kd{};
    st = Unihang2Iso2022kr(euc, out, room, &kd);
    std::free(euc);
    d->resultFlags = td.resultFlags;
    d->sourceBytes += td.sourceBytes;
    d->outputBytes += kd.outputBytes;
    d->sourceChars += td.sourceChars;
    d->translatedChars += td.translatedChars;
    return st;
  }
  if (src->charset != CSID_ISO2022KR) return wpkSTRSuccess;
  EncodedText text;
  if (!ReadEncoded(*source, length, flags, &text)) return wpkSTROutOfMemory;
  // Iso2022kr2Unihang reads to the first zero byte, so strlen measures what it will read. It
  // writes at most one byte for each byte read, dropping the designation and the shifts, so the
  // result fits and its status is not needed.
  const std::uint32_t size = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(text.text))) + kWorkSlack;
  auto* euc = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (euc == nullptr) return wpkSTROutOfMemory;
  wptSTRDetailStructTag kd{};
  Iso2022kr2Unihang(text.text, euc, size, &kd);
  const std::uint32_t before = d->sourceBytes;
  const wpkSTRStatus st = FromNational(dst, set, euc, out, room, flags, d);
  // As in XlateJapanese, the count is of ISO-2022-KR bytes, designation and shifts included.
  d->sourceBytes = before + kd.sourceBytes;
  std::free(euc);
  return st;
}

}  // namespace

// Serves both ISO-2022-JP and raw JIS. KNLINT_jis_utf8_prefix recognises this function and
// wpSTRIXlateFNEUCJU by address and must produce the same characters, so a change in how they
// decode has to be made there as well.
WPSTR_XLATE_FN(wpSTRIXlateFNJISU) {
  (void)param;
  return XlateJapanese(kJisU, false, dst, src, out, room, source, length, binaryForm, flags, detail);
}
WPSTR_XLATE_FN(wpSTRIXlateFNJIS) {
  (void)param;
  return XlateJapanese(kJis, false, dst, src, out, room, source, length, binaryForm, flags, detail);
}
WPSTR_XLATE_FN(wpSTRIXlateFNEUCJU) {
  (void)param;
  return XlateJapanese(kEucJU, true, dst, src, out, room, source, length, binaryForm, flags, detail);
}
WPSTR_XLATE_FN(wpSTRIXlateFNEUCJ) {
  (void)param;
  return XlateJapanese(kEucJ, true, dst, src, out, room, source, length, binaryForm, flags, detail);
}
WPSTR_XLATE_FN(wpSTRIXlateFNISOKRU) {
  (void)param;
  return XlateKorean(kIsoKrU, dst, src, out, room, source, length, binaryForm, flags, detail);
}
WPSTR_XLATE_FN(wpSTRIXlateFNISOKR) {
  (void)param;
  return XlateKorean(kIsoKr, dst, src, out, room, source, length, binaryForm, flags, detail);
}

// Each init and cleanup pair must name the same set as its translate function, since the keys in
// the set are the only link between them.
wpkSTRStatus wpSTRInitFNJISU(QNO_INFO* s) { return InitSet(s, kJisU); }
wpkSTRStatus wpSTRICleanupFNJISU(QNO_INFO* s) { return CleanupSet(s, kJisU); }
wpkSTRStatus wpSTRInitFNJIS(QNO_INFO* s) { return InitSet(s, kJis); }
wpkSTRStatus wpSTRICleanupFNJIS(QNO_INFO* s) { return CleanupSet(s, kJis); }
wpkSTRStatus wpSTRInitFNEUCJU(QNO_INFO* s) { return InitSet(s, kEucJU); }
wpkSTRStatus wpSTRICleanupFNEUCJU(QNO_INFO* s) { return CleanupSet(s, kEucJU); }
wpkSTRStatus wpSTRInitFNEUCJ(QNO_INFO* s) { return InitSet(s, kEucJ); }
wpkSTRStatus wpSTRICleanupFNEUCJ(QNO_INFO* s) { return CleanupSet(s, kEucJ); }
wpkSTRStatus wpSTRInitFNISOKRU(QNO_INFO* s) { return InitSet(s, kIsoKrU); }
wpkSTRStatus wpSTRICleanupFNISOKRU(QNO_INFO* s) { return CleanupSet(s, kIsoKrU); }
wpkSTRStatus wpSTRInitFNISOKR(QNO_INFO* s) { return InitSet(s, kIsoKr); }
wpkSTRStatus wpSTRICleanupFNISOKR(QNO_INFO* s) { return CleanupSet(s, kIsoKr); }
