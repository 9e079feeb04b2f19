// sendworker: start-up, the wait for dispatches, sending one dispatched
// next hop message by message, filing each recipient's outcome, and the
// shutdown.  See osh_worker.h.
#include "osh_worker.h"

#include <cstdio>
#include <cstring>

#include "addin.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "osc_domainlist.h"
#include "osmem.h"
#include "smtp_client.h"
#include "smtp_mx.h"
#include "smtp_outpd.h"
#include "timedate.h"

namespace {

// Sends the mail of one next hop per dispatch over one SMTP connection and files an outcome for
// each recipient. Work locks the slot named in the dispatch and OSHSendMail takes each message
// through four steps: fetch, connect, envelope, text. A step answers OSH_OK, MSG_FATAL (go on with
// the next message) or LIST_FATAL (stop), and has filed the outcome before it reports a failure.
// This one session object carries the state between the steps; its flags tell which of list,
// message, connection and transaction are open, so the closing helpers can run after any exit.
OshSession theSession;

// Entry and exit trace lines of this module's functions.
struct FnTrace : SMLSFunctionTrace {
  FnTrace(int cookie, const char* name) : SMLSFunctionTrace(OSH_TR, cookie, name) {}
};

// Either signal ends the work: the task's own quit flag or the server's request to add-in
// programs. It is polled between text chunks, so a long message does not hold up a shutdown.
bool QuitNow(int cookie) { return mtaGetQuitNowFlag(cookie) != 0 || AddInShouldTerminate(); }

// Returns null for a missing index or an index past its end. The loops run below the count from
// WQOutbGetRecipientCount and use the result directly, so that count must not exceed the entries
// of recipIndex.
MsgRecipEntry* Entry(OshSession* s, WORD i) {
  if (s->msg.recipIndex == nullptr || i >= DAGetNumberOfEntries(s->msg.recipIndex)) return nullptr;
  return static_cast<MsgRecipEntry*>(DAGetEntry(s->msg.recipIndex, i));
}

// An entry still to be tried in this dispatch (held, or RCPT accepted).
bool Unfinished(const MsgRecipEntry* e) {
  return e->RecipData.state == OSC_RCPT_HELD || e->RecipData.state == OSC_RCPT_INFLIGHT;
}

// The driver closes the session on some failures; follow it.
void NoteConnection(OshSession* s) {
  // The driver zeroes sm_wfp when it closes. Dropping both flags here keeps a later RSET or close
  // from being tried on a connection that is gone, and makes OSHConnectToPeer open a new one for
  // the next message.
  if (sm_wfp == 0) s->flags &= ~(OSH_CONNECTED | OSH_IN_TRANSACTION);
}

// The retry time is now plus the configured interval. TimeDateIncrement counts hundredths of a
// second and retryInterval is in minutes, hence the factor 6000: 15 minutes become 90000.
void RetryTime(OshSession* s, TIMEDATE* t) {
  OSCurrentTIMEDATE(t);
  const STATUS err = TimeDateIncrement(t, static_cast<LONG>(s->retryInterval) * 6000);
  if (err != NOERROR) SMLSTraceLogText(OSH_TR, s->taskCookie, "TimeDateIncrement() failed, rcode=%d", static_cast<int>(err));
}

// Does nothing unless a message is open, so callers need not track who closed it. The flag is
// dropped even when the close fails, which keeps the same message from being closed twice.
void CloseMessage(OshSession* s) {
  if (!(s->flags & OSH_MSG_OPEN)) return;
  const STATUS err = WQOutbCloseIndexedMessage(&s->msg);
  if (err != NOERROR)
    SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbCloseIndexedMessage() failed, MSG_FATAL, rcode=%d", static_cast<int>(err));
  s->flags &= ~OSH_MSG_OPEN;
}

// Opens the next message of the list.  A message that cannot be opened is
// taken as closed so that the ones after it are still sent.
int OpenNextMessage(OshSession* s) {
  const STATUS err = WQOutbOpenIndexedMessage(&s->queue, s->slot, s->msgIndex, &s->msg);
  if (err == NOERROR) {
    s->flags |= OSH_MSG_OPEN;
    return OSH_OK;
  }
  SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, err, "WQOutbOpenIndexedMessage() failed, MSG_FATAL, rcode=%d",
                   static_cast<int>(err));
  SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbOpenIndexedMessage() failed, MSG_FATAL, rcode=%d", static_cast<int>(err));
  // The open failed, so s->msg cannot identify the message. The first record still flagged for
  // this dispatch and not done is taken to be the one, and marking it done lets the next open move
  // past it.
  DomainRecord* d = s->slot->pDomainRecord;
  for (MsgRecord* m = d ? d->FirstMsgWorker : nullptr; m != nullptr; m = m->NextWorker) {
    if (m->TryXmit == 1 && m->Done == 0) {
      m->Done = 1;
      return MSG_FATAL;
    }
  }
  return LIST_FATAL;   // nothing left to open
}

