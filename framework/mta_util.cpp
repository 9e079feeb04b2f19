// Framework services: the termination-aware sleep, the task-charged
// allocator of shared memory ("GSM" blocks), run-time library binding and
// the small stubs other parts call.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "addin.h"
#include "mta_log.h"
#include "mta_util.h"
#include "osmem.h"
#include "osprog.h"
#include "ossettings.h"
#include "osstatus.h"

namespace {
MTAGlobalCtx* g_comnGlobal = nullptr;

// The task to charge, or null (cookie -1, or a task already gone).
MTATaskCtx* chargedTask(MTATaskCookie cookie) {
  if (cookie == NULLTASKCONTEXT || !mtaIsValidTask(cookie)) return nullptr;
  return mtaInternalize(cookie);
}

void charge(MTATaskCookie cookie, long delta) {
  MTATaskCtx* t = chargedTask(cookie);
  if (t == nullptr) return;
  const long v = static_cast<long>(t->memInUse) + delta;
  t->memInUse = v < 0 ? 0 : static_cast<DWORD>(v);
}

DWORD actualSize(HANDLE h) {
  DWORD size = 0;
  if (OSMemGetSize(h, &size) != NOERROR) return 0;
  return size;
}
}  // namespace

STATUS MTASleepSecs(DWORD seconds) {
  const time_t end = time(nullptr) + static_cast<time_t>(seconds);
  const DWORD slice = static_cast<DWORD>(seconds * 0.5);
  while (time(nullptr) < end) {
    if (AddInIdleDelay(slice)) break;
  }
  return NOERROR;
}

DWORD MTAGetMsSinceStartup() { return static_cast<DWORD>(time(nullptr)); }

STATUS MTACOMNInit(MTATaskCookie cookie) {
  if (pGlobCtx == nullptr) return MTA_ERR_NOGLOBAL;
  g_comnGlobal = pGlobCtx;
  if (mtaIsValidTask(cookie)) {
    mtaInternalize(cookie)->memInUse = 0;
    if (cookie == pGlobCtx->rootCookie) pGlobCtx->reserved = 0;
  }
  return NOERROR;
}

// ---- GSM blocks ---------------------------------------------------------------

void* MTAMalloc(DWORD size, MTATaskCookie cookie, WORD flags) {
  MTA_ASSERT(cookie != 0);
  if (size > 0xFFFFFFFFu - MTA_GSM_HEADER) return nullptr;
  WORD type = MTA_CONTROLLER_MEMTYPE;
  if (MTATaskCtx* t = chargedTask(cookie)) type = t->setup.memType;
  type = static_cast<WORD>(type | flags);

  HANDLE h = NULLHANDLE;
  if (OSMemAlloc(type, size + MTA_GSM_HEADER, &h) != NOERROR) return nullptr;
  auto* p = static_cast<BYTE*>(OSLockObject(h));
  if (p == nullptr) {
    OSMemFree(h);
    return nullptr;
  }
  const DWORD actual = std::max(actualSize(h), size + MTA_GSM_HEADER);
  std::memset(p, 0, actual);
  std::memcpy(p, &h, sizeof h);
  charge(cookie, static_cast<long>(actual - MTA_GSM_HEADER));
  return p + MTA_GSM_HEADER;
}

int MTAFreeGSM(void* address, MTATaskCookie cookie) {
  MTA_ASSERT(address != nullptr && cookie != 0);
  const HANDLE h = MTAGetGSMHandle(address);
  if (h == NULLHANDLE) return 0;
  const DWORD actual = actualSize(h);
  if (actual >= MTA_GSM_HEADER) charge(cookie, -static_cast<long>(actual - MTA_GSM_HEADER));
  OSUnlockObject(h);
  OSMemFree(h);
  return 1;
}

void* MTAReallocGSM(void* address, DWORD newSize, MTATaskCookie cookie) {
  if (newSize == 0 || newSize >= 0xFFFFFFF3u) return nullptr;
  if (address == nullptr) return MTAMalloc(newSize, cookie, MTA_GSM_SHARED);
  const HANDLE h = MTAGetGSMHandle(address);
  if (h == NULLHANDLE) return nullptr;
  const DWORD oldActual = actualSize(h);
  OSUnlockObject(h);
  auto* p = OSMemRealloc(h, newSize + MTA_GSM_HEADER) == NOERROR
                ? static_cast<BYTE*>(OSLockObject(h))
                : nullptr;
  if (p == nullptr) {
    if (oldActual >= MTA_GSM_HEADER) charge(cookie, -static_cast<long>(oldActual - MTA_GSM_HEADER));
    OSMemFree(h);
    return nullptr;
  }
  std::memcpy(p, &h, sizeof h);
  const DWORD newActual = actualSize(h);
  charge(cookie, static_cast<long>(newActual) - static_cast<long>(oldActual));
  return p + MTA_GSM_HEADER;
}

