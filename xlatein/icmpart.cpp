// Multipart bodies: the machine that reads a multipart level's preamble,
// then each part's header block and hands the part to its content-type
// handler, and reads the epilogue after the close delimiter; the opening
// of a MIME level for a nested multipart or message part.  A multipart
// that cannot be read as one (no boundary parameter, or, for the message
// itself, no delimiter in its body) is read as text instead.  Every step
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

// Whether a line of a header block is a header field: a name of printable
// characters other than the colon, and a colon.
bool IsHeaderLine(const char* line, DWORD length) {
  DWORD i = 0;
  while (i < length && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
  return i < length && line[i] == ':';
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
    const DWORD at = ReadOffset(task);
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) {
      if (err != IC_STS_EOD) IC_TRACE(task, err, "ICReadLine() err");
      break;
    }
    if (length == 0) break;
    if (!IsHeaderLine(ICState(task)->io.line, length)) {
      // Not a header: the header block ended without its empty line, and
      // this line is the first of the body; it is read again from there.
      ms.savedPos = at;
      err = ICWQRestorePos(task);
      break;
    }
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
  for (;;) {
    const STATUS err = ICReadOver(task);
    if (!ICIsBodyEOF(task, err)) return err;
    const MIMESTATE* top = ICState(task)->mstate;
    if (top->bClosed || top->iBoundaryHit != 2 || ICMParLevelGone(task)) return NOERROR;
    // A close delimiter of this level before its first delimiter is read
    // over with the preamble, so that the parts after it are converted.
    ICLogf(task, SMLS_LEVEL_VERBOSE, "Terminating boundary found before opening boundary");
  }
}

namespace {

// The current entity, a multipart that cannot be read as one, is read as
// text/plain instead, with a warning.
STATUS MultipartAsText(int task, MIMEINFO* mi, const char* what) {
  mi->iType = MIME_TYPE_TEXT;
  mi->iSubtype = MIME_SUB_PLAIN;
  ICNoteRepair(task, what);
  return ICMIMETypeText(task);
}

}  // namespace

STATUS ICMIMETypeMultiPart(int task) {
  ICLogMIMEType(task);
  MsgState& ms = MS(task);
  MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  if (mi && (!mi->pBoundary || !mi->pBoundary->pAttrValue || !*mi->pBoundary->pAttrValue))
    return MultipartAsText(task, mi, "a multipart without a boundary parameter is kept as text");
  if (mi && mi->iSubtype == 3) {
    if (mi->iEncapType == 3) return ICMAEncap3(task);
    // Encapsulation type 1 comes with a readable alternative: that one is
    // converted, the encapsulated part read over.
    if (mi->iEncapType == 1) CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(IC_STS_ENCAP1_ALT));
  }
  if (mi && mi->iSubtype == 20 && ms.macFormats) return ICMacAppleD(task);
  // The message's own multipart: where its body holds no delimiter at all,
  // the body is read again as text.
  MIMESTATE* top = ICState(task)->mstate;
  bool bottom = mi && top && !top->pOuter && ms.depth == 0 && ICWQSavePos(task, 0) == NOERROR;
  const DWORD start = ms.savedPos;
  const DWORD parts = ms.partCount;
  STATUS err = ICRunNestedMachine(task, &MParStateDesc);
  bottom = bottom && ms.partCount == parts && (err == NOERROR || err == IC_STS_EOD) && ICState(task)->mstate == top;
  if (!bottom) return err;
  ms.savedPos = start;
  err = ICWQRestorePos(task);
  if (err != NOERROR) return err;  // IC_STS_EOD: an empty body
  top->bMultipart = top->bClosed = top->iBoundaryHit = top->iBoundaryLen = 0;
  mime_info_free(task, top->pPart);
  top->pPart = nullptr;
  return MultipartAsText(task, mi, "no delimiter of the multipart was found: its body is kept as text");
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
