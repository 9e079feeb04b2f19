// Per-character conversions and numbers of session text through the built
// table library: pitch and case of every BMP unit against Python's
// unicodedata, byte sessions that keep double-byte characters whole,
// numbers with full-width digits and compose keys by hexadecimal digits.
#include "xlate_fixture.h"

#include <cstring>

#include "cscharconv.h"
#include "codec_oracle.h"
#include "csnumber.h"

namespace {

using U16 = std::vector<std::uint16_t>;

// Every BMP unit but NUL and the surrogates.
U16 BmpUnits() {
  U16 u;
  for (std::uint32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) u.push_back(static_cast<std::uint16_t>(c));
  return u;
}

// Text as terminated UCS-2 bytes in host order.
Bytes Terminated(const U16& units) {
  Bytes b = UnitsToHostBytes(units);
  b.insert(b.end(), {0, 0});
  return b;
}

// Each unit of the BMP through wpSTRConv with flags against the oracle's
// per-character answer; where the oracle gives several characters the
// unit is left out (the tables hold simple mappings only).  Units below
// keptBelow are expected unchanged.
void CompareEveryUnit(wpSTRSession ucs2, std::uint8_t flags, const std::vector<std::string>& oracle,
                      std::uint16_t keptBelow = 0) {
  const U16 units = BmpUnits();
  Bytes text = Terminated(units);
  ASSERT_EQ(wpSTRConv(ucs2, reinterpret_cast<char*>(text.data()), reinterpret_cast<const char*>(text.data()), flags), 0u);
  const U16 ours = HostBytesToUnits(text.data(), text.size() - 2);
  std::vector<Bytes> one;
  for (std::uint16_t u : units) one.push_back(UnitsToBigEndian({u}));
  const auto theirs = RunCodecOracle(oracle, one);
  ASSERT_EQ(theirs.size(), units.size());
  int compared = 0, bad = 0;
  for (std::size_t i = 0; i < units.size() && bad < 10; ++i) {
    if (!theirs[i]) continue;
    ++compared;
    const U16 want = units[i] < keptBelow ? U16{units[i]} : BigEndianToUnits(*theirs[i]);
    if (want.size() != 1 || want[0] != ours[i])
      ++bad, ADD_FAILURE() << oracle[1] << " of U+" << std::hex << units[i] << ": ours U+" << ours[i];
  }
  EXPECT_GT(compared, 60000);
}

TEST_F(XlateTest, PitchOfEveryUnitAgreesWithUnicode) {
  const wpSTRSession ucs2 = Open(CSID_UCS2);
  CompareEveryUnit(ucs2, kConvFullPitch, {"width", "full"});
  // Half pitch leaves the units below 0x2000 (the Hangul jamo among them) alone.
  CompareEveryUnit(ucs2, kConvHalfPitch, {"width", "half"}, 0x2000);
}

TEST_F(XlateTest, CaseOfEveryUnitAgreesWithUnicode) {
  const wpSTRSession ucs2 = Open(CSID_UCS2);
  CompareEveryUnit(ucs2, kConvUpper, {"case", "upper"});
  CompareEveryUnit(ucs2, kConvLower, {"case", "lower"});
}

TEST_F(XlateTest, ConversionsInPlaceAndInOrder) {
  const wpSTRSession ucs2 = Open(CSID_UCS2);
  // Full-width letters to half pitch, then to lower case, in one call.
  Bytes text = Terminated({0xFF21, 0xFF42, ' ', 0x3000, 0xFF76});
  char* t = reinterpret_cast<char*>(text.data());
  ASSERT_EQ(wpSTRConv(ucs2, t, t, kConvHalfPitch | kConvLower), 0u);
  EXPECT_EQ(HostBytesToUnits(text.data(), text.size() - 2), (U16{'a', 'b', ' ', ' ', 0xFF76}));
  // Flag 4 wins over flag 8, flag 1 over flag 2.
  text = Terminated({'a', 0xFF41});
  t = reinterpret_cast<char*>(text.data());
  ASSERT_EQ(wpSTRConv(ucs2, t, t, kConvHalfPitch | kConvFullPitch | kConvUpper | kConvLower), 0u);
  EXPECT_EQ(HostBytesToUnits(text.data(), text.size() - 2), (U16{'A', 'A'}));
  // wpSTRHalf and wpSTRFull into another buffer, terminated.
  const Bytes wide = Terminated({0xFF11, 0xFF12, 'x'});
  Bytes out(wide.size() + 2, 0xA5);
  ASSERT_EQ(wpSTRHalf(ucs2, reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(wide.data())), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(wide.size())), Terminated({'1', '2', 'x'}));
  ASSERT_EQ(wpSTRFull(ucs2, reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(out.data())), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(wide.size())), Terminated({0xFF11, 0xFF12, 0xFF58}));
  // No flag copies the text.
  std::memset(out.data(), 0xA5, out.size());
  ASSERT_EQ(wpSTRConv(ucs2, reinterpret_cast<char*>(out.data()), reinterpret_cast<const char*>(wide.data()), 0), 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(wide.size())), wide);
  EXPECT_EQ(wpSTRConv(0, t, t, kConvUpper), 0x600u);
}

