// The task's allocator: every block is tagged with a memory type; with
// MAILRELAY_TRACK_IBLEAKS set at start-up every live block is also kept in
// a list with its size, type and the Message-ID of the message being
// converted, and what is left at shutdown is written to "<task>.dmp".
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "ic.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_util.h"

namespace {

const char* const pszMemTypes[IC_MEM_TYPES] = {
    "BP_DESC", "UUD_FILENAME", "ENV_PARSE_RECIP", "ENV_STRIP_RECIP", "ADD_DOMAIN", "ENV_FROM_ORG", "MIMESTATE",
    "I18N_NEWFROM", "MIMEINFO", "IO_REALLOC_LINE", "IO_ALLOC_BUF", "IO_ALLOC_LINE", "MSGSPT_HMSGNODE",
    "STRING_ALLOC", "RECIP_ALLOC", "DECODE_BUF", "CSCVT_BUF", "ICHSTATE", "ENV_ADDR", "ENV_ORGADDR",
    "DUMMY_ORG_CT", "ENV_FROM_STRIP", "HDR_FROM", "HDR_AFROM", "HDR_RFROM", "SUBJECT", "MSGID", "WQID",
    "MIMESTATE_PUSH", "AP_NONAME", "AP_7TO8", "AP_NODE", "AP_FLLNODE", "AP_PFILL", "MP_PARAM", "MP_FILENAME",
    "MP_OTHER", "MP_QSTRING", "MP_ORG_VERSION", "MP_ORG_CT", "MP_ORG_CTE", "MP_ORG_CID", "MP_ORG_CDESC",
    "MP_ORG_CDISP", "MP_OTHER_FIELDNAME", "MP_OTHER_FIELDVALUE", "MP_TOKEN", "MP_QSTRING_NB", "FP_PARSE_NODE",
    "FP_PARSE_ADDR", "NON_RESPRECIPTEMP", "I18N_LANGUAGE", "MSG822_HDR", "CLONE_MIMEINFO", "CLONE_MIMEPARAM",
    "CLONE_MOTHER", "NEW_FILENAME"};

struct TrackHeader {
  TrackHeader* next;
  char* msgId;
  DWORD size;
  DWORD type;
  DWORD pad[2];  // keeps the block behind the header 16-byte aligned
};

TrackHeader* pMemListHead = nullptr;

bool Tracking(int task) {
  ICHSTATE* st = ICState(task);
  return st && st->trackLeaks == 1;
}

}  // namespace

// Bytes below 32, 127 and above, and "=" as "=XX", at most 100 bytes.
void ICHQPMem(FILE* f, const BYTE* p, DWORD size) {
  std::fputc(' ', f);
  for (DWORD i = 0; i < size && i < IC_DUMP_BYTES_MAX; ++i) {
    if (p[i] < 32 || p[i] >= 127 || p[i] == '=')
      std::fprintf(f, "=%02X", p[i]);
    else
      std::fputc(p[i], f);
  }
  std::fputc('\n', f);
}

void ICHPrintLeakedASCIIZ(FILE* f, const char* name, const char* text) {
  if (text) std::fprintf(f, " %s:%-.*s\n", name, static_cast<int>(IC_DUMP_TEXT_MAX), text);
}

void ICHPrintLeakedInt(FILE* f, const char* name, int value) { std::fprintf(f, " %s:%d\n", name, value); }

void ICHPrintLeakedPtr(FILE* f, const char* name, const void* ptr) {
  std::fprintf(f, " %s:%lx\n", name, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(ptr)));
}

