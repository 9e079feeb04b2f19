// Writing the converted header values of MsgState as items of the mailbox
// message: From, Subject and PostedDate by their mail header codes, the
// recipient headers as text lists (within the summary budget in truncate
// mode, none in split mode) and the return-receipt request.
#include <cstring>

#include "ic.h"
#include "mailitems.h"
#include "mailmsg.h"
#include "timedate.h"
#include "zdbitem.h"

namespace {

// Writes what the header conversion left in MsgState, so the headers must have been read before.
// ICPutHeaders runs the functions of aPutFuncs in order and stops at the first error; those for
// single values go through PutText or MailAddHeaderItem, those for recipient lists through
// ICAddHeaderRecips, which share one running total in truncate mode.
MsgState& MS(int task) { return ICState(task)->ms; }

STATUS PutText(int task, WORD code, const char* text) {
  const STATUS err = MailAddHeaderItem(MS(task).note, code, text, static_cast<WORD>(std::strlen(text)));
  if (err != NOERROR) IC_TRACE(task, err, "MailAddHeaderItem()");
  return err;
}

// The first value present wins: Resent-From, From, Apparently-From, then the originator. With none
// of them no item is written.
STATUS ICPutHdrFrom(int task) {
  MsgState& ms = MS(task);
  const char* from = ms.resentFrom ? ms.resentFrom : ms.from ? ms.from : ms.apparentlyFrom ? ms.apparentlyFrom
                                                                                            : ms.originator;
  return from ? PutText(task, MAIL_FROM_ITEM_NUM, from) : NOERROR;
}

STATUS ICPutHdrSubject(int task) {
  MsgState& ms = MS(task);
  return ms.subject ? PutText(task, MAIL_SUBJECT_ITEM_NUM, ms.subject) : NOERROR;
}

STATUS ICPutHdrDate(int task) {
  MsgState& ms = MS(task);
  TIMEDATE td;
  if (ms.resentDateSet)
    td = ms.resentDate;
  else if (ms.dateSet)
    td = ms.date;
  else if (ms.postedDateSet)
    td = ms.postedDate;
  else {
    OSCurrentTIMEDATE(&td);
    // The current time is kept in MsgState too, so that it agrees with the item; dateSet stays 0.
    ms.date = td;
  }
  return MailAddHeaderItem(ms.note, MAIL_POSTEDDATE_ITEM_NUM, &td, sizeof td);
}

STATUS ICPutHdrTo(int task) {
  MsgState& ms = MS(task);
  const RecipDesc& l = ms.resentTo.head ? ms.resentTo : ms.apparentlyTo.head ? ms.apparentlyTo : ms.to;
  return ICAddHeaderRecips(task, MAIL_SENDTO_ITEM, l.head);
}

STATUS ICPutHdrCc(int task) {
  MsgState& ms = MS(task);
  return ICAddHeaderRecips(task, MAIL_COPYTO_ITEM, (ms.resentCc.head ? ms.resentCc : ms.cc).head);
}

STATUS ICPutHdrBcc(int task) {
  MsgState& ms = MS(task);
  return ICAddHeaderRecips(task, MAIL_BLINDCOPYTO_ITEM, (ms.resentBcc.head ? ms.resentBcc : ms.bcc).head);
}

STATUS ICPutHdrRT(int task) {
  MsgState& ms = MS(task);
  return ICAddHeaderRecips(task, MAIL_REPLYTO_ITEM, (ms.resentReplyTo.head ? ms.resentReplyTo : ms.replyTo).head);
}

STATUS ICPutHdrRRT(int task) {
  return MS(task).returnReceipt == 1 ? PutText(task, MAIL_RETURNRECEIPT_ITEM_NUM, "1") : NOERROR;
}

using PutFunc = STATUS (*)(int task);
const PutFunc aPutFuncs[] = {ICPutHdrFrom, ICPutHdrSubject, ICPutHdrDate, ICPutHdrTo,
                             ICPutHdrCc,   ICPutHdrBcc,     ICPutHdrRT,   ICPutHdrRRT};

}  // namespace

// Adds the addresses to the named item, creating it with the first one. BlindCopyTo may already
// exist from ICGetBCCForEnv and is then extended.
STATUS ICAddHeaderRecips(int task, const char* name, RecipNode* first) {
  MsgState& ms = MS(task);
  if (ms.split) return NOERROR;
  for (RecipNode* n = first; n; n = n->next) {
    if (ms.truncate) {
      // With a budget of 100 and 90 used, an address of 15 makes 105 and is left out. The total
      // stays above the budget, so the recipient items written afterwards get nothing more.
      ms.runningTotal += static_cast<DWORD>(std::strlen(n->address));
      if (ms.runningTotal > ms.budget) return NOERROR;
    }
    STATUS err;
    if (!ZDBItemIsPresent(ms.note, name, 0xFFFF))
      err = ZDBItemCreateTextList(ms.note, name, n->address, 0xFFFF);
    else
      err = ZDBItemAppendTextList(ms.note, name, n->address, 0xFFFF, TRUE_);
    // A full item keeps the addresses written before; the message is not failed for it.
    if (err == ERR_ZDB_TOO_BIG) {
      ICLogf(task, SMLS_LEVEL_NORMAL, "The %s item is full: its later addresses are left out", name);
      return NOERROR;
    }
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

STATUS ICPutHeaders(int task) {
  if (ICIsMIMEBP(task, 0)) {
    const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
    // For this subtype only the blind copies are written and the other header items are skipped.
    if (mi && mi->iSubtype == MIME_SUB_ENCAP2) return ICPutHdrBcc(task);
  }
  for (PutFunc f : aPutFuncs) {
    const STATUS err = f(task);
    if (err != NOERROR) {
      IC_TRACE(task, err, "(*aHdrs[i].pfPutHdrFunc)");
      return err;
    }
  }
  return NOERROR;
}
