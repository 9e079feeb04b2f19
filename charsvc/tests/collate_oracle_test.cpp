// Collation against independent oracles: ICU's collator (python3-icu) for
// words of Latin, Greek and Cyrillic script, Hangul and Thai, where its
// rules and the table's agree; Python's codecs for the order of CJK
// ideographs, which the multi-byte fallback takes from the national
// charsets.
#include <algorithm>
#include <optional>

#include "codec_oracle.h"
#include "cscollversion.h"
#include "collate_fixture.h"

namespace {

using O = CollateTest::Outcome;

class CollateOracleTest : public CollateTest {
 protected:
  // ICU's sort keys of the words at a strength, for a locale.
  static std::vector<Bytes> SortKeys(const std::vector<std::u16string>& words, const char* locale,
                                     const char* strength) {
    std::vector<Bytes> inputs;
    for (const auto& w : words) inputs.push_back(UnitsToBigEndian(std::vector<std::uint16_t>(w.begin(), w.end())));
    const auto keys = RunCodecOracle({"sortkey", locale, strength}, inputs);
    std::vector<Bytes> out;
    for (const auto& k : keys) {
      EXPECT_TRUE(k.has_value());
      out.push_back(k.value_or(Bytes{}));
    }
    EXPECT_EQ(out.size(), words.size());
    return out;
  }
  static int KeyOrder(const Bytes& a, const Bytes& b) {
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) return -1;
    return a == b ? 0 : 1;
  }
  // Every pair of texts in the session against the expected order; the
  // failures are counted and the first few reported.
  void ExpectOrder(wpSTRSession s, const std::vector<Bytes>& texts, std::uint16_t flags,
                   const std::function<int(std::size_t, std::size_t)>& want, const char* what) {
    int bad = 0;
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = 0; j < texts.size(); ++j) {
        const O got = Equal(s, texts[i], texts[j], flags);
        if (got.status == 0 && got.result == want(i, j)) continue;
        if (++bad <= 10) ADD_FAILURE() << what << ": " << Hex(texts[i]) << " vs " << Hex(texts[j]) << " gives " << got
                                       << ", oracle " << want(i, j);
      }
    EXPECT_EQ(bad, 0) << what;
  }
};

// Words whose order at ICU's primary strength the table's primaries give
// (accents and case set aside by the flags).
const std::vector<std::u16string> kLatinWords = {
    u"a", u"A", u"ab", u"abc", u"abd", u"b", u"ba", u"r\u00E9sum\u00E9", u"resume", u"Resume", u"r\u00E8sume",
    u"c\u00F4te", u"cote", u"cot\u00E9", u"c\u00F4t\u00E9", u"na\u00EFve", u"naive", u"Z\u00FCrich", u"zurich",
    u"zebra", u"apple", u"\u00C4pfel", u"\u00FCber", u"uber", u"a\u00F1o", u"ano", u"anos", u"fa\u00E7ade", u"facade",
    u"a-b", u"a b", u"ab-", u"a'b", u"1", u"10", u"2", u"x1", u"x9", u"x10", u"\u03A9mega", u"alpha",
    u"\u0410\u043B\u0444\u0430\u0432\u0438\u0442", u"\u0430\u043B\u0444\u0430\u0432\u0438\u0442",
    u"\u0431\u0435\u0442\u0430", u"\u03B5\u03BB\u03BB\u03AC\u03B4\u03B1", u"hello world", u"hello, world",
    u"hello!", u"(a)", u"[a]", u"a.b", u"a_b", u"$5", u"#1", u"", u"\u00C5ngstr\u00F6m", u"angstrom",
    u"\u0160koda", u"skoda", u"\u0141\u00F3d\u017A", u"lodz", u"Stra\u00DFe",
};
constexpr std::uint16_t kPrimaryOnly = kCollCaseBlind | kCollNoLevel2 | kCollKeepOnly;

