// The configuration of a session: every selector's sizes, rules and
// resets, the texts converted through the application charset, the code
// tables, and what a set of the work path, charset or locale entails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvsconfig.h"
#include "cvssession.h"

namespace {

using Config = CvsSessionTest;

// The marker 0xDEADBEEF makes a query that reports success without filling the value fail the
// caller's comparison. A failed query is recorded, not fatal, so the caller goes on and sees the
// marker.
std::uint32_t QueryU32(std::uint32_t s, std::uint32_t sel) {
  std::uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(wpCVSQueryConfig(s, sel, 4, &v), 0u) << sel;
  return v;
}

// The two-byte twin of QueryU32. The caller picks the helper that fits the selector, because a
// size that is too short is refused with 10.
std::uint16_t QueryU16(std::uint32_t s, std::uint32_t sel) {
  std::uint16_t v = 0xBEEF;
  EXPECT_EQ(wpCVSQueryConfig(s, sel, 2, &v), 0u) << sel;
  return v;
}

TEST_F(Config, DefaultsOfTheScalarSelectors) {
  struct Case {
    std::uint32_t selector;
    std::uint32_t value;
    std::uint16_t size;
  };
  // The third number of a case is the selector's size and chooses the helper; a two-byte result is
  // widened, so one comparison serves both sizes.
  for (Case c : {Case{1, 133, 4}, Case{2, 41207, 4}, Case{3, 256, 2}, Case{4, 256, 2}, Case{5, 31, 2},
                 Case{7, 0, 4}, Case{9, 0, 4}, Case{10, 0, 4}, Case{17, 0, 2}, Case{18, 0, 2},
                 Case{19, 0xFFFFFFFF, 4}, Case{23, 0, 4}}) {
    std::uint32_t v = c.size == 4 ? QueryU32(session_, c.selector) : QueryU16(session_, c.selector);
    EXPECT_EQ(v, c.value) << c.selector;
  }
  std::uint16_t margins[6];
  ASSERT_EQ(wpCVSQueryConfig(session_, 11, 12, margins), 0u);
  EXPECT_EQ(std::vector<std::uint16_t>(margins, margins + 6), (std::vector<std::uint16_t>{2, 2, 75, 80, 1440, 1440}));
  // Nine bytes hold the longest end of line, eight characters, and its terminator.
  char eol[9];
  ASSERT_EQ(wpCVSQueryConfig(session_, 8, 9, eol), 0u);
  EXPECT_STREQ(eol, "\r\n");
  char code[3];
  ASSERT_EQ(wpCVSQueryConfig(session_, 21, 3, code), 0u);
  EXPECT_STREQ(code, "US");
  ASSERT_EQ(wpCVSQueryConfig(session_, 22, 3, code), 0u);
  EXPECT_STREQ(code, "**");
  wpCVSFont font{};
  ASSERT_EQ(wpCVSQueryConfig(session_, 13, 16, &font), 0u);
  EXPECT_EQ(font.face, 3u);  // stored as the rich-text face 4
  EXPECT_EQ(font.pointSize, 10);
}

TEST_F(Config, ArgumentsSizesAndSelectors) {
  std::uint32_t v = 0;
  std::uint16_t small = 0;
  EXPECT_EQ(wpCVSQueryConfig(session_, 2, 2, &small), 10u);
  EXPECT_EQ(wpCVSQueryConfig(0, 2, 4, &v), 3u);
  EXPECT_EQ(wpCVSQueryConfig(session_, 2, 4, nullptr), 6u);
  EXPECT_EQ(wpCVSSetConfig(0, 7, 4, &v), 3u);
  EXPECT_EQ(wpCVSSetConfig(session_, 7, 4, nullptr), 6u);
  EXPECT_EQ(wpCVSSetDefaultConfig(0, 7), 3u);
  // This handle is live but names an object other than a session, so the calls answer 2, where the
  // zero handle above gave 3.
  std::uint32_t config = 0;
  ASSERT_EQ(cvsSessionGetObjectHandle(session_, 0x43565303, &config), 0u);
  EXPECT_EQ(wpCVSQueryConfig(config, 2, 4, &v), 2u);
  EXPECT_EQ(wpCVSSetConfig(config, 7, 4, &v), 2u);
  // Selector 6 can neither be queried nor set, yet it can be reset, so it is absent from the
  // refused resets below. Selectors 1 to 3 are read-only: setting them gives 5, resetting them 13.
  for (std::uint32_t sel : {0u, 6u, 24u, 0xFFFFFFFFu}) EXPECT_EQ(wpCVSQueryConfig(session_, sel, 4, &v), 5u) << sel;
  for (std::uint32_t sel : {0u, 1u, 2u, 3u, 6u, 24u}) EXPECT_EQ(wpCVSSetConfig(session_, sel, 4, &v), 5u) << sel;
  for (std::uint32_t sel : {1u, 2u, 3u}) EXPECT_EQ(wpCVSSetDefaultConfig(session_, sel), 13u) << sel;
  for (std::uint32_t sel : {0u, 24u}) EXPECT_EQ(wpCVSSetDefaultConfig(session_, sel), 5u) << sel;
  EXPECT_EQ(wpCVSSetConfig(session_, 7, 2, &v), 10u);
  // Selector 11 takes 12 bytes. The size must be refused before the data is read, since v holds
  // only 4 of the 10 bytes announced.
  EXPECT_EQ(wpCVSSetConfig(session_, 11, 10, &v), 10u);
}

TEST_F(Config, SetRulesOfTheNumericSelectors) {
  struct Case {
    std::uint32_t selector;
    std::uint32_t value;
    std::uint16_t size;
    wpkCVSResult result;
  };
  const Case cases[] = {
      {4, CSID_UCS2, 2, 11}, {4, CSID_ASCII, 2, 8},  {4, CSID_KMBCS, 2, 0},  {7, 12345, 4, 0}, {9, 3, 4, 0},  {9, 4, 4, 8},
      {10, 2, 4, 0},   {10, 3, 4, 8},  {17, 1, 2, 0},   {17, 2, 2, 8},    {18, 1, 2, 0}, {18, 2, 2, 8},
      {23, 1, 4, 0},   {23, 2, 4, 8},
  };
  // The cases share one session, so an accepted value is what the next refused one must leave in
  // place: selector 9 takes 3, then refuses 4 with 8 and still reads 3.
  for (const Case& c : cases) {
    std::uint32_t before = c.size == 4 ? QueryU32(session_, c.selector) : QueryU16(session_, c.selector);
    // A two-byte selector gets the address of a real 16-bit value, so the test does not depend on
    // which half of the 32-bit one comes first in memory.
    std::uint16_t v16 = static_cast<std::uint16_t>(c.value);
    const void* value = c.size == 4 ? static_cast<const void*>(&c.value) : &v16;
    EXPECT_EQ(wpCVSSetConfig(session_, c.selector, c.size, value), c.result) << c.selector << " " << c.value;
    std::uint32_t after = c.size == 4 ? QueryU32(session_, c.selector) : QueryU16(session_, c.selector);
    EXPECT_EQ(after, c.result == 0 ? c.value : before) << c.selector << " " << c.value;
  }
}

TEST_F(Config, MarginsFontsAndCodeTables) {
  const std::uint16_t tooWide[6] = {0, 0, 80, 75, 1440, 1440};
  const std::uint16_t fits[6] = {0, 0, 75, 75, 1440, 1440};
  const std::uint16_t indentBeyond[6] = {80, 0, 75, 80, 1440, 1440};
  // The third entry may equal the fourth but not exceed it: 80 over 75 is refused, 75 and 75 pass.
  // The first entry 80 is refused as well, lying beyond the third, 75.
  EXPECT_EQ(wpCVSSetConfig(session_, 11, 12, tooWide), 8u);
  EXPECT_EQ(wpCVSSetConfig(session_, 11, 12, indentBeyond), 8u);
  EXPECT_EQ(wpCVSSetConfig(session_, 11, 12, fits), 0u);

  wpCVSFont font{5, 0, 0, 12};
  EXPECT_EQ(wpCVSSetConfig(session_, 13, 16, &font), 8u);
  font = {3, 9, 0, 12};
  EXPECT_EQ(wpCVSSetConfig(session_, 13, 16, &font), 8u);  // style 9 is not in the table
  font = {3, 16, 2, 12};
  ASSERT_EQ(wpCVSSetConfig(session_, 13, 16, &font), 0u);
  // The font is read twice: here in its stored rich-text codes, below through the query, which
  // maps back to the caller's codes. Face 3 is stored as 4 and colour 2 as 9, while style and size
  // go through unchanged.
  wpCVSFont stored{};
  ASSERT_EQ(cvsConfigGetFontRichText(session_, &stored), 0u);
  EXPECT_EQ(stored.face, 4u);
  EXPECT_EQ(stored.color, 9u);  // rich-text colour of the caller's 2
  wpCVSFont queried{};
  ASSERT_EQ(wpCVSQueryConfig(session_, 13, 16, &queried), 0u);
  EXPECT_EQ(queried.face, 3u);
  EXPECT_EQ(queried.style, 16u);
  EXPECT_EQ(queried.color, 2u);
  EXPECT_EQ(queried.pointSize, 12);

  // Colour entries run from 0 to 15, with 255 also accepted; 16 is the first value refused. One
  // bad entry refuses the whole array.
  std::uint32_t colors[8] = {0, 15, 255, 1, 2, 3, 4, 5};
  EXPECT_EQ(wpCVSSetConfig(session_, 14, 32, colors), 0u);
  colors[3] = 16;
  EXPECT_EQ(wpCVSSetConfig(session_, 14, 32, colors), 8u);
  std::uint32_t plain[2] = {255, 16};
  EXPECT_EQ(wpCVSSetConfig(session_, 12, 8, plain), 8u);

  std::uint32_t styles[16];
  // Filling the table with 32, which is accepted, makes sure that the reset below has something to
  // replace; 10 is not an accepted style code.
  for (std::uint32_t i = 0; i < 16; ++i) styles[i] = 32;
  ASSERT_EQ(wpCVSSetConfig(session_, 16, 64, styles), 0u);
  styles[5] = 10;
  EXPECT_EQ(wpCVSSetConfig(session_, 16, 64, styles), 8u);
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 16), 0u);
  ASSERT_EQ(wpCVSQueryConfig(session_, 16, 64, styles), 0u);
  EXPECT_EQ(std::vector<std::uint32_t>(styles, styles + 16),
            (std::vector<std::uint32_t>{7, 1, 2, 3, 4, 5, 6, 0, 255, 255, 255, 255, 255, 255, 255, 255}));

  // Every colour maps both ways; codes outside the tables give 8.
  for (std::uint32_t c = 0; c <= 15; ++c) {
    // Both outputs start at 99, outside the range of the loop, so a mapping that writes nothing
    // cannot pass.
    std::uint32_t in = 99, back = 99;
    EXPECT_EQ(cvsConfigColorMapToInternal(&c, &in), 0u);
    EXPECT_EQ(cvsConfigColorMapToExternal(&in, &back), 0u);
    EXPECT_EQ(back, c);
  }
  std::uint32_t bad = 16, out = 0;
  EXPECT_EQ(cvsConfigColorMapToInternal(&bad, &out), 8u);
  // The reverse mapping has gaps: 2 is no stored face with a code for the caller, whereas the
  // stored face 4 maps back to 3.
  bad = 2;
  EXPECT_EQ(cvsConfigFontFaceMapToExternal(&bad, &out), 8u);
}

