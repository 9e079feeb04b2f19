// The Korean charset module "kr": EUC-KR (also as x-euckr) and
// ISO-2022-KR.  The module detects, cuts and measures Korean text,
// converts both charsets itself and hands out a delegate converter from
// ISO-2022-KR to EUC-KR.  Exports only MTAi18nInit_kr.
#include "charsets.h"
#include "kr_codes.h"
#include "lpack_common.h"

namespace {

constexpr std::int32_t COUNTRY_CODE_KOREA = 82;
// Columns ISO-2022-KR written raw keeps for its designator and shifts.
constexpr std::int64_t ISO2022KR_RAW_RESERVE = 6;
// Four quartets are 16 columns, the smallest base64 size the count below works with; it yields 3 *
// 4 - 6 = 6 bytes of text, two Korean characters.
constexpr std::int64_t MIN_BASE64_QUARTETS = 4;
// Columns ISO-2022-KR takes in a Q word besides its characters: the
// designator ESC $ ) C ("=1B$)C"), SI after it, SO and the closing SI
// ("=0F", "=0E", "=0F").
constexpr std::int64_t ISO2022KR_Q_FRAME = 6 + 3 + 3 + 3;
// Columns of a Korean character in a Q word at most: "=XX=XX".
constexpr std::int64_t KOREAN_Q_COLUMNS = 6;

// The order must match KrRecord, because verdicts index module->charsets directly. The type values
// are separate from the indexes, one higher, and drive the dispatch in the converters and the
// length count. Both EUC-KR names share one charset id; ISO-2022-KR has none.
constexpr I18nCharsetInfo kTemplate[] = {
    {"euc-kr", KR_TYPE_EUCKR, 0, 1, MTAi18nENONE, MTAi18nENONE, CSID_KSC5601, COUNTRY_CODE_KOREA, "KR", "ko"},
    {"x-euckr", KR_TYPE_X_EUCKR, 0, 1, MTAi18nENONE, MTAi18nENONE, CSID_KSC5601, COUNTRY_CODE_KOREA, "KR", "ko"},
    {"iso-2022-kr", KR_TYPE_ISO2022KR, 0, 1, MTAi18nENONE, MTAi18nEBASE64, CSID_NO_ID, COUNTRY_CODE_KOREA, "KR", "ko"},
};

// One entry for each template record, in template order. The array is passed on without a count,
// so a new record needs a new entry here.
constexpr const char* kAliasVariables[] = {"SMTP_KR_X-KSC5601", "SMTP_KR_X-EUCKR", "SMTP_KR_X_ISO-2022-KR"};

I18nModuleContext* Module(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

// Detection looks at the bytes of even offsets of each chunk.
int KrDetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  I18nModuleContext* module = Module(ctx);
  LpackReader reader;
  const int rc = LpackReaderOpen(&reader, module, data);
  if (rc != MTAi18nE_Success) return rc;
  int verdict = -1;  // none yet
  bool foreign = false;
  // The first decisive bytes end the whole scan, so later chunks are not read once a verdict or a
  // foreign byte is found.
  while (verdict < 0 && !foreign && LpackReaderNext(&reader)) {
    const std::uint8_t* c = reader.chunk;
    const std::uint32_t n = reader.length;
    for (std::uint32_t i = 0; i < n; i += 2) {
      // The pair test comes before the high-byte test: 0xB0 0xA1 is Korean, while 0xB0 followed by
      // '1' is no pair and marks the data as foreign.
      if (n - i >= 2 && KrIsEucPair(c[i], c[i + 1])) {
        verdict = KR_X_EUCKR;
      } else if (n - i >= KR_DESIGNATOR_SIZE && KrIsDesignator(c + i)) {
        verdict = KR_ISO2022KR;
      } else if (c[i] >= 0x80) {
        foreign = true;
      }
      if (verdict >= 0 || foreign) break;
    }
  }
  LpackReaderClose(&reader);
  // The reader is closed before this return, and out is left unwritten when the data is refused.
  if (foreign) return MTAi18nE_NotMine;
  // No evidence at all means 7-bit text at the bytes examined, reported as US-ASCII.
  LpackCopyRecord(out, verdict < 0 ? &us_ascii_cs : &module->charsets[verdict]);
  return MTAi18nE_Success;
}

int KrCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  return LpackGroupBodySlot(ctx, body, offset, KMBCS_GROUP_KOREAN, out);
}

int KrCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  return LpackGroupHeaderSlot(ctx, text, KMBCS_GROUP_KOREAN, out);
}

// Evidence of Korean anywhere in the rest claims all of it.
int KrCutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = Module(ctx);
  const std::uint8_t* p = *text;
  int record = -1;
  for (; *p != 0; ++p) {
    // Whichever evidence comes first in the text decides the record. Reading ahead from p is fine
    // near the end because KrIsDesignator stops at the NUL.
    if (KrIsDesignator(p)) {
      record = KR_ISO2022KR;
      break;
    }
    // Header text with raw pairs is labelled with the euc-kr record, whereas body detection
    // reports the x-euckr one.
    if (p[1] != 0 && KrIsEucPair(p[0], p[1])) {
      record = KR_EUCKR;
      break;
    }
  }
  if (record < 0) return MTAi18nE_NotMine;
  // A length of 0 stands for everything up to the NUL, as in the Japanese header cutters. *text
  // then moves to that NUL; when nothing is claimed it keeps its position.
  LpackFillFragment(out, module, &module->charsets[record], 0, 0);
  while (**text != 0) ++*text;
  return MTAi18nE_Success;
}

// Reports in *bytes how much of text fits into the columns left on the line, measured in KMBCS
// bytes, so a Korean character counts as 3. With force set, the base64 and Q branches grant a
// minimum even if the room is too small, which lets a caller make progress.
int KrCountEncodableLen(void*, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                        const char* text, std::uint32_t* bytes, std::int32_t force) {
  const I18nCharsetInfo& record = fragment->charset;
  const std::uint32_t length = LpackTextLength(text);
  const std::int64_t room = LpackRoom(start, fold);
  // The EUC-KR types take the full start and fold values and leave before the encoded-word
  // overhead is subtracted below.
  if (record.type == KR_TYPE_EUCKR || record.type == KR_TYPE_X_EUCKR)
    return LpackCountDoubleWidthSlot(true, fragment, start, fold, text, bytes, force);
  if (record.type != KR_TYPE_ISO2022KR) return MTAi18nE_HeaderEncoding;
  std::int64_t r = room - LpackWordOverhead(record.name);
  // The overhead can exceed the room, so r is kept positive for the divisions that follow.
  if (r < 1) r = 1;
  std::int64_t answer;
  switch (record.headerEncoding) {
    case MTAi18nENONE:
      *bytes = LpackDoubleWidthBytes(r - ISO2022KR_RAW_RESERVE, length, force != 0);
      return MTAi18nE_Success;
    case MTAi18nEBASE64: {
      // A quartet is 4 columns carrying 3 bytes. Rounding down to an even number keeps the answer
      // a multiple of 6, hence whole 3-byte characters: r = 30 gives 7, then 6 quartets, and an
      // answer of 12 bytes.
      std::int64_t q = (r / 4) & ~static_cast<std::int64_t>(1);
      if (q < MIN_BASE64_QUARTETS) {
        // Fewer than 16 columns: report that nothing fits, unless the caller forces the minimum.
        if (!force) {
          *bytes = 0;
          return MTAi18nE_Success;
        }
        q = MIN_BASE64_QUARTETS;
      }
      answer = 3 * q - 6;
      break;
    }
    case MTAi18nEQP: {
      // Whole characters within what the designator and shifts leave.
      const std::int64_t t = (r - ISO2022KR_Q_FRAME) / KOREAN_Q_COLUMNS;
      // With r = 33, (33 - 15) / 6 leaves 3 characters, so 9 bytes. With r = 20 the quotient is 0,
      // and the answer is one character if forced, else nothing. As with base64, the final answer
      // is capped at the text length.
      if (t < 1) answer = force ? static_cast<std::int64_t>(KMBCS_NATIONAL_CHAR_SIZE) : 0;
      else answer = 3 * t;
      break;
    }
    default:
      return MTAi18nE_Unsupported;
  }
  *bytes = answer < length ? static_cast<std::uint32_t>(answer) : length;
  return MTAi18nE_Success;
}

