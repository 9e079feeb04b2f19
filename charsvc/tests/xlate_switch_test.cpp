// ISO-2022 switching through the translation engine: escape sequences and
// shifts in the source of an ISO-2022 charset (a set a code converter reads
// hands its run of text to the converter), and KMBCS text written into an
// ISO-2022 destination with a designation per KMBCS group and the return
// to the base charset.  Decoded text is checked against Python's
// iso2022_jp and iso2022_jp_2.
#include "xlate_fixture.h"

#include <type_traits>

#include "codec_oracle.h"
#include "csxlate.h"
#include "csxlateext.h"

namespace {

using U16 = std::vector<std::uint16_t>;

constexpr std::uint8_t ESC = 0x1B, SO = 0x0E;
constexpr std::uint16_t kTerminateAndSwitch = 2 | 0x20;

U16 PythonDecodes(const char* codec, const Bytes& bytes) {
  const auto d = RunCodecOracle({"decode", codec}, {bytes});
  EXPECT_TRUE(d[0].has_value()) << codec << " refuses " << Hex(bytes);
  return d[0] ? BigEndianToUnits(*d[0]) : U16{};
}

TEST_F(XlateTest, DecodingHandsTheRunOfADesignatedSetToItsConverter) {
  const Bytes texts[] = {
      {'a', ESC, '$', 'B', 0x24, 0x22, 0x24, 0x24, ESC, '(', 'B', 'b'},
      {ESC, '$', 'B', 0x46, 0x7C, 0x4B, 0x5C, ESC, '(', 'J', 'x', ESC, '$', 'B', 0x38, 0x6C},
      {'z', ESC, '$', 'B', 0x30, 0x21},  // ends in the set
  };
  for (const Bytes& text : texts) {
    const U16 want = PythonDecodes("iso2022_jp", text);
    // A fresh pair of sessions each time: a source session keeps the charset
    // of the set it was left in.
    const wpSTRSession ucs2 = Open(CSID_UCS2), ascii = Open(CSID_ASCII);
    const Bytes got = Whole(ucs2, ascii, text);
    EXPECT_EQ(HostBytesToUnits(got.data(), got.size()), want) << Hex(text);
    // Counted in bytes: the same characters, and the count is where it ends.
    const wpSTRSession u = Open(CSID_UCS2), a = Open(CSID_ASCII);
    const Outcome o = Xlate(u, a, text, 64, static_cast<std::uint32_t>(text.size()), 1, 0);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.detail.sourceBytes, text.size()) << Hex(text);
    EXPECT_EQ(HostBytesToUnits(o.out.data(), o.detail.outputBytes), want) << Hex(text);
  }
}

TEST_F(XlateTest, DecodingShiftsAndMissingDesignations) {
  struct Case {
    Bytes text;
    U16 want;
  } cases[] = {
      // ESC - A puts ISO 8859-1 into G1; SO invokes it and sets bit 7 of what follows.
      {{'x', ESC, '-', 'A', SO, 'a', 'b'}, {'x', 0xE1, 0xE2}},
      // SO without a G1 designation: the control is written as a character.
      {{'a', SO, 'b'}, {'a', 0x0E, 'b'}},
      // A designation of a set no table holds: the ESC is a character, the rest text.
      {{'a', ESC, '(', 0x7E, 'b'}, {'a', 0x1B, '(', 0x7E, 'b'}},
  };
  for (const Case& c : cases) {
    const wpSTRSession ucs2 = Open(CSID_UCS2), ascii = Open(CSID_ASCII);
    const Bytes got = Whole(ucs2, ascii, c.text);
    EXPECT_EQ(HostBytesToUnits(got.data(), got.size()), c.want) << Hex(c.text);
  }
}

// A shift sets bit 7 of the source bytes after it in place: the calls that
// reach the engine with the caller's source take it writable, so that a
// constant text (a string literal in read-only memory) does not compile.
static_assert(!std::is_invocable_v<decltype(&wpSTRnCpyXlate), wpSTRSession, wpSTRSession, char*, const char*,
                                   std::uint32_t, std::uint16_t>);
