// Text lists: the value form of TEXT_LIST items and of the lists callers
// build in memory.  Layout (little-endian), optionally behind the type word
// TYPE_TEXT_LIST when "prefix" is TRUE:
//   WORD count; WORD length[count]; then the texts one after the other,
//   without terminators.
// A list lives in a memory block of the os layer and is at most 65535 bytes.
#pragma once

#include "zdbtypes.h"

// A new list of `entries` empty entries (`textSize` bytes reserved, zeroed)
// in a new memory block, returned locked in *retpList (unlock with
// OSUnlockObject) with its size in bytes.
STATUS ListAllocate(WORD entries, WORD textSize, BOOL prefixDataType, HANDLE* rethList,
                    void** retpList, WORD* retListSize);
// Inserts `text` as entry `entryNumber` (at most the current count) of the
// list in the (unlocked) block `hList`; *pListSize is updated.
STATUS ListAddEntry(HANDLE hList, BOOL prefixDataType, WORD* pListSize, WORD entryNumber,
                    const char* text, WORD textLen);
STATUS ListRemoveEntry(HANDLE hList, BOOL prefixDataType, WORD* pListSize, WORD entryNumber);
// Number of entries of a list.  On a TEXT value (prefix TRUE and the type
// word TYPE_TEXT) the whole text is entry 0, so the count is 1.
WORD ListGetNumEntries(const void* pList, BOOL prefixDataType);
// Entry `entryNumber`: a pointer into the list and its length.  On a TEXT
// value entry 0 is the whole text: its length is known when the value is an
// item value of an open note; in any other block the text must end with a
// NUL.  ERR_ZDB_BAD_ARG past the end.
STATUS ListGetText(const void* pList, BOOL prefixDataType, WORD entryNumber, char** retText,
                   WORD* retTextLen);
// Size in bytes of a list (type word included when prefixed).
WORD ListGetSize(const void* pList, BOOL prefixDataType);
