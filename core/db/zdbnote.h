// Notes (documents and design notes) of the document store: create, open,
// update, close, delete, copy in memory and note information.
//
// An open note is an in-memory copy; ZDBNoteUpdate writes it whole in one
// transaction that is on disk when the call returns; a failed update leaves
// the stored note as it was.  Note ids are never reused in a database.
#pragma once

#include "zdbtypes.h"

// A new, unsaved document (class NOTE_CLASS_DOCUMENT) with a fresh
// originator id; its note id is 0 until the first update.
STATUS ZDBNoteCreate(HANDLE db, HANDLE* retNote);
// Opens a stored note; ERR_ZDB_NOTE_DELETED (549) for a deleted note,
// ERR_ZDB_INVALID_NOTE (551) for an id that never existed.  ZDB_NOTEID_INFO
// opens the information note.  `flags` (OPEN_*) are accepted.
STATUS ZDBNoteOpen(HANDLE db, NOTEID noteId, WORD flags, HANDLE* retNote);
// Writes the note: a note with id 0 becomes a new note; a note with
// ZDB_NOTEID_ADD_OR_REPLACE replaces the note with its originator id or is
// added.  Raises the sequence number and the database's modified time.
STATUS ZDBNoteUpdate(HANDLE note, WORD flags);
// Frees the in-memory note (without saving) and its item value blocks.
STATUS ZDBNoteClose(HANDLE note);
// Deletes a stored note; its id stays used.  549/551 as for open.
STATUS ZDBNoteDelete(HANDLE db, NOTEID noteId, WORD flags);
// An in-memory copy of an open note with the same database, note id and
// originator id; change these with ZDBNoteSetInfo to make it a new note.
STATUS ZDBNoteCopy(HANDLE note, HANDLE* retCopy);
// Reads `what` (_NOTE_*) into `value`, of the selector's type.
void ZDBNoteGetInfo(HANDLE note, WORD what, void* value);
// Sets _NOTE_DB (HANDLE), _NOTE_ID (NOTEID; null value: 0), _NOTE_OID
// (ORIGINATORID) or _NOTE_CLASS (WORD).
void ZDBNoteSetInfo(HANDLE note, WORD what, const void* value);
