// Message encapsulation.  See encapsulate.h.
#include "encapsulate.h"

#include <cstdio>

#include "osstatus.h"
#include "zdb.h"

namespace {

// Builds a one-document database file, trying each class here in order until one attempt succeeds.
// BuildEncapsulatedDatabase creates the file, and FillDatabase opens it, titles it, takes the note
// from the copy callback, lets the post callback change it and saves it. Encapsulate2 supplies
// EncapsulateCopyNote as that callback and passes the source note's handle through its argument.
const WORD encapsClasses[] = {ENCAPS_CLASS_FIRST, ENCAPS_CLASS_SECOND};

// One attempt with one database class; the file is created already.
STATUS FillDatabase(const char* path, EncapsCopyProc copy, ADDRWORD copyArg, EncapsPostProc post,
                    ADDRWORD postArg) {
  HANDLE db = NULLHANDLE;
  STATUS s = ZDBDbOpen(path, &db);
  if (s != NOERROR) return s;
  char info[ZDB_INFO_SIZE] = {};
  char title[ZDB_INFO_SIZE];
  std::snprintf(title, sizeof title, "Encapsulated Note %s", path);
  ZDBDbInfoModify(info, INFOPARSE_TITLE, title);
  s = ZDBDbInfoSet(db, info);
  HANDLE note = NULLHANDLE;
  if (s == NOERROR) s = copy(db, copyArg, &note);
  if (s == NOERROR && post != nullptr) s = post(postArg, db, note);
  if (s == NOERROR) s = ZDBNoteUpdate(note, UPDATE_FORCE);
  // Runs after success and failure alike; the handle is still null if setting the title failed,
  // because copy was then never called.
  if (note != NULLHANDLE) ZDBNoteClose(note);
  const STATUS closed = ZDBDbClose(db);
  // The earliest error wins. A failed close counts only when all before it worked, and it then
  // fails the whole attempt.
  return s != NOERROR ? s : closed;
}

}  // namespace

STATUS BuildEncapsulatedDatabase(const char* path, EncapsCopyProc copy, ADDRWORD copyArg, EncapsPostProc post,
                                 ADDRWORD postArg) {
  if (path == nullptr || copy == nullptr) return ERR_BAD_PARAMETER;
  STATUS last = NOERROR;
  for (WORD dbClass : encapsClasses) {
    last = ZDBDbCreate(path, dbClass, TRUE_);
    if (last != NOERROR) continue;
    last = FillDatabase(path, copy, copyArg, post, postArg);
    if (last == NOERROR) return NOERROR;
    // FillDatabase has closed the database by now. The result of the delete is not kept, so `last`
    // still tells why the attempt failed.
    ZDBDbDelete(path);
  }
  return last;
}

STATUS Encapsulate2(HANDLE note, const char* path, EncapsPostProc post, ADDRWORD postArg) {
  return BuildEncapsulatedDatabase(path, EncapsulateCopyNote, note, post, postArg);
}

STATUS EncapsulateCopyNote(HANDLE newDb, ADDRWORD sourceNote, HANDLE* note) {
  STATUS s = ZDBNoteCopy(static_cast<HANDLE>(sourceNote), note);
  if (s != NOERROR) return s;
  s = NoteSetOrigin(*note, newDb);
  if (s != NOERROR) {
    ZDBNoteClose(*note);
    *note = NULLHANDLE;
  }
  return s;
}

STATUS NoteSetOrigin(HANDLE note, HANDLE db) {
  ORIGINATORID oid{};
  const STATUS s = ZDBDbGenerateOID(db, &oid);
  if (s != NOERROR) return ERR(s);
  // The new id is generated before the note is touched, so a failure above leaves the note
  // unchanged.
  ZDBNoteSetInfo(note, _NOTE_OID, &oid);
  ZDBNoteSetInfo(note, _NOTE_ID, nullptr);
  ZDBNoteSetInfo(note, _NOTE_DB, &db);
  return NOERROR;
}
