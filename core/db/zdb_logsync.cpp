// One sync of a database's write-ahead log for the durable commits of every
// process that writes it (group commit).  Each writer commits unsynced and
// then needs a sync of the log begun after its commit; a sync serves every
// commit made before it began.  The writers share, in the database's lock
// file, how many log syncs were begun and how many ended; the syncs
// themselves take turns on a lock of that record, so that a writer that
// waited through another's sync finds its own commit covered and syncs
// nothing.  The record also keeps where the log's last checkpoint began,
// so that one committer per stretch of the log copies it back.  Offers
// OpenLogSyncShare, CloseLogSyncShare, SyncLogShared, LogCheckpointDue.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "zdb_internal.h"

namespace zdb {

namespace {

// The shared record at the start of the lock file (zeros in a new file).
struct Record {
  std::uint64_t begun;  // log syncs begun
  std::uint64_t ended;  // the number of the last sync that ended
  std::uint64_t checkpointAt;  // the log's frames when a checkpoint was last due
};
constexpr off_t kRecordBytes = sizeof(Record);

std::uint64_t Load(std::uint64_t& v) { return std::atomic_ref<std::uint64_t>(v).load(); }
void Store(std::uint64_t& v, std::uint64_t n) { std::atomic_ref<std::uint64_t>(v).store(n); }

// The turn lock of the syncs: an open-file-description lock on the record's
// bytes, apart from the writer lock (flock on the whole file, which such
// locks do not meet) and freed by the kernel when its holder dies.
bool TakeTurn(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = kRecordBytes;
  int rc;
  while ((rc = ::fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

}  // namespace

struct LogSyncShare {
  int fd = -1;          // the connection's lock file (not owned)
  Record* rec = nullptr;
};

LogSyncShare* OpenLogSyncShare(int lockFd) {
  static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
  if (lockFd < 0) return nullptr;
  // Growing a shorter file to the record's size adds zeros and never cuts
  // what another process wrote, so several openers may race here.
  struct stat st;
  if (::fstat(lockFd, &st) != 0) return nullptr;
  if (st.st_size < kRecordBytes && ::ftruncate(lockFd, kRecordBytes) != 0) return nullptr;
  void* p = ::mmap(nullptr, kRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, lockFd, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* share = new LogSyncShare;
  share->fd = lockFd;
  share->rec = static_cast<Record*>(p);
  return share;
}

void CloseLogSyncShare(LogSyncShare* share) {
  if (!share) return;
  ::munmap(share->rec, kRecordBytes);
  delete share;
}

STATUS SyncLogShared(sqlite3* db, LogSyncShare* share) {
  if (!share) return SyncLog(db);
  // Read after the commit: a sync numbered above this began after it.
  const std::uint64_t seen = Load(share->rec->begun);
  if (!TakeTurn(share->fd, F_WRLCK)) return SyncLog(db);
  STATUS s = NOERROR;
  if (Load(share->rec->ended) <= seen) {
    // Under the turn lock no other sync runs: begun counts one that was
    // interrupted by its holder's death, never one in progress.
    const std::uint64_t n = Load(share->rec->begun) + 1;
    Store(share->rec->begun, n);
    s = SyncLog(db);
    if (s == NOERROR) Store(share->rec->ended, n);
  }
  TakeTurn(share->fd, F_UNLCK);
  return s;
}

bool LogCheckpointDue(LogSyncShare* share, int frames, int from, int step) {
  if (frames < from) return false;
  if (!share) return true;
  std::atomic_ref<std::uint64_t> at(share->rec->checkpointAt);
  std::uint64_t last = at.load();
  const auto now = static_cast<std::uint64_t>(frames);
  // Fewer frames than at the last checkpoint: the log has restarted since.
  if (now >= last && now - last < static_cast<std::uint64_t>(step)) return false;
  // One committer per stretch: the others see the new mark.
  return at.compare_exchange_strong(last, now);
}

}  // namespace zdb
