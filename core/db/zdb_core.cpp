// Common services of the document store: time counts, name matching and
// path resolution, the per-process handle table, status texts and the
// SQLite connection, transaction and meta-value helpers.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "osenv.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdb_internal.h"

namespace zdb {

// --- time ---------------------------------------------------------------------

std::int64_t TimeToCount(const TIMEDATE& t) {
  return static_cast<std::int64_t>(t.Innards[1]) * TICKS_PER_DAY + t.Innards[0];
}

TIMEDATE CountToTime(std::int64_t c) {
  TIMEDATE t;
  t.Innards[1] = static_cast<DWORD>(c / TICKS_PER_DAY);
  t.Innards[0] = static_cast<DWORD>(c % TICKS_PER_DAY);
  return t;
}

std::int64_t NowCount() {
  TIMEDATE t;
  OSCurrentTIMEDATE(&t);
  return TimeToCount(t);
}

// --- names --------------------------------------------------------------------

// Names of different lengths differ whatever their case: the common answer
// of an item look-up, given without a look at their characters.
bool IEqual(std::string_view a, std::string_view b) { return a.size() == b.size() && ICompare(a, b) == 0; }

int ICompare(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string_view NameArg(const char* name, WORD len) {
  if (!name) return {};
  if (len == 0xFFFF || len == 0) return std::string_view(name);
  return std::string_view(name, len);
}

std::string ResolvePath(const char* name) {
  std::string path = name ? name : "";
  if (path.empty()) return path;
  if (path[0] != '/') {
    std::string dir = OSGetDataDirectory();
    if (!dir.empty()) {
      if (dir.back() != '/') dir += '/';
      path = dir + path;
    }
  }
  // Match the last component case-insensitively against the directory.
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return path;
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (IEqual(e->d_name, base)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return path;
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + found;
}

// --- handles ------------------------------------------------------------------

namespace {

struct Slot {
  Kind kind;
  std::shared_ptr<void> object;
};

std::mutex g_handleMutex;
std::map<HANDLE, Slot>& Handles() {
  static std::map<HANDLE, Slot> h;
  return h;
}
HANDLE g_nextHandle = 1;

}  // namespace

HANDLE AddHandle(Kind kind, std::shared_ptr<void> object) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto& table = Handles();
  if (table.size() >= 0x7FFE) return NULLHANDLE;
  // Handles stay below 0x8000 and are not reused while in use.
  for (;;) {
    HANDLE h = g_nextHandle;
    g_nextHandle = static_cast<HANDLE>(g_nextHandle >= 0x7FFF ? 1 : g_nextHandle + 1);
    if (!table.count(h)) {
      table[h] = Slot{kind, std::move(object)};
      return h;
    }
  }
}

std::shared_ptr<void> GetHandle(Kind kind, HANDLE h) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto& table = Handles();
  auto it = table.find(h);
  if (it == table.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

bool RemoveHandle(Kind kind, HANDLE h) {
  std::shared_ptr<void> keep;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(g_handleMutex);
    auto& table = Handles();
    auto it = table.find(h);
    if (it == table.end() || it->second.kind != kind) return false;
    keep = std::move(it->second.object);
    table.erase(it);
  }
  return true;
}

std::shared_ptr<Database> GetDb(HANDLE h) {
  return std::static_pointer_cast<Database>(GetHandle(Kind::Db, h));
}

std::shared_ptr<Note> GetNote(HANDLE h) {
  return std::static_pointer_cast<Note>(GetHandle(Kind::Note, h));
}

// --- status texts ---------------------------------------------------------------

namespace {
const struct OSStatusText kTexts[] = {
    {ERR_ZDB_NOEXIST, "File does not exist"},
    {ERR_ZDB_ITEM_NOT_FOUND, "Note item not found"},
    {ERR_ZDB_NOTE_DELETED, "Note has been deleted"},
    {ERR_ZDB_INVALID_NOTE, "Invalid or nonexistent document"},
    {ERR_ZDB_EXISTS, "Database file already exists"},
    {ERR_ZDB_IO, "Database file cannot be read or written"},
    {ERR_ZDB_BUSY, "Database is in use by another process"},
    {ERR_ZDB_BAD_HANDLE, "Invalid database, note or collection handle"},
    {ERR_ZDB_BAD_ARG, "Invalid argument to a database call"},
    {ERR_ZDB_FORMULA, "Formula cannot be compiled"},
    {ERR_ZDB_TOO_BIG, "Value or list is too large"},
    {ERR_ZDB_CORRUPT, "Database or value is damaged"},
    {ERR_ZDB_NO_HANDLES, "Too many open databases, notes or collections"},
    {ERR_ZDB_NO_OBJECT, "Object does not exist in the database"},
    {ERR_ZDB_FILE, "Attachment file cannot be read or written"},
    {ERR_ZDB_WRONG_TYPE, "Item is not of the expected type"},
    {ERR_ZDB_SPECIAL_ID, "Special database object cannot be located"},
    {ERR_ZDB_NOT_FOUND, "Entry not found in index"},
    {ERR_ZDB_ACL_EXISTS, "Name is already in the access control list"},
};
}  // namespace

void RegisterStatusTexts() {
  static std::once_flag once;
  std::call_once(once, [] { OSRegisterStatusTexts(kTexts, sizeof kTexts / sizeof kTexts[0]); });
}

// --- SQLite -----------------------------------------------------------------------

Database::~Database() {
  if (db) CloseConnection(db);
}

namespace {
std::mutex g_lockMutex;
std::map<sqlite3*, int>& LockFds() {
  static std::map<sqlite3*, int> m;
  return m;
}
// Connections whose database keeps a write-ahead log, with the frames
// the log held after the connection's last commit.
std::map<sqlite3*, int>& WalConnections() {
  static std::map<sqlite3*, int> s;
  return s;
}
// The shared sync record of each such connection (see zdb_logsync.cpp).
std::map<sqlite3*, LogSyncShare*>& LogShares() {
  static std::map<sqlite3*, LogSyncShare*> m;
  return m;
}
LogSyncShare* LogShare(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_lockMutex);
  auto it = LogShares().find(db);
  return it == LogShares().end() ? nullptr : it->second;
}

// A write-ahead log of this many frames is copied back into the database
// (a passive checkpoint) by the transaction that committed past it, after
// it released the writer lock: SQLite's own checkpoint would run inside the
// commit, holding the lock, and every other writer would wait for its
// copying and its two syncs.
constexpr int kCheckpointFrames = 1000;
// While readers keep a log from restarting (several writers, each reading
// between its commits), it stays past kCheckpointFrames; it is then copied
// back each time it has grown this many frames more, not after every
// commit: each copy syncs the log and the database, before its committer's
// caller goes on.
constexpr int kCheckpointStep = 250;
// A log grown this far by commits outside a transaction of ours (which
// check it) is checkpointed at once, lock or not.
constexpr int kCheckpointFramesAnyway = 4 * kCheckpointFrames;

// The commit hook of the log: notes its size; checkpoints at once only a
// log that has grown far beyond kCheckpointFrames (again each
// kCheckpointStep frames).
int NoteLogFrames(void*, sqlite3* db, const char* schema, int frames) {
  {
    std::lock_guard<std::mutex> lock(g_lockMutex);
    auto it = WalConnections().find(db);
    if (it != WalConnections().end()) it->second = frames;
  }
  if (frames >= kCheckpointFramesAnyway && LogCheckpointDue(LogShare(db), frames, kCheckpointFramesAnyway, kCheckpointStep))
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

int LogFrames(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_lockMutex);
  auto it = WalConnections().find(db);
  return it == WalConnections().end() ? 0 : it->second;
}
// Statements kept per connection (Stmt::kKept), by their text.
struct KeptStmt {
  sqlite3_stmt* st = nullptr;
  bool inUse = false;
};
std::map<std::pair<sqlite3*, std::string>, KeptStmt>& KeptStatements() {
  static std::map<std::pair<sqlite3*, std::string>, KeptStmt> m;
  return m;
}
void DropKeptStatements(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_lockMutex);
  auto& m = KeptStatements();
  for (auto it = m.lower_bound({db, std::string()}); it != m.end() && it->first.first == db;) {
    sqlite3_finalize(it->second.st);
    it = m.erase(it);
  }
}
bool HasWal(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_lockMutex);
  return WalConnections().count(db) != 0;
}
}  // namespace

