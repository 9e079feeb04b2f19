// Views, collections, name look-ups, the seeded data directory, the dump
// tool and log entries.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "datadir_seed.h"
#include "zdb_test_util.h"

namespace {

// Checks views and the calls built on them, mostly against a data directory that SeededTest fills
// for each test. The environment file is written before the seeding, and the expected server and
// domain names match its values. ReadView finds a view's design note by name, opens its collection
// and gathers note ids batch by batch; Text then fetches one item of such a note. The remaining
// tests make their own database, write log entries, or run the command-line tool as a separate
// process.
class SeededTest : public ZdbTest {
 protected:
  void SetUp() override {
    ZdbTest::SetUp();
    // Name and value alternate, and the 3 passed below counts pairs, not strings.
    const char* vars[] = {"Directory", dir_.c_str(), "Domain", "Acme", "ServerName", "CN=relay/O=Acme"};
    ASSERT_EQ(OSWriteEnvironmentFile((dir_ + "/tavorn.ini").c_str(), vars, 3), NOERROR);
    ASSERT_EQ(SeedDataDirectory(dir_.c_str()), NOERROR);
  }
};

// Every note id of a view, read in batches as the configuration reader does.
std::vector<NOTEID> ReadView(HANDLE db, const char* view, DWORD batch, std::vector<WORD>* signals = nullptr) {
  NOTEID viewId;
  EXPECT_EQ(ZCXFindDesignNote(db, view, NOTE_CLASS_VIEW, &viewId), NOERROR) << view;
  HANDLE coll;
  EXPECT_EQ(ZCXOpenCollection(db, db, viewId, 0, &coll), NOERROR);
  // The zeroed position stands before the first entry, so skipping one forward lands on it. Each
  // call moves pos to the last entry it read, and the same skip then continues with the one after
  // it; resetting pos inside the loop would read the first batch again and again.
  COLLECTIONPOSITION pos{};
  std::vector<NOTEID> ids;
  WORD signal;
  do {
    HANDLE buf;
    DWORD n;
    EXPECT_EQ(ZCXReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, batch, READ_MASK_NOTEID, &buf, nullptr,
                             nullptr, &n, &signal),
              NOERROR);
    // One signal is kept per batch, so the vector's size also tells how many reads were needed.
    if (signals) signals->push_back(signal);
    // A batch may come without a buffer, and then there is nothing to copy or free.
    if (buf) {
      const NOTEID* p = static_cast<const NOTEID*>(OSLockObject(buf));
      ids.insert(ids.end(), p, p + n);
      OSMemFree(buf);
    }
  } while (signal & SIGNAL_MORE_TO_DO);
  ZCXCloseCollection(coll);
  return ids;
}

std::string Text(HANDLE db, NOTEID id, const char* item) {
  HANDLE note;
  EXPECT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  char buf[256];
  ZDBItemGetText(note, item, buf, sizeof buf);
  ZDBNoteClose(note);
  return buf;
}

}  // namespace

