// Outbound house-keeping: the fate of one finished copy of the outbound
// queue and of its source message in SMTP.BOX.  Sent copies end the source
// message once its last copy is done (delivery and trace reports first);
// failed copies and non-delivery requests become Tavorn non-delivery
// reports, or SMTP bounces for relayed mail; what cannot be reported is
// marked dead and told to the administrators.
#include <cstdio>
#include <cstring>
#include <string>

#include "addin.h"
#include "mailitems.h"
#include "mta_log.h"
#include "mta_util.h"
#include "osmem.h"
#include "osstatus.h"
#include "rpt.h"
#include "zdbitem.h"
#include "zdblist.h"
#include "zdbnote.h"

namespace {

// A macro and not a function, so that __LINE__ records the place of the call that failed.
#define RPT_API(task, sts, call) SMLSTraceLogAPI(RPT_TR, (task), (sts), (call), __LINE__, __FILE__)

// Passed as the length wherever an item name or a list text is handed over as a zero-terminated
// string.
constexpr WORD kNul = 0xFFFF;
// RPTProcessOutbConvRecips copies up to this many bytes into its caller's failure text, so Failed
// and Request both size their buffers with it.
constexpr std::size_t kFailureText = sizeof msg_state_block_t{}.errText;  // a whole WQErrStr

// ST_ADD makes this an increment of a running counter, where the passes publish their counts with
// their own flags.
void AddStat(const char* name, LONG value) { StatUpdate("MTA", name, ST_REPLACE | ST_ADD, VT_LONG, &value); }

std::string IdText(const DWORD id[2]) {
  // Only the first half of the id is shown, as eight hex digits: id[0] = 0x1A2B gives "00001A2B".
  // The nine bytes needed fit the buffer.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(id[0]));
  return buf;
}

// The statuses that say the source message no longer exists.
bool SourceGone(STATUS s) {
  // The test decides between giving up and trying again: a status outside this set is taken as
  // passing trouble, and the handlers that test it then mostly leave the entry in its state for a
  // later sweep.
  const STATUS n = ERR(s);
  return n == 532 || n == ERR_ZDB_NOTE_DELETED || n == ERR_ZDB_INVALID_NOTE || n == RPT_ERR_NO_SOURCE;
}

void ClearTrack(MTATaskCookie task) {
  // Counterpart of Job::TrackBefore: the same call with nothing but null pointers and a final 0
  // instead of 1. It is made when a report or bounce could not be sent, so that the recorded
  // activity does not outlast the failed attempt.
  RPTMsgtRecipientActivity(task, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Whether the queued message's report was posted (RPTMarkReported saves
// that before the report's source can be removed).
bool WasReported(WQMsg* msg) {
  BOOL reported = FALSE_;
  // A mark that cannot be read counts as not reported. The handlers then go on to report, which
  // risks a second report rather than losing the only one.
  return WQOutbHKGetReported(msg, &reported) == NOERROR && reported;
}

void FreeList(HANDLE* h) {
  // The handle is cleared after the free, so calling this again, or on a list that was never made,
  // does nothing. The error paths rely on that and free both lists without asking which of them
  // exist.
  if (*h != NULLHANDLE) OSMemFree(*h);
  *h = NULLHANDLE;
}

// One copy being house-kept.
struct Job {
  // Holds what the handlers share for one queue entry. RPTProcessOutbMsg fills in the view, the
  // ids and the body size before it picks a handler; source and copy start null and are opened by
  // the handler that needs them. Both notes belong to the Job and must be closed through Close.
  MTATaskCookie task;
  RPTCntrl_t* b;
  WQMsg* msg;
  msg_state_block_t view;
  DWORD queueId[2];
  HANDLE source = NULLHANDLE;
  HANDLE copy = NULLHANDLE;
  DWORD bodySize = 0;
  // Stays empty when the queue gives no id string; RPTDecrementOutbMsgCopyCnt then cannot
  // recognise a copy it has already counted.
  char copyId[WQ_MSGID_BUF] = "";

  void Close(HANDLE* note) {
    // Closing clears the handle, so a second close is a no-op. That lets RPTProcessOutbMsg call
    // CloseBoth after every handler, whatever the handler closed itself.
    if (*note != NULLHANDLE) RPTDestroyTavornMsg(task, *note);
    *note = NULLHANDLE;
  }
  void CloseBoth() {
    Close(&copy);
    Close(&source);
  }
  void SentStats() {
    AddStat("Smtp.Transferred", 1);
    // Rounds to the nearest kilobyte: 511 bytes add 0, 512 add 1, 1535 add 1 and 1536 add 2. A
    // body size that could not be read stays 0 and adds nothing.
    AddStat("Smtp.TotalKBTransferred", static_cast<LONG>((bodySize + 512) >> 10));
  }
  // Marks the source message dead and logs the id that comes back. The source must still be open,
  // so callers close it after this call, not before. When the marking fails nothing but a trace is
  // written and the caller carries on.
  void Dead(STATUS logStatus = 0) {
    DWORD id[2] = {0, 0};
    const STATUS sts = RPTMakeTavornMsgDead(task, source, id);
    if (sts != NOERROR) {
      RPT_API(task, sts, "RPTMakeTavornMsgDead()");
      return;
    }
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, logStatus, TXT_RPT_ADMIN_SENT, "Tavorn message Id",
                 IdText(id), "smtp.box", b->serverName);
  }
  // Lowers the source's copy count; false when it could not be lowered
  // (the source is then marked dead).  The source is closed either way.
  bool CopyCount() {
    // Starts at -1 so that a count which was never worked out cannot be taken for the 0 that
    // deletes the source.
    LONG remaining = -1;
    const STATUS sts = RPTDecrementOutbMsgCopyCnt(task, &source, 0, copyId, &remaining);
    if (sts != NOERROR) {
      RPT_API(task, sts, "RPTDecrementOutbMsgCopyCnt()");
      Dead(sts);
      Close(&source);
      return false;
    }
    // The handle is given up before the note is deleted by its id; nothing may use the source
    // after this call.
    Close(&source);
    // This was the last outstanding copy. A copy that had been counted before also arrives here
    // with the current count, so a task stopped between the counting and the deletion still gets
    // the source removed on its next run. A failed deletion is traced and does not change the
    // result.
    if (remaining == 0) {
      const STATUS del = ZDBNoteDelete(b->hSmtpBox, view.origNoteID, UPDATE_DELETED);
      if (del != NOERROR) RPT_API(task, del, "ZDBNoteDelete()");
    }
    return true;
  }
  void Notice(STATUS a, STATUS bText, const STATUS* status, bool withQueueId, const NOTEID* noteId) {
    // The source handle is passed as it is and may be null, as in Request when the source is gone;
    // the note id then names the message instead.
    RPTAdminNotice(task, source, a, bText, status, withQueueId ? queueId : nullptr, noteId);
  }
  void TrackBefore() {
    DWORD id[2] = {0, 0};
    // The id comes from the copy, not from the source, so the copy must be open. Callers do this
    // just before RPTSndTavornNDR and undo it with ClearTrack if that fails.
    RPTGetMsgID(task, copy, id);
    char text[20] = "";
    MTATavornMsgID2Text(id, text, sizeof text);
    RPTMsgtRecipientActivity(task, nullptr, text, copyId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  }
};

int Requeue(WORD* newState, WORD state) {
  *newState = state;
  // The new state has a meaning for CarryOut only together with this outcome; a purge ignores it.
  return RPT_OUT_REQUEUE;
}

int Sent(Job& j, WORD* newState) {
  // Relayed mail: no source message is opened and no copy count lowered, so the transfer is
  // counted and the entry dropped.
  if (j.view.wOriginator == WQ_ORIG_SMTP) {
    j.SentStats();
    return RPT_OUT_PURGE;
  }
  STATUS st = NOERROR;
  // This call also opens the source and leaves it in j.source. A null handle afterwards is the
  // sign of failure, whatever the returned value, and st says why.
  const BOOL automated = RPTIsAutomatedMail(j.task, j.b->hSmtpBox, j.view.origNoteID, &j.source, &st);
  if (j.source == NULLHANDLE) {
    // The copy did go out and there is no source left whose count could be lowered, so it still
    // counts as a transfer. Any other failure keeps the entry as sent, to be settled by a later
    // sweep.
    if (SourceGone(st)) {
      SMLSTraceLogText(RPT_TR, j.task, "Disposing of successfully transmitted msg copy, NID: %08lX, because of internal error",
                       static_cast<unsigned long>(j.view.origNoteID));
      j.SentStats();
      return RPT_OUT_PURGE;
    }
    SMLSTraceLogText(RPT_TR, j.task, "Could not Open message in smtp.box, skipping to next");
    return Requeue(newState, WQ_OUTB_SENT);
  }
  // Reports are kept for mail that was not generated automatically. They must go out before
  // CopyCount, which closes the source and may delete it.
  if (!automated) {
    STATUS sts;
    // A report that cannot be sent is traced and no more: the message itself was delivered, so the
    // entry is finished all the same.
    if (j.view.deliveryReport && (sts = RPTSndDeliveryReport(j.task, j.source, 0)) != NOERROR)
      RPT_API(j.task, sts, "RPTSndDeliveryReport(DELIVERY) failed");
    if (j.view.traceReport && (sts = RPTSndDeliveryReport(j.task, j.source, 1)) != NOERROR)
      RPT_API(j.task, sts, "RPTSndDeliveryReport(TRACE) failed");
    // The result is not needed here: the copy was transmitted, so it is counted and purged even if
    // its source had to be marked dead.
    j.CopyCount();
    j.SentStats();
    return RPT_OUT_PURGE;
  }
  DWORD id[2] = {0, 0};
  if (RPTGetMsgID(j.task, j.source, id))
    SMLSTraceLogText(RPT_TR, j.task,
                     "%s: %08lX is an automatically generated message and confirmation or trace requests will be ignored",
                     "Tavorn message Id", static_cast<unsigned long>(id[0]));
  // Here the transfer enters the statistics only if the copy count could be lowered.
  if (j.CopyCount()) j.SentStats();
  return RPT_OUT_PURGE;
}

// The copy has no usable Recipients item: tell the administrators and keep
// the copy dead.
int NoRecipients(Job& j, WORD* newState, STATUS sts, bool markDead) {
  // The notice and the dead mark both work on the open source, so it is closed last. With markDead
  // false the source keeps its present standing and only the queue entry becomes dead.
  j.Notice(sts, TXT_MESSAGE_KEPT_MTA_WORK.number, &sts, true, nullptr);
  j.Close(&j.copy);
  if (markDead) j.Dead();
  j.Close(&j.source);
  return Requeue(newState, WQ_MSG_DEAD);
}

// States 4 and 5.
int Failed(Job& j, WORD* newState) {
  const WORD state = j.view.state;
  // True when the whole copy failed: every address in the Recipients item goes into the report.
  // False when some recipients failed: the list is then built from the failed ones alone.
  const bool whole = state == WQ_OUTB_FAILED;
  if (j.view.wOriginator == WQ_ORIG_SMTP) {
    STATUS readSts = NOERROR;
    // Asked before any bounce is built. A message for which this holds gets no bounce: the
    // administrators are told and the entry is kept dead. readSts separates a plain no from a
    // message that could not be read.
    if (RPTIsUmnOrRetRcpt(j.task, j.msg, &j.view, &readSts)) {
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, j.task, 0, TXT_RPT_CANNOT_RETURN);
      j.Notice(TXT_RPT_CANNOT_RETURN.number, TXT_MESSAGE_KEPT_MTA_WORK.number, nullptr, true, nullptr);
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, j.task, 0, TXT_RPT_ADMIN_SENT, "MTA internal message Id",
                   IdText(j.queueId), "smtpobwq.zdb", j.b->serverName);
      return Requeue(newState, WQ_MSG_DEAD);
    }
    if (readSts != NOERROR) {
      // A deleted or invalid note cannot be bounced later either, so the entry becomes dead.
      // RPT_ERR_NO_SOURCE is left out on purpose of this test and keeps the entry in its state,
      // like any passing read error.
      if (SourceGone(readSts) && ERR(readSts) != RPT_ERR_NO_SOURCE) {
        SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, j.task, readSts, TXT_READ_QUEUED_MESSAGE_SENDER);
        return Requeue(newState, WQ_MSG_DEAD);
      }
      return Requeue(newState, state);
    }
    DWORD id[2] = {0, 0};
    // If this fails the queue message may already have been closed. CarryOut sees the null note
    // handle then and leaves the entry as it is, so the requeue returned below does no work in
    // that case.
    const STATUS sts = RPTSendSmtpUmnFromOutb(j.task, j.msg, &j.view, id);
    if (sts != NOERROR) {
      RPT_API(j.task, sts, "RPTSendSmtpUmn()");
      ClearTrack(j.task);
      return Requeue(newState, state);
    }
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, j.task, 0, TXT_RPT_BOUNCE_QUEUED, "MTA internal message Id",
                 IdText(id), j.b->serverName);
    AddStat("Smtp.TransferFailures", 1);
    return RPT_OUT_PURGE;
  }
  STATUS st = NOERROR;
  const BOOL automated = RPTIsAutomatedMail(j.task, j.b->hSmtpBox, j.view.origNoteID, &j.source, &st);
  if (j.source == NULLHANDLE) {
    // The source is removed only after the report of its last copy, and the
    // report's mark is saved before that: a copy whose mark shows it was
    // reported lost its source to a task stopped short of purging it, and
    // is purged now.  A copy not yet reported lost its source to somebody
    // else: it is kept, dead, for the administrator to find.
    if (whole || (SourceGone(st) && WasReported(j.msg))) {
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, j.task, st, TXT_READ_QUEUED_MESSAGE_SENDER);
      return RPT_OUT_PURGE;
    }
    return Requeue(newState, WQ_MSG_DEAD);
  }
  // Reported and marked, then stopped short of the purge: reporting again
  // would post a second report, or find no failed recipient left (the mark
  // ends them) and make the copy dead.  Only the copy count is left to do.
  if (WasReported(j.msg)) {
    // The copy may have been counted before the task stopped. Its id in the source's list of
    // finished copies keeps it from lowering the count twice.
    j.CopyCount();
    return RPT_OUT_PURGE;
  }
  // Mail generated automatically gets no non-delivery report. The administrators are told and the
  // source stays behind, marked dead, while the queue entry is purged.
  if (automated) {
    j.Notice(TXT_RPT_CANNOT_RETURN.number, TXT_MESSAGE_GENERATED_AUTOMATICALLY_COULD.number, &st, true, nullptr);
    j.Dead();
    j.Close(&j.source);
    return RPT_OUT_PURGE;
  }
  DWORD srcId[2] = {0, 0};
  RPTGetMsgID(j.task, j.source, srcId);
  // The copy in mail.box is what the report is made from. Nothing has been posted yet, so on
  // failure the entry can keep its state and the whole step is repeated at the next sweep.
  STATUS sts = RPTCopyTavornMsg(j.task, j.source, j.b->hMailBox, &j.copy);
  if (sts != NOERROR) {
    RPT_API(j.task, sts, "RPTCopyTavornMsg() failed");
    j.Close(&j.source);
    return Requeue(newState, state);
  }
  BLOCKID value{};
  DWORD len = 0;
  // Yields the place of the item's value inside the open copy, not a copy of it: value is valid
  // while j.copy stays open.
  sts = ZDBItemInfo(j.copy, MAIL_RECIPIENTS_ITEM, kNul, nullptr, nullptr, &value, &len);
  if (sts != NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, j.task, sts, TXT_MESSAGE_COPY_NO_ITEM, MAIL_RECIPIENTS_ITEM);
    return NoRecipients(j, newState, sts, !whole);
  }
  HANDLE list = NULLHANDLE, reasons = NULLHANDLE;
  WORD listSize = 0, reasonsSize = 0;
  char failure[kFailureText] = "";
  // With the whole copy failed, one reason covers all recipients: the item is duplicated as the
  // list, and the text comes from the entry's ndrReason, or from the default reason when that is
  // 0.
  if (whole) {
    BLOCKID copied{};
    DWORD copiedLen = 0;
    sts = MTACopyBid2Bid(j.task, value, len, &copied, &copiedLen);
    if (sts != NOERROR) {
      RPT_API(j.task, sts, "RPTcopyBid2Bid() failed");
      j.CloseBoth();
      return Requeue(newState, state);
    }
    // From here on the list is known by its pool handle alone, which is the form RPTSndTavornNDR
    // and FreeList take.
    list = copied.pool;
    listSize = static_cast<WORD>(copiedLen);
    const WORD n = OSLoadString(0, j.view.ndrReason ? j.view.ndrReason : RPT_REASON_DEFAULT, failure, RPT_LOAD_MAX);
    // The loaded length is where the terminator goes, so RPT_LOAD_MAX must stay below the size of
    // the buffer.
    failure[n] = '\0';
  } else {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
    const void* recips = p ? p + value.block : nullptr;
    // A list with no entries is handled like a missing item, except that the source is marked dead
    // too. The lock has to be released before NoRecipients closes the copy that holds the value.
    if (recips == nullptr || ListGetNumEntries(recips, TRUE_) < 1) {
      if (p) OSUnlockObject(value.pool);
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, j.task, 0, TXT_ITEM_MESSAGE_COPY_EMPTY, MAIL_RECIPIENTS_ITEM);
      return NoRecipients(j, newState, 0, true);
    }
    sts = RPTProcessOutbXmitRecips(j.task, j.msg, recips, &list, &listSize, failure, &reasons, &reasonsSize);
    OSUnlockObject(value.pool);
    // An entry without failed recipients would fail the same way at each sweep, so it is not
    // retried. The source is marked dead and the administrators are told, with the source open
    // until both are done.
    if (sts != NOERROR) {
      RPT_API(j.task, sts, "RPTProcessOutbXmitRecips() failed");
      if (sts == RPT_ERR_NO_FAILED)
        SMLSTraceLogText(RPT_TR, j.task, "SMTPOBWQ Message NID: %08lX missing failed recipients",
                         static_cast<unsigned long>(j.view.origNoteID));
      j.Notice(TXT_READ_QUEUED_MESSAGE_SENDER.number, TXT_MESSAGE_KEPT_MTA_WORK.number, &sts, true, nullptr);
      j.Close(&j.copy);
      j.Dead();
      j.Close(&j.source);
      return Requeue(newState, WQ_MSG_DEAD);
    }
  }
  // The activity is recorded before the report is posted, while the copy is still open.
  j.TrackBefore();
  sts = RPTSndTavornNDR(j.task, j.source, j.copy, &list, listSize, failure, &reasons, &reasonsSize);
  if (sts != NOERROR) {
    RPT_API(j.task, sts, "RPTSndTavornNDR() failed");
    // RPTSndTavornNDR gets the addresses of the handles. Whatever it leaves in them after a
    // failure is freed here; after a success this function does not touch the lists again.
    FreeList(&list);
    FreeList(&reasons);
    j.CloseBoth();
    ClearTrack(j.task);
    return Requeue(newState, state);
  }
  // The mark has to come before CopyCount, which may delete the source. Its result is not tested:
  // the report is out, so the entry is purged even if marking failed.
  RPTMarkReported(j.task, j.msg);
  AddStat("Smtp.TransferFailures", 1);
  j.Close(&j.copy);
  j.CopyCount();
  return RPT_OUT_PURGE;
}