std::string LockPath(const std::string& path) { return path + "-lock"; }

int LockFd(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_lockMutex);
  auto it = LockFds().find(db);
  return it == LockFds().end() ? -1 : it->second;
}

void CloseConnection(sqlite3* db) {
  if (!db) return;
  EndUpdateSection(db, false);   // a section left open is undone, never half kept
  int fd = -1;
  LogSyncShare* share = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lockMutex);
    auto it = LockFds().find(db);
    if (it != LockFds().end()) {
      fd = it->second;
      LockFds().erase(it);
    }
    WalConnections().erase(db);
    if (auto sh = LogShares().find(db); sh != LogShares().end()) {
      share = sh->second;
      LogShares().erase(sh);
    }
  }
  DropKeptStatements(db);
  sqlite3_close_v2(db);
  CloseLogSyncShare(share);
  if (fd >= 0) ::close(fd);
}

STATUS SqlStatus(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_ZDB_BUSY;
    case SQLITE_NOMEM:
      return ERR_ZDB_NO_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return ERR_ZDB_CORRUPT;
    case SQLITE_TOOBIG:
      return ERR_ZDB_TOO_BIG;
    default:
      return ERR_ZDB_IO;
  }
}

STATUS Exec(sqlite3* db, const char* sql) {
  return SqlStatus(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

STATUS ExecKept(sqlite3* db, const char* sql) {
  Stmt q(db, sql, Stmt::kKept);
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
  }
  return SqlStatus(rc);
}

namespace {

// Another process holds the write lock: yield the processor first, then
// wait in steps of a few microseconds, never the milliseconds that SQLite's
// own handler sleeps.  Gives up after about 30 seconds.
int BusySpin(void*, int count) {
  if (count < 200) {
    sched_yield();
    return 1;
  }
  if (count > 200 + 300000) return 0;
  timespec ts{0, 50 * 1000};  // 50 microseconds
  nanosleep(&ts, nullptr);
  return 1;
}

const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS notes("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " class INTEGER NOT NULL,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " oid BLOB NOT NULL,"
    " unid_file INTEGER NOT NULL,"
    " unid_note INTEGER NOT NULL,"
    " modified INTEGER NOT NULL,"
    " added INTEGER NOT NULL,"
    " wqstatus REAL,"
    " summary BLOB NOT NULL,"
    " items BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS notes_wqstatus ON notes(wqstatus, modified) WHERE deleted = 0;"
    "CREATE INDEX IF NOT EXISTS notes_class ON notes(class, modified);"
    "CREATE INDEX IF NOT EXISTS notes_unid ON notes(unid_note, unid_file);"
    "CREATE TABLE IF NOT EXISTS objects("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, class INTEGER NOT NULL,"
    " privileges INTEGER NOT NULL, data BLOB NOT NULL);";

}  // namespace

STATUS OpenConnection(const std::string& path, bool create, sqlite3** out) {
  *out = nullptr;
  RegisterStatusTexts();
  if (path.empty()) return ERR_ZDB_BAD_ARG;
  struct stat st;
  if (!create && ::stat(path.c_str(), &st) != 0) return ERR_ZDB_NOEXIST;
  if (create) {
    // Create the file ourselves so that it (and SQLite's journal files,
    // which copy its mode) is readable by its owner only.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? ERR_ZDB_EXISTS : ERR_ZDB_IO;
    ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, StoreVfsName());
  if (rc != SQLITE_OK) {
    if (db) sqlite3_close_v2(db);
    return ERR_ZDB_IO;
  }
  sqlite3_busy_handler(db, BusySpin, nullptr);
  sqlite3_extended_result_codes(db, 0);
  STATUS s = Exec(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;");
  if (s == NOERROR && create) s = Exec(db, kSchema);
  if (s == NOERROR) {
    // A file that is not one of ours is refused.
    Stmt q(db, "SELECT count(*) FROM meta");
    if (!q.ok() || q.Step() != SQLITE_ROW) s = ERR_ZDB_CORRUPT;
  }
  bool wal = false;
  if (s == NOERROR) {
    Stmt q(db, "PRAGMA journal_mode");
    wal = q.ok() && q.Step() == SQLITE_ROW && IEqual(q.Text(0), "wal");
  }
  int fd = -1;
  if (s == NOERROR) {
    fd = ::open(LockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) s = ERR_ZDB_IO;
  }
  if (s != NOERROR) {
    sqlite3_close_v2(db);
    return s;
  }
  LogSyncShare* share = wal ? OpenLogSyncShare(fd) : nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lockMutex);
    LockFds()[db] = fd;
    if (wal) WalConnections()[db] = 0;
    if (share) LogShares()[db] = share;
  }
  // Replaces SQLite's automatic checkpoint (see kCheckpointFrames).
  if (wal) sqlite3_wal_hook(db, NoteLogFrames, nullptr);
  *out = db;
  return NOERROR;
}

namespace {

// The URI of a file path: the characters a URI gives a meaning escaped.
std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#') {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

// The schema of a file from outside: the store's three tables as plain
// tables, indexes, and nothing else (no view, trigger or virtual table
// whose code a read would run).
bool PlainSchema(sqlite3* db) {
  Stmt q(db, "SELECT type, name, coalesce(sql, '') FROM sqlite_schema");
  if (!q.ok()) return false;
  int tables = 0;
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const std::string type = q.Text(0), name = q.Text(1), sql = q.Text(2);
    if (type == "index") continue;
    if (type != "table") return false;
    if (name == "sqlite_sequence") continue;
    if (name != "meta" && name != "notes" && name != "objects") return false;
    if (sql.compare(0, 13, "CREATE TABLE ") != 0) return false;
    ++tables;
  }
  return rc == SQLITE_DONE && tables == 3;
}

}  // namespace

