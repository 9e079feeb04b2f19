// Test fixture (its test binary links relayseed): a data directory seeded
// as `tavorn init` seeds it, for the server "CN=Relay/O=Acme" in domain
// ACME, whose address book then gets a few more documents: this server's
// full host domain mail.acme.com (a Server document ahead of the seeded
// one), a hub server, a server of the adjacent Tavorn domain OTHERDOM and
// a few people.  The seed brings the views, the foreign SMTP domain
// "Internet" served by this server and the connection document of type
// "4".  It is seeded once per suite; each test works on a copy.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "datadir_seed.h"
#include "osenv.h"
#include "osmem.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbtypes.h"
#include "zdbview.h"

namespace nabfixture {

using Item = std::pair<const char*, std::vector<std::string>>;

inline void addDoc(HANDLE db, const char* form, std::initializer_list<Item> items, NOTEID* id = nullptr) {
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "Form", form, 0xFFFF), NOERROR);
  for (const Item& it : items) {
    if (it.second.size() == 1) {
      ASSERT_EQ(ZDBItemSetText(note, it.first, it.second[0].c_str(), 0xFFFF), NOERROR);
    } else {
      for (const std::string& v : it.second)
        ASSERT_EQ(ZDBItemAppendTextList(note, it.first, v.c_str(), 0xFFFF, TRUE_), NOERROR);
    }
  }
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  if (id) ZDBNoteGetInfo(note, _NOTE_ID, id);
  ZDBNoteClose(note);
}