// A whole request's source goes once its report is posted and marked.
void DeleteSource(Job& j) {
  // Both callers close the source handle first. A failed deletion is traced, and the request is
  // purged regardless.
  const STATUS del = ZDBNoteDelete(j.b->hSmtpBox, j.view.origNoteID, UPDATE_DELETED);
  if (del != NOERROR) RPT_API(j.task, del, "ZDBNoteDelete()");
}

// States 9 and 10: the non-delivery requests of xlateout.
int Request(Job& j, WORD* newState) {
  const WORD state = j.view.state;
  // A whole request covers the entire message and removes its source at the end. A partial one
  // leaves the source where it is. Neither touches the copy count, unlike Sent and Failed.
  const bool whole = state == WQ_MSG_FAILED;
  STATUS st = NOERROR;
  const BOOL automated = RPTIsAutomatedMail(j.task, j.b->hSmtpBox, j.view.origNoteID, &j.source, &st);
  if (j.source == NULLHANDLE) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, j.task, st, TXT_READ_QUEUED_MESSAGE_SENDER);
    // A whole request removes its source after its report and the saved
    // mark: one whose mark shows it reported was stopped short of purging.
    // One not reported keeps its state (its source went some other way).
    if (whole && SourceGone(st) && WasReported(j.msg)) return RPT_OUT_PURGE;
    if (whole) return Requeue(newState, state);
    // A source that no longer exists never comes back: the request would be
    // tried again at every sweep for ever.
    if (SourceGone(st)) {
      // There is no open source to describe the message, so the administrators are given its note
      // id instead.
      j.Notice(TXT_READ_QUEUED_MESSAGE_SENDER.number, TXT_MESSAGE_KEPT_MTA_WORK.number, &st, false,
               &j.view.origNoteID);
      return Requeue(newState, WQ_MSG_DEAD);
    }
    return Requeue(newState, state);
  }
  // Reported and marked, then stopped short of the purge: what is left is
  // the whole request's removal of its source.
  if (WasReported(j.msg)) {
    j.Close(&j.source);
    if (whole) DeleteSource(j);
    return RPT_OUT_PURGE;
  }
  if (automated) {
    // No report is made for automatic mail. A whole request leaves both the source and the entry
    // dead, so something remains to be found; a partial one is simply purged.
    if (whole) {
      j.Dead();
      j.Close(&j.source);
      return Requeue(newState, WQ_MSG_DEAD);
    }
    j.Close(&j.source);
    return RPT_OUT_PURGE;
  }
  STATUS sts = RPTCopyTavornMsg(j.task, j.source, j.b->hMailBox, &j.copy);
  // Nothing has been sent or marked at this point, so the request keeps its state and starts
  // afresh at the next sweep.
  if (sts != NOERROR) {
    j.Close(&j.source);
    return Requeue(newState, state);
  }
  HANDLE list = NULLHANDLE, reasons = NULLHANDLE;
  WORD listSize = 0, reasonsSize = 0;
  char failure[kFailureText] = "";
  if (whole) {
    const WORD n = OSLoadString(0, j.view.ndrReason ? j.view.ndrReason : RPT_REASON_DEFAULT, failure, RPT_LOAD_MAX);
    failure[n] = '\0';
    BLOCKID value{};
    DWORD len = 0;
    sts = ZDBItemInfo(j.copy, MAIL_RECIPIENTS_ITEM, kNul, nullptr, nullptr, &value, &len);
    // Without the Recipients item there is nobody to list in the report, and a new attempt would
    // copy the same source again: the request becomes dead.
    if (sts != NOERROR) {
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, j.task, sts, TXT_MESSAGE_COPY_NO_ITEM, MAIL_RECIPIENTS_ITEM);
      j.Notice(TXT_READ_QUEUED_MESSAGE_SENDER.number, TXT_MESSAGE_KEPT_MTA_WORK.number, &sts, false,
               &j.view.origNoteID);
      j.CloseBoth();
      return Requeue(newState, WQ_MSG_DEAD);
    }
    BLOCKID copied{};
    DWORD copiedLen = 0;
    if ((sts = MTACopyBid2Bid(j.task, value, len, &copied, &copiedLen)) != NOERROR) {
      RPT_API(j.task, sts, "RPTCopyBid2Bid()");
      j.CloseBoth();
      return Requeue(newState, state);
    }
    list = copied.pool;
    listSize = static_cast<WORD>(copiedLen);
  } else {
    // For a partial request the failed recipients and the error text come from the queue entry,
    // not from the copied message.
    sts = RPTProcessOutbConvRecips(j.task, j.msg, &list, &listSize, failure, &reasons, &reasonsSize);
    if (sts != NOERROR) {
      RPT_API(j.task, sts, "RPTProcessOutbConvRecips() failed");
      if (sts == RPT_ERR_NO_FAILED)
        SMLSTraceLogText(RPT_TR, j.task, "SMTPOBWQ Message ID: %08lX missing failed recipients",
                         static_cast<unsigned long>(j.queueId[0]));
      j.Notice(TXT_READ_QUEUED_MESSAGE_SENDER.number, TXT_MESSAGE_KEPT_MTA_WORK.number, &sts, false,
               &j.view.origNoteID);
      j.CloseBoth();
      return Requeue(newState, WQ_MSG_DEAD);
    }
  }
  j.TrackBefore();
  sts = RPTSndTavornNDR(j.task, j.source, j.copy, &list, listSize, failure, &reasons, &reasonsSize);
  if (sts != NOERROR) {
    FreeList(&list);
    FreeList(&reasons);
    j.CloseBoth();
    ClearTrack(j.task);
    return Requeue(newState, state);
  }
  RPTMarkReported(j.task, j.msg);
  AddStat("Smtp.TransferFailures", 1);
  // The mark is saved and the notes are closed before the source is deleted. A stop between these
  // steps is picked up by the WasReported branch above.
  j.CloseBoth();
  if (whole) DeleteSource(j);
  return RPT_OUT_PURGE;
}

}  // namespace

