// Databases of the document store: one SQLite file per database in the data
// directory.  Create (by class), open, close, delete, copy, compact,
// information text, replica information, database id, modified times,
// originator ids, special notes and the build version.
//
// Names: a relative name is taken from the data directory (OSGetDataDirectory)
// and matched against the file names there case-insensitively, so that
// "NAMES.ZDB", "names.zdb", "SMTP.BOX" and "smtp.box" all name one file.
// An absolute path is used as given.  New files are created mode 0600.
//
// Handles are 16-bit and valid only in the process that opened them.
// Every function returns NOERROR or a status from zdbtypes.h.
#pragma once

#include "zdbtypes.h"

// Creates an empty database.  `dbClass` is stored; with `force` an existing
// file is replaced, otherwise it gives ERR_ZDB_EXISTS.
STATUS ZDBDbCreate(const char* path, WORD dbClass, BOOL force);
// Opens a database; ERR_ZDB_NOEXIST (259) when the file is missing.
STATUS ZDBDbOpen(const char* path, HANDLE* retDb);
// Opens a database file that came from outside (a received attachment)
// for reading only, as SQLite advises for files that may be hostile: the
// file is opened read-only and immutable, so nothing is made beside it,
// with the defensive settings (no trusted schema, triggers, views or
// extensions; cell size checks; no memory mapping); it must pass SQLite's
// quick check and hold the store's tables as plain tables, else
// ERR_ZDB_CORRUPT.  Writes through the handle fail.  Notes opened from it,
// and their copies, read their objects through the same kind of
// connection when they are stored elsewhere.
STATUS ZDBDbOpenUntrusted(const char* path, HANDLE* retDb);
STATUS ZDBDbClose(HANDLE db);
// Deletes the database file (and its journal files).
STATUS ZDBDbDelete(const char* path);
// The full path of an open database (at most `size` bytes with the NUL).
STATUS ZDBDbPathGet(HANDLE db, char* path, WORD size);
// The class given at creation.
STATUS ZDBDbClassGet(HANDLE db, WORD* retClass);

// Information text: up to ZDB_INFO_SIZE bytes, fields separated by '\n'
// (title, categories, class, design class).  Kept as "$TITLE" of the
// information note.  `info` of Get must hold ZDB_INFO_SIZE bytes.
STATUS ZDBDbInfoGet(HANDLE db, char* info);
STATUS ZDBDbInfoSet(HANDLE db, const char* info);
// Field `what` of an information text into `buffer` (at most size-1 chars).
void ZDBDbInfoParse(const char* info, WORD what, char* buffer, WORD size);
// Replaces field `what` of the information text in `info` (a ZDB_INFO_SIZE
// buffer) by `value`; the result is cut to fit.
void ZDBDbInfoModify(char* info, WORD what, const char* value);

STATUS ZDBDbReplicaInfoGet(HANDLE db, DBREPLICAINFO* info);
STATUS ZDBDbReplicaInfoSet(HANDLE db, const DBREPLICAINFO* info);
STATUS ZDBDbIDGet(HANDLE db, TIMEDATE* retDbId);
STATUS ZDBDbIDSet(HANDLE db, const TIMEDATE* dbId);

// `retDataModified`: time of the last document write (strictly increasing
// per database, also across processes); `retNonDataModified`: last design
// or information write.  Either may be null.
STATUS ZDBDbModifiedTime(HANDLE db, TIMEDATE* retDataModified, TIMEDATE* retNonDataModified);

// An update section: from Begin to End this process alone may write the
// database, and its reads inside see every other writer's committed change,
// so a note read, changed and updated inside it cannot lose another
// process's update of that note.  End with commit TRUE makes the section's
// updates durable together; FALSE (or closing the database) undoes them.
// An update that fails inside the section is undone alone.  Sections do not
// nest; keep them short, other writers wait.
//
// With ZDB_SECTION_UNSYNCED the commit is ordered but not synced: it
// survives the end of any process, and a crash of the machine loses it
// only together with every later commit.  For records that only spare
// work when they are there.
inline constexpr WORD ZDB_SECTION_UNSYNCED = 0x0001;
STATUS ZDBDbBeginUpdateSection(HANDLE db, WORD flags = 0);
STATUS ZDBDbEndUpdateSection(HANDLE db, BOOL commit);

// A fresh originator id: File = the database id, Note = a value unique in
// this database (ids are reserved in blocks, in time order), Sequence 0,
// SequenceTime the same value as Note.
STATUS ZDBDbGenerateOID(HANDLE db, ORIGINATORID* retOid);

// ZDB_SPECIAL_DEFAULT_FORM: the note id of the default form (the form note
// whose "$DefaultForm" is "1"); 578 when there is none.  0x0010: the
// information note (578 before the first ZDBDbInfoSet).
STATUS ZDBDbGetSpecialNoteID(HANDLE db, WORD index, NOTEID* retNoteId);

STATUS ZDBDbGetBuildVersion(HANDLE db, WORD* retVersion);

// Copies the notes of `noteClassMask` modified after `since` (ZDB_TIME_MINIMUM
// or ZDB_TIME_WILDCARD: all) from `src` into `dst`, keeping their originator
// ids; a note already in `dst` with the same originator id is replaced.
// One transaction: on failure nothing is copied.
STATUS ZDBDbCopy(HANDLE src, HANDLE dst, TIMEDATE since, WORD noteClassMask);
// As ZDBDbCopy; `flags` and `reserved` are accepted and not interpreted.
STATUS ZDBDbCopyExtended(HANDLE src, HANDLE dst, TIMEDATE since, WORD noteClassMask,
                         DWORD flags, DWORD reserved);
// Copies one note (with its objects) into `dst` as a new note there.
// 549/551 when the source note is deleted or missing.
STATUS ZDBDbCopyNote(HANDLE src, NOTEID noteId, HANDLE dst, NOTEID* retDstNoteId,
                     WORD* retNoteClass);

// Compacts the database file in place (VACUUM).  `retSizes` (may be null)
// receives two DWORDs: the file size before and after.  ERR_ZDB_BUSY when
// another process is writing it at that moment; the caller retries.
STATUS ZDBDbCompact(const char* path, WORD options, DWORD* retSizes);
