// The "languages" value: its parser, loading of plug-ins found beside the
// test binary (a good one and ones that must be left out), the rollback
// of a failed value, language information files, and configuration and
// queries addressed to one language.
#include <cstring>
#include <string>
#include <vector>

#include "i18n_fixture.h"

using LanguagesTest = I18nTest;

namespace {

struct Parsed {
  int rc;
  std::vector<I18nLangParams> entries;
};

Parsed Parse(const char* value) {
  I18nLangParams e[I18N_MAX_LANGUAGES];
  std::uint32_t n = 0;
  Parsed p;
  p.rc = I18nParseLanguages(value, e, &n);
  p.entries.assign(e, e + n);
  return p;
}

std::string Names(const Parsed& p) {
  std::string s;
  for (const auto& e : p.entries) s += (s.empty() ? "" : ",") + std::string(e.name);
  return s;
}

}  // namespace

TEST(LanguagesParse, EntriesAndSyntax) {
  struct Case {
    const char* value;
    int rc;
    const char* names;  // of the entries parsed so far
  };
  const Case cases[] = {
      {"", 0, ""},
      {nullptr, 0, ""},
      {"jp,", 0, "jp"},
      {"jp kr", 0, "jp,kr"},
      {" jp , kr ,", 0, "jp,kr"},
      {"jp/cs=x-sjis/be=base64,kr", 0, "jp,kr"},
      {"@ab_1,us", 0, "@ab_1,us"},
      {"a,b,c,d,e,f,g,h", 0, "a,b,c,d,e,f,g,h"},
      {"a,b,c,d,e,f,g,h,i", MTAi18nE_TooManyLanguages, "a,b,c,d,e,f,g,h"},
      {"jp;kr", MTAi18nE_Syntax, "jp"},
      {"jp/", MTAi18nE_Syntax, "jp"},
      {"jp/cs=", MTAi18nE_Syntax, "jp"},
      {"jp/=x", MTAi18nE_Syntax, "jp"},
      {",jp", MTAi18nE_Syntax, ""},
      {"abcdefghijklmnop", MTAi18nE_Syntax, ""},
      {"abcdefghijklmno", 0, "abcdefghijklmno"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.value);
    EXPECT_EQ(p.rc, c.rc) << (c.value ? c.value : "(null)");
    EXPECT_EQ(Names(p), c.names) << (c.value ? c.value : "(null)");
  }
}

TEST(LanguagesParse, Parameters) {
  Parsed p = Parse("jp / cs = x-sjis/be=base64 /HE=qp/countryCode=81x/wpSTRID=932/countryID=JP/languageID=ja,kr");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.entries.size(), 2u);
  const I18nLangParams& jp = p.entries[0];
  EXPECT_STREQ(jp.charset, "x-sjis");
  EXPECT_EQ(jp.bodyEncoding, 2u);
  EXPECT_EQ(jp.headerEncoding, 3u);
  EXPECT_EQ(jp.countryCode, 81u);
  EXPECT_EQ(jp.wpSTRID, 932u);
  EXPECT_STREQ(jp.countryID, "JP");
  EXPECT_STREQ(jp.languageID, "ja");

  // Bad values and unknown names are ignored (and traced).
  p = Parse("jp/countryID=JPN/languageID=j/be=base65/foo=bar/cs=abcdefghijklmnopqrstuvwxyz01234");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_STREQ(p.entries[0].countryID, "");
  EXPECT_STREQ(p.entries[0].languageID, "");
  EXPECT_EQ(p.entries[0].bodyEncoding, 0u);
  EXPECT_STREQ(p.entries[0].charset, "");
  p = Parse("jp/cs=abcdefghijklmnopqrstuvwxyz0123");
  ASSERT_EQ(p.rc, 0);
  EXPECT_STREQ(p.entries[0].charset, "abcdefghijklmnopqrstuvwxyz0123");
}

