// Tables the built library does not hold, on synthetic table files: the
// compose table of wpSTRComposeKey, the GB fallback through the
// extended GB charset CSID_DBCS_VAR4, and values the one pass into UTF-8
// leaves to the two passes through UCS-2.  The characters are GBK's (B0 A1 U+554A,
// B0 A2 U+963F), as Python's gbk codec reads them.
#include "charsvc_fixture.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "cscharconv.h"
#include "csxlate.h"
#include "csxlatecopy.h"
#include "tlb_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tlbw::le16;

constexpr std::uint16_t kGbFallbackSet = 7;

tlbw::Table ComposeTable() {
  tlbw::Table t;
  t.name = "compose keys";
  t.cls = tlb::kClassComposeKeys;
  t.charset = CSID_UCS2;
  t.desc.outputKind = tlb::kOutU16;
  // Keys: the first unit in the high half, the second (0xFFFF alone) in the low.
  t.desc.subtables.push_back(tlbw::sorted(tlb::kOutU16, 4,
                                          {{0x00650027, le16(0x00E9)}, {0x0041FFFF, le16(0x00C5)}, {0x00780078, le16(0xFFFF)}}));
  return t;
}

// A translation table between a GB charset and UCS-2 that holds one pair.
tlbw::Table GbTable(const char* name, std::uint16_t charset, std::uint16_t gb, std::uint16_t unit, std::uint16_t set) {
  tlbw::Table t;
  t.name = name;
  t.cls = tlb::kClassXlate;
  t.charset = charset;
  t.secondCharset = CSID_UCS2;
  t.converterSet = set;
  t.desc.outputKind = tlb::kOutU16;
  t.desc.subtables.push_back(tlbw::sorted(tlb::kOutU16, 2, {{gb, le16(unit)}}));
  t.desc2.outputKind = tlb::kOutExact;
  t.desc2.subtables.push_back(tlbw::sorted(0x02, 2, {{unit, {static_cast<std::uint8_t>(gb >> 8), static_cast<std::uint8_t>(gb)}}}));
  return t;
}

// A single-byte charset (under Latin-1's id) whose table maps bytes to one-,
// two- and three-byte UTF-8 and to the values the one pass into UTF-8
// leaves to the two passes through UCS-2 (U+FFFD, the byte-order mark and
// its swapped form, U+FFFF, a high and a low surrogate), and lacks 0xA9.
// No value has a zero low byte (the translation reads such a u16 as none).
constexpr std::uint8_t kOnePassBytes[] = {0xA0, 0xA1, 0xA7};
const char* const kOnePassUtf8[] = {"\xC3\xA9", "\xE4\xB8\x81", "A"};  // U+00E9, U+4E01, U+0041
constexpr std::uint8_t kLeftToTwoPasses[] = {0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA8, 0xA9};

tlbw::Table OnePassStopTable() {
  tlbw::Table t;
  t.name = "one pass stops";
  t.cls = tlb::kClassXlate;
  t.charset = CSID_8859_1;
  t.secondCharset = CSID_UCS2;
  t.desc.outputKind = tlb::kOutU16;
  t.desc.subtables.push_back(tlbw::sorted(tlb::kOutU16, 1,
                                          {{0xA0, le16(0x00E9)},
                                           {0xA1, le16(0x4E01)},
                                           {0xA2, le16(0xFFFD)},
                                           {0xA3, le16(0xFEFF)},
                                           {0xA4, le16(0xFFFF)},
                                           {0xA5, le16(0xD801)},
                                           {0xA6, le16(0xDC01)},
                                           {0xA7, le16(0x0041)},
                                           {0xA8, le16(0xFFFE)}}));
  t.desc2.outputKind = tlb::kOutExact;
  t.desc2.subtables.push_back(tlbw::sorted(0x01, 2, {{0x00E9, {0xA0}}, {0x4E01, {0xA1}}}));
  return t;
}

using SyntheticXlateTest = CharsvcTest;

