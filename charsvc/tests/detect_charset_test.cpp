// Charset detection: the locale branches and their edge cases, texts in
// real encodings made by Python's codecs, and the JIS to Shift-JIS pair
// arithmetic checked against Python's iso2022_jp and shift_jis codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "codec_oracle.h"
#include "csdetect.h"

namespace {

constexpr std::uint32_t kNoCountry = 0;  // stands for a null country pointer

struct Locale {
  std::uint32_t country;  // kNoCountry: null
  const char* language;   // may be null
};

// Detection over a heap copy of exactly the text's bytes (no terminator),
// so that a read past the length shows under AddressSanitizer.
std::uint32_t Detect(const Bytes& text, Locale where, std::optional<std::uint32_t> length = std::nullopt) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  std::uint32_t charset = 0xDEAD;
  const std::uint32_t* country = where.country == kNoCountry ? nullptr : &where.country;
  EXPECT_EQ(wpSTRGetCharSetFromText(copy.get(), length.value_or(static_cast<std::uint32_t>(text.size())), country,
                                    where.language, &charset),
            0u);
  return charset;
}

Bytes B(const char* s) { return Bytes(s, s + std::strlen(s)); }

TEST(CharsetDetection, LocaleBranchesAndTheirEdges) {
  struct Case {
    const char* what;
    Bytes text;
    Locale where;
    std::uint32_t want;
  } cases[] = {
      {"886: EUC-TW plane 2", {0x8E, 0xA2, 0xA1, 0xA1}, {886, nullptr}, CSID_EUCTW},
      {"zh without a country: EUC-TW plane 2", {0x8E, 0xA2, 0xA1, 0xA1}, {kNoCountry, "zh"}, CSID_EUCTW},
      {"886: SS3 sequence", {'x', 0x8F, 0xA1, 0xA1, 0xB0}, {886, nullptr}, CSID_EUCTW},
      {"886: four ASCII letters", B("abcd"), {886, nullptr}, CSID_BIG5},
      {"886: shorter than four bytes", B("ab"), {886, nullptr}, CSID_BIG5},
      {"886: plane byte out of range", {0x8E, 0xB1, 0xA1, 0xA1}, {886, nullptr}, CSID_BIG5},
      {"886: sequence cut by the length", {'a', 0x8E, 0xA2, 0xA1}, {886, nullptr}, CSID_BIG5},
      {"886: zero bytes do not end the search", {0, 0, 0x8E, 0xA2, 0xA1, 0xA1}, {886, nullptr}, CSID_EUCTW},
      {"86 with zh takes the Traditional branch", {0x8E, 0xA2, 0xA1, 0xA1}, {86, "zh"}, CSID_EUCTW},
      {"86 without a language: GB for any text", B("a"), {86, nullptr}, CSID_GB},
      {"82: ISO-2022-KR designator ESC $ ) C", B("\x1b$)Cabc"), {82, nullptr}, CSID_ISO2022KR},
      {"82: ISO-2022-KR designator ESC $ ( C", B("\x1b$(C"), {82, nullptr}, CSID_ISO2022KR},
      {"ko: designator after other bytes", B("ab\x1b$)C"), {kNoCountry, "ko"}, CSID_ISO2022KR},
      {"82: other text", B("abc"), {82, nullptr}, CSID_KSC5601},
      {"82: ESC alone", B("\x1b"), {82, nullptr}, CSID_ASCII},
      {"82: designator cut by the length", B("a\x1b$)"), {82, nullptr}, CSID_KSC5601},
      {"81: ESC $ B wins over Shift-JIS pairs", {0x82, 0xA0, 0x1B, '$', 'B', 0x82, 0xA0}, {81, nullptr}, CSID_ISO2022JP},
      {"81: ESC $ @", B("\x1b$@"), {81, nullptr}, CSID_ISO2022JP},
      {"81: ESC ( J", B("\x1b(J"), {81, nullptr}, CSID_ISO2022JP},
      {"81: ESC ( I is no JIS item", B("\x1b(I"), {81, nullptr}, CSID_ASCII},
      {"81: Shift-JIS 82 A0", {0x82, 0xA0}, {81, nullptr}, CSID_SJIS},
      {"81: EUC-JP A4 A2", {0xA4, 0xA2}, {81, nullptr}, CSID_EUCJP},
      {"81: EUC-JP half-width katakana 8E B1", {0x8E, 0xB1}, {81, nullptr}, CSID_EUCJP},
      {"81: Shift-JIS half-width katakana B1 alone", {'a', 0xB1}, {81, nullptr}, CSID_SJIS},
      {"81: a lead byte before the end is one byte", {0xA4}, {81, nullptr}, CSID_SJIS},
      {"81: an invalid byte counts for nothing", {0x80, ' '}, {81, nullptr}, CSID_ASCII},
      {"81: an invalid byte before the end", {'a', 0xFF}, {81, nullptr}, CSID_ASCII},
      {"81: pairs of any high bytes may read as EUC-JP", {0xFF, 'a'}, {81, nullptr}, CSID_EUCJP},
      {"81: ASCII only", B("Hello, world"), {81, nullptr}, CSID_ASCII},
      {"no locale at all: Japanese rules", {0x82, 0xA0}, {kNoCountry, nullptr}, CSID_SJIS},
      {"a zero byte ends the Japanese scan", {'a', 0, 0x82, 0xA0}, {81, nullptr}, CSID_ASCII},
      {"a zero byte ends the Korean scan", {0, 'a'}, {82, nullptr}, CSID_ASCII},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.text, c.where), c.want) << c.what;
}

