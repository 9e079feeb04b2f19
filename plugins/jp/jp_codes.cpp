// Japanese byte codes and the delegate converters of the "jp" module.
#include "jp_codes.h"

#include "lpack_common.h"

namespace {

// Converts between JIS and Shift-JIS pairs by arithmetic, without tables, and builds the pair
// tests and line converters on that. jis2sjis does not check its input; isJIS judges a pair by
// whether the result has valid lead and trail bytes, and isEUCJP strips the high bits and asks
// isJIS. The converters never write more bytes than they read, so a dst of length + 1 is enough.
constexpr std::uint8_t EUC_SS2 = 0x8E;  // half-width katakana follows
constexpr std::uint8_t SJIS_USER_AREA = 0xF0;  // lead bytes with no JIS row

}  // namespace

// The gap from 0xA0 to 0xDF keeps lead bytes apart from the one-byte katakana.
bool JpIsSjisLead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool JpIsSjisTrail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool JpIsKatakana(std::uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// Two JIS rows share a lead byte: 0x24 0x22 gives 0x82 0xA0, and 0x25 0x22 gives 0x83 0x41.
void jis2sjis(std::uint8_t j1, std::uint8_t j2, std::uint8_t out[2]) {
  int first = ((static_cast<int>(j1) - 0x21) >> 1) + 0x81;
  // Jumps over the katakana range: row 0x5F computes to 0xA0 and becomes 0xE0.
  if (first >= 0xA0) first += 0x40;
  int second;
  // The extra one from 0x60 up skips 0x7F: 0x5F gives 0x7E, 0x60 gives 0x80.
  if (j1 & 1) second = (j2 >= 0x60 && j2 <= 0xE0) ? j2 + 0x20 : j2 + 0x1F;
  else second = j2 + 0x7E;
  out[0] = static_cast<std::uint8_t>(first);
  out[1] = static_cast<std::uint8_t>(second);
}

void sjis2jis(std::uint8_t s1, std::uint8_t s2, std::uint8_t out[2]) {
  // The formula below would turn 0xF0 into row 0x7F, past the last JIS row 0x7E.
  if (s1 >= SJIS_USER_AREA) {
    out[0] = s1;
    out[1] = s2;
    return;
  }
  // Each lead byte holds two JIS rows: trail bytes below 0x9F the odd row,
  // 0x9F and above the even one; 0x7F is not a trail byte.
  int lead = s1 >= 0xE0 ? s1 - 0x40 : s1;
  int first = ((lead - 0x81) << 1) + 0x21;
  int second;
  if (s2 >= 0x9F) {
    ++first;
    second = s2 - 0x7E;
  } else {
    second = s2 >= 0x80 ? s2 - 0x20 : s2 - 0x1F;
  }
  out[0] = static_cast<std::uint8_t>(first);
  out[1] = static_cast<std::uint8_t>(second);
}

bool isJIS(std::uint8_t j1, std::uint8_t j2) {
  std::uint8_t s[2];
  jis2sjis(j1, j2, s);
  return JpIsSjisLead(s[0]) && JpIsSjisTrail(s[1]);
}

bool isEUCJP(std::uint8_t e1, std::uint8_t e2) {
  if (e1 == EUC_SS2 && JpIsKatakana(e2)) return true;
  return e1 >= 0x80 && e2 >= 0x80 && isJIS(e1 & 0x7F, e2 & 0x7F);
}

bool JpIsJisIn(const std::uint8_t* p) { return p[0] == ASCII_ESC && p[1] == '$' && (p[2] == 'B' || p[2] == '@'); }
bool JpIsJisOut(const std::uint8_t* p) { return p[0] == ASCII_ESC && p[1] == '(' && (p[2] == 'B' || p[2] == 'J'); }

int convert2022jpTo932(MTAi18nHandle*, const char* line, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                       std::uint32_t* outLength) {
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(line);
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  bool jisMode = false;
  std::uint32_t i = 0;
  while (i < n) {
    // Escapes are tested before pairs; otherwise ESC and the byte after it would be converted as a
    // character.
    if (n - i >= JP_ESCAPE_SIZE && JpIsJisIn(src + i)) {
      jisMode = true;
      i += JP_ESCAPE_SIZE;
    } else if (n - i >= JP_ESCAPE_SIZE && JpIsJisOut(src + i)) {
      jisMode = false;
      i += JP_ESCAPE_SIZE;
    } else if (jisMode && n - i >= 2) {
      std::uint8_t s[2];
      jis2sjis(src[i], src[i + 1], s);
      out.Put(s[0]);
      out.Put(s[1]);
      i += 2;
    } else {
      // Also takes a last byte left without a partner in JIS mode.
      out.Put(src[i++]);
    }
  }
  return out.Finish(outLength);
}

int convertEUCJPTo932(MTAi18nHandle*, const char* line, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
                      std::uint32_t* outLength) {
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(line);
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = src[i];
    const bool pair = i + 1 < n;
    // Must precede the pair branch, which would convert 0x8E as a row; 0x8E 0xB1 becomes the
    // single byte 0xB1.
    if (b == EUC_SS2 && pair) {
      out.Put(src[i + 1]);
      i += 2;
    } else if (b < 0x80 || !pair || src[i + 1] < 0x80) {
      out.Put(b);
      ++i;
    } else {
      std::uint8_t s[2];
      jis2sjis(b & 0x7F, src[i + 1] & 0x7F, s);
      out.Put(s[0]);
      out.Put(s[1]);
      i += 2;
    }
  }
  return out.Finish(outLength);
}
