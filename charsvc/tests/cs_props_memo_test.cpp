// The property memo of a session against the property table asked every
// time: every character of every property table of the library the build
// writes, in each KMBCS form, while the memo fills, is full and is hit; and
// after the session's KMBCS group, charset or property table change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cslookup.h"
#include "cspropsmemo.h"
#include "tlb_format.h"
#include "xlate_fixture.h"

namespace {

using CharBytes = std::vector<std::uint8_t>;

// Trail bytes tried after a lead byte: the trail range of the double-byte
// charsets (0x40..0xFE) and the bytes around it.
std::vector<std::uint8_t> Trails() {
  std::vector<std::uint8_t> t = {0x01, 0x1F, 0x20, 0x3F, 0xFF};
  for (std::uint32_t b = 0x40; b <= 0xFE; ++b) t.push_back(std::uint8_t(b));
  return t;
}

// Terminated texts of one character each (or a character cut short by the
// end), the forms a session of the charset reads: in KMBCS the bare forms
// of the session's group and, with groupForms, every group byte's forms
// (whole lead-byte rows of the double-byte groups the library's property
// table fills, 0x10..0x13; one row of each other double-byte group).
std::vector<CharBytes> Characters(CSID cs, std::uint8_t optGroup, bool groupForms) {
  std::vector<CharBytes> out;
  auto add = [&](std::initializer_list<std::uint8_t> bytes) {
    CharBytes t(bytes);
    t.insert(t.end(), 4, 0);
    out.push_back(t);
  };
  if (cs == CSID_UCS2) {
    for (std::uint32_t u = 1; u <= 0xFFFF; ++u) add({std::uint8_t(u), std::uint8_t(u >> 8)});
    return out;
  }
  if (cs != CSID_KMBCS) {
    for (std::uint32_t b = 1; b <= 0xFF; ++b) add({std::uint8_t(b)});
    return out;
  }
  const std::vector<std::uint8_t> trails = Trails();
  const bool doubleOpt = KNLINT_is_double_group(optGroup);
  for (std::uint32_t b = 1; b <= 0xFF; ++b) {
    add({std::uint8_t(b)});  // ASCII, a lone group byte, a bare byte, a bare lead byte cut short
    if (b >= 0x80 && doubleOpt)
      for (std::uint8_t t : trails) add({std::uint8_t(b), t});
  }
  if (!groupForms) return out;
  for (std::uint32_t g = 0x01; g <= 0x1F; ++g) {
    if (KNLINT_is_tab_cr_lf(std::uint8_t(g))) continue;
    const bool filled = g >= KMBCS_GROUP_JAPANESE && g <= KMBCS_GROUP_SIMP_CHINESE;
    for (std::uint32_t b = 0x01; b <= 0xFF; ++b) {
      add({std::uint8_t(g), std::uint8_t(b)});
      if (!KNLINT_is_double_group(std::uint8_t(g)) || b < 0x80 || (!filled && b != 0xA1)) continue;
      for (std::uint8_t t : trails) add({std::uint8_t(g), std::uint8_t(b), t});
    }
  }
  return out;
}

class PropsMemoTest : public XlateTest {
 protected:
  // Every character through the memo twice (the first fills or meets what
  // an earlier character left, the second is answered from the memo)
  // equals the table's answer.  Returns the table's answers.
  std::vector<std::uint16_t> Sweep(const QNO_INFO* s, const std::string& what, bool groupForms = true) {
    const std::vector<CharBytes> chars = Characters(s->charset, s->optGroup, groupForms);
    std::vector<std::uint16_t> direct(chars.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      direct[i] = KNLINT_props_direct(s, chars[i].data());
      for (int call = 0; call < 2; ++call) {
        const std::uint16_t got = wpSTRIGetProps(s, chars[i].data());
        if (got == direct[i]) continue;
        if (++wrong <= 5)
          ADD_FAILURE() << what << " call " << call << ": bytes " << std::hex << int(chars[i][0]) << " "
                        << int(chars[i][1]) << " " << int(chars[i][2]) << " memo " << got << " table "
                        << direct[i];
      }
    }
    EXPECT_EQ(wrong, 0u) << what;
    return direct;
  }
  static bool AnyNonZero(const std::vector<std::uint16_t>& v) {
    for (std::uint16_t x : v)
      if (x != 0) return true;
    return false;
  }
};

TEST_F(PropsMemoTest, EveryCharacterOfEveryPropertyTableAnswersAsTheTable) {
  const CSID charsets[] = {CSID_UCS2,   CSID_KMBCS,  CSID_ASCII,  CSID_KOI8R,  CSID_TIS620, CSID_IA5,
                           CSID_8859_1, CSID_8859_2, CSID_8859_3, CSID_8859_4, CSID_8859_5, CSID_8859_6,
                           CSID_8859_7, CSID_8859_8, CSID_8859_9, CSID_8859_15, CSID_CP1252, CSID_CP1250,
                           CSID_CP1251};
  for (CSID cs : charsets) {
    const QNO_INFO* s = KNL_session(Open(cs));
    ASSERT_NE(s, nullptr) << cs;
    ASSERT_NE(KNL_table(s, tlb::kClassProperties), nullptr) << "no property table for " << cs;
    EXPECT_TRUE(AnyNonZero(Sweep(s, "charset " + std::to_string(cs)))) << cs;
  }
}

// The memo follows what the session reads with: its KMBCS group set anew
// (bare bytes become another script's), its charset changed in the record
// by hand, and its property table exchanged for another charset's and set
// back, each of which changes answers the memo already holds.
TEST_F(PropsMemoTest, AnswersFollowTheSessionsGroupCharsetAndTable) {
  QNO_INFO* k = KNL_session(Open(CSID_KMBCS));
  ASSERT_NE(k, nullptr);
  const CharBytes bareKana = {0x82, 0xA0, 0, 0};  // Shift-JIS hiragana A, bare under the Japanese group
  Sweep(k, "KMBCS, Latin-1 group", false);
  const std::uint16_t latin = wpSTRIGetProps(k, bareKana.data());
  ASSERT_EQ(KNL_set_info_charset(k, CSID_KMBCS, KMBCS_GROUP_JAPANESE), 0u);
  EXPECT_NE(wpSTRIGetProps(k, bareKana.data()), latin) << "the bare bytes are read as Japanese now";
  Sweep(k, "KMBCS, Japanese group", false);
  ASSERT_EQ(KNL_set_info_charset(k, CSID_KMBCS, KMBCS_GROUP_LATIN1), 0u);
  Sweep(k, "KMBCS, Latin-1 group again", false);

  const QNO_INFO* latin1 = KNL_session(Open(CSID_8859_1));
  const QNO_INFO* koi8 = KNL_session(Open(CSID_KOI8R));
  ASSERT_NE(latin1, nullptr);
  ASSERT_NE(koi8, nullptr);
  QNO_INFO copy = *latin1;  // carries the memo filled below
  const std::vector<std::uint16_t> before = Sweep(&copy, "Latin-1 copy");
  copy.charset = CSID_KOI8R;
  const std::vector<std::uint16_t> koi = Sweep(&copy, "Latin-1 table read as KOI8-R");
  EXPECT_EQ(koi, before) << "the same table and keys give the same answers";

  copy.charset = CSID_8859_1;
  Sweep(&copy, "Latin-1 again");
  // Put into the record's slot by hand, as set through the interface.
  copy.tables[KNL_slot_of_class(tlb::kClassProperties)] = KNL_table(koi8, tlb::kClassProperties);
  EXPECT_NE(Sweep(&copy, "Latin-1 bytes in the KOI8-R table"), before) << "another table, other answers";
  ASSERT_EQ(KNL_set_info_table(&copy, tlb::kClassProperties, KNL_table(latin1, tlb::kClassProperties)), 0u);
  EXPECT_EQ(Sweep(&copy, "the Latin-1 table set again"), before);
}

// An entry kept in one epoch of the memo is void in every later one, also
// when the epochs have come round to the same number again.
TEST(PropsMemo, AnEntryOfAnEpochLongGoneIsVoid) {
  QNO_INFO s{};
  s.charset = CSID_8859_1;
  const std::uint8_t first[1] = {}, others[2][1] = {};
  std::uint16_t v = 0;
  EXPECT_FALSE(KNL_props_memo_find(&s, first, 5, 1, &v));
  KNL_props_memo_keep(&s, 5, 1, 7);
  ASSERT_TRUE(KNL_props_memo_find(&s, first, 5, 1, &v));
  EXPECT_EQ(v, 7u);
  const std::uint8_t kept = s.propsMemo.epoch;
  int changes = 0;
  do {
    EXPECT_FALSE(KNL_props_memo_find(&s, others[changes % 2], 6, 1, &v)) << "another table empties the memo";
    ++changes;
  } while (s.propsMemo.epoch != kept && changes < 1000);
  ASSERT_EQ(s.propsMemo.epoch, kept) << "the epochs come round";
  EXPECT_FALSE(KNL_props_memo_find(&s, others[(changes - 1) % 2], 5, 1, &v)) << "kept " << changes << " epochs ago";
}

}  // namespace
