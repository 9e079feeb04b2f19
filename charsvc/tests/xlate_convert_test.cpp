// The converter functions through sessions of the built table library,
// against Python's codecs: UTF-7, UTF-8, ISO-2022-JP, EUC-JP and
// ISO-2022-KR both ways from UCS-2 and KMBCS, the round trip network ->
// UCS-2 -> KMBCS -> UCS-2 -> network in each CJK locale, and the output
// bounds of every translate function.
#include "xlate_fixture.h"

#include <random>

#include "codec_oracle.h"

namespace {

using U16 = std::vector<std::uint16_t>;

// Characters of the candidate ranges that the codec carries, by Python.
U16 Carried(const char* codec, const U16& candidates) {
  std::vector<Bytes> one;
  for (std::uint16_t c : candidates) one.push_back(UnitsToBigEndian({c}));
  const auto enc = RunCodecOracle({"encode", codec}, one);
  U16 ok;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (enc[i]) ok.push_back(candidates[i]);
  return ok;
}

U16 Candidates(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> ranges, int step = 1) {
  U16 u;
  for (auto [lo, hi] : ranges)
    for (std::uint32_t c = lo; c <= hi; c += static_cast<std::uint32_t>(step)) u.push_back(static_cast<std::uint16_t>(c));
  return u;
}

// Texts of ASCII words and runs of the carried characters.
std::vector<U16> Texts(const U16& wide, unsigned seed, int count) {
  std::mt19937 rng(seed);
  const std::string ascii = "abc XYZ 019.,-";
  std::vector<U16> texts;
  for (int n = 0; n < count; ++n) {
    U16 t;
    const int parts = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < parts; ++p) {
      const int len = 1 + static_cast<int>(rng() % 6);
      const bool isWide = rng() % 2;
      for (int i = 0; i < len; ++i)
        t.push_back(isWide ? wide[rng() % wide.size()] : static_cast<std::uint16_t>(ascii[rng() % ascii.size()]));
    }
    texts.push_back(t);
  }
  return texts;
}

struct Network {
  CSID charset;
  const char* codec;
  U16 candidates;
  const char* carriedBy = nullptr;  // the codec that chooses the characters, when not codec
};

const U16 kJapanese = Candidates({{0x3041, 0x3093}, {0x30A1, 0x30F6}, {0x4E00, 0x9FA0}}, 7);
const U16 kKorean = Candidates({{0xAC00, 0xD7A3}, {0x4E00, 0x9FA0}}, 11);
const U16 kChinese = Candidates({{0x4E00, 0x9FA0}, {0x3000, 0x3015}}, 5);
const U16 kEurope = Candidates({{0x00A0, 0x017F}, {0x0391, 0x03C9}, {0x0410, 0x044F}, {0x20AC, 0x20AC}});

class ConvertTest : public XlateTest {
 protected:
  // Text from the network charset into UCS-2 (ours) against Python's
  // decoding, and ours back against Python's decoding of our output.
  void BothWays(const Network& n, wpSTRSession side, bool sideIsUcs2, int count) {
    const wpSTRSession net = Open(n.charset);
    const wpSTRSession ucs2 = sideIsUcs2 ? side : Open(CSID_UCS2);
    const U16 wide = Carried(n.carriedBy ? n.carriedBy : n.codec, n.candidates);
    ASSERT_GT(wide.size(), 20u) << n.codec;
    const std::vector<U16> texts = Texts(wide, n.charset, count);
    std::vector<Bytes> be;
    for (const U16& t : texts) be.push_back(UnitsToBigEndian(t));
    const auto encoded = RunCodecOracle({"encode", n.codec}, be);
    std::vector<Bytes> ours;
    int bad = 0;
    for (std::size_t i = 0; i < texts.size() && bad < 5; ++i) {
      ASSERT_TRUE(encoded[i].has_value());
      // Network -> side (-> UCS-2 when the side is KMBCS).
      Bytes got = Whole(side, net, *encoded[i]);
      if (!sideIsUcs2) got = Whole(ucs2, side, got);
      if (HostBytesToUnits(got.data(), got.size()) != texts[i])
        ++bad, ADD_FAILURE() << n.codec << " decode " << Hex(*encoded[i]) << " -> " << Hex(got);
      // UCS-2 (-> side) -> network.
      Bytes text = UnitsToHostBytes(texts[i]);
      if (!sideIsUcs2) text = Whole(side, ucs2, text);
      ours.push_back(Whole(net, side, text));
    }
    const auto decoded = RunCodecOracle({"decode", n.codec}, ours);
    for (std::size_t i = 0; i < ours.size() && bad < 10; ++i)
      if (!decoded[i] || BigEndianToUnits(*decoded[i]) != texts[i])
        ++bad, ADD_FAILURE() << n.codec << " encode -> " << Hex(ours[i]);
  }
};