inline void addView(HANDLE db, const char* title, const char* formula, std::vector<std::string> keys) {
  NOTEID existing = 0;
  std::string first(title);
  first = first.substr(first.rfind('|') + 1);
  if (ZCXFindDesignNote(db, first.c_str(), NOTE_CLASS_VIEW, &existing) == NOERROR) return;  // seeded
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  WORD cls = NOTE_CLASS_VIEW;
  ZDBNoteSetInfo(note, _NOTE_CLASS, &cls);
  ASSERT_EQ(ZDBItemSetText(note, "$TITLE", title, 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "$SelectionFormula", formula, 0xFFFF), NOERROR);
  for (const std::string& k : keys)
    ASSERT_EQ(ZDBItemAppendTextList(note, "$KeyItems", k.c_str(), 0xFFFF, TRUE_), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
}

class NabFixture : public ::testing::Test {
 protected:
  // Seeds one data directory for the suite (about two seconds); each test
  // then works on a copy of it.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/nabseed_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    seeded_ = tmpl;
    seed(seeded_);
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    if (!seeded_.empty()) std::filesystem::remove_all(seeded_, ec);
    seeded_.clear();
  }

  void SetUp() override {
    ASSERT_FALSE(seeded_.empty());
    char tmpl[] = "/tmp/nabfixture_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::error_code ec;
    std::filesystem::copy(seeded_, dir_, std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db_), NOERROR);
    connection_ = seededConnection();
    ASSERT_NE(connection_, 0u);
  }

  void TearDown() override {
    if (db_) ZDBDbClose(db_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The data directory every test copies: seeded as `tavorn init` seeds
  // it, then the views and documents above; its address book is closed.
  static void seed(const std::string& dir) {
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    const char* vars[] = {"ServerName", "CN=Relay/O=Acme", "Domain", "ACME"};
    ASSERT_EQ(OSWriteEnvironmentFile((dir + "/tavorn.ini").c_str(), vars, 2), NOERROR);
    ASSERT_EQ(SeedDataDirectory(dir.c_str()), NOERROR);
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    addDocuments(db);
    ZDBDbClose(db);
  }

  static void addDocuments(HANDLE db) {
    addView(db, "Servers|$Servers", "Form = \"Server\"", {"ServerName"});
    addView(db, "($Servers)", "Form = \"Server\"", {"ServerName"});
    addView(db, "Domains|$Domains", "Form = \"Domain\"", {"DomainName"});
    addView(db, "($Domains)", "Form = \"Domain\"", {"DomainName"});
    addView(db, "Connections|$Connections", "Form = \"Connection\"", {"Source"});
    addView(db, "People|$Users", "Form = \"Person\"", {"FullName", "ShortName", "InternetAddress"});

    addDoc(db, "Server", {{"ServerName", {"CN=Relay/O=Acme"}}, {"Domain", {"ACME"}},
                          {"SMTPFullHostDomain", {"mail.acme.com"}}, {"Type", {"Server"}}});
    addDoc(db, "Server", {{"ServerName", {"CN=Hub/O=Acme"}}, {"Domain", {"ACME"}},
                          {"SMTPFullHostDomain", {"hub.acme.com"}}});
    addDoc(db, "Server", {{"ServerName", {"CN=Remote/O=Other"}}, {"Domain", {"OTHERDOM"}},
                          {"SMTPFullHostDomain", {"remote.other.org"}}});
    addDoc(db, "Domain", {{"DomainType", {"AdjacentDomain"}}, {"DomainName", {"OTHERDOM"}},
                          {"NextDomainServer", {"CN=Remote/O=Other"}}});
    addDoc(db, "Person", {{"FullName", {"CN=John Smith/O=Acme", "John Smith"}}, {"ShortName", {"jsmith"}},
                          {"InternetAddress", {"john.smith@acme.com"}}, {"MailServer", {"CN=Relay/O=Acme"}},
                          {"MailFile", {"mail/jsmith.nsf"}}, {"MailDomain", {"ACME"}}});
    addDoc(db, "Person", {{"FullName", {"CN=Mary Ann/O=Acme"}}, {"ShortName", {"mann", "mary@ann.example"}},
                          {"MailServer", {"CN=Hub/O=Acme"}}, {"MailFile", {"mail/mann.nsf"}},
                          {"MailDomain", {"ACME"}}});
    addDoc(db, "Person", {{"FullName", {"CN=Peter Paul/O=Acme"}}, {"ShortName", {"ppaul"}},
                          {"ForwardingAddress", {"peter@elsewhere.org"}}});
    addDoc(db, "Person", {{"FullName", {"CN=Admin/O=Acme"}}, {"ShortName", {"admin"}},
                          {"MailServer", {"CN=Relay/O=Acme"}}, {"MailFile", {"mail/admin.nsf"}}});
    addDoc(db, "Person", {{"FullName", {"CN=Bob_Jones/O=Acme"}}, {"ShortName", {"bjones"}},
                          {"MailServer", {"CN=Relay/O=Acme"}}, {"MailFile", {"mail/bjones.nsf"}}});
    addDoc(db, "Person", {{"FullName", {"CN=Far Away/O=Acme"}}, {"ShortName", {"faraway"}},
                          {"MailServer", {"CN=Unknown/O=Nowhere"}}, {"MailFile", {"mail/far.nsf"}}});
    addDoc(db, "Person", {{"FullName", {"CN=John Smith/OU=Sales/O=Acme"}}, {"ShortName", {"jsmith2"}},
                          {"MailServer", {"CN=Relay/O=Acme"}}, {"MailFile", {"mail/jsmith2.nsf"}},
                          {"MailDomain", {"ACME"}}});
  }

  // The seeded connection document of this server.
  NOTEID seededConnection() {
    NOTEID view = 0, id = 0;
    HANDLE coll = NULLHANDLE, buf = NULLHANDLE;
    COLLECTIONPOSITION pos{};
    DWORD matches = 0, count = 0;
    if (ZCXFindDesignNote(db_, "$Connections", NOTE_CLASS_VIEW, &view) ||
        ZCXOpenCollection(db_, db_, view, 0, &coll))
      return 0;
    if (ZCXFindByName(coll, "CN=Relay/O=Acme", FIND_FIRST_EQUAL, &pos, &matches) == NOERROR &&
        ZCXReadEntries(coll, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEID, &buf, nullptr,
                       nullptr, &count, nullptr) == NOERROR && buf) {
      if (count) id = *static_cast<const NOTEID*>(OSLockObject(buf));
      OSUnlockObject(buf);
      OSMemFree(buf);
    }
    ZCXCloseCollection(coll);
    return id;
  }

  // Sets an item of the connection document.
  void setConnectionItem(const char* item, const char* value) {
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZDBNoteOpen(db_, connection_, 0, &note), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, item, value, 0xFFFF), NOERROR);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);
  }

  inline static std::string seeded_;
  std::string dir_;
  HANDLE db_ = NULLHANDLE;
  NOTEID connection_ = 0;
};

}  // namespace nabfixture
