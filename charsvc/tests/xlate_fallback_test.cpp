// The fallbacks of the translation tables through sessions: UCS-2 to KMBCS
// across the national CJK charsets by the session's language (against
// Python's codecs) and the Unicode group, the Big5 user-defined
// characters, T.61 accent pairs and ASN.1 strings.
#include "xlate_fixture.h"

#include <cstring>

#include "codec_oracle.h"
#include "csxlateext.h"

namespace {

using U16 = std::vector<std::uint16_t>;

TEST_F(XlateTest, UnicodeToKmbcsPrefersTheLanguagesCharset) {
  struct Locale {
    const char* ctryLang;
    std::uint8_t group;
    const char* codec;
  } locales[] = {{"JPja", 0x10, "cp932"}, {"KRko", 0x11, "cp949"}, {"TWzh", 0x12, "big5"}, {"CNzh", 0x13, "gbk"}};
  const U16 units = {0x65E5, 0x672C, 0x4E2D, 0x6587};  // ideographs every national set holds
  const wpSTRSession ucs2 = Open(CSID_UCS2);
  for (const Locale& l : locales) {
    const wpSTRSession kmbcs = Open(CSID_KMBCS, l.ctryLang);
    std::vector<Bytes> one;
    for (std::uint16_t u : units) one.push_back(UnitsToBigEndian({u}));
    const auto national = RunCodecOracle({"encode", l.codec}, one);
    for (std::size_t i = 0; i < units.size(); ++i) {
      ASSERT_TRUE(national[i].has_value());
      Bytes want = {l.group};
      want.insert(want.end(), national[i]->begin(), national[i]->end());
      EXPECT_EQ(Whole(kmbcs, ucs2, UnitsToHostBytes({units[i]})), want) << l.ctryLang << " U+" << std::hex << units[i];
      // And back.
      EXPECT_EQ(Whole(ucs2, kmbcs, want), UnitsToHostBytes({units[i]})) << l.ctryLang;
    }
  }
}

TEST_F(XlateTest, UnitsNoCharsetHoldsUseTheUnicodeGroup) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS, "JPja");
  EXPECT_EQ(Whole(kmbcs, ucs2, UnitsToHostBytes({0x0500})), (Bytes{0x14, 0xF6, 0x05}));
  EXPECT_EQ(Whole(kmbcs, ucs2, UnitsToHostBytes({0x0531})), (Bytes{0x14, 0x05, 0x31}));
  EXPECT_EQ(Whole(ucs2, kmbcs, {0x14, 0xF6, 0x05}), UnitsToHostBytes({0x0500}));
  EXPECT_EQ(Whole(ucs2, kmbcs, {0x14, 0x05, 0x31, 'x'}), UnitsToHostBytes({0x0531, 'x'}));
}

TEST_F(XlateTest, ACjkGroupCharacterOfACountedSourceIsNotReadPastTheCount) {
  // A Traditional Chinese group byte before bytes that are no Big5
  // character, with no NUL anywhere: the group's national translation must
  // stay within the count (the heap buffer is exactly the source).
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  for (std::size_t run : {1u, 3u, 17u, 40u}) {
    Bytes source(1 + run, 0x8F);
    source[0] = 0x12;
    source.shrink_to_fit();
    std::vector<char> out(4 * source.size() + 8);
    wptSTRXlateExtControlTag control{kExtCounted | kExtSubstitute, 0, nullptr, nullptr};
    wpkSTRXlateExtReturnTag ret{};
    std::uint32_t length = static_cast<std::uint32_t>(source.size());
    EXPECT_EQ(wpSTRCpyXlateExt(ucs2, kmbcs, out.data(), static_cast<std::uint32_t>(out.size()),
                               reinterpret_cast<const char*>(source.data()), &length, &control, nullptr, &ret),
              0u)
        << run;
    EXPECT_LE(ret.outputBytes, 2 * source.size()) << run;
  }
}

TEST_F(XlateTest, Big5UserDefinedCharacters) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), big5 = Open(CSID_BIG5);
  EXPECT_EQ(Whole(ucs2, big5, {0xC6, 0xA1}), UnitsToHostBytes({0xF6B1}));
  EXPECT_EQ(Whole(big5, ucs2, UnitsToHostBytes({0x2550})), (Bytes{0xF9, 0xF9}));
  EXPECT_EQ(Whole(big5, ucs2, UnitsToHostBytes({0xF848})), (Bytes{0xC8, 0xFE}));
}

