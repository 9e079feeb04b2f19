// Note calls: create, open, update, close, delete, copy and note
// information.  An update is one write transaction: on any failure the
// stored note stays as it was and the in-memory note keeps its old id.
#include "zdb_internal.h"

using namespace zdb;

namespace zdb {
// Moves notes between the database and in-memory Note objects that callers reach through handles.
// ZDBNoteCreate, ZDBNoteOpen and ZDBNoteCopy build a Note and register it with AddNote; edits stay
// in memory until ZDBNoteUpdate stores them, and ZDBNoteClose releases the handle without storing.
// ZDBNoteDelete works on the stored row by id and needs no open note. A Note holds its database as
// a handle, which ZDBNoteUpdate looks up again, so the database must still be open at that time.
NOTEID InfoNoteId(sqlite3* db);
}  // namespace zdb

namespace {

STATUS AddNote(std::shared_ptr<Note> n, HANDLE* ret) {
  HANDLE h = AddHandle(Kind::Note, n);
  if (!h) return ERR_ZDB_NO_HANDLES;
  n->self = h;
  *ret = h;
  return NOERROR;
}

}  // namespace

// Nothing is written to the notes table here. The note starts with a generated OID and with its
// own database as the home of its objects.
STATUS ZDBNoteCreate(HANDLE db, HANDLE* retNote) {
  if (!retNote) return ERR_ZDB_BAD_ARG;
  *retNote = NULLHANDLE;
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  auto n = std::make_shared<Note>();
  n->db = db;
  n->objectDbPath = d->path;
  n->freshObjects = true;
  STATUS s = ZDBDbGenerateOID(db, &n->oid);
  if (s != NOERROR) return s;
  return AddNote(n, retNote);
}

STATUS ZDBNoteOpen(HANDLE db, NOTEID noteId, WORD, HANDLE* retNote) {
  if (!retNote) return ERR_ZDB_BAD_ARG;
  *retNote = NULLHANDLE;
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  auto n = std::make_shared<Note>();
  n->db = db;
  n->objectDbPath = d->path;
  n->untrustedObjects = d->untrusted;
  if (noteId == ZDB_NOTEID_INFO) {
    // Id 0 stands for an information note that is not stored yet.
    NOTEID id = InfoNoteId(d->db);
    if (id) {
      STATUS s = LoadNote(d->db, id, *n);
      if (s != NOERROR) return s;
    } else {
      // Not written yet: a new information note, stored by its first update.
      n->noteClass = NOTE_CLASS_ICON;
      STATUS s = ZDBDbGenerateOID(db, &n->oid);
      if (s != NOERROR) return s;
    }
  } else {
    if (noteId == 0 || (noteId & 0x80000000u)) return ERR_ZDB_INVALID_NOTE;
    STATUS s = LoadNote(d->db, noteId, *n);
    if (s != NOERROR) return s;
  }
  // Set again after LoadNote, which was handed the whole Note, so that the handle is the caller's
  // whatever the load wrote.
  n->db = db;
  return AddNote(n, retNote);
}

STATUS ZDBNoteUpdate(HANDLE note, WORD) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  auto d = GetDb(n->db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  // Work on a copy of the identity so that a failed commit leaves the
  // in-memory note as it was (still new, same sequence number).
  NOTEID id = n->id;
  ORIGINATORID oid = n->oid;
  TIMEDATE modified = n->modified, added = n->added;
  std::string objectDbPath = n->objectDbPath;
  bool fresh = n->freshObjects;
  bool untrusted = n->untrustedObjects;
  // Values of object items are saved too, and put back with the identity if the store or the
  // commit fails. The list holds plain Item pointers, so the items must stay alive and in place
  // until then.
  std::vector<std::pair<Item*, std::vector<BYTE>>> objectValues;
  for (auto& it : n->items)
    if (it->Type() == TYPE_OBJECT) objectValues.emplace_back(it.get(), std::vector<BYTE>(it->Data(), it->Data() + it->Size()));

  WriteTxn txn(d->db);
  STATUS s = txn.status();
  if (s == NOERROR) s = StoreNote(d->db, *n);
  if (s == NOERROR) s = txn.Commit();
  if (s != NOERROR) {
    n->id = id;
    n->oid = oid;
    n->modified = modified;
    n->added = added;
    n->objectDbPath = objectDbPath;
    n->freshObjects = fresh;
    n->untrustedObjects = untrusted;
    for (auto& [it, bytes] : objectValues) {
      if (it->block) {
        std::memcpy(OSLockObject(it->block), bytes.data(), bytes.size());
        OSUnlockObject(it->block);
      } else {
        it->value = bytes;
      }
    }
  }
  return s;
}

