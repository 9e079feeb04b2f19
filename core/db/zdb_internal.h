// Internals of the document store shared by its source files: the handle
// table, open databases (one SQLite connection each), in-memory notes and
// items, the item serialisation, time values and status helpers.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "osmem.h"
#include "zdb.h"

namespace zdb {

inline constexpr WORD kMemType = 0x0DB0;  // memory type of the store's blocks

// --- time values ------------------------------------------------------------
// A TIMEDATE as one 64-bit count of hundredths: day * TICKS + ticks.
std::int64_t TimeToCount(const TIMEDATE& t);
TIMEDATE CountToTime(std::int64_t c);
std::int64_t NowCount();

// --- little-endian helpers ----------------------------------------------------
inline WORD GetW(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD GetD(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
inline void PutW(BYTE* p, WORD v) { p[0] = static_cast<BYTE>(v); p[1] = static_cast<BYTE>(v >> 8); }
inline void PutD(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// --- names ------------------------------------------------------------------
bool IEqual(std::string_view a, std::string_view b);
int ICompare(std::string_view a, std::string_view b);
// Name argument with its length convention (0xFFFF or 0: NUL-terminated).
std::string_view NameArg(const char* name, WORD len);
// Full path of a database name: relative names from the data directory,
// the last component matched case-insensitively against existing files.
std::string ResolvePath(const char* name);

// --- databases -----------------------------------------------------------------
struct Database {
  sqlite3* db = nullptr;
  std::string path;
  // Originator ids reserved for this handle: [oidNext, oidEnd) of file oidFile.
  std::int64_t oidNext = 0, oidEnd = 0;
  TIMEDATE oidFile{};
  bool untrusted = false;         // opened by ZDBDbOpenUntrusted: read-only
  ~Database();
};

// --- items and notes -----------------------------------------------------------
// A note whose values pass kSpillAfter bytes keeps each further value of
// kSpillItemMin bytes or more (but "$FILE" values) in an unlinked temporary
// file beside its database instead of in memory, so that a large message's
// text is never held whole while it is gathered, read, converted or saved.
inline constexpr std::uint64_t kSpillAfter = std::uint64_t{1} << 20;
inline constexpr DWORD kSpillItemMin = 8192;

// The temporary file of a note's spilled values; it goes with its last
// user (and with the process).
struct SpillFile {
  int fd = -1;
  std::uint64_t end = 0;   // where the next value goes
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();
};

struct Item {
  std::string name;
  WORD flags = 0;
  WORD serial = 0;               // item block id: {note handle, serial}
  // type word + data, while not in a block nor spilled (mutable: a spilled
  // value comes back into memory when its bytes are asked for)
  mutable std::vector<BYTE> value;
  HANDLE block = NULLHANDLE;     // memory block holding the value, once asked for
  DWORD blockLen = 0;
  // A spilled value: spillLen bytes (type word first) at spillAt of spill.
  mutable std::shared_ptr<SpillFile> spill;
  std::uint64_t spillAt = 0;
  DWORD spillLen = 0;
  WORD spillType = 0;
  mutable bool unreadable = false;   // a spilled value could not be read back
  ~Item();
  const BYTE* Data() const;      // type word first
  DWORD Size() const;
  WORD Type() const;
  // The value's block id, moving the value into a memory block first.
  STATUS ValueBlock(BLOCKID* bid);
  // Copies len bytes of the value (type word first) from offset at into
  // out, without bringing a spilled value into memory; false past its end
  // or when the file cannot be read.
  bool ReadValue(std::uint64_t at, void* out, std::size_t len) const;
};

struct Note {
  HANDLE self = NULLHANDLE;
  HANDLE db = NULLHANDLE;
  NOTEID id = 0;
  ORIGINATORID oid{};
  WORD noteClass = NOTE_CLASS_DOCUMENT;
  TIMEDATE modified{};
  TIMEDATE added{};
  std::string objectDbPath;       // database that the note's object ids refer to
  bool freshObjects = false;      // objects allocated for this unsaved note alone
  bool untrustedObjects = false;  // objectDbPath came from outside: read it as such
  std::vector<std::unique_ptr<Item>> items;
  WORD nextSerial = 1;
  std::uint64_t appended = 0;     // bytes of values appended so far
  std::shared_ptr<SpillFile> spill;
  Item* Find(std::string_view name, bool summaryOnly = false) const;
  Item* FindSerial(WORD serial) const;
  // A new last item; with data nullptr its value is len zero bytes.  A
  // large value of a large note is spilled (see kSpillAfter).
  Item* Append(std::string_view name, WORD flags, WORD type, const void* data, DWORD len);
  // Whether a value of len bytes of that type would be spilled.
  bool WouldSpill(WORD type, DWORD len) const;
  // Writes n bytes at the end of the spill file (made on first use), the
  // first of them at *at; false when it cannot.
  bool SpillWrite(const void* p, std::size_t n, std::uint64_t* at);
  // A new last item whose value (type word first, size bytes) was written
  // by SpillWrite at at.
  Item* AppendSpilled(std::string_view name, WORD flags, WORD type, std::uint64_t at, DWORD size);
  // A new last item with the name, flags and value of from (of any note);
  // a spilled value is shared, not read.
  Item* AppendCopy(const Item& from);

 private:
  Item* NewItem(std::string_view name, WORD flags);
};

struct Collection;
struct LogEntry;

// --- handle table ---------------------------------------------------------------
enum class Kind { Db, Note, Collection, Log };
HANDLE AddHandle(Kind kind, std::shared_ptr<void> object);
std::shared_ptr<void> GetHandle(Kind kind, HANDLE h);
bool RemoveHandle(Kind kind, HANDLE h);
std::shared_ptr<Database> GetDb(HANDLE h);
std::shared_ptr<Note> GetNote(HANDLE h);

// Length of the item value that starts at `p` (a locked value block of an
// open note); false when `p` is not such a value.
bool ValueLengthOf(const void* p, DWORD* len);
// Forgets a memory block that held an item value (it is being freed).
void ForgetItemBlock(HANDLE h);

// Registers the store's status texts with the os layer (once).
void RegisterStatusTexts();

// --- SQLite helpers --------------------------------------------------------------
// The name of the store's file layer (zdb_vfs.cpp: SQLite's default one,
// with each frame of a write-ahead log written in one call); nullptr, and
// the default is used, when it cannot be registered.
const char* StoreVfsName();
// Opens (creating the schema when `create`) a connection to `path`.
STATUS OpenConnection(const std::string& path, bool create, sqlite3** out);
// Opens a file that came from outside for reading only: immutable (no
// lock, journal or shared-memory file is made beside it), with SQLite's
// defensive settings; ERR_ZDB_CORRUPT unless it passes SQLite's quick
// check and holds the store's three tables as plain tables and nothing
// else that a read could run.
STATUS OpenUntrustedConnection(const std::string& path, sqlite3** out);
// Closes a connection opened by OpenConnection or OpenUntrustedConnection.
void CloseConnection(sqlite3* db);
// The lock file beside a database: writers of all processes queue on it.
std::string LockPath(const std::string& path);
// The write-lock file descriptor of a connection, -1 when it has none.
int LockFd(sqlite3* db);
STATUS SqlStatus(int rc);
STATUS Exec(sqlite3* db, const char* sql);
// Write transaction: first the database's lock file (flock: waiting
// writers sleep in the kernel and wake as soon as it is released, also
// when its holder dies), then BEGIN IMMEDIATE.  Commit(), or the
// destructor rolls back; either releases the lock file.
//
// Inside an update section of the same connection (BeginUpdateSection) the
// lock and the transaction are the section's: a WriteTxn is then a savepoint
// that Commit() releases and the destructor rolls back alone.
//
// A transaction made with durable false is ordered but not synced: in the
// write-ahead log it is lost in a crash only together with every later
// transaction, so it suits counters whose later users commit durably.
// A durable one is on disk when Commit() returns NOERROR; its log is synced
// after the locks are released, so that writers do not queue on the disk.
class WriteTxn {
 public:
  explicit WriteTxn(sqlite3* db, bool durable = true);
  ~WriteTxn();
  STATUS status() const { return status_; }
  STATUS Commit();
 private:
  void Unlock();
  sqlite3* db_;
  STATUS status_;
  bool open_ = false;
  bool nested_ = false;
  bool relaxed_ = false;   // synchronous lowered for this transaction
  bool syncAfter_ = false;  // the log is synced after the commit, unlocked
  bool wal_ = false;        // the database keeps a write-ahead log
  int lockFd_ = -1;
};
// Syncs the write-ahead log of db (every transaction committed to it so
// far is then on disk); NOERROR or ERR_ZDB_IO.
STATUS SyncLog(sqlite3* db);
// Group commit of a write-ahead log between processes (zdb_logsync.cpp).
struct LogSyncShare;
// Maps the shared sync record kept in a lock file; nullptr when it cannot.
LogSyncShare* OpenLogSyncShare(int lockFd);
void CloseLogSyncShare(LogSyncShare* share);
// Returns once a sync of db's log begun after the connection's last commit
// has ended, its own or another writer's; without a share, SyncLog.
STATUS SyncLogShared(sqlite3* db, LogSyncShare* share);
// True when a commit that left the log at frames should checkpoint it: at
// least from frames, and step frames past where the last due checkpoint of
// any writer began (or the log restarted since); without a share, from alone.
bool LogCheckpointDue(LogSyncShare* share, int frames, int from, int step);
// Update sections: one WriteTxn held open across several calls.
STATUS BeginUpdateSection(sqlite3* db, bool durable = true);
STATUS EndUpdateSection(sqlite3* db, bool commit);
// Statement wrapper.  With kKept the statement is prepared once per
// connection and kept until the connection closes, so that the writes made
// under the writer lock neither parse nor plan; it is reset, its bindings
// cleared, when the wrapper goes (one in use already is prepared afresh).
class Stmt {
 public:
  enum Keep { kKept };
  Stmt(sqlite3* db, const char* sql);
  Stmt(sqlite3* db, const char* sql, Keep);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return st_ != nullptr; }
  sqlite3_stmt* get() const { return st_; }
  int Step() { return sqlite3_step(st_); }
  void Reset() { sqlite3_reset(st_); sqlite3_clear_bindings(st_); }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); }
  void BindDouble(int i, double v) { sqlite3_bind_double(st_, i, v); }
  void BindNull(int i) { sqlite3_bind_null(st_, i); }
  void BindText(int i, std::string_view s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const void* p, std::size_t n) {
    sqlite3_bind_blob64(st_, i, n ? p : "", n, SQLITE_TRANSIENT);
  }
  std::int64_t Int(int c) { return sqlite3_column_int64(st_, c); }
  bool IsNull(int c) { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  const BYTE* Blob(int c) { return static_cast<const BYTE*>(sqlite3_column_blob(st_, c)); }
  std::size_t Bytes(int c) { return static_cast<std::size_t>(sqlite3_column_bytes(st_, c)); }
  std::string Text(int c) {
    const unsigned char* t = sqlite3_column_text(st_, c);
    return t ? std::string(reinterpret_cast<const char*>(t), Bytes(c)) : std::string();
  }
 private:
  sqlite3_stmt* st_ = nullptr;
  bool kept_ = false;
};
// Runs one statement of sql, kept as with Stmt::kKept, to its end.
STATUS ExecKept(sqlite3* db, const char* sql);

// Meta values of a database (key -> integer or blob).
bool MetaGetInt(sqlite3* db, const char* key, std::int64_t* v);
STATUS MetaSetInt(sqlite3* db, const char* key, std::int64_t v);
bool MetaGetBlob(sqlite3* db, const char* key, std::vector<BYTE>* v);
STATUS MetaSetBlob(sqlite3* db, const char* key, const void* p, std::size_t n);
// Inside a write transaction: the next value of a strictly increasing
// time counter kept under `key` (max(now, last + 1)).
STATUS NextTimeCount(sqlite3* db, const char* key, std::int64_t* out);

// --- item serialisation ---------------------------------------------------------
// Blob: DWORD count, then per item WORD name length, WORD flags, DWORD value
// length, the name, the value (type word first).
std::vector<BYTE> SerializeItems(const Note& note, bool summaryOnly);
STATUS DeserializeItems(const BYTE* p, std::size_t n, Note& note);

// Loads stored note `id` of `db` into `note` (items included); 549/551.
STATUS LoadNote(sqlite3* db, NOTEID id, Note& note);
// Writes `note` into `db` inside the caller's write transaction.
STATUS StoreNote(sqlite3* db, Note& note);

// Serialisation helpers of fixed records.
void PutOid(BYTE* p, const ORIGINATORID& oid);
ORIGINATORID GetOid(const BYTE* p);

// Copies the objects a note refers to from the database at `fromPath` into
// `db` (inside the caller's transaction) and patches the "$FILE" values.
STATUS CopyNoteObjects(sqlite3* db, const std::string& fromPath, Note& note);

}  // namespace zdb
