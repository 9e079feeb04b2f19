// The object model of the library: every object is a zero-filled block of
// support-layer memory that starts with cvsObjectHeader (class tag, owning
// session, read-write access lock, client lock state) followed by its
// class body.  Offers the class tags, the generic create, destroy, lock
// and unlock on which every class is built, the access lock over the
// read-write semaphore with the session's time-out, the client calls'
// per-class view builders, and the result mappers of the support layer.
#pragma once

#include <cstdint>

#include "cmem.h"
#include "csync.h"
#include "cvsexport.h"
#include "cvsresult.h"

// Class tags: "CVS" + n for internal classes, "API" + n for client classes.
enum : std::uint32_t {
  kCVSClassSession = 0x43565301,
  kCVSClassResources = 0x43565302,
  kCVSClassConfig = 0x43565303,
  kCVSClassCharSets = 0x43565304,
  kCVSClassFiles = 0x43565305,
  kCVSClassRTReader = 0x43565306,
  kCVSClassRTWriter = 0x43565307,
  kCVSClassColorText = 0x43565308,
  kCVSClassBuffFileDesc = 0x41504901,
  kCVSClassBodyPartDesc = 0x41504902,
  kCVSClassBodyPartList = 0x41504903,
};
// Stands for "any class" where a lock does not check the class.
inline constexpr std::uint32_t kCVSClassAny = 0;

// Lock modes: 0 write, any other value read.
inline constexpr std::uint16_t kCVSLockWrite = 0;
inline constexpr std::uint16_t kCVSLockRead = 1;

// The session's lock time-out that waits without limit.
inline constexpr std::uint32_t kCVSWaitForever = 0xFFFFFFFFu;

// Deepest nesting of one object's lock by its owning thread.
inline constexpr std::uint16_t kCVSMaxLockNesting = 32;

struct cvsObjectHeader {
  std::uint32_t objClass;      // 0 after the object was destroyed
  std::uint32_t session;       // a session object holds its own handle
  cRWSem accessLock;
  std::uint16_t lockMode;      // mode of the most recent successful lock
  std::uint16_t clientLockCount;
  void* clientView;            // the client's view while the count is above 0
  // The modes of the nested locks the holder took, so that each unlock
  // releases in the mode of its own lock (bit n: mode of nesting level n).
  std::uint32_t lockModeStack;
  std::uint16_t lockDepth;
};

// Init and deinit callbacks: (object body, callback data).
using cvsObjectCallback = wpkCVSResult (*)(void* body, void* data);

// True for the eleven class tags.
bool cvsObjectClassIsValid(std::uint32_t objClass);
// True for a tag whose top three bytes are "API".
bool cvsObjectClassIsClient(std::uint32_t objClass);

// The body behind a header.
inline void* cvsObjectBody(cvsObjectHeader* h) { return h + 1; }

// Creates an object of `bodySize` bytes of body; *hObject = its handle, 0
// on failure.  1 for a tag that is no class.
wpkCVSResult cvsObjectInit(std::uint32_t session, std::uint32_t objClass, std::uint16_t bodySize,
                           cvsObjectCallback init, void* data, std::uint32_t* hObject);
// Destroys an object under its write lock (the callback runs only when the
// lock was taken and the class matches); the block is freed in any case.
wpkCVSResult cvsObjectDeinit(std::uint32_t objClass, std::uint32_t hObject, cvsObjectCallback deinit, void* data);
// Takes the access lock in `mode` with the session's time-out and gives
// the body; 28 on time-out, 2/3/1 when the class is not the expected one
// (session/client/other).  kCVSClassAny takes any live object.
wpkCVSResult cvsObjectLock(std::uint32_t objClass, std::uint32_t hObject, std::uint16_t mode, void** body);
// The same, giving the header.
wpkCVSResult cvsObjectLockHeader(std::uint32_t objClass, std::uint32_t hObject, std::uint16_t mode,
                                 cvsObjectHeader** header);
// Releases the access lock in the mode of the matching lock.
wpkCVSResult cvsObjectUnlock(std::uint32_t hObject, void* body);

// Per-call objects (reader, writer, colour text): only the block is
// locked, no access lock and no class check; 3 for a 0 handle.
wpkCVSResult cvsObjectMemLock(std::uint32_t hObject, void** body);
wpkCVSResult cvsObjectMemUnlock(std::uint32_t hObject);

// The access lock of an object.
wpkCVSResult cvsMemAccessLockInit(cRWSem* lock);
wpkCVSResult cvsMemAccessLockDeinit(cRWSem* lock);
// Waits at most the session's lock time-out; 28 when it passes.
wpkCVSResult cvsMemAccessLockSet(std::uint32_t session, cRWSem* lock, std::uint16_t mode);
wpkCVSResult cvsMemAccessLockClear(cRWSem* lock, std::uint16_t mode);

// The library result of a read-write semaphore status: 28 for a time-out.
wpkCVSResult MapRWSemError(int status);
// Resizes a memory handle in place.
wpkCVSResult cvsMemRealloc(std::uint32_t* handle, std::uint32_t size);

// Blocks by handle: the address (null for 0 or a stale handle), the end
// of that lock, and freeing a handle that may be 0 (it becomes 0).
void* cvsHandleLock(std::uint32_t handle);
void cvsHandleUnlock(std::uint32_t handle);
wpkCVSResult cvsHandleFree(std::uint32_t* handle);

extern "C" CVS_EXPORT wpkCVSResult wpCVSObjectLock(std::uint32_t hObject, void** view);
// The client lock giving the view as the class's view type.
template <typename View>
wpkCVSResult cvsClientLockAs(std::uint32_t hObject, View** view) {
  void* v = nullptr;
  wpkCVSResult r = wpCVSObjectLock(hObject, &v);
  if (view) *view = static_cast<View*>(v);
  return r;
}

// What the client calls do per client class: build the view at the first
// client lock, release it at the last unlock, free what the object owns.
struct cvsClientClassOps {
  std::uint32_t objClass;
  wpkCVSResult (*buildView)(void* body, void** view);
  wpkCVSResult (*releaseView)(void* body);
  cvsObjectCallback freeObject;
};
// The operations of a client class, or null.
const cvsClientClassOps* cvsClientClassOpsOf(std::uint32_t objClass);
