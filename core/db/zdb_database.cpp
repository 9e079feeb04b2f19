// Database calls: create, open, close, delete, information text, replica
// information, database id, modified times, originator ids, special notes,
// build version, copies and compaction.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "zdb_internal.h"

using namespace zdb;

namespace {

// Returns 0 when stat fails, so ZDBDbCompact can add in a -wal file that may not exist.
std::int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The companions go with the main file because SQLite could take a leftover -wal for the log of a
// new database made under the same name. Unlinking a file that does not exist just fails, and that
// result is ignored.
void RemoveFiles(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  ::unlink(LockPath(path).c_str());
}

// A database or replica id: the current time with random low bits, so that
// two databases made in the same hundredth still differ.
TIMEDATE NewDbId() {
  // Seeded on the first call and kept for later ones, so ids made from the same clock count draw
  // successive values instead of starting again from one seed.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  TIMEDATE t = CountToTime(NowCount());
  // The random byte is OR-ed into bits 24 to 31 of the second word. The first word and the low 24
  // bits of the second stay as the clock gave them.
  t.Innards[1] |= (rng() & 0xFFu) << 24;
  return t;
}

// A stored time takes 8 bytes, word 0 at offset 0 and word 1 at offset 4. GetTime reads the same
// layout, so the two must change together, along with the size checks on the stored "dbid" (8) and
// "replica" (20) blobs.
void PutTime(BYTE* p, const TIMEDATE& t) {
  PutD(p, t.Innards[0]);
  PutD(p + 4, t.Innards[1]);
}

TIMEDATE GetTime(const BYTE* p) { return TIMEDATE{{GetD(p), GetD(p + 4)}}; }

// All zero bits and all one bits both mean "no lower limit" to ZDBDbCopyExtended. A value with
// only one word zero is an ordinary time.
bool IsAllTime(const TIMEDATE& t) {
  return (t.Innards[0] == 0 && t.Innards[1] == 0) ||
         (t.Innards[0] == 0xFFFFFFFFu && t.Innards[1] == 0xFFFFFFFFu);
}

}  // namespace

namespace zdb {

// Reserves `count` originator-id values inside the caller's write
// transaction: the first in *first (never below the current time count),
// the database id in *file.
STATUS ReserveOids(sqlite3* db, std::int64_t count, std::int64_t* first, TIMEDATE* file) {
  std::vector<BYTE> id;
  if (!MetaGetBlob(db, "dbid", &id) || id.size() != 8) return ERR_ZDB_CORRUPT;
  std::int64_t last = 0;
  // ZDBDbCreate writes no "oid_last", so a missing value is no error and last starts at 0. Taking
  // the larger of the clock and last + 1 keeps values rising even if the clock stands still or
  // goes back: with the clock at 1000, last at 1005 and a count of 64, *first is 1006 and 1069 is
  // stored.
  MetaGetInt(db, "oid_last", &last);
  *first = std::max(NowCount(), last + 1);
  *file = GetTime(id.data());
  // Stores the last value of the range, not the next free one. The range belongs to the caller
  // only after its transaction commits, so no id from it may be handed out before that.
  return MetaSetInt(db, "oid_last", *first + count - 1);
}

// The value serves as both the note part and the sequence time, so two ids differ only if their
// file or value differs. ReserveOids is what keeps values from repeating within a file.
ORIGINATORID OidOf(const TIMEDATE& file, std::int64_t value) {
  ORIGINATORID oid{};
  oid.File = file;
  oid.Note = CountToTime(value);
  oid.Sequence = 0;
  oid.SequenceTime = CountToTime(value);
  return oid;
}

// A fresh originator id inside the caller's write transaction.
STATUS NewOid(sqlite3* db, ORIGINATORID* oid) {
  std::int64_t value = 0;
  TIMEDATE file{};
  // Takes a single value from the stored counter and leaves any block held in a Database by
  // ZDBDbGenerateOID alone. *oid is written only on success.
  STATUS s = ReserveOids(db, 1, &value, &file);
  if (s == NOERROR) *oid = OidOf(file, value);
  return s;
}

// Id of the information note, 0 when the database has none.
NOTEID InfoNoteId(sqlite3* db) {
  // Should several such notes exist, the lowest id wins, so ZDBDbInfoGet and ZDBDbInfoSet work on
  // the same note.
  Stmt q(db, "SELECT id FROM notes WHERE class = ? AND deleted = 0 ORDER BY id LIMIT 1");
  if (!q.ok()) return 0;
  q.Bind(1, NOTE_CLASS_ICON);
  return q.Step() == SQLITE_ROW ? static_cast<NOTEID>(q.Int(0)) : 0;
}

}  // namespace zdb

