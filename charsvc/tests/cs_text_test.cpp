// Length, stepping, classification and copying of session text, as tables
// of cases per kind of session (UCS-2, KMBCS, double-byte, single-byte),
// and run-length blocks.  Texts sit in buffers of exactly their size, so
// that a read past the terminator shows under AddressSanitizer.
#include <cstring>
#include <memory>

#include "charsvc_fixture.h"
#include "cslookup.h"
#include "cstext.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes each unit low byte first, so 0x4E00 becomes 00 4E. No terminator is added: callers that
// need one pass a final 0.
Bytes units(std::initializer_list<std::uint16_t> us) {
  Bytes b;
  for (auto u : us) b.push_back(std::uint8_t(u)), b.push_back(std::uint8_t(u >> 8));
  return b;
}

// A heap copy of exactly the text's bytes.
struct Text {
  explicit Text(const Bytes& b) : data(new char[b.size()]), size(b.size()) { std::memcpy(data.get(), b.data(), b.size()); }
  const char* at(std::size_t i) const { return data.get() + i; }
  std::unique_ptr<char[]> data;
  std::size_t size;
};

// Builds a one-subtable table that maps a character, as a key of keyWidth bytes, to its property
// value. KMBCS needs three bytes because a key holds the group byte and then the character, as in
// 0x108140.
tlbw::Table props(std::uint16_t charset, std::uint32_t keyWidth,
                  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries) {
  tlbw::Table t;
  t.cls = 13;
  t.charset = charset;
  t.name = "props " + std::to_string(charset);
  t.desc.outputKind = 0x82;
  t.desc.action = 2;
  t.desc.subtables.push_back(tlbw::sorted(0x82, keyWidth, entries));
  return t;
}

// Holds one open session per kind of charset for the tests below. Properties are installed for
// UCS-2, KMBCS and SJIS but not for Big5 or Latin-1, so those two show what happens without a
// property table.
class TextTest : public CharsvcTest {
 protected:
  void SetUp() override {
    CharsvcTest::SetUp();
    using tlbw::le16;
    // The values are of two sorts. UCS-2 entries hold a class number: 1 is tested as upper, 2 as
    // lower, 7 as digit, 16 as space, 10 as opening punctuation. KMBCS and SJIS entries hold one
    // bit each: 0x4000 upper, 0x200 lower, 0x400 digit, 0x800 punctuation, 0x1000 space. A new
    // entry must use the form of its charset.
    install({
        props(CSID_UCS2, 2, {{0xA1, le16(3)}, {0xC0, le16(1)}, {0xE9, le16(2)}, {0x660, le16(7)}, {0x3000, le16(16)},
                       {0x300C, le16(10)}, {0x300D, le16(11)}}),
        props(CSID_KMBCS, 3, {{0x09, le16(0x1000)}, {0x0180, le16(0x4000)}, {0x0182, le16(0x200)}, {0x01AD, le16(0x800)},
                       {0x108140, le16(0x1000)}, {0x108260, le16(0x4000)}, {0x10824F, le16(0x400)}}),
        props(CSID_SJIS, 2, {{0x8140, le16(0x1000)}, {0x8260, le16(0x4000)}}),
    });
    u_ = open(CSID_UCS2);
    k_ = open(CSID_KMBCS);
    d_ = open(CSID_SJIS);
    b_ = open(CSID_BIG5);
    s_ = open(CSID_8859_1);
  }
  wpSTRSession u_ = 0, k_ = 0, d_ = 0, b_ = 0, s_ = 0;
};

