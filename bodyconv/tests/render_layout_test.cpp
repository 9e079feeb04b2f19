// Line layout of rendered text.  The column arithmetic on its own (twips
// to columns, indents and their folding, tab stops, word breaking,
// justification gaps), and whole bodies written in the rich-text fixture
// language rendered through the library's entry point.  The goldens are
// worked out by hand, with the arithmetic written beside each case (one
// column is 142 twips; default margins 2, 2, 75, 80, 1440, 1440).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvslayoutcalc.h"
#include "rtfixture.h"
#include "str_sessions.h"
#include "wpcvs.h"

namespace {

TEST(LayoutColumns, TwipsRoundHalfDownAndNegativesByMagnitude) {
  struct Case {
    std::int32_t twips, columns;
  } const cases[] = {
      {0, 0},        {71, 0},       // remainder 71 rounds down
      {72, 1},       {142, 1},      {213, 1},  // 213 = 142 + 71
      {214, 2},      {720, 5},      // 720 = 5 * 142 + 10
      {1420, 10},    {1491, 10},    // 1491 = 10 * 142 + 71
      {1492, 11},    {-1492, -11},  {-71, 0},   {-72, -1},
      {65535, 462},  // 65535 = 461 * 142 + 73: rounds up
      {-32768, -231},  // 32768 = 230 * 142 + 108: rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twips);
    EXPECT_EQ(TwipsToColumns(c.twips), c.columns);
  }
}

TEST(LayoutColumns, MarginsBecomeIndents) {
  struct Case {
    std::uint32_t margin, base, baseIndent, indent;
  } const cases[] = {
      {1440, 1440, 2, 2},          // the default margin: the configured indent
      {1440 + 1420, 1440, 2, 12},  // 2 + 10
      {1440 + 1491, 1440, 2, 12},  // 1491 = 10 * 142 + 71: 2 + 10
      {1440 + 1492, 1440, 2, 13},  // 1492 = 10 * 142 + 72: 2 + 11
      {0, 1440, 2, 0},             // -(1440 = 10 * 142 + 20) = -10; 2 - 10 < 0: 0
      {1440 - 284, 1440, 2, 0},    // -2 + 2
      {1440 - 142, 1440, 2, 1},    // -1 + 2
      {65535, 0, 65535, 65535 + 462},  // no wrap-around: 65535 + columns(65535) = 65535 + 462
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    EXPECT_EQ(MarginToIndent(c.margin, c.base, c.baseIndent), c.indent);
  }
}

TEST(LayoutColumns, IndentsFoldIntoTheLine) {
  struct Case {
    const char* name;
    std::uint32_t width, base, left, first;  // in
    std::uint32_t leftOut, firstOut;
  } const cases[] = {
      {"indents inside the line stay", 75, 2, 12, 2, 12, 2},
      {"both beyond: whole widths off", 75, 2, 160, 150, 10, 0},  // 160 - 150 = 2 * 75 off both
      // room = 75 - 2 - 1 = 72; d = 80 - 2 = 78 > 72: 78 - 72 = 6; left = 6 + 2
      {"hanging left margin folded by the room", 75, 2, 80, 2, 8, 2},
      // d = 100 - 2 = 98: 98 - 72 = 26; first = 26 + 2
      {"first-line indent folded by the room", 75, 2, 2, 100, 2, 28},
      // d = 200 - 5 = 195: 195 - 72 = 123, - 72 = 51; left = 51 + 2
      {"folded until it fits the room", 75, 2, 200, 5, 53, 2},
      // d = 75 - 0 = 75 > 72: 3; left = 3 + 2
      {"just beyond the line", 75, 2, 75, 0, 5, 2},
      {"a width of 0 leaves the indents", 0, 2, 500, 3, 500, 3},
      // room = 10 - 9 - 1 = 0: the difference cannot be folded; both at the base
      {"no room: the difference is dropped", 10, 9, 80, 2, 9, 9},
      // room = 5 - 7 - 1 < 0 (it would wrap in 16 bits)
      {"base beyond the width: the difference is dropped", 5, 7, 9, 0, 7, 7},
      {"one-column line", 1, 0, 3, 0, 0, 0},  // room 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t left = c.left, first = c.first;
    ResetLeftMarginsOnScreen(c.width, c.base, &left, &first);
    EXPECT_EQ(left, c.leftOut);
    EXPECT_EQ(first, c.firstOut);
  }
}

TEST(LayoutColumns, TabStops) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> tabs;
    std::uint32_t firstMargin, firstIndent, leftIndent, column;
    std::uint32_t stop;
  } const cases[] = {
      // x = 1440 + 0 * 142; next multiple of 720 above: 2160, 720 ahead;
      // columns(720) = 5 (remainder 10); 5 + 2
      {"first TAB after the indent: column 7", {}, 1440, 2, 2, 2, 7},
      // x = 1440 + 5 * 142 = 2150; 2160 lies 10 twips ahead, under a column:
      // 2880; columns(1440) = 10 (remainder 20); 10 + 2
      {"a default stop too near is skipped", {}, 1440, 2, 2, 7, 12},
      // x = 1440 + 10 * 142 = 2860; 2880 is 20 ahead: 3600; columns(2160) = 15; 15 + 2
      {"default stop after column 12", {}, 1440, 2, 2, 12, 17},
      // tab 2880: columns(2880 - 1440) + 2 = 12
      {"a set tab stop", {2880}, 1440, 2, 2, 2, 12},
      {"negative and zero positions do not count", {-100, 0, 2880}, 1440, 2, 2, 2, 12},
      // tab 2150: columns(710) + 2 = 7, not beyond 7; tab 2880: 12
      {"the first stop beyond the column", {2150, 2880}, 1440, 2, 2, 7, 12},
      // both set stops lie behind: x = 1440 + 11 * 142 = 3002; 3600 (598 ahead); columns(2160) + 2
      {"past the set stops the defaults follow", {2150, 2880}, 1440, 2, 2, 13, 17},
      {"a hanging indent is a stop", {}, 1440, 2, 10, 2, 10},
      // tab 2150 gives 7, before the left indent 10
      {"a set stop before the hanging indent wins", {2150}, 1440, 2, 10, 2, 7},
      // tab 3600: columns(2160) + 2 = 17, beyond the left indent 10
      {"the hanging indent before a later set stop", {3600}, 1440, 2, 10, 2, 10},
      // x = 0 + (0 - 5) * 142 = -710; next multiple above: 0 (710 ahead); columns(0) + 5
      {"a column before the first-line indent", {}, 0, 5, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocateNextTabStop(c.tabs, c.firstMargin, c.firstIndent, c.leftIndent, c.column), c.stop);
  }
}