const Network kNetworks[] = {
    {CSID_UTF8, "utf_8", kJapanese},       {CSID_UTF7, "utf_7", kKorean},         {CSID_ISO2022JP, "iso2022_jp", kJapanese},
    // EUC-JP goes through Shift-JIS: JIS X 0212 (SS3) is not carried.
    {CSID_EUCJP_JA, "euc_jp", kJapanese, "iso2022_jp"},     {CSID_ISO2022KR, "iso2022_kr", kKorean},   {CSID_SJIS, "cp932", kJapanese},
    {CSID_KSC5601, "cp949", kKorean},          {CSID_GB, "gbk", kChinese},           {CSID_8859_1, "latin_1", kEurope},
    {CSID_KOI8R, "koi8_r", kEurope},
};

TEST_F(ConvertTest, FromAndToUcs2) {
  for (const Network& n : kNetworks) BothWays(n, Open(CSID_UCS2), true, 60);
}

// The round trip network -> UCS-2 -> KMBCS -> UCS-2 -> network, in a
// KMBCS session of the language of each set.
TEST_F(ConvertTest, ThroughKmbcsInEachLocale) {
  struct Locale {
    const Network* network;
    const char* ctryLang;
  } locales[] = {
      {&kNetworks[2], "JPja"}, {&kNetworks[3], "JPja"}, {&kNetworks[4], "KRko"}, {&kNetworks[5], "JPja"},
      {&kNetworks[6], "KRko"}, {&kNetworks[7], "CNzh"}, {&kNetworks[8], nullptr}, {&kNetworks[9], nullptr},
  };
  for (const Locale& l : locales) BothWays(*l.network, Open(CSID_KMBCS, l.ctryLang), false, 40);
}

// Output bounds of the translate functions at room-1, room and room+1.
TEST_F(ConvertTest, TranslateFunctionsRespectTheRoom) {
  const wpSTRSession ucs2 = Open(CSID_UCS2);
  const Bytes text = UnitsToHostBytes({'a', 0x65E5, 0x672C, ' ', 0x30AB, 'z'});
  const Bytes korean = UnitsToHostBytes({'a', 0xAC00, ' ', 0xB098, 'z'});
  struct Case {
    CSID charset;
    const Bytes* text;
  } cases[] = {{CSID_UTF8, &text}, {CSID_UTF7, &text}, {CSID_ISO2022JP, &text}, {CSID_ISO2022_JPMB, &text}, {CSID_EUCJP_JA, &text}, {CSID_ISO2022KR, &korean}};
  for (const Case& c : cases) {
    const wpSTRSession net = Open(c.charset);
    for (bool encode : {true, false}) {
      Bytes source = *c.text;
      if (!encode) source = Whole(net, ucs2, *c.text);
      const wpSTRSession dst = encode ? net : ucs2, src = encode ? ucs2 : net;
      const Outcome whole = Xlate(dst, src, source, 512, 0xFFFFFFFFu, 0, 2);
      ASSERT_EQ(whole.status, 0u) << c.charset;
      const std::uint32_t term = encode ? 1 : 2;
      const std::uint32_t room = whole.detail.outputBytes + term;
      for (std::uint32_t r : {room - 1, room, room + 1}) {
        const Outcome o = Xlate(dst, src, source, r, 0xFFFFFFFFu, 0, 2);
        EXPECT_EQ(o.status, r < room ? 0x601u : 0u) << c.charset << (encode ? " encode" : " decode") << " room " << r;
        EXPECT_TRUE(o.canariesIntact) << c.charset << " room " << r;
        EXPECT_EQ(o.detail.outputBytes, whole.detail.outputBytes) << c.charset << " room " << r;
      }
    }
  }
}

}  // namespace
