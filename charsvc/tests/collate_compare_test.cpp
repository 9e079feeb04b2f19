// Comparison by code values and by collation weights, as tables of cases
// per kind of session (UCS-2, KMBCS, double-byte, single-byte), with the
// flags, counted comparisons, the Thai and Korean comparisons and the
// multi-byte fallback's weights.
#include "cscollfn.h"
#include "cscollversion.h"
#include "cslookup.h"
#include "collate_fixture.h"

namespace {

using O = CollateTest::Outcome;
constexpr O kLess{0, -1}, kSame{0, 0}, kMore{0, 1};

class CompareTest : public CollateTest {};

TEST_F(CompareTest, CodeValues) {
  const wpSTRSession u = Open(CSID_UCS2), k = Open(CSID_KMBCS), d = Open(CSID_SJIS), b = Open(CSID_8859_1);
  struct Case {
    const char* what;
    wpSTRSession session;
    Bytes a, b;
    std::int32_t n;
    O want;
  } cases[] = {
      {"ucs2 equal", u, U(u"abc"), U(u"abc"), kCmpWhole, kSame},
      {"ucs2 units are unsigned", u, U(u"\x8000"), U(u"A"), kCmpWhole, kMore},
      {"ucs2 shorter first", u, U(u"ab"), U(u"abc"), kCmpWhole, kLess},
      {"ucs2 n = 2", u, U(u"abc"), U(u"abd"), 2, kSame},
      {"ucs2 n = 0", u, U(u"a"), U(u"b"), 0, kSame},
      {"ucs2 stops after a terminator", u, {'a', 0, 0, 0, 'x', 0}, {'a', 0, 0, 0, 'y', 0}, 3, kSame},
      {"kmbcs", k, T("abc"), T("abd"), kCmpWhole, kLess},
      {"dbcs", d, {0x88, 0x9F, 0}, {0x88, 0x9E, 0}, kCmpWhole, kMore},
      {"sbcs bytes are unsigned", b, T("\xE9"), T("a"), kCmpWhole, kMore},
      {"sbcs n = 2", b, T("abc"), T("abd"), 2, kSame},
  };
  for (const Case& c : cases) {
    const O got = Cmp(c.session, c.a, c.b, c.n);
    EXPECT_EQ(got.status, 0u) << c.what;
    // Byte sessions pass the C library's difference on: its sign counts.
    EXPECT_EQ((got.result > 0) - (got.result < 0), c.want.result) << c.what;
  }
  std::int16_t r = 0;
  EXPECT_EQ(wpSTRCmp(b, "b", "a", &r), 0u);
  EXPECT_GT(r, 0);
  EXPECT_EQ(wpSTRCmp(0, "b", "a", &r), 0x600u);
  EXPECT_EQ(wpSTRCmp(b, nullptr, "a", &r), 0x600u);
  EXPECT_EQ(wpSTRCmp(b, "b", "a", nullptr), 0x600u);
}

// Sessions of charsets without a collation table weigh bytes by the
// built-in weights; UCS-2 and KMBCS sessions by the table.
TEST_F(CompareTest, WeightsOfEverySessionKind) {
  const wpSTRSession u = Open(CSID_UCS2), k = Open(CSID_KMBCS), d = Open(CSID_SJIS), s = Open(CSID_8859_1);
  struct Case {
    const char* what;
    Bytes a, b;
    std::uint16_t flags;
    std::uint32_t n;
    O want;
  };
  // The same cases in byte text (single-byte, double-byte and KMBCS) and
  // in UCS-2.
  const struct {
    const char* what;
    const char* a;
    const char* b;
    std::uint16_t flags;
    std::uint32_t n;
    O want;
  } ascii[] = {
      {"lower case above upper case", "abc", "ABC", 0, kEqualWhole, kMore},
      {"equal without case", "abc", "ABC", kCollCaseBlind, kEqualWhole, kSame},
      {"case decides after the letters", "Abc", "abd", 0, kEqualWhole, kLess},
      {"space below letters", "a b", "ab", 0, kEqualWhole, kLess},
      {"hyphen below letters", "a-b", "ab", 0, kEqualWhole, kLess},
      {"apostrophe below letters", "a'b", "ab", 0, kEqualWhole, kLess},
      {"shorter first", "ab", "abc", 0, kEqualWhole, kLess},
      {"longer after", "abc", "ab", 0, kEqualWhole, kMore},
      {"counted prefix", "ab", "abc", 0, 2, kSame},
      {"n = 0 is equal", "a", "b", 0, 0, kSame},
      {"digits by value", "a2", "a10", 0, kEqualWhole, kMore},
      {"digits below letters", "9", "a", 0, kEqualWhole, kLess},
      {"digits after letters under the digit adjustment", "9", "a", kCollDigitAdjust, kEqualWhole, kMore},
      {"and by value among themselves", "a2", "a10", kCollDigitAdjust, kEqualWhole, kMore},
      {"equal", "same text", "same text", 0, kEqualWhole, kSame},
      {"empty strings", "", "", 0, kEqualWhole, kSame},
      {"empty first", "", "a", 0, kEqualWhole, kLess},
  };
  for (wpSTRSession session : {u, k, d, s}) {
    for (const auto& c : ascii) {
      std::u16string wide(c.a, c.a + std::strlen(c.a)), wideB(c.b, c.b + std::strlen(c.b));
      const Bytes a = session == u ? U(wide) : T(c.a), b = session == u ? U(wideB) : T(c.b);
      EXPECT_EQ(Equal(session, a, b, c.flags, c.n), c.want) << c.what << " in session of " << KNL_session(session)->charset;
    }
  }
}

TEST_F(CompareTest, BuiltInByteWeights) {
  const wpSTRSession s = Open(CSID_8859_1);
  // Bytes outside ASCII weigh by their value, above every letter.
  EXPECT_EQ(Equal(s, T("\xE9"), T("z")), kMore);
  EXPECT_EQ(Equal(s, T("\xE9"), T("\xC9"), kCollCaseBlind), kMore);
  // The byte loop ends at a terminator even when counted.
  EXPECT_EQ(Equal(s, {'a', 0, 'x', 0}, {'a', 0, 'y', 0}, kCollCounted, 3), kSame);
}

TEST_F(CompareTest, FlagsOfTheTableWeights) {
  const wpSTRSession u = Open(CSID_UCS2), k = Open(CSID_KMBCS);
  // é and e share their primary; the accent is a level-2 difference, the
  // case a case difference.
  EXPECT_EQ(Equal(u, U(u"\u00E9"), U(u"e")), kMore);
  EXPECT_EQ(Equal(u, U(u"\u00E9"), U(u"E"), kCollCaseBlind | kCollNoLevel2 | kCollKeepOnly), kSame);
  EXPECT_EQ(Equal(u, U(u"\u00E9"), U(u"f"), kCollCaseBlind | kCollNoLevel2 | kCollKeepOnly), kLess);
  EXPECT_EQ(Equal(k, {0x01, 0x82, 0}, T("e"), kCollCaseBlind | kCollNoLevel2 | kCollKeepOnly), kSame)
      << "KMBCS é (01 82, code page 850)";
  EXPECT_EQ(Equal(k, T("\x82"), T("e"), kCollCaseBlind | kCollNoLevel2 | kCollKeepOnly), kSame) << "bare 0x82";
  EXPECT_EQ(Equal(k, T("\x82"), T("f")), kLess);
  // The built-in loop when the session has a collate function.
  EXPECT_EQ(Equal(u, U(u"abc"), U(u"ABC"), kCollBuiltIn), kMore);
}

// Counted comparisons go past terminators: two buffers that agree in
// their first two characters and hold a terminator third are decided by
// their fourth.
TEST_F(CompareTest, CountedComparisonPassesTerminators) {
  const wpSTRSession u = Open(CSID_UCS2), k = Open(CSID_KMBCS);
  const Bytes a = {'a', 0, 'b', 0, 0, 0, 'x', 0, 0, 0}, b = {'a', 0, 'b', 0, 0, 0, 'y', 0, 0, 0};
  EXPECT_EQ(Equal(u, a, b, kCollCounted, 4), kLess);
  EXPECT_EQ(Equal(u, a, b, 0, 4), kSame);
  EXPECT_EQ(Equal(u, a, b, kCollCounted, 3), kSame);
  EXPECT_EQ(Equal(k, {'a', 'b', 0, 'y', 0}, {'a', 'b', 0, 'x', 0}, kCollCounted, 4), kMore);
}

// A KMBCS character that no group places (the Unicode group 14) weighs its
// marked code, above every placed character.
TEST_F(CompareTest, KmbcsUnplacedCharacterWeighsItsCode) {
  const wpSTRSession k = Open(CSID_KMBCS);
  EXPECT_EQ(Equal(k, {0x14, 0x26, 0x03, 0}, T("z")), kMore);
  EXPECT_EQ(Equal(k, {0x14, 0x26, 0x03, 0}, {0x14, 0x26, 0x04, 0}), kLess);
  EXPECT_EQ(Equal(k, {'a', 0x14, 0x26, 0x03, 0}, {'a', 0x14, 0x26, 0x03, 0}), kSame);
}

// A bare KMBCS byte of a double-byte optimization group starts a national
// character: it is not weighed as the group 1 character of the fast array.
TEST_F(CompareTest, KmbcsBareBytesOfADoubleByteGroup) {
  const wpSTRSession k = Open(CSID_KMBCS), japanese = Open(CSID_KMBCS);
  ASSERT_EQ(KNL_set_info_charset(KNL_session(japanese), CSID_KMBCS, kGroupJapanese), 0u);
  // Hiragana A and I: bare in the Japanese session, with the group byte in
  // the other; both collate alike.
  const Bytes bareA = {0x82, 0xA0, 0}, bareI = {0x82, 0xA2, 0};
  const Bytes groupA = {0x10, 0x82, 0xA0, 0}, groupI = {0x10, 0x82, 0xA2, 0};
  EXPECT_EQ(Equal(japanese, bareA, bareI), kLess);
  EXPECT_EQ(Equal(japanese, bareA, groupA), kSame);
  EXPECT_EQ(Equal(k, groupA, groupI), kLess);
}

TEST_F(CompareTest, BadArguments) {
  const wpSTRSession u = Open(CSID_UCS2);
  std::int16_t r = 5;
  const char one[1] = {'x'};  // not terminated: n = 0 must not look at it
  EXPECT_EQ(wpSTRnEqual(u, one, one, 0, 0, &r), 0u);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(wpSTREqual(0, "a\0", "a\0", 0, &r), 0x600u);
  EXPECT_EQ(wpSTREqual(u, nullptr, "a\0", 0, &r), 0x600u);
  EXPECT_EQ(wpSTREqual(u, "a\0", "a\0", 0, nullptr), 0x600u);
}

// Thai: TIS-620, UCS-2 and KMBCS sessions of Thailand compare by the Thai
// rules.
TEST_F(CompareTest, ThaiComparison) {
  constexpr CSID kTis620 = CSID_TIS620;
  const wpSTRSession tis = Open(kTis620, "THth"), u = Open(CSID_UCS2, "THth"), k = Open(CSID_KMBCS, "THth");
  struct Case {
    const char* what;
    Bytes a, b;
    std::uint16_t flags;
    O want;
  } cases[] = {
      {"a leading vowel sorts by its consonant first", {0xE0, 0xA2, 0}, {0xA1, 0xD2, 0}, 0, kMore},
      {"same consonant: the leading vowel decides", {0xE0, 0xA1, 0}, {0xA1, 0xD2, 0}, 0, kMore},
      {"a tone mark decides only at the end", {0xA1, 0xE8, 0xD2, 0}, {0xA1, 0xD2, 0}, 0, kMore},
      {"a tone mark yields to a later letter", {0xA1, 0xE8, 0xD2, 0}, {0xA1, 0xD2, 0xA1, 0}, 0, kLess},
      {"two tone marks by their weights", {0xA1, 0xE8, 0}, {0xA1, 0xE9, 0}, 0, kLess},
      {"consonants by code", {0xA1, 0}, {0xA2, 0}, 0, kLess},
      {"a Thai digit follows the ASCII digit of its value", {0xF1, 0}, {'1', 0}, 0, kMore},
      {"and comes before the next one", {0xF1, 0}, {'2', 0}, 0, kLess},
      {"Latin letters by case bits", T("abc"), T("ABC"), 0, kMore},
      {"Latin letters without case", T("abc"), T("ABC"), kCollCaseBlind, kSame},
      {"Latin below Thai", T("z"), {0xA1, 0}, 0, kLess},
      {"signs after Latin letters", {0xCF, 0}, T("z"), 0, kMore},
      {"and before Thai letters", {0xCF, 0}, {0xA1, 0}, 0, kLess},
      {"signs in their own order", {0xFB, 0}, {0xDF, 0}, 0, kMore},
      {"shorter first", {0xA1, 0}, {0xA1, 0xA1, 0}, 0, kLess},
      {"equal", {0xA1, 0xD2, 0}, {0xA1, 0xD2, 0}, 0, kSame},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Equal(tis, c.a, c.b, c.flags), c.want) << c.what << " (TIS-620)";
    // The same text in UCS-2 (Thai block at 0x0E00) and KMBCS (group 0B).
    Bytes ua, ub, ka, kb;
    for (auto [in, wide, kmbcs] : {std::tuple{&c.a, &ua, &ka}, std::tuple{&c.b, &ub, &kb}}) {
      for (std::uint8_t byte : *in) {
        const std::uint16_t unit = byte >= 0xA1 ? byte + 0x0D60 : byte;
        wide->push_back(std::uint8_t(unit)), wide->push_back(std::uint8_t(unit >> 8));
        if (byte >= 0xA1) kmbcs->push_back(0x0B);
        kmbcs->push_back(byte);
      }
    }
    EXPECT_EQ(Equal(u, ua, ub, c.flags), c.want) << c.what << " (UCS-2)";
    EXPECT_EQ(Equal(k, ka, kb, c.flags), c.want) << c.what << " (KMBCS)";
  }
  EXPECT_EQ(Equal(tis, {0xE0, 0xA2, 0}, {0xA1, 0xD2, 0}, 0, 1), kMore) << "counted to the vowel";
}

