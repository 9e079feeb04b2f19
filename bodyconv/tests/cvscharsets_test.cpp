// The charset cache of a session: hits and misses, growth while every
// entry is held, replacement of the least-used free entry, entries by
// locale, giving back; the string helpers beside it; the resources object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvscharsets.h"
#include "cvsresobj.h"
#include "cvsstr.h"

namespace {

class CvsCharSetsTest : public CvsSessionTest {
 protected:
  // A copy of the cache's entries in use.
  std::vector<cvsCharSetEntry> Entries(std::uint16_t* capacity = nullptr) {
    std::uint32_t h = 0;
    cvsCharSetsBody* body = nullptr;
    EXPECT_EQ(CharSetsLock(session_, 1, &h, &body), 0u);
    void* p = nullptr;
    cnMemHandleLock(&body->entries, &p);
    auto* e = static_cast<cvsCharSetEntry*>(p);
    std::vector<cvsCharSetEntry> out(e, e + body->used);
    if (capacity) *capacity = body->capacity;
    CharSetsUnlock(h, body);
    return out;
  }
  // Obtains a charset and checks that a session came back.
  std::uint32_t Get(std::uint16_t charset) {
    std::uint32_t s = 0;
    EXPECT_EQ(cvsCharSetGet(session_, charset, &s), 0u) << charset;
    EXPECT_NE(s, 0u);
    return s;
  }
};

// After open: KMBCS and UCS-2 of the priming, US-ASCII of the configuration
// and ISO 8859-1 of the work files.
TEST_F(CvsCharSetsTest, OpenLeavesThePrimedAndHeldCharsets) {
  std::vector<cvsCharSetEntry> e = Entries();
  std::vector<std::uint16_t> order;
  for (const cvsCharSetEntry& x : e) order.push_back(x.charset);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{CSID_KMBCS, CSID_UCS2, CSID_ASCII, CSID_8859_1}));
  EXPECT_EQ(e[0].refCount, 0u);
  EXPECT_EQ(e[0].useCount, 1u);
  EXPECT_EQ(e[1].refCount, 2u);  // configuration and work files
  EXPECT_EQ(e[2].refCount, 3u);  // configuration twice, work files
  EXPECT_STREQ(e[0].locale, "US**");
}

TEST_F(CvsCharSetsTest, HitsCountAndGiveBack) {
  std::uint32_t a = Get(CSID_8859_2);
  std::uint32_t b = Get(CSID_8859_2);
  EXPECT_EQ(a, b);
  std::vector<cvsCharSetEntry> e = Entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[4].useCount, 2u);
  EXPECT_EQ(e[4].refCount, 2u);
  EXPECT_EQ(cvsCharSetFree(session_, a), 0u);
  EXPECT_EQ(cvsCharSetFree(session_, a), 0u);
  EXPECT_EQ(Entries()[4].refCount, 0u);
  // Given back once too often; a session not in the cache changes nothing.
  EXPECT_EQ(cvsCharSetFree(session_, a), 1u);
  EXPECT_EQ(cvsCharSetFree(session_, 987654), 0u);
  EXPECT_EQ(cvsCharSetFree(session_, 0), 0u);
}

TEST_F(CvsCharSetsTest, GrowsWhileEveryEntryIsHeld) {
  // CSID_UCS2, CSID_ASCII and CSID_8859_1 are held by the session itself.
  std::vector<std::uint32_t> held = {Get(CSID_KMBCS), Get(CSID_8859_2)};
  std::uint16_t capacity = 0;
  EXPECT_EQ(Entries(&capacity).size(), 5u);
  EXPECT_EQ(capacity, 5);
  held.push_back(Get(CSID_8859_3));
  EXPECT_EQ(Entries(&capacity).size(), 6u);
  EXPECT_EQ(capacity, 6);
  held.push_back(Get(CSID_8859_4));
  EXPECT_EQ(Entries(&capacity).size(), 7u);
  EXPECT_EQ(capacity, 7);
  for (std::uint32_t s : held) EXPECT_EQ(cvsCharSetFree(session_, s), 0u);
}

TEST_F(CvsCharSetsTest, FullCacheReplacesTheLeastUsedFreeEntry) {
  // CSID_KMBCS handed out twice in all, CSID_8859_2 once; neither is held afterwards.
  EXPECT_EQ(cvsCharSetFree(session_, Get(CSID_KMBCS)), 0u);
  EXPECT_EQ(cvsCharSetFree(session_, Get(CSID_8859_2)), 0u);
  std::uint32_t fresh = Get(CSID_8859_3);
  std::uint16_t capacity = 0;
  std::vector<cvsCharSetEntry> after = Entries(&capacity);
  EXPECT_EQ(capacity, 5);
  std::vector<std::uint16_t> order;
  for (const cvsCharSetEntry& e : after) order.push_back(e.charset);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{CSID_KMBCS, CSID_UCS2, CSID_ASCII, CSID_8859_1, CSID_8859_3}));
  EXPECT_EQ(after[4].strSession, fresh);
  EXPECT_EQ(after[4].useCount, 1u);
  EXPECT_EQ(cvsCharSetFree(session_, fresh), 0u);
}

