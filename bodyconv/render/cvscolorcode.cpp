// Colour escapes: the code tables, font id to escape and back, colour runs.
#include "cvscolorcode.h"

#include <algorithm>
#include <new>
#include <utility>

#include "cswidth.h"

namespace {

// Converts between font ids, four-character escapes such as ^C07 and run data, using two fixed
// tables and the settings passed in. Towards text, a font's attributes choose digit 1, and that
// digit with the font's colour chooses digit 2; the default font takes the plain digits directly.
// Towards fonts, ReadEscape checks the characters and the digits lead back to a style and a
// colour. The line functions scan from left to right, where a doubled ^ stands for one literal ^.
// A page line rebuilds the working style table, through which later pen escapes are read.
constexpr std::uint32_t kDigit1Columns = 8;  // the tables know digit 1 values 0..7
constexpr std::uint32_t kDigit2Rows = 16;

// Rows digit 2, columns digit 1: the rich-text colour.
constexpr std::uint8_t kWPToTavorn[kDigit2Rows][kDigit1Columns] = {
    {1, 7, 14, 14, 14, 14, 14, 0}, {6, 1, 13, 13, 7, 5, 10, 10}, {3, 9, 1, 6, 13, 12, 3, 9},
    {13, 13, 6, 1, 11, 13, 6, 13}, {14, 3, 8, 8, 1, 12, 8, 8},   {11, 11, 12, 12, 12, 1, 11, 11},
    {12, 12, 7, 3, 9, 9, 1, 12},   {0, 0, 0, 0, 0, 0, 0, 1},     {14, 14, 3, 7, 14, 3, 7, 14},
    {7, 6, 5, 5, 6, 11, 5, 4},     {9, 8, 9, 9, 2, 2, 9, 3},     {4, 10, 10, 10, 10, 10, 13, 7},
    {2, 2, 2, 2, 3, 6, 2, 2},      {5, 5, 2, 2, 5, 7, 11, 5},    {10, 4, 4, 4, 4, 4, 4, 6},
    {8, 14, 11, 11, 8, 8, 12, 14},
};

// Rows rich-text colour, columns digit 1: digit 2.
constexpr std::uint8_t kTavornToWP[kColorRichTextColors][kDigit1Columns] = {
    {7, 7, 7, 7, 7, 7, 7, 0},       {0, 1, 2, 3, 4, 5, 6, 7},      {12, 12, 12, 12, 10, 10, 12, 12},
    {2, 4, 8, 6, 12, 8, 2, 10},     {11, 14, 14, 14, 14, 14, 14, 9}, {13, 13, 9, 9, 13, 1, 9, 13},
    {1, 9, 3, 2, 9, 12, 3, 14},     {9, 0, 6, 8, 1, 13, 8, 11},    {15, 10, 4, 4, 15, 15, 4, 4},
    {10, 2, 10, 10, 6, 6, 10, 2},   {14, 11, 11, 11, 11, 11, 1, 1}, {5, 5, 15, 15, 3, 9, 5, 5},
    {6, 6, 5, 5, 5, 2, 15, 6},      {3, 3, 1, 1, 2, 3, 11, 3},     {8, 15, 0, 0, 8, 0, 0, 8},
};

// The value of a hexadecimal digit, or -1.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Expects 0 to 15. Letters are written in upper case, though ReadEscape accepts both cases.
char16_t HexDigit(std::uint32_t v) { return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + (v - 10)); }

// The escape "^" + one of the letters + two digits at text, else false.
bool ReadEscape(const char16_t* text, std::uint32_t n, char16_t upper, std::uint32_t* d1, std::uint32_t* d2) {
  // The length is tested first, so the text needs no terminator. The digits are stored only when
  // all four characters match.
  if (n < kColorEscLength || text[0] != kColorEscChar) return false;
  if (text[1] != upper && text[1] != static_cast<char16_t>(upper - u'A' + u'a')) return false;
  const int a = HexValue(text[2]), b = HexValue(text[3]);
  if (a < 0 || b < 0) return false;
  *d1 = static_cast<std::uint32_t>(a);
  *d2 = static_cast<std::uint32_t>(b);
  return true;
}

