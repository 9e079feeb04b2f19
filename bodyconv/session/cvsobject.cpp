// Generic object operations: creation, destruction, locks with the
// session's time-out, the client lock, unlock and free, and the mappers of
// support-layer statuses.
#include "cvsobject.h"

#include <climits>

#include "cvssession.h"
#include "wpcvs.h"

namespace {

constexpr std::uint32_t kClientTagMask = 0xFFFFFF00u;
constexpr std::uint32_t kClientTag = 0x41504900u;  // "API"

// The semaphore's wait for a session time-out: negative waits without limit.
std::int32_t WaitOf(std::uint32_t ms) {
  if (ms == kCVSWaitForever) return -1;
  // A time-out above INT32_MAX would turn negative in the cast and so wait without limit;
  // 0x80000000 ms is cut to 0x7FFFFFFF ms instead.
  return ms > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(ms);
}

// On success the block stays locked, so each caller pairs this with ReleaseBlock or hands that
// duty on, as cvsObjectLockHeader does. The result in *r has to be tested before the pointer is
// used.
cvsObjectHeader* BlockOf(std::uint32_t hObject, wpkCVSResult* r) {
  void* p = nullptr;
  *r = cvsMapCMemError(cnMemHandleLock(&hObject, &p));
  // cvsMapCMemError counts some nonzero statuses as success, so a good result alone does not prove
  // that there is an address.
  if (*r == wpkCVSOK && !p) *r = wpkCVSFailed;
  return static_cast<cvsObjectHeader*>(p);
}

void ReleaseBlock(std::uint32_t hObject) { cnMemHandleUnlock(&hObject); }

// The result of a lock of the wrong class.
wpkCVSResult ClassMismatch(std::uint32_t expected) {
  // The code follows from the class the caller asked for, not from the one found in the block.
  if (expected == kCVSClassSession) return wpkCVSNotSession;
  if (cvsObjectClassIsClient(expected)) return wpkCVSNullSession;
  return wpkCVSFailed;
}

// The mode stack is shared by the readers of several threads: the
// semaphore's own guard serialises its updates.
void PushMode(cvsObjectHeader* h, std::uint16_t mode) {
  cMutexLock(&h->accessLock.guard, -1);
  // Bit n holds the mode of nesting level n, 1 for read and 0 for write. A write lock followed by
  // a read lock gives binary 10 with depth 2. The bit is cleared explicitly for a write because
  // PopMode leaves old bits behind. The depth must be below 32 here, or the shift is undefined.
  std::uint32_t bit = 1u << h->lockDepth;
  h->lockModeStack = mode == kCVSLockWrite ? (h->lockModeStack & ~bit) : (h->lockModeStack | bit);
  ++h->lockDepth;
  h->lockMode = mode;
  cMutexUnlock(&h->accessLock.guard);
}

// The mode of the innermost lock, which the unlock releases.
std::uint16_t PopMode(cvsObjectHeader* h) {
  cMutexLock(&h->accessLock.guard, -1);
  std::uint16_t mode = h->lockMode;
  // Continuing the write-then-read example, the first pop drops the depth to 1, reads bit 1 and
  // returns read, then sets lockMode back to write from bit 0. The second pop returns write. At
  // depth 0 the last recorded mode is returned and the depth does not wrap.
  if (h->lockDepth > 0) {
    --h->lockDepth;
    mode = (h->lockModeStack >> h->lockDepth) & 1u ? kCVSLockRead : kCVSLockWrite;
    if (h->lockDepth > 0)
      h->lockMode = (h->lockModeStack >> (h->lockDepth - 1)) & 1u ? kCVSLockRead : kCVSLockWrite;
  }
  cMutexUnlock(&h->accessLock.guard);
  return mode;
}

}  // namespace

// The test relies on the tags of each family being consecutive, so a new tag must extend the end
// of its range here. Tag 0, which a destroyed or half-built object carries, is outside both
// ranges.
bool cvsObjectClassIsValid(std::uint32_t c) {
  return (c >= kCVSClassSession && c <= kCVSClassColorText) ||
         (c >= kCVSClassBuffFileDesc && c <= kCVSClassBodyPartList);
}

// Dropping the low byte leaves the family: 0x41504902 becomes 0x41504900 and matches, while
// 0x43565302 becomes 0x43565300 and does not.
bool cvsObjectClassIsClient(std::uint32_t c) { return (c & kClientTagMask) == kClientTag; }

wpkCVSResult MapRWSemError(int status) {
  if (status == 0) return wpkCVSOK;
  return status == kSyncTimeout ? wpkCVSLockTimeout : wpkCVSFailed;
}