// Korean: at the first difference of two weights of one primary, the
// shorter string sorts first.  The comparison comes with the Korean tables
// (revision 2), which a session loads.
TEST_F(CompareTest, KoreanComparison) {
  const wpSTRSession u = Open(CSID_UCS2, "KRko"), k = Open(CSID_KMBCS, "KRko");
  const wptSTRCollTableVersionTag korean{2, 0, 0, 0, {'K', 'R'}, {'k', 'o'}};
  ASSERT_EQ(wpSTRLoadCollation(u, &korean, 0), 0u);
  ASSERT_EQ(wpSTRLoadCollation(k, &korean, 0), 0u);
  for (wpSTRSession s : {u, k}) {
    const bool ucs2 = s == u;
    auto text = [&](const char* t) { return ucs2 ? U(std::u16string(t, t + std::strlen(t))) : T(t); };
    EXPECT_EQ(Equal(s, text("ab"), text("Abc")), kLess) << "case difference: the shorter first";
    EXPECT_EQ(Equal(s, text("abc"), text("Ab")), kMore);
    EXPECT_EQ(Equal(s, text("ab"), text("Ab")), kMore) << "equal lengths: the weights";
    EXPECT_EQ(Equal(s, text("ac"), text("abc")), kMore) << "primary difference: the weights";
    EXPECT_EQ(Equal(s, text("ab"), text("abc")), kLess);
    EXPECT_EQ(Equal(s, text("ab"), text("AB"), kCollCaseBlind), kSame);
    const Bytes ax = ucs2 ? Bytes{'a', 0, 0, 0, 'x', 0, 0, 0} : Bytes{'a', 0, 'x', 0};
    const Bytes ay = ucs2 ? Bytes{'a', 0, 0, 0, 'y', 0, 0, 0} : Bytes{'a', 0, 'y', 0};
    EXPECT_EQ(Equal(s, ax, ay, kCollCounted, 3), kSame) << "a terminator ends even a counted comparison";
  }
  // Without the Korean tables the case decides.
  EXPECT_EQ(Equal(Open(CSID_UCS2, "KRko"), U(u"ab"), U(u"Abc")), kMore);
  EXPECT_EQ(Equal(Open(CSID_SJIS), T("ab"), T("Abc")), kMore);
}