TEST_F(CollateOracleTest, LatinGreekCyrillicAgreeWithIcuPrimaryOrder) {
  const auto keys = SortKeys(kLatinWords, "root", "primary");
  auto want = [&](std::size_t i, std::size_t j) { return KeyOrder(keys[i], keys[j]); };
  const wpSTRSession u = Open(CSID_UCS2), k = Open(CSID_KMBCS);
  std::vector<Bytes> ucs2, kmbcs;
  for (const auto& w : kLatinWords) {
    ucs2.push_back(U(w));
    kmbcs.push_back(Translate(k, u, ucs2.back()));
  }
  ExpectOrder(u, ucs2, kPrimaryOnly, want, "UCS-2");
  ExpectOrder(k, kmbcs, kPrimaryOnly, want, "KMBCS");

  // Words of one primary order by their accents as ICU's secondary
  // strength orders them (case and the table's tie-breaks set aside).
  const auto secondary = SortKeys(kLatinWords, "root", "secondary");
  for (std::size_t i = 0; i < kLatinWords.size(); ++i)
    for (std::size_t j = i + 1; j < kLatinWords.size(); ++j)
      if (keys[i] == keys[j] && secondary[i] != secondary[j]) {
        EXPECT_EQ(Equal(u, ucs2[i], ucs2[j], kCollCaseBlind | kCollKeepOnly).result, KeyOrder(secondary[i], secondary[j]))
            << Hex(ucs2[i]) << " vs " << Hex(ucs2[j]);
        EXPECT_EQ(Equal(k, kmbcs[i], kmbcs[j], kCollCaseBlind | kCollKeepOnly).result, KeyOrder(secondary[i], secondary[j]))
            << Hex(kmbcs[i]) << " vs " << Hex(kmbcs[j]);
      }
}

// Ideographs of a CJK session collate in the order of their codes in the
// national charset (Python's codecs); one the charset lacks weighs its unit
// with the two top bits set, among the codes.  The ideographic space
// weighs a space.
TEST_F(CollateOracleTest, IdeographsInTheOrderOfTheNationalCharset) {
  // Where Python's codec writes another of two codes of one character
  // than the table (see data/oracle-differences.txt), the unit is left out.
  struct Locale {
    const char* ctryLang;
    const char* codec;
    std::uint16_t otherCodeLow, otherCodeHigh;
  } locales[] = {{"JPja", "cp932", 0xED40, 0xEEFC}, {"KRko", "cp949", 1, 0}, {"TWzh", "big5", 1, 0}, {"CNzh", "gbk", 1, 0}};
  constexpr int kUnplacedBits = 0xC000;
  std::vector<std::uint16_t> units;
  for (std::uint32_t u = 0x4E00; u <= 0x9FFF; u += 97) units.push_back(static_cast<std::uint16_t>(u));
  for (std::uint16_t u : {0x4E00, 0x4E01, 0x4E03, 0x4E9C, 0x5B57, 0x6587, 0x65E5, 0x672C, 0x8A9E, 0x9F8D, 0x9FA5})
    units.push_back(u);
  std::vector<Bytes> inputs, texts;
  for (std::uint16_t u : units) {
    inputs.push_back(UnitsToBigEndian({u}));
    texts.push_back(U(std::u16string(1, char16_t(u))));
  }
  for (const Locale& l : locales) {
    auto codes = RunCodecOracle({"encode", l.codec}, inputs);
    ASSERT_EQ(codes.size(), units.size());
    std::vector<Bytes> kept;
    std::vector<std::optional<Bytes>> keptCodes;
    std::vector<std::uint16_t> keptUnits;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::optional<Bytes>& c = codes[i];
      const int code = c && c->size() == 2 ? ((*c)[0] << 8 | (*c)[1]) : -1;
      if (code >= l.otherCodeLow && code <= l.otherCodeHigh) continue;
      kept.push_back(texts[i]);
      keptCodes.push_back(c);
      keptUnits.push_back(units[i]);
    }
    auto key = [&](std::size_t i) {
      const auto& code = keptCodes[i];
      if (!code) return keptUnits[i] | kUnplacedBits;
      EXPECT_EQ(code->size(), 2u) << l.codec << " " << Hex(*code);
      return code->size() == 2 ? ((*code)[0] << 8 | (*code)[1]) : 0;
    };
    auto want = [&](std::size_t i, std::size_t j) { return key(i) == key(j) ? 0 : key(i) < key(j) ? -1 : 1; };
    const wpSTRSession s = Open(CSID_UCS2, l.ctryLang);
    ExpectOrder(s, kept, 0, want, l.codec);
    EXPECT_EQ(Equal(s, U(u"\u65E5\u3000\u672C"), U(u"\u65E5 \u672C")).result, 0) << l.codec;
    EXPECT_EQ(Equal(s, U(u"z"), U(u"\u4E00")).result, -1) << l.codec << ": letters before ideographs";
  }
}

