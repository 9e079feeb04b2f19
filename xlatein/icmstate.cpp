// The MIME state stack: one MIMESTATE per open multipart level or message
// part, the top held in the task state; the boundary recognition every
// line read goes through (a delimiter may carry trailing blanks), and the
// access to the current MIME information.
#include <cstring>

#include "ic.h"

MIMESTATE* push_mstate(int task, MIMESTATE* outer) {
  MIMESTATE* s = static_cast<MIMESTATE*>(ICHMallocGSM(MIMESTATE_PUSH, sizeof(MIMESTATE), task));
  if (s) s->pOuter = outer;
  return s;
}

// Frees from top outwards and stops before keep, which survives; a null keep frees the whole
// chain. The task state is not updated here, so the caller must reset it, as ICIsBoundary does.
int pop_mstate(int task, MIMESTATE* keep, MIMESTATE* top) {
  while (top && top != keep) {
    MIMESTATE* outer = top->pOuter;
    mime_info_free(task, top->pContainer);
    mime_info_free(task, top->pPart);
    ICHFreeGSM(top, task);
    top = outer;
  }
  return 0;
}

int ICResetBoundaryFlag(int task) {
  ICHSTATE* st = ICState(task);
  if (st && st->mstate) st->mstate->iBoundaryHit = 0;
  return 0;
}

int ICIsBoundary(int task) {
  ICHSTATE* st = ICState(task);
  MIMESTATE* top = st->mstate;
  if (!top || !top->bMultipart) return 0;
  const char* line = st->io.line;
  size_t len = std::strlen(line);
  if (len && line[len - 1] == '\n') --len;
  if (len && line[len - 1] == '\r') --len;
  if (len <= 2 || line[0] != '-' || line[1] != '-') {
    top->iBoundaryHit = 0;
    return 0;
  }
  // Blanks after a delimiter are transport padding (RFC 2046 5.1.1).
  while (len > 2 && (line[len - 1] == ' ' || line[len - 1] == '\t')) --len;
  // Two dashes and one blank have length 3 and pass the first check, but shrink to 2 here and stay
  // text.
  if (len <= 2) {
    top->iBoundaryHit = 0;
    return 0;
  }
  // The innermost level is tried first, then outwards, so an outer delimiter is found even when
  // the inner multipart was never closed. The whole length must fit: with boundary XX, "--XX" (4 =
  // 2 + 2) gives 1, "--XX--" (6 = 2 + 4) gives 2, and "--XXY" gives no hit.
  for (MIMESTATE* lvl = top; lvl; lvl = lvl->pOuter) {
    const size_t n = static_cast<size_t>(lvl->iBoundaryLen);
    if (n == 0 || !lvl->pContainer || !lvl->pContainer->pBoundary) continue;
    const char* b = lvl->pContainer->pBoundary->pAttrValue;
    int hit = 0;
    if (len == n + 2 && std::memcmp(line + 2, b, n) == 0)
      hit = 1;
    else if (len == n + 4 && std::memcmp(line + 2, b, n) == 0 && line[n + 2] == '-' && line[n + 3] == '-')
      hit = 2;
    if (!hit) continue;
    // An outer delimiter ends every level inside it and the part that held them. top is freed
    // here, so nothing below may use it before the return.
    if (lvl != top) {
      pop_mstate(task, lvl, top);
      st->mstate = lvl;
      if (hit == 2) lvl->bClosed = 1;
      mime_info_free(task, lvl->pPart);
      lvl->pPart = nullptr;
    }
    lvl->iBoundaryHit = hit;
    return hit;
  }
  top->iBoundaryHit = 0;
  return 0;
}

// The status alone does not tell: ICDecodeMIMEUUE also gives IC_STS_EOD at the end line of a block
// in a plain body.
int ICIsBodyEOF(int task, STATUS status) {
  ICHSTATE* st = ICState(task);
  return status == IC_STS_EOD && st->mstate && st->mstate->iBoundaryHit ? 1 : 0;
}

int ICIsMIMEBP(int task, int nested) {
  ICHSTATE* st = ICState(task);
  MIMESTATE* top = st ? st->mstate : nullptr;
  if (!top) return 0;
  if (!top->pContainer) return top->pPart ? 1 : 0;
  if (nested == 1 && top->pContainer->iType == MIME_TYPE_MESSAGE && top->pContainer->iSubtype == MIME_SUB_RFC822)
    return top->pPart && top->pPart->pOrgVersion ? 1 : 0;
  return 1;
}

MIMEINFO* ICGetMIMEInfoPtr(int task) {
  MIMESTATE* top = ICState(task)->mstate;
  if (!top) return nullptr;
  if (top->bMultipart && top->pPart) return top->pPart;
  return top->pContainer;
}

STATUS ICCheckMimeState(int task, MIMEINFO** slotOut) {
  ICHSTATE* st = ICState(task);
  if (!st->mstate) {
    st->mstate = static_cast<MIMESTATE*>(ICHMallocGSM(MIMESTATE_T, sizeof(MIMESTATE), task));
    if (!st->mstate) {
      IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
      return IC_STS_NOMEM;
    }
  }
  MIMESTATE* top = st->mstate;
  // The container is filled first; only a multipart that has one gets a part. ICGetMIMEInfoPtr
  // instead falls back to the container when no part exists.
  MIMEINFO** slot = (top->bMultipart && top->pContainer) ? &top->pPart : &top->pContainer;
  if (!*slot) {
    *slot = static_cast<MIMEINFO*>(ICHMallocGSM(MIMEINFO_T, sizeof(MIMEINFO), task));
    if (!*slot) return IC_STS_NOMEM;
  }
  *slotOut = *slot;
  return NOERROR;
}