// Expects msg already opened by the caller and does not purge or requeue it: the returned outcome
// tells CarryOut what to do. newState is set with RPT_OUT_REQUEUE alone, and noteId stays
// untouched when the state could not be read.
int RPTProcessOutbMsg(MTATaskCookie task, WQMsg* msg, WORD* newState, NOTEID* noteId) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTProcessOutbMsg()");
  Job j{task, RPTBlock(task), msg, {}, {0, 0}};
  const STATUS st = WQOutbHKGetMessageState(msg, &j.view);
  if (st != NOERROR || msg->wqs.hNote == NULLHANDLE) {
    RPT_API(task, st, "WQOutbHKGetMessageState() failed, requeuing message");
    // No handler may run without a valid view. CarryOut makes the entry dead if its note is open
    // and skips it otherwise.
    return RPT_OUT_UNREAD;
  }
  ZDBNoteGetInfo(msg->wqs.hNote, _NOTE_ID, noteId);
  WQOutbGetBodySize(msg, &j.bodySize);
  RPTGetMsgID(task, msg->wqs.hNote, j.queueId);
  char* idp = nullptr;
  // This id is what the source later records as a finished copy, so it must be the same at every
  // run for the same entry.
  if (WQOutbGetMsgIDStr(msg, &idp) == NOERROR && idp) std::snprintf(j.copyId, sizeof j.copyId, "%s", idp);
  int outcome;
  switch (j.view.state) {
    case WQ_OUTB_NEW:
    case WQ_OUTB_RETRY:
      SMLSTraceLogText(RPT_TR, task, "Why am I being asked to process PENDING and RETRY???");
      // These copies still wait for transmission and are not house-keeping's to finish; they go
      // back in the state they came with.
      outcome = Requeue(newState, j.view.state);
      break;
    case WQ_OUTB_SENT:
      outcome = Sent(j, newState);
      break;
    case WQ_OUTB_FAILED:
    case WQ_OUTB_SOMEFAILED:
      outcome = Failed(j, newState);
      break;
    case WQ_MSG_FAILED:
    case WQ_RECIPS_FAILED:
      outcome = Request(j, newState);
      break;
    case WQ_MSG_DEAD:
      SMLSTraceLogText(RPT_TR, task, "DEAD MESSAGE State: %04X Msg ID: %08lX continuing ...",
                       static_cast<unsigned>(j.view.state), static_cast<unsigned long>(j.queueId[0]));
      outcome = Requeue(newState, WQ_MSG_DEAD);
      break;
    default:
      SMLSTraceLogText(RPT_TR, task, "Invalid Message State: %04X Msg ID: %08lX continuing ...",
                       static_cast<unsigned>(j.view.state), static_cast<unsigned long>(j.queueId[0]));
      outcome = Requeue(newState, j.view.state);
      break;
  }
  j.CloseBoth();
  return outcome;
}

