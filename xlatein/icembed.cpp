// Embedded messages (message/rfc822): the header block of the embedded
// message becomes rich text in "Body" under "MESSAGE/RFC822 Headers", its
// MIME headers describe the embedded entity, and its body is converted
// like a message body: as MIME only when the embedded message has a
// MIME-Version of its own.  A header block cut by the end of its part
// gives the header text read and no body.
#include <cstring>

#include "ic.h"
#include "mailitems.h"

namespace {

inline constexpr DWORD IC_MSG822_HDR_BUF = 61440;  // header text shown of one embedded message

STATUS ICBeg822(int task, int*) {
  ICHSTATE* st = ICState(task);
  MIMESTATE* top = st->mstate;
  // A message part of a multipart has a level of its own (opened with the
  // part's information); an embedded message that is the whole body, or
  // whose own type is message/rfc822, gets one here.
  if (!top || top->pContainer || !top->pPart) {
    int depth = 0;
    for (const MIMESTATE* s = top; s; s = s->pOuter) ++depth;
    if (depth >= IC_MAX_MIME_DEPTH) {
      CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_TOO_DEEP));
      return IC_STS_TOO_DEEP;
    }
    MIMESTATE* s = push_mstate(task, top);
    if (!s) return IC_STS_NOMEM;
    s->bMultipart = top ? top->bMultipart : 0;
    st->mstate = s;
    top = s;
  } else {
    mime_info_free(task, top->pPart);
    top->pPart = nullptr;
  }
  // The level keeps watching the enclosing boundaries (its bMultipart as
  // the level around it); the embedded headers are parsed into pPart below
  // an empty placeholder container and become the container afterwards.
  top->pContainer = static_cast<MIMEINFO*>(ICHMallocGSM(MIMEINFO_T, sizeof(MIMEINFO), task));
  if (!top->pContainer) return IC_STS_NOMEM;
  return NOERROR;
}

// Appends the header text read so far to "Body".
STATUS ICAddMsg822HdrToMsg(int task, const char* text, DWORD length) {
  if (length == 0) return NOERROR;
  ICSetCVSHdrText(task, 0);
  ICState(task)->cvs.flags &= ~IC_CVS_CONTINUE;
  const STATUS err = ICCnvToRichText(task, text, length, 31, "MESSAGE/RFC822 Headers", MAIL_BODY_ITEM);
  if (err != NOERROR && err != IC_STS_EOD) {
    IC_TRACE(task, err, "MailAppendBodyItemLine() err");
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err) & 0x3FFF));
  }
  return err;
}

STATUS ICReadHdrs822(int task, int*) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  // The level the begin step set up for the embedded message.
  MIMESTATE* const level = st->mstate;
  char* text = static_cast<char*>(ICHMallocGSM(MSG822_HDR, IC_MSG822_HDR_BUF + 1, task));
  if (!text) return IC_STS_NOMEM;
  DWORD used = 0;
  DWORD total = 0;
  bool complete = false;
  ms.flags |= MS_HEADER_MODE;
  STATUS err = NOERROR;
  for (;;) {
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) {
      if (err != IC_STS_EOD) IC_TRACE(task, err, "ICReadLine() err");
      break;
    }
    if (length == 0) {
      complete = true;
      break;
    }
    total += length + 2;
    if (total > IC_MAX_PART_HEADER) {
      CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_PART_HEADER));
      err = IC_STS_PART_HEADER;
      break;
    }
    // A line that would pass the buffer is left out of the text.
    if (used + length + 2 <= IC_MSG822_HDR_BUF) {
      std::memcpy(text + used, st->io.line, length);
      std::memcpy(text + used + length, "\r\n", 2);
      used += length + 2;
    }
    const STATUS h = ICProcessHeader(task, aMsg822MimeHdrs, aMsg822MimeHdrsRows, nullptr);
    if (h != NOERROR && !ICIsHeaderParseReason(h)) {
      err = h;
      break;
    }
  }
  ms.flags &= ~MS_HEADER_MODE;
  // The parsed headers become the level's container, while the level is
  // still there (a boundary of an enclosing level closes it).
  if (st->mstate == level && level->pPart) {
    mime_info_free(task, level->pContainer);
    level->pContainer = level->pPart;
    level->pPart = nullptr;
  }
  if (err == NOERROR || err == IC_STS_EOD) {
    const STATUS w = ICAddMsg822HdrToMsg(task, text, used);
    if (w != NOERROR) err = w;
  }
  ICHFreeGSM(text, task);
  if (err == NOERROR && !complete) err = IC_STS_EOD;
  if (err != NOERROR && err != IC_STS_EOD) CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err) & 0x3FFF));
  // The header block cut by the end of the part: no body to convert.
  return err;
}

STATUS ICProcBody822(int task, int*) {
  // The embedded body is MIME only when the embedded message has its own
  // MIME-Version (the level's container holds only its headers).
  return ICConvertMIMEorRFC822Body(task, 0);
}

STATUS ICEnd822(int, int*) { return NOERROR; }

const StateEntry aMsg822States[] = {{0, ICBeg822}, {1, ICReadHdrs822}, {2, ICProcBody822}, {3, ICEnd822},
                                    {CH_STATE_TABLE_END, nullptr}};
const StateDesc Msg822StateDesc{0, 1, 2, 3, ICNextStateTrans, aMsg822States};

}  // namespace

STATUS ICMIMESubtypeRFC822(int task) {
  ICLogMIMEType(task);
  const STATUS err = CHMsgState(task, &Msg822StateDesc);
  return err;
}