// Requeues the unfinished recipients of the open message.
void RequeueMessage(OshSession* s, WORD reason, BOOL counted) {
  // One retry time is computed for the whole message, so its recipients come due together.
  // Recipients already sent, failed or requeued are no longer Unfinished and keep their outcome.
  // If the count cannot be read, n stays 0 and nothing is requeued.
  TIMEDATE t;
  RetryTime(s, &t);
  WORD n = 0;
  WQOutbGetRecipientCount(&s->msg, &n);
  for (WORD i = 0; i < n; ++i)
    if (Unfinished(Entry(s, i))) WQOutbRequeueRecipientExt(&s->msg, i, &t, reason, counted);
}

// Requeues a single recipient and leaves the rest of the message alone. A shutdown is not the
// recipient's failure, so RID_QUIT_NOW does not count as a retry.
void OSHScheduleRecipRetry(OshSession* s, WORD index, WORD reason) {
  TIMEDATE t;
  RetryTime(s, &t);
  const STATUS err = WQOutbRequeueRecipientExt(&s->msg, index, &t, reason, reason != RID_QUIT_NOW);
  if (err != NOERROR) SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbRequeueRecipientExt() failed, rcode=%d", static_cast<int>(err));
}

void OSHRecipNonDeliv(OshSession* s, WORD index, WORD reason) { WQOutbFailRecipient(&s->msg, index, reason); }

void OSHMsgNonDeliv(OshSession* s, WORD reason) { WQOutbFailIndexedMessage(&s->msg, reason); }

// Requeues the current and every remaining message.  The current message
// counts a retry (when countCurrent and not quitting); the ones never tried
// in this dispatch do not.
void OSHScheduleMsgListRetry(OshSession* s, WORD reason, bool countCurrent) {
  // Holds for the first pass only, whether or not that message could be opened. With msgIndex 1 of
  // 4 and countCurrent set, message 1 counts a retry while 2 and 3 are requeued uncounted.
  bool first = true;
  // The loop moves the session's own index, so afterwards msgIndex equals msgCount and no message
  // of the list is left to send.
  for (; s->msgIndex < s->msgCount; ++s->msgIndex) {
    // The current message may still be open from the step that failed; it is then used as it is,
    // since opening again would move on to another message.
    if (!(s->flags & OSH_MSG_OPEN) && OpenNextMessage(s) != OSH_OK) {
      first = false;
      continue;
    }
    RequeueMessage(s, reason, first && countCurrent && reason != RID_QUIT_NOW);
    CloseMessage(s);
    first = false;
  }
}

// Fails the current message and the ones after it. Messages before msgIndex already have their
// outcome and are not touched.
void OSHMsgListNonDeliv(OshSession* s, WORD reason) {
  for (; s->msgIndex < s->msgCount; ++s->msgIndex) {
    if (!(s->flags & OSH_MSG_OPEN) && OpenNextMessage(s) != OSH_OK) continue;
    OSHMsgNonDeliv(s, reason);
    CloseMessage(s);
  }
}

