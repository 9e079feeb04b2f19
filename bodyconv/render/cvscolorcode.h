// Colour escapes of plain text ("^C" + two hex digits for a pen colour,
// "^B" + two digits for a page colour line, "^^" for a caret) and their
// arithmetic over one set of colour settings: font id to escape and back,
// whether a font change needs a new escape, escapes to colour runs and
// runs back to escapes, and widths and counts without escapes.  Nothing
// here needs a session; widths are measured in a UCS-2 string session.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cvsconfig.h"
#include "cvsresult.h"

inline constexpr char16_t kColorEscChar = u'^';
inline constexpr std::uint32_t kColorEscLength = 4;      // "^C" + two digits
inline constexpr std::uint32_t kColorEscBufUnits = kColorEscLength + 1;  // with the NUL
inline constexpr std::uint32_t kColorNone = 255;         // no digit / no attributes
inline constexpr std::uint32_t kColorRichTextColors = 15;  // rich-text colours 0..14
inline constexpr std::uint32_t kColorRunWidthMax = 255;  // a run pair's width is one byte
inline constexpr std::uint32_t kStylePairStruck = 8;
inline constexpr std::uint32_t kStylePairLowered = 9;
inline constexpr std::uint32_t kStylePairRaised = 10;

// Font id bytes: face, attributes, colour, point size.
inline constexpr std::uint32_t kFontAttrBold = 0x01, kFontAttrItalic = 0x02, kFontAttrUnderline = 0x04, kFontAttrStruck = 0x08, kFontAttrLowered = 0x10,
                               kFontAttrRaised = 0x20;
inline constexpr std::uint32_t kFontStyleMask = 0x07;
inline std::uint32_t cvsFontAttributes(std::uint32_t font) { return (font >> 8) & 0xFF; }
inline std::uint32_t cvsFontColor(std::uint32_t font) { return (font >> 16) & 0xFF; }
inline std::uint32_t cvsFontMake(std::uint32_t face, std::uint32_t attrs, std::uint32_t colour, std::uint32_t size) {
  return (size & 0xFF) << 24 | (colour & 0xFF) << 16 | (attrs & 0xFF) << 8 | (face & 0xFF);
}

// The settings the conversions read, as configured (colour-as-style and
// style-as-colour already adjusted to the plain colour) and the working
// colour-as-style table that a page colour line changes.
struct cvsColorSettings {
  std::uint32_t colorSupport;     // 0 none, 1 escapes, 2 escapes and runs, 3 enriched colour
  std::uint32_t richTextSupport;  // 2: enriched output
  std::uint32_t plainColors[2];   // digit 1 and digit 2 of plain text
  std::uint32_t defaultAttributes;
  std::uint32_t defaultColor;
  std::uint32_t defaultFontId;
  std::uint32_t colorAsStyle[kColorStyleCount];  // adjusted, restored by a reset
  std::uint32_t styleAsColor[kStyleColorCount];  // adjusted
  std::uint32_t workColorAsStyle[kColorStyleCount];
  char16_t styleTexts[kStyleTextCount][kStyleTextSlotBytes];  // NUL-terminated UCS-2, pair n at 2n, 2n+1
  char16_t eolString[kEOLMaxBytes];                            // NUL-terminated UCS-2
  std::uint32_t eolLength;                                     // characters
};

// Rich-text colour of escape digits (digit 2 row, digit 1 column) and the
// digit 2 of a rich-text colour under a digit 1.
std::uint32_t cvsColorWPToTavorn(std::uint32_t digit2, std::uint32_t digit1);
std::uint32_t cvsColorTavornToWP(std::uint32_t colour, std::uint32_t digit1);

// Swaps the tables so that plain colour p stands for, and is written as,
// the default attributes.
void cvsColorAdjustColorAsStyle(std::uint32_t table[kColorStyleCount], std::uint32_t defaultAttributes, std::uint32_t p);
void cvsColorAdjustStyleAsColor(std::uint32_t table[kStyleColorCount], std::uint32_t defaultAttributes, std::uint32_t p);

// The escape digits of a font (digit1 kColorNone when it writes none).
void cvsColorFontDigits(const cvsColorSettings& s, std::uint32_t font, std::uint32_t* digit1, std::uint32_t* digit2);
// The pen escape of a font into out (NUL-terminated; empty when none).
void cvsColorFontEscape(const cvsColorSettings& s, std::uint32_t font, char16_t out[kColorEscBufUnits]);
// Whether a change of font from `current` to `next` needs its escape or
// style texts written (styleTexts: style texts are in use).
bool cvsColorIsNewFont(const cvsColorSettings& s, std::uint32_t current, std::uint32_t next, bool styleTexts);

// The escape at the start of text (n characters): a pen escape, or with
// pageLine a page colour line ending the text.  *length 4 and *font set,
// or *length 0 and *font unchanged.  A page line adjusts the working table.
void cvsColorCodeToFont(cvsColorSettings& s, const char16_t* text, std::uint32_t n, bool pageLine,
                        std::uint32_t* font, std::uint32_t* length);

// Length 4 when text (n characters) starts with a pen escape, else 0.
std::uint32_t cvsColorIsPenColor(const char16_t* text, std::uint32_t n);
// Characters of a line without its escapes, a doubled caret counting one.
std::uint32_t cvsColorCharsInLineSansColor(const char16_t* text, std::uint32_t n);
// Display columns of n characters in a UCS-2 session, escapes not
// counted when colourOn.
wpkCVSResult cvsColorDisplayWidth(std::uint32_t ucs2Session, const char16_t* text, std::uint32_t n, bool colourOn,
                                  std::uint32_t* width);

// A line's escapes turned into run pairs: `line` gets the text without
// escapes, `runs` the pairs {width, attribute} and the closing 0.  Widths
// above one byte are split over several pairs of the same attribute.
// *attribute is the current attribute, updated to the line's last one.
wpkCVSResult cvsColorEscLineToRuns(std::uint32_t ucs2Session, const char16_t* text, std::uint32_t n,
                                   std::uint8_t* attribute, std::u16string* line, std::string* runs);
// Text and its run data back to text with escapes: a page colour line and
// the end-of-line text first, then an escape before each pair's columns;
// a 0 byte copies the line's end-of-line text; text beyond the runs is
// copied as it is.  Carets of the text are doubled.
wpkCVSResult cvsColorRunsToEsc(const cvsColorSettings& s, std::uint32_t ucs2Session, std::u16string_view text,
                               std::span<const std::uint8_t> runs, std::u16string* result);