TEST_F(Config, TextsAreMeasuredInTheApplicationCharset) {
  // The size argument is 0 here, as the text is measured up to its terminator. Eight characters
  // fit and a ninth gives 10.
  EXPECT_EQ(wpCVSSetConfig(session_, 8, 0, "12345678"), 0u);
  char eol[16];
  ASSERT_EQ(wpCVSQueryConfig(session_, 8, 9, eol), 0u);
  EXPECT_STREQ(eol, "12345678");
  EXPECT_EQ(wpCVSSetConfig(session_, 8, 0, "123456789"), 10u);
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 8), 0u);
  ASSERT_EQ(wpCVSQueryConfig(session_, 8, 9, eol), 0u);
  EXPECT_STREQ(eol, "\r\n");

  // Country and language: the size argument is not checked.
  EXPECT_EQ(wpCVSSetConfig(session_, 21, 2, "JP"), 0u);
  // The size says 2 but the text has three letters, and it is the text that counts, hence 10. The
  // query below still finds "JP".
  EXPECT_EQ(wpCVSSetConfig(session_, 21, 2, "JPN"), 10u);
  EXPECT_EQ(wpCVSSetConfig(session_, 22, 0, "ja"), 0u);
  char code[3];
  ASSERT_EQ(wpCVSQueryConfig(session_, 21, 3, code), 0u);
  EXPECT_STREQ(code, "JP");
  // Querying does check the size: two letters and a terminator need 3 bytes.
  EXPECT_EQ(wpCVSQueryConfig(session_, 21, 2, code), 10u);

  // The 2200 bytes are 11 pairs of two 100-byte slots. Pair n has its before text at 200 * n and
  // its after text 100 bytes later, so 2100 is the after text of pair 10, filled here with the
  // longest text, 99 characters and a terminator.
  std::vector<char> styles(2200, '\0');
  std::strcpy(&styles[0], "<b>");
  std::strcpy(&styles[100], "</b>");
  std::strcpy(&styles[2100], std::string(99, 'x').c_str());
  ASSERT_EQ(wpCVSSetConfig(session_, 15, 2200, styles.data()), 0u);
  // The filler shows that the query writes empty slots too: the slot at 200 reads as "" only if
  // its first byte was overwritten.
  std::vector<char> back(2200, '\x7f');
  ASSERT_EQ(wpCVSQueryConfig(session_, 15, 2200, back.data()), 0u);
  EXPECT_STREQ(&back[0], "<b>");
  EXPECT_STREQ(&back[100], "</b>");
  EXPECT_STREQ(&back[200], "");
  EXPECT_EQ(std::string(&back[2100]), std::string(99, 'x'));
  // A slot without its terminator is refused and changes nothing.
  std::memset(&styles[1000], 'y', 100);
  EXPECT_EQ(wpCVSSetConfig(session_, 15, 2200, styles.data()), 10u);
  ASSERT_EQ(wpCVSQueryConfig(session_, 15, 2200, back.data()), 0u);
  EXPECT_STREQ(&back[1000], "");
  // The defaults of pairs 8 to 10 come from the resource file.
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 15), 0u);
  ASSERT_EQ(wpCVSQueryConfig(session_, 15, 2200, back.data()), 0u);
  EXPECT_STREQ(&back[0], "");
  // The wording depends on the resource file, so only its presence is checked. Pairs 8, 9 and 10
  // start at 1600, 1800 and 2000.
  EXPECT_STRNE(&back[1600], "");
  EXPECT_STRNE(&back[1800], "");
  EXPECT_STRNE(&back[2000], "");
}

