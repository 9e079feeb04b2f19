// The "un" module through its init entry: it claims every body and the
// rest of every outbound body, runs of non-ASCII KMBCS in headers (TAB, CR
// and LF are ASCII), never raw inbound headers, and measures base64 words.
#include <vector>

#include "lpack_fixture.h"

namespace {

// Exercises the module with a two-byte and a three-byte character, so that byte counts and
// character counts differ. Each test uses the fixture's instance, and only the alias test loads
// another, because aliases are taken in at init. Expected lengths are bytes of input, while the
// room in the count table is in columns of encoded output.
const std::string kLatin = B({0x01, 0x82});
const std::string kJapanese = B({0x10, 0x93, 0xFA});

class UnModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(un.initResult, MTAi18nE_Success); }
  LoadedModule un{"un"};
};

TEST_F(UnModule, ClaimsEveryBody) {
  I18nCharsetInfo out{};
  for (const std::string& data : {std::string(), std::string("ascii"), B({0xE9, 0x1B})}) {
    EXPECT_EQ(un.Detect(data, &out), 0);
    EXPECT_STREQ(out.name, "unicode-1-1-utf-7");
    EXPECT_EQ(out.CSID, CSID_UTF7);
  }
  I18nFragment fragment{};
  // The body is 3 + 3 + 2 = 8 bytes; from offset 2 the fragment takes the remaining 6, line end
  // included.
  ASSERT_EQ(un.CutBody("abc" + kJapanese + "\r\n", 2, &fragment), 0);
  EXPECT_EQ(fragment.start, 2u);
  EXPECT_EQ(fragment.length, 6u);
  std::size_t advanced = 0;
  EXPECT_EQ(un.CutHeaderNet("caf\xe9", &fragment, &advanced), MTAi18nE_NotMine);
}

// The second byte of a character never ends a run, even when it looks like ASCII: 01 41, 10 93 FA
// and a bare 82 make 2 + 3 + 1 = 6, and the "x" ends it.
TEST_F(UnModule, HeaderCutterTable) {
  struct Case {
    const char* what;
    std::string text;
    int code;
    std::uint32_t length;
  } cases[] = {
      {"ASCII is not claimed", "abc", MTAi18nE_NotMine, 0},
      {"TAB is ASCII", "\tabc", MTAi18nE_NotMine, 0},
      {"CR LF is ASCII", "\r\nabc", MTAi18nE_NotMine, 0},
      {"a code-page character", kLatin + "abc", 0, 2},
      {"a run ends at TAB", kLatin + "\t" + kLatin, 0, 2},
      {"a run ends at LF", kLatin + "\n" + kLatin, 0, 2},
      {"whole characters whatever their second byte", B({0x01, 0x41}) + kJapanese + "\x82" + "x", 0, 6},
      {"a character cut short at the end", B({0x10, 0x93}), 0, 2},
  };
  for (const auto& c : cases) {
    I18nFragment out{};
    std::size_t advanced = 0;
    EXPECT_EQ(un.CutHeaderKMBCS(c.text, &out, &advanced), c.code) << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(out.length, c.length) << c.what;
    EXPECT_EQ(advanced, c.length) << c.what;
    EXPECT_STREQ(out.charset.name, "unicode-1-1-utf-7") << c.what;
  }
}

// At fold 40, 16 columns of base64 carry 12 bytes. Three characters are 48 bits, 8 digits plus "+"
// and "-", so 10 bytes fit; a fourth needs 11 + 2 = 13. The three take 2 + 3 + 2 = 7 bytes of
// text. At fold 36, 9 bytes hold two characters (6 + 2 = 8). At fold 28, 3 bytes cannot hold even
// one, which needs 5, so only force yields a count.
TEST_F(UnModule, CountTable) {
  const std::string text = kLatin + kJapanese + kLatin + kLatin + kLatin;  // 11 bytes, 5 characters
  struct Case {
    const char* what;
    int headerEncoding;
    std::uint32_t fold;
    std::string text;
    bool force;
    int code;
    std::uint32_t bytes;
  } cases[] = {
      // unicode-1-1-utf-7: overhead 17 + 7 = 24.
      // n characters are "+", 16n bits in base64 and "-" in UTF-7.
      {"B: 16 columns hold 12 bytes: three characters", -1, 40, text, false, 0, 7},
      {"B: 12 columns hold 9 bytes: two characters", -1, 36, text, false, 0, 5},
      {"B: 4 columns hold 3 bytes: no character", -1, 28, text, false, 0, 0},
      {"B: 4 columns, forced: one character", -1, 28, text, true, 0, 2},
      {"B: no room", -1, 24, text, false, 0, 0},
      {"B: no room, forced: one character", -1, 24, kJapanese + kLatin, true, 0, 3},
      {"B: empty text", -1, 75, "", true, 0, 0},
      {"Q is not usable", MTAi18nEQP, 75, text, false, MTAi18nE_HeaderEncoding, 0},
      {"raw: it fits", MTAi18nENONE, 20, "abc", false, 0, 3},
      {"raw: 10 columns hold \"+\", three characters in 8, \"-\"", MTAi18nENONE, 10, text, false, 0, 7},
      {"raw: forced without a break", MTAi18nENONE, 3, kLatin + kLatin, true, 0, 2},
      {"another encoding", MTAi18nEUUENCODE, 75, text, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t bytes = 0;
    // The start column is 0, so the room is the fold less the 24 columns of overhead, or the whole
    // fold when raw.
    EXPECT_EQ(un.Count("unicode-1-1-utf-7", 0, c.fold, c.text, &bytes, c.force, c.headerEncoding), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
  }
}

TEST_F(UnModule, AliasAndQuery) {
  LpackSetIni("SMTP_US_ISO-10646-UTF-7", "utf-7");
  LoadedModule aliased("un");
  LpackClearIni();
  // The alias was set in lower case, so finding it here also shows that names are matched without
  // regard to case.
  EXPECT_EQ(aliased.Record("UTF-7").CSID, CSID_UTF7);
  std::uint32_t value = 0;
  EXPECT_EQ(un.entry.slots.query(un.context(), "forceFoldLines", &value), MTAi18nE_UnknownQuery);
  EXPECT_EQ(un.entry.slots.query(un.context(), "CountryCode", &value), 0);
  EXPECT_EQ(value, 1u);
}

}  // namespace