STATUS OpenUntrustedConnection(const std::string& path, sqlite3** out) {
  *out = nullptr;
  RegisterStatusTexts();
  struct stat st;
  if (path.empty()) return ERR_ZDB_BAD_ARG;
  if (::stat(path.c_str(), &st) != 0) return ERR_ZDB_NOEXIST;
  if (!S_ISREG(st.st_mode)) return ERR_ZDB_CORRUPT;
  sqlite3* db = nullptr;
  // Immutable: SQLite takes no lock and makes no journal, WAL or shared
  // memory file beside it.
  int rc = sqlite3_open_v2(FileUri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    if (db) sqlite3_close_v2(db);
    return ERR_ZDB_IO;
  }
  sqlite3_extended_result_codes(db, 0);
  // SQLite's settings for files that may be hostile.
  int set = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &set);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &set);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &set);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &set);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &set);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 10);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  STATUS s = Exec(db, "PRAGMA cell_size_check=ON; PRAGMA mmap_size=0; PRAGMA trusted_schema=OFF;");
  if (s == NOERROR) {
    Stmt q(db, "PRAGMA quick_check(1)");
    if (!q.ok() || q.Step() != SQLITE_ROW || q.Text(0) != "ok") s = ERR_ZDB_CORRUPT;
  }
  if (s == NOERROR && !PlainSchema(db)) s = ERR_ZDB_CORRUPT;
  if (s == NOERROR) {
    Stmt q(db, "SELECT count(*) FROM meta");
    if (!q.ok() || q.Step() != SQLITE_ROW) s = ERR_ZDB_CORRUPT;
  }
  if (s != NOERROR) {
    sqlite3_close_v2(db);
    return s == ERR_ZDB_IO ? ERR_ZDB_CORRUPT : s;
  }
  *out = db;
  return NOERROR;
}