wpkCVSResult cvsMemRealloc(std::uint32_t* handle, std::uint32_t size) {
  if (!handle) return wpkCVSFailed;
  cMemHandle grown = 0;
  // The resize may answer with another handle value, so *handle is replaced on success and keeps
  // its old value on failure.
  wpkCVSResult r = cvsMapCMemError(cnMemHandleRealloc(handle, size, &grown));
  if (r == wpkCVSOK) *handle = grown;
  return r;
}

void* cvsHandleLock(std::uint32_t handle) {
  void* p = nullptr;
  if (handle) cnMemHandleLock(&handle, &p);
  return p;
}

void cvsHandleUnlock(std::uint32_t handle) {
  if (handle) cnMemHandleUnlock(&handle);
}

wpkCVSResult cvsHandleFree(std::uint32_t* handle) {
  wpkCVSResult r = wpkCVSOK;
  // The handle is zeroed even when the free fails, so a repeated call does nothing and returns
  // success.
  if (*handle) r = cvsMapCMemError(cnMemHandleFree(handle));
  *handle = 0;
  return r;
}

wpkCVSResult cvsMemAccessLockInit(cRWSem* lock) { return MapRWSemError(cRWSemInit(lock)); }

wpkCVSResult cvsMemAccessLockDeinit(cRWSem* lock) { return MapRWSemError(cRWSemFree(lock)); }

wpkCVSResult cvsMemAccessLockSet(std::uint32_t session, cRWSem* lock, std::uint16_t mode) {
  if (!lock) return wpkCVSFailed;
  std::uint32_t ms = kCVSWaitForever;
  // This reads the time-out through the session's block lock alone. Taking the session's access
  // lock here would recurse without end, since locking the session comes through this function
  // too.
  if (wpkCVSResult r = cvsSessionGetMemRWTimeout(session, &ms); r != wpkCVSOK) return r;
  int status = mode == kCVSLockWrite ? cRWSemLockWrite(lock, WaitOf(ms)) : cRWSemLockRead(lock, WaitOf(ms));
  return MapRWSemError(status);
}

wpkCVSResult cvsMemAccessLockClear(cRWSem* lock, std::uint16_t mode) {
  if (!lock) return wpkCVSFailed;
  return MapRWSemError(mode == kCVSLockWrite ? cRWSemUnlockWrite(lock) : cRWSemUnlockRead(lock));
}

wpkCVSResult cvsObjectInit(std::uint32_t session, std::uint32_t objClass, std::uint16_t bodySize,
                           cvsObjectCallback init, void* data, std::uint32_t* hObject) {
  if (hObject) *hObject = 0;
  if (!hObject || !cvsObjectClassIsValid(objClass)) return wpkCVSFailed;
  cMemHandle h = 0;
  // Zero filling gives the new object class tag 0, lock depth 0 and an empty mode stack, the state
  // the lock functions start from.
  wpkCVSResult r = cvsMapCMemError(
      cnMemHandleAlloc(static_cast<std::uint32_t>(sizeof(cvsObjectHeader)) + bodySize, &h, kMemZeroInit));
  if (r != wpkCVSOK) return r;
  cvsObjectHeader* header = BlockOf(h, &r);
  if (r == wpkCVSOK) {
    r = cvsMemAccessLockInit(&header->accessLock);
    if (r == wpkCVSOK && init) {
      // No deinit callback is run when this fails, so an init callback has to undo its own partial
      // work.
      r = init(cvsObjectBody(header), data);
      if (r != wpkCVSOK) cvsMemAccessLockDeinit(&header->accessLock);
    }
    if (r == wpkCVSOK) {
      // The tag is written last; until then cvsObjectLockHeader refuses the block as no live
      // object.
      header->objClass = objClass;
      // A session names itself as owner, so that locking it finds its own time-out in the same way
      // as for any other object.
      header->session = objClass == kCVSClassSession ? h : session;
      header->clientLockCount = 0;
      header->clientView = nullptr;
    }
    ReleaseBlock(h);
  }
  if (r != wpkCVSOK) {
    // The block lock is already released at this point. The status of the free is dropped so that
    // the caller gets the failure that stopped the creation, with *hObject still 0.
    cnMemHandleFree(&h);
    return r;
  }
  *hObject = h;
  return wpkCVSOK;
}

