// ID tables: sets of note ids kept in ascending order in a memory block of
// the os layer.  Free a table with IDDestroyTable (or OSMemFree).
#pragma once

#include "zdbtypes.h"

STATUS IDCreateTable(DWORD alignment, HANDLE* rethTable);
STATUS IDDestroyTable(HANDLE hTable);
// Adds `id`; *retInserted (may be null) is FALSE when it was there already.
STATUS IDInsert(HANDLE hTable, NOTEID id, BOOL* retInserted);
// Removes `id`; *retDeleted (may be null) is FALSE when it was not there.
STATUS IDDelete(HANDLE hTable, NOTEID id, BOOL* retDeleted);
DWORD IDEntries(HANDLE hTable);
BOOL IDIsPresent(HANDLE hTable, NOTEID id);
// Walks the ids in ascending order: first TRUE gives the first id, then
// FALSE gives the one after the id returned last.  FALSE at the end.
BOOL IDScan(HANDLE hTable, BOOL first, NOTEID* retId);
