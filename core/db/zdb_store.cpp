// Notes as stored rows: item serialisation, loading a note, writing a note
// (new id, replacement by originator id, modified times, sequence number,
// the indexed summary value WQMsgStatus) and the ownership of the objects
// that "$FILE" items refer to.
#include <algorithm>
#include <set>

#include "zdb_internal.h"

namespace zdb {

// --- items and notes in memory ----------------------------------------------------

Item::~Item() {
  if (block) {
    ForgetItemBlock(block);
    OSMemFree(block);
  }
}

const BYTE* Item::Data() const {
  if (block) return static_cast<const BYTE*>(OSLockObject(block));
  return value.data();
}

DWORD Item::Size() const { return block ? blockLen : static_cast<DWORD>(value.size()); }

WORD Item::Type() const {
  const BYTE* p = Data();
  return Size() >= 2 && p ? GetW(p) : 0;
}

STATUS Item::ValueBlock(BLOCKID* bid) {
  if (!block) {
    HANDLE h = NULLHANDLE;
    STATUS s = OSMemAlloc(kMemType, std::max<DWORD>(static_cast<DWORD>(value.size()), 1), &h);
    if (s != NOERROR) return s;
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    OSUnlockObject(h);
    block = h;
    blockLen = static_cast<DWORD>(value.size());
    std::vector<BYTE>().swap(value);
  }
  if (bid) *bid = BLOCKID{block, 0};
  return NOERROR;
}

Item* Note::Find(std::string_view name, bool summaryOnly) const {
  for (auto& it : items)
    if (IEqual(it->name, name) && (!summaryOnly || (it->flags & ITEM_SUMMARY))) return it.get();
  return nullptr;
}

Item* Note::FindSerial(WORD serial) const {
  for (auto& it : items)
    if (it->serial == serial) return it.get();
  return nullptr;
}

Item* Note::Append(std::string_view name, WORD flags, WORD type, const void* data, DWORD len) {
  auto it = std::make_unique<Item>();
  it->name.assign(name);
  it->flags = flags;
  it->serial = nextSerial++;
  if (nextSerial == 0) nextSerial = 1;
  it->value.resize(2 + static_cast<std::size_t>(len));
  PutW(it->value.data(), type);
  if (len) std::memcpy(it->value.data() + 2, data, len);
  items.push_back(std::move(it));
  return items.back().get();
}

// --- serialisation ------------------------------------------------------------------

void PutOid(BYTE* p, const ORIGINATORID& oid) {
  PutD(p, oid.File.Innards[0]);
  PutD(p + 4, oid.File.Innards[1]);
  PutD(p + 8, oid.Note.Innards[0]);
  PutD(p + 12, oid.Note.Innards[1]);
  PutD(p + 16, oid.Sequence);
  PutD(p + 20, oid.SequenceTime.Innards[0]);
  PutD(p + 24, oid.SequenceTime.Innards[1]);
}

ORIGINATORID GetOid(const BYTE* p) {
  ORIGINATORID o;
  o.File.Innards[0] = GetD(p);
  o.File.Innards[1] = GetD(p + 4);
  o.Note.Innards[0] = GetD(p + 8);
  o.Note.Innards[1] = GetD(p + 12);
  o.Sequence = GetD(p + 16);
  o.SequenceTime.Innards[0] = GetD(p + 20);
  o.SequenceTime.Innards[1] = GetD(p + 24);
  return o;
}

std::vector<BYTE> SerializeItems(const Note& note, bool summaryOnly) {
  std::vector<BYTE> out(4);
  DWORD count = 0;
  for (auto& it : note.items) {
    if (summaryOnly && !(it->flags & ITEM_SUMMARY)) continue;
    const BYTE* v = it->Data();
    DWORD vl = it->Size();
    std::size_t at = out.size();
    out.resize(at + 8 + it->name.size() + vl);
    BYTE* p = out.data() + at;
    PutW(p, static_cast<WORD>(it->name.size()));
    PutW(p + 2, it->flags);
    PutD(p + 4, vl);
    std::memcpy(p + 8, it->name.data(), it->name.size());
    if (vl) std::memcpy(p + 8 + it->name.size(), v, vl);
    ++count;
  }
  PutD(out.data(), count);
  return out;
}

STATUS DeserializeItems(const BYTE* p, std::size_t n, Note& note) {
  if (n < 4) return ERR_ZDB_CORRUPT;
  DWORD count = GetD(p);
  std::size_t at = 4;
  for (DWORD i = 0; i < count; ++i) {
    if (n - at < 8) return ERR_ZDB_CORRUPT;
    WORD nl = GetW(p + at);
    WORD flags = GetW(p + at + 2);
    DWORD vl = GetD(p + at + 4);
    at += 8;
    if (n - at < nl || n - at - nl < vl || vl < 2) return ERR_ZDB_CORRUPT;
    std::string_view name(reinterpret_cast<const char*>(p + at), nl);
    at += nl;
    note.Append(name, flags, GetW(p + at), p + at + 2, vl - 2);
    at += vl;
  }
  return NOERROR;
}

// --- objects referred to by "$FILE" items ----------------------------------------------

namespace {

std::set<DWORD> ObjectIds(const Note& note) {
  std::set<DWORD> ids;
  for (auto& it : note.items) {
    if (it->Type() != TYPE_OBJECT || it->Size() < 10) continue;
    ids.insert(GetD(it->Data() + 6));
  }
  return ids;
}

std::set<DWORD> StoredObjectIds(sqlite3* db, NOTEID id) {
  Note old;
  if (LoadNote(db, id, old) != NOERROR) return {};
  return ObjectIds(old);
}

}  // namespace

STATUS CopyNoteObjects(sqlite3* db, const std::string& fromPath, Note& note) {
  sqlite3* from = nullptr;
  bool own = false;
  std::string here = sqlite3_db_filename(db, "main") ? sqlite3_db_filename(db, "main") : "";
  if (fromPath == here) {
    from = db;
  } else {
    STATUS s = note.untrustedObjects ? OpenUntrustedConnection(fromPath, &from)
                                     : OpenConnection(fromPath, false, &from);
    if (s != NOERROR) return s;
    own = true;
  }
  STATUS result = NOERROR;
  for (auto& it : note.items) {
    if (it->Type() != TYPE_OBJECT || it->Size() < 10) continue;
    DWORD oldId = GetD(it->Data() + 6);
    Stmt get(from, "SELECT class, privileges, data FROM objects WHERE id = ?");
    get.Bind(1, oldId);
    if (!get.ok() || get.Step() != SQLITE_ROW) {
      result = ERR_ZDB_NO_OBJECT;
      break;
    }
    Stmt put(db, "INSERT INTO objects(class, privileges, data) VALUES(?, ?, ?)");
    if (!put.ok()) {
      result = SqlStatus(sqlite3_errcode(db));
      break;
    }
    put.Bind(1, get.Int(0));
    put.Bind(2, get.Int(1));
    put.BindBlob(3, get.Blob(2), get.Bytes(2));
    if (int rc = put.Step(); rc != SQLITE_DONE) {
      result = SqlStatus(rc);
      break;
    }
    DWORD newId = static_cast<DWORD>(sqlite3_last_insert_rowid(db));
    if (it->block) {
      BYTE* p = static_cast<BYTE*>(OSLockObject(it->block));
      PutD(p + 6, newId);
      OSUnlockObject(it->block);
    } else {
      PutD(it->value.data() + 6, newId);
    }
  }
  if (own) CloseConnection(from);
  return result;
}

// --- load and store -----------------------------------------------------------------------

STATUS LoadNote(sqlite3* db, NOTEID id, Note& note) {
  Stmt q(db, "SELECT class, deleted, oid, modified, added, items FROM notes WHERE id = ?", Stmt::kKept);
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  q.Bind(1, id);
  int rc = q.Step();
  if (rc == SQLITE_DONE) return ERR_ZDB_INVALID_NOTE;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (q.Int(1)) return ERR_ZDB_NOTE_DELETED;
  if (q.Bytes(2) != 28) return ERR_ZDB_CORRUPT;
  note.id = id;
  note.noteClass = static_cast<WORD>(q.Int(0));
  note.oid = GetOid(q.Blob(2));
  note.modified = CountToTime(q.Int(3));
  note.added = CountToTime(q.Int(4));
  note.items.clear();
  return DeserializeItems(q.Blob(5), q.Bytes(5), note);
}

namespace {

std::int64_t UnidPart(const TIMEDATE& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.Innards[1]) << 32) | t.Innards[0]);
}

