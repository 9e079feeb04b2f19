// One character at a time through the built table library: KMBCS pitch and
// case of every character the KMBCS groups hold against Python's
// unicodedata, one-character translation against Python's codecs and the
// string engine, and compose keys by group and code.
#include "xlate_fixture.h"

#include <map>
#include <optional>

#include "cscharlookup.h"
#include "codec_oracle.h"
#include "cscomposekey.h"
#include "cslookup.h"
#include "csxlate.h"
#include "tlb_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every KMBCS character form worth asking about: ASCII, bare bytes of
// group 1, every byte of the one-byte groups, the one-byte characters of
// the Japanese group and every lead-byte pair of the national groups.
std::vector<Bytes> KmbcsForms() {
  std::vector<Bytes> forms;
  for (std::uint8_t c = 0x20; c < 0x7F; ++c) forms.push_back({c});
  for (std::uint32_t b = 0x80; b <= 0xFF; ++b) forms.push_back({std::uint8_t(b)});
  for (std::uint8_t g : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0B, 0x0C, 0x0E})
    for (std::uint32_t b = 0x01; b <= 0xFF; ++b) forms.push_back({g, std::uint8_t(b)});
  for (std::uint32_t b = 0xA1; b <= 0xDF; ++b) forms.push_back({0x10, 0x10, std::uint8_t(b)});
  for (std::uint8_t g = 0x10; g <= 0x13; ++g)
    for (std::uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
      const std::uint8_t l = static_cast<std::uint8_t>(lead);
      if (!KNLINT_is_leadbyte(&l, nullptr, g)) continue;
      for (std::uint32_t trail = 0x40; trail <= 0xFE; ++trail) forms.push_back({g, l, std::uint8_t(trail)});
    }
  return forms;
}

class KmbcsCharTest : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    kmbcs_ = Open(CSID_KMBCS);
    ucs2_ = Open(CSID_UCS2);
  }
  // The one unit a KMBCS character reads as, none when it is unmapped.
  std::optional<std::uint16_t> Unit(const Bytes& form) {
    const Outcome o = Xlate(ucs2_, kmbcs_, form, 16, 0xFFFFFFFFu, 0, kXlateTerminate | kXlateNoSubst);
    if (o.status != 0 || o.detail.outputBytes != 2) return std::nullopt;
    return static_cast<std::uint16_t>(o.out[0] | o.out[1] << 8);
  }
  // Whether a KMBCS group other than the Unicode group holds the unit.
  bool KmbcsHolds(std::uint16_t unit) {
    const Outcome o = Xlate(kmbcs_, ucs2_, Units({unit}), 16, 0xFFFFFFFFu, 0, kXlateTerminate | kXlateNoSubst);
    return o.status == 0 && o.detail.outputBytes > 0 && o.out[0] != KMBCS_GROUP_UNICODE;
  }
  wpSTRSession kmbcs_ = 0, ucs2_ = 0;
};

using Convert = wpkSTRStatus (*)(const QNO_INFO*, const std::uint8_t**, std::uint8_t*, std::uint32_t*);
wpkSTRStatus ToUpper(const QNO_INFO* s, const std::uint8_t** p, std::uint8_t* out, std::uint32_t* size) {
  return KNLINT_convert(s, KNL_table(s, tlb::kClassToUpper), p, out, size);
}
wpkSTRStatus ToLower(const QNO_INFO* s, const std::uint8_t** p, std::uint8_t* out, std::uint32_t* size) {
  return KNLINT_convert(s, KNL_table(s, tlb::kClassToLower), p, out, size);
}

// Each character the KMBCS groups hold, converted alone, reads as the unit
// Unicode maps its unit to; a character left as it was has no such unit,
// or one that only the Unicode group could hold.
TEST_F(KmbcsCharTest, PitchAndCaseOfEveryKmbcsCharacterAgreeWithUnicode) {
  std::vector<Bytes> forms;
  std::vector<std::uint16_t> units;
  for (const Bytes& f : KmbcsForms())
    if (auto u = Unit(f)) forms.push_back(f), units.push_back(*u);
  ASSERT_GT(forms.size(), 40000u);
  std::vector<Bytes> oracleIn;
  for (std::uint16_t u : units) oracleIn.push_back(UnitsToBigEndian({u}));
  struct Op {
    Convert convert;
    std::vector<std::string> oracle;
    std::size_t minChanged;
  } ops[] = {{KNLINT_tohalfpitch, {"width", "half"}, 300},
             {KNLINT_tofullpitch, {"width", "full"}, 150},
             {ToUpper, {"case", "upper"}, 600},
             {ToLower, {"case", "lower"}, 600}};
  const QNO_INFO* s = KNL_session(kmbcs_);
  for (const Op& op : ops) {
    const auto theirs = RunCodecOracle(op.oracle, oracleIn);
    ASSERT_EQ(theirs.size(), forms.size());
    std::size_t changed = 0, bad = 0;
    for (std::size_t i = 0; i < forms.size() && bad < 10; ++i) {
      Bytes text = forms[i];
      text.push_back(0);
      const std::uint8_t* p = text.data();
      std::uint8_t out[8];
      std::uint32_t size = sizeof out;
      ASSERT_EQ(op.convert(s, &p, out, &size), 0u);
      ASSERT_EQ(p, text.data() + forms[i].size()) << "one whole character read";
      if (!theirs[i]) continue;  // several characters in Unicode
      const std::vector<std::uint16_t> want = BigEndianToUnits(*theirs[i]);
      const Bytes ours(out, out + size);
      if (ours == forms[i]) {
        if (want.size() == 1 && want[0] != units[i] && KmbcsHolds(want[0]))
          ++bad, ADD_FAILURE() << op.oracle[1] << " of " << Hex(forms[i]) << " kept; Unicode says U+" << std::hex << want[0];
        continue;
      }
      ++changed;
      const auto got = Unit(ours);
      if (want.size() != 1 || !got || *got != want[0])
        ++bad, ADD_FAILURE() << op.oracle[1] << " of " << Hex(forms[i]) << " (U+" << std::hex << units[i] << ") is "
                             << Hex(ours);
    }
    EXPECT_GE(changed, op.minChanged) << op.oracle[1];
  }
}

