// Locale names and language ids: the Windows language table both ways, the
// platform locale table and the charset of a platform locale.
#include <cstring>

#include "charsvc_fixture.h"
#include "cslocale.h"

namespace {

using LocaleTest = CharsvcTest;

// Each id splits into a low ten-bit language and a sub-language above it: 0x0409 is language 9,
// sub-language 1. The ids 60 and 55, which have no sub-language, come out as US and en.
TEST_F(LocaleTest, WindowsLanguageIds) {
  struct Case {
    std::uint16_t id;
    const char* country;
    const char* language;
  } cases[] = {
      {0x0409, "US", "en"}, {0x0804, "CN", "zh"}, {0x0807, "CH", "de"}, {0x0C0A, "ES", "e2"},
      {60, "US", "en"},     {55, "US", "en"},     {0x2C09, "US", "en"},  // sub-language 11: entry 0 of row 9
      {0x0428, "US", "en"},  // row 40 is empty: row 0
      {0x0816, "BR", "pt"},
  };
  for (const auto& c : cases) {
    // The letters are filled in beforehand so that a call which writes nothing fails the
    // comparison. Three bytes hold two letters and the NUL.
    char country[3] = "xx", language[3] = "yy";
    std::uint16_t id = c.id;
    EXPECT_EQ(wpSTRConvLangID(&id, nullptr, country, language, kLangIdToISO), 0u);
    EXPECT_STREQ(country, c.country) << std::hex << c.id;
    EXPECT_STREQ(language, c.language) << std::hex << c.id;
  }
  std::uint16_t id = 0;
  char us[] = "US", en[] = "en", xx[] = "XX";
  wpSTRConvLangID(&id, nullptr, us, en, kLangISOToId);
  EXPECT_EQ(id, 0x0409) << "the last matching entry";
  // Any value other than a real answer would do here; it shows that a failed search leaves the id
  // alone.
  id = 0x1234;
  wpSTRConvLangID(&id, nullptr, xx, en, kLangISOToId);
  EXPECT_EQ(id, 0x1234) << "unchanged without a match";
}

TEST_F(LocaleTest, PlatformLocaleNames) {
  char out[32] = "untouched";
  char us[] = "US", de_ch[] = "de_CH", ja[] = "ja", zz[] = "ZZ";
  EXPECT_EQ(wpSTRConvLangID(nullptr, out, us, nullptr, kLangCtryToPlatform), 0u);
  EXPECT_STREQ(out, "C");
  wpSTRConvLangID(nullptr, out, de_ch, nullptr, kLangPlatformToCtry);
  EXPECT_STREQ(out, "CH");
  wpSTRConvLangID(nullptr, out, nullptr, ja, kLangLangToPlatform);
  EXPECT_STREQ(out, "ja");
  wpSTRConvLangID(nullptr, out, nullptr, de_ch, kLangPlatformToLang);
  EXPECT_STREQ(out, "de");
  // A country that is not found empties the output, whereas the unknown direction 3 below leaves
  // it as it was.
  wpSTRConvLangID(nullptr, out, zz, nullptr, kLangCtryToPlatform);
  EXPECT_STREQ(out, "") << "nothing found: an empty text";
  // The previous call left an empty text, so the marker has to be put back before the next check.
  std::strcpy(out, "untouched");
  EXPECT_EQ(wpSTRConvLangID(nullptr, out, us, nullptr, 3), 0u);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(wpSTRIPlatformCtry2ISO("zh_TW"), std::string("TW"));
  EXPECT_EQ(wpSTRIPlatformLang2ISO("xx"), nullptr);
  for (const char* name : {"C", "INTL_ENG", "Intl-English", "POSIX", "iso_8859_1", "zh_TW", "tchinese"})
    EXPECT_NE(wpSTRIPlatformCtry2ISO(name), nullptr) << name;
}

TEST_F(LocaleTest, CharsetOfAPlatformLocale) {
  tlbw::Table ja;
  ja.cls = 1;
  ja.charset = CSID_EUCJP_JA;
  ja.secondCharset = CSID_UCS2;
  install({ja});
  // The 9 is there to be overwritten: the call must clear the reserved field as well as set the
  // charset.
  wptSTRCharSettag cs{0, 9};
  EXPECT_EQ(wpSTRCsidConv(&cs, "ja", 1), 0u);
  EXPECT_EQ(cs.csid, CSID_EUCJP_JA);
  EXPECT_EQ(cs.reserved, 0);
  // The locale "ko" is known but its charset has no installed table, hence 0x612; the unknown
  // locale "xx" gives 0x608. Both failures leave CSID_ASCII behind.
  EXPECT_EQ(wpSTRCsidConv(&cs, "ko", 1), 0x612u) << "no table for CSID_KSC5601";
  EXPECT_EQ(cs.csid, CSID_ASCII);
  // Without this reset the CSID_ASCII of the failure above would satisfy the next check by itself.
  cs = {5, 5};
  EXPECT_EQ(wpSTRCsidConv(&cs, "xx", 1), 0x608u);
  EXPECT_EQ(cs.csid, CSID_ASCII);
  cs = {5, 5};
  EXPECT_EQ(wpSTRCsidConv(&cs, "xx", 2), 0u);
  EXPECT_EQ(cs.csid, 5) << "direction 2 does nothing";
}

}  // namespace