int OSHGetOutbdMessage(OshSession* s) {
  // The list is opened once per dispatch, on the first message; later calls skip this block and
  // only fetch the next message.
  if (!(s->flags & OSH_LIST_OPEN)) {
    WORD count = 0;
    char* name = nullptr;
    WORD len = 0;
    DWORD kind = 0;
    const STATUS err = WQOutbOpenMessageList(s->slot, &count, &name, &len, &kind);
    if (err != NOERROR) {
      SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_MINIMAL, s->taskCookie, err,
                       "WQOutbOpenMessageList() Error -> 0x%04X,                    wMsgCount= 0x%04X", err, count);
      SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbOpenMessageList() Error -> 0x%04X,                    wMsgCount= 0x%04X",
                       err, count);
      return LIST_FATAL;
    }
    // Set before the empty-list check, so that OSHCloseMessageList also closes a list that turned
    // out to hold no messages.
    s->flags |= OSH_LIST_OPEN;
    // Replaces the provisional count of 1 that OSHSendMail starts with.
    s->msgCount = count;
    s->name = name;
    s->nameLen = len;
    s->nextHopKind = kind;
    // The name from the slot is not terminated, so its length has to limit the copy. The cap of
    // 511 leaves one byte of hopName for the terminator.
    std::snprintf(s->hopName, sizeof s->hopName, "%.*s", static_cast<int>(len > 511 ? 511 : len), name ? name : "");
    if (count == 0) {
      SMLSQuickLog(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, 0, TXT_NO_MESSAGES_TO_SEND, MTATaskName(s->taskCookie));
      SMLSTraceLog(OSH_TR, s->taskCookie, TXT_NO_MESSAGES_TO_SEND, MTATaskName(s->taskCookie));
      return LIST_FATAL;
    }
  }
  if (!(s->flags & OSH_MSG_OPEN)) {
    const int r = OpenNextMessage(s);
    if (r != OSH_OK) return r;
  }
  char* id = nullptr;
  const STATUS err = WQOutbGetMsgIDStr(&s->msg, &id);
  if (err != NOERROR) SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbGetMsgIDStr() failed, rcode=%lu.", static_cast<unsigned long>(err));
  // The id serves message tracking only, so a failure to get it leaves an empty id and the message
  // is still sent.
  std::snprintf(s->trackMsgId, sizeof s->trackMsgId, "%s", err == NOERROR && id ? id : "");
  // Cleared for each message so that its tracking record cannot name a recipient of the message
  // before it.
  s->trackRecipient[0] = '\0';
  return OSH_OK;
}

int OSHConnectToPeer(OshSession* s) {
  // Later messages of the list reuse the connection. A message that follows a dropped connection
  // or a failed RSET finds the flag cleared and opens a new one here.
  if (s->flags & OSH_CONNECTED) return OSH_OK;
  // A next hop that is a relay is looked up as a relay host whatever the configured mode says; the
  // configured mode applies to the other kinds.
  const int mode = s->nextHopKind == WQ_NEXTHOP_RELAY ? LOOKUP_RELAY_HOST : static_cast<int>(s->lookupMode);
  WORD reason = 0;
  char errtext[512] = "";
  const int rc = smtp_open(mode, s->hopName, &reason, errtext);
  if (rc == SMTP_PD_OK) {
    s->flags |= OSH_CONNECTED;
    SMLSSetStatus(s->taskCookie, nullptr, TXT_CONNECTED, s->hopName);
    SMLSQuickLog(OSH_EV, SMLS_LEVEL_NORMAL, s->taskCookie, 0, TXT_CONNECTED, s->hopName);
    SMLSQuickLogText(OSH_EV, SMLS_LEVEL_NORMAL, s->taskCookie, 0, "Outbound SMTP connection to [%s] has been established.",
                     s->hopName);
    return OSH_OK;
  }
  // Zero means the driver gave no reason of its own, so a general one is derived from the result
  // code.
  if (reason == 0) reason = OSHMapPpErrtoRidErr(rc);
  // A permanent failure applies to the next hop as a whole, so the remaining messages are failed
  // without being tried. Every other result requeues them.
  if (rc == SMTP_PD_PERMFAIL) {
    OSHMsgListNonDeliv(s, reason);
    SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, 0, "smtp_open() reports a permanent error.");
  } else {
    // Every message of the list met the same failure: each counts a retry.
    TIMEDATE t;
    RetryTime(s, &t);
    // Differs from OSHScheduleMsgListRetry in that each message counts a retry, not just the
    // current one.
    for (; s->msgIndex < s->msgCount; ++s->msgIndex) {
      if (!(s->flags & OSH_MSG_OPEN) && OpenNextMessage(s) != OSH_OK) continue;
      RequeueMessage(s, reason, TRUE_);
      CloseMessage(s);
    }
    SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, 0, "smtp_open() reports a temporary error.");
  }
  SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, 0, "Error description --> %s", errtext);
  // Both branches have filed outcomes up to the end of the list, so there is nothing left for the
  // caller to send.
  return LIST_FATAL;
}

