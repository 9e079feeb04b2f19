// Message encapsulation: a whole document packed into a one-document
// database file that travels as an attachment, and giving a copied document
// a new identity in a database.
#pragma once

#include "tavorn_types.h"

// Creates the one document in the new database and returns its open note.
using EncapsCopyProc = STATUS (*)(HANDLE newDb, ADDRWORD copyArg, HANDLE* retNote);
// May change the document before it is saved.
using EncapsPostProc = STATUS (*)(ADDRWORD postArg, HANDLE newDb, HANDLE note);

// The database classes tried, in order.
inline constexpr WORD ENCAPS_CLASS_FIRST = 0xFF0D;
inline constexpr WORD ENCAPS_CLASS_SECOND = 0xFF0A;

// Builds the database at `path` (replacing a file there) titled
// "Encapsulated Note <path>": `copy` makes the document, `post` (may be
// null) changes it, and it is saved.  Each class is tried in turn; any
// failure deletes the file before the next.  0, or the status of the last
// failure, and then no file remains.
STATUS BuildEncapsulatedDatabase(const char* path, EncapsCopyProc copy, ADDRWORD copyArg, EncapsPostProc post,
                                 ADDRWORD postArg);
// BuildEncapsulatedDatabase with a copy of `note` as the document.
STATUS Encapsulate2(HANDLE note, const char* path, EncapsPostProc post, ADDRWORD postArg);
// The copy callback of Encapsulate2: a copy of the note `sourceNote` made a
// new document of `newDb`; on failure nothing stays open.
STATUS EncapsulateCopyNote(HANDLE newDb, ADDRWORD sourceNote, HANDLE* note);
// Makes an open note a new document of `db`: a fresh originator id from
// it, no note id, `db` as its database.  0, or the id generation's status
// without its flag bits.
STATUS NoteSetOrigin(HANDLE note, HANDLE db);