STATUS RPTDecrementOutbMsgCopyCnt(MTATaskCookie task, HANDLE* note, NOTEID, const char* copyId, LONG* remaining) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTDecrementOutbMsgCopyCnt()");
  *remaining = -1;
  // The count lives in the source note. A message without the item was not set up for counting;
  // remaining stays -1 and the caller marks the message dead.
  if (!ZDBItemIsPresent(*note, MAIL_OCHCOPIES_ITEM, kNul)) return ERR_ZDB_ITEM_NOT_FOUND;
  // With a count of 3, finishing copy A writes 2 and adds A to the finished list. Calling again
  // for A finds it there and returns 2 without a change. Copies B and C bring it to 1 and 0, and
  // at 0 the caller deletes the source.
  const LONG value = ZDBItemGetLong(*note, MAIL_OCHCOPIES_ITEM, -1);
  // A copy already counted (its purge was cut short) is not counted again.
  const WORD done = copyId && *copyId ? ZDBItemGetTextListEntries(*note, RPT_ITEM_COPIESDONE) : 0;
  for (WORD i = 0; i < done; ++i) {
    char entry[WQ_MSGID_BUF];
    ZDBItemGetTextListEntry(*note, RPT_ITEM_COPIESDONE, i, entry, sizeof entry);
    if (std::strcmp(entry, copyId) == 0) {
      *remaining = value < 0 ? 0 : value;
      return NOERROR;
    }
  }
  // A copy not yet on the finished list while the count is already used up means the two disagree.
  // The count is never taken below zero.
  if (value <= 0) {
    SMLSTraceLogText(RPT_TR, task, "ERROR: ZDBItemGetLong() returned OCHQueueMsgCopies = %ld", static_cast<long>(value));
    return RPT_ERR_COPYCNT;
  }
  STATUS sts = ZDBItemDelete(*note, MAIL_OCHCOPIES_ITEM, kNul);
  // Not a reason to stop: the new value is set either way, and that call decides about success.
  if (sts != NOERROR) SMLSTraceLogText(RPT_TR, task, "ZDBItemDelete() failed");
  *remaining = value - 1;
  sts = ZDBItemSetNumber(*note, MAIL_OCHCOPIES_ITEM, static_cast<double>(value - 1));
  if (sts == NOERROR && copyId && *copyId)
    sts = ZDBItemAppendTextList(*note, RPT_ITEM_COPIESDONE, copyId, kNul, TRUE_);
  // Also reached when adding the copy id failed. remaining goes back to the old value, from 2 to 3
  // in the example above, since nothing has been saved.
  if (sts != NOERROR) {
    SMLSTraceLogText(RPT_TR, task, "ZDBItemSetNumber() failed");
    ++*remaining;
    return sts;
  }
  // The lowered count and the copy id are written by the same update, so the saved note never
  // shows one without the other.
  sts = ZDBNoteUpdate(*note, UPDATE_NOCOMMIT);
  if (sts != NOERROR) {
    SMLSTraceLogText(RPT_TR, task, "ZDBNoteUpdate() failed");
    ++*remaining;
  }
  return sts;
}