TEST_F(LanguagesTest, PluginsAreLoadedAndTheUnloadableLeftOut) {
  MTAi18nHandle* h = Open();
  ASSERT_EQ(MTAi18nConfig(h, "languages", "TT/be=qp,badver,noentry,failinit,nosuch,us"), MTAi18nE_Success);
  EXPECT_EQ(Languages(), "tt,us,us");
  const I18nLangEntry& tt = h->languages[0];
  EXPECT_EQ(tt.kind, I18N_KIND_PLUGIN);
  ASSERT_GE(tt.library, 1);
  EXPECT_NE(h->libraries[tt.library - 1], nullptr);
  // Only the one good library stays loaded.
  int loaded = 0;
  for (void* lib : h->libraries) loaded += lib != nullptr;
  EXPECT_EQ(loaded, 1);
  // The parameter reached the module; language 0 answers layer queries.
  I18nCharsetInfo cs{};
  ASSERT_EQ(MTAi18nQuery(h, "defaultCharset", &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "X-TEST");
  EXPECT_EQ(cs.bodyEncoding, MTAi18nEQP);
  std::uint32_t force = 0;
  EXPECT_EQ(MTAi18nQuery(h, "forceFoldLines", &force), MTAi18nE_Success);
  EXPECT_EQ(force, 1u);
  // Its locale opened the sessions.
  EXPECT_NE(h->kmbcsSession, 0u);

  // An empty value leaves "us" alone and frees the plug-in.
  ASSERT_EQ(MTAi18nConfig(h, "languages", ""), MTAi18nE_Success);
  EXPECT_EQ(Languages(), "us");
  for (void* lib : h->libraries) EXPECT_EQ(lib, nullptr);
}

TEST_F(LanguagesTest, TooManyLanguagesKeepsTheOldTable) {
  MTAi18nHandle* h = Open();
  ASSERT_EQ(MTAi18nConfig(h, "languages", "tt"), MTAi18nE_Success);
  void* const oldContext = h->languages[0].context;
  EXPECT_EQ(MTAi18nConfig(h, "languages", "tt,tt,tt,tt,tt,tt,tt,tt"), MTAi18nE_TooManyLanguages);
  EXPECT_EQ(MTAi18nConfig(h, "languages", "tt,tt,tt,tt,tt,tt,tt,tt,tt"), MTAi18nE_TooManyLanguages);
  EXPECT_EQ(Languages(), "tt,us");
  EXPECT_EQ(h->languages[0].context, oldContext);
  int loaded = 0;
  for (void* lib : h->libraries) loaded += lib != nullptr;
  EXPECT_EQ(loaded, 1);
  // Seven listed languages and "us" fit.
  ASSERT_EQ(MTAi18nConfig(h, "languages", "tt,tt,tt,tt,tt,tt,tt"), MTAi18nE_Success);
  EXPECT_EQ(h->languageCount, 8u);
}

TEST_F(LanguagesTest, ParameterFailureRollsBack) {
  WriteLif("ab", "langName=ab\ncharsetName=x-ab\nIANAregistered=no\nbodyEncoding=thru\nheaderEncoding=qprint\nwpStrId=" +
                     std::to_string(CSID_8859_1) + "\n");
  MTAi18nHandle* h = Open();
  ASSERT_EQ(MTAi18nConfig(h, "languages", "us"), MTAi18nE_Success);
  void* const oldContext = h->languages[0].context;
  // A language information file takes no parameters: the whole value fails.
  EXPECT_EQ(MTAi18nConfig(h, "languages", "tt,@ab/be=qp"), MTAi18nE_LifLanguage);
  EXPECT_EQ(Languages(), "us,us");
  EXPECT_EQ(h->languages[0].context, oldContext);
  for (void* lib : h->libraries) EXPECT_EQ(lib, nullptr);
  // A syntax error changes nothing either.
  EXPECT_EQ(MTAi18nConfig(h, "languages", "tt/"), MTAi18nE_Syntax);
  EXPECT_EQ(Languages(), "us,us");
}

TEST_F(LanguagesTest, LanguageInformationFiles) {
  WriteLif("ab",
           "; a comment\n"
           "  langName = ab\n"
           "charsetName=x-ab\n"
           "IANAregistered=yes\n"
           "no equals sign here\n"
           "bodyEncoding=thru\n"
           "headerEncoding=base64\n"
           "wpStrId=932abc\n");
  WriteLif("nowp", "langName=nowp\ncharsetName=x\nIANAregistered=no\nbodyEncoding=thru\nheaderEncoding=thru\n");
  WriteLif("badenc", "langName=b\ncharsetName=x\nIANAregistered=no\nbodyEncoding=7bit\nheaderEncoding=thru\nwpStrId=1\n");
  WriteLif("badkey", "langName=k\ncharsetName=x\nIANAregistered=no\nbodyEncoding=thru\nheaderEncoding=thru\nwpStrId=1\nx=y\n");
  WriteLif("longname", "langName=abcdefghijklmnop\ncharsetName=x\nIANAregistered=no\nbodyEncoding=thru\n"
                       "headerEncoding=thru\nwpStrId=1\n");
  MTAi18nHandle* h = Open();
  ASSERT_EQ(MTAi18nConfig(h, "languages", "@nowp,@badenc,@badkey,@longname,@missing,@ab"), MTAi18nE_Success);
  EXPECT_EQ(Languages(), "ab,us");
  const I18nLangEntry& ab = h->languages[0];
  EXPECT_EQ(ab.kind, I18N_KIND_LIF);
  EXPECT_EQ(ab.library, 0);
  EXPECT_EQ(ab.context, nullptr);
  EXPECT_STREQ(ab.lifCharset.name, "x-ab");
  EXPECT_EQ(ab.lifCharset.ianaRegistered, 1);
  EXPECT_EQ(ab.lifCharset.bodyEncoding, MTAi18nENONE);
  EXPECT_EQ(ab.lifCharset.headerEncoding, MTAi18nEBASE64);
  EXPECT_EQ(ab.lifCharset.CSID, 932);
  // Per-language calls are not possible on it.
  char out[68];
  EXPECT_EQ(MTAi18nConfig(h, ":ab:bodyEncoding", I18nNumberValue(2)), MTAi18nE_LifLanguage);
  EXPECT_EQ(MTAi18nQuery(h, ":ab:defaultCharset", out), MTAi18nE_LifLanguage);
  // Of the layer-wide queries it answers only its charset.
  I18nCharsetInfo cs{};
  ASSERT_EQ(MTAi18nQuery(h, "defaultCharset", &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "x-ab");
  EXPECT_EQ(cs.CSID, 932);
  EXPECT_EQ(MTAi18nQuery(h, "countryID", out), MTAi18nE_UnknownQuery);

  // The loader itself: each bad file gives 9, a missing one 3, a name that
  // is not a plain word is never opened.
  I18nLangEntry e{};
  EXPECT_EQ(I18nLoadLifLanguage("nowp", &e), MTAi18nE_BadLif);
  EXPECT_EQ(I18nLoadLifLanguage("badenc", &e), MTAi18nE_BadLif);
  EXPECT_EQ(I18nLoadLifLanguage("badkey", &e), MTAi18nE_BadLif);
  EXPECT_EQ(I18nLoadLifLanguage("longname", &e), MTAi18nE_BadLif);
  EXPECT_EQ(I18nLoadLifLanguage("missing", &e), MTAi18nE_FileOpen);
  EXPECT_EQ(I18nLoadLifLanguage("../ab", &e), MTAi18nE_FileOpen);
}

TEST_F(LanguagesTest, ConfigAndQueryOfOneLanguage) {
  MTAi18nHandle* h = Open();
  ASSERT_EQ(MTAi18nConfig(h, "languages", "tt"), MTAi18nE_Success);
  I18nCharsetInfo cs{};
  ASSERT_EQ(MTAi18nConfig(h, ":tt:defaultCharset", "x-test-2"), MTAi18nE_Success);
  ASSERT_EQ(MTAi18nQuery(h, ":TT:defaultCharset", &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "X-TEST-2");
  // A charset the module does not know is added as a copy of record 0.
  ASSERT_EQ(MTAi18nConfig(h, ":tt:defaultCharset", "x-other"), MTAi18nE_Success);
  ASSERT_EQ(MTAi18nQuery(h, ":tt:defaultCharset", &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "x-other");
  EXPECT_EQ(cs.type, 1);
  EXPECT_EQ(MTAi18nConfig(h, ":tt:unknownName", "x"), MTAi18nE_UnknownQuery);
  EXPECT_EQ(MTAi18nConfig(h, ":xx:bodyEncoding", "x"), MTAi18nE_NoLanguage);
  EXPECT_EQ(MTAi18nQuery(h, ":tt:nothing", &cs), MTAi18nE_UnknownQuery);
}

// A language information file at position 0 has no locale; the sessions
// take the next module's, so its charset can still be converted.
TEST_F(LanguagesTest, LanguageInformationFileFirstKeepsTheSessions) {
  WriteLif("ab", "langName=ab\ncharsetName=iso-8859-1\nIANAregistered=yes\nbodyEncoding=thru\nheaderEncoding=qprint\n"
                 "wpStrId=" + std::to_string(CSID_8859_1) + "\n");
  MTAi18nHandle* h = Open();
  ASSERT_EQ(MTAi18nConfig(h, "languages", "@ab"), MTAi18nE_Success);
  EXPECT_NE(h->kmbcsSession, 0u);
  EXPECT_NE(h->ucs2Session, 0u);
  std::uint32_t session = 0;
  EXPECT_EQ(I18nSearchwpHandle(h, 32, &session), MTAi18nE_Success);
  EXPECT_NE(session, 0u);
}
