// Body-part lists and their views.
#include "cvsbplist.h"

#include <cstring>

#include "cmem.h"
#include "cvsobject.h"

namespace {

// Callers also come here with handle 0, as for an empty list, and several of them test for a null
// result before using entries.
template <typename T>
T* Lock(std::uint32_t handle) {
  return static_cast<T*>(cvsHandleLock(handle));
}
void Unlock(std::uint32_t handle) { cvsHandleUnlock(handle); }
wpkCVSResult FreeHandle(std::uint32_t* handle) { return cvsHandleFree(handle); }

// Sets the entries block to `capacity` entries (freed at 0).
wpkCVSResult Resize(cvsBodyPartListBody* b, std::uint32_t capacity) {
  // The capacity is kept in 16 bits, so a larger request is refused before the cast could cut it
  // off. The field changes only on success and thus keeps matching the block.
  if (capacity > UINT16_MAX) return wpkCVSOutOfMemory;
  wpkCVSResult r = wpkCVSOK;
  if (capacity == 0) {
    r = FreeHandle(&b->entries);
  } else if (!b->entries) {
    r = cvsMapCMemError(cnMemHandleAlloc(capacity * sizeof(cvsBodyPartListEntry), &b->entries, kMemZeroInit));
  } else {
    r = cvsMemRealloc(&b->entries, capacity * sizeof(cvsBodyPartListEntry));
  }
  if (r == wpkCVSOK) b->capacity = static_cast<std::uint16_t>(capacity);
  return r;
}

// The view blocks go; the next client lock builds them again.
void DropViewBlocks(cvsBodyPartListBody* b) {
  FreeHandle(&b->viewEntries);
  FreeHandle(&b->viewHeader);
}

// Unlocks the entry objects of the first `count` view entries.
void UnlockEntries(const cvsBodyPartListBody* b, std::uint16_t count) {
  const auto* e = Lock<cvsBodyPartListEntry>(b->entries);
  for (std::uint16_t i = 0; e && i < count; ++i) {
    wpCVSObjectUnlock(e[i].bodyPartDesc);
    if (e[i].buffFileDesc) wpCVSObjectUnlock(e[i].buffFileDesc);
  }
  Unlock(b->entries);
}

// Carries the session through cvsObjectInit to ListInit. It lives on the stack of
// cvsBodyPartListCreate, so ListInit copies the value out.
struct ListArgs {
  std::uint32_t session;
};

wpkCVSResult ListInit(void* p, void* data) {
  static_cast<cvsBodyPartListBody*>(p)->session = static_cast<ListArgs*>(data)->session;
  return wpkCVSOK;
}

// Steps back from the body to the object header directly before it, so b must point to the body
// inside its object block, not to a copy.
const cvsObjectHeader* HeaderOf(const cvsBodyPartListBody* b) {
  return reinterpret_cast<const cvsObjectHeader*>(b) - 1;
}

// The client lock count of a list.
std::uint16_t ClientLocks(const cvsBodyPartListBody* b) { return HeaderOf(b)->clientLockCount; }

// Locks a list's block directly (the list is private to its builder);
// 1 for a handle of another object.
wpkCVSResult LockList(std::uint32_t hList, cvsBodyPartListBody** body) {
  void* p = nullptr;
  wpkCVSResult r = cvsObjectMemLock(hList, &p);
  if (r != wpkCVSOK) return r;
  *body = static_cast<cvsBodyPartListBody*>(p);
  // On a wrong class the lock is given back here, so a caller owes an unlock only after wpkCVSOK.
  if (HeaderOf(*body)->objClass == kCVSClassBodyPartList) return wpkCVSOK;
  cvsObjectMemUnlock(hList);
  return wpkCVSFailed;
}

}  // namespace

