// The built-in tables of the converters: ISO-2022 sets, the eighth-bit
// rule, the T.61 accents (against Unicode's normalization) and the Big5
// user-defined characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "big5udc.h"
#include "codec_oracle.h"
#include "iso2022table.h"
#include "t61accents.h"

namespace {

TEST(SwitchTable, Lookups) {
  EXPECT_EQ(wpSTRIValidISO2022CharSet(CSID_ASCII), 1);
  EXPECT_EQ(wpSTRIValidISO2022CharSet(CSID_ISO2022_JPMB), 31);
  EXPECT_EQ(wpSTRIValidISO2022CharSet(CSID_KSC5601), 34);
  EXPECT_EQ(wpSTRIValidISO2022CharSet(CSID_UCS2), 0);  // its first row (37) is never designated
  EXPECT_EQ(wpSTRIValidISO2022CharSet(CSID_KMBCS), 0);
  EXPECT_EQ(wpSTRIFindISO2022CharSet('B', kSet94), 3);      // ESC ( B: US-ASCII
  EXPECT_EQ(wpSTRIFindISO2022CharSet('B', kSetMultiByte), 33);  // ESC $ B
  EXPECT_EQ(wpSTRIFindISO2022CharSet('C', kSetMultiByte), 34);  // ESC $ ( C: KS C 5601
  EXPECT_EQ(wpSTRIFindISO2022CharSet('A', kSet96), 19);     // ESC - A: ISO 8859-1
  EXPECT_EQ(wpSTRIFindISO2022CharSet('Z', kSet96), 0);
  EXPECT_EQ(SwitchTable[GetCharsetFromTable(0x13)].charset, CSID_GB);  // row 32
  EXPECT_EQ(GetCharsetFromTable(0x01), 19);
  EXPECT_EQ(GetCharsetFromTable(0x11), 34);
  EXPECT_EQ(GetCharsetFromTable(0x07), 0);
  EXPECT_EQ(wpSTRGetBitEightFlag(0), kEighthBitKeep);
  EXPECT_EQ(wpSTRGetBitEightFlag(CSID_KSC5601), kEighthBitFirstOfPair);
  EXPECT_EQ(wpSTRGetBitEightFlag(CSID_ISO2022_JPMB), kEighthBitKeep);
  EXPECT_EQ(wpSTRGetBitEightFlag(CSID_8859_1), kEighthBitAll);
  EXPECT_EQ(wpSTRGetBitEightFlag(999), kEighthBitAll);
  EXPECT_EQ(SwitchTable[kSwitchTableRows - 1].charset, 0);
}

// Every charset id is an ISO-2022 charset exactly when the first row that
// carries it is designated at all, and the answer is that row.
TEST(SwitchTable, EveryCharsetIsAnsweredByItsFirstRow) {
  for (std::uint32_t charset = 0; charset <= 0xFFFF; ++charset) {
    int want = 0;
    for (int row = 1; SwitchTable[row].charset != 0; ++row) {
      if (SwitchTable[row].charset != charset) continue;
      want = (SwitchTable[row].flags & kSetSizeMask) == kSetNever ? 0 : row;
      break;
    }
    ASSERT_EQ(wpSTRIValidISO2022CharSet(static_cast<std::uint16_t>(charset)), want) << charset;
  }
}

TEST(SwitchTable, EighthBitRules) {
  struct Case {
    std::string in;
    std::int32_t length;
    std::uint8_t rule;
    std::string want;
  } cases[] = {
      {"ab\x0e" "c", -1, kEighthBitAll, "\xE1\xE2\x0e" "c"},     // stops at a control byte
      {"ab\x8E" "c", -1, kEighthBitAll, "\xE1\xE2\x8E" "c"},     // and at a single shift
      {"abcd", -1, kEighthBitFirstOfPair, "\xE1" "b\xE3" "d"},
      {"abcd", 1, kEighthBitAll, "\xE1\xE2" "cd"},              // length 1 covers two bytes
      {"abcd", 1, kEighthBitFirstOfPair, "\xE1" "bcd"},
      {"abcd", 0, kEighthBitAll, "\xE1" "bcd"},
      {"abcd", -1, kEighthBitKeep, "abcd"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> text(c.in.begin(), c.in.end());
    text.push_back(0);
    wpSTRSetEighthBit(text.data(), c.length, c.rule);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data()), c.in.size()), c.want) << c.in << " " << c.length;
  }
}

