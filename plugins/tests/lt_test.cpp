// The "lt" module through its init entry: no body detection, the record
// chosen by the KMBCS group in body and header cutting, raw inbound
// headers only as language 0, and the measuring of raw and Q header text.
#include <vector>

#include "lpack_fixture.h"

namespace {

// Checks the module mostly through tables of input and expected result, with one loaded instance
// per test. The constants are single characters as a group byte followed by a code byte, and the
// cases join them to show where a run must end. Tests that depend on aliases or on the language
// index load a second instance beside the fixture's, since both are settled at init. Lengths are
// counted in bytes of the text, while folds and room are counted in columns.
const std::string kLatin = B({0x01, 0x82});      // é in group 1
const std::string kCyrillic = B({0x05, 0xB0});   // А
const std::string kCyrillic2 = B({0x05, 0xB1});  // Б
const std::string kTurkish = B({0x08, 0xFD});    // ı
const std::string kGreek = B({0x02, 0xE1});      // α
// Both cutters refuse this group, but with different codes: CharsetUnsupported for a body and
// Unsupported for a header.
const std::string kEmptyGroup = B({0x07, 0xA0});

class LtModule : public ::testing::Test {
 protected:
  // A fatal check here skips the test body, so no slot is called through an entry that init did
  // not fill.
  void SetUp() override { ASSERT_EQ(lt.initResult, MTAi18nE_Success); }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Select(LoadedModule& module, const char* name, std::int32_t csid) {
    const I18nDefaultCharsetValue value{name, csid};
    ASSERT_EQ(module.entry.slots.config(module.context(), "defaultCharset", &value), 0) << name;
  }
  LoadedModule lt{"lt"};
};

TEST_F(LtModule, NeverClaimsABody) {
  I18nCharsetInfo out{};
  for (const std::string& data : {std::string(), std::string("ascii"), B({0xE9}), std::string("\x1b$B")})
    EXPECT_EQ(lt.Detect(data, &out), MTAi18nE_NotMine);
  // The descriptor names a file that does not exist. The expected FileOpen shows that the module
  // opens the body before it declines, and passes the pipe's error on.
  MTAi18nDataDesc missing{1, 0, const_cast<char*>("/nonexistent/lt-body")};
  EXPECT_EQ(lt.entry.slots.detectCS(lt.context(), &missing, &out), MTAi18nE_FileOpen);
}

// length and charset count only when code is 0; refused cases hold placeholders there.
struct CutCase {
  const char* what;
  std::string text;
  int code;
  std::uint32_t length;
  const char* charset;
};

// Lengths include the group bytes: "caf" plus one character of group 1 is 3 + 2 = 5. A run takes
// ASCII along with its group, and bare bytes join only ASCII or group 1, so a Greek character
// followed by 0x82 stops at 2. The empty run is a body whose single byte is zero.
TEST_F(LtModule, BodyCutterTable) {
  const std::vector<CutCase> cases = {
      {"ASCII", "abc\r\ndef", 0, 8, "US-ASCII"},
      {"bare bytes are Latin 1", "caf\x82 ok", 0, 7, "ISO-8859-1"},
      {"group 1", "caf" + kLatin, 0, 5, "ISO-8859-1"},
      {"bare bytes after group 1", kLatin + "\x82", 0, 3, "ISO-8859-1"},
      {"Greek", kGreek + " x", 0, 4, "ISO-8859-7"},
      {"Cyrillic with the default Latin 1", kCyrillic + kCyrillic2, 0, 4, "ISO-8859-5"},
      {"Turkish", kTurkish, 0, 2, "ISO-8859-9"},
      {"Latin 2", B({0x06, 0xA5}), 0, 2, "ISO-8859-2"},
      {"Arabic", B({0x04, 0xC7}), 0, 2, "ISO-8859-6"},
      {"Hebrew", B({0x03, 0xE0}), 0, 2, "ISO-8859-8"},
      {"another group ends the run", kGreek + kCyrillic, 0, 2, "ISO-8859-7"},
      {"a bare byte ends a Greek run", kGreek + "\x82", 0, 2, "ISO-8859-7"},
      {"a Japanese group ends the run", "ab" + B({0x10, 0x93, 0xFA}), 0, 2, "US-ASCII"},
      {"0xFF is taken", "a\xff", 0, 2, "US-ASCII"},
      {"group 7 has no charset", kEmptyGroup, MTAi18nE_CharsetUnsupported, 0, ""},
      {"a group cut short", "a" + B({0x05}), MTAi18nE_BadValue, 0, ""},
      {"empty run", std::string(1, '\0'), MTAi18nE_NotMine, 0, ""},
  };
  for (const CutCase& c : cases) {
    I18nFragment out{};
    EXPECT_EQ(lt.CutBody(c.text, 0, &out), c.code) << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(out.length, c.length) << c.what;
    EXPECT_STREQ(out.charset.name, c.charset) << c.what;
  }
}

// Blanks are dropped from the end of a run only before '<' or '>': "Ren", the two-byte character
// and " Dupont" make 3 + 2 + 7 = 12, without the blank before the address. Before another group
// the blank stays, so "caf", 0x82 and a blank give 5.
TEST_F(LtModule, HeaderCutterTable) {
  const std::vector<CutCase> cases = {
      {"pure ASCII is not claimed", "Hello world", MTAi18nE_NotMine, 0, ""},
      {"a display name before an address", "Ren" + kLatin + " Dupont <rd@example.org>", 0, 12, "ISO-8859-1"},
      {"blanks before '>' too", "x" + kLatin + " \t >", 0, 3, "ISO-8859-1"},
      {"bare bytes take the current record", "caf\x82 au lait", 0, 12, "ISO-8859-1"},
      {"Turkish", kTurkish + "x", 0, 3, "ISO-8859-9"},
      {"Cyrillic", kCyrillic + " " + kCyrillic2, 0, 5, "ISO-8859-5"},
      {"another group ends the run", kCyrillic + kGreek, 0, 2, "ISO-8859-5"},
      {"a bare byte ends a group's run", kCyrillic + "\x82", 0, 2, "ISO-8859-5"},
      {"a group ends a bare byte's run", "caf\x82 " + kCyrillic, 0, 5, "ISO-8859-1"},
      {"a Japanese character ends the run", "caf" + kLatin + " " + B({0x10, 0x93, 0xFA}), 0, 6, "ISO-8859-1"},
      {"0xFF ends the run", kLatin + "\xff", 0, 2, "ISO-8859-1"},
      {"group 7", kEmptyGroup, MTAi18nE_Unsupported, 0, ""},
      {"'<' first", "<x" + kLatin, MTAi18nE_NotMine, 0, ""},
  };
  for (const CutCase& c : cases) {
    I18nFragment out{};
    std::size_t advanced = 0;
    EXPECT_EQ(lt.CutHeaderKMBCS(c.text, &out, &advanced), c.code) << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(out.length, c.length) << c.what;
    // The pointer must move by exactly the fragment's length, or the next cut would skip or repeat
    // text.
    EXPECT_EQ(advanced, c.length) << c.what;
    EXPECT_STREQ(out.charset.name, c.charset) << c.what;
  }
}

// The current record decides for bare header bytes, but a Cyrillic group follows it only when it
// is the first added alias.
TEST_F(LtModule, CyrillicKeepsACyrillicDefault) {
  I18nFragment out{};
  std::size_t advanced = 0;
  // KOI8-R current: Cyrillic is still cut as ISO-8859-5.
  Select(lt, "KOI8-R", CSID_KOI8R);
  ASSERT_EQ(lt.CutBody(kCyrillic, 0, &out), 0);
  EXPECT_STREQ(out.charset.name, "ISO-8859-5");
  // Bare bytes of a header take the current record.
  ASSERT_EQ(lt.CutHeaderKMBCS("\x82", &out, &advanced), 0);
  EXPECT_STREQ(out.charset.name, "KOI8-R");
  // The first added record (an alias of ISO-8859-5) is kept when current.
  LpackSetIni("SMTP_LT_ISO-8859-5", "cyrillic, iso-ir-144");
  // Init reads the variable, so it is set before this load and can be cleared right after without
  // losing the aliases.
  LoadedModule aliased("lt");
  LpackClearIni();
  Select(aliased, "cyrillic", 36);
  ASSERT_EQ(aliased.CutBody(kCyrillic, 0, &out), 0);
  EXPECT_STREQ(out.charset.name, "cyrillic");
  ASSERT_EQ(aliased.CutHeaderKMBCS(kCyrillic, &out, &advanced), 0);
  EXPECT_STREQ(out.charset.name, "cyrillic");
  // Both aliases are selected with the same CSID, so only the name tells them apart. The second
  // one is not kept, and the cut falls back to the built-in record.
  Select(aliased, "iso-ir-144", 36);
  ASSERT_EQ(aliased.CutBody(kCyrillic, 0, &out), 0);
  EXPECT_STREQ(out.charset.name, "ISO-8859-5");
}

TEST_F(LtModule, InboundHeadersOnlyAsLanguageZero) {
  // The fixture's own instance runs at index 1, so the same text is refused there and accepted
  // here.
  LoadedModule first("lt", 0);
  I18nFragment out{};
  std::size_t advanced = 0;
  const std::string text = "Re: caf\xe9 x";
  EXPECT_EQ(lt.CutHeaderNet(text, &out, &advanced), MTAi18nE_NotMine);
  ASSERT_EQ(first.CutHeaderNet(text, &out, &advanced), 0);
  EXPECT_EQ(advanced, text.size());
  EXPECT_EQ(out.length, text.size());
  EXPECT_STREQ(out.charset.name, "ISO-8859-1");
  // Text without 8-bit bytes is refused even at index 0.
  EXPECT_EQ(first.CutHeaderNet("Re: plain", &out, &advanced), MTAi18nE_NotMine);
}

// In Q the room r is fold - start - 17. At fold 23, r = 6 holds two characters of three columns
// each, 4 bytes of text. At fold 22, r = 5 holds a TAB as =09 and two letters, 3 bytes. At fold
// 75, 58 / 3 gives 19 bare bytes. At fold 19, r = 2 counts as no room even for ASCII, and force
// then allows up to 3 bytes of whole characters.
TEST_F(LtModule, CountTable) {
  struct Case {
    const char* what;
    int headerEncoding;
    // Columns: start is where the line already stands, and fold is the limit it must not pass.
    std::uint32_t start, fold;
    std::string text;
    bool force;
    int code;
    std::uint32_t bytes;
  } cases[] = {
      // ISO-8859-1 in Q: overhead 10 + 7 = 17.
      {"Q: a group is three columns, within r = 6", -1, 0, 23, kLatin + kLatin + kLatin, false, 0, 4},
      {"Q: ASCII one column each, within r", -1, 0, 23, "abcdefghij", false, 0, 6},
      {"Q: TAB is one byte written =09, not a group", -1, 0, 22, "\tabcdef", false, 0, 3},
      {"Q: a bare 8-bit byte is written =XX", -1, 0, 23, "\xe9\xe9\xe9", false, 0, 2},
      {"Q: bare 8-bit bytes at fold 75: r = 58", -1, 0, 75, std::string(40, '\xe9'), false, 0, 19},
      {"Q: '=', '?' and '_' are written =XX, a blank '_'", -1, 0, 23, "= ?_", false, 0, 2},
      {"Q: no room", -1, 0, 19, "abc", false, 0, 0},
      {"Q: no room, forced: whole characters within 3 bytes", -1, 0, 19, kLatin + kLatin, true, 0, 2},
      {"Q: no room, forced, ASCII", -1, 0, 19, "abcd", true, 0, 3},
      {"raw: it fits", MTAi18nENONE, 0, 20, "abc def", false, 0, 7},
      {"raw: before the last blank", MTAi18nENONE, 0, 6, "abc def", false, 0, 3},
      {"raw: no blank", MTAi18nENONE, 0, 3, "abcdef", false, 0, 0},
      {"raw: no blank, forced: the room", MTAi18nENONE, 0, 3, "abcdef", true, 0, 3},
      {"raw: forced, never inside a group", MTAi18nENONE, 0, 3, kLatin + kLatin, true, 0, 2},
      {"raw: forced without room: one character", MTAi18nENONE, 5, 5, kLatin, true, 0, 2},
      {"raw: a blank at the start is no break", MTAi18nENONE, 0, 3, " abcdef", true, 0, 3},
      {"base64 is not usable", MTAi18nEBASE64, 0, 75, "abc", false, MTAi18nE_HeaderEncoding, 0},
      {"another encoding", MTAi18nEUUENCODE, 0, 75, "abc", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t bytes = 0;
    EXPECT_EQ(lt.Count("ISO-8859-1", c.start, c.fold, c.text, &bytes, c.force, c.headerEncoding), c.code) << c.what;
    // A refused encoding leaves the count unchecked.
    if (c.code == 0) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
  }
}

TEST_F(LtModule, CountsEndBetweenCharactersForEveryRoom) {
  // Second bytes of groups 1 and 6 include blanks and TABs: the counts step
  // by character as the cutters do.
  const std::string text = "a" + B({0x01, 0x20}) + kLatin + "\t" + B({0x06, 0x09}) + " b" + kLatin + kLatin;
  // One flag per offset, including the end of the text, marks where a count may stop. The blank at
  // offset 2 and the TAB at offset 7 are second bytes and stay false.
  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t at = 0; at <= text.size();) {
    boundary[at] = true;
    if (at == text.size()) break;
    // Bytes 1 to 8 open a two-byte character; TAB is 9, so it steps alone.
    at += (text[at] >= 1 && text[at] <= 8) ? 2 : 1;
  }
  for (int encoding : {static_cast<int>(MTAi18nENONE), static_cast<int>(MTAi18nEQP)}) {
    // The low folds lie below the Q overhead of 17, so cases without any room are covered too.
    for (std::uint32_t fold = 0; fold < 50; ++fold) {
      for (bool force : {false, true}) {
        std::uint32_t bytes = 0;
        // A fatal check, because Count presets bytes to 0xFFFFFFFF and the lookup below would then
        // read far outside boundary.
        ASSERT_EQ(lt.Count("ISO-8859-1", 0, fold, text, &bytes, force, encoding), 0);
        EXPECT_TRUE(boundary[bytes]) << "encoding " << encoding << " fold " << fold << ": " << bytes;
        if (force) {
          // With force the count must not be zero, or a caller that cuts piece by piece would
          // never advance.
          EXPECT_GT(bytes, 0u);
        }
      }
    }
  }
}

TEST_F(LtModule, RecordsAndQuery) {
  const char* names[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                         "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "KOI8-R"};
  for (int i = 0; i < 10; ++i) {
    const I18nCharsetInfo r = lt.Record(names[i]);
    // A record's type equals its position in this list, and the nine ISO records have consecutive
    // CSIDs; KOI8-R stands outside that row.
    EXPECT_EQ(r.type, i);
    EXPECT_EQ(r.CSID, i < 9 ? CSID_8859_1 + i : CSID_KOI8R);
    EXPECT_EQ(r.headerEncoding, MTAi18nEQP);
    EXPECT_EQ(r.bodyEncoding, MTAi18nEQP);
  }
  std::uint32_t value = 0;
  EXPECT_EQ(lt.entry.slots.query(lt.context(), "forceFoldLines", &value), MTAi18nE_UnknownQuery);
}

}  // namespace