// Makes the client's picture of the list: it locks the objects of each entry and stores their
// addresses in the view entries. On success those objects and both view blocks stay locked until
// cvsBodyPartListReleaseView, as the client holds pointers into them.
wpkCVSResult cvsBodyPartListBuildView(void* p, void** view) {
  auto* b = static_cast<cvsBodyPartListBody*>(p);
  wpkCVSResult r = wpkCVSOK;
  // View blocks are kept between client locks and allocated only while their handle is 0. An empty
  // list gets a header without entries.
  if (!b->viewHeader) r = cvsMapCMemError(cnMemHandleAlloc(sizeof(BodyPartList), &b->viewHeader, kMemZeroInit));
  if (r == wpkCVSOK && !b->viewEntries && b->entryCount > 0)
    r = cvsMapCMemError(
        cnMemHandleAlloc(b->entryCount * sizeof(BodyPartListEntry), &b->viewEntries, kMemZeroInit));
  if (r != wpkCVSOK) {
    DropViewBlocks(b);
    return r;
  }
  auto* header = Lock<BodyPartList>(b->viewHeader);
  auto* out = Lock<BodyPartListEntry>(b->viewEntries);
  const auto* e = Lock<cvsBodyPartListEntry>(b->entries);
  std::uint16_t locked = 0;
  // `locked` counts entries whose objects are fully locked. If the data object of entry 1 fails,
  // its description is unlocked on the spot, the loop leaves with locked = 1, and UnlockEntries
  // then releases entry 0 alone.
  for (; r == wpkCVSOK && locked < b->entryCount; ++locked) {
    void* desc = nullptr;
    void* data = nullptr;
    r = wpCVSObjectLock(e[locked].bodyPartDesc, &desc);
    if (r == wpkCVSOK && e[locked].buffFileDesc) {
      r = wpCVSObjectLock(e[locked].buffFileDesc, &data);
      if (r != wpkCVSOK) wpCVSObjectUnlock(e[locked].bodyPartDesc);
    }
    if (r != wpkCVSOK) break;
    out[locked] = BodyPartListEntry{e[locked].partNumber, static_cast<BFDesc*>(data), static_cast<BPDesc*>(desc)};
  }
  Unlock(b->entries);
  if (r != wpkCVSOK) {
    UnlockEntries(b, locked);
    Unlock(b->viewEntries);
    Unlock(b->viewHeader);
    DropViewBlocks(b);
    return r;
  }
  *header = BodyPartList{b->partCounter, b->entryCount, b->entryCount ? out : nullptr};
  *view = header;
  return wpkCVSOK;
}

// Counterpart of a successful cvsBodyPartListBuildView. It relies on entryCount being what it was
// then, and leaves the view blocks allocated for the next lock.
wpkCVSResult cvsBodyPartListReleaseView(void* p) {
  auto* b = static_cast<cvsBodyPartListBody*>(p);
  UnlockEntries(b, b->entryCount);
  Unlock(b->viewEntries);
  Unlock(b->viewHeader);
  return wpkCVSOK;
}

wpkCVSResult cvsBodyPartListFreeObject(void* p, void*) {
  auto* b = static_cast<cvsBodyPartListBody*>(p);
  wpkCVSResult r = wpkCVSOK;
  // Remembers the first error while the cleanup goes on, so one object that cannot be freed does
  // not keep the others from being released.
  auto keep = [&r](wpkCVSResult x) {
    if (r == wpkCVSOK) r = x;
  };
  auto* e = Lock<cvsBodyPartListEntry>(b->entries);
  // The list owns the objects behind its entries, so they are freed before the block that holds
  // their handles.
  for (std::uint16_t i = 0; e && i < b->entryCount; ++i) {
    keep(wpCVSObjectFree(e[i].bodyPartDesc));
    if (e[i].buffFileDesc) keep(wpCVSObjectFree(e[i].buffFileDesc));
  }
  Unlock(b->entries);
  b->entryCount = 0;
  keep(FreeHandle(&b->entries));
  keep(FreeHandle(&b->viewEntries));
  keep(FreeHandle(&b->viewHeader));
  return r;
}

wpkCVSResult cvsBodyPartListCreate(std::uint32_t session, std::uint32_t* hList) {
  ListArgs args{session};
  return cvsObjectInit(session, kCVSClassBodyPartList, sizeof(cvsBodyPartListBody), ListInit, &args, hList);
}

wpkCVSResult cvsBodyPartListFree(std::uint32_t hList) { return wpCVSObjectFree(hList); }

wpkCVSResult cvsBodyPartListLock(std::uint32_t hList, BodyPartList** view) { return cvsClientLockAs(hList, view); }

wpkCVSResult cvsBodyPartListUnlock(std::uint32_t hList) { return wpCVSObjectUnlock(hList); }

