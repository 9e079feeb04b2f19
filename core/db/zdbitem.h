// Items of an open note.  A note holds items in order; several items may
// share a name (readers take the first; ZDBItemInfoNext walks the others).
//
// An item value is a 16-bit type word followed by the data.  Each value
// lives in its own memory block of the os layer: its BLOCKID is {that
// block's handle, 0}; lock it with OSLockObject(bid.pool) and add bid.block.
// A value's block id stays valid while other items of the same open note
// are appended or deleted, until its own item is deleted or the note is
// closed.  Value lengths include the type word.
//
// Name lengths: a length of 0xFFFF (or a name length of 0 with a non-empty
// name) means the name is NUL-terminated.  Item names match
// case-insensitively.
#pragma once

#include "zdbtypes.h"

// First item of the name.  Every out argument may be null; ERR_ZDB_ITEM_NOT_FOUND
// (546) when there is none.
STATUS ZDBItemInfo(HANDLE note, const char* name, WORD nameLen, BLOCKID* retItem,
                   WORD* retType, BLOCKID* retValue, DWORD* retValueLen);
// Copies `length` bytes of the data (the value after its type word) of the
// first item of the name, from `offset`, into `out`, without bringing a
// large value into memory; its type and data length into the out
// arguments (may be null).  ERR_ZDB_BAD_ARG past the data's end.
STATUS ZDBItemReadData(HANDLE note, const char* name, WORD nameLen, DWORD offset, void* out, DWORD length,
                       WORD* retType, DWORD* retDataLen);
// The next item of the name after `prevItem` (546 when there is none).
STATUS ZDBItemInfoNext(HANDLE note, BLOCKID prevItem, const char* name, WORD nameLen,
                       BLOCKID* retItem, WORD* retType, BLOCKID* retValue, DWORD* retValueLen);
// Details of an item by its block id: name (NUL-terminated in `name`, which
// holds `nameSize` bytes), flags, type, value.  Out arguments may be null.
STATUS ZDBItemQuery(HANDLE note, BLOCKID item, char* name, WORD nameSize, WORD* retNameLen,
                    WORD* retFlags, WORD* retType, BLOCKID* retValue, DWORD* retValueLen);
BOOL ZDBItemIsPresent(HANDLE note, const char* name, WORD nameLen);

// Calls `proc` for every item in order; a non-zero return stops and is returned.
using ZDBITEMSCANPROC = STATUS (*)(void* param, BLOCKID item, const char* name, WORD nameLen,
                                   WORD flags, WORD type, BLOCKID value, DWORD valueLen);
STATUS ZDBItemScan(HANDLE note, ZDBITEMSCANPROC proc, void* param);

// Appends an item; `data` is the value without the type word.
STATUS ZDBItemAppend(HANDLE note, WORD flags, const char* name, WORD nameLen, WORD type,
                     const void* data, DWORD dataLen);
// Appends an item whose value (type word included) is in the caller's memory
// block; on success the note owns the block (the caller must not free it).
STATUS ZDBItemAppendByBLOCKID(HANDLE note, WORD flags, const char* name, WORD nameLen,
                              BLOCKID value, DWORD valueLen);
// As ZDBItemAppendByBLOCKID for object values ("$FILE"); with `dealloc` 0
// the block stays the caller's and is copied.
STATUS ZDBItemAppendObject(HANDLE note, WORD flags, const char* name, WORD nameLen,
                           BLOCKID value, DWORD valueLen, BOOL dealloc);
// Copies an item of any open note (by its block id) onto this note.
STATUS ZDBItemCopy(HANDLE note, BLOCKID item);
// Deletes every item of the name; 546 when there is none.
STATUS ZDBItemDelete(HANDLE note, const char* name, WORD nameLen);
// Deletes the one item of that block id.
STATUS ZDBItemDeleteByBLOCKID(HANDLE note, BLOCKID item);

// Replace every item of the name by one summary item of the type.
// ZDBItemSetText: `len` 0xFFFF means NUL-terminated.
STATUS ZDBItemSetText(HANDLE note, const char* name, const char* text, WORD len);
STATUS ZDBItemSetNumber(HANDLE note, const char* name, double value);
STATUS ZDBItemSetTime(HANDLE note, const char* name, const TIMEDATE* value);

// Text of the first item of the name into `buffer` (always NUL-terminated,
// at most bufferSize-1 characters); returns the length copied, 0 when the
// item is missing.  A text list gives its first entry, a number its decimal
// form.
WORD ZDBItemGetText(HANDLE note, const char* name, char* buffer, WORD bufferSize);
// TRUE and the value when the first item of the name is a NUMBER.
BOOL ZDBItemGetNumber(HANDLE note, const char* name, double* retValue);
// The NUMBER as a LONG (truncated), `defaultValue` when missing or not a number.
LONG ZDBItemGetLong(HANDLE note, const char* name, LONG defaultValue);
// TRUE and the value when the first item of the name is a TIME (or the first
// time of a time range).
BOOL ZDBItemGetTime(HANDLE note, const char* name, TIMEDATE* retValue);

// Text lists: entries of the first item of the name (a TEXT counts as one).
WORD ZDBItemGetTextListEntries(HANDLE note, const char* name);
// Entry `entry` into `buffer` (NUL-terminated); returns its length, 0 when missing.
WORD ZDBItemGetTextListEntry(HANDLE note, const char* name, WORD entry, char* buffer,
                             WORD bufferSize);
// Replaces every item of the name by a summary text list of one entry.
STATUS ZDBItemCreateTextList(HANDLE note, const char* name, const char* text, WORD len);
// Appends an entry to the first item of the name (created as a summary
// text list when missing); without `allowDuplicates` an entry that is
// already there (same text) is not added again.  `len` 0xFFFF: NUL-terminated.
STATUS ZDBItemAppendTextList(HANDLE note, const char* name, const char* text, WORD len,
                             BOOL allowDuplicates);
