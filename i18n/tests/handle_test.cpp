// The i18n handle: open and close, the layer-wide values and their checks,
// queries answered by language 0, and the session cache.
#include <cstring>

#include "i18n_fixture.h"
#include "i18n_skeleton.h"

using HandleTest = I18nTest;

TEST_F(HandleTest, OpenSetsTheDefaultsAndTheSessions) {
  MTAi18nHandle* h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(MTAi18nHandleValid(h));
  EXPECT_EQ(h->languageCount, 1u);
  EXPECT_STREQ(h->languages[0].name, "us");
  EXPECT_EQ(h->languages[0].kind, I18N_KIND_BUILTIN);
  EXPECT_EQ(h->headerFoldColumn, 75u);
  EXPECT_EQ(h->headerResetColumn, 8u);
  EXPECT_STREQ(h->bodyLineDelimiter, "\r\n");
  EXPECT_STREQ(h->headerLineDelimiter, "\r\n\t");
  EXPECT_EQ(h->charsetAutoDetect, 1u);
  EXPECT_EQ(h->outboundBodyFragments, 10);
  // The two sessions checked next belong to the handle itself and are not counted in the cache.
  EXPECT_EQ(h->sessionCount, 0u);
  EXPECT_NE(h->kmbcsSession, 0u);
  EXPECT_NE(h->ucs2Session, 0u);
}

TEST_F(HandleTest, InvalidHandlesAreRefused) {
  MTAi18nHandle zeroed{};
  char out[68];
  // A null pointer and a zero-filled handle must be refused alike. The cast gives both list
  // elements the same type, which the deduction of the list needs.
  for (MTAi18nHandle* h : {static_cast<MTAi18nHandle*>(nullptr), &zeroed}) {
    EXPECT_EQ(MTAi18nClose(h), MTAi18nE_InvHandle);
    EXPECT_EQ(MTAi18nConfig(h, "headerFoldColumn", "20"), MTAi18nE_InvHandle);
    EXPECT_EQ(MTAi18nQuery(h, "defaultCharset", out), MTAi18nE_InvHandle);
  }
  EXPECT_EQ(MTAi18nOpen(nullptr), MTAi18nE_InvHandle);
}