void ICHPrintLeakedMIMEINFO(FILE* f, const MIMEINFO* m) {
  ICHPrintLeakedPtr(f, "MIMEINFO:", m);
  ICHPrintLeakedASCIIZ(f, "pOrgVersion", m->pOrgVersion);
  ICHPrintLeakedASCIIZ(f, "pParVersion", m->pParVersion);
  ICHPrintLeakedASCIIZ(f, "pOrgContentType", m->pOrgContentType);
  ICHPrintLeakedASCIIZ(f, "pParContentType", m->pParContentType);
  ICHPrintLeakedInt(f, "iType", m->iType);
  ICHPrintLeakedASCIIZ(f, "pContentSubType", m->pContentSubType);
  ICHPrintLeakedInt(f, "iSubtype", m->iSubtype);
  ICHPrintLeakedPtr(f, "pMParam", m->pMParam);
  ICHPrintLeakedPtr(f, "pBoundary", m->pBoundary);
  ICHPrintLeakedPtr(f, "pCharset", m->pCharset);
  ICHPrintLeakedPtr(f, "pName", m->pName);
  ICHPrintLeakedPtr(f, "pAccessType", m->pAccessType);
  ICHPrintLeakedInt(f, "iAccessType", m->iAccessType);
  ICHPrintLeakedInt(f, "iEncapType", m->iEncapType);
  ICHPrintLeakedASCIIZ(f, "pOrgCTE", m->pOrgCTE);
  ICHPrintLeakedASCIIZ(f, "pParCTE", m->pParCTE);
  ICHPrintLeakedInt(f, "iEncoding", m->iEncoding);
  ICHPrintLeakedASCIIZ(f, "pOrgContentDisp", m->pOrgContentDisp);
  ICHPrintLeakedASCIIZ(f, "pParContentDisp", m->pParContentDisp);
  ICHPrintLeakedInt(f, "iDisposition", m->iDisposition);
  ICHPrintLeakedASCIIZ(f, "pOrgContentID", m->pOrgContentID);
  ICHPrintLeakedASCIIZ(f, "pOrgContentDesc", m->pOrgContentDesc);
  ICHPrintLeakedPtr(f, "pOther", m->pOther);
}

void ICHPrintLeakedMIMEPARAM(FILE* f, const MIMEPARAM* p) {
  ICHPrintLeakedPtr(f, "MIMEPARAM:", p);
  for (const MIMEPARAM* n = p; n; n = n->next) {
    ICHPrintLeakedASCIIZ(f, "pAttrName", n->pAttrName);
    ICHPrintLeakedASCIIZ(f, "pAttrValue", n->pAttrValue);
  }
}

void ICHPrintLeakedMOTHER(FILE* f, const MOTHER* o) {
  ICHPrintLeakedPtr(f, "MOTHER:", o);
  for (const MOTHER* n = o; n; n = n->next) {
    ICHPrintLeakedASCIIZ(f, "pFieldName", n->pFieldName);
    ICHPrintLeakedASCIIZ(f, "pFieldValue", n->pFieldValue);
  }
}

void ICHPrintLeakedStruct(FILE* f, DWORD type, const void* block, DWORD size) {
  const BYTE* p = static_cast<const BYTE*>(block);
  switch (type) {
    case MIMESTATE_T: case IO_ALLOC_BUF: case MSGSPT_HMSGNODE: case DECODE_BUF: case CSCVT_BUF:
    case ICHSTATE_T: case MIMESTATE_PUSH: case AP_NODE: case MP_FILENAME: case FP_PARSE_NODE:
      ICHQPMem(f, p, size);
      break;
    case MIMEINFO_T: case CLONE_MIMEINFO:
      ICHPrintLeakedMIMEINFO(f, static_cast<const MIMEINFO*>(block));
      break;
    case MP_PARAM: case CLONE_MIMEPARAM:
      ICHPrintLeakedMIMEPARAM(f, static_cast<const MIMEPARAM*>(block));
      break;
    case MP_OTHER: case CLONE_MOTHER:
      ICHPrintLeakedMOTHER(f, static_cast<const MOTHER*>(block));
      break;
    case NEW_FILENAME:
      break;
    default: {
      // The block as text, never read past its end: a block need not hold a NUL.
      const char* text = reinterpret_cast<const char*>(p);
      const std::size_t length = strnlen(text, std::min<std::size_t>(size, IC_DUMP_TEXT_MAX));
      std::fprintf(f, " %s:%-.*s\n", type < IC_MEM_TYPES ? pszMemTypes[type] : "?", static_cast<int>(length), text);
      break;
    }
  }
}