TEST_F(Config, ApplicationCharsetConvertsTheTexts) {
  const std::uint16_t latin1 = CSID_8859_1;
  // The charset has to be set before the text, whose bytes are read in the charset in force at
  // that moment. Under ISO 8859-1 the byte E9 becomes the unit 00E9, and the query turns it back
  // into one byte.
  ASSERT_EQ(wpCVSSetConfig(session_, 5, 2, &latin1), 0u);
  EXPECT_EQ(QueryU16(session_, 5), CSID_8859_1);
  // "é" and "ü" in ISO 8859-1, stored as UCS-2.
  ASSERT_EQ(wpCVSSetConfig(session_, 8, 0, "\xE9\xFC"), 0u);
  char16_t units[9] = {};
  ASSERT_EQ(cvsConfigGetEOLString(session_, units), 0u);
  EXPECT_EQ(std::u16string(units), u"\u00E9\u00FC");
  char eol[9];
  ASSERT_EQ(wpCVSQueryConfig(session_, 8, 9, eol), 0u);
  EXPECT_STREQ(eol, "\xE9\xFC");
  // Resetting selector 6 also resets other selectors, here the application charset.
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 6), 0u);
  EXPECT_EQ(QueryU16(session_, 5), CSID_ASCII);
}

// The configured value and the session's wait can differ. Setting 5000 writes both, but a reset
// returns only the configured value to 0xFFFFFFFF and leaves the session waiting 5000, whether
// selector 19 is reset alone or through selector 6.
TEST_F(Config, LockTimeoutReachesTheSessionOnlyWhenSet) {
  const std::uint32_t ms = 5000;
  ASSERT_EQ(wpCVSSetConfig(session_, 19, 4, &ms), 0u);
  std::uint32_t wait = 0;
  ASSERT_EQ(cvsSessionGetMemRWTimeout(session_, &wait), 0u);
  EXPECT_EQ(wait, 5000u);
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 19), 0u);
  EXPECT_EQ(QueryU32(session_, 19), 0xFFFFFFFFu);
  ASSERT_EQ(cvsSessionGetMemRWTimeout(session_, &wait), 0u);
  EXPECT_EQ(wait, 5000u);
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 6), 0u);
  ASSERT_EQ(cvsSessionGetMemRWTimeout(session_, &wait), 0u);
  EXPECT_EQ(wait, 5000u);
}

TEST_F(Config, WorkPathIsKeptWholeAndBounded) {
  ASSERT_EQ(wpCVSSetConfig(session_, 20, 0, "tmp/work"), 0u);
  char path[1025];
  ASSERT_EQ(wpCVSQueryConfig(session_, 20, 1025, path), 0u);
  EXPECT_STREQ(path, "tmp/work");
  // The buffer must have the full 1025 bytes even though this path needs only 9; the size is
  // checked against the longest path, not the stored one.
  EXPECT_EQ(wpCVSQueryConfig(session_, 20, 1024, path), 10u);
  // With 1025 characters there is no room for the terminator in 1025 bytes. The refusal must leave
  // the earlier path in place.
  std::string tooLong(1025, 'a');
  EXPECT_EQ(wpCVSSetConfig(session_, 20, 0, tooLong.c_str()), 10u);
  ASSERT_EQ(wpCVSQueryConfig(session_, 20, 1025, path), 0u);
  EXPECT_STREQ(path, "tmp/work");
  ASSERT_EQ(wpCVSSetDefaultConfig(session_, 20), 0u);
  ASSERT_EQ(wpCVSQueryConfig(session_, 20, 1025, path), 0u);
  EXPECT_STREQ(path, "");
}

}  // namespace
