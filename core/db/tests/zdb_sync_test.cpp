// Durable commits and the write-ahead log's sync, watched through a VFS
// that wraps SQLite's own: a saved document's log is synced before the
// save returns, after the database's writer lock is released (so that
// other writers need not wait for the disk), the unsynced reservation
// of note ids syncs nothing, and the log's checkpoint (its copy into the
// database and the database's sync) is made outside the lock too.
#include "zdb_log_watch_fixture.h"

namespace {

using logsync::g_watch;
using SyncWatch = logsync::Watch;

using ZdbSyncTest = ZdbLogWatchTest;

}  // namespace

TEST_F(ZdbSyncTest, SavedDocumentIsSyncedBeforeTheSaveReturnsAndOutsideTheWriterLock) {
  HANDLE db = MakeDb("inbound.zdb");
  ASSERT_NE(db, NULLHANDLE);
  // The first save starts the log, whose header SQLite syncs itself in
  // the commit; the watch begins after it.
  SaveDoc(db, "N", 0);
  g_watch = SyncWatch{};
  g_watch.lockPath = dir_ + "/inbound.zdb-lock";
  // More ids than one reserved block: at least one reservation, unsynced.
  for (int i = 0; i < 65; ++i) {
    ORIGINATORID oid;
    ASSERT_EQ(ZDBDbGenerateOID(db, &oid), NOERROR);
  }
  EXPECT_EQ(g_watch.logSyncs, 0) << "reserving note ids synced the log";
  for (int i = 1; i <= 3; ++i) {
    SaveDoc(db, "N", i);
    EXPECT_EQ(g_watch.logSyncs, i) << "save " << i;
  }
  EXPECT_EQ(g_watch.logSyncsLocked, 0);
  ZDBDbClose(db);
}

TEST_F(ZdbSyncTest, LogIsCheckpointedOutsideTheWriterLock) {
  HANDLE db = MakeDb("inbound.zdb");
  ASSERT_NE(db, NULLHANDLE);
  SaveDoc(db, "N", 0);
  g_watch = SyncWatch{};
  g_watch.lockPath = dir_ + "/inbound.zdb-lock";
  // Enough saves to fill the log past its checkpoint size several times.
  constexpr int kSaves = 600;
  for (int i = 1; i <= kSaves; ++i) SaveDoc(db, "N", i);
  EXPECT_GE(g_watch.dbSyncs, 1) << "the log was never copied back";
  EXPECT_EQ(g_watch.dbSyncsLocked, 0) << "a checkpoint ran under the writer lock";
  // The only log syncs under the lock: SQLite's of a new log's header, when
  // the first commit after a whole checkpoint starts the log anew.
  EXPECT_LE(g_watch.logSyncsLocked, g_watch.dbSyncs);
  EXPECT_GE(g_watch.logSyncs, kSaves) << "every save synced";
  ZDBDbClose(db);
}

TEST_F(ZdbSyncTest, LogHeldByAReaderIsCopiedBackInStretchesNotAfterEveryCommit) {
  HANDLE db = MakeDb("inbound.zdb");
  ASSERT_NE(db, NULLHANDLE);
  SaveDoc(db, "N", 0);
  // Another connection reads between the saves, each time at the newest
  // state, so the log is never wholly copied back and never restarts.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ + "/inbound.zdb").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  g_watch = SyncWatch{};
  g_watch.lockPath = dir_ + "/inbound.zdb-lock";
  constexpr int kSaves = 400;
  for (int i = 1; i <= kSaves; ++i) {
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr, nullptr), SQLITE_OK);
    SaveDoc(db, "N", i);
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(reader);
  // Each save syncs the log once; a copy back (partial: the reader holds
  // the newest frames) syncs it once more.
  const int copies = g_watch.logSyncs - kSaves;
  EXPECT_GE(copies, 2) << "the log was not copied back while it grew";
  EXPECT_LE(copies, kSaves / 20) << "the log was copied back after nearly every commit";
  ZDBDbClose(db);
}