// Each accented letter is its base letter with the combining accent, in
// Unicode's composed form; a spacing accent decomposes to a space and the
// combining accent where Unicode gives it a decomposition.
TEST(T61Accents, AgreeWithUnicodeNormalization) {
  const std::uint16_t combining[16] = {0, 0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307,
                                       0x0308, 0, 0x030A, 0x0327, 0, 0x030B, 0x0328, 0x030C};
  std::vector<Bytes> letters, spaces;
  std::vector<std::uint16_t> letterUnits, spaceUnits, spaceAccents;
  for (int accent = kT61FirstAccent; accent <= kT61LastAccent; ++accent) {
    const T61Accent* list = T61AccentList(static_cast<std::uint8_t>(accent));
    if (list == nullptr) {
      EXPECT_EQ(combining[accent - kT61FirstAccent], 0) << accent;
      continue;
    }
    for (; list->base != 0; ++list) {
      const std::uint16_t comb = combining[accent - kT61FirstAccent];
      EXPECT_EQ(T61FindAccented(static_cast<std::uint8_t>(accent), list->base), list);
      if (list->base == ' ') {
        spaces.push_back(UnitsToBigEndian({list->unit}));
        spaceUnits.push_back(list->unit);
        spaceAccents.push_back(comb);
      } else {
        letters.push_back(UnitsToBigEndian({list->base, comb}));
        letterUnits.push_back(list->unit);
      }
    }
  }
  EXPECT_EQ(letters.size() + spaces.size(), 168u);
  const auto nfc = RunCodecOracle({"normalize", "NFC"}, letters);
  for (std::size_t i = 0; i < letters.size(); ++i)
    EXPECT_EQ(BigEndianToUnits(nfc[i].value_or(Bytes{})), std::vector<std::uint16_t>{letterUnits[i]}) << Hex(letters[i]);
  const auto nfkd = RunCodecOracle({"normalize", "NFKD"}, spaces);
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    const std::vector<std::uint16_t> got = BigEndianToUnits(nfkd[i].value_or(Bytes{}));
    if (spaceUnits[i] == 0x0060 || spaceUnits[i] == 0x005E || spaceUnits[i] == 0x02C7) {
      EXPECT_EQ(got, std::vector<std::uint16_t>{spaceUnits[i]});  // no decomposition in Unicode
    } else {
      EXPECT_EQ(got, (std::vector<std::uint16_t>{0x20, spaceAccents[i]})) << std::hex << spaceUnits[i];
    }
  }
}

TEST(T61Accents, KmbcsForms) {
  std::uint8_t out[3];
  // e acute: a Latin-1 letter of group 1 is one byte in a group-1 session.
  EXPECT_EQ(T61AccentKmbcs(*T61FindAccented(0xC2, 'e'), 1, out), 1u);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(T61AccentKmbcs(*T61FindAccented(0xC2, 'e'), 0, out), 2u);
  EXPECT_EQ(out[0], 0x01);
  // Circumflex and space: plain ASCII.
  EXPECT_EQ(T61AccentKmbcs(*T61FindAccented(0xC3, ' '), 1, out), 1u);
  EXPECT_EQ(out[0], 0x5E);
  // g acute: a three-byte Unicode-group character.
  EXPECT_EQ(T61AccentKmbcs(*T61FindAccented(0xC2, 'g'), 1, out), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), (std::vector<std::uint8_t>{0x14, 0x01, 0xF5}));
  // A group-1 character below 0x80 keeps its group byte: a bare 0x6C would be "l".
  EXPECT_EQ(T61AccentKmbcs(*T61FindAccented(0xC4, ' '), 1, out), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 2), (std::vector<std::uint8_t>{0x01, 0x6C}));
  EXPECT_EQ(T61AccentKmbcs(*T61FindAccented(0xCF, 'C'), 6, out), 1u);  // 06 AC in a group-6 session
  EXPECT_EQ(T61FindAccented(0xC1, 'x'), nullptr);
  EXPECT_EQ(T61FindAccented(0xC9, 'a'), nullptr);
  EXPECT_EQ(T61FindAccented(0x41, 'a'), nullptr);
}

TEST(Big5Udc, RangesAndMicrosoftAdditions) {
  EXPECT_EQ(Big5UdcToUnicode(0xC6A1), 0xF6B1);
  EXPECT_EQ(Big5UdcToUnicode(0xC8FE), 0xF848);
  EXPECT_EQ(Big5UdcToUnicode(0xC77F), 0);
  EXPECT_EQ(Big5UdcToUnicode(0xF9D6), 0x7881);
  EXPECT_EQ(Big5UdcToUnicode(0xF9FE), 0x2593);
  EXPECT_EQ(Big5UdcToUnicode(0xF9FF), 0);
  EXPECT_EQ(UnicodeToBig5Udc(0x2550), 0xF9F9);
  EXPECT_EQ(UnicodeToBig5Udc(0xF849), 0);
  for (std::uint32_t code = 0x8140; code <= 0xFEFE; ++code) {
    const std::uint16_t u = Big5UdcToUnicode(static_cast<std::uint16_t>(code));
    if (u != 0) {
      EXPECT_EQ(UnicodeToBig5Udc(u), code);
    }
  }
}

// The Microsoft additions agree with ICU's Big5 (the CP950 variant).
TEST(Big5Udc, MicrosoftAdditionsAgreeWithIcu) {
  std::string bytes;
  for (int code = 0xF9D6; code <= 0xF9FE; ++code) {
    bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
  }
  char name[] = "/tmp/big5udc_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const std::string command = std::string("uconv -f windows-950 -t UTF-16BE ") + name;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  Bytes out;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(pclose(pipe), 0);
  unlink(name);
  const std::vector<std::uint16_t> units = BigEndianToUnits(out);
  ASSERT_EQ(units.size(), 41u);
  for (int i = 0; i < 41; ++i) EXPECT_EQ(Big5UdcToUnicode(static_cast<std::uint16_t>(0xF9D6 + i)), units[i]) << i;
}

}  // namespace