// A failure of MAIL, DATA or the end of text, judged by the reply rule
// (smtp_replies.h): a permanent one fails the message, a temporary one or
// a protocol error requeues it, and either way the list goes on with the
// next message; a lost connection requeues the rest of the list.
int MessageFailure(OshSession* s, int rc, WORD reason) {
  // Must come before the test below: the driver may have closed the connection while reporting
  // another result, and that has to be treated as a lost connection too.
  NoteConnection(s);
  if (reason == 0) reason = OSHMapPpErrtoRidErr(rc);
  if (rc == SMTP_PD_CONNLOST || !(s->flags & OSH_CONNECTED)) {
    OSHScheduleMsgListRetry(s, reason, true);
    return LIST_FATAL;
  }
  // Temporary failures and protocol errors share the else branch. Only recipients still unfinished
  // are requeued, so one already refused at RCPT keeps its own outcome.
  if (rc == SMTP_PD_PERMFAIL) OSHMsgNonDeliv(s, reason);
  else RequeueMessage(s, reason, TRUE_);
  return MSG_FATAL;
}

int OSHSendEnvelope(OshSession* s) {
  char from[1024];
  WORD len = 0;
  // One byte is held back from the buffer so that the terminator written at from[len] still fits
  // when the sender fills it.
  STATUS err = WQOutbGetFromItem(&s->msg, from, sizeof from - 1, &len);
  if (err != NOERROR) {
    SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, err, "WQOutbGetFromItem() failed, rcode=0x%04X, From.......: %s", err, "");
    OSHMsgNonDeliv(s, RID_FROM_UNREADABLE);
    return MSG_FATAL;
  }
  from[len] = '\0';
  WORD n = 0;
  WQOutbGetRecipientCount(&s->msg, &n);
  s->recipCount = n;
  bool anyToSend = false;
  // Only held recipients are offered to the server. When there are none the function leaves before
  // the transaction flag is set, so no MAIL is sent and no RSET is needed.
  for (WORD i = 0; i < n; ++i) anyToSend = anyToSend || Entry(s, i)->RecipData.state == OSC_RCPT_HELD;
  if (!anyToSend) return MSG_FATAL;   // every recipient finished in an earlier dispatch

  const char* errtext = nullptr;
  WORD reason = 0;
  // From MAIL on, a message that fails leaves a transaction to reset.
  s->flags |= OSH_IN_TRANSACTION;
  int rc = smtp_send_originator(from, &errtext, &reason);
  if (rc != SMTP_PD_OK) {
    // A rejection that arrives during a shutdown is not trusted as a verdict on the message. The
    // list is requeued without counting a retry instead of being reported as undeliverable.
    if (rc == SMTP_PD_PERMFAIL && QuitNow(s->taskCookie)) {
      OSHScheduleMsgListRetry(s, RID_QUIT_NOW, false);
      return LIST_FATAL;
    }
    if (rc == SMTP_PD_PERMFAIL)
      SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, s->taskCookie, 0, "MAIL FROM rejected: %s", errtext ? errtext : "");
    return MessageFailure(s, rc, reason);
  }

  int accepted = 0;
  for (WORD i = 0; i < n; ++i) {
    MsgRecipEntry* e = Entry(s, i);
    if (e->RecipData.state != OSC_RCPT_HELD) continue;
    const char* addr = nullptr;
    WORD alen = 0;
    // An address that cannot be read fails the whole message, even if earlier recipients were
    // accepted. The transaction flag is still set, so OSHSendMail resets the server before the
    // next message.
    err = WQOutbGetMessageRecipient(&s->msg, i, &addr, &alen, nullptr);
    if (err != NOERROR) {
      OSHMsgNonDeliv(s, RID_RECIP_UNREADABLE);
      return MSG_FATAL;
    }
    char to[1024];
    // The address comes with a length, which limits the copy; the cap of 1023 leaves room for the
    // terminator.
    std::snprintf(to, sizeof to, "%.*s", static_cast<int>(alen > 1023 ? 1023 : alen), addr);
    // Cleared for each recipient, otherwise the reason of an earlier refusal could be filed for
    // this one.
    reason = 0;
    rc = smtp_send_recipient(to, &errtext, &reason);
    std::snprintf(s->trackRecipient, sizeof s->trackRecipient, "%.48s", to);
    if (rc == SMTP_PD_OK) {
      // Accepted is not yet sent. The in-flight state still counts as unfinished, so a failure
      // before the end of text requeues this recipient instead of losing it.
      e->RecipData.state = OSC_RCPT_INFLIGHT;
      ++accepted;
      continue;
    }
    NoteConnection(s);
    if (reason == 0) reason = OSHMapPpErrtoRidErr(rc);
    // Without a connection the remaining recipients cannot be offered, so this message and the
    // rest of the list are requeued and only this message counts a retry.
    if (rc == SMTP_PD_CONNLOST || !(s->flags & OSH_CONNECTED)) {
      SMLSTraceLogText(OSH_TR, s->taskCookie, "Connection closed or protocol error");
      OSHScheduleMsgListRetry(s, reason, true);
      return LIST_FATAL;
    }
    if (rc == SMTP_PD_PROTOCOL) {
      // An unexpected reply: this message is tried again later.
      RequeueMessage(s, reason, TRUE_);
      return MSG_FATAL;
    }
    // The reply rule decides for this recipient alone.
    if (rc == SMTP_PD_TEMPFAIL) OSHScheduleRecipRetry(s, i, reason);
    else OSHRecipNonDeliv(s, i, reason);
  }
  // One accepted recipient is enough to go on to DATA. With three recipients, one accepted, one
  // deferred and one refused, the text goes out for the first while the other two already have
  // their outcome. With none accepted, DATA is skipped and the caller resets the transaction.
  return accepted > 0 ? OSH_OK : MSG_FATAL;
}