TEST(LayoutColumns, TabStopsAlwaysLieAhead) {
  const std::vector<std::int16_t> tabs = {300, 301, 302, -5, 32767};
  for (std::uint32_t margin : {0u, 1440u, 65535u})
    for (std::uint32_t firstIndent : {0u, 2u, 40u, 461u})
      for (std::uint32_t column = 0; column < 600; column += 7) {
        const std::uint32_t stop = LocateNextTabStop(tabs, margin, firstIndent, 3, column);
        ASSERT_GT(stop, column) << margin << " " << firstIndent;
      }
}

TEST(LayoutColumns, JustificationGaps) {
  struct Case {
    std::uint32_t slack, gaps;
    std::vector<std::uint32_t> spaces;
  } const cases[] = {
      {3, 2, {2, 1}},        // three one-letter words, 3 slack: q = 1, r = 1: the first gap 2, the second 1
      {4, 2, {2, 2}},        // r = 0: q everywhere
      {7, 3, {3, 2, 2}},     // q = 2, r = 1
      {2, 5, {1, 1, 0, 0, 0}},  // q = 0, r = 2
      {0, 3, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slack << "/" << c.gaps);
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < c.gaps; ++i) {
      EXPECT_EQ(JustifyGapSpaces(c.slack, c.gaps, i), c.spaces[i]) << i;
      total += JustifyGapSpaces(c.slack, c.gaps, i);
    }
    EXPECT_EQ(total, c.slack);
  }
  EXPECT_EQ(JustifyGapSpaces(5, 0, 0), 0u);
  EXPECT_EQ(JustifyGapSpaces(5, 2, 2), 0u);  // past the last gap
}