wpkCVSResult cvsObjectDeinit(std::uint32_t objClass, std::uint32_t hObject, cvsObjectCallback deinit, void* data) {
  if (!cvsObjectClassIsValid(objClass) || hObject == 0) return wpkCVSFailed;
  wpkCVSResult r = wpkCVSOK;
  cvsObjectHeader* header = BlockOf(hObject, &r);
  if (r != wpkCVSOK) return r;
  // A block whose tag is not the class is no live object of it: its lock
  // is not touched and the block is not freed.
  if (header->objClass != objClass) {
    ReleaseBlock(hObject);
    // A live object of another class gives the mismatch code of the expected class, while a block
    // with no valid tag gives 1.
    return cvsObjectClassIsValid(header->objClass) ? ClassMismatch(objClass) : wpkCVSFailed;
  }
  r = cvsMemAccessLockSet(header->session, &header->accessLock, kCVSLockWrite);
  if (r == wpkCVSOK) {
    if (deinit) r = deinit(cvsObjectBody(header), data);
    // With the tag cleared, a later lock attempt on the block is refused by the class test in
    // cvsObjectLockHeader.
    header->objClass = 0;
    header->clientView = nullptr;
    wpkCVSResult c = cvsMemAccessLockClear(&header->accessLock, kCVSLockWrite);
    // The first failure is kept as the result while the remaining clean-up steps still run.
    if (r == wpkCVSOK) r = c;
  }
  wpkCVSResult d = cvsMemAccessLockDeinit(&header->accessLock);
  if (r == wpkCVSOK) r = d;
  ReleaseBlock(hObject);
  wpkCVSResult f = cvsMapCMemError(cnMemHandleFree(&hObject));
  return r == wpkCVSOK ? f : r;
}

wpkCVSResult cvsObjectLockHeader(std::uint32_t objClass, std::uint32_t hObject, std::uint16_t mode,
                                 cvsObjectHeader** out) {
  if (out) *out = nullptr;
  if (!out || hObject == 0) return wpkCVSFailed;
  if (objClass != kCVSClassAny && !cvsObjectClassIsValid(objClass)) return wpkCVSFailed;
  wpkCVSResult r = wpkCVSOK;
  cvsObjectHeader* header = BlockOf(hObject, &r);
  if (r != wpkCVSOK) return r;
  // Only a live object has an access lock to take.
  if (!cvsObjectClassIsValid(header->objClass)) {
    ReleaseBlock(hObject);
    return objClass == kCVSClassAny ? wpkCVSFailed : ClassMismatch(objClass);
  }
  // On success the caller ends up with two locks, the access lock and the block lock that keeps
  // the header's address valid. cvsObjectUnlock gives both back.
  r = cvsMemAccessLockSet(header->session, &header->accessLock, mode);
  if (r != wpkCVSOK) {
    ReleaseBlock(hObject);
    return r;
  }
  // The mode stack has 32 bits, one for each level. This lock has not been pushed yet, so it is
  // released in the requested mode without PopMode.
  if (header->lockDepth >= kCVSMaxLockNesting) {
    cvsMemAccessLockClear(&header->accessLock, mode);
    ReleaseBlock(hObject);
    return wpkCVSFailed;
  }
  PushMode(header, mode);
  // Only now, with the access lock held, is the tag compared with the class asked for. On a
  // mismatch PopMode takes back the entry just pushed, so the depth is as before the call.
  if (objClass != kCVSClassAny && header->objClass != objClass) {
    cvsMemAccessLockClear(&header->accessLock, PopMode(header));
    ReleaseBlock(hObject);
    return ClassMismatch(objClass);
  }
  *out = header;
  return wpkCVSOK;
}

wpkCVSResult cvsObjectLock(std::uint32_t objClass, std::uint32_t hObject, std::uint16_t mode, void** body) {
  if (body) *body = nullptr;
  if (!body) return wpkCVSFailed;
  cvsObjectHeader* header = nullptr;
  wpkCVSResult r = cvsObjectLockHeader(objClass, hObject, mode, &header);
  if (r == wpkCVSOK) *body = cvsObjectBody(header);
  return r;
}

wpkCVSResult cvsObjectUnlock(std::uint32_t hObject, void*) {
  if (hObject == 0) return wpkCVSFailed;
  wpkCVSResult r = wpkCVSOK;
  cvsObjectHeader* header = BlockOf(hObject, &r);
  if (r != wpkCVSOK) return r;
  // PopMode runs as an argument, before the semaphore is released, so the mode is taken from the
  // stack while this lock is still held. The block lock must last until the semaphore call has
  // returned.
  r = cvsMemAccessLockClear(&header->accessLock, PopMode(header));
  ReleaseBlock(hObject);  // the lock's own block lock
  ReleaseBlock(hObject);  // the one taken just now
  return r;
}

