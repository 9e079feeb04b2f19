// Sessions: open (the memory layer, the session object and its
// sub-objects, the charset priming), close, and the look-up and locking of
// sub-objects by the session handle.
#include "cvssession.h"

#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsfilesobj.h"
#include "cvsresobj.h"
#include "cvsstr.h"
#include "cssession.h"
#include "csxlatecopy.h"
#include "cstext.h"
#include "wpcvs.h"

namespace {

constexpr std::uint32_t kXlateWholeSource = 0xFFFFFFFFu;
constexpr std::uint16_t kXlateNoZeroFill = 2;

// Locks only the block, with no class test and no access lock, so it suits a session that has just
// been created and is known to nobody else. The block stays locked until the caller's
// cnMemHandleUnlock.
cvsSessionBody* BodyOf(std::uint32_t session) {
  void* p = nullptr;
  if (cnMemHandleLock(&session, &p) != 0 || !p) return nullptr;
  return static_cast<cvsSessionBody*>(cvsObjectBody(static_cast<cvsObjectHeader*>(p)));
}

// Translates an empty text from KMBCS into UCS-2 and back, so that the
// string services set up both directions once, at open.
wpkCVSResult PrimeCharSets(std::uint32_t session) {
  std::uint32_t kmbcs = 0, ucs2 = 0;
  wpkCVSResult r = cvsCharSetGet(session, CSID_KMBCS, &kmbcs);
  if (r != wpkCVSOK) return r;
  r = cvsCharSetGet(session, CSID_UCS2, &ucs2);
  if (r == wpkCVSOK) {
    char out[2] = {};
    // With one handle for both charsets there is nothing to translate, so a plain copy takes the
    // place of the round trip.
    if (kmbcs == ucs2) {
      r = cvsStrMapError(wpSTRCpy(kmbcs, out, ""));
    } else {
      // Two zero bytes form a valid empty text in either charset, as a UCS-2 terminator is two
      // bytes wide.
      char empty[2] = {};
      r = cvsStrMapError(wpSTRnCpyXlate(ucs2, kmbcs, out, empty, kXlateWholeSource, kXlateNoZeroFill));
      if (r == wpkCVSOK)
        r = cvsStrMapError(wpSTRnCpyXlate(kmbcs, ucs2, out, empty, kXlateWholeSource, kXlateNoZeroFill));
    }
    // Each charset handle obtained is given back even after a failed translation, and a failure of
    // the release counts only if nothing failed before it.
    wpkCVSResult f = cvsCharSetFree(session, ucs2);
    if (r == wpkCVSOK) r = f;
  }
  wpkCVSResult f = cvsCharSetFree(session, kmbcs);
  return r == wpkCVSOK ? f : r;
}

// Destroys the sub-objects that exist, in reverse order of creation, and
// clears their handles; the first failure is the result.
wpkCVSResult DestroySubObjects(cvsSessionBody* body) {
  wpkCVSResult r = wpkCVSOK;
  // A failure does not stop the destruction: if the configuration fails with 1 and the resources
  // then fail with 24, all four are still tried and the result is 1. Since the handles are
  // cleared, a second call finds nothing to do.
  auto keep = [&r](wpkCVSResult x) {
    if (r == wpkCVSOK) r = x;
  };
  if (body->files) keep(cvsFilesDeinit(body->files));
  body->files = 0;
  if (body->config) keep(cvsConfigDeinit(body->config));
  body->config = 0;
  if (body->resources) keep(cvsResourceDeinit(body->resources));
  body->resources = 0;
  if (body->charSets) keep(cvsCharSetsDeinit(body->charSets));
  body->charSets = 0;
  return r;
}

// Runs as the deinit callback, before the session's tag is cleared. That order matters because
// cvsSessionGetMemRWTimeout refuses a block without the session tag, and locks on the session's
// objects ask it for their time-out.
wpkCVSResult SessionDeinit(void* body, void*) { return DestroySubObjects(static_cast<cvsSessionBody*>(body)); }

wpkCVSResult CreateSubObjects(std::uint32_t session, cvsSessionBody* body) {
  // Each handle goes straight into the body, so after a failure the handles still at 0 show
  // DestroySubObjects what was never created. The priming follows the charset object at once
  // because it fetches its charsets through the session.
  wpkCVSResult r = cvsCharSetsInit(session, &body->charSets);
  if (r == wpkCVSOK) r = PrimeCharSets(session);
  if (r == wpkCVSOK) r = cvsResourceInit(session, &body->resources);
  if (r == wpkCVSOK) r = cvsConfigInit(session, &body->config);
  if (r == wpkCVSOK) r = cvsFilesInit(session, &body->files);
  return r;
}

}  // namespace

wpkCVSResult cvsSessionGetMemRWTimeout(std::uint32_t session, std::uint32_t* ms) {
  if (!ms) return wpkCVSFailed;
  if (session == 0) return wpkCVSNullSession;
  void* p = nullptr;
  wpkCVSResult r = cvsMapCMemError(cnMemHandleLock(&session, &p));
  if (r != wpkCVSOK) return r;
  auto* header = static_cast<cvsObjectHeader*>(p);
  // The tag is tested before the body is read, since the handle may name an object with a
  // different body. On failure *ms is left as it was.
  if (header->objClass != kCVSClassSession) r = wpkCVSNotSession;
  else *ms = static_cast<cvsSessionBody*>(cvsObjectBody(header))->lockTimeout;
  cnMemHandleUnlock(&session);
  return r;
}