int OSHSendData(OshSession* s) {
  const char* errtext = nullptr;
  WORD reason = 0;
  int rc = smtp_data_start(&errtext, &reason);
  if (rc != SMTP_PD_OK) return MessageFailure(s, rc, reason);

  // Static keeps the chunk off the stack. Sharing it between calls works because the process has
  // one session and sends one message at a time.
  static char buffer[SMTP_MAX_CHUNK];
  // The read position within the message. WQOutbGetSMTPBody gets its address and moves it on, so
  // it must be kept from one chunk to the next; WQ_READ_END marks the last one.
  WORD state = 1;
  for (DWORD guard = 0; guard < 0x1000000; ++guard) {
    DWORD got = 0;
    const STATUS err = WQOutbGetSMTPBody(&s->msg, &state, buffer, sizeof buffer, &got);
    if (err != NOERROR) {
      SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbGetSMTPBody() failed, rcode=%d; Mark message for           nondelivery",
                       static_cast<int>(err));
      // The server is inside the text: end the connection without the
      // final dot so that nothing truncated is delivered.
      smtp_close(1);
      // With both flags cleared no RSET is sent into the abandoned text, and the next message of
      // the list opens a new connection.
      s->flags &= ~(OSH_CONNECTED | OSH_IN_TRANSACTION);
      OSHMsgNonDeliv(s, RID_TEXT_UNREADABLE);
      return MSG_FATAL;
    }
    // A read may yield no bytes without being the last; state, not the byte count, decides when
    // the text ends.
    if (got > 0) {
      rc = smtp_send_bp_data(buffer, static_cast<int>(got), &errtext, &reason);
      // Any failed write is treated as a lost connection, because the server's place in the text
      // is no longer known.
      if (rc != SMTP_PD_OK) {
        s->flags &= ~(OSH_CONNECTED | OSH_IN_TRANSACTION);
        OSHScheduleMsgListRetry(s, reason ? reason : RID_CONN_LOST, true);
        return LIST_FATAL;
      }
    }
    // Tested after the last chunk as well. Until the end of text is accepted nothing has been
    // delivered, so the message can still be requeued, without counting a retry.
    if (QuitNow(s->taskCookie)) {
      OSHScheduleMsgListRetry(s, RID_QUIT_NOW, false);
      return LIST_FATAL;
    }
    if (state == WQ_READ_END) break;
  }
  reason = 0;
  rc = smtp_send_enddist(&errtext, &reason);
  // The recipients are still in flight here, so a temporary failure requeues them and none is
  // recorded as sent.
  if (rc != SMTP_PD_OK) return MessageFailure(s, rc, reason);
  // Acceptance of the text ends the transaction, so the next MAIL needs no RSET before it.
  s->flags &= ~OSH_IN_TRANSACTION;
  // Uses the count stored by OSHSendEnvelope for this message. Only in-flight entries become sent;
  // those refused or requeued at RCPT keep their state.
  for (WORD i = 0; i < s->recipCount; ++i) {
    MsgRecipEntry* e = Entry(s, i);
    if (e->RecipData.state == OSC_RCPT_INFLIGHT) {
      e->RecipData.state = WQ_RCPT_DONE;
      e->RecipData.reason = 0;
    }
  }
  // Not fatal: the dispatch's write-back records them as well.
  const STATUS err = WQOutbRecordSentRecipients(&s->msg);
  if (err != NOERROR)
    SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbRecordSentRecipients() failed, rcode=%d", static_cast<int>(err));
  return OSH_OK;
}