STATUS ZDBDbCreate(const char* path, WORD dbClass, BOOL force) {
  if (!path || !*path) return ERR_ZDB_BAD_ARG;
  std::string full = ResolvePath(path);
  struct stat st;
  if (::stat(full.c_str(), &st) == 0) {
    // Without force an existing file is left as it is. With force it is removed before the new one
    // is opened, so a later failure does not bring the old database back.
    if (!force) return ERR_ZDB_EXISTS;
    RemoveFiles(full);
  }
  sqlite3* db = nullptr;
  STATUS s = OpenConnection(full, true, &db);
  if (s != NOERROR) return s;
  {
    // The inner scope ends the transaction object before CloseConnection, since it works on that
    // connection.
    WriteTxn txn(db);
    s = txn.status();
    BYTE id[8];
    PutTime(id, NewDbId());
    // Only the id in the first 8 bytes is filled. The zeros after it read back in
    // ZDBDbReplicaInfoGet as Flags 0, CutoffInterval 0 and an all-zero Cutoff.
    BYTE repl[20] = {};
    PutTime(repl, NewDbId());
    std::int64_t now = NowCount();
    // Each step runs only while s is NOERROR, so the first failure skips the rest, Commit
    // included, and becomes the returned status.
    if (s == NOERROR) s = MetaSetInt(db, "class", dbClass);
    if (s == NOERROR) s = MetaSetBlob(db, "dbid", id, sizeof id);
    if (s == NOERROR) s = MetaSetBlob(db, "replica", repl, sizeof repl);
    if (s == NOERROR) s = MetaSetInt(db, "build", ZDB_BUILD_VERSION);
    if (s == NOERROR) s = MetaSetInt(db, "data_modified", now);
    if (s == NOERROR) s = MetaSetInt(db, "nondata_modified", now);
    if (s == NOERROR) s = MetaSetInt(db, "last_write", now);
    if (s == NOERROR) s = MetaSetBlob(db, "acl", "\0\0\0\0", 4);
    if (s == NOERROR) s = txn.Commit();
  }
  CloseConnection(db);
  // A file without its meta values would only yield ERR_ZDB_CORRUPT from the getters, so a failed
  // creation leaves none behind. The connection is closed first.
  if (s != NOERROR) RemoveFiles(full);
  return s;
}

STATUS ZDBDbOpen(const char* path, HANDLE* retDb) {
  // The result is cleared before the path is checked, so a failed open leaves NULLHANDLE there and
  // not an older handle.
  if (!retDb) return ERR_ZDB_BAD_ARG;
  *retDb = NULLHANDLE;
  if (!path || !*path) return ERR_ZDB_BAD_ARG;
  auto d = std::make_shared<Database>();
  // The resolved path is kept because ZDBDbPathGet returns it and the copy calls pass it on as
  // objectDbPath.
  d->path = ResolvePath(path);
  STATUS s = OpenConnection(d->path, false, &d->db);
  if (s != NOERROR) return s;
  HANDLE h = AddHandle(Kind::Db, d);
  if (!h) return ERR_ZDB_NO_HANDLES;
  *retDb = h;
  return NOERROR;
}

STATUS ZDBDbOpenUntrusted(const char* path, HANDLE* retDb) {
  if (!retDb) return ERR_ZDB_BAD_ARG;
  *retDb = NULLHANDLE;
  if (!path || !*path) return ERR_ZDB_BAD_ARG;
  auto d = std::make_shared<Database>();
  d->path = ResolvePath(path);
  // Set before AddHandle, so the Database can't be reached through a handle without this mark.
  d->untrusted = true;
  STATUS s = OpenUntrustedConnection(d->path, &d->db);
  if (s != NOERROR) return s;
  HANDLE h = AddHandle(Kind::Db, d);
  if (!h) return ERR_ZDB_NO_HANDLES;
  *retDb = h;
  return NOERROR;
}