std::uint8_t RunAttribute(std::uint32_t d1, std::uint32_t d2) {
  // Digit 1 keeps three bits in the upper half and digit 2 fills the lower half: digits 9 and 3
  // give 1 * 16 + 3 = 19, the same as digits 1 and 3.
  return static_cast<std::uint8_t>((d1 & 7) * 16 + (d2 & 15));
}

const char16_t* PairText(const cvsColorSettings& s, std::uint32_t pair, int which) {
  return s.styleTexts[2 * pair + which];
}
// The comparison is bounded by the slot as well as by the NUL. "ab" and "abc" part at index 2,
// where a NUL meets a letter; equal texts reach their NUL together.
bool TextsDiffer(const char16_t* a, const char16_t* b) {
  std::uint32_t i = 0;
  for (; i < kStyleTextSlotBytes && a[i] && a[i] == b[i]; ++i) {
  }
  return i < kStyleTextSlotBytes && a[i] != b[i];
}
bool PairEmpty(const cvsColorSettings& s, std::uint32_t pair) {
  return PairText(s, pair, 0)[0] == 0 && PairText(s, pair, 1)[0] == 0;
}

wpkCVSResult Width(std::uint32_t ucs2Session, const char16_t* text, std::uint32_t n, std::uint32_t* width) {
  *width = 0;
  // An empty text has width 0 without a library call, so a null pointer is accepted with a count
  // of 0.
  if (n == 0) return wpkCVSOK;
  return wpSTRGetTextWidth(ucs2Session, reinterpret_cast<const char*>(text), n, width) == 0 ? wpkCVSOK
                                                                                             : wpkCVSFailed;
}

}  // namespace

std::uint32_t cvsColorWPToTavorn(std::uint32_t digit2, std::uint32_t digit1) {
  // The remainders keep the lookup inside the table: digit 2 of 7 with digit 1 of 8 reads row 7,
  // column 0, which is colour 0.
  return kWPToTavorn[digit2 % kDigit2Rows][digit1 % kDigit1Columns];
}

// Digit 2 depends on digit 1 as well as on the colour: colour 14 gives 8 with digit 1 of 0 but 15
// with digit 1 of 1. A colour beyond the table gives kColorNone and not a wrapped row.
std::uint32_t cvsColorTavornToWP(std::uint32_t colour, std::uint32_t digit1) {
  if (colour >= kColorRichTextColors) return kColorNone;
  return kTavornToWP[colour][digit1 % kDigit1Columns];
}

// Makes digit p stand for the default attributes by swapping, so no style is lost. With default
// attributes 0, p 3 and a 0 at entry 5, entry 3 becomes 0 and entry 5 gets what entry 3 held. Only
// the first match moves; without one the table stays as it is.
void cvsColorAdjustColorAsStyle(std::uint32_t table[kColorStyleCount], std::uint32_t defaultAttributes,
                                std::uint32_t p) {
  if (p >= kStyleColorCount) return;
  for (std::uint32_t i = 0; i < kStyleColorCount; ++i) {
    if (table[i] == defaultAttributes) {
      std::swap(table[i], table[p]);
      return;
    }
  }
}

// The opposite direction: the default style gets digit p, and the style that had p takes the
// default style's former digit.
void cvsColorAdjustStyleAsColor(std::uint32_t table[kStyleColorCount], std::uint32_t defaultAttributes,
                                std::uint32_t p) {
  const std::uint32_t style = defaultAttributes & kFontStyleMask;
  for (std::uint32_t i = 0; i < kStyleColorCount; ++i) {
    if (table[i] == p) {
      std::swap(table[i], table[style]);
      return;
    }
  }
}