// Does nothing when no list is open. The flag is dropped even if the close reports an error, so it
// is not tried again.
void OSHCloseMessageList(OshSession* s) {
  if (!(s->flags & OSH_LIST_OPEN)) return;
  const STATUS err = WQOutbCloseMessageList(s->slot);
  if (err != NOERROR) SMLSTraceLogText(OSH_TR, s->taskCookie, "WQOutbCloseMessageList() Error -> %d", static_cast<int>(err));
  s->flags &= ~OSH_LIST_OPEN;
}

void OSHCloseConnection(OshSession* s) {
  if (!(s->flags & OSH_CONNECTED)) return;
  // While quitting, the polite form is not used; the connection is ended the same way as after an
  // abandoned text.
  smtp_close(QuitNow(s->taskCookie) ? 1 : SMTP_CLOSE_POLITE);
  s->flags &= ~(OSH_CONNECTED | OSH_IN_TRANSACTION);
  SMLSQuickLogText(OSH_EV, SMLS_LEVEL_NORMAL, s->taskCookie, 0, "Outbound SMTP connection to [%s] has been closed.", s->hopName);
}

}  // namespace

// Supplies a reason when the driver left it at 0. Any result without a case of its own is filed as
// a protocol error.
WORD OSHMapPpErrtoRidErr(int driverResult) {
  switch (driverResult) {
    case SMTP_PD_CONNLOST: return RID_CONN_LOST;
    case SMTP_PD_PERMFAIL: return RID_PERM_FAILURE;
    case SMTP_PD_TEMPFAIL: return RID_TEMP_FAILURE;
    default: return RID_PROTOCOL;
  }
}

int OSHSendMail(OshSession* s, int taskCookie) {
  FnTrace tr(taskCookie, "OSHSendMail");
  // The real count is unknown until the list is open. Starting at 1 lets the loop run once, and
  // OSHGetOutbdMessage then stores the true number.
  s->msgCount = 1;
  s->msgIndex = 0;
  int r = OSH_OK;
  while (s->msgIndex < s->msgCount) {
    r = OSHGetOutbdMessage(s);
    // Each step runs only if the one before it succeeded, so r keeps the first failure and the
    // handling below applies to that.
    if (r == OSH_OK) r = OSHConnectToPeer(s);
    if (r == OSH_OK) r = OSHSendEnvelope(s);
    if (r == OSH_OK) r = OSHSendData(s);
    if (r == OSH_OK) {
      CloseMessage(s);
      // Message tracking: delivered (activity 6) to the last recipient sent.
      SMLSMsgtRecipientActivity(s->hopName, s->trackMsgId, s->trackMsgId, s->trackRecipient, "", "", 6,
                                TXT_TRACK_RECIPIENT_ACTIVITY.number, TXT_TRACK_TRANSFERRED.number);
    }
    // The step that returned this has already dealt with the rest of the list. Leaving here also
    // skips the RSET, which would be pointless on a lost or closing connection.
    if (r == LIST_FATAL) {
      SMLSTraceLogText(OSH_TR, taskCookie, "OSHSendMail() reports a LIST_FATAL error.");
      SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_INFORMATIONAL, taskCookie, 0,
                       "All messages for domain [%s] have either been requeued for later transmission (retry) or nondelivered.",
                       s->hopName);
      break;
    }
    if (r == MSG_FATAL) {
      SMLSTraceLogText(OSH_TR, taskCookie, "OSHSendMail() reports a MSG_FATAL error.");
      SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_INFORMATIONAL, taskCookie, 0,
                       "A message to domain [%s] has either been requeued for later transmission (retry) or nondelivered.",
                       s->hopName);
      CloseMessage(s);
      // End the transaction that the message left at the server: the one
      // RSET after a failed MAIL, RCPT, DATA or end of text.
      if ((s->flags & OSH_IN_TRANSACTION) && (s->flags & OSH_CONNECTED) && smtp_send_reset() != SMTP_PD_OK)
        s->flags &= ~OSH_CONNECTED;
      // Cleared whether or not a reset was sent. If the RSET failed, the connected flag is gone as
      // well and the next message reconnects.
      s->flags &= ~OSH_IN_TRANSACTION;
      NoteConnection(s);
    }
    ++s->msgIndex;
  }
  // Message, list and connection are closed from the inside out: the message was opened from the
  // list, so it has to go first. Each call does nothing if its part is already closed.
  CloseMessage(s);
  OSHCloseMessageList(s);
  OSHCloseConnection(s);
  // This is the result of the last message alone. Outcomes of sent, failed, sent return OSH_OK; a
  // failed message before the last shows only in its recipients' states.
  return r;
}