TEST_F(TextTest, LengthsAndSteps) {
  // The kmbcs case splits as 'A' at 0, 01 80 at 1, 10 88 9F at 3, TAB at 6, 80 at 7 and 'B' at 8,
  // with the terminator at 9: six characters. In the lone cases the terminator cuts a character
  // short. What is left still counts as one character, and the step over it must stop on the
  // terminator, not behind it.
  struct Case {
    const char* what;
    wpSTRSession* session;
    Bytes text;
    std::uint32_t chars;
    std::vector<std::size_t> starts;  // character starts, then the terminator
  } cases[] = {
      {"ucs2", &u_, units({'a', 0x4E00, 0xE9, 0}), 3, {0, 2, 4, 6}},
      {"ucs2 empty", &u_, units({0}), 0, {0}},
      {"kmbcs", &k_, {'A', 0x01, 0x80, 0x10, 0x88, 0x9F, '\t', 0x80, 'B', 0}, 6, {0, 1, 3, 6, 7, 8, 9}},
      {"kmbcs lone lead", &k_, {'A', 0x10, 0x88, 0}, 2, {0, 1, 3}},
      {"kmbcs lone group", &k_, {'A', 0x01, 0}, 2, {0, 1, 2}},
      {"kmbcs lone 3-byte group", &k_, {0x10, 0}, 1, {0, 1}},
      {"sjis", &d_, {'A', 0x88, 0x9F, 0xA6, 'B', 0}, 4, {0, 1, 3, 4, 5}},
      {"sjis lone lead", &d_, {'A', 0x88, 0}, 2, {0, 1, 2}},
      {"sjis trail that is a lead byte", &d_, {0x88, 0x88, 0x88, 0x9F, 0}, 2, {0, 2, 4}},
      {"big5", &b_, {0xA4, 0x40, 0x80, 'x', 0}, 3, {0, 2, 3, 4}},
      {"latin-1", &s_, {'a', 0xE9, 0x88, 0}, 3, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    Text t(c.text);
    std::uint32_t n = 0;
    ASSERT_EQ(wpSTRLen(*c.session, t.at(0), &n), 0u) << c.what;
    EXPECT_EQ(n, c.chars) << c.what;
    // The byte length includes the terminator, so it equals the whole buffer: 10 for the kmbcs
    // case, whose last start is 9.
    std::uint32_t bytes = 0;
    wpSTRLenBytes(*c.session, t.at(0), &bytes);
    EXPECT_EQ(bytes, t.size) << c.what;
    const char* p = t.at(0);
    // Starts at 1 because p already stands on the first start. For the empty text the loop does
    // nothing.
    for (std::size_t i = 1; i < c.starts.size(); ++i) {
      wpSTRNext(*c.session, &p);
      EXPECT_EQ(p - t.at(0), static_cast<std::ptrdiff_t>(c.starts[i])) << c.what << " step " << i;
    }
    wpSTRNext(*c.session, &p);
    EXPECT_EQ(p - t.at(0), static_cast<std::ptrdiff_t>(c.starts.back())) << c.what << ": stays at the terminator";
    // Walks back from the terminator to the start. The text's start is passed in because the bytes
    // just before p can be ambiguous: in 88 88 88 9F, 0x88 is both lead and trail, and the step
    // back from 4 must land on 2. Counting down while i > 0 keeps the unsigned index from
    // wrapping.
    for (std::size_t i = c.starts.size() - 1; i > 0; --i) {
      wpSTRPrevExt(*c.session, t.at(0), &p);
      EXPECT_EQ(p - t.at(0), static_cast<std::ptrdiff_t>(c.starts[i - 1])) << c.what << " back " << i;
    }
    EXPECT_EQ(wpSTRPrevExt(*c.session, t.at(0), &p), 0u);
    EXPECT_EQ(p, t.at(0)) << c.what << ": nothing before the start";
    if (*c.session != u_) {
      std::uint32_t nb = 0;
      // Asking for exactly the text's characters gives their bytes without the terminator. A cut
      // character adds the bytes it has: 'A' 10 88 is two characters and three bytes.
      wpSTRnLenBytes(*c.session, t.at(0), c.chars, &nb);
      EXPECT_EQ(nb, c.starts.back()) << c.what;
    }
  }
  std::uint32_t nb = 0;
  Text two(units({'a', 0}));
  // The buffer holds 4 bytes and the answer is 10, so the count can't come from reading the text.
  wpSTRnLenBytes(u_, two.at(0), 5, &nb);
  EXPECT_EQ(nb, 10u) << "UCS-2: 2n without looking";
  Text zeros({'A', 0, 'B', 0});
  wpSTRnLenBytes(k_, zeros.at(0), 3, &nb);
  EXPECT_EQ(nb, 3u) << "a zero byte counts as a character";
  // Seven characters are asked of a 4-byte buffer: a single-byte session answers n without
  // stepping through the text.
  wpSTRnLenBytes(s_, zeros.at(0), 7, &nb);
  EXPECT_EQ(nb, 7u);
  std::uint16_t nul = 0;
  wpSTRSizeofNull(u_, &nul);
  EXPECT_EQ(nul, 2);
  wpSTRSizeofNull(k_, &nul);
  EXPECT_EQ(nul, 1);
  // wpSTRPrev gets no start of text, so the caller must know that a character lies before p. From
  // 'B' it steps back onto the zero byte, which is a character like the others here.
  const char* p = zeros.at(2);
  wpSTRPrev(k_, &p);
  EXPECT_EQ(p, zeros.at(1));
  p = two.at(2);
  wpSTRPrev(u_, &p);
  EXPECT_EQ(p, two.at(0));
}

// ASCII characters are classified without a table entry: 'q' has none and is still alpha. Others
// depend on the properties, so 0x4E00 is not alpha for lack of an entry. In KMBCS a high byte
// without a group is looked up under group 1: 0x80 finds key 0x0180 and is upper, just as the
// explicit 01 82 finds 0x0182.
TEST_F(TextTest, Classification) {
  using P = wpkSTRStatus (*)(wpSTRSession, const char*);
  struct Case {
    const char* what;
    wpSTRSession* session;
    Bytes text;
    P pred;
    bool want;
  } cases[] = {
      {"ucs2 ascii alpha", &u_, units({'q', 0}), wpSTRIsalpha, true},
      {"ucs2 upper by property", &u_, units({0xC0, 0}), wpSTRIsupper, true},
      {"ucs2 lower by property", &u_, units({0xE9, 0}), wpSTRIslower, true},
      {"ucs2 digit by property", &u_, units({0x660, 0}), wpSTRIsdigit, true},
      {"ucs2 alnum digit", &u_, units({0x660, 0}), wpSTRIsalnum, true},
      {"ucs2 space", &u_, units({0x3000, 0}), wpSTRIsspace, true},
      {"ucs2 punct class 3", &u_, units({0xA1, 0}), wpSTRIspunct, true},
      {"ucs2 punct class 11", &u_, units({0x300D, 0}), wpSTRIspunct, true},
      {"ucs2 open punct", &u_, units({0x300C, 0}), wpSTRIsopenpunct, true},
      {"ucs2 close is not open", &u_, units({0x300D, 0}), wpSTRIsopenpunct, false},
      {"ucs2 no property", &u_, units({0x4E00, 0}), wpSTRIsalpha, false},
      {"ucs2 cntrl C1", &u_, units({0x85, 0}), wpSTRIscntrl, true},
      {"ucs2 cntrl ascii", &u_, units({0x07, 0}), wpSTRIscntrl, true},
      {"ucs2 forcebrk CJK", &u_, units({0x4E00, 0}), wpSTRIsforcebrk, true},
      {"ucs2 forcebrk space", &u_, units({0x3000, 0}), wpSTRIsforcebrk, false},
      {"ucs2 forcebrk terminator", &u_, units({0}), wpSTRIsforcebrk, false},
      {"ucs2 xdigit", &u_, units({'F', 0}), wpSTRIsxdigit, true},
      {"ucs2 xdigit non-ascii", &u_, units({0xFF26, 0}), wpSTRIsxdigit, false},
      {"ucs2 ascii", &u_, units({0x7F, 0}), wpSTRIsascii, true},
      {"ucs2 not ascii", &u_, units({0x80, 0}), wpSTRIsascii, false},
      {"ucs2 lead", &u_, units({0x8800, 0}), wpSTRIsleadbyte, false},
      {"kmbcs TAB by property: space", &k_, {'\t', 0}, wpSTRIsspace, true},
      {"kmbcs TAB by property: not alpha", &k_, {'\t', 0}, wpSTRIsalpha, false},
      {"kmbcs TAB not cntrl", &k_, {'\t', 0}, wpSTRIscntrl, false},
      {"kmbcs LF not cntrl", &k_, {'\n', 0}, wpSTRIscntrl, false},
      {"kmbcs upper by group 1", &k_, {0x80, 0}, wpSTRIsupper, true},
      {"kmbcs explicit group", &k_, {0x01, 0x82, 0}, wpSTRIslower, true},
      {"kmbcs punct", &k_, {0xAD, 0}, wpSTRIspunct, true},
      {"kmbcs full-width space", &k_, {0x10, 0x81, 0x40, 0}, wpSTRIsspace, true},
      {"kmbcs full-width digit", &k_, {0x10, 0x82, 0x4F, 0}, wpSTRIsdigit, true},
      {"kmbcs full-width upper is alpha", &k_, {0x10, 0x82, 0x60, 0}, wpSTRIsalpha, true},
      {"kmbcs ascii", &k_, {'z', 0}, wpSTRIsascii, true},
      {"kmbcs group byte not ascii", &k_, {0x14, 0x01, 0x74, 0}, wpSTRIsascii, false},
      {"kmbcs lead in group 1", &k_, {0x88, 0}, wpSTRIsleadbyte, false},
      {"kmbcs forcebrk takes two bytes", &k_, {0x10, 0x88, 0x9F, 0}, wpSTRIsforcebrk, true},
      {"kmbcs forcebrk low value", &k_, {0x01, 0x13, 0}, wpSTRIsforcebrk, false},
      {"kmbcs open punct", &k_, {0xAD, 0}, wpSTRIsopenpunct, false},
      {"sjis lead", &d_, {0x88, 0x9F, 0}, wpSTRIsleadbyte, true},
      {"sjis kana", &d_, {0xA6, 0}, wpSTRIsleadbyte, false},
      {"sjis space", &d_, {0x81, 0x40, 0}, wpSTRIsspace, true},
      {"sjis upper", &d_, {0x82, 0x60, 0}, wpSTRIsupper, true},
      {"sjis ascii", &d_, {'1', 0}, wpSTRIsdigit, true},
      {"latin-1 C1 cntrl", &s_, {0x85, 0}, wpSTRIscntrl, true},
      {"latin-1 no props", &s_, {0xE9, 0}, wpSTRIsalpha, false},
      {"latin-1 punct", &s_, {'!', 0}, wpSTRIspunct, true},
      {"latin-1 space", &s_, {'\v', 0}, wpSTRIsspace, true},
      {"latin-1 terminator not cntrl", &s_, {0}, wpSTRIsforcebrk, false},
  };
  for (const auto& c : cases) {
    Text t(c.text);
    // The predicates answer 0x60E for true and 0 for false. Comparing with the exact code also
    // catches an error status, which a plain test for non-zero would take for true.
    EXPECT_EQ(c.pred(*c.session, t.at(0)), c.want ? 0x60Eu : 0u) << c.what;
  }
  // A KMBCS session whose optimization group is Japanese has lead bytes.
  wpSTRSession j = open(CSID_KMBCS);
  // The group is changed on a session of its own, so that k_ keeps group 1, in which 0x88 is no
  // lead byte.
  KNL_set_info_charset(KNL_session(j), CSID_KMBCS, 0x10);
  for (auto [b, want] : {std::pair<std::uint8_t, bool>{0x88, true}, {0xA6, false}, {0x05, false}}) {
    Text t({b, 0x9F, 0});
    EXPECT_EQ(wpSTRIsleadbyte(j, t.at(0)), want ? 0x60Eu : 0u) << int(b);
  }
  // With group 0x10 the pair 88 9F is one character and 'x' the second.
  Text t({0x88, 0x9F, 'x', 0});
  std::uint32_t n = 0;
  wpSTRLen(j, t.at(0), &n);
  EXPECT_EQ(n, 2u);
}

TEST_F(TextTest, Copying) {
  Text src(units({'a', 'b', 'c', 0}));
  // The 'X' fill marks bytes that a call has not written, so the checks can see where writing
  // stops.
  std::vector<char> dst(16, 'X');
  // The limit counts characters, not bytes. Six UCS-2 characters are 12 bytes: three copied, three
  // filled with zeros, and the 'X' at 12 and 13 untouched.
  ASSERT_EQ(wpSTRnCpy(u_, dst.data(), src.at(0), 6), 0u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 14), Bytes({'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 'X', 'X'}));
  // Refilled because the zeros of the first copy would look like a terminator written by the
  // second.
  std::fill(dst.begin(), dst.end(), 'X');
  wpSTRnCpy(u_, dst.data(), src.at(0), 2);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 6), Bytes({'a', 0, 'b', 0, 'X', 'X'})) << "no terminator at n";
  wpSTRCpy(u_, dst.data(), src.at(0));
  wpSTRCat(u_, dst.data(), src.at(0));
  std::uint32_t n = 0;
  wpSTRLen(u_, dst.data(), &n);
  EXPECT_EQ(n, 6u);
  // Cuts the text to "a" but leaves the old units behind it. After two more characters are
  // appended the fourth unit, which was 'a', must be zero, so wpSTRnCat writes a terminator where
  // wpSTRnCpy at its limit does not.
  wpSTRTerm(u_, dst.data() + 2);
  wpSTRnCat(u_, dst.data(), src.at(0), 2);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 8), Bytes({'a', 0, 'a', 0, 'b', 0, 0, 0}));

  char bytes[16] = "xyz";
  wpSTRCat(k_, bytes, "\x01\x80");
  EXPECT_STREQ(bytes, "xyz\x01\x80");
  wpSTRnCat(s_, bytes, "12345", 2);
  // The literal is split because a hex escape takes all hex digits that follow: "\x8012" would be
  // one escape.
  EXPECT_STREQ(bytes, "xyz\x01\x80" "12");
  wpSTRnCpy(s_, bytes, "ab", 4);
  // Compared as memory, since a string compare stops at the first zero and would miss the second
  // byte of padding.
  EXPECT_EQ(std::memcmp(bytes, "ab\0\0", 4), 0);
  wpSTRTerm(s_, bytes + 1);
  EXPECT_STREQ(bytes, "a");
}