wpkCVSResult cvsSessionSetMemRWTimeout(std::uint32_t session, std::uint32_t ms) {
  cvsSessionBody* body = nullptr;
  // This write lock still waits by the old time-out. The new value reaches the sub-objects too,
  // because each lock reads it afresh from the session.
  wpkCVSResult r = SessionLock(session, kCVSLockWrite, &body);
  if (r != wpkCVSOK) return r;
  body->lockTimeout = ms;
  return SessionUnlock(session, body);
}

wpkCVSResult SessionLock(std::uint32_t session, std::uint16_t mode, cvsSessionBody** body) {
  if (!body) return wpkCVSFailed;
  *body = nullptr;
  // cvsObjectLock would answer 1 for a 0 handle; the test here makes it 3.
  if (session == 0) return wpkCVSNullSession;
  void* p = nullptr;
  wpkCVSResult r = cvsObjectLock(kCVSClassSession, session, mode, &p);
  if (r == wpkCVSOK) *body = static_cast<cvsSessionBody*>(p);
  return r;
}

wpkCVSResult SessionUnlock(std::uint32_t session, cvsSessionBody* body) { return cvsObjectUnlock(session, body); }

wpkCVSResult cvsSessionGetObjectHandle(std::uint32_t session, std::uint32_t objClass, std::uint32_t* handle) {
  if (!handle) return wpkCVSFailed;
  *handle = 0;
  // The session handle is returned as given, without a check that it names a session.
  if (objClass == kCVSClassSession) {
    *handle = session;
    return wpkCVSOK;
  }
  // Refusing other classes here lets the default branch of the switch below stand for the work
  // files alone.
  if (objClass != kCVSClassResources && objClass != kCVSClassConfig && objClass != kCVSClassCharSets &&
      objClass != kCVSClassFiles)
    return wpkCVSFailed;
  cvsSessionBody* body = nullptr;
  wpkCVSResult r = SessionLock(session, kCVSLockRead, &body);
  if (r != wpkCVSOK) return r;
  switch (objClass) {
    case kCVSClassResources: *handle = body->resources; break;
    case kCVSClassConfig: *handle = body->config; break;
    case kCVSClassCharSets: *handle = body->charSets; break;
    default: *handle = body->files; break;
  }
  wpkCVSResult u = SessionUnlock(session, body);
  // A handle of 0 is a sub-object not created yet, which can happen while the session is still
  // being opened.
  if (r == wpkCVSOK && *handle == 0) r = wpkCVSFailed;
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult cvsSessionObjectLock(std::uint32_t session, std::uint32_t objClass, std::uint16_t mode,
                                  std::uint32_t* handle, void** body) {
  if (!handle || !body) return wpkCVSFailed;
  *handle = 0;
  *body = nullptr;
  if (session == 0) return wpkCVSNullSession;
  // The session's read lock is already released when the sub-object's lock is taken, so a long
  // wait for the sub-object does not hold up the session.
  wpkCVSResult r = cvsSessionGetObjectHandle(session, objClass, handle);
  if (r == wpkCVSOK) r = cvsObjectLock(objClass, *handle, mode, body);
  if (r != wpkCVSOK) *handle = 0;
  return r;
}

extern "C" {

wpkCVSResult wpCVSOpenSession(std::uint32_t* hSession) {
  if (!hSession) return wpkCVSNullPointer;
  wpkCVSResult r = cvsMapCMemError(cnMemInit());
  if (r != wpkCVSOK) {
    cnMemDeinit();
    return r;
  }
  std::uint32_t session = 0;
  // No init callback is passed because the sub-objects need the session's handle, which exists
  // only once this call returns.
  r = cvsObjectInit(0, kCVSClassSession, sizeof(cvsSessionBody), nullptr, nullptr, &session);
  if (r == wpkCVSOK) {
    cvsSessionBody* body = BodyOf(session);
    if (!body) {
      r = wpkCVSFailed;
    } else {
      // Must be set before the first sub-object is created: the zero-filled body would otherwise
      // make locks wait 0 ms.
      body->lockTimeout = kCVSWaitForever;
      // Only the block lock is held here, not the access lock, so the session can be locked
      // normally while the sub-objects are being created.
      r = CreateSubObjects(session, body);
      if (r != wpkCVSOK) DestroySubObjects(body);
      cnMemHandleUnlock(&session);
    }
    // The sub-objects are gone by now, so no callback is needed. The block lock from BodyOf had to
    // end first, as this call frees the block.
    if (r != wpkCVSOK) cvsObjectDeinit(kCVSClassSession, session, nullptr, nullptr);
  }
  if (r != wpkCVSOK) {
    // The memory layer's count was raised above; give it back.
    cnMemDeinit();
    return r;
  }
  *hSession = session;
  return wpkCVSOK;
}

wpkCVSResult wpCVSCloseSession(std::uint32_t hSession) {
  if (hSession == 0) return wpkCVSNullSession;
  // The value is not used; the call is made for its class test, which gives 2 for an object that
  // is no session.
  std::uint32_t ms = 0;
  // Only a session's close gives back the memory layer's count.
  if (wpkCVSResult r = cvsSessionGetMemRWTimeout(hSession, &ms); r != wpkCVSOK) return r;
  // The callback destroys the sub-objects under the session's write lock, so no look-up through
  // the session's lock runs meanwhile. The memory layer comes last because the frees here still
  // need it.
  wpkCVSResult r = cvsObjectDeinit(kCVSClassSession, hSession, SessionDeinit, nullptr);
  wpkCVSResult m = cvsMapCMemError(cnMemDeinit());
  return r == wpkCVSOK ? m : r;
}

}  // extern "C"