static_assert(std::is_invocable_v<decltype(&wpSTRnCpyXlate), wpSTRSession, wpSTRSession, char*, char*,
                                  std::uint32_t, std::uint16_t>);
static_assert(!std::is_invocable_v<decltype(&wpSTRCpyXlate), wpSTRSession, wpSTRSession, char*, const char*,
                                   std::uint16_t>);
static_assert(!std::is_invocable_v<decltype(&wpSTRnCpyXlateDefault), wpSTRSession, wpSTRSession, char*,
                                   std::uint32_t, const char*, std::uint32_t, std::int32_t, std::uint16_t,
                                   wptSTRDetailStructTag*>);
static_assert(!std::is_invocable_v<decltype(&KNL_xlate_string), const std::uint8_t*, std::uint32_t, QNO_INFO*,
                                   std::uint8_t*, std::uint32_t, std::uint16_t, QNO_INFO*, wptSTRDetailStructTag*>);
static_assert(!std::is_convertible_v<wpkSTRStatus (*)(QNO_INFO*, QNO_INFO*, std::uint8_t*, std::uint32_t,
                                                      const std::uint8_t**, std::uint32_t, std::uint32_t,
                                                      std::uint32_t, wptSTRDetailStructTag*, std::uint16_t),
                                     wpSTRXlateFN>);

TEST_F(XlateTest, AShiftChangesAWritableSourceInPlace) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), ascii = Open(CSID_ASCII);
  char text[] = {'x', ESC, '-', 'A', SO, 'a', 'b', 0};  // ISO 8859-1 in G1, invoked
  char out[16] = {};
  ASSERT_EQ(wpSTRCpyXlate(ucs2, ascii, out, text, 0), 0u);
  EXPECT_EQ(HostBytesToUnits(reinterpret_cast<const std::uint8_t*>(out), 6), (U16{'x', 0xE1, 0xE2}));
  EXPECT_EQ(std::string(text + 5, 2), "\xE1\xE2") << "bit 7 is set in the source";
}

// wpSTRCpyXlateExt takes a constant source and translates a copy of it: a
// string literal with a shift (and a UCS-2 literal with the byte-swapped
// mark) is read, never written.
TEST_F(XlateTest, ExtTranslatesAConstantSourceThroughACopy) {
  static const char kShifted[] = "x\x1b-A\x0e" "ab";
  static const std::uint8_t kSwapped[] = {0xFE, 0xFF, 0, 'q', 0, 0};  // U+FFFE, then 'q' byte-swapped
  struct Case {
    CSID from, to;
    const char* text;
    std::size_t size;
    std::uint32_t flags;
    Bytes want;
  } cases[] = {
      {CSID_ASCII, CSID_8859_1, kShifted, sizeof kShifted, 0, {'x', 0xE1, 0xE2}},
      {CSID_ASCII, CSID_8859_1, kShifted, sizeof kShifted - 1, kExtCounted, {'x', 0xE1, 0xE2}},
      {CSID_UCS2, CSID_8859_1, reinterpret_cast<const char*>(kSwapped), sizeof kSwapped, 0, {'q'}},
  };
  for (const Case& c : cases) {
    const std::string before(c.text, c.size);
    const wpSTRSession to = Open(c.to), from = Open(c.from);
    wptSTRXlateExtControlTag ctl{c.flags | kExtNoTerminator, 0, nullptr, nullptr};
    wpkSTRXlateExtReturnTag ret{};
    std::uint32_t len = (c.flags & kExtCounted) != 0 ? static_cast<std::uint32_t>(c.size) : 0;
    char out[32] = {};
    ASSERT_EQ(wpSTRCpyXlateExt(to, from, out, sizeof out, c.text, &len, &ctl, nullptr, &ret), 0u) << c.from;
    EXPECT_EQ(Bytes(out, out + ret.outputBytes), c.want) << c.from;
    EXPECT_EQ(std::string(c.text, c.size), before) << c.from;
  }
}

