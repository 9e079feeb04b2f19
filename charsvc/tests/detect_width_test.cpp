// Display width of session text: the wide ranges of UCS-2 at their edges,
// KMBCS characters of the double-byte groups (a repeated group byte is a
// narrow one-byte character) and bare lead bytes of a double-byte
// optimization group, counted texts and sessions without widths.
#include <cstring>
#include <memory>

#include "cslookup.h"
#include "cswidth.h"
#include "xlate_fixture.h"

namespace {

class WidthTest : public XlateTest {
 protected:
  // Width over a heap copy of exactly the text's bytes.
  std::uint32_t Width(wpSTRSession s, const Bytes& text, std::uint32_t n = kWidthWholeText) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    std::memcpy(copy.get(), text.data(), text.size());
    std::uint32_t columns = 0xDEAD;
    EXPECT_EQ(wpSTRGetTextWidth(s, copy.get(), n, &columns), 0u);
    return columns;
  }
  // A KMBCS session whose bare bytes 0x80-0xFF belong to group.
  wpSTRSession Kmbcs(std::uint8_t group) {
    const wpSTRSession h = Open(CSID_KMBCS);
    EXPECT_EQ(KNL_set_info_charset(KNL_session(h), CSID_KMBCS, group), 0u);
    return h;
  }
};

TEST_F(WidthTest, Ucs2WideRangesAtTheirEdges) {
  const wpSTRSession u = Open(CSID_UCS2);
  struct Case {
    std::uint16_t unit;
    std::uint32_t columns;
  } cases[] = {
      {0x0041, 1}, {0x10FF, 1}, {0x1100, 2}, {0x11FF, 2}, {0x1200, 1}, {0x2FFF, 1}, {0x3000, 2}, {0x3042, 2},
      {0x319F, 2}, {0x31A0, 1}, {0x31FF, 1}, {0x3200, 2}, {0x4E00, 2}, {0x9FFF, 2}, {0xA000, 1}, {0xAC00, 1},
      {0xF8FF, 1}, {0xF900, 2}, {0xFAFF, 2}, {0xFB00, 1}, {0xFEFF, 1}, {0xFF00, 2}, {0xFF21, 2}, {0xFF5E, 2},
      {0xFF5F, 1}, {0xFF61, 1}, {0xFFDF, 1}, {0xFFE0, 2}, {0xFFE6, 2}, {0xFFE7, 1}, {0xFFFF, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Width(u, Units({c.unit, 0})), c.columns) << std::hex << c.unit;
}

TEST_F(WidthTest, Ucs2Texts) {
  const wpSTRSession u = Open(CSID_UCS2);
  EXPECT_EQ(Width(u, Units({0x0041, 0x3042, 0xFF21, 0})), 5u);
  EXPECT_EQ(Width(u, Units({0xFF61, 0})), 1u);
  EXPECT_EQ(Width(u, Units({0})), 0u);
  EXPECT_EQ(Width(u, Units({0x3042, 0x3042, 0}), 1), 2u);
  EXPECT_EQ(Width(u, Units({0x3042, 0}), 0), 0u);
  // Counted text is walked as it is: a zero unit takes one column.
  EXPECT_EQ(Width(u, Units({0x3042, 0, 0x3042, 0}), 3), 5u);
}

TEST_F(WidthTest, KmbcsCharacters) {
  const wpSTRSession latin = Kmbcs(kGroupLatin1);
  const wpSTRSession japanese = Kmbcs(kGroupJapanese);
  struct Case {
    const char* what;
    wpSTRSession session;
    Bytes text;  // terminated
    std::uint32_t columns;
  } cases[] = {
      {"one Japanese character", latin, {0x10, 0x82, 0xA0, 0}, 2},
      {"a half-width katakana: repeated group byte", latin, {0x10, 0x10, 0xB1, 0}, 1},
      {"Korean", latin, {0x11, 0xB0, 0xA1, 0}, 2},
      {"Traditional Chinese", latin, {0x12, 0xA4, 0x40, 0}, 2},
      {"Simplified Chinese", latin, {0x13, 0xD6, 0xD0, 0}, 2},
      {"last double-byte group", latin, {0x17, 0xA1, 0xA1, 0}, 2},
      {"repeated Korean group byte", latin, {0x11, 0x11, 0x41, 0}, 1},
      {"a group 1 character", latin, {0x01, 0xE9, 0}, 1},
      {"a Cyrillic character", latin, {0x05, 0xE0, 0}, 1},
      {"a two-byte group past the double-byte ones", latin, {0x18, 0x41, 0}, 1},
      {"ASCII, TAB and a bare Latin 1 byte", latin, {'a', '\t', 0xE9, 0}, 3},
      {"mixed", latin, {'a', 0x10, 0x82, 0xA0, 'b', 0x10, 0x10, 0xB1, 0}, 5},
      {"bare lead byte of the Japanese group", japanese, {0x82, 0xA0, 0}, 2},
      {"bare half-width katakana of the Japanese group", japanese, {0xB1, 'x', 0}, 2},
      {"ASCII around a bare pair", japanese, {'A', 0x88, 0x9F, 'B', 0}, 4},
      {"a lead byte cut by the terminator", japanese, {'A', 0x88, 0}, 3},
      {"a group character cut by the terminator", latin, {'A', 0x10, 0x82, 0}, 3},
      {"empty", latin, {0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.session, c.text), c.columns) << c.what;
}

TEST_F(WidthTest, KmbcsCountedText) {
  const wpSTRSession k = Kmbcs(kGroupLatin1);
  // Counted characters are walked as they are, a zero byte among them.
  EXPECT_EQ(Width(k, {'a', 0, 0x10, 0x82, 0xA0, 0}, 3), 4u);
  EXPECT_EQ(Width(k, {0x10, 0x82, 0xA0, 'a', 'b', 0}, 2), 3u);
  EXPECT_EQ(Width(k, {'a', 0}, 0), 0u);
}

TEST_F(WidthTest, OtherSessionsHaveNoWidth) {
  for (CSID cs : {CSID_SJIS, CSID_8859_1, CSID_ASCII, CSID_BIG5})
    EXPECT_EQ(Width(Open(cs), {0x82, 0xA0, 'a', 0}), 0u) << cs;
}

TEST_F(WidthTest, BadArgumentsAreRefused) {
  const wpSTRSession u = Open(CSID_UCS2);
  std::uint32_t columns = 0;
  EXPECT_EQ(wpSTRGetTextWidth(0, "a", kWidthWholeText, &columns), 0x600u);
  EXPECT_EQ(wpSTRGetTextWidth(u, nullptr, 1, &columns), 0x600u);
  EXPECT_EQ(wpSTRGetTextWidth(u, "a\0", 1, nullptr), 0x600u);
}

}  // namespace