// Dispatches on the record's type rather than its name, so both EUC-KR records share one
// converter. An unknown type returns before dst or outLength is touched.
int KrConvertKMBCStoNet(void*, const I18nCharsetInfo* charset, const std::uint8_t* src, std::uint32_t length,
                        std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength) {
  if (charset->type == KR_TYPE_ISO2022KR) return KrKMBCStoISO2022KR(src, length, dst, size, outLength);
  if (charset->type == KR_TYPE_EUCKR || charset->type == KR_TYPE_X_EUCKR)
    return KrKMBCStoKSC(src, length, dst, size, outLength);
  return MTAi18nE_CharsetUnsupported;
}

// The inverse of KrConvertKMBCStoNet, with the same dispatch; the two must accept the same set of
// types.
int KrConvertNettoKMBCS(void*, const I18nCharsetInfo* charset, const std::uint8_t* src, std::uint32_t length,
                        std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength) {
  if (charset->type == KR_TYPE_ISO2022KR) return KrISO2022KRtoKMBCS(src, length, dst, size, outLength);
  if (charset->type == KR_TYPE_EUCKR || charset->type == KR_TYPE_X_EUCKR)
    return KrKSCtoKMBCS(src, length, dst, size, outLength);
  return MTAi18nE_CharsetUnsupported;
}

// The three outputs are optional and may be null. They are written only after the name has
// matched, so a refusal leaves them unchanged. CSID_KSC5601 names the charset the delegate
// produces, not the one it reads.
int KrGetDelegateCvtr(void* ctx, I18nDelegateCvtr* converter, void** aux, const char* name, std::int32_t* delegateCSID) {
  if (!LpackSameName(Module(ctx), name, "iso-2022-kr")) return MTAi18nE_CharsetUnsupported;
  if (converter != nullptr) *converter = convert2022krToKSC;
  if (aux != nullptr) *aux = nullptr;
  if (delegateCSID != nullptr) *delegateCSID = CSID_KSC5601;
  return MTAi18nE_Success;
}

// The entries are positional, so their order must follow I18nLangSlots. Unlike the Japanese
// module, this one fills the two conversion slots before the delegate slot.
constexpr I18nLangSlots kSlots = {
    I18nModConfig,    LpackQueryCJK,  I18nModTerminate, I18nModGetDefaultCS, KrDetectCS,
    I18nModSupportCS, KrCutBodyKMBCS, KrCutHeaderKMBCS, KrCutHeaderNet,      KrCountEncodableLen,
    KrConvertKMBCStoNet, KrConvertNettoKMBCS, KrGetDelegateCvtr,
};

// The record count is derived from kTemplate, so adding a record needs no change here.
constexpr I18nModuleDesc kModule = {"kr", I18N_KIND_PLUGIN, kTemplate, sizeof kTemplate / sizeof kTemplate[0],
                                    sizeof(I18nModuleContext), &kSlots};

}  // namespace

// Hands the static descriptor and alias list to the shared initializer and returns its result
// unchanged. The handle argument is not used.
I18N_MODULE_EXPORT int MTAi18nInit_kr(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                                      const I18nSubrtnTbl* services, const char* version) {
  return LpackModuleInit(languageIndex, entry, services, version, &kModule, kAliasVariables);
}