void cvsColorFontDigits(const cvsColorSettings& s, std::uint32_t font, std::uint32_t* digit1, std::uint32_t* digit2) {
  *digit1 = kColorNone;
  *digit2 = kColorNone;
  // With other support values both digits stay kColorNone, which callers read as no escape.
  if (s.colorSupport != 1 && s.colorSupport != 2) return;
  const std::uint32_t attrs = cvsFontAttributes(font), colour = cvsFontColor(font);
  // The default font bypasses the tables, so it always gives the configured plain digits. Both
  // must fit one hexadecimal digit or neither is used.
  if (colour == s.defaultColor && attrs == s.defaultAttributes) {
    *digit1 = s.plainColors[0];
    *digit2 = s.plainColors[1];
    if (*digit1 > 15 || *digit2 > 15) *digit1 = *digit2 = kColorNone;
    return;
  }
  const std::uint32_t d1 = s.styleAsColor[attrs & kFontStyleMask];
  if (d1 > 15) return;
  // A colour outside the rich-text table writes no escape.
  const std::uint32_t d2 = cvsColorTavornToWP(colour, d1);
  if (d2 == kColorNone) return;
  *digit1 = d1;
  *digit2 = d2;
}

void cvsColorFontEscape(const cvsColorSettings& s, std::uint32_t font, char16_t out[kColorEscBufUnits]) {
  std::uint32_t d1 = 0, d2 = 0;
  cvsColorFontDigits(s, font, &d1, &d2);
  out[0] = 0;
  // The digits are set or left out together, so testing the first is enough.
  if (d1 == kColorNone) return;
  out[0] = kColorEscChar;
  out[1] = u'C';
  out[2] = HexDigit(d1);
  out[3] = HexDigit(d2);
  out[4] = 0;
}

bool cvsColorIsNewFont(const cvsColorSettings& s, std::uint32_t current, std::uint32_t next, bool styleTexts) {
  const std::uint32_t oldAttrs = cvsFontAttributes(current), newAttrs = cvsFontAttributes(next);
  // Face and size are not compared; ids that differ only there are not new.
  if (cvsFontColor(current) == cvsFontColor(next) && oldAttrs == newAttrs) return false;
  std::uint32_t oldD1 = 0, oldD2 = 0, newD1 = 0, newD2 = 0;
  cvsColorFontDigits(s, current, &oldD1, &oldD2);
  cvsColorFontDigits(s, next, &newD1, &newD2);
  // Digits are compared, not font ids, because different fonts can give the same escape. A next
  // font without an escape can be new only through its style texts.
  if (newD1 != kColorNone && (oldD1 == kColorNone || oldD1 != newD1 || oldD2 != newD2)) return true;
  if (!styleTexts || oldAttrs == newAttrs) return false;
  const std::uint32_t oldStyle = oldAttrs & kFontStyleMask, newStyle = newAttrs & kFontStyleMask;
  // The basic style's texts matter only when neither style has a digit of its own.
  if (s.styleAsColor[oldStyle] == kColorNone && s.styleAsColor[newStyle] == kColorNone &&
      (TextsDiffer(PairText(s, oldStyle, 0), PairText(s, newStyle, 0)) ||
       TextsDiffer(PairText(s, oldStyle, 1), PairText(s, newStyle, 1))))
    return true;
  const struct {
    std::uint32_t attr, pair;
  } kSpecial[] = {{kFontAttrStruck, kStylePairStruck},
                  {kFontAttrLowered, kStylePairLowered},
                  {kFontAttrRaised, kStylePairRaised}};
  // The exclusive or finds attributes switched on as well as off. A pair with both texts empty
  // would show nothing, so its change does not count.
  for (const auto& sp : kSpecial)
    if (((oldAttrs ^ newAttrs) & sp.attr) && !PairEmpty(s, sp.pair)) return true;
  return false;
}