// Encodes the text block by block and returns what the decoder makes of the blocks. The encoder
// moves p past the units it took, and the loop ends at the terminator, so the input must hold no
// zero unit. Each block's count and flags are appended to blocks if it is given.
std::vector<std::uint16_t> encode_all(const std::vector<std::uint16_t>& in, std::uint32_t buffer,
                                      std::vector<std::pair<std::uint16_t, std::uint16_t>>* blocks) {
  std::vector<std::uint16_t> text = in;
  text.push_back(0);
  std::vector<std::uint8_t> block(buffer);
  // A unit takes at least one byte in a block, so buffer units and one for the terminator hold any
  // decoded piece.
  std::vector<std::uint16_t> out, piece(buffer + 1);
  const std::uint16_t* p = text.data();
  while (*p) {
    std::uint16_t count = 0, flags = 0;
    EXPECT_EQ(wpSTRRunLenEncode(block.data(), &p, buffer, &count, &flags), 0u);
    if (blocks) blocks->emplace_back(count, flags);
    wpSTRRunLenDecode(piece.data(), block.data(), count, flags);
    for (std::size_t i = 0; piece[i]; ++i) out.push_back(piece[i]);
    // A block of no units would leave p in place and the loop without an end.
    if (count == 0) break;
  }
  return out;
}

