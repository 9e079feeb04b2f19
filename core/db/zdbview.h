// Views, collections and name look-ups.
//
// A view is a design note of class NOTE_CLASS_VIEW whose "$TITLE" holds its
// names separated by '|' (e.g. "Servers|$Servers"), whose "$SelectionFormula"
// (text) selects its documents and whose "$KeyItems" (text list) names the
// items whose values are its keys; a document appears once per key value
// (every entry of a text list).  Entries are sorted by key, case-insensitively,
// then by note id.  A collection is a snapshot of the view taken when it is
// opened.
#pragma once

#include "zdbtypes.h"

// The design note whose name (any '|' part of "$TITLE", case-insensitive)
// is `name`, among the classes of `noteClassMask`; ERR_ZDB_NOT_FOUND (1028).
STATUS ZCXFindDesignNote(HANDLE db, const char* name, WORD noteClassMask, NOTEID* retNoteId);

// Opens the view `viewNoteId` of `viewDb` over the documents of `dataDb`
// (usually the same handle).  `openFlags` is accepted.
STATUS ZCXOpenCollection(HANDLE viewDb, HANDLE dataDb, NOTEID viewNoteId, WORD openFlags,
                         HANDLE* retCollection);
STATUS ZCXCloseCollection(HANDLE collection);

// A position in a collection: Tumbler[0] is the 1-based entry number, 0
// before the first entry.
struct COLLECTIONPOSITION {
  WORD Level;
  BYTE MinLevel;
  BYTE MaxLevel;
  DWORD Tumbler[32];
};

// Navigators.
inline constexpr WORD NAVIGATE_CURRENT = 0;  // stay
inline constexpr WORD NAVIGATE_NEXT = 1;     // next entry
// With ZCXReadEntries' return navigator: next entry, but only while its key
// equals the key found by the last ZCXFindByName on this collection.
inline constexpr WORD NAVIGATE_NEXT_KEY_MATCH = 0x0081;

// Read mask: what each returned entry holds.
inline constexpr DWORD READ_MASK_NOTEID = 0x00000001; // NOTEID, 4 bytes
// Signal flags.
inline constexpr WORD SIGNAL_MORE_TO_DO = 0x0020;     // entries remain after those returned

// Moves from `pos` by `skipCount` steps of `skipNavigator`, then returns up
// to `returnCount` entries (the current one first), stepping with
// `returnNavigator`; `pos` ends at the last entry returned.  The entries go
// into a new memory block of the os layer (*rethBuffer, NULLHANDLE when none;
// the caller frees it with OSMemFree).  Out arguments may be null.
STATUS ZCXReadEntries(HANDLE collection, COLLECTIONPOSITION* pos, WORD skipNavigator,
                      DWORD skipCount, WORD returnNavigator, DWORD returnCount,
                      DWORD returnMask, HANDLE* rethBuffer, WORD* retBufferLength,
                      DWORD* retNumEntriesSkipped, DWORD* retNumEntriesReturned,
                      WORD* retSignalFlags);

// Find flags.
inline constexpr WORD FIND_CASE_INSENSITIVE = 0x0000; // keys always compare so
inline constexpr WORD FIND_FIRST_EQUAL = 0x0001;

// Positions `retPos` on the first entry whose key equals `name`
// (case-insensitive) and counts the matches; ERR_ZDB_NOT_FOUND (1028) when
// there is none.
STATUS ZCXFindByName(HANDLE collection, const char* name, WORD findFlags,
                     COLLECTIONPOSITION* retPos, DWORD* retNumMatches);

// Looks `name` up in the view `viewName` ("$Servers", "$Users", ...) of the
// address book `addressBook` (NULLHANDLE: "names.zdb" of the data
// directory) and returns, in a new memory block of the os layer, for every
// matching document in view order the values of `items` in the order asked.
// No match is no error: the match count is 0.  Free the block with OSMemFree.
STATUS NAMELookup(HANDLE addressBook, const char* viewName, const char* name, WORD numItems,
                  const char* const* items, HANDLE* rethLookup);
// Reading a locked look-up block:
DWORD NAMEGetMatchCount(const void* lookup);
// Value of item `itemIndex` of match `match` (without the type word);
// ERR_ZDB_ITEM_NOT_FOUND when the document has no such item.
STATUS NAMEGetItem(const void* lookup, DWORD match, WORD itemIndex, WORD* retType,
                   const void** retData, WORD* retLen);
// Entry `entry` of a text or text-list item as NUL-terminated text (a
// number in decimal); returns the length, 0 when missing.
WORD NAMEGetTextItem(const void* lookup, DWORD match, WORD itemIndex, WORD entry, char* buffer,
                     WORD bufferSize);
// Number of entries of the item (1 for a text, 0 when missing).
WORD NAMEGetItemEntries(const void* lookup, DWORD match, WORD itemIndex);
// Note id of the document of match `match`.
NOTEID NAMEGetNoteID(const void* lookup, DWORD match);