// A double-byte character whose trail byte is an ASCII letter stays whole;
// pitch leaves byte text as it is.
TEST_F(XlateTest, ByteSessionsConvertOnlyOneByteCharacters) {
  struct Case {
    CSID charset;
    std::string text, upper;
  } cases[] = {
      {CSID_SJIS, "a\x82\x61z\xB1", "A\x82\x61Z\xB1"},     // Shift-JIS: 82 61 is a full-width letter
      {CSID_KSC5601, "k\x81\x61q", "K\x81\x61Q"},             // CP949: 81 61 is a Hangul syllable
      {CSID_KMBCS, "x\x10\x82\x61y\x01\x82", "X\x10\x82\x61Y\x01\x82"},  // KMBCS: groups stay as they are
      {CSID_KMBCS, "\x82\x98", "\x90\x98"},  // KMBCS bare bytes: e acute up; y diaeresis's capital needs its group byte
      {CSID_8859_1, "\xE9t\xE9", "\xE9T\xE9"},               // no byte case table: only ASCII changes
  };
  for (const Case& c : cases) {
    const wpSTRSession s = Open(c.charset);
    std::string buf = c.text;
    ASSERT_EQ(wpSTRConv(s, buf.data(), buf.c_str(), kConvUpper | kConvStripAccents), 0u);
    EXPECT_EQ(buf, c.upper) << c.charset;
    ASSERT_EQ(wpSTRHalf(s, buf.data(), c.text.c_str()), 0u);
    EXPECT_EQ(buf, c.text) << c.charset;
    ASSERT_EQ(wpSTRConv(s, buf.data(), c.upper.c_str(), kConvLower), 0u);
    EXPECT_EQ(buf, c.text) << c.charset;
  }
}

