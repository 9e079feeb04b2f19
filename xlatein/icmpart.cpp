// Multipart bodies: the machine that reads a multipart level's preamble,
// then each part's header block and hands the part to its content-type
// handler, and reads the epilogue after the close delimiter; the opening
// of a MIME level for a nested multipart or message part.  Every step
// works on the top of the MIME state stack: a boundary of an outer level
// closes the inner levels, and a machine whose level was closed so ends
// and leaves the next part to the machine of that outer level.  Nesting,
// parts per message and part header bytes are bounded.
#include <cstring>

#include "ic.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

int Depth(const MIMESTATE* s) {
  int n = 0;
  for (; s; s = s->pOuter) ++n;
  return n;
}

// The stream position of the reader's next byte.
DWORD ReadOffset(int task) {
  ICHSTATE* st = ICState(task);
  DWORD pos = 0;
  WQInbGetBodyReadPos(st->ms.msg, &pos);
  return pos - st->io.filled + static_cast<DWORD>(st->io.readPtr - st->io.block);
}

}  // namespace

bool ICMParLevelGone(int task) {
  const MIMESTATE* top = ICState(task)->mstate;
  return !top || top->iMachine != MS(task).depth;
}

STATUS ICDrainMParLevel(int task) {
  while (!ICMParLevelGone(task)) {
    STATUS err;
    DWORD length = 0;
    do err = ICReadLine(task, &length);
    while (err == NOERROR);
    // The end of the body, or a failure.
    if (!ICIsBodyEOF(task, err)) return err;
  }
  return IC_STS_EOD;
}

STATUS ICBegMPar(int task, int*) {
  MIMESTATE* top = ICState(task)->mstate;
  top->bMultipart = 1;
  top->iMachine = MS(task).depth;
  const MIMEPARAM* b = top->pContainer ? top->pContainer->pBoundary : nullptr;
  top->iBoundaryLen = b && b->pAttrValue ? static_cast<int>(std::strlen(b->pAttrValue)) : 0;
  return NOERROR;
}

STATUS ICPreambleMPar(int task, int*) {
  const STATUS err = ICReadPreamble(task);
  return err == NOERROR && ICMParLevelGone(task) ? IC_STS_EOD : err;
}

STATUS ICContentHdrMPar(int task, int*) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  STATUS err = ICCountPart(task);
  if (err != NOERROR) return err;
  DWORD lines = 0;
  err = ICReadPartHeaders(task, &lines);
  ms.partEmpty = 0;
  if (ICIsBodyEOF(task, err)) {
    // The header block ended at a boundary: the part has no body.
    err = NOERROR;
    ms.partEmpty = 1;
  }
  if (err == NOERROR && ICMParLevelGone(task)) return IC_STS_EOD;
  if (err != NOERROR) {
    if (err != IC_STS_EOD) CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err) & 0x3FFF));
    return err;
  }
  MIMESTATE* top = st->mstate;
  if (lines == 0 || !top->pPart) {
    const bool digest = top->pContainer && top->pContainer->iType == MIME_TYPE_MULTIPART &&
                        top->pContainer->iSubtype == MIME_SUB_DIGEST;
    char type[32];
    std::strcpy(type, digest ? "message/rfc822" : "text/plain");
    err = ICCnvHdrMimeCT(task, type, nullptr);
  }
  return err;
}

STATUS ICSetStateMPar(int task, int*) {
  MIMESTATE* top = ICState(task)->mstate;
  MIMEINFO* part = top->pPart;
  if (!part) return NOERROR;
  if (part->iType == 0 && top->pContainer && top->pContainer->iType == MIME_TYPE_MULTIPART &&
      top->pContainer->iSubtype == MIME_SUB_DIGEST) {
    part->iType = MIME_TYPE_MESSAGE;
    part->iSubtype = MIME_SUB_RFC822;
  }
  if (MS(task).partEmpty) return NOERROR;
  return ICPushMimeState(part->iType, task);
}

STATUS ICDoStateMPar(int task, int* again) {
  MsgState& ms = MS(task);
  STATUS err = IC_STS_EOD;
  if (!ms.partEmpty) {
    const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
    const int type = mi && mi->iType >= 0 && mi->iType <= 8 ? mi->iType : 8;
    err = pfMIMETypeHandlers[type](task);
  }
  ms.partEmpty = 0;
  if (ICMParLevelGone(task)) return err == NOERROR ? IC_STS_EOD : err;
  MIMESTATE* top = ICState(task)->mstate;
  if (top->iBoundaryHit) {
    if (err == IC_STS_EOD) err = NOERROR;
    if (top->iBoundaryHit == 1) *again = 1;
    if (top->iBoundaryHit == 2) top->bClosed = 1;
  }
  return err;
}

namespace {

STATUS ICEndMPar(int, int*) { return NOERROR; }

const StateEntry aMParStates[] = {{0, ICBegMPar},     {1, ICPreambleMPar}, {2, ICContentHdrMPar},
                                  {3, ICSetStateMPar}, {4, ICDoStateMPar},  {5, ICEndMPar},
                                  {CH_STATE_TABLE_END, nullptr}};

}  // namespace