namespace {

// Two empty core lists (prefix 1); both 0 after a failure.
STATUS MakeLists(MTATaskCookie task, HANDLE* list, WORD* size, HANDLE* reasons, WORD* rsize) {
  void* p = nullptr;
  *list = *reasons = NULLHANDLE;
  *size = *rsize = 0;
  STATUS sts = ListAllocate(0, 0, TRUE_, list, &p, size);
  if (sts == NOERROR) {
    // ListAllocate hands the list over locked. It is unlocked at once because ListAddEntry is
    // given the handle and not the pointer.
    OSUnlockObject(*list);
    sts = ListAllocate(0, 0, TRUE_, reasons, &p, rsize);
    if (sts == NOERROR) OSUnlockObject(*reasons);
  }
  if (sts != NOERROR) {
    RPT_API(task, sts, "ListAllocate() failed");
    // Also covers a failure of the second list, where the first already exists.
    FreeList(list);
    FreeList(reasons);
    *size = *rsize = 0;
  }
  return sts;
}

void EndLists(HANDLE* list, WORD* size, WORD entries, HANDLE* reasons, WORD* rsize) {
  // An empty list is returned as a null handle with size 0, not as an allocated list without
  // entries. The reasons list is always freed here, so callers get a null handle for it.
  if (entries == 0) {
    FreeList(list);
    *size = 0;
  }
  FreeList(reasons);
  *rsize = 0;
}

}  // namespace