void OSHGetConfigData(OshSession* s, int taskCookie, int mode) {
  FnTrace tr(taskCookie, "OSHGetConfigData");
  // When the refresh returns false the session keeps the settings it already has.
  if (!MTARefreshTaskConfig(taskCookie, false)) return;
  const Config& c = MTATaskConfig();
  smtp_pd_read_config(&s->cfg, c, mode == 1);
  // The setting is one higher than the look-up mode: 1 gives mode 0 and 2 gives mode 1. Zero or a
  // negative value selects LOOKUP_MX, as does a result beyond LOOKUP_RELAY_HOST.
  s->lookupMode = c.SMTPAddrResolutionCntl > 0 ? c.SMTPAddrResolutionCntl - 1 : LOOKUP_MX;
  if (s->lookupMode > LOOKUP_RELAY_HOST) s->lookupMode = LOOKUP_MX;
  s->retryInterval = c.SMTPRetryInterval;
}

STATUS OSHStartup(int taskCookie, OshSession* s) {
  FnTrace tr(taskCookie, "OSHStartup");
  s->taskCookie = taskCookie;
  // Has to come before smtp_pd_init, which takes the configuration that this call fills in.
  OSHGetConfigData(s, taskCookie, 1);
  s->flags = 0;
  smtp_pd_set_cookie(taskCookie);
  smtp_pd_init(&s->cfg);
  const STATUS err = WQOutbOpenMessageQueue(&s->queue);
  if (err != NOERROR) {
    SMLSTraceLogText(OSH_TR, taskCookie, "WQOutbOpenMessageQueue() failed, rcode=%d(decimal)", static_cast<int>(err));
    // Callers get this fixed value for any failure to open the queue; the actual status appears
    // only in the trace.
    return 0xFFFF;
  }
  SMLSSetStatus(taskCookie, nullptr, TXT_TASK_RUNNING, MTATaskName(taskCookie));
  SMLSTraceLog(OSH_TR, taskCookie, TXT_TASK_RUNNING, MTATaskName(taskCookie));
  return NOERROR;
}

