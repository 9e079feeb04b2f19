// Charset detection from the bytes of a text (see csdetect.h).
#include "csdetect.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSS2 = 0x8E;
constexpr std::uint8_t kSS3 = 0x8F;

// Byte i of the text, 0 at or beyond length (the text ends either way).
struct Text {
  const std::uint8_t* p;
  std::uint32_t length;
  std::uint8_t at(std::uint32_t i) const { return i < length ? p[i] : 0; }
};

bool is_language(const char* language, const char* code) {
  return language && language[0] == code[0] && language[1] == code[1];
}

bool is_country(const std::uint32_t* country, std::uint32_t code) { return country && *country == code; }

bool sjis_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sjis_trail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool sjis_pair(std::uint8_t b1, std::uint8_t b2) { return sjis_lead(b1) && sjis_trail(b2); }

// Korean: an ISO-2022-KR designator (ESC $ ( C or ESC $ ) C) anywhere
// decides CSID_ISO2022KR; any other byte but ESC makes it at least KS C 5601.
std::uint32_t korean(const Text& t) {
  std::uint32_t result = CSID_ASCII;
  for (std::uint32_t i = 0; i < t.length && t.p[i] != 0; ++i) {
    if (t.p[i] != kEsc) {
      result = CSID_KSC5601;
      continue;
    }
    const std::uint8_t inter = t.at(i + 2);
    if (t.at(i + 1) == '$' && (inter == '(' || inter == ')') && t.at(i + 3) == 'C') return CSID_ISO2022KR;
  }
  return result;
}

// Japanese: counts JIS escape sequences, Shift-JIS and EUC-JP characters;
// any JIS sequence wins, then Shift-JIS, then EUC-JP.
std::uint32_t japanese(const Text& t) {
  std::uint32_t jis = 0, sjis = 0, euc = 0;
  std::uint32_t i = 0;
  while (i < t.length && t.p[i] != 0) {
    const std::uint8_t b1 = t.p[i];
    const std::uint8_t b2 = t.at(i + 1);
    if (b1 == kEsc && (b2 == '$' || b2 == '(')) {
      const std::uint8_t final = t.at(i + 2);
      const bool designator = b2 == '$' ? (final == 0x40 || final == 'B') : (final == 'B' || final == 'J');
      if (designator) ++jis;
      i += designator ? 3 : 2;
      continue;
    }
    if (b1 < 0x80) {
      ++i;
      continue;
    }
    if (b2 != 0) {
      std::uint8_t converted[2];
      JisToSjis(b1 & 0x7F, b2 & 0x7F, converted);
      if (sjis_pair(converted[0], converted[1]) || (b1 == kSS2 && b2 >= 0xA1 && b2 <= 0xDF)) {
        ++euc;
        i += 2;
        continue;
      }
      if (sjis_pair(b1, b2)) {
        ++sjis;
        i += 2;
        continue;
      }
    }
    // A half-width katakana of Shift-JIS, or a byte that fits nothing.
    if (b1 >= 0xA1 && b1 <= 0xDF) ++sjis;
    ++i;
  }
  if (jis) return CSID_ISO2022JP;
  if (sjis) return CSID_SJIS;
  if (euc) return CSID_EUCJP;
  return CSID_ASCII;
}

}  // namespace

void JisToSjis(std::uint8_t j1, std::uint8_t j2, std::uint8_t out[2]) {
  const std::int32_t row = (static_cast<std::int32_t>(j1) - 0x21) >> 1;
  out[0] = static_cast<std::uint8_t>(row + 0x81 + (row >= 31 ? 0x40 : 0));
  if (j1 & 1)
    out[1] = static_cast<std::uint8_t>(j2 + (j2 >= 0x60 && j2 < 0xE1 ? 0x20 : 0x1F));
  else
    out[1] = static_cast<std::uint8_t>(j2 + 0x7E);
}

wpkSTRStatus TwCharSetFromText(const char* text, std::uint32_t length, std::uint32_t* charset) {
  if (!charset || (!text && length)) return wpkSTRFailure;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  *charset = length ? CSID_BIG5 : CSID_ASCII;
  // The search goes by the length alone: zero bytes do not end it.
  for (std::uint32_t i = 0; i + 3 < length; ++i) {
    const bool cns_plane = p[i] == kSS2 && p[i + 1] >= 0xA2 && p[i + 1] <= 0xB0 && p[i + 2] >= 0xA1 && p[i + 3] >= 0xA1;
    const bool ss3_sequence = p[i] == kSS3 && p[i + 1] == 0xA1 && p[i + 2] == 0xA1 && p[i + 3] >= 0xA1;
    if (cns_plane || ss3_sequence) {
      *charset = CSID_EUCTW;
      break;
    }
  }
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRGetCharSetFromText(const char* text, std::uint32_t length, const std::uint32_t* country,
                                     const char* language, std::uint32_t* charset) {
  if (!charset || (!text && length)) return wpkSTRFailure;
  const Text t{reinterpret_cast<const std::uint8_t*>(text), length};
  if (is_country(country, kCountryTaiwan) || is_language(language, "zh"))
    return TwCharSetFromText(text, length, charset);
  if (is_country(country, kCountryKorea) || is_language(language, "ko"))
    *charset = korean(t);
  else if (is_country(country, kCountryChina))
    *charset = length ? CSID_GB : CSID_ASCII;
  else
    *charset = japanese(t);
  return wpkSTRSuccess;
}
