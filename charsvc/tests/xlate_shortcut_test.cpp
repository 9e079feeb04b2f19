// KMBCS text that is already in its target's bytes: group 0x10 into
// Shift-JIS and group 1 into CSID_CP850, copied without table lookups.  The
// copied characters must be those the tables read: every Shift-JIS code of
// group 0x10, copied, reads as Python's cp932 reads it.
#include "xlate_fixture.h"

#include "codec_oracle.h"
#include "cslookup.h"
#include "csxlate.h"

namespace {

using U16 = std::vector<std::uint16_t>;

// Every code Python's cp932 reads: the pairs of the leads 81-9F and E0-FC
// and the half-width katakana.
std::vector<Bytes> Cp932Codes() {
  std::vector<Bytes> candidates;
  for (int b = 0xA1; b <= 0xDF; ++b) candidates.push_back({static_cast<std::uint8_t>(b)});
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F) candidates.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
  }
  const auto decoded = RunCodecOracle({"decode", "cp932"}, candidates);
  std::vector<Bytes> codes;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (decoded[i] && BigEndianToUnits(*decoded[i]).size() == 1 && BigEndianToUnits(*decoded[i])[0] != 0xFFFD)
      codes.push_back(candidates[i]);
  return codes;
}

// A code in KMBCS group 0x10: the group byte, and for a one-byte code the
// group byte again.
Bytes InGroupForm(const Bytes& code) {
  Bytes k = {kGroupJapanese};
  if (code.size() == 1) k.push_back(kGroupJapanese);
  k.insert(k.end(), code.begin(), code.end());
  return k;
}

TEST_F(XlateTest, KmbcsGroup0x10IsCopiedIntoShiftJis) {
  const wpSTRSession kmbcs = Open(CSID_KMBCS), sjis = Open(CSID_SJIS), ucs2 = Open(CSID_UCS2);
  const std::vector<Bytes> codes = Cp932Codes();
  ASSERT_GT(codes.size(), 7000u);
  // Every code in group form, with ASCII between, in one text.
  Bytes text, want;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const Bytes k = InGroupForm(codes[i]);
    text.insert(text.end(), k.begin(), k.end());
    want.insert(want.end(), codes[i].begin(), codes[i].end());
    if (i % 50 == 0) text.push_back('x'), want.push_back('x');
  }
  EXPECT_EQ(Whole(sjis, kmbcs, text), want);
  // What the shortcut copied reads as the tables read the KMBCS text.
  const auto theirs = RunCodecOracle({"decode", "cp932"}, {want});
  ASSERT_TRUE(theirs[0].has_value());
  EXPECT_EQ(BigEndianToUnits(*theirs[0]), HostBytesToUnits(Whole(ucs2, kmbcs, text).data(), Whole(ucs2, kmbcs, text).size()));
}

TEST_F(XlateTest, ShiftJisShortcutsMeetTheOtherRules) {
  const wpSTRSession kmbcs = Open(CSID_KMBCS), sjis = Open(CSID_SJIS), japanese = Open(CSID_KMBCS);
  // Bare bytes of a session whose optimization group is 0x10 are Shift-JIS
  // bytes already; a group-1 character is translated, not copied.
  ASSERT_EQ(KNL_set_info_charset(KNL_session(japanese), CSID_KMBCS, kGroupJapanese), 0u);
  struct Case {
    wpSTRSession src;
    Bytes text;
    std::uint32_t length;  // characters (string form)
    std::uint16_t flags;
    Bytes want;
  } cases[] = {
      {japanese, {0x82, 0xA0, 0xB1, 'a', 0x10, 0x88, 0x9F, 0x93, 0xFA}, kToNul, 2, {0x82, 0xA0, 0xB1, 'a', 0x88, 0x9F, 0x93, 0xFA, 0}},
      // A group-1 letter Shift-JIS lacks is substituted, or dropped with flag 4.
      {japanese, {0x82, 0xA0, 0x01, 0x82, 'b'}, kToNul, 2, {0x82, 0xA0, '?', 'b', 0}},
      {kmbcs, {'a', 0x01, 0x82, 0x10, 0x10, 0xB1}, kToNul, 2 | 4, {'a', 0xB1, 0}},
      // A counted source: two characters, the pair whole.
      {japanese, {'a', 0x82, 0xA0, 'b'}, 2, 0, {'a', 0x82, 0xA0}},
      {kmbcs, {'a', 0x10, 0x82, 0xA0, 'b'}, 2, 0, {'a', 0x82, 0xA0}},
  };
  for (const Case& c : cases) {
    const Outcome o = Xlate(sjis, c.src, c.text, 32, c.length, 0, c.flags);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(Bytes(o.out.begin(), o.out.begin() + static_cast<long>(c.want.size())), c.want) << Hex(c.text);
  }
  // A lead byte cut off by the count or the terminator is never read past.
  const Outcome o = Xlate(sjis, japanese, {'a', 0x82}, 8, 2, 1, 0);
  EXPECT_EQ(o.detail.sourceBytes, 2u);
  EXPECT_TRUE(o.canariesIntact);
  const Outcome t = Xlate(sjis, kmbcs, {0x10, 0x82}, 8, kToNul, 0, 2);
  EXPECT_LE(t.detail.sourceBytes, 2u);
  // The room: a pair is never split.
  const Outcome r = Xlate(sjis, japanese, {0x82, 0xA0, 0x82, 0xA2}, 3, kToNul, 0, 0);
  EXPECT_EQ(r.status, 0x601u);
  EXPECT_EQ(r.out, (Bytes{0x82, 0xA0, kCanary}));
  EXPECT_EQ(r.detail.outputBytes, 4u);
  EXPECT_TRUE(r.canariesIntact);
}

// CSID_CP850 takes group 1's bytes as they stand.  The table library holds
// no table for it, so the engine runs without one.
TEST_F(XlateTest, Group1ShortcutIntoCharset9) {
  const wpSTRSession kmbcs = Open(CSID_KMBCS), other = Open(CSID_8859_1);
  QNO_INFO* src = KNL_session(kmbcs);
  QNO_INFO* dst = KNL_session(other);
  ASSERT_EQ(KNL_set_info_charset(dst, CSID_CP850, 0), 0u);
  KNL_set_info_table(dst, 1, nullptr);
  std::uint8_t text[] = {'a', 0x82, 0x06, 0x80, 'b', 0x01, 0x99, 0};
  std::uint8_t out[16] = {};
  wptSTRDetailStructTag d{};
  ASSERT_EQ(KNL_xlate_string(text, kToNul, src, out, sizeof out, 2 | 4, dst, &d), 0u);
  // Bare bytes run as they stand; group forms need the table, which is missing.
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{'a', 0x82, 'b', 0}));
  EXPECT_EQ(d.resultFlags, 1u);
  EXPECT_EQ(d.sourceChars, 5u);
  EXPECT_EQ(d.translatedChars, 3u);
  // Another optimization group: the group-1 form is written as its byte.
  ASSERT_EQ(KNL_set_info_charset(src, CSID_KMBCS, kGroupJapanese), 0u);
  std::uint8_t grouped[] = {'c', 0x01, 0x82, 0x01, 'd', 0};
  d = {};
  ASSERT_EQ(KNL_xlate_string(grouped, kToNul, src, out, sizeof out, 2 | 4, dst, &d), 0u);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x82, 0})) << "without a table ASCII has nothing to go through";
}

}  // namespace
