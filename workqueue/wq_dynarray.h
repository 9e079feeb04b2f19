// Dynamic arrays: fixed-size entries kept contiguously behind a 24-byte
// header in one movable core memory block (tag 0xF3DD, so the block is in the
// server's shared arena and reachable from every task by its handle).  The
// whole block can be stored in a document item as it stands and read back
// as one copy.
//
// Offers DACreate, DADestroy, DAAddEntry, DAGetNumberOfEntries, DAGetEntry,
// DAChangeEntry, DAClear, DASize, and DAFromStoredCopy for arrays read back
// from a document.
#pragma once

#include <cstddef>

#include "tavorn_types.h"

// The header of the block; its byte layout is also the stored layout.
struct DynArray {
  HANDLE hSelf;       // core handle of this block
  WORD unused;
  DWORD totalSize;    // 24 + capacity * entrySize
  DWORD entrySize;
  DWORD growStep;     // entries added by each growth
  DWORD used;
  DWORD free;
  // entries follow
};
static_assert(sizeof(DynArray) == 24);
inline constexpr std::size_t DA_HEADER_SIZE = sizeof(DynArray);

// A new locked array with used 0 and room for `count` entries; the growth
// step is `count`.  Null when memory fails.
DynArray* DACreate(DWORD entrySize, DWORD count);

// Unlocks and frees the array.  TRUE when freed or when the header holds no
// handle; FALSE when the core refused to free it.
BOOL DADestroy(DynArray* da);

// Copies one entry to the end.  Growing may move the block: the new pointer
// is stored through `pda`, so callers must re-read any entry pointer they
// kept.  FALSE when the array could not grow; if the block was lost in the
// attempt, *pda is set to null.
BOOL DAAddEntry(DynArray** pda, const void* entry);

DWORD DAGetNumberOfEntries(const DynArray* da);

// Pointer to entry `index`; no bounds check (callers stay below the count).
void* DAGetEntry(DynArray* da, WORD index);
const void* DAGetEntry(const DynArray* da, WORD index);

// Overwrites entry `index` with entrySize bytes; returns 0.
STATUS DAChangeEntry(DynArray* da, WORD index, const void* entry);

// Keeps the first `count` entries (nothing when there are fewer); the
// capacity is kept.
void DATruncate(DynArray* da, DWORD count);

// Sets the used count to 0 (the capacity is kept); returns 0.
STATUS DAClear(DynArray* da);

// Total size of the block in bytes, header included.
DWORD DASize(const DynArray* da);

// Checks a stored array image of `length` bytes (header and entries, as read
// from an item's payload): the header must fit, the used entries must lie
// inside the image and, when `expectedEntrySize` is not 0, the entry size
// must equal it.  TRUE when the image is sound.
BOOL DAStoredImageValid(const void* image, std::size_t length, DWORD expectedEntrySize);

// Turns a stored array image copied into a block of the reader's own
// (handle `h`, `length` bytes) into a usable array: its handle field becomes
// `h` and its size and free count are set from the real block length, so
// that DAAddEntry and DADestroy work on it.  The image must have passed
// DAStoredImageValid.
DynArray* DAFromStoredCopy(void* image, std::size_t length, HANDLE h);
