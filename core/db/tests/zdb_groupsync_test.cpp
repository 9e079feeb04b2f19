// Durable saves of several processes sharing the syncs of one write-ahead
// log: every save returns only after a sync of the log that began after
// the save's last write to the log (whoever made that sync).  Watched
// through a VFS that counts the log's writes and syncs of all processes in
// memory they share, independently of the store's own record.
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "zdb_test_util.h"

namespace {

struct Shared {
  std::atomic<std::uint64_t> writes{0};   // log writes made, numbered from 1
  std::atomic<std::uint64_t> durable{0};  // highest write number a finished sync covers
  std::atomic<std::uint64_t> syncs{0};
};
Shared* g_shared = nullptr;
std::uint64_t g_myLastWrite = 0;  // this process's last log write

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
const sqlite3_io_methods* g_realLog = nullptr;
sqlite3_io_methods g_log;

int LogWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  int rc = g_realLog->xWrite(f, p, n, off);
  g_myLastWrite = g_shared->writes.fetch_add(1) + 1;
  return rc;
}

int LogSync(sqlite3_file* f, int flags) {
  // Every write numbered up to here was made before this sync began.
  const std::uint64_t covers = g_shared->writes.load();
  int rc = g_realLog->xSync(f, flags);
  if (rc == SQLITE_OK) {
    g_shared->syncs.fetch_add(1);
    std::uint64_t d = g_shared->durable.load();
    while (d < covers && !g_shared->durable.compare_exchange_weak(d, covers)) {
    }
  }
  return rc;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  int rc = g_real->xOpen(g_real, name, f, flags, outFlags);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && f->pMethods) {
    g_realLog = f->pMethods;
    g_log = *f->pMethods;
    g_log.xWrite = LogWrite;
    g_log.xSync = LogSync;
    f->pMethods = &g_log;
  }
  return rc;
}

class ZdbGroupSyncTest : public ZdbTest {
 protected:
  void SetUp() override {
    ZdbTest::SetUp();
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    g_shared = new (p) Shared;
    g_real = sqlite3_vfs_find(nullptr);
    ASSERT_NE(g_real, nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "zdbgroupsync";
    g_vfs.xOpen = Open;
    ASSERT_EQ(sqlite3_vfs_register(&g_vfs, 1), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_vfs_register(g_real, 1);
    sqlite3_vfs_unregister(&g_vfs);
    munmap(g_shared, sizeof(Shared));
    ZdbTest::TearDown();
  }
};

}  // namespace

TEST_F(ZdbGroupSyncTest, EverySaveReturnsAfterASyncBegunAfterItsCommit) {
  HANDLE db = MakeDb("inbound.zdb");
  ASSERT_NE(db, NULLHANDLE);
  SaveDoc(db, "N", 0);
  ZDBDbClose(db);
  constexpr int kWriters = 6, kSaves = 80;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      HANDLE h;
      if (ZDBDbOpen("inbound.zdb", &h) != NOERROR) _exit(1);
      for (int i = 0; i < kSaves; ++i) {
        HANDLE note;
        if (ZDBNoteCreate(h, &note) != NOERROR) _exit(2);
        ZDBItemSetNumber(note, "N", i);
        if (ZDBNoteUpdate(note, 0) != NOERROR) _exit(3);
        ZDBNoteClose(note);
        // The save's commit wrote the log; a sync begun after that has ended.
        if (g_shared->durable.load() < g_myLastWrite) _exit(4);
      }
      ZDBDbClose(h);
      _exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    int st = 0;
    ASSERT_EQ(waitpid(pids[w], &st, 0), pids[w]);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer " << w << " status " << st;
  }
  // Shared syncs: never more than one per save (fewer when they met).
  EXPECT_LE(g_shared->syncs.load(), std::uint64_t{kWriters * kSaves + kWriters});
  RecordProperty("log_syncs", static_cast<int>(g_shared->syncs.load()));
}
