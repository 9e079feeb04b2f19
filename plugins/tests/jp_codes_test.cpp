// The "jp" module's pair mappings between JIS X 0208 and Shift-JIS, built
// into the test (the module exports only its init entry): the inverse
// mapping against Python's codecs and as a round trip over every pair.
#include <gtest/gtest.h>

#include "codec_oracle.h"
#include "jp_codes.h"

namespace {

constexpr int kJisFirst = 0x21;
constexpr int kJisLast = 0x7E;

TEST(JpCodes, SjisToJisMatchesPythonCodecsOverEveryJisPair) {
  // Every JIS row and cell as EUC-JP, decoded and encoded again as
  // Shift-JIS by Python: the pairs the codecs know.
  std::vector<Bytes> euc;
  for (int j1 = kJisFirst; j1 <= kJisLast; ++j1)
    for (int j2 = kJisFirst; j2 <= kJisLast; ++j2)
      euc.push_back({static_cast<std::uint8_t>(j1 | 0x80), static_cast<std::uint8_t>(j2 | 0x80)});
  auto sjis = RunCodecOracle({"transcode", "euc_jp", "shift_jis"}, euc);
  ASSERT_EQ(sjis.size(), euc.size());
  int known = 0;
  for (std::size_t i = 0; i < euc.size(); ++i) {
    if (!sjis[i] || sjis[i]->size() != 2) continue;
    ++known;
    std::uint8_t jis[2];
    sjis2jis((*sjis[i])[0], (*sjis[i])[1], jis);
    EXPECT_EQ(jis[0], euc[i][0] & 0x7F) << Hex(*sjis[i]);
    EXPECT_EQ(jis[1], euc[i][1] & 0x7F) << Hex(*sjis[i]);
  }
  EXPECT_GT(known, 6800);  // JIS X 0208 holds 6879 characters
}

TEST(JpCodes, RoundTripOverEveryPairAndUserAreaCopied) {
  for (int j1 = kJisFirst; j1 <= kJisLast; ++j1) {
    for (int j2 = kJisFirst; j2 <= kJisLast; ++j2) {
      std::uint8_t s[2], j[2];
      jis2sjis(static_cast<std::uint8_t>(j1), static_cast<std::uint8_t>(j2), s);
      ASSERT_TRUE(JpIsSjisLead(s[0]) && JpIsSjisTrail(s[1])) << j1 << " " << j2;
      sjis2jis(s[0], s[1], j);
      ASSERT_EQ(j[0], j1) << std::hex << j1 << " " << j2;
      ASSERT_EQ(j[1], j2) << std::hex << j1 << " " << j2;
    }
  }
  // Lead bytes 0xF0 and more belong to no JIS row: both bytes unchanged.
  for (int s1 = 0xF0; s1 <= 0xFC; ++s1) {
    for (int s2 : {0x40, 0x7E, 0x80, 0x9E, 0x9F, 0xFC}) {
      std::uint8_t j[2];
      sjis2jis(static_cast<std::uint8_t>(s1), static_cast<std::uint8_t>(s2), j);
      EXPECT_EQ(j[0], s1);
      EXPECT_EQ(j[1], s2);
    }
  }
}

}  // namespace