TEST(LayoutColumns, SpacesAreInsertedOnlyWhereTheyFit) {
  std::u16string buffer = u"a b c";
  buffer.resize(8, u'#');
  std::uint32_t length = 5;
  ASSERT_TRUE(InsertSpacesInLine(buffer.data(), &length, 8, 1, 2));
  EXPECT_EQ(buffer.substr(0, length), u"a   b c");
  // One place is left: two more do not fit and leave the line unchanged.
  EXPECT_FALSE(InsertSpacesInLine(buffer.data(), &length, 8, 1, 2));
  EXPECT_EQ(buffer.substr(0, length), u"a   b c");
  EXPECT_FALSE(InsertSpacesInLine(buffer.data(), &length, 8, 9, 0));  // beyond the line
  ASSERT_TRUE(InsertSpacesInLine(buffer.data(), &length, 8, 7, 1));   // at the end
  EXPECT_EQ(buffer, u"a   b c ");
}

class LayoutWordBreak : public StrSessionsTest {};

TEST_F(LayoutWordBreak, OverLongWordsAreCutToTheRoom) {
  struct Case {
    const char* name;
    std::u16string word;
    std::uint32_t room, fit;
  } const cases[] = {
      {"fits whole", u"abcdefghij", 20, 10},
      {"exactly fits", u"abcdefghij", 10, 10},
      {"one column each: the room", u"abcdefghij", 4, 4},
      // w = 6 > 3: m = 3 - (6 - 3 + 1) / 2 = 1; w = 2 fits
      {"double-width characters", u"\u3042\u3042\u3042", 3, 1},
      // w = 2 > 1: m = 1 - (2 - 1 + 1) / 2 = 0
      {"a double-width character in one column", u"\u3042", 1, 0},
      // w = 3 = m: m = room = 0
      {"no room at all", u"abc", 0, 0},
      // w = 4 > 2: m = 3 - 1 = 2, w = 3 > 2: m = 2 - 1 = 1, w = 1 fits
      {"mixed widths", u"a\u3042b", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string word = c.word + u'\0';
    std::uint32_t fit = 99;
    ASSERT_EQ(WordBreakCount(ucs2_, word.data(), static_cast<std::uint32_t>(c.word.size()), c.room, &fit), 0u);
    EXPECT_EQ(fit, c.fit);
  }
}

// ---- Whole bodies through the renderer -------------------------------------

constexpr std::uint16_t kUTF8 = CSID_UTF8;
constexpr std::uint32_t kBold = 0x0A000104, kPlain = 0x0A000004;  // face 4, size 10

using Lines = std::vector<std::string>;

class LayoutRender : public CvsWorkDirTest {
 protected:
  void SetUp() override {
    CvsWorkDirTest::SetUp();
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELEOLString, 0, "\n"), 0u);
  }
  void Margins(std::uint16_t m0, std::uint16_t m1, std::uint16_t m2, std::uint16_t m3) {
    const std::uint16_t m[6] = {m0, m1, m2, m3, 1440, 1440};
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELPghDefMargins, sizeof m, m), 0u);
  }
  void SetU32(std::uint32_t selector, std::uint32_t value) {
    ASSERT_EQ(wpCVSSetConfig(session_, selector, sizeof value, &value), 0u);
  }
  // The lines of all text parts of the rendered body, in order.
  Lines Render(const std::string& source, std::uint32_t flags = 0) {
    RTFixtureBody body;
    std::string error;
    EXPECT_TRUE(RTFixtureCompile(session_, source, &body, &error)) << error;
    body.bytes.reserve(1);
    BFDesc in = body.Desc();
    std::uint32_t list = 0;
    const wpkCVSResult r = wpCVSRenderRichTextBody(session_, &in, kUTF8, flags, &list);
    EXPECT_EQ(r, 0u);
    if (r != 0) return {"(failed)"};
    void* view = nullptr;
    EXPECT_EQ(wpCVSObjectLock(list, &view), 0u);
    std::string text;
    const auto* l = static_cast<const BodyPartList*>(view);
    for (std::uint16_t i = 0; i < l->entries; ++i) {
      const BodyPartListEntry& e = l->entry[i];
      if ((e.desc->type == 10 || e.desc->type == 13) && e.data && e.data->kind == kBFDescMemory)
        text.append(static_cast<const char*>(e.data->data), e.data->size);
    }
    EXPECT_EQ(wpCVSObjectUnlock(list), 0u);
    EXPECT_EQ(wpCVSObjectFree(list), 0u);
    Lines out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(text.substr(at, nl - at));
    EXPECT_EQ(at, text.size()) << "every line ends with the end-of-line text";
    return out;
  }
};

