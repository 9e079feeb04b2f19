// Copying a whole database into another: its information text, its
// database identifier (set through the core library's entry bound at run
// time), its replica information, its documents and its access list, each
// failing step traced under the name of the call that failed.
#include "mta_log.h"
#include "mta_util.h"
#include "zdbacl.h"
#include "zdbdatabase.h"

namespace {

// The core library and its entry that sets a database's identifier.
inline constexpr const char* MTA_CORE_LIBRARY = "tavorn";
inline constexpr const char* MTA_DBIDSET_ENTRY = "ZDBDbIDSet";
using DbIDSetFunc = STATUS (*)(HANDLE, const TIMEDATE*);

STATUS Failed(MTATaskCookie cookie, const char* call, STATUS sts) {
  SMLSTraceLogText(MTA_TRACE_COMMON, cookie, "%s failed", call);
  return sts;
}

}  // namespace

STATUS MTADbCopyExtended(MTATaskCookie cookie, HANDLE src, HANDLE dst, const TIMEDATE* since, WORD copyFlags,
                         DWORD flags, DWORD reserved) {
  char info[ZDB_INFO_SIZE] = {};
  STATUS sts = ZDBDbInfoGet(src, info);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbInfoGet()", sts);
  sts = ZDBDbInfoSet(dst, info);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbInfoSet()", sts);

  TIMEDATE dbID{};
  sts = ZDBDbIDGet(src, &dbID);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbIDGet()", sts);
  void* library = nullptr;
  void* entry = nullptr;
  sts = MTALoadDLLFunc(cookie, MTA_CORE_LIBRARY, 0, MTA_DBIDSET_ENTRY, &library, &entry);
  if (sts != NOERROR) return Failed(cookie, "MTALoadDLLFunc() of ZDBDbIDSet()", sts);
  sts = reinterpret_cast<DbIDSetFunc>(entry)(dst, &dbID);
  MTAUnloadDLL(cookie, library);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbIDSet()", sts);

  DBREPLICAINFO replica{};
  sts = ZDBDbReplicaInfoGet(src, &replica);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbReplicaInfoGet()", sts);
  sts = ZDBDbReplicaInfoSet(dst, &replica);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbReplicaInfoSet()", sts);

  // The access list is copied on its own below, not as a note.
  const TIMEDATE from = since ? *since : ZDB_TIME_MINIMUM;
  sts = ZDBDbCopyExtended(src, dst, from, static_cast<WORD>(copyFlags & ~NOTE_CLASS_ACL), flags, reserved);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbCopyExtended()", sts);
  sts = ZDBDbCopyACL(src, dst);
  if (sts != NOERROR) return Failed(cookie, "ZDBDbCopyACL()", sts);
  return NOERROR;
}