STATUS ZDBDbClose(HANDLE db) { return RemoveHandle(Kind::Db, db) ? NOERROR : ERR_ZDB_BAD_HANDLE; }

STATUS ZDBDbDelete(const char* path) {
  if (!path || !*path) return ERR_ZDB_BAD_ARG;
  std::string full = ResolvePath(path);
  struct stat st;
  // RemoveFiles reports nothing, so a missing database has to be detected here.
  if (::stat(full.c_str(), &st) != 0) return ERR_ZDB_NOEXIST;
  RemoveFiles(full);
  return NOERROR;
}

STATUS ZDBDbPathGet(HANDLE db, char* path, WORD size) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!path || size == 0) return ERR_ZDB_BAD_ARG;
  // size is at least 1 here, so size - 1u can't wrap. A longer path is cut without an error:
  // "/a/b.db" with size 5 gives "/a/b".
  std::size_t n = std::min<std::size_t>(d->path.size(), size - 1u);
  std::memcpy(path, d->path.data(), n);
  path[n] = 0;
  return NOERROR;
}

STATUS ZDBDbClassGet(HANDLE db, WORD* retClass) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  std::int64_t v = 0;
  if (!MetaGetInt(d->db, "class", &v)) return ERR_ZDB_CORRUPT;
  if (retClass) *retClass = static_cast<WORD>(v);
  return NOERROR;
}

STATUS ZDBDbInfoGet(HANDLE db, char* info) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!info) return ERR_ZDB_BAD_ARG;
  // A database without an information note, or with one lacking a text $TITLE, yields "" and
  // NOERROR. The buffer must hold ZDB_INFO_SIZE bytes, as no size is passed.
  info[0] = 0;
  NOTEID id = InfoNoteId(d->db);
  if (!id) return NOERROR;
  Note n;
  STATUS s = LoadNote(d->db, id, n);
  if (s != NOERROR) return s;
  Item* t = n.Find("$TITLE");
  if (t && t->Type() == TYPE_TEXT) {
    // Item data starts with a two-byte type, so the text begins at offset 2 and is two bytes
    // shorter than the item.
    std::size_t len = std::min<std::size_t>(t->Size() - 2, ZDB_INFO_SIZE - 1);
    std::memcpy(info, t->Data() + 2, len);
    info[len] = 0;
  }
  return NOERROR;
}

STATUS ZDBDbInfoSet(HANDLE db, const char* info) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!info) return ERR_ZDB_BAD_ARG;
  // Opened before the lookup, so that finding the note, reserving an id for a new one and storing
  // it form one write. NewOid also needs a running write transaction.
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  Note n;
  NOTEID id = InfoNoteId(d->db);
  STATUS s = NOERROR;
  if (id) {
    s = LoadNote(d->db, id, n);
  } else {
    n.noteClass = NOTE_CLASS_ICON;
    s = NewOid(d->db, &n.oid);
  }
  if (s != NOERROR) return s;
  // Cut to ZDB_INFO_SIZE - 1 bytes, the most ZDBDbInfoGet can return with its terminator.
  std::string_view text(info, strnlen(info, ZDB_INFO_SIZE - 1));
  // Removes each item of this name, in any letter case, before the new one is appended. Otherwise
  // the note would hold two titles and Find could return the old one. Other items of the note
  // stay.
  n.items.erase(std::remove_if(n.items.begin(), n.items.end(),
                               [](auto& it) { return IEqual(it->name, "$TITLE"); }),
                n.items.end());
  n.Append("$TITLE", ITEM_SUMMARY, TYPE_TEXT, text.data(), static_cast<DWORD>(text.size()));
  s = StoreNote(d->db, n);
  if (s != NOERROR) return s;
  return txn.Commit();
}

void ZDBDbInfoParse(const char* info, WORD what, char* buffer, WORD size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  if (!info) return;
  std::string_view s(info, strnlen(info, ZDB_INFO_SIZE));
  // Fields are separated by newlines and counted from 0: for "Title\nCats", what = 1 gives "Cats"
  // and what = 2 gives the empty string already in the buffer.
  for (WORD i = 0; i < what; ++i) {
    std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) return;
    s.remove_prefix(nl + 1);
  }
  s = s.substr(0, s.find('\n'));
  std::size_t n = std::min<std::size_t>(s.size(), size - 1u);
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
}