wpkCVSResult cvsObjectMemLock(std::uint32_t hObject, void** body) {
  if (body) *body = nullptr;
  if (hObject == 0) return wpkCVSNullSession;
  if (!body) return wpkCVSFailed;
  wpkCVSResult r = wpkCVSOK;
  cvsObjectHeader* header = BlockOf(hObject, &r);
  if (r == wpkCVSOK) *body = cvsObjectBody(header);
  return r;
}

wpkCVSResult cvsObjectMemUnlock(std::uint32_t hObject) {
  if (hObject == 0) return wpkCVSNullSession;
  return cvsMapCMemError(cnMemHandleUnlock(&hObject));
}

namespace {

// Write-locks a client object for a client call: 3 (and no lock held) for
// an object of another class.
wpkCVSResult LockClient(std::uint32_t hObject, cvsObjectHeader** header, const cvsClientClassOps** ops) {
  // The class is unknown until the header can be read, so any live object is accepted first and
  // its tag then selects the operations. Write mode is needed because the callers change the
  // client lock count and view.
  wpkCVSResult r = cvsObjectLockHeader(kCVSClassAny, hObject, kCVSLockWrite, header);
  if (r != wpkCVSOK) return r;
  *ops = cvsClientClassOpsOf((*header)->objClass);
  if (*ops) return wpkCVSOK;
  cvsObjectUnlock(hObject, *header);
  return wpkCVSNullSession;
}

}  // namespace

extern "C" {

wpkCVSResult wpCVSObjectLock(std::uint32_t hObject, void** view) {
  if (view) *view = nullptr;
  cvsObjectHeader* header = nullptr;
  const cvsClientClassOps* ops = nullptr;
  wpkCVSResult r = LockClient(hObject, &header, &ops);
  if (r != wpkCVSOK) return r;
  if (!view) {
    r = wpkCVSNullPointer;
  } else {
    // Only the first client lock builds the view; nested locks return the same address. The access
    // lock ends with this call, so between client calls it is the count alone that marks the view
    // as in use.
    if (header->clientLockCount == 0) r = ops->buildView(cvsObjectBody(header), &header->clientView);
    // One more lock at 65535 would wrap the count to 0, and the object would look unlocked while
    // views are still out.
    if (r == wpkCVSOK && header->clientLockCount == UINT16_MAX) r = wpkCVSFailed;
    if (r == wpkCVSOK) {
      ++header->clientLockCount;
      *view = header->clientView;
    }
  }
  wpkCVSResult u = cvsObjectUnlock(hObject, header);
  if (r == wpkCVSOK && u != wpkCVSOK) {
    *view = nullptr;
    r = u;
  }
  return r;
}

wpkCVSResult wpCVSObjectUnlock(std::uint32_t hObject) {
  cvsObjectHeader* header = nullptr;
  const cvsClientClassOps* ops = nullptr;
  wpkCVSResult r = LockClient(hObject, &header, &ops);
  if (r != wpkCVSOK) return r;
  if (header->clientLockCount == 0) {
    r = wpkCVSNotLocked;
  } else if (--header->clientLockCount == 0) {
    r = ops->releaseView(cvsObjectBody(header));
    header->clientView = nullptr;
  }
  wpkCVSResult u = cvsObjectUnlock(hObject, header);
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult wpCVSObjectFree(std::uint32_t hObject) {
  cvsObjectHeader* header = nullptr;
  const cvsClientClassOps* ops = nullptr;
  wpkCVSResult r = LockClient(hObject, &header, &ops);
  if (r != wpkCVSOK) return r;
  // The class is copied while the lock is held because cvsObjectDeinit needs it after the header
  // has been given up.
  std::uint32_t objClass = header->objClass;
  if (header->clientLockCount > 0) r = wpkCVSStillLocked;
  // The access lock goes back before the destruction, since cvsObjectDeinit takes its own write
  // lock and then destroys the semaphore. An object with client locks left stays intact and gives
  // 26.
  wpkCVSResult u = cvsObjectUnlock(hObject, header);
  if (r != wpkCVSOK) return r;
  if (u != wpkCVSOK) return u;
  return cvsObjectDeinit(objClass, hObject, ops->freeObject, nullptr);
}

wpkCVSResult wpCVSEncapsulateItem() { return wpkCVSOK; }
wpkCVSResult wpCVSUnencapsulateItem() { return wpkCVSOK; }
wpkCVSResult wpCVSIsItemEncapsulated() { return wpkCVSOK; }

}  // extern "C"
