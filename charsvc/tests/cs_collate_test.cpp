// Collation over small synthetic tables: expansions and contractions in a
// comparison (with and without the fast array), the versions of the three
// collation tables, loading them by locale, and a table that cannot be
// attached.
#include <cstring>
#include <memory>

#include "charsvc_fixture.h"
#include "cscollversion.h"
#include "cscompare.h"

namespace {

using tlbw::le32;
using Bytes = std::vector<std::uint8_t>;
using Version = wptSTRCollTableVersionTag;

constexpr std::uint32_t kExpands = 0x8000, kContracts = 0x4000;  // the level bits m3 and m4

tlbw::Table coll_table(std::uint16_t cls, std::uint32_t keyWidth,
                       std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries,
                       std::uint16_t revision = 1, const char* countries = "**", const char* languages = "**") {
  tlbw::Table t;
  t.cls = cls;
  t.charset = CSID_UCS2;
  t.name = "collation " + std::to_string(cls) + " rev " + std::to_string(revision);
  t.revision = revision;
  t.countries = countries;
  t.languages = languages;
  if (cls == 4) t.collParams = tlbw::default_coll_params();
  t.desc.outputKind = 0x84;
  t.desc.subtables.push_back(tlbw::sorted(0x84, keyWidth, entries));
  return t;
}

// Weights of a, c (which may start "ch"), d, e, h, z and æ (which expands
// into a and e).
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> letters() {
  return {{0, le32(0x00000004)},         {'a', le32(0x41000002)}, {'c', le32(0x43000002 | kContracts)},
          {'d', le32(0x44000002)},       {'e', le32(0x45000002)}, {'h', le32(0x48000002)},
          {'z', le32(0x5A000002)},       {0xE6, le32(0x41000002 | kExpands)}};
}
tlbw::Table expansions(std::uint16_t revision = 1, const char* c = "**", const char* l = "**") {
  return coll_table(16, 2, {{0xE6, le32(0x45000002)}}, revision, c, l);
}
tlbw::Table contractions(std::uint16_t revision = 1, const char* c = "**", const char* l = "**") {
  return coll_table(5, 4, {{0x00630068, le32(0x43800002)}}, revision, c, l);
}

class CollateSyntheticTest : public CharsvcTest {
 protected:
  static Bytes U(std::u16string_view text) {
    Bytes b;
    for (char16_t c : text) b.push_back(std::uint8_t(c)), b.push_back(std::uint8_t(c >> 8));
    b.push_back(0), b.push_back(0);
    return b;
  }
  static std::int16_t Equal(wpSTRSession s, const Bytes& a, const Bytes& b, std::uint16_t flags = 0,
                            wpkSTRStatus want = 0) {
    std::unique_ptr<char[]> ca(new char[a.size()]), cb(new char[b.size()]);
    std::memcpy(ca.get(), a.data(), a.size());
    std::memcpy(cb.get(), b.data(), b.size());
    std::int16_t r = 99;
    EXPECT_EQ(wpSTREqual(s, ca.get(), cb.get(), flags, &r), want);
    return r;
  }
  void ExpectContractionsAndExpansions(wpSTRSession s) {
    EXPECT_EQ(Equal(s, U(u"ch"), U(u"cz")), 1) << "ch sorts as one letter after c";
    EXPECT_EQ(Equal(s, U(u"ch"), U(u"d")), -1);
    EXPECT_EQ(Equal(s, U(u"c"), U(u"ch")), -1);
    EXPECT_EQ(Equal(s, U(u"cha"), U(u"chz")), -1);
    EXPECT_EQ(Equal(s, U(u"\u00E6"), U(u"ae")), 0) << "æ weighs as a, e";
    EXPECT_EQ(Equal(s, U(u"\u00E6d"), U(u"aez")), -1);
    EXPECT_EQ(Equal(s, U(u"\u00E6"), U(u"ad")), 1);
    EXPECT_EQ(Equal(s, U(u"a\u00E6"), U(u"a")), 1);
  }
};

TEST_F(CollateSyntheticTest, ExpansionsAndContractions) {
  install({coll_table(4, 2, letters()), expansions(), contractions()});
  ExpectContractionsAndExpansions(open(CSID_UCS2));
}

// The fast array gives a weight directly only when it carries none of the
// expansion and contraction bits; c and æ still take the full lookup.
TEST_F(CollateSyntheticTest, FastArrayLeavesExpansionsAndContractionsToTheLookup) {
  tlbw::Table weights = coll_table(4, 2, {});
  std::vector<std::uint8_t> array(256 * 4, 0);
  for (const auto& [key, value] : letters()) std::memcpy(&array[key * 4], value.data(), 4);
  weights.desc.subtables = {tlbw::direct_array(0x84, 0, array)};
  install({weights, expansions(), contractions()});
  ExpectContractionsAndExpansions(open(CSID_UCS2));
}

TEST_F(CollateSyntheticTest, VersionsAndLoadingByLocale) {
  install({coll_table(4, 2, letters(), 3), expansions(4, "ES", "es"), contractions(6, "ES", "es")});
  Version v{};
  const wpSTRSession spanish = open(CSID_UCS2, "ESes");
  ASSERT_EQ(wpSTRGetCollTableVersion(spanish, &v), 0u);
  EXPECT_EQ(v.weightsRevision, 3);
  EXPECT_EQ(v.expansionsRevision, 4);
  EXPECT_EQ(v.contractionsRevision, 6);
  EXPECT_EQ(std::string(v.country, 2) + std::string(v.language, 2), "ESes")
      << "the locale of the expansions when the weights serve any";
  ExpectContractionsAndExpansions(spanish);

  // A session for any locale has the weights alone, until it loads the
  // Spanish tables by locale.
  const wpSTRSession any = open(CSID_UCS2);
  EXPECT_EQ(Equal(any, U(u"ch"), U(u"cz")), -1);
  const Version byLocale{99, 0, 0, 0, {'E', 'S'}, {'e', 's'}};
  EXPECT_EQ(wpSTRLoadCollation(any, &byLocale, 0), 0x612u);
  ASSERT_EQ(wpSTRLoadCollation(any, &byLocale, kLoadCollByLocale), 0u);
  ExpectContractionsAndExpansions(any);
  // And by the versions the Spanish session reported.
  const wpSTRSession other = open(CSID_UCS2);
  ASSERT_EQ(wpSTRLoadCollation(other, &v, 0), 0u);
  ExpectContractionsAndExpansions(other);
}

// A weight table whose function set cannot be attached closes the session.
TEST_F(CollateSyntheticTest, ATableThatCannotBeAttachedClosesTheSession) {
  tlbw::Table broken = coll_table(4, 2, letters(), 5);
  broken.converterSet = 9;  // no such collation function set
  broken.countries = "XX";
  broken.languages = "xx";
  install({coll_table(4, 2, letters(), 1), broken});
  wpSTRSession s = 0;
  ASSERT_EQ(wpSTROpenStrSession(&s, -2, nullptr, CSID_UCS2), 0u);
  const Version v{5, 0, 0, 0, {'X', 'X'}, {'x', 'x'}};
  EXPECT_EQ(wpSTRLoadCollation(s, &v, 0), 0x616u);
  EXPECT_EQ(KNL_session(s), nullptr) << "closed";
  std::int16_t r = 0;
  EXPECT_EQ(wpSTREqual(s, "a\0", "a\0", 0, &r), 0x600u);
}

// A collate fallback that weighs a character without stepping over it
// would never end the comparison: the comparison fails instead.
TEST_F(CollateSyntheticTest, AFallbackThatDoesNotStepFailsTheComparison) {
  install({coll_table(4, 2, letters())});
  const wpSTRSession s = open(CSID_UCS2);
  auto stuck = [](QNO_INFO*, const std::uint8_t**, std::uint32_t* weight, std::uint32_t*, std::uint32_t, std::uint32_t,
                  std::uint32_t, std::uint32_t*, std::uint16_t) -> wpkSTRStatus {
    *weight = 0x70000000;
    return 0;
  };
  const wpSTRCollFallbackFN fn = stuck;
  ASSERT_EQ(wpSTRSetCallbackFunction(s, kCBCollFallback, reinterpret_cast<const void*>(fn), 0), 0u);
  EXPECT_EQ(Equal(s, U(u"aq"), U(u"aq"), 0, 0x60C), 0);
  EXPECT_EQ(Equal(s, U(u"ad"), U(u"ae")), -1) << "characters with weights do not need the fallback";
}

}  // namespace
