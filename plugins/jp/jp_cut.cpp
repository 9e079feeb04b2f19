// The "jp" module's cutters: Japanese runs of KMBCS bodies and headers,
// and ISO-2022-JP, Shift-JIS and EUC-JP runs of raw inbound headers.
#include "jp_codes.h"
#include "jp_module.h"
#include "lpack_common.h"

namespace {

constexpr std::uint8_t ASCII_TAB = 0x09;
constexpr std::uint8_t ASCII_LF = 0x0A;
constexpr std::uint8_t ASCII_CR = 0x0D;
constexpr std::uint8_t KMBCS_ONE_BYTE_KANA = 0x10;  // 0x10 0x10 kana: a one-byte Japanese character

bool IsKmbcsKana(std::uint8_t b) { return b >= 0xA0 && b <= 0xDF; }

// A complete Japanese group at p (NUL-terminated text).
bool IsJapaneseGroup(const std::uint8_t* p) {
  if (p[0] != KMBCS_GROUP_JAPANESE || p[1] == 0 || p[2] == 0) return false;
  if (p[1] == KMBCS_ONE_BYTE_KANA) return IsKmbcsKana(p[2]);
  return JpIsSjisLead(p[1]) && JpIsSjisTrail(p[2]);
}

// The bytes of a group cut short by the end of the text at p, else 0.
std::uint32_t ShortGroupTail(const std::uint8_t* p) {
  if (p[0] != KMBCS_GROUP_JAPANESE) return 0;
  if (p[1] == 0) return 1;
  if (p[2] == 0) return 2;
  return 0;
}

bool IsSjisPair(const std::uint8_t* p) { return JpIsSjisLead(p[0]) && p[1] != 0 && JpIsSjisTrail(p[1]); }
bool IsEucPair(const std::uint8_t* p) { return p[0] != 0 && p[1] != 0 && isEUCJP(p[0], p[1]); }
bool IsJisPair(const std::uint8_t* p) { return p[0] != 0 && p[1] != 0 && isJIS(p[0], p[1]); }

// A header fragment claimed from start to p.
int ClaimHeader(I18nModuleContext* module, const std::uint8_t** text, const std::uint8_t* p, std::uint32_t record,
                I18nFragment* out) {
  const std::uint32_t length = (*p == 0) ? 0 : static_cast<std::uint32_t>(p - *text);
  LpackFillFragment(out, module, &module->charsets[record], 0, length);
  *text = p;
  return MTAi18nE_Success;
}

}  // namespace

int JpCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  I18nModuleContext* module = static_cast<I18nModuleContext*>(ctx);
  if (body == nullptr || body->type != MTAI18N_DATA_MEMORY) return MTAi18nE_Unsupported;
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(body->data);
  const std::uint32_t size = body->size;
  std::uint32_t at = offset;
  bool sawGroup = false;
  while (at < size) {
    const std::uint8_t b = bytes[at];
    if (b == 0) break;
    if (b == KMBCS_GROUP_JAPANESE) {
      if (size - at < KMBCS_NATIONAL_CHAR_SIZE) return MTAi18nE_BadValue;
      sawGroup = true;
      at += KMBCS_NATIONAL_CHAR_SIZE;
    } else if ((b >= 0x01 && b <= 0x08) || (b >= KMBCS_GROUP_KOREAN && b <= KMBCS_GROUP_SIMP_CHINESE)) {
      break;
    } else if (b == ASCII_CR) {
      ++at;
      if (at < size && bytes[at] == ASCII_LF) ++at;
    } else if ((b >= 0x20 && b <= 0x7E) || b == ASCII_TAB || b >= 0x80) {
      ++at;
    } else if (at == offset) {
      // Another control byte is taken only as the run's first byte.
      ++at;
    } else {
      break;
    }
  }
  if (at == offset) return MTAi18nE_NotMine;
  LpackFillFragment(out, module, sawGroup ? &module->charsets[module->current] : &us_ascii_cs, offset, at - offset);
  return MTAi18nE_Success;
}

int JpCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = static_cast<I18nModuleContext*>(ctx);
  const std::uint8_t* p = *text;
  if (p[0] != KMBCS_GROUP_JAPANESE) return MTAi18nE_NotMine;
  for (;;) {
    if (IsJapaneseGroup(p)) {
      p += KMBCS_NATIONAL_CHAR_SIZE;
    } else if (p != *text && p[0] == ' ' && IsJapaneseGroup(p + 1)) {
      // A single blank between two Japanese characters stays in the run.
      ++p;
    } else {
      p += ShortGroupTail(p);
      break;
    }
  }
  if (p == *text) return MTAi18nE_NotMine;
  const std::uint32_t length = (*p == 0) ? 0 : static_cast<std::uint32_t>(p - *text);
  LpackFillFragment(out, module, &module->charsets[module->current], 0, length);
  *text = p;
  return MTAi18nE_Success;
}

int JpCutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = static_cast<I18nModuleContext*>(ctx);
  const std::uint8_t* p = *text;
  if (JpIsJisIn(p)) {
    p += JP_ESCAPE_SIZE;
    for (;;) {
      if (JpIsJisOut(p)) p += JP_ESCAPE_SIZE;
      else if (IsJisPair(p)) p += 2;
      else break;
    }
    return ClaimHeader(module, text, p, JP_ISO2022JP, out);
  }
  // A Shift-JIS pair first, then an EUC-JP pair, then a katakana byte: the
  // order of detection, so that EUC-JP pairs whose lead byte is also a
  // katakana byte are read as EUC-JP.
  if (IsSjisPair(p) || (!IsEucPair(p) && JpIsKatakana(p[0]))) {
    for (;;) {
      if (IsSjisPair(p)) p += 2;
      else if (JpIsKatakana(p[0])) ++p;
      else break;
    }
    return ClaimHeader(module, text, p, JP_SJIS, out);
  }
  if (IsEucPair(p)) {
    while (IsEucPair(p)) p += 2;
    return ClaimHeader(module, text, p, JP_EUCJP, out);
  }
  return MTAi18nE_NotMine;
}