// Hangul words in a Korean session, with and without the Korean tables:
// ICU's Korean order of syllables is the order of the table's primaries.
// (ICU's Korean order puts Hangul before Latin letters, the table after
// them, as the root order does: words mixing the two are left out.)
TEST_F(CollateOracleTest, HangulAgreesWithIcuKoreanOrder) {
  const std::vector<std::u16string> words = {
      u"\uAC00", u"\uAC01", u"\uAC00\uB098", u"\uAC00\uB098\uB2E4", u"\uB098", u"\uB098\uBB34", u"\uB2E4",
      u"\uD55C\uAD6D", u"\uD55C\uAD6D\uC5B4", u"\uD559\uAD50", u"\uC11C\uC6B8", u"\uBD80\uC0B0", u"\uD7A3",
      u"\uAC00 \uB098", u"\uC0AC\uB791", u"\uC0AC\uB78C", u"\uC0B0", u"\uAE40\uCE58",
  };
  const auto keys = SortKeys(words, "ko", "primary");
  auto want = [&](std::size_t i, std::size_t j) { return KeyOrder(keys[i], keys[j]); };
  std::vector<Bytes> texts;
  for (const auto& w : words) texts.push_back(U(w));
  ExpectOrder(Open(CSID_UCS2, "KRko"), texts, kPrimaryOnly, want, "multi-byte fallback tables");
  const wpSTRSession korean = Open(CSID_UCS2, "KRko");
  const wptSTRCollTableVersionTag koreanTables{2, 0, 0, 0, {'K', 'R'}, {'k', 'o'}};
  ASSERT_EQ(wpSTRLoadCollation(korean, &koreanTables, 0), 0u);
  ExpectOrder(korean, texts, kPrimaryOnly, want, "Korean comparison");
}

// Thai words in a Thai session against ICU's Thai collator at secondary
// strength: leading vowels after their consonant, tone marks deciding last.
TEST_F(CollateOracleTest, ThaiAgreesWithIcuThaiOrder) {
  const std::vector<std::u16string> words = {
      u"\u0E01\u0E32", u"\u0E01\u0E48\u0E32", u"\u0E01\u0E49\u0E32", u"\u0E02\u0E32",
      u"\u0E40\u0E01\u0E32", u"\u0E40\u0E01\u0E48\u0E32", u"\u0E41\u0E01", u"\u0E44\u0E01\u0E48",
      u"\u0E44\u0E02\u0E48", u"\u0E01\u0E01", u"\u0E01\u0E02", u"\u0E01\u0E34", u"\u0E01\u0E35",
      u"\u0E01\u0E38", u"\u0E01\u0E39", u"\u0E21\u0E32", u"\u0E21\u0E49\u0E32", u"\u0E44\u0E21\u0E49",
      u"\u0E43\u0E08", u"\u0E42\u0E15", u"\u0E15\u0E32", u"\u0E15\u0E48\u0E2D", u"\u0E15\u0E49\u0E19",
      u"\u0E02\u0E49\u0E32\u0E27", u"\u0E02\u0E32\u0E27", u"\u0E40\u0E02\u0E32", u"\u0E02\u0E48\u0E32\u0E27",
      u"\u0E01", u"\u0E2E",
  };
  const auto keys = SortKeys(words, "th", "secondary");
  auto want = [&](std::size_t i, std::size_t j) { return KeyOrder(keys[i], keys[j]); };
  constexpr CSID kTis620 = CSID_TIS620;
  const wpSTRSession u = Open(CSID_UCS2, "THth"), tis = Open(kTis620, "THth");
  std::vector<Bytes> ucs2, tis620;
  for (const auto& w : words) {
    ucs2.push_back(U(w));
    tis620.push_back(Translate(tis, u, ucs2.back()));
  }
  ExpectOrder(u, ucs2, 0, want, "UCS-2");
  ExpectOrder(tis, tis620, 0, want, "TIS-620");
}

}  // namespace