// Id of the live or deleted note with this universal id, 0 when none.
NOTEID FindByUnid(sqlite3* db, const ORIGINATORID& oid) {
  Stmt q(db, "SELECT id FROM notes WHERE unid_note = ? AND unid_file = ? ORDER BY deleted, id LIMIT 1", Stmt::kKept);
  if (!q.ok()) return 0;
  q.Bind(1, UnidPart(oid.Note));
  q.Bind(2, UnidPart(oid.File));
  return q.Step() == SQLITE_ROW ? static_cast<NOTEID>(q.Int(0)) : 0;
}

}  // namespace

STATUS StoreNote(sqlite3* db, Note& note) {
  NOTEID target = note.id;
  bool isNew = false;
  if (target == ZDB_NOTEID_ADD_OR_REPLACE) {
    target = FindByUnid(db, note.oid);
    isNew = target == 0;
  } else if (target == 0) {
    isNew = true;
  } else if (target == ZDB_NOTEID_INFO) {
    return ERR_ZDB_INVALID_NOTE;
  }
  if (note.noteClass == NOTE_CLASS_ICON && isNew) {
    // One information note per database: a new one replaces the old.
    Stmt q(db, "SELECT id FROM notes WHERE class = ? AND deleted = 0 ORDER BY id LIMIT 1");
    q.Bind(1, NOTE_CLASS_ICON);
    if (q.ok() && q.Step() == SQLITE_ROW) {
      target = static_cast<NOTEID>(q.Int(0));
      isNew = false;
    }
  }
  std::set<DWORD> oldObjects;
  std::int64_t added = 0;
  if (!isNew) {
    Stmt q(db, "SELECT deleted, added FROM notes WHERE id = ?", Stmt::kKept);
    if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
    q.Bind(1, target);
    int rc = q.Step();
    if (rc == SQLITE_DONE) return ERR_ZDB_INVALID_NOTE;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    bool wasDeleted = q.Int(0) != 0;
    added = q.Int(1);
    if (wasDeleted && note.id != ZDB_NOTEID_ADD_OR_REPLACE) return ERR_ZDB_NOTE_DELETED;
    oldObjects = StoredObjectIds(db, target);
  }

  // Objects of another database (or shared with the note this one was
  // copied from) are copied so that every note owns its objects.
  std::string here = sqlite3_db_filename(db, "main") ? sqlite3_db_filename(db, "main") : "";
  std::set<DWORD> newObjects = ObjectIds(note);
  if (!newObjects.empty()) {
    std::string from = note.objectDbPath.empty() ? here : note.objectDbPath;
    if (from != here || (isNew && !note.freshObjects)) {
      STATUS s = CopyNoteObjects(db, from, note);
      if (s != NOERROR) return s;
      newObjects = ObjectIds(note);
    }
  }

  std::int64_t modified = 0;
  STATUS s = NextTimeCount(db, "last_write", &modified);
  if (s == NOERROR)
    s = MetaSetInt(db, note.noteClass == NOTE_CLASS_DOCUMENT ? "data_modified" : "nondata_modified",
                   modified);
  if (s != NOERROR) return s;
  if (isNew) added = modified;

  ORIGINATORID oid = note.oid;
  oid.Sequence += 1;
  oid.SequenceTime = CountToTime(modified);
  BYTE oidBytes[28];
  PutOid(oidBytes, oid);

  Item* status = note.Find("WQMsgStatus", true);
  bool hasStatus = status && status->Type() == TYPE_NUMBER && status->Size() >= 10;
  double statusValue = 0;
  if (hasStatus) std::memcpy(&statusValue, status->Data() + 2, sizeof statusValue);

  std::vector<BYTE> summary = SerializeItems(note, true);
  std::vector<BYTE> items = SerializeItems(note, false);

  Stmt w(db, isNew ? "INSERT INTO notes(class, deleted, oid, unid_file, unid_note, modified, added,"
                     " wqstatus, summary, items) VALUES(?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
                   : "UPDATE notes SET class = ?1, deleted = 0, oid = ?2, unid_file = ?3, unid_note = ?4,"
                     " modified = ?5, added = ?6, wqstatus = ?7, summary = ?8, items = ?9 WHERE id = ?10",
         Stmt::kKept);
  if (!w.ok()) return SqlStatus(sqlite3_errcode(db));
  w.Bind(1, note.noteClass);
  w.BindBlob(2, oidBytes, sizeof oidBytes);
  w.Bind(3, UnidPart(oid.File));
  w.Bind(4, UnidPart(oid.Note));
  w.Bind(5, modified);
  w.Bind(6, added);
  if (hasStatus)
    w.BindDouble(7, statusValue);
  else
    w.BindNull(7);
  w.BindBlob(8, summary.data(), summary.size());
  w.BindBlob(9, items.data(), items.size());
  if (!isNew) w.Bind(10, target);
  int rc = w.Step();
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  if (isNew) target = static_cast<NOTEID>(sqlite3_last_insert_rowid(db));

  for (DWORD id : oldObjects) {
    if (newObjects.count(id)) continue;
    Stmt d(db, "DELETE FROM objects WHERE id = ?");
    if (!d.ok()) return SqlStatus(sqlite3_errcode(db));
    d.Bind(1, id);
    if (int r = d.Step(); r != SQLITE_DONE) return SqlStatus(r);
  }

  // Only now, with every write done, does the in-memory note change; the
  // caller still rolls back on a failed commit, see ZDBNoteUpdate.
  note.id = target;
  note.oid = oid;
  note.modified = CountToTime(modified);
  note.added = CountToTime(added);
  note.objectDbPath = here;
  note.freshObjects = false;
  note.untrustedObjects = false;
  return NOERROR;
}

}  // namespace zdb