TEST_F(XlateTest, NumbersReadFullWidthDigits) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), latin = Open(CSID_8859_1);
  std::int32_t i = 0;
  Bytes t = Terminated({0xFF11, 0xFF12});
  ASSERT_EQ(wpSTRAtoi(ucs2, reinterpret_cast<const char*>(t.data()), &i), 0u);
  EXPECT_EQ(i, 12);
  t = Terminated({' ', '-', 0xFF14, '2', 0x4E00, '7'});
  ASSERT_EQ(wpSTRAtol(ucs2, reinterpret_cast<const char*>(t.data()), &i), 0u);
  EXPECT_EQ(i, -42) << "the fold stops at the first unit that stays outside ASCII";
  struct IntCase {
    const char* text;
    std::int32_t value;
  } ints[] = {{"  17abc", 17}, {"-2147483648", INT32_MIN}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"x", 0}};
  for (const IntCase& c : ints) {
    ASSERT_EQ(wpSTRAtoi(latin, c.text, &i), 0u);
    EXPECT_EQ(i, c.value) << c.text;
  }

  double d = 0;
  t = Terminated({0xFF13, ',', 0xFF15});
  ASSERT_EQ(wpSTRAtof(ucs2, reinterpret_cast<const char*>(t.data()), &d, ','), 0u);
  EXPECT_DOUBLE_EQ(d, 3.5);
  t = Terminated({'2', 0x066B, '2', '5'});  // the Arabic decimal separator
  ASSERT_EQ(wpSTRAtof(ucs2, reinterpret_cast<const char*>(t.data()), &d, 0x066B), 0u);
  EXPECT_DOUBLE_EQ(d, 2.25);
  ASSERT_EQ(wpSTRAtof(latin, "-1,75e1", &d, ','), 0u);
  EXPECT_DOUBLE_EQ(d, -17.5);

  std::uint32_t u = 0;
  const char* end = nullptr;
  t = Terminated({0xFF46, 0xFF26, '!'});
  ASSERT_EQ(wpSTRStrToUl(ucs2, reinterpret_cast<const char*>(t.data()), &end, 16, &u), 0u);
  EXPECT_EQ(u, 0xFFu);
  EXPECT_EQ(end, reinterpret_cast<const char*>(t.data()) + 4) << "the end is a source position, two bytes a character";
  struct ULongCase {
    const char* text;
    std::int32_t base;
    std::uint32_t value;
    std::size_t endAt;
  } ulongs[] = {{"0x1F;", 0, 31, 4}, {"777", 8, 511, 3}, {"-1", 10, 0xFFFFFFFFu, 2}, {"-5", 10, 0xFFFFFFFBu, 2},
                {"99999999999", 10, 0xFFFFFFFFu, 11}, {"12", 1, 0, 0}, {"zz", 10, 0, 0}};
  for (const ULongCase& c : ulongs) {
    ASSERT_EQ(wpSTRStrToUl(latin, c.text, &end, c.base, &u), 0u);
    EXPECT_EQ(u, c.value) << c.text;
    EXPECT_EQ(end, c.text + c.endAt) << c.text;
  }
  EXPECT_EQ(wpSTRAtoi(0, "1", &i), 0x600u);
}

TEST_F(XlateTest, ComposeKeys) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), latin = Open(CSID_8859_1);
  struct Case {
    U16 key;
    std::uint16_t mode;
    wpkSTRStatus status;
    std::uint16_t unit;
  } cases[] = {
      {{'0', '0', 'e', '9'}, kComposeByHex, 0, 0x00E9}, {{'F', 'F', '2', '1'}, kComposeByHex, 0, 0xFF21},
      {{'e', '9'}, kComposeByHex, 0x615, 0},            {{}, kComposeByHex, 0x614, 0},
      {{'0', '0', 'g', '9'}, kComposeByHex, 0x614, 0},  {{'0', '0', '0', 'e', '9'}, kComposeByHex, 0x614, 0},
      {{'e', '\''}, 3, 0x614, 0},
      // The built library holds no compose table.
      {{'e', '\''}, kComposeByTable, 0x60C, 0},
  };
  for (const Case& c : cases) {
    const Bytes key = Terminated(c.key);
    Bytes out(6, 0xA5);
    EXPECT_EQ(wpSTRComposeKey(ucs2, reinterpret_cast<const char*>(key.data()), reinterpret_cast<char*>(out.data()), c.mode),
              c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, (Bytes{static_cast<std::uint8_t>(c.unit), static_cast<std::uint8_t>(c.unit >> 8), 0, 0, 0xA5, 0xA5}));
    }
  }
  Bytes out(4);
  const Bytes key = Terminated({'0', '0', 'e', '9'});
  EXPECT_EQ(wpSTRComposeKey(latin, reinterpret_cast<const char*>(key.data()), reinterpret_cast<char*>(out.data()), 2), 0x600u);
}

}  // namespace