namespace {
// Open update sections of this process, by connection.
std::map<sqlite3*, std::unique_ptr<WriteTxn>>& Sections() {
  static std::map<sqlite3*, std::unique_ptr<WriteTxn>> m;
  return m;
}
bool InSection(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_lockMutex);
  return Sections().count(db) != 0;
}
}  // namespace

STATUS BeginUpdateSection(sqlite3* db, bool durable) {
  if (InSection(db)) return ERR_ZDB_BAD_ARG;   // sections do not nest
  auto txn = std::make_unique<WriteTxn>(db, durable);
  if (txn->status() != NOERROR) return txn->status();
  std::lock_guard<std::mutex> lock(g_lockMutex);
  Sections()[db] = std::move(txn);
  return NOERROR;
}

STATUS EndUpdateSection(sqlite3* db, bool commit) {
  std::unique_ptr<WriteTxn> txn;
  {
    std::lock_guard<std::mutex> lock(g_lockMutex);
    auto it = Sections().find(db);
    if (it == Sections().end()) return ERR_ZDB_BAD_ARG;
    txn = std::move(it->second);
    Sections().erase(it);
  }
  return commit ? txn->Commit() : NOERROR;   // the destructor rolls back
}

WriteTxn::WriteTxn(sqlite3* db, bool durable) : db_(db) {
  if (InSection(db_)) {
    nested_ = true;
    // SQLite ends a transaction by itself on some errors (a full disk);
    // nothing more may be written in the section then, least of all in
    // autocommit mode outside the writer lock.
    if (sqlite3_get_autocommit(db_)) {
      status_ = ERR_ZDB_IO;
      return;
    }
    // Kept prepared as the commit statements are: a section may hold many.
    status_ = ExecKept(db_, "SAVEPOINT zdb_nested");
    open_ = status_ == NOERROR;
    return;
  }
  // A durable transaction of a database with a write-ahead log is committed
  // unsynced too, and its log synced after both locks are released: the
  // next writer appends while this one waits for the disk, and a sync that
  // covers several writers' commits serves them all (SyncLogShared: the
  // writers that waited through a sync begun after their commits make
  // none of their own).  A checkpoint syncs
  // the log before it copies it and the database before the log restarts,
  // so a sync after the release still covers this transaction.  The
  // setting is changed before the writer lock is taken and set back after
  // it is released: nobody waits for that.
  wal_ = HasWal(db_);
  const bool walSync = durable && wal_;
  if (!durable || walSync) relaxed_ = ExecKept(db_, "PRAGMA synchronous=NORMAL") == NOERROR;
  syncAfter_ = walSync && relaxed_;
  int fd = LockFd(db_);
  if (fd >= 0) {
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) lockFd_ = fd;
  }
  status_ = ExecKept(db_, "BEGIN IMMEDIATE");
  open_ = status_ == NOERROR;
  if (!open_) Unlock();
}