TEST_F(XlateTest, T61AccentPairs) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS), t61 = Open(CSID_T61);
  EXPECT_EQ(Whole(ucs2, t61, {0xC2, 'e', 'x'}), UnitsToHostBytes({0x00E9, 'x'}));
  EXPECT_EQ(Whole(kmbcs, t61, {0xC2, 'e'}), (Bytes{0x82}));
  EXPECT_EQ(Whole(kmbcs, t61, {0xC3, ' '}), (Bytes{0x5E}));
  EXPECT_EQ(Whole(kmbcs, t61, {0xC4, ' '}), (Bytes{0x01, 0x6C}));   // a bare 0x6C would be "l"
  EXPECT_EQ(Whole(kmbcs, t61, {0xC2, 'g'}), (Bytes{0x14, 0x01, 0xF5}));
  // An accent before a letter it does not take is no pair.
  const Bytes lone = Whole(ucs2, t61, {0xC1, 'x'});
  EXPECT_EQ(lone.size() % 2, 0u);
}

TEST_F(XlateTest, Asn1StringsChooseIa5OrTeletex) {
  for (CSID side : {CSID_KMBCS, CSID_UCS2}) {
    const wpSTRSession other = Open(side), asn1 = Open(CSID_ASN1);
    const Bytes abc = side == 256 ? Text("abc") : UnitsToHostBytes({'a', 'b', 'c'});
    Outcome o = Xlate(asn1, other, abc, 64, 0xFFFFFFFFu, 0, 0);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + 8), (Bytes{22, 3, 0, 0, 0, 'a', 'b', 'c'})) << side;
    EXPECT_EQ(o.detail.outputBytes, 8u);
    const Bytes accented = side == 256 ? Bytes{'a', 0x82} : UnitsToHostBytes({'a', 0xE9});
    o = Xlate(asn1, other, accented, 64, 0xFFFFFFFFu, 0, 0);
    EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + 8), (Bytes{20, 3, 0, 0, 0, 'a', 0xC2, 'e'})) << side;
    EXPECT_NE(o.detail.resultFlags & 8u, 0u);
    // Back from the ASN.1 string; a header longer than the source is cut to it.
    const Bytes encoded(o.out.begin(), o.out.begin() + 8);
    const Outcome back = Xlate(other, asn1, encoded, 64, 8, 1, 0);
    const Bytes want = side == 256 ? Bytes{'a', 0x82} : UnitsToHostBytes({'a', 0xE9});
    EXPECT_EQ(Bytes(back.out.begin(), back.out.begin() + static_cast<long>(want.size())), want) << side;
    Bytes lying = encoded;
    lying[1] = 0xFF;  // claims 255 bytes
    const Outcome cut = Xlate(other, asn1, lying, 64, 8, 1, 0);
    EXPECT_EQ(Bytes(cut.out.begin(), cut.out.begin() + static_cast<long>(want.size())), want) << side;
    // Without a count the header's length bounds the string: the bytes
    // after it are not read as text.
    Bytes followed = encoded;
    followed.insert(followed.end(), {'z', 'z'});
    const Outcome uncounted = Xlate(other, asn1, followed, 64, 0xFFFFFFFFu, 1, 0);
    EXPECT_EQ(uncounted.status, 0u) << side;
    EXPECT_EQ(uncounted.detail.sourceBytes, 8u) << side;
    EXPECT_EQ(uncounted.detail.outputBytes, want.size()) << side;
    EXPECT_EQ(Bytes(uncounted.out.begin(), uncounted.out.begin() + static_cast<long>(want.size())), want) << side;
    // A count shorter than the header is refused.
    EXPECT_EQ(Xlate(other, asn1, encoded, 64, 4, 1, 0).status, 0x600u);
    // The header does not fit: 0x601 and nothing written past the room.
    const Outcome tight = Xlate(asn1, other, abc, 4, 0xFFFFFFFFu, 0, 0);
    EXPECT_EQ(tight.status, 0x601u);
    EXPECT_TRUE(tight.canariesIntact);
  }
}

}  // namespace
