// The translation engine and copy with translation through sessions of the
// built table library: terminators and room, unmapped characters, counted
// sources and their NULs, byte-order marks.
#include "xlate_fixture.h"

#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST_F(XlateTest, TerminatorAndRoom) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  Outcome o = Xlate(ucs2, kmbcs, Text("abc"), 8, 0xFFFFFFFFu, 0, 2);
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.out, (Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
  EXPECT_EQ(o.detail.outputBytes, 6u);
  o = Xlate(ucs2, kmbcs, Text("abc"), 4, 0xFFFFFFFFu, 0, 2);
  EXPECT_EQ(o.status, 0x601u);
  EXPECT_EQ(o.out, (Bytes{0x61, 0, 0, 0}));
  EXPECT_EQ(o.detail.outputBytes, 6u);
  EXPECT_TRUE(o.canariesIntact);
}

TEST_F(XlateTest, UnmappedCharacters) {
  const wpSTRSession ascii = Open(CSID_ASCII), kmbcs = Open(CSID_KMBCS);
  // e acute is a bare group-1 byte in a KMBCS session; US-ASCII lacks it.
  Outcome o = Xlate(ascii, kmbcs, {'a', 0x82, 'b'}, 16, 0xFFFFFFFFu, 0, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(o.out.data())), "a?b");
  EXPECT_EQ(o.detail.resultFlags, 4u);
  o = Xlate(ascii, kmbcs, {'a', 0x82, 'b'}, 16, 0xFFFFFFFFu, 0, 2 | 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(o.out.data())), "ab");
  EXPECT_EQ(o.detail.resultFlags, 1u);
  EXPECT_EQ(o.detail.sourceChars, 3u);
  EXPECT_EQ(o.detail.translatedChars, 2u);
}

TEST_F(XlateTest, CountedSourcesAndNuls) {
  const wpSTRSession ascii = Open(CSID_ASCII), kmbcs = Open(CSID_KMBCS);
  const Bytes text = {'a', 'b', 0, 'c', 'd'};
  // Without flags 2 and 8 the NUL is a character like the others.
  Outcome o = Xlate(ascii, kmbcs, text, 16, 5, 0, 0);
  EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + 5), text);
  EXPECT_EQ(o.detail.sourceChars, 5u);
  // Flag 8 stops at the NUL and zero-fills the rest of the count.
  o = Xlate(ascii, kmbcs, {'a', 'b', 0, 'x', 'y'}, 16, 5, 0, 8);
  EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + 6), (Bytes{'a', 'b', 0, 0, 0, kCanary}));
  // wpSTRnCpyXlate adds flag 8 when flag 2 is not given.
  char out[8];
  std::memset(out, 0x55, sizeof out);
  char abz[] = "ab\0z";
  EXPECT_EQ(wpSTRnCpyXlate(ascii, kmbcs, out, abz, 4, 0), 0u);
  EXPECT_EQ(std::string(out, 5), std::string("ab\0\0\x55", 5));
  char a[] = "A";
  EXPECT_EQ(wpSTRCpyXlate(Open(CSID_UCS2), kmbcs, out, a, 0), 0u);
  EXPECT_EQ(std::string(out, 4), std::string("A\0\0\0", 4));
}

TEST_F(XlateTest, TerminatorInsideACharacterEndsTheText) {
  // A three-byte KMBCS group cut short by the terminator: the engine stops at
  // the NUL instead of stepping over it (ASan sees any read past the buffer).
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  const Outcome o = Xlate(ucs2, kmbcs, {0x13, 0x8E, 0}, 16, 0xFFFFFFFFu, 0, 2);
  EXPECT_LE(o.detail.sourceBytes, 2u);
  EXPECT_TRUE(o.canariesIntact);
}

TEST_F(XlateTest, ByteOrderMarks) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  Outcome o = Xlate(kmbcs, ucs2, Units({0xFEFF, 'A'}), 16, 0xFFFFFFFFu, 0, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(o.out.data())), "A");
  EXPECT_EQ(o.detail.sourceChars, 2u);
  // A swapped mark: the rest of the text is swapped in place first.
  const Bytes swapped = {0xFE, 0xFF, 0x00, 'B', 0x00, 'C'};
  o = Xlate(kmbcs, ucs2, swapped, 16, 0xFFFFFFFFu, 0, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(o.out.data())), "BC");
}

TEST_F(XlateTest, OutputBoundsOfTheEngine) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS), sjis = Open(CSID_SJIS);
  struct Case {
    wpSTRSession dst, src;
    Bytes source;
  } cases[] = {
      {ucs2, kmbcs, {'a', 0x82, 'b', 0x10, 0x88, 0x9F}},
      {kmbcs, ucs2, Units({'x', 0xE9, 0x65E5, 'y'})},
      {sjis, ucs2, Units({'x', 0x65E5, 0x30A2, 'y'})},
  };
  for (const Case& c : cases) {
    const Outcome whole = Xlate(c.dst, c.src, c.source, 256, 0xFFFFFFFFu, 0, 2);
    ASSERT_EQ(whole.status, 0u);
    const std::uint32_t term = c.dst == ucs2 ? 2 : 1;
    const std::uint32_t room = whole.detail.outputBytes + term;
    for (std::uint32_t r : {room - 1, room, room + 1}) {
      const Outcome o = Xlate(c.dst, c.src, c.source, r, 0xFFFFFFFFu, 0, 2);
      EXPECT_EQ(o.status, r < room ? 0x601u : 0u) << r;
      EXPECT_TRUE(o.canariesIntact) << r;
      EXPECT_EQ(o.detail.outputBytes, whole.detail.outputBytes) << r;
    }
  }
}

}  // namespace
