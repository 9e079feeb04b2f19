// Durable commits and the write-ahead log's sync, watched through a VFS
// that wraps SQLite's own: a saved document's log is synced before the
// save returns, after the database's writer lock is released (so that
// other writers need not wait for the disk), the unsynced reservation
// of note ids syncs nothing, and the log's checkpoint (its copy into the
// database and the database's sync) is made outside the lock too.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include "zdb_test_util.h"

namespace {

struct SyncWatch {
  int logSyncs = 0;        // xSync calls on write-ahead logs
  int logSyncsLocked = 0;  // of them, made while the writer lock was held
  int dbSyncs = 0;         // xSync calls on databases (checkpoints)
  int dbSyncsLocked = 0;
  std::string lockPath;    // the database's lock file
};
SyncWatch g_watch;
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_logMethods;  // the real methods with xSync watched
const sqlite3_io_methods* g_realLogMethods = nullptr;
sqlite3_io_methods g_dbMethods;  // the same for the database files
const sqlite3_io_methods* g_realDbMethods = nullptr;

// True while the database's writer lock is held (by anybody).
bool WriterLockHeld() {
  if (g_watch.lockPath.empty()) return false;
  // flock locks of two descriptions conflict even in one process.
  int fd = ::open(g_watch.lockPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

int WatchedSync(sqlite3_file* f, int flags) {
  ++g_watch.logSyncs;
  if (WriterLockHeld()) ++g_watch.logSyncsLocked;
  return g_realLogMethods->xSync(f, flags);
}

int WatchedDbSync(sqlite3_file* f, int flags) {
  ++g_watch.dbSyncs;
  if (WriterLockHeld()) ++g_watch.dbSyncsLocked;
  return g_realDbMethods->xSync(f, flags);
}

int WatchedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  int rc = g_real->xOpen(g_real, name, f, flags, outFlags);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && f->pMethods) {
    g_realLogMethods = f->pMethods;
    g_logMethods = *f->pMethods;
    g_logMethods.xSync = WatchedSync;
    f->pMethods = &g_logMethods;
  } else if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && f->pMethods) {
    g_realDbMethods = f->pMethods;
    g_dbMethods = *f->pMethods;
    g_dbMethods.xSync = WatchedDbSync;
    f->pMethods = &g_dbMethods;
  }
  return rc;
}

class ZdbSyncTest : public ZdbTest {
 protected:
  void SetUp() override {
    ZdbTest::SetUp();
    g_watch = SyncWatch{};
    g_real = sqlite3_vfs_find(nullptr);
    ASSERT_NE(g_real, nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "zdbsyncwatch";
    g_vfs.xOpen = WatchedOpen;
    ASSERT_EQ(sqlite3_vfs_register(&g_vfs, 1), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_vfs_register(g_real, 1);
    sqlite3_vfs_unregister(&g_vfs);
    ZdbTest::TearDown();
  }
};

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
