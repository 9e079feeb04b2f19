// The store's SQLite file layer: the default one, with each frame of a
// write-ahead log written by one call instead of two.  SQLite writes a
// frame as its 24-byte header and then its page, right behind it; the
// header is held back and goes out with the page.  Nothing else changes:
// the file's bytes are the same, and anything else done to the log (a
// read, sync, truncation, lock, size or close) first writes what is held.
// A frame is only part of the log once its commit is published in the
// shared index, after all its writes, so a process that dies holding a
// header loses no more than one that died between the two writes.
// Offers StoreVfsName.
#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "zdb_internal.h"

namespace zdb {

namespace {

// The most a held piece may hold: the log's own header (32 bytes) and the
// first frame's header behind it.
constexpr int kHeldMax = 64;

// What a log file of this layer keeps behind the default layer's own file
// record (which starts at the same address).
struct Held {
  const sqlite3_io_methods* base;  // the default layer's methods of the file
  sqlite3_int64 at;                // where the held bytes go
  int n;                           // how many are held
  unsigned char bytes[kHeldMax];
};

sqlite3_vfs g_vfs;
int g_baseFileSize = 0;  // the default layer's file record, rounded up

Held* HeldOf(sqlite3_file* f) {
  return reinterpret_cast<Held*>(reinterpret_cast<char*>(f) + g_baseFileSize);
}

// The default layer at the time of the call: a test may put a wrapper of
// its own in place, and this layer then goes through it.
sqlite3_vfs* Base() { return sqlite3_vfs_find(nullptr); }

int Flush(sqlite3_file* f) {
  Held* h = HeldOf(f);
  if (h->n == 0) return SQLITE_OK;
  const int n = h->n;
  h->n = 0;
  return h->base->xWrite(f, h->bytes, n, h->at);
}

int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  Held* h = HeldOf(f);
  if (h->n != 0 && at == h->at + h->n) {
    if (h->n + n <= kHeldMax) {
      std::memcpy(h->bytes + h->n, p, static_cast<std::size_t>(n));
      h->n += n;
      return SQLITE_OK;
    }
    // The page behind the held header: both in one write.
    const int total = h->n + n;
    unsigned char* joined = static_cast<unsigned char*>(sqlite3_malloc(total));
    if (joined != nullptr) {
      std::memcpy(joined, h->bytes, static_cast<std::size_t>(h->n));
      std::memcpy(joined + h->n, p, static_cast<std::size_t>(n));
      const sqlite3_int64 from = h->at;
      h->n = 0;
      const int rc = h->base->xWrite(f, joined, total, from);
      sqlite3_free(joined);
      return rc;
    }
  }
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  if (n <= kHeldMax) {
    std::memcpy(h->bytes, p, static_cast<std::size_t>(n));
    h->at = at;
    h->n = n;
    return SQLITE_OK;
  }
  return h->base->xWrite(f, p, n, at);
}

int Close(sqlite3_file* f) {
  const int flushed = Flush(f);
  const int rc = HeldOf(f)->base->xClose(f);
  return flushed != SQLITE_OK ? flushed : rc;
}

int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xRead(f, p, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xTruncate(f, size);
}
int Sync(sqlite3_file* f, int flags) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xSync(f, flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xFileSize(f, size);
}
int Lock(sqlite3_file* f, int level) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xLock(f, level);
}
int Unlock(sqlite3_file* f, int level) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xUnlock(f, level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xCheckReservedLock(f, out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xFileControl(f, op, arg);
}
int SectorSize(sqlite3_file* f) { return HeldOf(f)->base->xSectorSize(f); }
int DeviceCharacteristics(sqlite3_file* f) { return HeldOf(f)->base->xDeviceCharacteristics(f); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xShmMap(f, region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xShmLock(f, offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  Flush(f);
  HeldOf(f)->base->xShmBarrier(f);
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xShmUnmap(f, deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return HeldOf(f)->base->xFetch(f, at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return HeldOf(f)->base->xUnfetch(f, at, p); }

// The log's methods: every one of the default layer's version 3, each
// writing the held bytes first (but the pure questions).
const sqlite3_io_methods kLogMethods = {
    3,         Close,         Read,     Write,    Truncate,   Sync,    FileSize, Lock,   Unlock,
    CheckReservedLock,        FileControl,        SectorSize, DeviceCharacteristics,   ShmMap,
    ShmLock,   ShmBarrier,    ShmUnmap, Fetch,    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  sqlite3_vfs* base = Base();
  if (base == nullptr || base == &g_vfs || base->szOsFile > g_baseFileSize) return SQLITE_CANTOPEN;
  const int rc = base->xOpen(base, name, f, flags, outFlags);
  // A log whose default methods are of the version this layer wraps gets
  // them wrapped; any other file keeps its own.
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && f->pMethods != nullptr && f->pMethods->iVersion == 3) {
    Held* h = HeldOf(f);
    h->base = f->pMethods;
    h->n = 0;
    h->at = 0;
    f->pMethods = &kLogMethods;
  }
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return Base()->xDelete(Base(), name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return Base()->xAccess(Base(), name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return Base()->xFullPathname(Base(), name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return Base()->xDlOpen(Base(), name); }
void DlError(sqlite3_vfs*, int n, char* out) { Base()->xDlError(Base(), n, out); }
void (*DlSym(sqlite3_vfs*, void* lib, const char* sym))(void) { return Base()->xDlSym(Base(), lib, sym); }
void DlClose(sqlite3_vfs*, void* lib) { Base()->xDlClose(Base(), lib); }
int Randomness(sqlite3_vfs*, int n, char* out) { return Base()->xRandomness(Base(), n, out); }
int Sleep(sqlite3_vfs*, int us) { return Base()->xSleep(Base(), us); }
int CurrentTime(sqlite3_vfs*, double* out) { return Base()->xCurrentTime(Base(), out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return Base()->xGetLastError(Base(), n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return Base()->xCurrentTimeInt64(Base(), out); }

}  // namespace

const char* StoreVfsName() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Registered beside the default layer, not as the default, so that
    // other users of SQLite in the process are untouched.
    sqlite3_vfs* base = Base();
    if (base == nullptr || base->iVersion < 2) return;
    g_baseFileSize = (base->szOsFile + 15) & ~15;
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = g_baseFileSize + static_cast<int>(sizeof(Held));
    g_vfs.mxPathname = base->mxPathname;
    g_vfs.zName = "zdb";
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    ok = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  });
  return ok ? "zdb" : nullptr;
}

}  // namespace zdb