// The cases run in order on one handle, so an accepted value stays until a later one replaces it,
// and a refused value leaves the setting as it was. "HEADERFOLDCOLUMN" with 9 returns a bad value
// and not an unknown name, which shows that names match without regard to case.
TEST_F(HandleTest, LayerValuesAreChecked) {
  MTAi18nHandle* h = Open();
  struct Case {
    const char* name;
    const char* value;
    int rc;
  };
  const Case cases[] = {
      {"headerResetColumn", "0", MTAi18nE_BadValue},    {"headerResetColumn", "41", MTAi18nE_BadValue},
      {"headerResetColumn", "1", 0},                    {"headerResetColumn", "40", 0},
      {"HEADERFOLDCOLUMN", "9", MTAi18nE_BadValue},     {"headerFoldColumn", "10", 0},
      {"headerFoldColumn", "abc", MTAi18nE_BadValue},   {"bodyFoldColumn", "9", MTAi18nE_BadValue},
      {"bodyFoldColumn", "99999999999999999999", 0},    {"bodyLineDelimiter", "123456789012345", 0},
      {"bodyLineDelimiter", "1234567890123456", MTAi18nE_BadValue},
      {"headerLineDelimiter", "", MTAi18nE_BadValue},  {"headerLineDelimiter", nullptr, MTAi18nE_BadValue},
      {"outboundBodyFragments", "0", 0},                {"noSuchName", "1", MTAi18nE_UnknownConfig},
      {":jp", "1", MTAi18nE_UnknownConfig},             {"::headerFoldColumn", "66", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MTAi18nConfig(h, c.name, c.value), c.rc) << c.name << "=" << (c.value ? c.value : "(null)");
  // The last accepted value: 1 and then 40 were taken, 0 and 41 refused.
  EXPECT_EQ(h->headerResetColumn, 40u);
  // First set to 10, then to 66 through the "::" form of the name, which addresses the layer
  // itself.
  EXPECT_EQ(h->headerFoldColumn, 66u);
  // Fifteen characters are the longest delimiter accepted; the refused sixteen left this one in
  // place.
  EXPECT_STREQ(h->bodyLineDelimiter, "123456789012345");
  EXPECT_STREQ(h->headerLineDelimiter, "\r\n\t");
  EXPECT_EQ(h->outboundBodyFragments, 0);
  // Numbers for this setting go through I18nNumberValue and not as text.
  EXPECT_EQ(MTAi18nConfig(h, "charsetAutoDetect", I18nNumberValue(0)), MTAi18nE_Success);
  EXPECT_EQ(h->charsetAutoDetect, 0u);
  MTSHandle tables{};
  EXPECT_EQ(MTAi18nConfig(h, "mtsHndl", &tables), MTAi18nE_Success);
  // The handle keeps the address and not a copy. `tables` is a local variable, so the pointer is
  // reset to null below before it goes out of scope.
  EXPECT_EQ(h->mtsHandle, &tables);
  EXPECT_EQ(MTAi18nConfig(h, "mtsHndl", nullptr), MTAi18nE_Success);
}

TEST_F(HandleTest, QueriesAreAnsweredByLanguageZero) {
  MTAi18nHandle* h = Open();
  I18nCharsetInfo cs{};
  ASSERT_EQ(MTAi18nQuery(h, "defaultCharset", &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "US-ASCII");
  EXPECT_EQ(cs.CSID, CSID_ASCII);
  // Two letters and the terminator.
  char id[3] = {};
  ASSERT_EQ(MTAi18nQuery(h, "countryID", id), MTAi18nE_Success);
  EXPECT_STREQ(id, "US");
  ASSERT_EQ(MTAi18nQuery(h, "languageId", id), MTAi18nE_Success);
  EXPECT_STREQ(id, "en");
  std::uint32_t code = 0;
  ASSERT_EQ(MTAi18nQuery(h, "CountryCode", &code), MTAi18nE_Success);
  EXPECT_EQ(code, 1u);
  // The built-in module answers neither of these; the buffer stays.
  std::uint32_t untouched = 0xDEADBEEF;
  EXPECT_EQ(MTAi18nQuery(h, "forceFoldLines", &untouched), MTAi18nE_UnknownQuery);
  EXPECT_EQ(MTAi18nQuery(h, "wpSTRID", &untouched), MTAi18nE_UnknownQuery);
  EXPECT_EQ(MTAi18nQuery(h, "nonsense", &untouched), MTAi18nE_UnknownQuery);
  EXPECT_EQ(untouched, 0xDEADBEEFu);
  EXPECT_EQ(MTAi18nQuery(h, ":us:defaultCharset", &cs), MTAi18nE_Success);
  // The name between the colons selects a language; one that is not loaded gives its own error,
  // not that of an unknown query.
  EXPECT_EQ(MTAi18nQuery(h, ":xx:defaultCharset", &cs), MTAi18nE_NoLanguage);
}

// A country id that is not two letters leaves the handle without sessions.
TEST_F(HandleTest, BadLocaleOfLanguageZeroClosesTheSessions) {
  MTAi18nHandle* h = Open();
  auto* us = static_cast<I18nModuleContext*>(h->languages[0].context);
  // Copies the three letters without a terminator, so the byte that ended the two-letter id is
  // overwritten.
  std::memcpy(us->charsets[0].countryID, "USA", 3);
  // The fold column is valid in itself. The call fails because configuring also checks the locale
  // of language 0, and both sessions are closed with it.
  EXPECT_EQ(MTAi18nConfig(h, "headerFoldColumn", "70"), MTAi18nE_InvConfig);
  EXPECT_EQ(h->kmbcsSession, 0u);
  EXPECT_EQ(h->ucs2Session, 0u);
  // Set to 1 so that the 0 below shows the output being cleared on failure.
  std::uint32_t session = 1;
  EXPECT_EQ(I18nSearchwpHandle(h, 32, &session), MTAi18nE_InvConfig);
  EXPECT_EQ(session, 0u);
  // A valid id set through the language brings them back.
  EXPECT_EQ(MTAi18nConfig(h, ":us:countryID", "US"), MTAi18nE_Success);
  EXPECT_NE(h->kmbcsSession, 0u);
}

TEST_F(HandleTest, SessionCacheHoldsSixtyFourSessions) {
  MTAi18nHandle* h = Open();
  std::uint32_t s = 0;
  // CSID 0 has no converter, and the failed search adds nothing: the count is still 1 after the
  // two searches for 32.
  EXPECT_EQ(I18nSearchwpHandle(h, 0, &s), MTAi18nE_NoConverter);
  ASSERT_EQ(I18nSearchwpHandle(h, 32, &s), MTAi18nE_Success);
  std::uint32_t again = 0;
  ASSERT_EQ(I18nSearchwpHandle(h, 32, &again), MTAi18nE_Success);
  // The second search finds the cached session and does not open another.
  EXPECT_EQ(again, s);
  EXPECT_EQ(h->sessionCount, 1u);
  // The cache is keyed by CSID; filling it through the adder reaches the limit.
  while (h->sessionCount < I18N_MAX_SESSIONS) ASSERT_EQ(I18nAddwpHandle(h, CSID_ASCII, &s), MTAi18nE_Success);
  // 33 is not in the cache and there is no room to add it, so the search fails and the count stays
  // at the limit.
  EXPECT_EQ(I18nSearchwpHandle(h, 33, &s), MTAi18nE_NoConverter);
  EXPECT_EQ(h->sessionCount, I18N_MAX_SESSIONS);
  // A configuration call empties the cache.
  EXPECT_EQ(MTAi18nConfig(h, "headerFoldColumn", "70"), MTAi18nE_Success);
  EXPECT_EQ(h->sessionCount, 0u);
}

TEST(I18nStrcmp, FoldsAsciiLettersOnly) {
  EXPECT_EQ(nMTAi18nStrcmp("ISO-8859-1", "iso-8859-1"), 0);
  EXPECT_NE(nMTAi18nStrcmp("abc", "abd"), 0);
  EXPECT_NE(nMTAi18nStrcmp("abc", "ab"), 0);
  // These bytes are an upper and lower case pair in Latin 1, yet they compare as different.
  EXPECT_NE(nMTAi18nStrcmp("\xC9", "\xE9"), 0);
  EXPECT_EQ(nMTAi18nStrncmp("abcX", "ABCy", 3), 0);
  // A length of 0 compares nothing, so any two strings are equal.
  EXPECT_EQ(nMTAi18nStrncmp("a", "b", 0), 0);
}