void WriteTxn::Unlock() {
  if (lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
  lockFd_ = -1;
  if (relaxed_) ExecKept(db_, "PRAGMA synchronous=FULL");
  relaxed_ = false;
}

WriteTxn::~WriteTxn() {
  if (open_ && nested_) {
    sqlite3_exec(db_, "ROLLBACK TO zdb_nested; RELEASE zdb_nested", nullptr, nullptr, nullptr);
    return;
  }
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  Unlock();
}

STATUS WriteTxn::Commit() {
  if (!open_) return status_ ? status_ : ERR_ZDB_IO;
  STATUS s = ExecKept(db_, nested_ ? "RELEASE zdb_nested" : "COMMIT");
  if (s == NOERROR) {
    open_ = false;
    Unlock();
    if (syncAfter_) s = SyncLogShared(db_, LogShare(db_));
    // Its own copy and syncs; a checkpoint that fails or finds the log in
    // use is tried again after a later commit.
    if (wal_ && !nested_ && LogCheckpointDue(LogShare(db_), LogFrames(db_), kCheckpointFrames, kCheckpointStep))
      sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return s;
}

STATUS SyncLog(sqlite3* db) {
  // The connection's own handle of the log, synced as SQLite syncs it at a
  // commit (the directory too, the first time after the log was created).
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods)
    return ERR_ZDB_IO;
  return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK ? NOERROR : ERR_ZDB_IO;
}

Stmt::Stmt(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
}

Stmt::Stmt(sqlite3* db, const char* sql, Keep) {
  {
    std::lock_guard<std::mutex> lock(g_lockMutex);
    KeptStmt& k = KeptStatements()[{db, sql}];
    if (k.st && !k.inUse) {
      k.inUse = true;
      st_ = k.st;
      kept_ = true;
      return;
    }
    if (k.st) {
      // In use already (a nested use): a statement of its own.
    } else if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &k.st, nullptr) == SQLITE_OK && k.st) {
      k.inUse = true;
      st_ = k.st;
      kept_ = true;
      return;
    } else {
      sqlite3_finalize(k.st);
      KeptStatements().erase({db, sql});
      return;
    }
  }
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
}