STATUS RPTProcessOutbConvRecips(MTATaskCookie task, WQMsg* msg, HANDLE* list, WORD* listSize, char* failureText,
                                HANDLE* reasons, WORD* reasonsSize) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTProcessOutbConvRecips()");
  *list = *reasons = NULLHANDLE;
  *listSize = *reasonsSize = 0;
  // Told apart from other errors by the callers, which trace that the entry has no failed
  // recipients.
  if (msg->failedCount == 0) return RPT_ERR_NO_FAILED;
  STATUS sts = MakeLists(task, list, listSize, reasons, reasonsSize);
  if (sts != NOERROR) return sts;
  WORD entries = 0;
  for (WORD i = 0; i < msg->failedCount; ++i) {
    // recipIndex holds the numbers of the failed recipients, not the recipients themselves: if 1
    // and 3 failed, failedCount is 2 and the entries are 1 and 3.
    const WORD r = *static_cast<const WORD*>(DAGetEntry(static_cast<const DynArray*>(msg->recipIndex), i));
    WQHKRecipientInfo info{};
    if ((sts = WOutbHKGetRecipientInfo(msg, r, &info)) != NOERROR) {
      RPT_API(task, sts, "WOutbHKGetRecipientInfo() failed");
      // An unreadable recipient is left out and the others are still reported.
      // RPTProcessOutbXmitRecips gives up instead.
      continue;
    }
    if (info.textLen == 0) continue;
    // Adds at the end. entries counts what was really added and not i, so a skipped recipient
    // leaves no gap in the positions.
    if ((sts = ListAddEntry(*list, TRUE_, listSize, entries, info.text, info.textLen)) != NOERROR) {
      RPT_API(task, sts, "ListAddEntry() failed");
      FreeList(list);
      FreeList(reasons);
      *listSize = *reasonsSize = 0;
      return sts;
    }
    ++entries;
  }
  msg_state_block_t view{};
  sts = WQOutbHKGetMessageState(msg, &view);
  if (sts != NOERROR || view.errText[0] == '\0') {
    SMLSTraceLogText(RPT_TR, task, "WQOutbHKGetMessageState() failed");
    // One byte is kept back for the terminator. This text stands in when the entry carries no
    // error text of its own.
    const WORD n = OSLoadString(0, RPT_TEXT_DELIVERY_FAILED, view.errText, sizeof view.errText - 1);
    view.errText[n] = '\0';
  }
  std::snprintf(failureText, kFailureText, "%s", view.errText);
  EndLists(list, listSize, entries, reasons, reasonsSize);
  return sts;
}