TEST_F(CvsCharSetsTest, EntriesAreKeyedByLocale) {
  std::uint32_t us = Get(CSID_8859_2);
  ASSERT_EQ(cvsCharSetCountryLanguage(session_, "JP", "**"), 0u);
  std::uint32_t jp = Get(CSID_8859_2);
  EXPECT_NE(us, jp);
  std::vector<std::string> keys;
  for (const cvsCharSetEntry& e : Entries())
    if (e.charset == CSID_8859_2) keys.push_back(e.locale);
  EXPECT_EQ(keys, (std::vector<std::string>{"US**", "JP**"}));
  cvsCharSetFree(session_, us);
  cvsCharSetFree(session_, jp);
}

TEST_F(CvsCharSetsTest, SupportCheckAndHub) {
  EXPECT_EQ(cvsCharSetSupportCheck(session_, CSID_8859_1), 0u);
  std::uint32_t s = Get(CSID_8859_1);
  std::uint16_t hub = 0;
  EXPECT_EQ(cvsStrCharSetHubGet(s, &hub), 0u);
  EXPECT_TRUE(hub == CSID_UCS2 || hub == CSID_KMBCS) << hub;
  cvsCharSetFree(session_, s);
}

TEST(CvsStr, MappersAndNumbers) {
  struct Case {
    std::uint32_t status;
    wpkCVSResult result;
  };
  for (Case c : {Case{0, 0}, Case{0x605, 0}, Case{0x60C, 14}, Case{0x600, 1}, Case{0x613, 1}})
    EXPECT_EQ(cvsStrMapError(c.status), c.result) << c.status;
  std::uint16_t yes = 7;
  EXPECT_EQ(cvsStrMapPropError(0x60E, &yes), 0u);
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(cvsStrMapPropError(0, &yes), 0u);
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(cvsStrMapPropError(0x60C, &yes), 14u);
  char buf[12];
  EXPECT_EQ(cvsStrIntToA(-45, sizeof buf, buf), 0u);
  EXPECT_STREQ(buf, "-45");
  EXPECT_EQ(cvsStrIntToA(123456, 4, buf), 1u);
  EXPECT_EQ(cvsStrIntToA(123, 4, buf), 0u);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(cvsStrLongToA(-2147483647 - 1, sizeof buf, buf), 0u);
  EXPECT_STREQ(buf, "-2147483648");
  EXPECT_EQ(cvsStrIntToA(1, 0, buf), 1u);
  EXPECT_EQ(cvsStrIntToA(1, 4, nullptr), 1u);
}

TEST_F(CvsSessionTest, ResourcesByIdOfTheSession) {
  const char16_t* text = nullptr;
  ASSERT_EQ(cvsResourceStrGet(session_, 0, &text), 0u);
  EXPECT_EQ(std::u16string(text), u"\r\n");
  ASSERT_EQ(cvsResourceStrGet(session_, 70, &text), 0u);
  EXPECT_EQ(std::u16string(text), u"/");
  // Id 46 sits in slot 60 of the list; its text is the file's string 46.
  void* raw = nullptr;
  ASSERT_EQ(DosGetResource(0, kResTypeString, 46, &raw), 0);
  std::string wanted = static_cast<char*>(raw);
  DosFreeResource(raw);
  ASSERT_EQ(cvsResourceStrGet(session_, 46, &text), 0u);
  EXPECT_EQ(std::u16string(text), std::u16string(wanted.begin(), wanted.end()));
  EXPECT_EQ(cvsResourceStrGet(session_, 72, &text), 1u);
  EXPECT_EQ(cvsResourceStrGet(0, 0, &text), 3u);
  std::uint32_t size = 0;
  const void* icon = nullptr;
  EXPECT_EQ(cvsResourceIconGet(session_, 1, &size, &icon), 0u);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(cvsResourceIconGet(session_, 4, &size, &icon), 1u);
  std::uint16_t cs = 0;
  EXPECT_EQ(cvsResourceCharSetOSGet(&cs), 0u);
  EXPECT_EQ(cs, CSID_8859_1);
}

}  // namespace