// The one pass into UTF-8 stops before each value it leaves to the two
// passes (and before the byte the table lacks, and a NUL), through a
// fresh session (table walks) and one warmed through the one pass (its
// direct values hold the bytes it took), in every room from none to room
// for the stop's character too: it writes the UTF-8 of exactly the characters it took,
// never part of one, nothing past the room.
TEST_F(SyntheticXlateTest, TheOnePassIntoUtf8StopsAtValuesLeftToTheTwoPasses) {
  install({OnePassStopTable()});
  auto utf8Of = [](const Bytes& text, std::size_t n) {
    std::string u;
    for (std::size_t i = 0; i < n; ++i) {
      const auto* known = std::find(std::begin(kOnePassBytes), std::end(kOnePassBytes), text[i]);
      u += known == std::end(kOnePassBytes) ? std::string(1, static_cast<char>(text[i]))
                                            : kOnePassUtf8[known - std::begin(kOnePassBytes)];
    }
    return Bytes(u.begin(), u.end());
  };
  {
    // The table maps what the stops say, but 0xA9.
    const wpSTRSession ucs2 = open(CSID_UCS2), latin = open(CSID_8859_1);
    const std::uint16_t units[] = {0xFFFD, 0xFEFF, 0xFFFF, 0xD801, 0xDC01, 0xFFFE, 0};
    for (std::size_t i = 0; i < std::size(kLeftToTwoPasses); ++i) {
      char byte[] = {static_cast<char>(kLeftToTwoPasses[i]), 0};
      Bytes out(8, 0xA5);
      wptSTRDetailStructTag d{};
      ASSERT_EQ(wpSTRnCpyXlateDefault(ucs2, latin, reinterpret_cast<char*>(out.data()), 8, byte, 1, 1, 0x20 | 0x04, &d),
                0u);
      const Bytes want = units[i] == 0 ? Bytes{} : Bytes{static_cast<std::uint8_t>(units[i]), static_cast<std::uint8_t>(units[i] >> 8)};
      EXPECT_EQ(Bytes(out.begin(), out.begin() + d.outputBytes), want) << int(kLeftToTwoPasses[i]);
    }
  }
  const Bytes mapped = {0xA7, 'a', 0xA0, ' ', 0xA1, 0xA0, 0xA1, 0xA7, 'x', 'y', 'z', '\n', 0xA0, 0xA1};
  std::vector<std::uint8_t> stops(std::begin(kLeftToTwoPasses), std::end(kLeftToTwoPasses));
  stops.push_back(0);
  for (bool warm : {false, true}) {
    const wpSTRSession ucs2 = open(CSID_UCS2), latin = open(CSID_8859_1);
    if (warm) {
      Bytes warmText;
      for (int i = 0; i < 400; ++i) warmText.insert(warmText.end(), mapped.begin(), mapped.end());
      Bytes out(3 * warmText.size());
      for (int pass = 0; pass < 3; ++pass) {
        std::uint32_t consumed = 0, written = 0;
        ASSERT_EQ(wpSTRnXlateUtf8Prefix(ucs2, latin, reinterpret_cast<char*>(out.data()),
                                        static_cast<std::uint32_t>(out.size()),
                                        reinterpret_cast<const char*>(warmText.data()),
                                        static_cast<std::uint32_t>(warmText.size()), &consumed, &written),
                  0u);
        ASSERT_EQ(consumed, warmText.size());
        ASSERT_EQ(Bytes(out.begin(), out.begin() + written), utf8Of(warmText, warmText.size()));
      }
      constexpr std::uint32_t kAsciiEntries = 99;  // 0x20-0x7F, TAB, LF, CR
      ASSERT_EQ(KNLINT_direct_utf8_entries(KNL_session(ucs2)), kAsciiEntries + std::size(kOnePassBytes));
    }
    for (std::uint8_t stop : stops) {
      const std::string what = std::string(warm ? "warm" : "fresh") + " stop " + std::to_string(stop);
      Bytes text = mapped;
      text.insert(text.end(), mapped.begin(), mapped.end());
      const std::size_t at = text.size();
      text.push_back(stop);
      text.insert(text.end(), mapped.begin(), mapped.end());
      const std::size_t full = utf8Of(text, at).size();
      // Up to room enough for the stop's own UTF-8 too.
      for (std::uint32_t room = 0; room <= full + 4; ++room) {
        Bytes out(room + 8, 0xA5);
        std::uint32_t consumed = 0, written = 0;
        ASSERT_EQ(wpSTRnXlateUtf8Prefix(ucs2, latin, reinterpret_cast<char*>(out.data()), room,
                                        reinterpret_cast<const char*>(text.data()),
                                        static_cast<std::uint32_t>(text.size()), &consumed, &written),
                  0u);
        ASSERT_LE(consumed, at) << what << " room " << room;
        ASSERT_LE(written, room) << what << " room " << room;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + written), utf8Of(text, consumed)) << what << " room " << room;
        EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](std::uint8_t b) { return b == 0xA5; }))
            << what << " room " << room;
        if (room >= full) EXPECT_EQ(consumed, at) << what << " room " << room;
        else EXPECT_LT(room - written, 3u) << what << " room " << room;  // the next character did not fit
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(SyntheticXlateTest, ComposeKeysThroughTheComposeTable) {
  install({ComposeTable()});
  const wpSTRSession ucs2 = open(CSID_UCS2);
  struct Case {
    std::vector<std::uint16_t> key;
    wpkSTRStatus status;
    std::uint16_t unit;
  } cases[] = {
      {{'e', '\''}, 0, 0x00E9}, {{'A'}, 0, 0x00C5},       {{'x', 'x'}, 0x615, 0},
      {{'q', 'q'}, 0x614, 0},   {{'e', '\'', 'e'}, 0x614, 0}, {{}, 0x614, 0},
  };
  for (const Case& c : cases) {
    Bytes key;
    for (std::uint16_t u : c.key) key.insert(key.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)});
    key.insert(key.end(), {0, 0});
    Bytes out(6, 0xA5);
    EXPECT_EQ(wpSTRComposeKey(ucs2, reinterpret_cast<const char*>(key.data()), reinterpret_cast<char*>(out.data()),
                              kComposeByTable),
              c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, (Bytes{static_cast<std::uint8_t>(c.unit), static_cast<std::uint8_t>(c.unit >> 8), 0, 0, 0xA5, 0xA5}));
    }
  }
}