STATUS RPTProcessOutbXmitRecips(MTATaskCookie task, WQMsg* msg, const void*, HANDLE* list, WORD* listSize,
                                char* failureText, HANDLE* reasons, WORD* reasonsSize) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTProcessOutbXmitRecips()");
  *list = *reasons = NULLHANDLE;
  *listSize = *reasonsSize = 0;
  if (msg->failedCount == 0) return RPT_ERR_NO_FAILED;
  STATUS sts = MakeLists(task, list, listSize, reasons, reasonsSize);
  if (sts != NOERROR) return sts;
  WORD entries = 0;
  for (WORD i = 0; i < msg->failedCount; ++i) {
    const WORD r = *static_cast<const WORD*>(DAGetEntry(static_cast<const DynArray*>(msg->recipIndex), i));
    // A copy carries a subset of the message's recipients, so recipient r
    // of the copy is named by its own queued original address.
    WQHKRecipientInfo info{};
    if ((sts = WOutbHKGetRecipientInfo(msg, r, &info)) != NOERROR) {
      RPT_API(task, sts, "WOutbHKGetRecipientInfo() failed");
      FreeList(list);
      FreeList(reasons);
      *listSize = *reasonsSize = 0;
      // The whole list is abandoned rather than sent with an address missing.
      return sts;
    }
    if (info.textLen > 0) {
      if ((sts = ListAddEntry(*list, TRUE_, listSize, entries, info.text, info.textLen)) != NOERROR) {
        RPT_API(task, sts, "ListAddEntry() failed");
        FreeList(list);
        FreeList(reasons);
        *listSize = *reasonsSize = 0;
        return sts;
      }
      ++entries;
    }
    // A recipient without a recorded reason gets the default one.
    const STATUS reason = info.reason ? info.reason : RPT_REASON_DEFAULT;
    char text[RPT_TEXT];
    // Larger values are not looked up as string numbers: 0x4001 gives n = 0 and so the general
    // text for a failed delivery. The same text is used when the lookup finds nothing.
    WORD n = reason > 0x3FFF ? 0 : OSLoadString(0, reason, text, RPT_LOAD_MAX);
    if (n == 0) n = OSLoadString(0, RPT_TEXT_DELIVERY_FAILED, text, RPT_LOAD_MAX);
    text[n] = '\0';
    // The report carries one failure text, that of the first failed recipient. The caller's buffer
    // must hold RPT_TEXT bytes.
    if (i == 0) std::snprintf(failureText, RPT_TEXT, "%s", text);
  }
  EndLists(list, listSize, entries, reasons, reasonsSize);
  return NOERROR;
}

STATUS RPTMarkReported(MTATaskCookie task, WQMsg* msg) {
  STATUS last = NOERROR;
  for (WORD i = 0; i < msg->failedCount; ++i) {
    const WORD r = *static_cast<const WORD*>(DAGetEntry(static_cast<const DynArray*>(msg->recipIndex), i));
    const STATUS sts = WOutbHKSetRecipientState(msg, r, WQ_RCPT_DONE);
    if (sts != NOERROR) {
      RPT_API(task, sts, "WOutbHKSetRecipientState() failed");
      // One failure does not stop the loop: the other recipients and the mark itself are still
      // written, and the last error is returned.
      last = sts;
    }
  }
  // Saved now, before the source can be removed: the mark is what tells a
  // reported entry from one whose source somebody else deleted.
  const STATUS sts = WQOutbHKSetReported(msg);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQOutbHKSetReported() failed");
    last = sts;
  }
  return last;
}
