// Tables the built library does not hold, on synthetic table files: the
// compose table of wpSTRComposeKey and the GB fallback through the
// extended GB charset CSID_DBCS_VAR4.  The characters are GBK's (B0 A1 U+554A,
// B0 A2 U+963F), as Python's gbk codec reads them.
#include "charsvc_fixture.h"

#include "cscharconv.h"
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

using SyntheticXlateTest = CharsvcTest;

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