void ZDBDbInfoModify(char* info, WORD what, const char* value) {
  if (!info) return;
  // The text is rewritten in place and may grow, so info must have room for ZDB_INFO_SIZE bytes
  // whatever its present length.
  std::string cur(info, strnlen(info, ZDB_INFO_SIZE - 1));
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Keeps empty fields, so "A\n\nB" gives three. An empty text gives one empty field, so the list
  // is never empty.
  for (;;) {
    std::size_t nl = cur.find('\n', start);
    fields.push_back(cur.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Missing fields in between are filled with empty ones: "A\nB" with what = 3 and value "X"
  // becomes "A\nB\n\nX".
  if (fields.size() <= what) fields.resize(what + 1u);
  std::string v = value ? value : "";
  // A newline inside the value would split it and shift the number of every field after it.
  v.erase(std::remove(v.begin(), v.end(), '\n'), v.end());
  fields[what] = v;
  // Drop empty trailing fields beyond the title.
  while (fields.size() > 1 && fields.back().empty()) fields.pop_back();
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '\n';
    out += fields[i];
  }
  if (out.size() > ZDB_INFO_SIZE - 1u) out.resize(ZDB_INFO_SIZE - 1u);
  std::memcpy(info, out.c_str(), out.size() + 1);
}

STATUS ZDBDbReplicaInfoGet(HANDLE db, DBREPLICAINFO* info) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!info) return ERR_ZDB_BAD_ARG;
  std::vector<BYTE> r;
  // Layout of the 20 bytes: id at 0, Flags at 8, CutoffInterval at 10, Cutoff at 12.
  // ZDBDbReplicaInfoSet writes the same offsets.
  if (!MetaGetBlob(d->db, "replica", &r) || r.size() != 20) return ERR_ZDB_CORRUPT;
  info->ID = GetTime(r.data());
  info->Flags = GetW(r.data() + 8);
  info->CutoffInterval = GetW(r.data() + 10);
  info->Cutoff = GetTime(r.data() + 12);
  return NOERROR;
}

STATUS ZDBDbReplicaInfoSet(HANDLE db, const DBREPLICAINFO* info) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!info) return ERR_ZDB_BAD_ARG;
  // The whole blob is replaced, so a caller that wants to change one field must first read the
  // others with ZDBDbReplicaInfoGet.
  BYTE r[20];
  PutTime(r, info->ID);
  PutW(r + 8, info->Flags);
  PutW(r + 10, info->CutoffInterval);
  PutTime(r + 12, info->Cutoff);
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  STATUS s = MetaSetBlob(d->db, "replica", r, sizeof r);
  return s != NOERROR ? s : txn.Commit();
}

STATUS ZDBDbIDGet(HANDLE db, TIMEDATE* retDbId) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  std::vector<BYTE> id;
  if (!MetaGetBlob(d->db, "dbid", &id) || id.size() != 8) return ERR_ZDB_CORRUPT;
  if (retDbId) *retDbId = GetTime(id.data());
  return NOERROR;
}

STATUS ZDBDbIDSet(HANDLE db, const TIMEDATE* dbId) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!dbId) return ERR_ZDB_BAD_ARG;
  BYTE id[8];
  PutTime(id, *dbId);
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  // The reservation below is dropped whether or not the commit succeeds. After a failure the next
  // ZDBDbGenerateOID just reserves a new block and reads the stored id again.
  STATUS s = MetaSetBlob(d->db, "dbid", id, sizeof id);
  d->oidNext = d->oidEnd = 0;   // ids reserved under the old file id are dropped
  return s != NOERROR ? s : txn.Commit();
}

STATUS ZDBDbBeginUpdateSection(HANDLE db, WORD flags) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  // The flag is inverted: the second argument is true unless the caller sets ZDB_SECTION_UNSYNCED.
  return BeginUpdateSection(d->db, (flags & ZDB_SECTION_UNSYNCED) == 0);
}

