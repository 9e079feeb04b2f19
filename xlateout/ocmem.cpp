// Memory of the task, which waits for free memory instead of failing the
// message, and the items of the open SMTP.BOX note.
#include <cstdint>
#include <cstring>

#include "addin.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_util.h"
#include "oc.h"
#include "osmem.h"
#include "osstatus.h"
#include "zdbitem.h"

OC_CONTEXT* OCContext(int task) { return reinterpret_cast<OC_CONTEXT*>(mtaGetClientCookie(task)); }

namespace {

// A block of the framework's allocator starts 4 bytes after its handle
// header; the task's records hold pointers and want 8.  Each block is
// taken kAlignSlack bytes larger and handed out at the first 8-aligned
// address past its start, the distance kept in the byte just before.
inline constexpr DWORD kAlign = 8;
inline constexpr DWORD kAlignSlack = kAlign;

void* Aligned(void* raw) {
  if (raw == nullptr) return nullptr;
  BYTE* p = static_cast<BYTE*>(raw);
  BYTE* q = reinterpret_cast<BYTE*>((reinterpret_cast<std::uintptr_t>(p) + kAlign) & ~std::uintptr_t{kAlign - 1});
  q[-1] = static_cast<BYTE>(q - p);
  return q;
}

void* Raw(void* block) { return static_cast<BYTE*>(block) - static_cast<BYTE*>(block)[-1]; }

// One try of the waiting loop failed: wait, and tell the operator once a
// minute that the task waits for memory.  OC_STS_QUIT when the task must stop.
STATUS WaitForMemory(int task, DWORD* tries) {
  if (OCMTAStatusUpdate(task) != NOERROR) return OC_STS_QUIT;
  AddInIdleDelay(OC_MEM_RETRY_MS);
  if (++*tries >= OC_MEM_LOG_TRIES) {
    *tries = 0;
    SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, NOERROR, TXT_WAITING_FOR_MEMORY);
    SMLSSetStatus(task, nullptr, TXT_WAITING_FOR_MEMORY);
  }
  return NOERROR;
}

}  // namespace

STATUS OCMemInit(int task) {
  mtaPutTaskGSMsig(task, OC_MT_CONTEXT);
  void* block = Aligned(MTAMalloc(sizeof(OC_CONTEXT) + kAlignSlack, task, MTA_GSM_SHARED));
  if (block == nullptr) {
    OC_TRACE(task, OC_STS_NOMEM, "OCMemAlloc");
    return OC_STS_NOMEM;
  }
  std::memset(block, 0, sizeof(OC_CONTEXT));
  mtaPutClientCookie(task, reinterpret_cast<ADDRWORD>(block));
  return NOERROR;
}

STATUS OCMemTerm(int task) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc == nullptr) return NOERROR;
  const STATUS err = OCMemFree(task, oc);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCMemFree");
    return err;
  }
  mtaPutClientCookie(task, 0);
  return NOERROR;
}

void* OCMemAlloc(int task, WORD memType, DWORD size) {
  mtaPutTaskGSMsig(task, memType);
  void* block = MTAMalloc(size + kAlignSlack, task, MTA_GSM_PRIVATE);
  DWORD tries = 0;
  while (block == nullptr) {
    if (WaitForMemory(task, &tries) != NOERROR) return nullptr;
    block = MTAMalloc(size + kAlignSlack, task, MTA_GSM_PRIVATE);
  }
  return Aligned(block);
}

void* OCMemRealloc(int task, void* block, DWORD size) {
  if (block == nullptr) return OCMemAlloc(task, mtaGetTaskGSMsig(task), size);
  const BYTE oldOffset = static_cast<BYTE*>(block)[-1];
  BYTE* raw = static_cast<BYTE*>(MTAReallocGSM(Raw(block), size + kAlignSlack, task));
  if (raw == nullptr) return nullptr;
  BYTE* q = static_cast<BYTE*>(Aligned(raw));
  // The data moved with the block at its old distance from the start.
  if (q != raw + oldOffset) std::memmove(q, raw + oldOffset, size);
  return q;
}

STATUS OCMemFree(int task, void* block) {
  if (block == nullptr) return NOERROR;
  if (!MTAFreeGSM(Raw(block), task)) {
    OC_TRACE(task, OC_STS_FREE, "MTAFreeGSM");
    return OC_STS_FREE;
  }
  return NOERROR;
}

STATUS OCOSMemAlloc(int task, WORD memType, DWORD size, HANDLE* handle) {
  STATUS err = OSMemAlloc(memType, size, handle);
  DWORD tries = 0;
  while (err != NOERROR) {
    if (err != ERR_MEMORY && err != ERR_SHARED_MEMORY_FULL) return err;
    if (WaitForMemory(task, &tries) != NOERROR) return ERR_MEMORY;
    err = OSMemAlloc(memType, size, handle);
  }
  return NOERROR;
}

BOOL OCNoteItemPresent(int task, const char* item) {
  return ZDBItemInfo(OCContext(task)->m.note, item, 0xFFFF, nullptr, nullptr, nullptr, nullptr) == NOERROR;
}

STATUS OCGetItemLength(int task, const char* item, DWORD* length) {
  return ZDBItemInfo(OCContext(task)->m.note, item, 0xFFFF, nullptr, nullptr, nullptr, length);
}

WORD OCGetItemStr(int task, const char* item, char* buffer, WORD size) {
  const WORD n = ZDBItemGetText(OCContext(task)->m.note, item, buffer, size);
  if (n == 0 && size > 0) buffer[0] = '\0';
  return n;
}

STATUS OCNoteNumberItemUpdate(int task, const char* item, DWORD value) {
  const HANDLE note = OCContext(task)->m.note;
  if (ZDBItemIsPresent(note, item, 0xFFFF)) {
    const STATUS err = ZDBItemDelete(note, item, 0xFFFF);
    if (err != NOERROR) {
      OC_TRACE(task, err, "ZDBItemDelete");
      return err;
    }
  }
  const STATUS err = ZDBItemSetNumber(note, item, static_cast<double>(value));
  if (err != NOERROR) OC_TRACE(task, err, "ZDBItemSetNumber");
  return err;
}