void cvsColorCodeToFont(cvsColorSettings& s, const char16_t* text, std::uint32_t n, bool pageLine,
                        std::uint32_t* font, std::uint32_t* length) {
  *length = 0;
  if (!text) return;
  std::uint32_t d1 = 0, d2 = 0;
  if (!ReadEscape(text, n, pageLine ? u'B' : u'C', &d1, &d2)) return;
  if (pageLine) {
    // The page colour line stands alone up to the end of the text.
    if (n > kColorEscLength && text[kColorEscLength] != 0) return;
    // Rebuilt from the adjusted table each time, so the swaps of earlier page lines do not add up.
    for (std::uint32_t i = 0; i < kColorStyleCount; ++i) s.workColorAsStyle[i] = s.colorAsStyle[i];
    cvsColorAdjustColorAsStyle(s.workColorAsStyle, s.defaultAttributes, d1);
  }
  std::uint32_t result = s.defaultFontId;
  // The plain digits give the default font unchanged, and so does a first digit without a style.
  const bool plain = d1 == s.plainColors[0] && d2 == s.plainColors[1];
  if (!plain && s.workColorAsStyle[d1] != kColorNone) {
    // Style and colour bytes are replaced, face and size stay. With default id 0x0C000001, digits
    // 1 and 2, and style 1 for digit 1, the colour is row 2, column 1, or 9, and the result
    // 0x0C090101.
    result = (result & 0xFF0000FFu) | (s.workColorAsStyle[d1] & 0xFF) << 8 | cvsColorWPToTavorn(d2, d1) << 16;
  }
  *font = result;
  *length = kColorEscLength;
}

std::uint32_t cvsColorIsPenColor(const char16_t* text, std::uint32_t n) {
  std::uint32_t d1 = 0, d2 = 0;
  return text && ReadEscape(text, n, u'C', &d1, &d2) ? kColorEscLength : 0;
}

// Scanning in order settles what a ^ belongs to: "^^C12" is a doubled ^ followed by C12, so it
// counts as 4 characters and holds no escape.
std::uint32_t cvsColorCharsInLineSansColor(const char16_t* text, std::uint32_t n) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < n;) {
    if (std::uint32_t esc = cvsColorIsPenColor(text + i, n - i)) {
      i += esc;
    } else {
      i += (text[i] == kColorEscChar && i + 1 < n && text[i + 1] == kColorEscChar) ? 2 : 1;
      ++count;
    }
  }
  return count;
}

wpkCVSResult cvsColorDisplayWidth(std::uint32_t ucs2Session, const char16_t* text, std::uint32_t n, bool colourOn,
                                  std::uint32_t* width) {
  if (!width || (!text && n)) return wpkCVSFailed;
  // The whole text is measured once, escapes included, and the columns that will not show are
  // taken off afterwards. "a^C12b" measures 6 and loses 4, which leaves 2.
  if (wpkCVSResult r = Width(ucs2Session, text, n, width); r != wpkCVSOK) return r;
  if (!colourOn) return wpkCVSOK;
  std::uint32_t less = 0;
  for (std::uint32_t i = 0; i < n;) {
    if (cvsColorIsPenColor(text + i, n - i)) {
      less += kColorEscLength;
      i += kColorEscLength;
    } else if (text[i] == kColorEscChar && i + 1 < n && text[i + 1] == kColorEscChar) {
      // Of a doubled ^ one is shown, so only one column is taken off.
      less += 1;
      i += 2;
    } else {
      ++i;
    }
  }
  *width = *width > less ? *width - less : 0;
  return wpkCVSOK;
}