TEST_F(SeededTest, AddressBookHoldsTheServerAndGlobalDomainInTheirViews) {
  HANDLE db;
  ASSERT_EQ(ZDBDbOpen("NAMES.ZDB", &db), NOERROR);
  // A view answers to its plain name and to the form in parentheses.
  for (const char* v : {"$Servers", "($Servers)", "$Domains", "($Domains)", "$Connections", "$Users"}) {
    NOTEID id;
    EXPECT_EQ(ZCXFindDesignNote(db, v, NOTE_CLASS_VIEW, &id), NOERROR) << v;
  }
  std::vector<NOTEID> servers = ReadView(db, "$Servers", 4095);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(Text(db, servers[0], "ServerName"), "CN=relay/O=Acme");
  EXPECT_EQ(Text(db, servers[0], "SMTPFullHostDomain"), "relay.mailrelay.test");
  HANDLE note;
  ASSERT_EQ(ZDBNoteOpen(db, servers[0], 0, &note), NOERROR);
  EXPECT_EQ(ZDBItemGetLong(note, "SMTPRetryAttempts", -1), 3);
  EXPECT_EQ(ZDBItemGetLong(note, "SMTPPollingPeriod", -1), 120);
  ZDBNoteClose(note);
  // Without this flag the loop would pass unnoticed if the view held no global domain at all.
  bool global = false;
  for (NOTEID id : ReadView(db, "$Domains", 4095)) {
    if (Text(db, id, "DomainType") != "GlobalDomain") continue;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
    char other[64];
    ZDBItemGetTextListEntry(note, "OtherDomainName", 0, other, sizeof other);
    EXPECT_STREQ(other, "GlobalDomain");
    ZDBNoteClose(note);
    global = true;
  }
  EXPECT_TRUE(global);
  // The connection document is found by its source server.
  NOTEID viewId;
  ASSERT_EQ(ZCXFindDesignNote(db, "$Connections", NOTE_CLASS_VIEW, &viewId), NOERROR);
  HANDLE coll;
  ASSERT_EQ(ZCXOpenCollection(db, db, viewId, 0, &coll), NOERROR);
  COLLECTIONPOSITION pos;
  DWORD matches = 0;
  // The name is given in another case than the seeded "CN=relay/O=Acme" and must still match. The
  // call sets pos to the first match and matches to their number.
  ASSERT_EQ(ZCXFindByName(coll, "cn=RELAY/o=acme", 0, &pos, &matches), NOERROR);
  EXPECT_EQ(matches, 1u);
  HANDLE buf;
  DWORD n;
  WORD signal;
  // Skipping 0 from the current position starts on the found entry itself; a skip of 1, as in
  // ReadView, would miss it. Moving by key match ends the read where the name changes, so the
  // result holds only this server's connections.
  ASSERT_EQ(ZCXReadEntries(coll, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT_KEY_MATCH, 4095, READ_MASK_NOTEID, &buf,
                           nullptr, nullptr, &n, &signal),
            NOERROR);
  ASSERT_EQ(n, 1u);
  // The id is copied out before the block that holds it is freed.
  NOTEID conn = *static_cast<NOTEID*>(OSLockObject(buf));
  OSMemFree(buf);
  EXPECT_EQ(signal & SIGNAL_MORE_TO_DO, 0);
  EXPECT_EQ(Text(db, conn, "ConnectionType"), "4");
  EXPECT_EQ(ZCXFindByName(coll, "CN=other/O=Acme", 0, &pos, &matches), ERR_ZDB_NOT_FOUND);
  ZCXCloseCollection(coll);
  ZDBDbClose(db);
}