// The multi-byte fallback: ideographs of a CJK session weigh their
// national code, the ideographic space a space.
TEST_F(CompareTest, MultiByteFallbackWeights) {
  const wpSTRSession jp = Open(CSID_UCS2, "JPja");
  QNO_INFO* s = KNL_session(jp);
  struct Case {
    std::uint16_t unit;
    std::uint32_t weight;
  } cases[] = {
      {0x3000, 0x00040000},   // ideographic space
      {0x4E00, 0x88EA0000},   // 一, Shift-JIS 88 EA
      {0x4E9C, 0x889F0000},   // 亜, Shift-JIS 88 9F
      {0x9FA5, 0xDFA50000},   // not in Shift-JIS: after every national code
      {0x0041, 0x00410000u | 0xC0000000u},  // not an ideograph
  };
  for (const Case& c : cases) {
    const Bytes text = U(std::u16string(1, char16_t(c.unit)));
    const std::uint8_t* p = text.data();
    std::uint32_t weight = 0, pending = 0, left = 3;
    ASSERT_EQ(wpSTRIFNCollateFallbackMB(s, &p, &weight, &pending, 3, 0x8000, 0x4000, &left, 18), 0u);
    EXPECT_EQ(weight, c.weight & ~0xC000u) << std::hex << c.unit;
    EXPECT_EQ(p, text.data() + 2);
    EXPECT_EQ(left, 2u);
  }
  EXPECT_EQ(Equal(jp, U(u"a\u3000b"), U(u"a b")), kSame);
  EXPECT_EQ(Equal(jp, U(u"\u4E9C"), U(u"\u4E00")), kLess) << "by Shift-JIS code, not by unit";
  EXPECT_EQ(Equal(jp, U(u"z"), U(u"\u4E00")), kLess);
  // The fallback reads UCS-2 only.
  const Bytes kmbcs = T("ab");
  const std::uint8_t* p = kmbcs.data();
  std::uint32_t weight = 0, pending = 0, left = 1;
  EXPECT_EQ(wpSTRIFNCollateFallbackMB(KNL_session(Open(CSID_KMBCS)), &p, &weight, &pending, 3, 0, 0, &left, 18),
            0x60Cu);
}

}  // namespace