// Run data is a series of width and attribute pairs closed by a zero byte. With attribute 7 on
// entry and one-column letters, "ab^C12c" gives the line "abc" and the bytes 2, 7, 1, 0x12, 0. The
// attribute is left at the last escape's value for the next line.
wpkCVSResult cvsColorEscLineToRuns(std::uint32_t ucs2Session, const char16_t* text, std::uint32_t n,
                                   std::uint8_t* attribute, std::u16string* line, std::string* runs) {
  if (!attribute || !line || !runs || (!text && n)) return wpkCVSFailed;
  try {
    line->clear();
    runs->clear();
    std::size_t runStart = 0;  // in *line
    auto closeRun = [&]() -> wpkCVSResult {
      std::uint32_t w = 0;
      const auto count = static_cast<std::uint32_t>(line->size() - runStart);
      if (wpkCVSResult r = Width(ucs2Session, line->data() + runStart, count, &w); r != wpkCVSOK) return r;
      // A width has to fit one byte, so a longer run is split into several pairs with the same
      // attribute. A run of width 0 writes no pair, since a zero width would read as the line's
      // end.
      for (; w > 0; w -= std::min(w, kColorRunWidthMax)) {
        runs->push_back(static_cast<char>(std::min(w, kColorRunWidthMax)));
        runs->push_back(static_cast<char>(*attribute));
      }
      runStart = line->size();
      return wpkCVSOK;
    };
    for (std::uint32_t i = 0; i < n;) {
      std::uint32_t d1 = 0, d2 = 0;
      if (ReadEscape(text + i, n - i, u'C', &d1, &d2)) {
        // The text so far belongs to the old attribute, so its run is closed before the attribute
        // changes.
        if (wpkCVSResult r = closeRun(); r != wpkCVSOK) return r;
        *attribute = RunAttribute(d1, d2);
        i += kColorEscLength;
        continue;
      }
      line->push_back(text[i]);
      // The second ^ of a doubled pair is skipped, so the line holds the single literal one.
      i += (text[i] == kColorEscChar && i + 1 < n && text[i + 1] == kColorEscChar) ? 2 : 1;
    }
    if (wpkCVSResult r = closeRun(); r != wpkCVSOK) return r;
    runs->push_back('\0');
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  return wpkCVSOK;
}

wpkCVSResult cvsColorRunsToEsc(const cvsColorSettings& s, std::uint32_t ucs2Session, std::u16string_view text,
                               std::span<const std::uint8_t> runs, std::u16string* result) {
  if (!result) return wpkCVSFailed;
  try {
    result->clear();
    auto escape = [&](char16_t letter, std::uint32_t d1, std::uint32_t d2) {
      *result += kColorEscChar;
      *result += letter;
      *result += HexDigit(d1 & 15);
      *result += HexDigit(d2 & 15);
    };
    auto copyChar = [&](char16_t c) {
      *result += c;
      // A literal ^ is doubled again, so it cannot be read as the start of an escape.
      if (c == kColorEscChar) *result += c;
    };
    // The result opens with a page colour line of its own, holding the plain digits and ended by
    // the end-of-line text.
    escape(u'B', s.plainColors[0], s.plainColors[1]);
    result->append(s.eolString, s.eolLength);
    std::size_t pos = 0;
    for (std::size_t r = 0; r < runs.size() && pos < text.size(); ++r) {
      if (runs[r] == 0) {
        // The line's end: its end-of-line text follows in the text.
        for (std::uint32_t k = 0; k < s.eolLength && pos < text.size(); ++k) copyChar(text[pos++]);
        continue;
      }
      // The loop stops here, and the remaining text is copied below without further escapes.
      if (r + 1 >= runs.size()) break;  // a width without its attribute
      const std::uint32_t width = runs[r];
      // The index moves past the attribute here. An attribute can be 0, which the next turn would
      // otherwise take for a line's end.
      const std::uint8_t attr = runs[++r];
      escape(u'C', attr >> 4, attr & 15);
      std::uint32_t done = 0;
      // Widths are in columns, so characters are measured one by one. A two-column character can
      // pass the run's width; it is still copied whole.
      while (pos < text.size() && done < width) {
        std::uint32_t w = 0;
        if (wpkCVSResult rr = Width(ucs2Session, &text[pos], 1, &w); rr != wpkCVSOK) return rr;
        copyChar(text[pos++]);
        done += w;
      }
    }
    // Text left over when the runs end is kept, still with its ^ doubled.
    for (; pos < text.size(); ++pos) copyChar(text[pos]);
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  return wpkCVSOK;
}