STATUS ZDBNoteClose(HANDLE note) { return RemoveHandle(Kind::Note, note) ? NOERROR : ERR_ZDB_BAD_HANDLE; }

STATUS ZDBNoteDelete(HANDLE db, NOTEID noteId, WORD) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (noteId == 0 || (noteId & 0x80000000u)) return ERR_ZDB_INVALID_NOTE;
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  // Loaded within the write transaction, so the objects deleted below are those of the note as it
  // stands at the deletion.
  Note old;
  STATUS s = LoadNote(d->db, noteId, old);
  if (s != NOERROR) return s;
  std::int64_t modified = 0;
  // One time value serves both the database's modified mark and the stub's modified column.
  s = NextTimeCount(d->db, "last_write", &modified);
  if (s == NOERROR)
    s = MetaSetInt(d->db, old.noteClass == NOTE_CLASS_DOCUMENT ? "data_modified" : "nondata_modified", modified);
  if (s != NOERROR) return s;
  {
    // The row stays as a stub so that the id is never used again.
    Stmt q(d->db, "UPDATE notes SET deleted = 1, modified = ?, wqstatus = NULL, summary = ?, items = ? WHERE id = ?");
    if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
    // The stub's summary and items become four zero bytes, not NULL.
    static const BYTE kEmpty[4] = {0, 0, 0, 0};
    q.Bind(1, modified);
    q.BindBlob(2, kEmpty, 4);
    q.BindBlob(3, kEmpty, 4);
    q.Bind(4, noteId);
    if (int rc = q.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
  }
  for (auto& it : old.items) {
    // The object id is the 4 bytes at offset 6, so a value must have at least 10 bytes to be read.
    // An id without a row deletes nothing and does not stop the deletion.
    if (it->Type() != TYPE_OBJECT || it->Size() < 10) continue;
    Stmt q(d->db, "DELETE FROM objects WHERE id = ?");
    if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
    q.Bind(1, GetD(it->Data() + 6));
    if (int rc = q.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
  }
  return txn.Commit();
}

// The copy has its own handle and its own items but the same id and OID, so it stands for the same
// stored note until ZDBNoteSetInfo changes them. The caller closes it separately.
STATUS ZDBNoteCopy(HANDLE note, HANDLE* retCopy) {
  if (!retCopy) return ERR_ZDB_BAD_ARG;
  *retCopy = NULLHANDLE;
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  auto c = std::make_shared<Note>();
  c->db = n->db;
  c->id = n->id;
  c->oid = n->oid;
  c->noteClass = n->noteClass;
  c->modified = n->modified;
  c->added = n->added;
  c->objectDbPath = n->objectDbPath;
  c->freshObjects = false;  // the objects belong to the original
  c->untrustedObjects = n->untrustedObjects;
  for (auto& it : n->items) c->AppendCopy(*it);
  return AddNote(c, retCopy);
}

// There is no status: on a bad handle or an unknown code value is left untouched, so callers
// should preset it. It must point to a variable of the type that the chosen code writes.
void ZDBNoteGetInfo(HANDLE note, WORD what, void* value) {
  auto n = GetNote(note);
  if (!n || !value) return;
  switch (what) {
    case _NOTE_DB: *static_cast<HANDLE*>(value) = n->db; break;
    case _NOTE_ID: *static_cast<NOTEID*>(value) = n->id; break;
    case _NOTE_OID: *static_cast<ORIGINATORID*>(value) = n->oid; break;
    case _NOTE_CLASS: *static_cast<WORD*>(value) = n->noteClass; break;
    case _NOTE_MODIFIED: *static_cast<TIMEDATE*>(value) = n->modified; break;
    case _NOTE_ADDED_TO_FILE: *static_cast<TIMEDATE*>(value) = n->added; break;
    default: break;
  }
}

void ZDBNoteSetInfo(HANDLE note, WORD what, const void* value) {
  auto n = GetNote(note);
  if (!n) return;
  switch (what) {
    case _NOTE_DB:
      // A handle that does not resolve is ignored. objectDbPath stays as it was, so the note's
      // objects are still looked up in the database they came from.
      if (value && GetDb(*static_cast<const HANDLE*>(value))) n->db = *static_cast<const HANDLE*>(value);
      break;
    // Null sets the id to 0, while for the other codes null changes nothing.
    case _NOTE_ID: n->id = value ? *static_cast<const NOTEID*>(value) : 0; break;
    case _NOTE_OID: if (value) n->oid = *static_cast<const ORIGINATORID*>(value); break;
    case _NOTE_CLASS: if (value) n->noteClass = *static_cast<const WORD*>(value); break;
    default: break;
  }
}