void ICHPrintMemList(FILE* f, int task) {
  // Oldest first: the list runs newest first.
  int n = 0;
  for (TrackHeader* h = pMemListHead; h; h = h->next) ++n;
  for (int left = n; f && left > 0; --left) {
    TrackHeader* h = pMemListHead;
    for (int i = 1; i < left; ++i) h = h->next;
    std::fprintf(f, "*%5ld %2d %-20.20s %-20.20s\n", static_cast<long>(h->size), static_cast<int>(h->type),
                 h->type < IC_MEM_TYPES ? pszMemTypes[h->type] : "?", h->msgId ? h->msgId : "NULL");
    ICHPrintLeakedStruct(f, h->type, h + 1, h->size);
  }
  // Freed only once all are printed, since a block's dump follows its links
  // into others.
  while (pMemListHead) ICHFreeGSM(pMemListHead + 1, task);
}


// The framework's blocks are aligned to 4 bytes only; the task's records
// hold pointers, so every block is moved to an 8-byte boundary, the
// distance kept in the byte before it.
void* ICAlignedAlloc(DWORD size, int task) {
  BYTE* p = static_cast<BYTE*>(MTAMalloc(size + 8, task, 0x4000));
  if (!p) return nullptr;
  std::memset(p, 0, size + 8);
  const std::uintptr_t mis = reinterpret_cast<std::uintptr_t>(p) % 8;
  const BYTE shift = static_cast<BYTE>(mis ? 8 - mis : 8);
  BYTE* q = p + shift;
  q[-1] = shift;
  return q;
}

int ICAlignedFree(void* block, int task) {
  BYTE* q = static_cast<BYTE*>(block);
  return MTAFreeGSM(q - q[-1], task);
}

void* ICHMallocGSM(DWORD type, DWORD size, int task) {
  if (!Tracking(task)) return ICAlignedAlloc(size, task);
  TrackHeader* h = static_cast<TrackHeader*>(ICAlignedAlloc(sizeof(TrackHeader) + size, task));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof(TrackHeader) + size);
  h->size = size;
  h->type = type;
  h->next = pMemListHead;
  pMemListHead = h;
  static_assert(sizeof(TrackHeader) % 8 == 0, "blocks behind the header stay aligned");
  ICHSTATE* st = ICState(task);
  if (st && st->ms.messageId) {
    const size_t n = std::strlen(st->ms.messageId);
    h->msgId = static_cast<char*>(MTAMalloc(static_cast<DWORD>(n + 1), task, 0xC000));
    if (h->msgId) std::memcpy(h->msgId, st->ms.messageId, n + 1);
  }
  return h + 1;
}

int ICHFreeGSM(void* block, int task) {
  if (!block) return 1;
  // The list, not the tracking switch, tells a tracked block: the switch
  // goes with the task's state, before the blocks made under it are freed.
  if (pMemListHead) {
    TrackHeader* h = static_cast<TrackHeader*>(block) - 1;
    for (TrackHeader** pp = &pMemListHead; *pp; pp = &(*pp)->next) {
      if (*pp == h) {
        *pp = h->next;
        if (h->msgId) MTAFreeGSM(h->msgId, task);
        return ICAlignedFree(h, task) == 0 ? 0 : 1;
      }
    }
    // Not in the list: a block made before tracking began.
  }
  return ICAlignedFree(block, task) == 0 ? 0 : 1;
}

STATUS ICHDumpMemList(int task) {
  if (!pMemListHead) return NOERROR;
  char name[64];
  std::snprintf(name, sizeof name, "%s.dmp", MTATaskName(task));
  FILE* f = std::fopen(name, "w");
  ICHPrintMemList(f, task);
  if (f) std::fclose(f);
  return NOERROR;
}

char* ICAllocStringN(DWORD type, int task, const char* text, DWORD length) {
  char* p = static_cast<char*>(ICHMallocGSM(type, length + 1, task));
  if (p && length) std::memcpy(p, text, length);
  return p;
}

char* ICAllocString(DWORD type, int task, const char* text) {
  if (!text) return nullptr;
  return ICAllocStringN(type, task, text, static_cast<DWORD>(std::strlen(text)));
}

STATUS ICShutdownFree(void* block, int task) {
  if (!block) return NOERROR;
  if (!ICHFreeGSM(block, task)) {
    IC_TRACE(task, IC_STS_FREE, "MTAFree()");
    return IC_STS_FREE;
  }
  return NOERROR;
}
