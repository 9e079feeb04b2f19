// Helpers shared by the storage layer's own files: reading an item's value,
// USERDATA values with their 34-byte head, stored dynamic arrays copied into
// blocks of the reader's own, and freeing blocks by handle.  Not part of the
// library's interface.
#pragma once

#include <cstddef>

#include "tavorn_types.h"
#include "wq_dynarray.h"
#include "wqs.h"

// The first item of `name`: its type and its data behind the type word.
// The pointer stays valid until the item is deleted or the note closed.
// 546 when there is no such item.
STATUS WQSFindValue(HANDLE hNote, const char* name, WORD* type, const BYTE** data, DWORD* dataLen);

// The payload of a USERDATA item (behind the type word and the 32-byte
// format-name field).  ERR_WQ_CORRUPT when the item is not USERDATA or is
// shorter than its head; 546 when missing.
STATUS WQSFindUserData(HANDLE hNote, const char* name, const BYTE** payload, DWORD* payloadLen);

// Appends a USERDATA item: the byte 32, `formatName` (zero-filled to 31
// bytes), then `payload`.
STATUS WQSAppendUserData(HANDLE hNote, const char* name, const char* formatName, const void* payload,
                         DWORD payloadLen);

// Writes a new value over the one item of `name` in place when it has that
// flags, type and length (head then data behind the type word), so that the
// note's items keep their order and its update changes only these bytes.
// False, with nothing changed, when it cannot: the caller replaces the item.
bool WQSOverwriteValue(HANDLE hNote, const char* name, WORD flags, WORD type, const void* head, DWORD headLen,
                       const void* data, DWORD dataLen);
// WQSOverwriteValue of a USERDATA item as WQSAppendUserData writes it.
bool WQSOverwriteUserData(HANDLE hNote, const char* name, const char* formatName, const void* payload,
                          DWORD payloadLen);

// Copies the stored array of USERDATA item `name` into a new block of
// memory type `memType` and returns it as a usable array.  The image is
// checked against the item's length and `entrySize`.  546 when the item is
// missing; ERR_WQ_CORRUPT when the image is unsound; ERR_WQ_MEMORY when
// memory fails.
STATUS WQSCopyStoredArray(HANDLE hNote, const char* name, DWORD entrySize, WORD memType, HANDLE* h,
                          DynArray** da);

// Copies a whole item value (type word included) into a new block of
// `memType`.
STATUS WQSCopyValue(HANDLE hNote, const char* name, WORD memType, HANDLE* h, DWORD* length);

// The length a stored stream's chunk table gives (its first entry), 0 when
// the note has no sound table of that stream; nothing else is read.
DWORD WQSStoredStreamSize(HANDLE hNote, const char* name);

// Unlocks and frees a block and clears the handle; harmless on 0.
void WQSFreeHandle(HANDLE* h);

// Deletes an item; a missing item counts as success.
STATUS WQSDeleteItem(HANDLE hNote, const char* name);

// Text of an address-list entry inside a TEXT_LIST value (type word
// included) of `length` bytes.  ERR_WQ_CORRUPT when the entry does not
// exist or the list is malformed.
STATUS WQSListEntry(const void* value, DWORD length, WORD entry, const char** text, WORD* textLen);
// Number of entries of a TEXT_LIST value, 0 when malformed.
WORD WQSListCount(const void* value, DWORD length);

// The message-id text of a note ("%08lX.%08lX" of its OID's note part).
void WQSFormatMsgID(HANDLE hNote, char* buffer, std::size_t size);

// Frees the objects of the attachment blocks of a new message that is
// discarded (nothing else refers to them); nothing for other messages.
void WQSFreeFileBlockObjects(WQSMsg* msg);

// Frees every in-memory copy of an opened message (records, lists,
// attachment copy); harmless on a new or zeroed context.
void WQSFreeMsgCopies(WQSMsg* msg);