Stmt::~Stmt() {
  if (!kept_) {
    sqlite3_finalize(st_);
    return;
  }
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  std::lock_guard<std::mutex> lock(g_lockMutex);
  for (auto& [key, k] : KeptStatements())
    if (k.st == st_) k.inUse = false;
}

bool MetaGetInt(sqlite3* db, const char* key, std::int64_t* v) {
  Stmt q(db, "SELECT value FROM meta WHERE key = ?", Stmt::kKept);
  if (!q.ok()) return false;
  q.BindText(1, key);
  if (q.Step() != SQLITE_ROW || q.IsNull(0)) return false;
  *v = q.Int(0);
  return true;
}

// A value of the meta table is changed in place, so that its row and the
// key's index stay where they are (a replacement deletes and inserts both:
// two pages of the log per value instead of one); a key not there yet is
// inserted.
STATUS MetaSetInt(sqlite3* db, const char* key, std::int64_t v) {
  {
    Stmt u(db, "UPDATE meta SET value = ?2 WHERE key = ?1", Stmt::kKept);
    if (!u.ok()) return SqlStatus(sqlite3_errcode(db));
    u.BindText(1, key);
    u.Bind(2, v);
    if (int rc = u.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
    if (sqlite3_changes(db) > 0) return NOERROR;
  }
  Stmt q(db, "INSERT INTO meta(key, value) VALUES(?, ?)");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  q.BindText(1, key);
  q.Bind(2, v);
  return SqlStatus(q.Step());
}

bool MetaGetBlob(sqlite3* db, const char* key, std::vector<BYTE>* v) {
  Stmt q(db, "SELECT value FROM meta WHERE key = ?");
  if (!q.ok()) return false;
  q.BindText(1, key);
  if (q.Step() != SQLITE_ROW || q.IsNull(0)) return false;
  const BYTE* p = q.Blob(0);
  v->assign(p, p + q.Bytes(0));
  return true;
}

STATUS MetaSetBlob(sqlite3* db, const char* key, const void* p, std::size_t n) {
  {
    Stmt u(db, "UPDATE meta SET value = ?2 WHERE key = ?1", Stmt::kKept);
    if (!u.ok()) return SqlStatus(sqlite3_errcode(db));
    u.BindText(1, key);
    u.BindBlob(2, p, n);
    if (int rc = u.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
    if (sqlite3_changes(db) > 0) return NOERROR;
  }
  Stmt q(db, "INSERT INTO meta(key, value) VALUES(?, ?)");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  q.BindText(1, key);
  q.BindBlob(2, p, n);
  return SqlStatus(q.Step());
}

STATUS NextTimeCount(sqlite3* db, const char* key, std::int64_t* out) {
  const std::int64_t now = NowCount();
  {
    // Read and advanced in one statement.
    Stmt u(db, "UPDATE meta SET value = max(?2, coalesce(value, 0) + 1) WHERE key = ?1 RETURNING value",
           Stmt::kKept);
    if (!u.ok()) return SqlStatus(sqlite3_errcode(db));
    u.BindText(1, key);
    u.Bind(2, now);
    int rc = u.Step();
    if (rc == SQLITE_ROW) {
      *out = u.Int(0);
      rc = u.Step();
      return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
    }
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  *out = now;
  return MetaSetInt(db, key, now);
}

}  // namespace zdb

const char* ZDBStatusText(STATUS status) {
  STATUS n = ERR(status);
  for (const auto& t : zdb::kTexts)
    if (t.number == n) return t.text;
  return nullptr;
}
