// Colour escapes, colour runs and style texts over a session's colour
// object.  The goldens are worked out by hand from the code tables; the
// arithmetic is written beside each case.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvscharsets.h"
#include "cvscolor.h"

namespace {

// Default font: face 4, style 0, colour 0, size 10.
constexpr std::uint32_t kDefaultFont = 0x0A000004;
constexpr std::uint32_t Font(std::uint32_t attrs, std::uint32_t colour) {
  return 0x0A000004u | colour << 16 | attrs << 8;
}

class Colour : public CvsSessionTest {
 protected:
  void TearDown() override {
    if (colour_) {
      EXPECT_EQ(cvsColorDeinit(colour_), 0u);
    }
    CvsSessionTest::TearDown();
  }
  void Open(std::uint32_t support) {
    ASSERT_EQ(wpCVSSetConfig(session_, 9, 4, &support), 0u);
    ASSERT_EQ(wpCVSSetConfig(session_, 8, 0, "\n"), 0u);
    ASSERT_EQ(cvsColorInit(session_, &colour_), 0u);
  }
  std::u16string Escape(std::uint32_t font) {
    char16_t esc[kColorEscBufUnits] = {u'?'};
    EXPECT_EQ(cvsColorFontIDToColorCode(colour_, &font, false, esc, nullptr), 0u);
    return esc;
  }
  // The escape read from an exactly sized copy, so a read past it shows.
  std::pair<std::uint32_t, std::uint32_t> Read(const std::u16string& text, bool pageLine = false) {
    auto copy = std::make_unique<char16_t[]>(text.size() ? text.size() : 1);
    std::memcpy(copy.get(), text.data(), text.size() * 2);
    std::uint32_t font = 0xDEADBEEF, length = 99;
    EXPECT_EQ(cvsColorCodeToFontID(colour_, copy.get(), static_cast<std::uint32_t>(text.size()), &font, pageLine,
                                   &length),
              0u);
    return {font, length};
  }
  std::uint32_t colour_ = 0;
};

TEST_F(Colour, FontsBecomeEscapes) {
  Open(1);
  struct Case {
    std::uint32_t font;
    const char16_t* escape;
  } const cases[] = {
      {Font(0, 0), u"^C70"},   // default colour and attributes: the plain colours 7, 0
      {Font(1, 0), u"^C17"},   // bold: style-as-colour[1] = 1, TavornToWP[0][1] = 7
      {Font(2, 3), u"^C28"},   // italic colour 3: [2] = 2, TavornToWP[3][2] = 8
      {Font(4, 14), u"^C48"},  // underline colour 14: [4] = 4, TavornToWP[14][4] = 8
      {Font(3, 10), u"^C3B"},  // bold italic colour 10: [3] = 3, TavornToWP[10][3] = 11
      {Font(0, 5), u"^C7D"},   // plain colour 5: [0] = 7, TavornToWP[5][7] = 13
      {Font(8, 0), u"^C70"},   // struck-out only: style 0 -> 7, TavornToWP[0][7] = 0
      {Font(7, 1), u"^C00"},   // style 7 colour 1: [7] = 0, TavornToWP[1][0] = 0
      {Font(1, 15), u""},      // colour 15 is outside the rich-text colours: no escape
      {Font(1, 200), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.font), c.escape) << std::hex << c.font;
}

TEST_F(Colour, NoColourSupportWritesNoEscape) {
  Open(0);
  EXPECT_EQ(Escape(Font(1, 0)), u"");
}

TEST_F(Colour, EscapesBecomeFonts) {
  Open(1);
  struct Case {
    const char16_t* text;
    std::uint32_t font, length;
  } cases[] = {
      {u"^C17", Font(1, 0), 4},         // colour-as-style[1] = 1, WPToTavorn[7][1] = 0
      {u"^c2bxyz", Font(2, 10), 4},     // [2] = 2, WPToTavorn[11][2] = 10; lower-case read
      {u"^C70", kDefaultFont, 4},       // the plain colours
      {u"^C01", Font(7, 6), 4},         // [0] = 7, WPToTavorn[1][0] = 6
      {u"^C80", kDefaultFont, 4},       // colour-as-style[8] = 255: the default font
      {u"^CFF", kDefaultFont, 4},       // [15] = 255
      {u"^C7", 0xDEADBEEF, 0},          // truncated at the end of the text
      {u"^C", 0xDEADBEEF, 0},
      {u"^", 0xDEADBEEF, 0},
      {u"", 0xDEADBEEF, 0},
      {u"^C7G", 0xDEADBEEF, 0},         // not a hexadecimal digit
      {u"^X17", 0xDEADBEEF, 0},
      {u"^B70", 0xDEADBEEF, 0},         // a page line where a pen colour is read
      {u"^^17", 0xDEADBEEF, 0},
  };
  for (const auto& c : cases) {
    auto [font, length] = Read(c.text);
    EXPECT_EQ(length, c.length) << std::u16string(c.text).size();
    EXPECT_EQ(font, c.font) << std::u16string(c.text).size();
  }
}

TEST_F(Colour, PageLineMovesThePlainColour) {
  Open(1);
  EXPECT_EQ(Read(u"^B10x", true).second, 0u);  // not alone up to the end
  EXPECT_EQ(Read(u"^C10", true).second, 0u);
  // Page colour 1: colour-as-style 7, 1, ..., 0 swaps the entry holding the
  // default attributes 0 (index 7) with index 1: [1] = 0, [7] = 1.
  EXPECT_EQ(Read(u"^B10", true).second, 4u);
  EXPECT_EQ(Read(u"^C17").first, kDefaultFont);  // [1] = 0, WPToTavorn[7][1] = 0
  EXPECT_EQ(Read(u"^C71").first, Font(1, 10));   // [7] = 1, WPToTavorn[1][7] = 10
  std::uint32_t font = 0;
  ASSERT_EQ(cvsColorReset(colour_, &font), 0u);
  EXPECT_EQ(font, kDefaultFont);
  EXPECT_EQ(Read(u"^C71").first, Font(0, 10));  // restored: [7] = 0
}

TEST_F(Colour, LinesBecomeRuns) {
  Open(2);
  struct Case {
    std::u16string line;
    std::u16string text;
    std::vector<std::uint8_t> runs;
  } cases[] = {
      {u"ab^C17cd", u"abcd", {2, 0x70, 2, 0x17, 0}},  // the run before the escape keeps 0x70
      {u"^C17abc", u"abc", {3, 0x17, 0}},              // an empty first run writes no pair
      {u"a^^b", u"a^b", {3, 0x70, 0}},                 // a doubled caret is one column
      {u"", u"", {0}},
      {u"ab^C1", u"ab^C1", {5, 0x70, 0}},              // truncated escape stays text
      {u"^CF3x", u"x", {1, 0x73, 0}},                  // (15 & 7) * 16 + 3
      {u"\u4E00^C21", u"\u4E00", {2, 0x70, 0}},        // a wide character is two columns
      {std::u16string(300, u'x'), std::u16string(300, u'x'), {255, 0x70, 45, 0x70, 0}},  // 300 = 255 + 45
  };
  for (const auto& c : cases) {
    std::uint8_t attr = 0;
    ASSERT_EQ(cvsColorRunLenInit(colour_, &attr), 0u);
    EXPECT_EQ(attr, 0x70);
    std::u16string text;
    std::string runs;
    ASSERT_EQ(cvsColorEscLineToRunLen(colour_, c.line.data(), static_cast<std::uint32_t>(c.line.size()), &text,
                                      &runs),
              0u);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(std::vector<std::uint8_t>(runs.begin(), runs.end()), c.runs) << c.line.size();
  }
}

TEST_F(Colour, RunsBecomeEscapes) {
  Open(2);
  struct Case {
    std::u16string text;
    std::vector<std::uint8_t> runs;
    std::u16string result;
  } cases[] = {
      // page line and end of line, then each pair's columns behind its escape;
      // the 0 byte copies the line's "\n", the caret is doubled
      {u"ab^x\nyz", {2, 0x70, 2, 0x17, 0, 2, 0x70, 0}, u"^B70\n^C70ab^C17^^x\n^C70yz"},
      {u"abc", {}, u"^B70\nabc"},                     // no runs: the text as it is
      {u"abc", {1, 0x21}, u"^B70\n^C21abc"},          // the rest after the runs
      {u"abc", {2}, u"^B70\nabc"},                     // a width without its attribute
      {u"a", {5, 0x10, 5, 0x20, 0}, u"^B70\n^C10a"},   // runs beyond the text
      {u"\u4E00b", {1, 0x31, 1, 0x32}, u"^B70\n^C31\u4E00^C32b"},  // a wide character fills its run
  };
  for (const auto& c : cases) {
    std::u16string result;
    ASSERT_EQ(cvsColorRunLenToEsc(colour_, c.text, c.runs, &result), 0u);
    EXPECT_EQ(result, c.result);
  }
  // Round trip of a line through runs and back.
  std::u16string line = u"ab^C17c^^d";
  std::u16string text;
  std::string runs;
  std::uint8_t attr = 0;
  ASSERT_EQ(cvsColorRunLenInit(colour_, &attr), 0u);
  ASSERT_EQ(cvsColorEscLineToRunLen(colour_, line.data(), static_cast<std::uint32_t>(line.size()), &text, &runs), 0u);
  std::u16string back;
  ASSERT_EQ(cvsColorRunLenToEsc(colour_, text, {reinterpret_cast<const std::uint8_t*>(runs.data()), runs.size()},
                                &back),
            0u);
  EXPECT_EQ(back, u"^B70\n^C70ab" + line.substr(2));
}

TEST_F(Colour, CountsAndWidthsWithoutEscapes) {
  Open(1);
  EXPECT_EQ(cvsColorCharsInLineSansColor(u"ab^C17cd", 8), 4u);
  EXPECT_EQ(cvsColorCharsInLineSansColor(u"a^^b", 4), 3u);
  EXPECT_EQ(cvsColorCharsInLineSansColor(u"^C7", 3), 3u);
  EXPECT_EQ(cvsColorIsPenColor(u"^C17", 4), 4u);
  EXPECT_EQ(cvsColorIsPenColor(u"^C17", 3), 0u);
  std::uint32_t ucs2 = 0, width = 0;
  ASSERT_EQ(cvsCharSetGet(session_, CSID_UCS2, &ucs2), 0u);
  EXPECT_EQ(cvsColorDisplayWidth(ucs2, u"ab^C17cd", 8, true, &width), 0u);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(cvsColorDisplayWidth(ucs2, u"ab^C17cd", 8, false, &width), 0u);
  EXPECT_EQ(width, 8u);
  EXPECT_EQ(cvsColorDisplayWidth(ucs2, u"a^^b", 4, true, &width), 0u);
  EXPECT_EQ(width, 3u);
  cvsCharSetFree(session_, ucs2);
}

TEST_F(Colour, FontChangesThatCountAsNew) {
  Open(1);
  bool isNew = true;
  char16_t esc[kColorEscBufUnits];
  cvsColorText texts{};
  ASSERT_EQ(cvsColorTextInit(CSID_UCS2, &texts), 0u);
  auto check = [&](std::uint32_t from, std::uint32_t to, bool withTexts) {
    EXPECT_EQ(cvsColorNewFontIDToColorCode(colour_, &from, &to, false, &isNew, esc, withTexts ? &texts : nullptr),
              0u);
    return isNew;
  };
  EXPECT_FALSE(check(Font(1, 0), Font(1, 0), false));  // nothing changed
  EXPECT_TRUE(check(Font(0, 0), Font(1, 0), false));   // ^C70 -> ^C17
  EXPECT_EQ(std::u16string(esc), u"^C17");
  EXPECT_TRUE(check(Font(1, 0), Font(1, 3), false));   // digit 2: 7 -> TavornToWP[3][1] = 4
  // Struck-out added keeps the escape; new only through its style text
  // (pair 8 before "*" by default).
  EXPECT_FALSE(check(Font(1, 0), Font(9, 0), false));
  EXPECT_TRUE(check(Font(1, 0), Font(9, 0), true));
  EXPECT_EQ(std::u16string(texts.before), u"*");
  EXPECT_EQ(cvsColorTextDeinit(&texts), 0u);
}

TEST_F(Colour, StyleTextsWithoutColourNestInReverse) {
  // The longest texts a slot holds: 99 characters and the terminator.
  std::vector<char> styles(kStyleTextCount * kStyleTextSlotBytes, '\0');
  for (std::uint32_t i = 0; i < kStyleTextCount; ++i)
    std::memset(&styles[i * kStyleTextSlotBytes], 'a' + static_cast<char>(i), kStyleTextSlotBytes - 1);
  ASSERT_EQ(wpCVSSetConfig(session_, 15, static_cast<std::uint16_t>(styles.size()), styles.data()), 0u);
  Open(0);
  const std::u16string slot[] = {
      std::u16string(99, u'c'), std::u16string(99, u'd'),  // pair 1 (bold)
      std::u16string(99, u'q'), std::u16string(99, u'r'),  // pair 8 (struck-out)
      std::u16string(99, u's'), std::u16string(99, u't'),  // pair 9 (lowered)
  };
  cvsColorText texts{};
  ASSERT_EQ(cvsColorTextInit(CSID_UCS2, &texts), 0u);
  char16_t esc[kColorEscBufUnits];
  // Bold, struck-out and lowered: pair 8, the style's pair 1, then pair 9;
  // the after texts close in reverse.
  std::uint32_t font = Font(0x19, 0);
  ASSERT_EQ(cvsColorFontIDToColorCode(colour_, &font, false, esc, &texts), 0u);
  EXPECT_EQ(std::u16string(esc), u"");
  EXPECT_EQ(std::u16string(texts.before), slot[2] + slot[0] + slot[4]);
  EXPECT_EQ(std::u16string(texts.after), slot[5] + slot[1] + slot[3]);
  EXPECT_EQ(texts.beforeLength, 297u);
  EXPECT_EQ(cvsColorTextDeinit(&texts), 0u);
}

TEST_F(Colour, LongestEndOfLineIsKeptWhole) {
  ASSERT_EQ(wpCVSSetConfig(session_, 8, 0, "12345678"), 0u);
  std::uint32_t support = 2;
  ASSERT_EQ(wpCVSSetConfig(session_, 9, 4, &support), 0u);
  ASSERT_EQ(cvsColorInit(session_, &colour_), 0u);
  std::u16string result;
  ASSERT_EQ(cvsColorRunLenToEsc(colour_, u"x", {}, &result), 0u);
  EXPECT_EQ(result, u"^B7012345678x");
}

TEST_F(Colour, EnrichedOutputNeedsAnObjectMadeForIt) {
  Open(1);
  std::uint32_t font = Font(1, 0);
  char16_t esc[kColorEscBufUnits] = {u'?'};
  cvsColorText texts{};
  ASSERT_EQ(cvsColorTextInit(0, &texts), 0u);
  EXPECT_EQ(cvsColorFontIDToColorCode(colour_, &font, true, esc, &texts), wpkCVSNotSupported);
  EXPECT_EQ(esc[0], 0);
  EXPECT_EQ(cvsColorTextDeinit(&texts), 0u);
}

// In enriched output a font's style texts are its enriched commands: the
// fixed face (4), one "smaller" or "bigger" per full 2 points from the
// default size 10, the attributes, and with colour support 3 a colour
// other than the default; closings in reverse order.  No escape.
TEST_F(Colour, EnrichedCommandsOfFonts) {
  struct Case {
    const char* name;
    std::uint32_t support, font;
    const char16_t *before, *after;
  } const cases[] = {
      {"the default font: fixed face", 1, 0x0A000004, u"<fixed>", u"</fixed>"},
      {"another face, bold and italic", 1, 0x0A000301, u"<bold><italic>", u"</italic></bold>"},
      // 14 - 10 = 4 points: two steps; 7 points: (10 - 7) / 2 = 1 step
      {"bigger", 1, 0x0E000001, u"<bigger><bigger>", u"</bigger></bigger>"},
      {"smaller", 1, 0x07000001, u"<smaller>", u"</smaller>"},
      // underline, struck-out and lowered; lowered wins over raised
      {"underline, strike, lowered", 1, 0x0A003C01, u"<underline><strike><subscript>",
       u"</subscript></strike></underline>"},
      {"raised", 1, 0x0A002001, u"<superscript>", u"</superscript>"},
      // colour 2 is "red"; only with colour support 3
      {"a colour without colour commands", 1, 0x0A020001, u"", u""},
      {"a colour with colour commands", 3, 0x0A020001, u"<color><param>red</param>", u"</color>"},
      // colour 0x20 has no name: no colour command, and the font still renders
      {"a colour without a name", 3, 0x0A200101, u"<bold>", u"</bold>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (colour_) {
      ASSERT_EQ(cvsColorDeinit(colour_), 0u);
      colour_ = 0;
    }
    const std::uint32_t enriched = 2;
    ASSERT_EQ(wpCVSSetConfig(session_, 10, 4, &enriched), 0u);
    Open(c.support);
    cvsColorText texts{};
    ASSERT_EQ(cvsColorTextInit(0, &texts), 0u);
    char16_t esc[kColorEscBufUnits] = {u'?'};
    std::uint32_t font = c.font;
    EXPECT_EQ(cvsColorFontIDToColorCode(colour_, &font, true, esc, &texts), 0u);
    EXPECT_EQ(esc[0], 0);
    EXPECT_EQ(std::u16string(texts.before, texts.beforeLength), c.before);
    EXPECT_EQ(std::u16string(texts.after, texts.afterLength), c.after);
    EXPECT_EQ(cvsColorTextDeinit(&texts), 0u);
  }
}

}  // namespace
