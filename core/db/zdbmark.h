// Marks of a database: small records by key in a table of their own beside
// the notes, never part of a note.  A task that stores notes for work kept
// elsewhere writes a mark in the same update section as the notes, so that
// after a crash it can tell that the work reached this database, and drops
// the mark once the work is recorded as done where it came from.
//
// Keys and values are byte strings of at most ZDB_MARK_MAX bytes.  Every
// function returns NOERROR or a status from zdbtypes.h.
#pragma once

#include "zdbtypes.h"

inline constexpr WORD ZDB_MARK_MAX = 1024;

// Stores the value under the key, replacing what was there; inside an
// update section it commits with the section, else in a durable
// transaction of its own.
STATUS ZDBMarkPut(HANDLE db, const void* key, WORD keyLen, const void* value, WORD valueLen);
// The value under the key into value (size bytes at most), its length into
// *valueLen; ERR_ZDB_NOT_FOUND when there is no such mark.
STATUS ZDBMarkGet(HANDLE db, const void* key, WORD keyLen, void* value, WORD size, WORD* valueLen);
// Drops the marks of count keys (of keyLen bytes each, one after another
// in keys), those that exist; unsynced outside an update section: a drop
// lost in a crash of the machine leaves a mark that nothing asks for.
STATUS ZDBMarkDrop(HANDLE db, const void* keys, WORD keyLen, DWORD count);
// The number of marks of the database.
STATUS ZDBMarkCount(HANDLE db, DWORD* count);