// Turns the caller's descriptions into objects and appends an entry that owns them. Room is made
// after both objects exist, so a failed Resize also takes the cleanup branch, where both are freed
// again.
wpkCVSResult cvsBodyPartListPutDesc(std::uint32_t hList, cvsBPDesc* desc, cvsBFDesc* data, std::uint16_t newPart) {
  if (!desc) return wpkCVSFailed;
  cvsBodyPartListBody* b = nullptr;
  wpkCVSResult r = LockList(hList, &b);
  if (r != wpkCVSOK) return r;
  std::uint32_t hData = 0, hDesc = 0;
  if (data) r = cvsAPIBuffFileDescCreate(b->session, data, &hData);
  if (r == wpkCVSOK) r = cvsAPIBodyPartDescCreate(b->session, desc, &hDesc);
  if (r == wpkCVSOK && b->entryCount == b->capacity) r = Resize(b, b->capacity + kBodyPartListGrowth);
  if (r == wpkCVSOK) {
    // A newPart of 1 opens a new part, other values add to the current one. From an empty list,
    // calls with 1, 0, 1 give the part numbers 0, 0, 1 and leave partCounter at 2.
    if (newPart == 1) ++b->partCounter;
    // Locked after Resize, which may have moved the block.
    auto* e = Lock<cvsBodyPartListEntry>(b->entries);
    e[b->entryCount++] = cvsBodyPartListEntry{static_cast<std::uint16_t>(b->partCounter - 1), hDesc, hData};
    Unlock(b->entries);
  } else {
    // The objects free the handles they took over; the caller's copies of
    // those become 0 so that it releases only what is still its own.
    if (hDesc) {
      wpCVSObjectFree(hDesc);
      desc->title = desc->description = desc->displayName = desc->fileName = 0;
    }
    if (hData) {
      wpCVSObjectFree(hData);
      data->data = 0;
    }
  }
  cvsObjectMemUnlock(hList);
  return r;
}

// Moves the entries of *hOther to the end of hList and frees the emptied list. Errors found before
// the move leave both lists with their entries and *hOther unchanged.
wpkCVSResult cvsBodyPartListAppendDelete(std::uint32_t hList, std::uint32_t* hOther) {
  // A list appended to itself would have its entries doubled and then be freed.
  if (!hOther || *hOther == hList) return wpkCVSFailed;
  cvsBodyPartListBody* a = nullptr;
  cvsBodyPartListBody* b = nullptr;
  wpkCVSResult r = LockList(hList, &a);
  if (r != wpkCVSOK) return r;
  r = LockList(*hOther, &b);
  if (r != wpkCVSOK) {
    cvsObjectMemUnlock(hList);
    return r;
  }
  // A list a client has locked keeps its entries.
  if (ClientLocks(a) || ClientLocks(b)) r = wpkCVSStillLocked;
  // Summed in 32 bits so that Resize sees the true total: 40000 + 30000 gives 70000 and is refused
  // instead of wrapping.
  std::uint32_t total = std::uint32_t{a->entryCount} + b->entryCount;
  if (r == wpkCVSOK && b->entryCount > 0 && a->capacity < total) r = Resize(a, total);
  if (r == wpkCVSOK) {
    if (b->entryCount > 0) {
      auto* to = Lock<cvsBodyPartListEntry>(a->entries);
      auto* from = Lock<cvsBodyPartListEntry>(b->entries);
      for (std::uint16_t i = 0; i < b->entryCount; ++i) {
        to[a->entryCount + i] = from[i];
        // Numbers continue after those of the first list. With a partCounter of 2 there, parts 0,
        // 1, 1 become 2, 3, 3.
        to[a->entryCount + i].partNumber = static_cast<std::uint16_t>(from[i].partNumber + a->partCounter);
      }
      Unlock(b->entries);
      Unlock(a->entries);
    }
    a->entryCount = static_cast<std::uint16_t>(total);
    a->partCounter = static_cast<std::uint16_t>(a->partCounter + b->partCounter);
    // The moved handles now belong to the first list; with the count at 0, freeing the second list
    // does not free their objects.
    b->entryCount = 0;
  }
  cvsObjectMemUnlock(*hOther);
  if (r == wpkCVSOK) {
    r = cvsBodyPartListFree(*hOther);
    *hOther = 0;
    // BuildView reuses existing view blocks, and these were sized for the old entry count.
    DropViewBlocks(a);
    // Gives back the spare room left by stepwise growth; with no entries the block is freed. An
    // error from here on is returned although the entries have moved, and *hOther is already 0.
    wpkCVSResult s = a->entryCount < a->capacity ? Resize(a, a->entryCount) : wpkCVSOK;
    if (r == wpkCVSOK) r = s;
  }
  cvsObjectMemUnlock(hList);
  return r;
}
