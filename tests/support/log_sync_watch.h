// Watches the syncs of SQLite's files through a VFS that wraps the default
// one: how many syncs of write-ahead logs and of databases (checkpoints)
// were made, and how many while a database's writer lock file was held;
// and which pages the frames written to the logs hold.
// Install it before the databases are opened (the wrapper sees only files
// opened after it) and remove it after.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace logsync {

struct Watch {
  int logSyncs = 0;        // xSync calls on write-ahead logs
  int logSyncsLocked = 0;  // of them, made while the writer lock was held
  int dbSyncs = 0;         // xSync calls on databases (checkpoints)
  int dbSyncsLocked = 0;
  std::string lockPath;    // the lock file looked at; empty: none
  std::vector<unsigned> logPages;  // page numbers of the frames written to logs
  int logWrites = 0;               // write calls on logs
};
inline Watch g_watch;

namespace detail {
inline sqlite3_vfs* g_real = nullptr;
inline sqlite3_vfs g_vfs;
inline sqlite3_io_methods g_logMethods;  // the real methods with xSync watched
inline const sqlite3_io_methods* g_realLogMethods = nullptr;
inline sqlite3_io_methods g_dbMethods;  // the same for the database files
inline const sqlite3_io_methods* g_realDbMethods = nullptr;

// True while the watched writer lock is held (by anybody).
inline bool WriterLockHeld() {
  if (g_watch.lockPath.empty()) return false;
  // flock locks of two descriptions conflict even in one process.
  int fd = ::open(g_watch.lockPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

inline int WatchedSync(sqlite3_file* f, int flags) {
  ++g_watch.logSyncs;
  if (WriterLockHeld()) ++g_watch.logSyncsLocked;
  return g_realLogMethods->xSync(f, flags);
}

// A log is its own 32-byte header and then frames of a 24-byte header and
// a page (the store's pages are 4096 bytes); a frame's header begins with
// the number of its page.  Frame headers are found in whatever writes carry
// them, alone or with their pages.
inline constexpr sqlite3_int64 kLogFrame = 24 + 4096;
inline int WatchedLogWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  ++g_watch.logWrites;
  const auto* b = static_cast<const unsigned char*>(p);
  sqlite3_int64 frame = at <= 32 ? 32 : 32 + (at - 32 + kLogFrame - 1) / kLogFrame * kLogFrame;
  for (; frame + 4 <= at + n; frame += kLogFrame) {
    const unsigned char* h = b + (frame - at);
    g_watch.logPages.push_back((unsigned{h[0]} << 24) | (unsigned{h[1]} << 16) | (unsigned{h[2]} << 8) | h[3]);
  }
  return g_realLogMethods->xWrite(f, p, n, at);
}

inline int WatchedDbSync(sqlite3_file* f, int flags) {
  ++g_watch.dbSyncs;
  if (WriterLockHeld()) ++g_watch.dbSyncsLocked;
  return g_realDbMethods->xSync(f, flags);
}

inline int WatchedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  int rc = g_real->xOpen(g_real, name, f, flags, outFlags);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && f->pMethods) {
    g_realLogMethods = f->pMethods;
    g_logMethods = *f->pMethods;
    g_logMethods.xSync = WatchedSync;
    g_logMethods.xWrite = WatchedLogWrite;
    f->pMethods = &g_logMethods;
  } else if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && f->pMethods) {
    g_realDbMethods = f->pMethods;
    g_dbMethods = *f->pMethods;
    g_dbMethods.xSync = WatchedDbSync;
    f->pMethods = &g_dbMethods;
  }
  return rc;
}
}  // namespace detail

// Makes the watching VFS the default; false when SQLite refuses.
inline bool Install() {
  g_watch = Watch{};
  detail::g_real = sqlite3_vfs_find(nullptr);
  if (!detail::g_real) return false;
  detail::g_vfs = *detail::g_real;
  detail::g_vfs.zName = "zdbsyncwatch";
  detail::g_vfs.xOpen = detail::WatchedOpen;
  return sqlite3_vfs_register(&detail::g_vfs, 1) == SQLITE_OK;
}

// Restores the default VFS.
inline void Remove() {
  if (!detail::g_real) return;
  sqlite3_vfs_register(detail::g_real, 1);
  sqlite3_vfs_unregister(&detail::g_vfs);
}

}  // namespace logsync