TEST_F(TextTest, RunLengthBlocks) {
  using Blocks = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  // A run block stores one byte per unit, and its flags are the shared high byte shifted up, plus
  // 1: six units 0x30xx give {6, 0x3001}. A raw block has flags 0 and counts bytes, so two units
  // give {4, 0}. A buffer of 6 bytes takes three units per block even for a run.
  struct Case {
    const char* what;
    std::vector<std::uint16_t> text;
    std::uint32_t buffer;
    Blocks want;
  } cases[] = {
      {"one run", {'A', 'B', 'C', 'D', 'E', 'F', 'G'}, 64, {{7, 0x0001}}},
      {"raw then run", {0x0141, 0x0241, 0x3001, 0x3002, 0x3003, 0x3004, 0x3005, 0x3006}, 64, {{4, 0}, {6, 0x3001}}},
      {"short runs only", {0x0141, 0x0241, 0x0341}, 64, {{6, 0}}},
      {"buffer of 6", {'A', 'B', 'C', 'D', 'E', 'F', 'G'}, 6, {{3, 1}, {3, 1}, {1, 1}}},
      {"short run to the end", {'A', 'B'}, 64, {{2, 1}}},
  };
  for (const auto& c : cases) {
    Blocks blocks;
    EXPECT_EQ(encode_all(c.text, c.buffer, &blocks), c.text) << c.what;
    EXPECT_EQ(blocks, c.want) << c.what;
  }
  // Block counts are 16 bits: a long block stops before the count wraps.
  std::vector<std::uint16_t> same(70000, 'A');
  Blocks blocks;
  EXPECT_EQ(encode_all(same, 200000, &blocks), same);
  EXPECT_EQ(blocks, (Blocks{{65535, 1}, {70000 - 65535, 1}}));
  std::vector<std::uint16_t> mixed;
  // The high byte changes with every unit, so no run forms and the blocks are raw. Their count is
  // in bytes and must stay even: 65534 bytes are 32767 units, which leaves 7233 units, or 14466
  // bytes, for the second block.
  for (int i = 0; i < 40000; ++i) mixed.push_back(i % 2 ? 0x0141 : 0x0241);
  blocks.clear();
  EXPECT_EQ(encode_all(mixed, 200000, &blocks), mixed);
  EXPECT_EQ(blocks, (Blocks{{65534, 0}, {2 * (40000 - 32767), 0}}));
  std::uint16_t empty[1] = {0};
  const std::uint16_t* p = empty;
  std::uint8_t block[4];
  // Preset to 9 so that the zeros checked below must have been written by the call.
  std::uint16_t count = 9, flags = 9;
  wpSTRRunLenEncode(block, &p, sizeof block, &count, &flags);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(flags, 0);
}

}  // namespace
