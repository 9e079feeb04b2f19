// What an update of a stored note puts into the write-ahead log, watched
// through the VFS wrapper of the sync tests and named by SQLite's own page
// map (dbstat): an update that keeps the note's class and universal id
// leaves the universal-id index alone, one that changes either still
// rewrites every index it must; the indexes agree with the table
// (integrity_check) and find the note by its new keys after each case;
// and each frame reaches the log in one write.
#include <sqlite3.h>

#include <set>
#include <string>

#include "zdb_log_watch_fixture.h"

namespace {

class ZdbUpdatePagesTest : public ZdbLogWatchTest {
 protected:
  // The b-trees (tables and indexes) of the pages in pages, by name.
  std::set<std::string> TreesOf(const std::vector<unsigned>& pages) {
    sqlite3* db = nullptr;
    std::set<std::string> names;
    EXPECT_EQ(sqlite3_open_v2((dir_ + "/q.zdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM dbstat WHERE pageno = ?", -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return {"(no dbstat)"};
    }
    for (unsigned p : pages) {
      sqlite3_bind_int64(st, 1, p);
      if (sqlite3_step(st) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return names;
  }
  // integrity_check's answer and how many live notes the universal-id
  // index finds under the note's universal id.
  void CheckIndexes(const ORIGINATORID& oid, int expected, const char* label) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir_ + "/q.zdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") << label;
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*) FROM notes INDEXED BY notes_unid"
                                 " WHERE unid_note = ? AND unid_file = ? AND deleted = 0",
                                 -1, &st, nullptr),
              SQLITE_OK);
    auto part = [](const TIMEDATE& t) {
      return static_cast<sqlite3_int64>((static_cast<std::uint64_t>(t.Innards[1]) << 32) | t.Innards[0]);
    };
    sqlite3_bind_int64(st, 1, part(oid.Note));
    sqlite3_bind_int64(st, 2, part(oid.File));
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), expected) << label;
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

}  // namespace

TEST_F(ZdbUpdatePagesTest, UpdateRewritesOnlyTheIndexesOfWhatChanged) {
  HANDLE db = MakeDb("q.zdb");
  ASSERT_NE(db, NULLHANDLE);
  // Enough notes of a queued message's size (each past a page, as the
  // queues' are) that every index spans several pages.
  const std::string body(3000, 'b');
  std::vector<NOTEID> ids;
  for (int i = 0; i < 300; ++i) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(ZDBItemSetNumber(note, "WQMsgStatus", 1), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, "Body", body.c_str(), static_cast<WORD>(body.size())), NOERROR);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ids.push_back(id);
    ZDBNoteClose(note);
  }
  if (TreesOf({1}).count("(no dbstat)")) GTEST_SKIP() << "this SQLite has no dbstat table";

  struct Case {
    const char* label;
    NOTEID id;
    int change;  // 0 the status alone, 1 the class too, 2 a new universal id
    bool unidIndexWritten;
  };
  const Case cases[] = {
      {"status alone", ids[150], 0, false},
      {"status again", ids[150], 0, false},
      {"another note", ids[20], 0, false},
      {"new class", ids[40], 1, true},
      {"new universal id", ids[60], 2, true},
  };
  for (const Case& c : cases) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteOpen(db, c.id, 0, &note), NOERROR) << c.label;
    ASSERT_EQ(ZDBItemSetNumber(note, "WQMsgStatus", 12), NOERROR);
    if (c.change == 1) {
      const WORD cls = NOTE_CLASS_FORM;
      ZDBNoteSetInfo(note, _NOTE_CLASS, &cls);
    }
    ORIGINATORID oid{};
    ZDBNoteGetInfo(note, _NOTE_OID, &oid);
    const ORIGINATORID before = oid;
    if (c.change == 2) {
      ASSERT_EQ(ZDBDbGenerateOID(db, &oid), NOERROR);
      ZDBNoteSetInfo(note, _NOTE_OID, &oid);
    }
    logsync::g_watch.logPages.clear();
    logsync::g_watch.logWrites = 0;
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR) << c.label;
    EXPECT_EQ(logsync::g_watch.logWrites, static_cast<int>(logsync::g_watch.logPages.size()))
        << c.label << ": each frame, header and page, goes to the log in one write";
    const std::set<std::string> trees = TreesOf(logsync::g_watch.logPages);
    EXPECT_EQ(trees.count("notes_unid") != 0, c.unidIndexWritten) << c.label;
    EXPECT_EQ(trees.count("notes_class"), 1u) << c.label << ": its modified time is indexed";
    EXPECT_EQ(trees.count("notes_wqstatus"), 1u) << c.label;
    ZDBNoteClose(note);
    CheckIndexes(oid, 1, c.label);
    if (c.change == 2) CheckIndexes(before, 0, c.label);
    // Read back through the store: the new state, the body as written.
    ASSERT_EQ(ZDBNoteOpen(db, c.id, 0, &note), NOERROR);
    EXPECT_EQ(ZDBItemGetLong(note, "WQMsgStatus", 0), 12) << c.label;
    char text[3100];
    EXPECT_EQ(ZDBItemGetText(note, "Body", text, sizeof text), body.size()) << c.label;
    WORD cls = 0;
    ZDBNoteGetInfo(note, _NOTE_CLASS, &cls);
    EXPECT_EQ(cls, c.change == 1 ? NOTE_CLASS_FORM : NOTE_CLASS_DOCUMENT) << c.label;
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
}

TEST_F(ZdbUpdatePagesTest, ReplacingADeletedNoteBringsItBackIntoTheIndexes) {
  HANDLE db = MakeDb("q.zdb");
  ASSERT_NE(db, NULLHANDLE);
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBItemSetNumber(note, "WQMsgStatus", 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  ORIGINATORID oid{};
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteGetInfo(note, _NOTE_OID, &oid);
  ASSERT_EQ(ZDBNoteDelete(db, id, 0), NOERROR);
  CheckIndexes(oid, 0, "deleted");
  // The same universal id saved again takes the deleted note's row back.
  const NOTEID replace = ZDB_NOTEID_ADD_OR_REPLACE;
  ZDBNoteSetInfo(note, _NOTE_ID, &replace);
  ASSERT_EQ(ZDBItemSetNumber(note, "WQMsgStatus", 3), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  NOTEID again = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &again);
  EXPECT_EQ(again, id);
  ZDBNoteClose(note);
  CheckIndexes(oid, 1, "replaced");
  ZDBDbClose(db);
}