TEST_F(KmbcsCharTest, ConversionsCopyWholeAndCheckTheRoom) {
  const QNO_INFO* s = KNL_session(kmbcs_);
  struct Case {
    Convert convert;
    Bytes in, out;
  } cases[] = {
      {KNLINT_tofullpitch, {'A'}, {0x10, 0x82, 0x60}},          // a group other than the session's keeps its byte
      {KNLINT_tohalfpitch, {0x11, 0xA3, 0xC1}, {'A'}},         // full-width A of the Korean group
      {KNLINT_tohalfpitch, {0x10, 0x83, 0x41}, {0x10, 0x10, 0xB1}},  // katakana stays in its group
      {ToUpper, {0x01, 0x82}, {0x90}},                          // Latin-1 e acute: the session's group, no group byte
      {ToUpper, {0x98}, {0x01, 0x42}},                          // y diaeresis: its capital sits below 0x80
      {ToUpper, {0x10, 0x82, 0x9F}, {0x10, 0x82, 0x9F}},        // hiragana has no case: copied
      {KNLINT_tohalfpitch, {0x14, 0x4E, 0x00}, {0x14, 0x4E}},   // the group byte's character ends at the NUL
  };
  for (const Case& c : cases) {
    Bytes text = c.in;
    text.insert(text.end(), {'z', 0});
    const std::uint8_t* p = text.data();
    std::uint8_t out[8];
    std::uint32_t size = sizeof out;
    ASSERT_EQ(c.convert(s, &p, out, &size), 0u) << Hex(c.in);
    EXPECT_EQ(Bytes(out, out + size), c.out) << Hex(c.in);
    const std::size_t read = c.in.back() == 0 ? c.in.size() - 1 : c.in.size();
    EXPECT_EQ(p, text.data() + read) << Hex(c.in);
  }
  const std::uint8_t a[] = {'A', 0};
  const std::uint8_t* p = a;
  std::uint8_t out[4];
  std::uint32_t size = 2;
  EXPECT_EQ(KNLINT_tofullpitch(s, &p, out, &size), 0x601u);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(p, a) << "nothing read when the room is too small";
  const std::uint8_t nul[] = {0};
  p = nul;
  size = sizeof out;
  EXPECT_EQ(KNLINT_tohalfpitch(s, &p, out, &size), 0x608u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KNLINT_tohalfpitch(KNL_session(ucs2_), &p, out, &size), 0x600u) << "KMBCS sessions only";
  EXPECT_EQ(KNLINT_convert(nullptr, nullptr, &p, out, &size), 0x600u);
}