// The GB table lacks B0 A2; the fallback finds it in the CSID_DBCS_VAR4 table, both ways.
TEST_F(SyntheticXlateTest, GbFallbackReadsTheExtendedCharset) {
  install({GbTable("GB", CSID_GB, 0xB0A1, 0x554A, kGbFallbackSet), GbTable("GB extended", CSID_DBCS_VAR4, 0xB0A2, 0x963F, 0)});
  const wpSTRSession ucs2 = open(CSID_UCS2), gb = open(CSID_GB);
  char gbText[] = "\xB0\xA1\xB0\xA2";
  Bytes out(16, 0xA5);
  wptSTRDetailStructTag d{};
  ASSERT_EQ(wpSTRnCpyXlateDefault(ucs2, gb, reinterpret_cast<char*>(out.data()), 8, gbText, 0xFFFFFFFFu, 0, 2, &d), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x4A, 0x55, 0x3F, 0x96, 0, 0}));
  EXPECT_EQ(d.sourceBytes, 4u);
  EXPECT_EQ(d.outputBytes, 4u);

  Bytes units = {0x3F, 0x96, 0x4A, 0x55, 0, 0};
  d = {};
  out.assign(16, 0xA5);
  ASSERT_EQ(wpSTRnCpyXlateDefault(gb, ucs2, reinterpret_cast<char*>(out.data()), 8,
                                  reinterpret_cast<char*>(units.data()), 0xFFFFFFFFu, 0, 2, &d),
            0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0xB0, 0xA2, 0xB0, 0xA1, 0}));
  EXPECT_EQ(d.resultFlags, 0u) << "nothing substituted or dropped";

  // A character neither table holds stays unmapped; a fallback that has
  // no room to write still counts what it needs.
  d = {};
  out.assign(16, 0xA5);
  EXPECT_EQ(wpSTRnCpyXlateDefault(ucs2, gb, reinterpret_cast<char*>(out.data()), 3, gbText, 0xFFFFFFFFu, 0, 2 | 4, &d),
            0x601u);
  EXPECT_EQ(d.outputBytes, 4u);
  EXPECT_EQ(out[3], 0xA5);
  d = {};
  char unmapped[] = "\xB1\xA1";
  EXPECT_EQ(wpSTRnCpyXlateDefault(ucs2, gb, reinterpret_cast<char*>(out.data()), 8, unmapped, 0xFFFFFFFFu, 0, 2 | 4, &d),
            0u);
  EXPECT_EQ(d.resultFlags, 1u);
  EXPECT_EQ(d.outputBytes, 0u);
}

}  // namespace