// n copies of a word separated by blanks.
std::string Words(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// Paragraph definition 2 at the default margins (the fixture's are 0),
// with further options, a paragraph and a reference to it.
std::string Paragraph2(const std::string& options) {
  return "pardef id=2 left=1440 first=1440 " + options + "\npar\nref 2\n";
}

std::string Text(const std::string& text, std::uint32_t font = kPlain) {
  return "text \"" + text + "\" font=" + std::to_string(font) + "\n";
}

TEST_F(LayoutRender, DefaultMarginsIndentTwoAndWrapAt75) {
  // "abc" and its blank take 4 columns: after k words the column is
  // 2 + 4k - 1; after 18 it is 73, the blank 74, a 19th would end at 77 > 75.
  EXPECT_EQ(Render("par\n" + Text(Words("abc", 20))), (Lines{"  " + Words("abc", 18), "  abc abc"}));
  // Justification 4 wraps at 80: after 19 words 77, a 20th would end at 81.
  EXPECT_EQ(Render(Paragraph2("just=4") + Text(Words("abc", 21))),
            (Lines{"  " + Words("abc", 19), "  abc abc"}));
}

TEST_F(LayoutRender, MarginsInTwipsBecomeIndents) {
  struct Case {
    int margin;
    std::size_t indent;
  } const cases[] = {
      {1440 + 1420, 12},  // 2 + 10
      {1440 + 1491, 12},  // 1491 = 10 * 142 + 71: rounds down
      {1440 + 1492, 13},  // remainder 72: rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    const std::string m = std::to_string(c.margin);
    EXPECT_EQ(Render("pardef id=2 left=" + m + " first=" + m + "\npar\nref 2\n" + Text("x")),
              Lines{std::string(c.indent, ' ') + "x"});
  }
}

TEST_F(LayoutRender, AReferenceTakesTheFirstDefinitionMetWithItsId) {
  // Indents: 1440 + 1420 twips -> 12 columns, 1440 + 2840 -> 22.
  const std::string near = " left=2860 first=2860\n", far = " left=4280 first=4280\n";
  struct Case {
    const char* name;
    std::string body;
    Lines lines;
  } const cases[] = {
      {"a later definition with the same id is not used",
       "pardef id=9" + near + "pardef id=9" + far + "par\nref 9\n" + Text("x"), {std::string(12, ' ') + "x"}},
      {"nor one written after the first was used",
       "pardef id=9" + near + "par\nref 9\n" + Text("x") + "pardef id=9" + far + "par\nref 9\n" + Text("y"),
       {std::string(12, ' ') + "x", std::string(12, ' ') + "y"}},
      {"a reference before its definition takes the default",
       "par\nref 9\n" + Text("x") + "pardef id=9" + far + "par\nref 9\n" + Text("y"),
       {"  x", std::string(22, ' ') + "y"}},
      // ids at both ends of the range and of its index pages
      {"ids 0, 255, 256 and 65535",
       "pardef id=0" + near + "pardef id=255" + far + "pardef id=256" + near + "pardef id=65535" + far +
           "par\nref 65535\n" + Text("a") + "par\nref 256\n" + Text("b") + "par\nref 255\n" + Text("c") +
           "par\nref 0\n" + Text("d") + "par\nref 257\n" + Text("e"),
       {std::string(22, ' ') + "a", std::string(12, ' ') + "b", std::string(22, ' ') + "c",
        std::string(12, ' ') + "d", "  e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.body), c.lines);
  }
}

TEST_F(LayoutRender, TabAfterTheIndentGoesToColumnSeven) {
  // x = 1440; the next multiple of 720 is 2160; columns(720) = 5; 2 + 5 = 7.
  EXPECT_EQ(Render("par\n" + Text("\\tx")), Lines{"       x"});
}

TEST_F(LayoutRender, Justification) {
  Margins(0, 0, 8, 8);
  struct Case {
    int just;
    Lines lines;
  } const cases[] = {
      // Width 8: "a b c" ends at 5, its blank at 6, "dddd" would end at 10.
      {0, {"a b c", "dddd"}},
      {1, {"   a b c", "    dddd"}},  // right: slack 3, then 4
      {3, {" a b c", "  dddd"}},      // centred: 3 / 2 = 1, 4 / 2 = 2
      // full: three one-letter words, slack 3 over 2 gaps: the first gets
      // 1 + 2 blanks, the second 1 + 1; the paragraph's last line stays
      {2, {"a   b  c", "dddd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.just);
    EXPECT_EQ(Render("pardef id=2 just=" + std::to_string(c.just) + "\npar\nref 2\n" + Text("a b c dddd")), c.lines);
  }
}

TEST_F(LayoutRender, LongWords) {
  Margins(0, 0, 10, 10);
  const std::string plain = "par\n", noWrap = "pardef id=2 just=4\npar\nref 2\n";
  struct Case {
    const char* name;
    std::string body;
    std::uint32_t flags;
    Lines lines;
  } const cases[] = {
      {"broken at the margin on an empty line", plain + Text("abcdefghijklmnopqrstuvwxy"), 0,
       {"abcdefghij", "klmnopqrst", "uvwxy"}},
      {"moved whole after text", plain + Text("ab abcdefghijklmno"), 0, {"ab", "abcdefghij", "klmno"}},
      // 0x100: broken where it stands, room 10 - 3 = 7
      {"broken where it stands with 0x100", plain + Text("ab abcdefghijklmno"), 0x100, {"ab abcdefg", "hijklmno"}},
      // no wrapping: five or more identical characters are a rule, broken
      // where it stands (room 10 - 9 = 1); four are an ordinary word
      {"a rule of dashes", noWrap + Text("abcdefgh -----"), 0, {"abcdefgh -", "----"}},
      {"four dashes move", noWrap + Text("abcdefgh ----"), 0, {"abcdefgh", "----"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Render(c.body, c.flags), c.lines);
  }
}

TEST_F(LayoutRender, ParagraphAndLineSpacing) {
  // Spacing before 1 and after 1: the first paragraph's before gives one
  // blank line; between the two paragraphs after + before = 2.
  EXPECT_EQ(Render(Paragraph2("before=1 after=1") + Text("a") + "par\nref 2\n" + Text("b")),
            (Lines{"", "  a", "", "", "  b"}));
  // An empty paragraph between two others adds one blank line.
  EXPECT_EQ(Render("par\n" + Text("a") + "par\npar\n" + Text("b")), (Lines{"  a", "", "  b"}));
  // Line spacing 1: a blank line after every line of the paragraph.  Width
  // 75: 18 words on the first line as above.
  EXPECT_EQ(Render(Paragraph2("spacing=1") + Text(Words("abc", 20))),
            (Lines{"  " + Words("abc", 18), "", "  abc abc"}));
}

TEST_F(LayoutRender, HiddenParagraphsAreLeftOut) {
  // The hidden paragraph's text is not laid out, nor its paragraph record
  // ending it (it still belongs to the hidden paragraph): no blank line.
  EXPECT_EQ(Render("pardef id=3 hide\n" + Paragraph2("") + "ref 3\n" + Text("hidden") + "par\nref 2\n" + Text("shown")),
            (Lines{"  shown"}));
}

TEST_F(LayoutRender, EscapeCharactersAreDoubled) {
  // Plain output without colour escapes (the default): a caret is only
  // text, "<" as it is.
  EXPECT_EQ(Render("par\n" + Text("a^b<c")), Lines{"  a^b<c"});
  // With colour escapes a caret is written twice, apart from the escapes;
  // colour runs take the escapes out of the text, and the doubling with
  // them.  Colour support 3 (enriched colour commands) writes no escapes.
  const struct {
    std::uint32_t support;
    const char* line;
  } cases[] = {{1, "  a^^b<c"}, {2, "  a^b<c"}, {3, "  a^b<c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.support);
    SetU32(wpkCVSSELColorSupport, c.support);
    EXPECT_EQ(Render("par\n" + Text("a^b<c")), Lines{c.line});
  }
  SetU32(wpkCVSSELColorSupport, 0);
  // Enriched output: "<" twice in the text, not in the commands (the
  // justification command and the fixed face of font 4); no indent; a
  // paragraph keeps at least one blank line pending.
  SetU32(wpkCVSSELRichTextSupport, 2);
  EXPECT_EQ(Render("par\n" + Text("a^b<c")), (Lines{"", "<flushleft><fixed>a^b<<c</fixed>"}));
}

TEST_F(LayoutRender, WhiteSpaceAtThePartStartBecomesBlankLines) {
  // Two NULs: (line spacing 0 + 1) blank lines each; the blanks give none.
  EXPECT_EQ(Render("par\n" + Text("  \\u0000 \\u0000") + Text("x")), (Lines{"", "", "  x"}));
  // Line spacing 1: two each.
  EXPECT_EQ(Render(Paragraph2("spacing=1") + Text("\\u0000") + Text("x")), (Lines{"", "", "  x"}));
}

TEST_F(LayoutRender, FontChangesInColourEscapeMode) {
  SetU32(wpkCVSSELColorSupport, 1);
  // Plain text of the default colour is "^C70", bold "^C17" (Part of the
  // colour tables: style 1 -> digit 1 = 1, TavornToWP[0][1] = 7).
  EXPECT_EQ(Render("par\n" + Text("a") + Text("b", kBold) + Text("c")), Lines{"  a^C17b^C70c"});
  // A wrapped bold line: the indentation in the default font, then bold
  // again; the end of the body returns to the default font.
  EXPECT_EQ(Render("par\n" + Text(Words("abc", 20), kBold)),
            (Lines{"  ^C17" + Words("abc", 18), "^C70  ^C17abc abc^C70"}));
  // Full justification counts words past the escapes: width 8, "a b c"
  // with c bold ends at 5, slack 3 over 2 gaps: 2 more blanks after "a",
  // 1 after "b" (before the escape).  Without indentation the next line
  // takes no escapes; the pen stays bold until the end returns it.
  Margins(0, 0, 8, 8);
  EXPECT_EQ(Render("pardef id=2 just=2\npar\nref 2\n" + Text("a b ") + Text("c dddd", kBold)),
            (Lines{"a   b  ^C17c", "dddd^C70"}));
  // A bold record whose 11 leading blanks do not fit the 10 columns: the
  // blanks are dropped and the line begun again; its bold escape is
  // written again with it, so "x" stays bold.
  EXPECT_EQ(Render("par\n" + Text("           x", kBold)), Lines{"^C17x^C70"});
}

TEST_F(LayoutRender, StyleTextsOfSpecialFonts) {
  // Struck-out text: its before text "*" (after text empty) around it.
  const std::string body = "par\n" + Text("a") + Text("gone", kPlain | 0x800) + Text("b");
  EXPECT_EQ(Render(body), Lines{"  a*goneb"});
  // Deleted when so configured.
  const std::uint16_t del = 1;
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELDelStrikeOut, sizeof del, &del), 0u);
  EXPECT_EQ(Render(body), Lines{"  ab"});
}

TEST_F(LayoutRender, LinesAlwaysMakeProgress) {
  // Width 0: one character a line, beyond it.
  Margins(0, 0, 0, 4);
  EXPECT_EQ(Render("par\n" + Text("abc")), (Lines{"a", "b", "c"}));
  // One column: each double-width character stands alone on its line.
  Margins(0, 0, 1, 1);
  EXPECT_EQ(Render("par\n" + Text("\\u3042\\u3042")), (Lines{"\xE3\x81\x82", "\xE3\x81\x82"}));
  // No line buffer at all: nothing can be written, and the rendering ends.
  Margins(0, 0, 0, 0);
  EXPECT_EQ(Render("par\n" + Text("abc def\\tg")), Lines{});
}

}  // namespace