HANDLE MTAGetGSMHandle(const void* address) {
  if (address == nullptr) return NULLHANDLE;
  HANDLE h;
  std::memcpy(&h, static_cast<const BYTE*>(address) - MTA_GSM_HEADER, sizeof h);
  return h;
}

void* MTALockGSMHandle(HANDLE handle) {
  auto* p = static_cast<BYTE*>(OSLockObject(handle));
  return p ? p + MTA_GSM_HEADER : nullptr;
}

DWORD MTAGetGSMSize(const void* address) {
  const DWORD actual = actualSize(MTAGetGSMHandle(address));
  return actual >= MTA_GSM_HEADER ? actual - MTA_GSM_HEADER : 0;
}

DWORD MTAGetTaskGSMUsage(MTATaskCookie cookie) {
  const MTATaskCtx* t = chargedTask(cookie);
  return t ? t->memInUse : 0;
}

DWORD MTAGetGlobGSMUsage() {
  if (pGlobCtx == nullptr || pTaskCtx == nullptr) return 0;
  DWORD sum = 0;
  for (DWORD i = 0; i < pGlobCtx->slotCount; ++i)
    if (pTaskCtx[i].inUse) sum += pTaskCtx[i].memInUse;
  return sum;
}

// ---- Libraries ------------------------------------------------------------------

STATUS MTALoadDLLFunc(MTATaskCookie cookie, const char* library, DWORD ordinal,
                      const char* function, void** libraryHandle, void** functionAddress) {
  MTA_ASSERT(libraryHandle != nullptr && functionAddress != nullptr);
  SMLSTraceLogText(MTA_TRACE_COMMON, cookie, "Entering MTACallDLLFunc()");
  bool loadedHere = false;
  if (*libraryHandle == nullptr) {
    OSLIBHANDLE lib = nullptr;
    const STATUS st = OSLoadLibrary(library, 0, &lib);
    if (st != NOERROR) {
      SMLSQuickLogText(0x30000000, SMLS_LEVEL_MINIMAL, cookie, 0,
                       "OS/2 Error:%lu loading DLL: %s because of %s",
                       static_cast<unsigned long>(st), library ? library : "",
                       OSLibraryErrorText());
      return static_cast<STATUS>(MTA_ERR_DLL | STS_REPORTED);
    }
    *libraryHandle = lib;
    loadedHere = true;
  }
  if (function != nullptr) {
    const STATUS st = OSGetProcAddressByName(*libraryHandle, function, functionAddress);
    if (st == NOERROR) return NOERROR;
    SMLSQuickLogText(0x30000000, SMLS_LEVEL_MINIMAL, cookie, 0,
                     "OS/2 Error: %lu Obtaining address of Func: %s",
                     static_cast<unsigned long>(st), function);
  } else {
    SMLSQuickLogText(0x30000000, SMLS_LEVEL_MINIMAL, cookie, 0,
                     "AIX Error:%lu obtaining Function address from Ordinal NOT SUPPORTED: %lu",
                     0UL, static_cast<unsigned long>(ordinal));
  }
  if (loadedHere) {
    OSFreeLibrary(*libraryHandle);
    *libraryHandle = nullptr;
  }
  return static_cast<STATUS>(MTA_ERR_DLL | STS_REPORTED);
}

STATUS MTAUnloadDLL(MTATaskCookie cookie, void* libraryHandle) {
  SMLSTraceLogText(MTA_TRACE_COMMON, cookie, "Entering MTACallDLLFunc()");
  if (libraryHandle != nullptr) OSFreeLibrary(libraryHandle);
  return NOERROR;
}

// ---- Stubs ------------------------------------------------------------------------

STATUS MTAReportConCmd(MTATaskCookie, const char*, DWORD, DWORD) { return NOERROR; }

STATUS FIIdFile(const char*, DWORD* type) {
  if (type) *type = 0;
  return NOERROR;
}

void AttachDB() {
  while (OSSettingNumber(OS_SET_DEBUG_MTA) != 0) sleep(2);
}