STATUS ZDBDbEndUpdateSection(HANDLE db, BOOL commit) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  return EndUpdateSection(d->db, commit != 0);
}

STATUS ZDBDbModifiedTime(HANDLE db, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  std::int64_t data = 0, nondata = 0;
  // Creation writes both counts, so lacking either one means corruption, even if the caller asks
  // for only the other.
  if (!MetaGetInt(d->db, "data_modified", &data) || !MetaGetInt(d->db, "nondata_modified", &nondata))
    return ERR_ZDB_CORRUPT;
  if (retDataModified) *retDataModified = CountToTime(data);
  if (retNonDataModified) *retNonDataModified = CountToTime(nondata);
  return NOERROR;
}

STATUS ZDBDbGenerateOID(HANDLE db, ORIGINATORID* retOid) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!retOid) return ERR_ZDB_BAD_ARG;
  // The block is the half-open range from oidNext to oidEnd. With first = 1000 it serves 1000 to
  // 1063, and the 65th call reserves again.
  if (d->oidNext >= d->oidEnd) {
    // Ids are reserved in blocks, so that most notes get theirs without a
    // write.  The block's end is stored without a sync: a lost step is lost
    // with every later write, so an id of a saved note is never handed out
    // again.
    constexpr std::int64_t kOidBlock = 64;
    WriteTxn txn(d->db, false);
    if (txn.status() != NOERROR) return txn.status();
    std::int64_t first = 0;
    TIMEDATE file{};
    STATUS s = ReserveOids(d->db, kOidBlock, &first, &file);
    if (s == NOERROR) s = txn.Commit();
    if (s != NOERROR) return s;
    // The block is taken over only after the commit, so a failed one hands out no ids.
    d->oidNext = first;
    d->oidEnd = first + kOidBlock;
    d->oidFile = file;
  }
  *retOid = OidOf(d->oidFile, d->oidNext++);
  return NOERROR;
}

STATUS ZDBDbGetSpecialNoteID(HANDLE db, WORD index, NOTEID* retNoteId) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (retNoteId) *retNoteId = 0;
  // index has 16 bits, so the wider constant is compared by its low word.
  if (index == (ZDB_NOTEID_INFO & 0xFFFF) || index == NOTE_CLASS_ICON) {
    NOTEID id = InfoNoteId(d->db);
    if (!id) return ERR_ZDB_SPECIAL_ID;
    if (retNoteId) *retNoteId = id;
    return NOERROR;
  }
  if (index != ZDB_SPECIAL_DEFAULT_FORM) return ERR_ZDB_SPECIAL_ID;
  Stmt q(d->db, "SELECT id FROM notes WHERE class = ? AND deleted = 0 ORDER BY id");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
  q.Bind(1, NOTE_CLASS_FORM);
  std::vector<NOTEID> forms;
  while (q.Step() == SQLITE_ROW) forms.push_back(static_cast<NOTEID>(q.Int(0)));
  for (NOTEID id : forms) {
    Note n;
    // A form that can't be loaded is passed over, so it does not hide a default form with a higher
    // id.
    if (LoadNote(d->db, id, n) != NOERROR) continue;
    Item* f = n.Find("$DefaultForm");
    // Size 3 is the two type bytes plus one character, so only the text "1" matches; "10" would
    // have size 4.
    if (f && f->Type() == TYPE_TEXT && f->Size() == 3 && f->Data()[2] == '1') {
      if (retNoteId) *retNoteId = id;
      return NOERROR;
    }
  }
  return ERR_ZDB_SPECIAL_ID;
}

STATUS ZDBDbGetBuildVersion(HANDLE db, WORD* retVersion) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  std::int64_t v = 0;
  if (!MetaGetInt(d->db, "build", &v)) return ERR_ZDB_CORRUPT;
  if (retVersion) *retVersion = static_cast<WORD>(v);
  return NOERROR;
}

STATUS ZDBDbCopy(HANDLE src, HANDLE dst, TIMEDATE since, WORD noteClassMask) {
  return ZDBDbCopyExtended(src, dst, since, noteClassMask, 0, 0);
}