TEST(CharsetDetection, EmptyTextIsAsciiInEveryBranch) {
  for (Locale where : {Locale{886, nullptr}, Locale{82, nullptr}, Locale{86, nullptr}, Locale{81, nullptr},
                       Locale{kNoCountry, "zh"}, Locale{kNoCountry, "ko"}}) {
    EXPECT_EQ(Detect(B("abcd"), where, 0), CSID_ASCII) << where.country;
    std::uint32_t charset = 0;
    const std::uint32_t* country = where.country == kNoCountry ? nullptr : &where.country;
    EXPECT_EQ(wpSTRGetCharSetFromText(nullptr, 0, country, where.language, &charset), 0u);
    EXPECT_EQ(charset, CSID_ASCII);
  }
}

TEST(CharsetDetection, BadArgumentsAreRefused) {
  std::uint32_t charset = 0;
  EXPECT_EQ(wpSTRGetCharSetFromText("ab", 2, nullptr, nullptr, nullptr), 0x600u);
  EXPECT_EQ(wpSTRGetCharSetFromText(nullptr, 2, nullptr, nullptr, &charset), 0x600u);
  EXPECT_EQ(TwCharSetFromText(nullptr, 4, &charset), 0x600u);
  EXPECT_EQ(TwCharSetFromText("ab", 2, nullptr), 0x600u);
}