const StateDesc MParStateDesc{0, 2, 4, 5, ICMParStateTrans, aMParStates};

DWORD ICMParStateTrans(int task, const StateDesc*, DWORD current, DWORD) {
  MIMESTATE* top = ICState(task)->mstate;
  if (top && top->bClosed && !ICMParLevelGone(task)) {
    // After its close delimiter the level has no boundary: the rest is
    // epilogue up to a boundary of an outer level or the end of the body.
    top->bClosed = 0;
    top->iBoundaryLen = 0;
    return 1;
  }
  return current + 1;
}

STATUS ICCountPart(int task) {
  MsgState& ms = MS(task);
  if (++ms.partCount > IC_MAX_PARTS) {
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_TOO_MANY_PARTS));
    return IC_STS_TOO_MANY_PARTS;
  }
  return NOERROR;
}

STATUS ICReadPartHeaders(int task, DWORD* lines) {
  MsgState& ms = MS(task);
  MIMESTATE* top = ICState(task)->mstate;
  ms.flags |= MS_HEADER_MODE;
  mime_info_free(task, top->pPart);
  top->pPart = nullptr;
  *lines = 0;
  const DWORD start = ReadOffset(task);
  STATUS err = NOERROR;
  for (;;) {
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) {
      if (err != IC_STS_EOD) IC_TRACE(task, err, "ICReadLine() err");
      break;
    }
    if (length == 0) break;
    ++*lines;
    const STATUS h = ICProcessHeader(task, aMPMimeHdrs, aMPMimeHdrsRows, nullptr);
    // A header that does not parse is logged and read over.
    if (h != NOERROR && !ICIsHeaderParseReason(h)) {
      err = h;
      break;
    }
    if (ReadOffset(task) - start > IC_MAX_PART_HEADER) {
      CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_PART_HEADER));
      err = IC_STS_PART_HEADER;
      break;
    }
  }
  ms.flags &= ~MS_HEADER_MODE;
  return err;
}

STATUS ICPushMimeState(int type, int task) {
  ICHSTATE* st = ICState(task);
  MIMESTATE* top = st->mstate;
  if (type != MIME_TYPE_MULTIPART && type != MIME_TYPE_MESSAGE) return NOERROR;
  if (!top || !top->pPart) return NOERROR;
  if (Depth(top) >= IC_MAX_MIME_DEPTH) {
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_TOO_DEEP));
    return IC_STS_TOO_DEEP;
  }
  MIMESTATE* s = push_mstate(task, top);
  MIMEINFO* clone = s ? ICCloneMIMEINFO(task, top->pPart) : nullptr;
  if (!clone) {
    ICHFreeGSM(s, task);
    IC_TRACE(task, IC_STS_NOMEM_PLAIN, "ICPushMimeState()");
    return IC_STS_NOMEM;
  }
  if (type == MIME_TYPE_MULTIPART) {
    s->bMultipart = 1;
    s->pContainer = clone;
    s->iBoundaryLen = clone->pBoundary && clone->pBoundary->pAttrValue
                          ? static_cast<int>(std::strlen(clone->pBoundary->pAttrValue))
                          : 0;
  } else {
    s->bMultipart = top->bMultipart;
    s->pPart = clone;
  }
  st->mstate = s;
  return NOERROR;
}

STATUS ICReadPreamble(int task) {
  const STATUS err = ICReadOver(task);
  if (!ICIsBodyEOF(task, err)) return err;
  MIMESTATE* top = ICState(task)->mstate;
  if (top->bClosed) return NOERROR;
  if (top->iBoundaryHit == 2) {
    top->bClosed = 1;
    ICLogf(task, SMLS_LEVEL_VERBOSE, "Terminating boundary found before opening boundary");
  }
  return NOERROR;
}

STATUS ICMIMETypeMultiPart(int task) {
  ICLogMIMEType(task);
  MsgState& ms = MS(task);
  const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  if (mi && mi->iSubtype == 3) {
    if (mi->iEncapType == 3) return ICMAEncap3(task);
    // Encapsulation type 1 comes with a readable alternative: that one is
    // converted, the encapsulated part read over.
    if (mi->iEncapType == 1) CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(IC_STS_ENCAP1_ALT));
  }
  if (mi && mi->iSubtype == 20 && ms.macFormats) return ICMacAppleD(task);
  return ICRunNestedMachine(task, &MParStateDesc);
}

STATUS ICRunNestedMachine(int task, const StateDesc* desc) {
  MsgState& ms = MS(task);
  if (ms.depth >= IC_MAX_MIME_DEPTH) {
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_TOO_DEEP));
    return IC_STS_TOO_DEEP;
  }
  ++ms.depth;
  const STATUS err = CHMsgState(task, desc);
  --ms.depth;
  return err;
}