// A single-shift character is written by the ISO-2022 handler: it keeps to
// the room in the string form too.
TEST_F(XlateTest, SingleShiftsKeepToTheRoom) {
  // ISO 8859-1 in G2; SS2 sets bit 7 of the byte it shifts, ESC N does not.
  struct Case {
    Bytes text;
    U16 want;
  } cases[] = {{{ESC, '.', 'A', ESC, 'N', 'a', 'b'}, {'a', 'b'}}, {{ESC, '.', 'A', 0x8E, 'a', 'b'}, {0xE1, 'b'}}};
  for (const Case& c : cases) {
    const Bytes& text = c.text;
    const wpSTRSession ucs2 = Open(CSID_UCS2), ascii = Open(CSID_ASCII);
    const Bytes whole = Whole(ucs2, ascii, text);
    EXPECT_EQ(HostBytesToUnits(whole.data(), whole.size()), c.want) << Hex(text);
    for (std::uint32_t room : {1u, 2u, 3u}) {
      const wpSTRSession u = Open(CSID_UCS2), a = Open(CSID_ASCII);
      const Outcome o = Xlate(u, a, text, room, kToNul, 0, 2);
      EXPECT_EQ(o.status, 0x601u) << Hex(text) << " room " << room;
      EXPECT_TRUE(o.canariesIntact) << Hex(text) << " room " << room;
    }
  }
}

TEST_F(XlateTest, EncodingFromKmbcsDesignatesEachGroupsSet) {
  struct Case {
    CSID destination;
    Bytes kmbcs;
    Bytes want;
  } cases[] = {
      // A GB character into KS C 5601: ESC $ A before it, ESC $ ( C at the end.
      {CSID_KSC5601, {'a', 0x13, 0xB0, 0xA1}, {'a', ESC, '$', 'A', 0xB0, 0xA1, ESC, '$', '(', 'C'}},
      // A Korean character needs no switch.
      {CSID_KSC5601, {0x11, 0xB0, 0xA1, 'b'}, {0xB0, 0xA1, 'b'}},
      // A Japanese character CP949 lacks (U+8FBC): the JIS X 0208 converter
      // writes the rest of the text.
      {CSID_KSC5601, {'a', 0x10, 0x8D, 0x9E, 0x10, 0x82, 0xA0}, {'a', ESC, '$', 'B', 0x39, 0x7E, 0x24, 0x22, ESC, '$', '(', 'C'}},
  };
  for (const Case& c : cases) {
    const wpSTRSession dst = Open(c.destination), kmbcs = Open(CSID_KMBCS);
    const Outcome o = Xlate(dst, kmbcs, c.kmbcs, 64, kToNul, 0, kTerminateAndSwitch);
    EXPECT_EQ(o.status, 0u);
    Bytes want = c.want;
    want.push_back(0);
    EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + static_cast<long>(want.size())), want) << Hex(c.kmbcs);
    EXPECT_EQ(o.detail.outputBytes, c.want.size()) << Hex(c.kmbcs);
  }
  // What the Japanese case wrote reads, by ISO-2022-JP-2, as the KMBCS text.
  const wpSTRSession dst = Open(CSID_KSC5601), kmbcs = Open(CSID_KMBCS), ucs2 = Open(CSID_UCS2);
  const Bytes text = {'a', 0x10, 0x8D, 0x9E, 0x10, 0x82, 0xA2, 0x10, 0x93, 0xFA};
  const Outcome o = Xlate(dst, kmbcs, text, 64, kToNul, 0, kTerminateAndSwitch);
  const Bytes units = Whole(ucs2, kmbcs, text);
  EXPECT_EQ(PythonDecodes("iso2022_jp_2", Bytes(o.out.begin(), o.out.begin() + o.detail.outputBytes)),
            HostBytesToUnits(units.data(), units.size()));
}

}  // namespace