// Texts of several languages in the encodings their readers meet, made by
// Python's codecs from UTF-8.
TEST(CharsetDetection, TextsInRealEncodings) {
  const std::string japanese = "日本語のテキストです。カタカナも";
  const std::string korean = "한국어 텍스트입니다";
  const std::string chinese = "中文的文字";
  const std::string russian = "Привет, мир";
  const std::string latin = "Grüße aus Köln";
  struct Case {
    std::string text;
    const char* codec;
    Locale where;
    std::uint32_t want;
  } cases[] = {
      {japanese, "iso2022_jp", {81, "ja"}, CSID_ISO2022JP},
      {japanese, "shift_jis", {81, "ja"}, CSID_SJIS},
      {japanese, "euc_jp", {81, "ja"}, CSID_EUCJP},
      {japanese, "shift_jis", {kNoCountry, nullptr}, CSID_SJIS},
      {korean, "euc_kr", {82, "ko"}, CSID_KSC5601},
      {korean, "iso2022_kr", {82, "ko"}, CSID_ISO2022KR},
      {korean, "iso2022_kr", {kNoCountry, "ko"}, CSID_ISO2022KR},
      {chinese, "big5", {886, "zh"}, CSID_BIG5},
      {chinese, "gb2312", {86, nullptr}, CSID_GB},
      // Other locales get the Japanese rules: KOI8-R and Latin-1 letters
      // pair up as EUC-JP, a lone one at the end as half-width katakana;
      // ASCII stays ASCII.
      {russian, "koi8_r", {7, "ru"}, CSID_SJIS},
      {"Привет", "koi8_r", {7, "ru"}, CSID_EUCJP},
      {latin, "latin_1", {49, "de"}, CSID_EUCJP},
      {"plain ASCII text", "latin_1", {49, "de"}, CSID_ASCII},
  };
  std::vector<Bytes> inputs;
  for (const Case& c : cases) inputs.push_back(B(c.text.c_str()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto encoded = RunCodecOracle({"transcode", "utf_8", cases[i].codec}, {inputs[i]});
    ASSERT_EQ(encoded.size(), 1u);
    ASSERT_TRUE(encoded[0]) << cases[i].codec;
    EXPECT_EQ(Detect(*encoded[0], cases[i].where), cases[i].want) << cases[i].codec << " " << Hex(*encoded[0]);
  }
  // Python has no EUC-TW codec; the bytes of "中文" and U+4E42 (plane 2),
  // as iconv -t EUC-TW writes them.  Plane 1 alone reads as Big5.
  EXPECT_EQ(Detect({0xC4, 0xE3, 0xC5, 0xC6}, {886, "zh"}), CSID_BIG5);
  EXPECT_EQ(Detect({0xC4, 0xE3, 0x8E, 0xA2, 0xA1, 0xA1, 0xC5, 0xC6}, {886, "zh"}), CSID_EUCTW);
}

// Every JIS X 0208 pair converts as Python's codecs convert it, through
// ISO-2022-JP into Shift-JIS (pairs the codecs leave unassigned are skipped).
TEST(CharsetDetection, JisToSjisAgreesWithPythonCodecs) {
  std::vector<Bytes> jis;
  for (int j1 = 0x21; j1 <= 0x7E; ++j1)
    for (int j2 = 0x21; j2 <= 0x7E; ++j2)
      jis.push_back({0x1B, '$', 'B', std::uint8_t(j1), std::uint8_t(j2), 0x1B, '(', 'B'});
  const auto sjis = RunCodecOracle({"transcode", "iso2022_jp", "shift_jis"}, jis);
  ASSERT_EQ(sjis.size(), jis.size());
  std::size_t compared = 0, bad = 0;
  for (std::size_t i = 0; i < jis.size(); ++i) {
    if (!sjis[i] || sjis[i]->size() != 2) continue;
    std::uint8_t out[2];
    JisToSjis(jis[i][3], jis[i][4], out);
    ++compared;
    if (Bytes(out, out + 2) != *sjis[i] && ++bad < 10) ADD_FAILURE() << Hex(jis[i]) << " -> " << Hex(Bytes(out, out + 2));
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(compared, 6000u);
}

TEST(CharsetDetection, JisToSjisOutsideTheJisRows) {
  struct Case {
    std::uint8_t j1, j2, s1, s2;
  } cases[] = {
      {0x00, 0x00, 0x70, 0x7E},  // row below 0x21: negative half row
      {0x20, 0x10, 0x80, 0x8E},
      {0x7F, 0x7F, 0xF0, 0x9F},
      {0x21, 0xE1, 0x81, 0x00},  // odd row, second byte from 0xE1 on: + 0x1F
      {0x21, 0xE0, 0x81, 0x00},  // odd row, below 0xE1: + 0x20, modulo 256
      {0x5F, 0x21, 0xE0, 0x40},  // first row past the gap
  };
  for (const Case& c : cases) {
    std::uint8_t out[2];
    JisToSjis(c.j1, c.j2, out);
    EXPECT_EQ(out[0], c.s1) << int(c.j1) << "," << int(c.j2);
    EXPECT_EQ(out[1], c.s2) << int(c.j1) << "," << int(c.j2);
  }
}

}  // namespace