// Each KOI8-R byte into UCS-2 as Python decodes it and into KMBCS as the
// string engine writes it; Shift-JIS pairs, unmapped codes, missing tables
// and a small room.
TEST_F(KmbcsCharTest, XlateCharAgreesWithCodecsAndTheEngine) {
  const wpSTRSession koi = Open(CSID_KOI8R), sjis = Open(CSID_SJIS);
  QNO_INFO* k = KNL_session(kmbcs_);
  QNO_INFO* u = KNL_session(ucs2_);
  QNO_INFO* src = KNL_session(koi);
  EXPECT_EQ(wpSTRIXlateChar(k, src, nullptr, nullptr, nullptr), 0x600u);
  const std::uint8_t a[] = {0xC1, 0};
  const std::uint8_t* p = a;
  std::uint8_t out[8];
  std::uint32_t size = sizeof out;
  EXPECT_EQ(wpSTRIXlateChar(k, src, &p, out, &size), 0x60Cu) << "no translation table yet";
  ASSERT_EQ(wpSTRISetupXlateTables(src, u, 1), 0u);
  std::vector<Bytes> bytes;
  for (std::uint32_t b = 0x80; b <= 0xFF; ++b) bytes.push_back({std::uint8_t(b)});
  const auto theirs = RunCodecOracle({"decode", "koi8_r"}, bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Bytes text = {bytes[i][0], 0};
    p = text.data();
    size = sizeof out;
    ASSERT_EQ(wpSTRIXlateChar(u, src, &p, out, &size), 0u);
    ASSERT_TRUE(theirs[i]);
    EXPECT_EQ(UnitsToBigEndian({static_cast<std::uint16_t>(out[0] | out[1] << 8)}), *theirs[i]) << Hex(bytes[i]);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(p, text.data() + 1);
  }
  for (const Bytes& b : bytes) {
    const Bytes want = Whole(kmbcs_, koi, b);
    ASSERT_EQ(wpSTRISetupXlateTables(src, k, 1), 0u);
    const Bytes text = {b[0], 0};
    p = text.data();
    size = sizeof out;
    ASSERT_EQ(wpSTRIXlateChar(k, src, &p, out, &size), 0u);
    EXPECT_EQ(Bytes(out, out + size), want) << Hex(b);
  }
  EXPECT_EQ(wpSTRIXlateChar(k, KNL_session(sjis), &p, out, &size), 0x60Cu) << "the table joins KOI8-R, not Shift-JIS";

  QNO_INFO* sj = KNL_session(sjis);
  ASSERT_EQ(wpSTRISetupXlateTables(sj, u, 1), 0u);
  struct Case {
    Bytes in;
    std::uint32_t read, size;
    std::uint16_t unit;
  } cases[] = {{{0x82, 0xA0}, 2, 2, 0x3042}, {{0x88, 0x9F}, 2, 2, 0x4E9C}, {{0xB1}, 1, 2, 0xFF71}, {{'A'}, 1, 2, 'A'},
               {{0x85, 0x40}, 0, 0, 0}};  // unassigned: nothing written, nothing read
  for (const Case& c : cases) {
    Bytes text = c.in;
    text.push_back(0);
    p = text.data();
    size = sizeof out;
    ASSERT_EQ(wpSTRIXlateChar(u, sj, &p, out, &size), 0u) << Hex(c.in);
    EXPECT_EQ(size, c.size) << Hex(c.in);
    EXPECT_EQ(p, text.data() + c.read) << Hex(c.in);
    if (c.size) {
      EXPECT_EQ(out[0] | out[1] << 8, c.unit) << Hex(c.in);
    }
  }
  const std::uint8_t hira[] = {0x82, 0xA0, 0};
  p = hira;
  size = 1;
  EXPECT_EQ(wpSTRIXlateChar(u, sj, &p, out, &size), 0x601u);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(p, hira);
}

// Keys of a group and a code give that group's bytes; the built library
// holds no compose table for other keys.
TEST_F(KmbcsCharTest, ComposeKeysByGroupAndCode) {
  QNO_INFO* k = KNL_session(kmbcs_);
  struct Case {
    const char* key;
    wpkSTRStatus status;
    Bytes out;
  } cases[] = {
      {"1-130", 0, {0x82}},                  // the session's group: no group byte
      {"1-65", 0, {0x01, 0x41}},             // below 0x80 the group byte stays
      {"5-208", 0, {0x05, 0xD0}},
      {"16-33376", 0, {0x10, 0x82, 0x60}},   // a lead-byte pair, whole
      {"16-177", 0, {0x10, 0x10, 0xB1}},     // a one-byte character of a double-byte group
      {"017-45217", 0, {0x11, 0xB0, 0xA1}},
      {"16-16736", 0x614, {}},               // 0x41 is no lead byte
      {"16-33280", 0x614, {}},               // a NUL trail byte
      {"1-256", 0x614, {}},                  {"1-0", 0x614, {}},
      {"9-65", 0x614, {}},                   // TAB is no group byte
      {"0-65", 0x614, {}},
      {"32-65", 0x60C, {}},                  // no group: another key, for the table
      {"e'", 0x60C, {}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[8];
    std::uint32_t size = sizeof out;
    EXPECT_EQ(KNL_compose_key(k, reinterpret_cast<const std::uint8_t*>(c.key), out, &size), c.status) << c.key;
    if (c.status == 0) {
      EXPECT_EQ(Bytes(out, out + size), c.out) << c.key;
      EXPECT_EQ(out[size], 0) << c.key;
    }
  }
  std::uint8_t out[4];
  std::uint32_t size = 3;
  EXPECT_EQ(KNL_compose_key(k, reinterpret_cast<const std::uint8_t*>("16-33376"), out, &size), 0x601u)
      << "three bytes and the NUL do not fit in 3";
  EXPECT_EQ(size, 3u);
  size = sizeof out;
  EXPECT_EQ(KNL_compose_key(KNL_session(ucs2_), reinterpret_cast<const std::uint8_t*>("1-130"), out, &size), 0x600u);
}

}  // namespace