TEST_F(SeededTest, NameLookupsReturnTheRequestedItemsInOrder) {
  // Results are addressed by the place in this array: 0 is FullName and 3 is NoSuchItem. An item
  // that the note lacks gives an error for that index only, and the look-up as a whole succeeds.
  const char* items[] = {"FullName", "ShortName", "MailDomain", "NoSuchItem"};
  // Short name, abbreviated name, full name and mail address must all lead to the same person, the
  // last one in a different case.
  for (const char* name : {"bob", "Bob User/Acme", "CN=Bob User/O=Acme", "BOB@relay.mailrelay.test"}) {
    HANDLE h;
    ASSERT_EQ(NAMELookup(NULLHANDLE, "$Users", name, 4, items, &h), NOERROR) << name;
    const void* p = OSLockObject(h);
    ASSERT_EQ(NAMEGetMatchCount(p), 1u) << name;
    char buf[128];
    // FullName holds several entries, and entry 0 is the full hierarchical name.
    EXPECT_EQ(NAMEGetItemEntries(p, 0, 0), 3);
    NAMEGetTextItem(p, 0, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "CN=Bob User/O=Acme");
    NAMEGetTextItem(p, 0, 1, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "bob");
    NAMEGetTextItem(p, 0, 2, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Acme");
    EXPECT_EQ(NAMEGetItem(p, 0, 3, nullptr, nullptr, nullptr), ERR_ZDB_ITEM_NOT_FOUND);
    EXPECT_NE(NAMEGetNoteID(p, 0), 0u);
    OSMemFree(h);
  }
  HANDLE h;
  // An unknown name is no error here: the call returns a block with zero matches, which still has
  // to be freed. ZCXFindByName reports the same situation as ERR_ZDB_NOT_FOUND.
  ASSERT_EQ(NAMELookup(NULLHANDLE, "$Users", "nobody", 4, items, &h), NOERROR);
  EXPECT_EQ(NAMEGetMatchCount(OSLockObject(h)), 0u);
  OSMemFree(h);
  const char* serverItems[] = {"ServerName", "Domain", "Type", "SMTPFullHostDomain"};
  ASSERT_EQ(NAMELookup(NULLHANDLE, "$Servers", "CN=relay/O=Acme", 4, serverItems, &h), NOERROR);
  const void* p = OSLockObject(h);
  ASSERT_EQ(NAMEGetMatchCount(p), 1u);
  char buf[128];
  NAMEGetTextItem(p, 0, 3, 0, buf, sizeof buf);
  EXPECT_STREQ(buf, "relay.mailrelay.test");
  OSMemFree(h);
  // A missing view, unlike a missing name, fails the call itself.
  EXPECT_EQ(NAMELookup(NULLHANDLE, "$NoView", "x", 0, nullptr, &h), ERR_ZDB_NOT_FOUND);
}

TEST_F(SeededTest, MimeTablesTemplatesAndOtherDatabasesExist) {
  HANDLE db;
  ASSERT_EQ(ZDBDbOpen("mtatbls.zdb", &db), NOERROR);
  std::vector<NOTEID> sets = ReadView(db, "$MTACharSet", 4095);
  EXPECT_EQ(sets.size(), 24u);
  std::set<std::string> canonical;
  for (NOTEID id : sets) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteOpen(db, id, 4, &note), NOERROR);
    char name[32];
    // Entry 0 of the list is taken as the set's canonical name; the checks below look only at
    // these first entries.
    ZDBItemGetTextListEntry(note, "MTA_CharSetID", 0, name, sizeof name);
    canonical.insert(name);
    EXPECT_NE(ZDBItemGetLong(note, "MTA_CharSetID_Value", 0), 0) << name;
    EXPECT_NE(ZDBItemGetLong(note, "MTA_CharSetID_IntReg", 0), 0) << name;
    ZDBNoteClose(note);
  }
  for (const char* c : {"us-ascii", "iso-8859-1", "iso-8859-9", "utf-8", "utf-7", "iso-2022-jp", "shift_jis", "euc-jp",
                        "euc-kr", "big5", "gbk", "euc-tw", "koi8-r", "iso-8859-15", "windows-1250", "windows-1251",
                        "windows-1252"})
    EXPECT_TRUE(canonical.count(c)) << c;
  EXPECT_FALSE(canonical.count("iso-2022-kr"));  // the Korean module converts it itself
  EXPECT_GE(ReadView(db, "$MTAFileID", 4095).size(), 10u);
  ZDBDbClose(db);
  for (const char* name : {"smtpibwq.ztf", "smtpobwq.ztf", "mailbox.ztf", "mtaforms.zdb", "log.zdb", "MAIL.BOX", "SMTP.BOX"}) {
    ASSERT_EQ(ZDBDbOpen(name, &db), NOERROR) << name;
    ZDBDbClose(db);
  }
  ASSERT_EQ(ZDBDbOpen("mtaforms.zdb", &db), NOERROR);
  NOTEID form;
  EXPECT_EQ(ZDBDbGetSpecialNoteID(db, ZDB_SPECIAL_DEFAULT_FORM, &form), NOERROR);
  ZDBDbClose(db);
  // Seeding again changes nothing.
  ASSERT_EQ(SeedDataDirectory(dir_.c_str()), NOERROR);
  ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
  // A second seeding that added its documents again would show two servers here.
  EXPECT_EQ(ReadView(db, "$Servers", 4095).size(), 1u);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, CollectionsReadInBatchesWithTheMoreSignal) {
  HANDLE db = MakeDb("batch.zdb");
  HANDLE view;
  ASSERT_EQ(ZDBNoteCreate(db, &view), NOERROR);
  WORD cls = NOTE_CLASS_VIEW;
  ZDBNoteSetInfo(view, _NOTE_CLASS, &cls);
  // The bar separates the title from an alias, and ReadView below opens the view by the alias.
  ZDBItemSetText(view, "$TITLE", "All|($All)", 0xFFFF);
  ZDBItemSetText(view, "$SelectionFormula", "Kind = \"x\"", 0xFFFF);
  ASSERT_EQ(ZDBNoteUpdate(view, 0), NOERROR);
  ZDBNoteClose(view);
  std::vector<NOTEID> made;
  for (int i = 0; i < 10; ++i) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    // The formula asks for "x" and the notes hold "X", so selection must ignore case. Note 5 holds
    // "y" and has to stay out, which leaves 9 notes.
    ZDBItemSetText(note, "Kind", i == 5 ? "y" : "X", 0xFFFF);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    if (i != 5) made.push_back(id);
    ZDBNoteClose(note);
  }
  std::vector<WORD> signals;
  std::vector<NOTEID> ids = ReadView(db, "($All)", 4, &signals);
  // The view lists the notes in the order they were made, across the batch borders.
  EXPECT_EQ(ids, made);
  // Nine entries in batches of 4 are read as 4, 4 and 1, so the first two reads signal more and
  // the third does not.
  ASSERT_EQ(signals.size(), 3u);
  EXPECT_TRUE(signals[0] & SIGNAL_MORE_TO_DO);
  EXPECT_TRUE(signals[1] & SIGNAL_MORE_TO_DO);
  EXPECT_FALSE(signals[2] & SIGNAL_MORE_TO_DO);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, LogEntriesAreWrittenWhenCompleted) {
  HANDLE entry;
  ASSERT_EQ(LogCreateEntry("Mail Routing", &entry), NOERROR);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(LogAddText(entry, 4, "Events", NULLHANDLE, 0, "line %d of %s", i, "trace"), NOERROR);
  ASSERT_EQ(LogCompleteEntry(entry), NOERROR);
  // This second entry is closed without being completed, so its text must not reach the log. That
  // is why the search below finds one document, not two.
  ASSERT_EQ(LogCreateEntry("Mail Routing", &entry), NOERROR);
  ASSERT_EQ(LogAddText(entry, 4, "Events", NULLHANDLE, 0, "dropped"), NOERROR);
  ASSERT_EQ(LogCloseEntry(entry), NOERROR);
  EXPECT_EQ(LogAddText(entry, 4, "Events", NULLHANDLE, 0, "late"), ERR_ZDB_BAD_HANDLE);
  HANDLE db;
  // The test does not create this database; in a fresh data directory it exists only because the
  // log calls made it.
  ASSERT_EQ(ZDBDbOpen("log.zdb", &db), NOERROR);
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, const SEARCH_MATCH* m) -> STATUS {
              // The callback receives &ids as its first argument, and returning 0 lets the search
              // go on to the next match.
              static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
              return 0;
            },
            &ids, nullptr);
  ASSERT_EQ(ids.size(), 1u);
  HANDLE note;
  ASSERT_EQ(ZDBNoteOpen(db, ids[0], 0, &note), NOERROR);
  char buf[64];
  ZDBItemGetText(note, "LogType", buf, sizeof buf);
  EXPECT_STREQ(buf, "Mail Routing");
  EXPECT_EQ(ZDBItemGetTextListEntries(note, "Events"), 3);
  // Each LogAddText became one list entry in call order, so index 2 is the third line with its
  // format arguments filled in.
  ZDBItemGetTextListEntry(note, "Events", 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "line 2 of trace");
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, TavornInitThenDumpShowsTheSeededDocuments) {
  const char* bin = std::getenv("MAILRELAY_BIN");
  if (!bin) GTEST_SKIP() << "MAILRELAY_BIN not set";
  // Lies below the fixture's directory, so TearDown removes it as well.
  std::string data = dir_ + "/data";
  std::string tavorn = std::string(bin) + "/tavorn";
  ASSERT_EQ(std::system((tavorn + " init " + data + " >/dev/null").c_str()), 0);
  // The dump runs in a process of its own and so can show only what init left on disk.
  FILE* p = popen((tavorn + " db " + data + " dump NAMES.ZDB").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The output has been read to its end before this, so the tool is not cut off while writing; 0
  // means that it exited normally with status 0.
  EXPECT_EQ(pclose(p), 0);
  // These are fragments of the dump: some fix an item's value as well, others only its name and
  // type.
  for (const char* want : {"Form: TEXT flags 0x0004 = \"Server\"", "SMTPFullHostDomain: TEXT", "SMTPRetryAttempts: NUMBER",
                           "DomainType: TEXT flags 0x0004 = \"GlobalDomain\"", "MailFile: TEXT flags 0x0004 = \"smtp.box\"",
                           "ConnectionType: TEXT flags 0x0004 = \"4\"", "$TITLE: TEXT flags 0x0004 = \"$Users\""})
    EXPECT_NE(out.find(want), std::string::npos) << want;
  // A database that does not exist must give a failing exit status, not an empty dump.
  EXPECT_NE(std::system((tavorn + " db " + data + " dump missing.zdb 2>/dev/null").c_str()), 0);
}