STATUS ZDBDbCopyExtended(HANDLE src, HANDLE dst, TIMEDATE since, WORD noteClassMask, DWORD,
                         DWORD) {
  auto s = GetDb(src);
  auto d = GetDb(dst);
  if (!s || !d) return ERR_ZDB_BAD_HANDLE;
  // The query compares with a strict >, so -1 also takes notes whose modified count is 0. With a
  // real time, a note modified exactly at since is left out.
  std::int64_t after = IsAllTime(since) ? -1 : TimeToCount(since);
  std::vector<NOTEID> ids;
  {
    Stmt q(s->db, "SELECT id FROM notes WHERE deleted = 0 AND (class & ?) != 0 AND modified > ? ORDER BY id");
    if (!q.ok()) return SqlStatus(sqlite3_errcode(s->db));
    q.Bind(1, noteClassMask);
    q.Bind(2, after);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) ids.push_back(static_cast<NOTEID>(q.Int(0)));
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  // The ids were gathered before this point, so notes stored here don't extend the list even if
  // both handles lead to one database. One transaction covers the whole copy, and an error on the
  // way returns without Commit.
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  for (NOTEID id : ids) {
    Note n;
    STATUS st = LoadNote(s->db, id, n);
    // A note can vanish between the listing and this load; that is skipped, while other errors end
    // the copy.
    if (st == ERR_ZDB_NOTE_DELETED || st == ERR_ZDB_INVALID_NOTE) continue;
    if (st != NOERROR) return st;
    // Replaces the source's id, which has no meaning in the destination.
    n.id = ZDB_NOTEID_ADD_OR_REPLACE;
    n.objectDbPath = s->path;
    st = StoreNote(d->db, n);
    if (st != NOERROR) return st;
  }
  return txn.Commit();
}

STATUS ZDBDbCopyNote(HANDLE src, NOTEID noteId, HANDLE dst, NOTEID* retDstNoteId,
                     WORD* retNoteClass) {
  auto s = GetDb(src);
  auto d = GetDb(dst);
  if (!s || !d) return ERR_ZDB_BAD_HANDLE;
  Note n;
  STATUS st = LoadNote(s->db, noteId, n);
  if (st != NOERROR) return st;
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  n.id = ZDB_NOTEID_ADD_OR_REPLACE;
  n.objectDbPath = s->path;
  st = StoreNote(d->db, n);
  if (st == NOERROR) st = txn.Commit();
  if (st != NOERROR) return st;
  // StoreNote has replaced the placeholder in n.id by now. Both results are written only after a
  // successful commit.
  if (retDstNoteId) *retDstNoteId = n.id;
  if (retNoteClass) *retNoteClass = n.noteClass;
  return NOERROR;
}

STATUS ZDBDbCompact(const char* path, WORD, DWORD* retSizes) {
  if (!path || !*path) return ERR_ZDB_BAD_ARG;
  std::string full = ResolvePath(path);
  sqlite3* db = nullptr;
  STATUS s = OpenConnection(full, false, &db);
  if (s != NOERROR) return s;
  // A busy database is a failed try at once: the caller paces its retries.
  sqlite3_busy_handler(db, nullptr, nullptr);
  // Takes the exclusive lock without waiting, so another holder gives ERR_ZDB_BUSY at once. When
  // there is no lock file descriptor, this step is skipped.
  int fd = LockFd(db);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    CloseConnection(db);
    return ERR_ZDB_BUSY;
  }
  std::int64_t before = FileSize(full) + FileSize(full + "-wal");
  s = Exec(db, "VACUUM");
  if (s == NOERROR) {
    // With a write-ahead log, the rebuilt pages may still sit in the -wal file; the checkpoint
    // moves them into the main file and empties the log. Its result doesn't affect the status, as
    // the vacuum is already done.
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  CloseConnection(db);
  std::int64_t after = FileSize(full) + FileSize(full + "-wal");
  if (s != NOERROR) return s;
  if (retSizes) {
    // retSizes must have room for two values, before and after. Sizes beyond 32 bits are capped: 5
    // GiB is reported as 0xFFFFFFFF.
    retSizes[0] = static_cast<DWORD>(std::min<std::int64_t>(before, 0xFFFFFFFF));
    retSizes[1] = static_cast<DWORD>(std::min<std::int64_t>(after, 0xFFFFFFFF));
  }
  return NOERROR;
}