STATUS OSHShutdown(int taskCookie, OshSession* s, int /*synchronous*/) {
  FnTrace tr(taskCookie, "OSHShutdown");
  SMLSQuickLog(OSH_LOG, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  KviCleanup();
  // The handle is null when the queue was never opened, which lets the shutdown also run after a
  // failed start.
  if (s->queue.hDB != NULLHANDLE) {
    const STATUS err = WQOutbCloseMessageQueue(&s->queue);
    if (err != NOERROR)
      SMLSTraceLogText(OSH_TR, taskCookie, "WQOutbCloseMessageQueue() failed, rcode=%d(decimal)", static_cast<int>(err));
  }
  SMLSQuickLog(OSH_EV, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SMTP_TASK_SHUT_DOWN, MTATaskName(taskCookie));
  return MTAEndTask(taskCookie, OSH_LOG, OSH_TR);
}

namespace {

OshSession* Session(const MTATaskLoop* loop) { return static_cast<OshSession*>(loop->state); }

STATUS Start(MTATaskLoop* loop) {
  const STATUS err = OSHStartup(loop->task, Session(loop));
  if (err != NOERROR) {
    SMLSQuickLogText(OSH_EV, SMLS_LEVEL_MINIMAL, loop->task, err, "OSHStartup() failed");
    SMLSQuickLogText(OSH_EV, SMLS_LEVEL_MINIMAL, loop->task, 0, "Call OSHShutdown()");
    return err;
  }
  return NOERROR;
}

MTALoopStep Refresh(MTATaskLoop* loop) {
  // Mode 2 rereads the settings without the start-up part. An open dispatch is not affected, as
  // Work returns only after its list has been handled.
  OSHGetConfigData(Session(loop), loop->task, 2);
  return MTA_LOOP_IDLE;
}

// QCMD_DISPATCH_LIST: sends the next hop of the slot whose handle the data
// carries and tells sendcontrol how it went.
MTALoopStep Work(MTATaskLoop* loop) {
  if (loop->code != QCMD_DISPATCH_LIST) return MTA_LOOP_UNKNOWN;
  OshSession* s = Session(loop);
  const int cookie = loop->task;
  WORD h = 0;
  // If the data is too short for a handle, h stays 0, no slot is locked and the dispatch is
  // answered as failed.
  if (loop->length >= sizeof h) std::memcpy(&h, loop->data, sizeof h);
  s->slot = h != NULLHANDLE ? static_cast<OutbHandlerSlot*>(OSLockObject(h)) : nullptr;
  int r = LIST_FATAL;
  if (s->slot != nullptr) {
    SMLSSetStatus(cookie, nullptr, TXT_SENDING_MAIL, s->slot->domain);
    SMLSQuickLog(OSH_EV, SMLS_LEVEL_NORMAL, cookie, 0, TXT_SENDING_MAIL, s->slot->domain);
    SMLSTraceLog(OSH_TR, cookie, TXT_SENDING_MAIL, s->slot->domain);
    // Each dispatch starts with nothing open. OSHSendMail closes its connection before it returns,
    // so none is carried over to the next hop.
    s->flags = 0;
    r = OSHSendMail(s, cookie);
    // The slot is unlocked and forgotten before the answer goes out, so this task no longer
    // touches it once sendcontrol hears the result.
    OSUnlockObject(h);
    s->slot = nullptr;
  }
  // Sent even when the slot could not be locked, so sendcontrol gets an answer to every dispatch.
  // Only OSH_OK counts as complete.
  const STATUS e = MTAPutMsg(cookie, mtaGetParentMQhandle(cookie),
                             QCMD_SEND(r == OSH_OK ? QCMD_XMIT_COMPLETE : QCMD_XMIT_FAILED), 0, nullptr);
  if (e != NOERROR) SMLSQuickLogText(OSH_LOG, SMLS_LEVEL_NORMAL, cookie, e, "MTAPutMsg() error, rcode=%d", static_cast<int>(e));
  return MTA_LOOP_IDLE;
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  // The parent is notified only when the task ends by itself; in the other cases this step is
  // skipped and the same shutdown follows.
  if (how == MTA_END_ASYNC) MTANoticeChildExit(loop->task);
  return OSHShutdown(loop->task, Session(loop), how == MTA_END_ORDERED ? 1 : 0);
}

void Idle(MTATaskLoop* loop) { SMLSSetStatus(loop->task, nullptr, TXT_IDLE); }

const MTATaskHooks kSendWorker = {
    .traceClass = OSH_TR, .firstWaitMs = OSH_WAIT_MS, .unexpectedLogFlags = OSH_LOG, .waitFailureCall = nullptr,
    .options = MTA_TASK_WAIT_FAILURE_ENDS | MTA_TASK_START_FAILURE_NOTICED,
    .eventLogFlags = OSH_EV, .refreshLogLevel = SMLS_LEVEL_NORMAL,
    .start = Start, .afterWait = nullptr, .poll = nullptr, .refresh = Refresh, .work = Work, .end = End, .idle = Idle};

}  // namespace

// The session is passed as the loop's state, and the hooks get it back through Session().
STATUS SMTPOSHThread(const char* argumentText) { return MTARunTask(argumentText, kSendWorker, &theSession); }
