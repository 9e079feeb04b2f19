// Dynamic arrays in one movable core memory block: creation, growth by the
// array's step, entry access, and the check and adoption of stored images
// read back from documents.
#include "wq_dynarray.h"

#include <cstring>

#include "osmem.h"
#include "wq_format.h"

namespace {

BYTE* EntryArea(DynArray* da) { return reinterpret_cast<BYTE*>(da) + DA_HEADER_SIZE; }

}  // namespace

// The size is computed in 64 bits so that a product beyond the DWORD range is refused instead of
// wrapping; 3 entries of 2 bytes give 24 + 6 = 30. The block is returned locked, and `count` also
// becomes the growth step.
DynArray* DACreate(DWORD entrySize, DWORD count) {
  const unsigned long long size = DA_HEADER_SIZE + static_cast<unsigned long long>(entrySize) * count;
  if (size > 0xFFFFFFFFull) return nullptr;
  HANDLE h = NULLHANDLE;
  if (OSMemAlloc(MEMTYPE_DYNARRAY, static_cast<DWORD>(size), &h) != NOERROR) return nullptr;
  auto* da = static_cast<DynArray*>(OSLockObject(h));
  if (da == nullptr) {
    OSMemFree(h);
    return nullptr;
  }
  std::memset(da, 0, static_cast<std::size_t>(size));
  da->hSelf = h;
  da->totalSize = static_cast<DWORD>(size);
  da->entrySize = entrySize;
  da->growStep = count;
  da->used = 0;
  da->free = count;
  return da;
}

BOOL DADestroy(DynArray* da) {
  if (da == nullptr || da->hSelf == NULLHANDLE) return TRUE_;
  // The handle is stored inside the block, so it is read out before the unlock makes `da`
  // unusable.
  const HANDLE h = da->hSelf;
  OSUnlockObject(h);
  return OSMemFree(h) == NOERROR ? TRUE_ : FALSE_;
}

BOOL DAAddEntry(DynArray** pda, const void* entry) {
  if (pda == nullptr || *pda == nullptr) return FALSE_;
  DynArray* da = *pda;
  if (da->free == 0) {
    // An array created for 0 entries would never grow; grow it by one.
    const DWORD step = da->growStep != 0 ? da->growStep : 1;
    const unsigned long long newSize =
        static_cast<unsigned long long>(da->totalSize) + static_cast<unsigned long long>(step) * da->entrySize;
    // Refusing here, before the unlock, leaves the array locked and unchanged.
    if (newSize > 0xFFFFFFFFull) return FALSE_;
    const HANDLE h = da->hSelf;
    if (h == NULLHANDLE) return FALSE_;
    // The block may move while it is resized, so addresses into it are stale from here on; `entry`
    // must not point into this same array.
    OSUnlockObject(h);
    if (OSMemRealloc(h, static_cast<DWORD>(newSize)) != NOERROR) {
      // The old block is untouched: lock it again and report the failure.
      *pda = static_cast<DynArray*>(OSLockObject(h));
      return FALSE_;
    }
    da = static_cast<DynArray*>(OSLockObject(h));
    if (da == nullptr) {
      OSMemFree(h);
      *pda = nullptr;
      return FALSE_;
    }
    da->totalSize = static_cast<DWORD>(newSize);
    // With 2-byte entries and a step of 3, the fourth add grows the block from 30 to 36 bytes;
    // after the copy below, used is 4 and free is 2.
    da->free += step;
    *pda = da;
  }
  std::memcpy(EntryArea(da) + static_cast<std::size_t>(da->used) * da->entrySize, entry, da->entrySize);
  da->used++;
  da->free--;
  return TRUE_;
}

DWORD DAGetNumberOfEntries(const DynArray* da) { return da != nullptr ? da->used : 0; }

void* DAGetEntry(DynArray* da, WORD index) {
  return EntryArea(da) + static_cast<std::size_t>(index) * da->entrySize;
}

const void* DAGetEntry(const DynArray* da, WORD index) {
  return reinterpret_cast<const BYTE*>(da) + DA_HEADER_SIZE + static_cast<std::size_t>(index) * da->entrySize;
}

STATUS DAChangeEntry(DynArray* da, WORD index, const void* entry) {
  std::memcpy(DAGetEntry(da, index), entry, da->entrySize);
  return NOERROR;
}

void DATruncate(DynArray* da, DWORD count) {
  if (da == nullptr || count >= da->used) return;
  // The sum of used and free stays the capacity: 5 used and 3 free cut to 2 entries gives 2 used
  // and 6 free.
  da->free += da->used - count;
  da->used = count;
}

STATUS DAClear(DynArray* da) {
  DATruncate(da, 0);
  return NOERROR;
}

DWORD DASize(const DynArray* da) { return da->totalSize; }

BOOL DAStoredImageValid(const void* image, std::size_t length, DWORD expectedEntrySize) {
  if (image == nullptr || length < DA_HEADER_SIZE) return FALSE_;
  DynArray header;
  // Working on a copy of the header means the image needs no particular alignment. The stored
  // total size and free count are not checked, because DAFromStoredCopy computes both anew.
  std::memcpy(&header, image, DA_HEADER_SIZE);
  if (expectedEntrySize != 0 && header.entrySize != expectedEntrySize) return FALSE_;
  if (header.entrySize == 0) return header.used == 0 ? TRUE_ : FALSE_;
  const unsigned long long need =
      DA_HEADER_SIZE + static_cast<unsigned long long>(header.used) * header.entrySize;
  return need <= length ? TRUE_ : FALSE_;
}

DynArray* DAFromStoredCopy(void* image, std::size_t length, HANDLE h) {
  auto* da = static_cast<DynArray*>(image);
  da->hSelf = h;
  da->unused = 0;
  da->totalSize = static_cast<DWORD>(length);
  // Only whole entries count: 110 bytes with 28-byte entries leave 86 behind the header, so the
  // capacity is 3. `length` must be at least the header size or the subtraction wraps.
  const DWORD capacity = da->entrySize != 0 ? static_cast<DWORD>((length - DA_HEADER_SIZE) / da->entrySize) : 0;
  da->free = capacity >= da->used ? capacity - da->used : 0;
  // The stored step belonged to the writer; keep growth of the copy modest.
  if (da->growStep == 0 || da->growStep > 256) da->growStep = 16;
  return da;
}
