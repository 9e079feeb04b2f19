// Line layout of rendered text.  The column arithmetic on its own (twips
// to columns, indents and their folding, tab stops, word breaking,
// justification gaps); the goldens are worked out by hand, with the
// arithmetic written beside each case (one column is 142 twips).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cvslayoutcalc.h"
#include "str_sessions.h"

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

}  // namespace
