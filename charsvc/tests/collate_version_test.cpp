// Collation table versions of sessions over the built table library, and
// loading other collation tables into a session by version or by locale.
#include "cscollversion.h"
#include "collate_fixture.h"

namespace {

using O = CollateTest::Outcome;
using Version = wptSTRCollTableVersionTag;

class CollationVersionTest : public CollateTest {
 protected:
  static Version Get(wpSTRSession s, wpkSTRStatus want = 0) {
    Version v;
    std::memset(&v, 0xA5, sizeof v);
    EXPECT_EQ(wpSTRGetCollTableVersion(s, &v), want);
    return v;
  }
  static std::string Locale(const Version& v) { return std::string(v.country, 2) + std::string(v.language, 2); }
  // Ideographs in Shift-JIS order (the Japanese fallback) or not.
  static bool JapaneseOrder(wpSTRSession s) { return Equal(s, U(u"\u4E9C"), U(u"\u4E00")).result < 0; }
};

TEST_F(CollationVersionTest, VersionsOfTheSessionsTables) {
  struct Case {
    CSID charset;
    const char* ctryLang;
    std::uint16_t revision;
    const char* locale;
  } cases[] = {
      {CSID_UCS2, nullptr, 1, "****"},
      {CSID_UCS2, "JPja", 1, "JPja"},
      {CSID_UCS2, "TWzh", 1, "TWzh"},
      {CSID_KMBCS, nullptr, 1, "****"},
      {CSID_KMBCS, "THth", 1, "THth"},
      {CSID_TIS620, "THth", 1, "THth"},
  };
  for (const Case& c : cases) {
    const Version v = Get(Open(c.charset, c.ctryLang));
    EXPECT_EQ(v.weightsRevision, c.revision) << c.charset << " " << (c.ctryLang ? c.ctryLang : "");
    EXPECT_EQ(v.expansionsRevision, 0);
    EXPECT_EQ(v.contractionsRevision, 0);
    EXPECT_EQ(v.zero, 0);
    EXPECT_EQ(Locale(v), c.locale);
  }
  // Sessions without a collation table.
  const Version none = Get(Open(CSID_8859_1), 0x612);
  EXPECT_EQ(none.weightsRevision, 0);
  EXPECT_EQ(Locale(none), std::string(4, '\0'));
  Version v;
  EXPECT_EQ(wpSTRGetCollTableVersion(0, &v), 0x600u);
  EXPECT_EQ(wpSTRGetCollTableVersion(Open(CSID_UCS2), nullptr), 0x600u);
}

// A version taken from one session and loaded into another gives the
// second session the first one's collation, and back.
TEST_F(CollationVersionTest, LoadingAVersionSwitchesTheTables) {
  const wpSTRSession japanese = Open(CSID_UCS2, "JPja"), generic = Open(CSID_UCS2);
  EXPECT_TRUE(JapaneseOrder(japanese));
  EXPECT_FALSE(JapaneseOrder(generic));
  const Version jp = Get(japanese), any = Get(generic);
  ASSERT_EQ(wpSTRLoadCollation(generic, &jp, 0), 0u);
  EXPECT_TRUE(JapaneseOrder(generic));
  EXPECT_EQ(Locale(Get(generic)), "JPja");
  ASSERT_EQ(wpSTRLoadCollation(generic, &any, 0), 0u);
  EXPECT_FALSE(JapaneseOrder(generic));
  EXPECT_EQ(Locale(Get(generic)), "****");
  // The Korean tables, by their revision.
  const wpSTRSession korean = Open(CSID_UCS2, "KRko");
  const Version ks{2, 0, 0, 0, {'K', 'R'}, {'k', 'o'}};
  ASSERT_EQ(wpSTRLoadCollation(korean, &ks, 0), 0u);
  EXPECT_EQ(Get(korean).weightsRevision, 2);
  EXPECT_EQ(Equal(korean, U(u"ab"), U(u"Abc")).result, -1) << "the Korean comparison is attached";
  // A session of another charset never gets a table of the session's
  // revision made for UCS-2.
  const wpSTRSession kmbcs = Open(CSID_KMBCS);
  ASSERT_EQ(wpSTRLoadCollation(kmbcs, &ks, 0), 0u);
  EXPECT_EQ(Equal(kmbcs, T("ab"), T("Abc")).result, -1) << "the KMBCS Korean tables";
  EXPECT_EQ(Equal(kmbcs, {0x01, 0x82, 0}, T("e"), kCollCaseBlind | kCollNoLevel2 | kCollKeepOnly).result, 0)
      << "still weighing KMBCS text";
}

TEST_F(CollationVersionTest, LoadFailuresAndTheLocaleFallback) {
  const wpSTRSession s = Open(CSID_UCS2);
  Version v{0, 0, 0, 0, {'*', '*'}, {'*', '*'}};
  EXPECT_EQ(wpSTRLoadCollation(s, &v, 0), 0x600u) << "no weight revision";
  EXPECT_EQ(wpSTRLoadCollation(0, &v, 0), 0x600u);
  EXPECT_EQ(wpSTRLoadCollation(s, nullptr, 0), 0x600u);
  v.weightsRevision = 99;
  EXPECT_EQ(wpSTRLoadCollation(s, &v, 0), 0x612u) << "no table of that revision";
  // By locale: the language "**" attaches nothing; a language whose
  // expansion and contraction tables the library lacks attaches nothing
  // either.  The session keeps its weights.
  EXPECT_EQ(wpSTRLoadCollation(s, &v, kLoadCollByLocale), 0u);
  const Version ja{99, 0, 0, 0, {'J', 'P'}, {'j', 'a'}};
  EXPECT_EQ(wpSTRLoadCollation(s, &ja, kLoadCollByLocale), 0u);
  EXPECT_EQ(Get(s).weightsRevision, 1);
  EXPECT_EQ(Equal(s, U(u"abc"), U(u"ABC")).result, 1);
}

}  // namespace
