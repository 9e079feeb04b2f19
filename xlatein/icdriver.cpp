// The message conversion driver: for each message of the current list,
// opened and its attempt counted by the batch's plan (icbatch.h), it opens
// a new MAIL.BOX message, converts envelope, headers and body, makes one
// mailbox message (or one per recipient group when the recipients do not
// fit the summary) and a relay copy of what belongs elsewhere, and hands
// them with the queued message to the batch, which stores them and then
// closes the queued message in its next state.
//
// A storage failure while storing (full disk, busy or read-only database)
// requeues the message; local recipients whose mailbox message was stored
// are marked done first, so that a requeue neither loses nor repeats one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chhelpers.h"
#include "encapsulate.h"
#include "ic.h"
#include "icbatch.h"
#include "icencap.h"
#include "mailmsg.h"
#include "mta_ctx.h"
#include "ossettings.h"
#include "zdbnote.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

// Marks the recipients of a stored mailbox message done in the queue.
void MarkStored(int task, RecipDesc* recipients) {
  MsgState& ms = MS(task);
  for (RecipNode* n = recipients->head; n; n = n->next)
    if (n->index >= 0) WQInbPurgeRecipient(ms.msg, static_cast<WORD>(n->index), 0);
  ms.localDone = 1;
}

STATUS ICResetSummarySize(int task) {
  MsgState& ms = MS(task);
  if (ms.resentTo.head || ms.apparentlyTo.head) ms.summaryTotal -= ms.to.total;
  if (ms.resentCc.head) ms.summaryTotal -= ms.cc.total;
  if (ms.resentBcc.head) ms.summaryTotal -= ms.bcc.total;
  if (ms.resentReplyTo.head) ms.summaryTotal -= ms.replyTo.total;
  return NOERROR;
}

STATUS ICCopyMessage(int task, HANDLE* notes, DWORD n) {
  MsgState& ms = MS(task);
  notes[0] = ms.note;
  for (DWORD i = 1; i <= n; ++i) {
    HANDLE copy = NULLHANDLE;
    STATUS err = ZDBNoteCopy(ms.note, &copy);
    if (err == NOERROR) err = NoteSetOrigin(copy, ms.mailbox);
    if (err != NOERROR) {
      if (copy) ZDBNoteClose(copy);
      for (DWORD k = 1; k < i; ++k) ZDBNoteClose(notes[k]);
      return IC_STS_NOMEM;
    }
    notes[i] = copy;
  }
  return NOERROR;
}

}  // namespace

STATUS ICCheckMsgSplit(int task) {
  MsgState& ms = MS(task);
  ICResetSummarySize(task);
  const char* from = ms.from ? ms.from : ms.apparentlyFrom ? ms.apparentlyFrom : ms.originator;
  // What the subject, the date and the originator leave; none when they
  // fill the summary themselves.
  const size_t taken = (ms.subject ? std::strlen(ms.subject) : 0) + 8 + (from ? std::strlen(from) : 0);
  ms.budget = taken < IC_SUMMARY_LIMIT ? IC_SUMMARY_LIMIT - static_cast<DWORD>(taken) : 0;
  ms.split = ms.truncate = 0;
  if (ms.summaryTotal <= IC_SUMMARY_LIMIT) return NOERROR;
  if (ms.budget < ms.envelope.total) {
    ms.split = 1;
  } else {
    ms.truncate = 1;
    ms.runningTotal = ms.envelope.total;
  }
  return NOERROR;
}

STATUS ICWriteMsg(int task, STATUS status, RecipDesc* recipients) {
  MsgState& ms = MS(task);
  STATUS result = status == IC_STS_EOD ? NOERROR : status;
  if ((status == NOERROR || status == IC_STS_EOD) && ms.accepted > 0) {
    // Stored with the batch; a failure to store requeues the message then,
    // with these recipients as they were.
    const STATUS err = ICBatchAddDocument(task, recipients);
    if (err == NOERROR) {
      MarkStored(task, recipients);
    } else {
      IC_TRACE(task, err, "ICBatchAddDocument()");
      result = static_cast<STATUS>(ERR(err) | IC_MSGFAIL);
    }
  }
  if (ms.note) {
    const STATUS err = MailCloseMessage(ms.note);
    if (err != NOERROR) IC_TRACE(task, err, "MailCloseMessage()");
    ms.note = NULLHANDLE;
  }
  return result;
}

STATUS ICNoSplitMsg(int task, RecipDesc* recipients) {
  STATUS err = ICPutEnvelope(task, recipients);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICConvertEnvelope()");
  } else {
    err = ICPutHeaders(task);
    if (err != NOERROR) IC_TRACE(task, err, "ICGetHeaders()");
  }
  const STATUS w = ICWriteMsg(task, err, recipients);
  if (w != NOERROR) IC_TRACE(task, w, "ICWriteMsg()");
  return err != NOERROR ? err : w;
}

STATUS ICSplitMsg(int task) {
  MsgState& ms = MS(task);
  RecipDescNode* groups = static_cast<RecipDescNode*>(ICHMallocGSM(RECIP_ALLOC, sizeof(RecipDescNode), task));
  if (!groups) return IC_STS_NOMEM;
  DWORD n = 0;
  STATUS err = ICAddRecipDesc(task, groups, &n);
  HANDLE* notes = nullptr;
  if (err == NOERROR) {
    notes = static_cast<HANDLE*>(ICHMallocGSM(MSGSPT_HMSGNODE, sizeof(HANDLE) * (n + 1), task));
    if (!notes) err = IC_STS_NOMEM;
  }
  if (err == NOERROR) err = ICCopyMessage(task, notes, n - 1);
  if (err == NOERROR) {
    DWORD k = 0;
    RecipDescNode* g = groups;
    for (; g && k < n; g = g->next, ++k) {
      ms.note = notes[k];
      notes[k] = NULLHANDLE;
      err = ICNoSplitMsg(task, g->list);
      // The first failing group ends the split and decides the message.
      if (err != NOERROR) {
        ++k;
        break;
      }
    }
    for (; k < n; ++k)
      if (notes[k]) MailCloseMessage(notes[k]);
  }
  ICHFreeGSM(notes, task);
  ICDelRecipDescList(task, groups);
  return err;
}

STATUS ICInitMsg(int task, MsgState* ms) {
  ICHSTATE* st = ICState(task);
  STATUS err = MailCreateMessage(ms->mailbox, &ms->note);
  if (err != NOERROR) {
    IC_TRACE(task, err, "MailCreateMessage()");
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err)));
    return err;
  }
  // The queued message is open and its attempt counted (ICBatchPlan).
  const char* id = ms->msg->id;
  ms->queueId = ICAllocString(WQID, task, id);
  if (!ms->queueId) {
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_NOMEM));
    MailCloseMessage(ms->note);
    ms->note = NULLHANDLE;
    return IC_STS_NOMEM;
  }
  WQInbGetRecipientCount(ms->msg, &ms->recipCount);
  BOOL trusted = FALSE_;
  WQInbGetPeerTrustedItem(ms->msg, &trusted);
  ms->trusted = trusted ? 1 : 0;
  ms->flags = MS_HEADER_MODE;
  ms->summaryTotal = ms->runningTotal = ms->budget = 0;
  ms->split = ms->truncate = 0;
  ms->headerLen = 0;
  ms->originator = ms->from = ms->apparentlyFrom = ms->resentFrom = nullptr;
  RecipDesc* lists[] = {&ms->envelope, &ms->to, &ms->cc, &ms->bcc, &ms->replyTo, &ms->rrt, &ms->apparentlyTo,
                        &ms->resentTo, &ms->resentCc, &ms->resentBcc, &ms->resentReplyTo, &ms->relays};
  for (RecipDesc* l : lists) l->total = l->longest = 0;
  ms->dateSet = ms->postedDateSet = ms->resentDateSet = 0;
  ms->subject = nullptr;
  ms->returnReceipt = 0;
  ms->accepted = ms->relayCount = ms->receivedCount = 0;
  ms->receivedLimit = IC_RECEIVED_LIMIT;
  ms->decodeLen = ms->cscvtLen = 0;
  ms->lastFailure = NOERROR;
  ms->localDone = 0;
  ms->headersRead = 0;
  ms->decoderState = 0;
  ms->attachNum = 0;
  ms->tempFile = nullptr;
  ms->tempPath[0] = '\0';
  ms->uudName = nullptr;
  ms->attachInfo = nullptr;
  ms->uudMode = 0;
  smtp_init_binhex_dec_state(&ms->binhex);
  ms->binhexRestAt = ms->binhexRestLen = 0;
  ms->decodedTotal = ms->partCount = ms->repairs = ms->textCarry = 0;
  ms->heldCRLF = 0;
  ms->depth = ms->plainBody = ms->partEnded = ms->partEmpty = 0;
  ms->macFormats = OSSettingNumber(OS_SET_ENABLE_MAC) != 0 ? 1 : 0;
  CHLogMsgText(task, SMLS_LEVEL_INFORMATIONAL, ms->macFormats ? "Mac enabled" : "Mac disabled");
  ms->textAttachments = OSSettingNumber(OS_SET_TEXTATTACHMENT) != 0 ? 1 : 0;
  (void)st;
  return NOERROR;
}

STATUS ICConvertMsg(int task) {
  MsgState& ms = MS(task);
  const STATUS e = ICGetEnvelope(task);
  if (e != NOERROR) {
    IC_TRACE(task, e, "ICConvertEnvelope()");
    return e;
  }
  STATUS b = NOERROR;
  if (ms.envelope.head) {
    b = ICGetHeaders(task);
    if (b != NOERROR) IC_TRACE(task, b, "ICGetHeaders()");
    if (b == NOERROR) {
      ICCheckMsgSplit(task);
      b = ICConvertBody(task);
      if (b != NOERROR) IC_TRACE(task, b, "ICConvertBody()");
      if (b == NOERROR || b == IC_STS_EOD) {
        if (ms.split) {
          b = ICSplitMsg(task);
          if (b != NOERROR) IC_TRACE(task, b, "ICSplitMsg()");
        } else {
          b = ICNoSplitMsg(task, &ms.envelope);
        }
      }
    }
  }
  STATUS c = NOERROR;
  // A storage failure of the local part requeues the message before
  // anything is relayed; the relay runs in the next attempt.
  if (ms.relays.head && !(b & IC_MSGFAIL)) {
    c = ICPutRelays(task);
    if (c != NOERROR) IC_TRACE(task, c, "ICPutRelays()");
  }
  if (b & IC_MSGFAIL) return b;
  const STATUS local = static_cast<STATUS>(b & 0x3FFF);
  if (local != NOERROR && local != IC_STS_EOD) {
    // A content failure of the local part fails the message; a relay
    // failure that asks for a requeue still requeues it.
    return (c & IC_MSGFAIL) ? c : local;
  }
  return c;
}

STATUS FreeMsgState(int task) {
  MsgState& ms = MS(task);
  char** texts[] = {&ms.originator, &ms.from, &ms.apparentlyFrom, &ms.resentFrom,
                    &ms.subject,    &ms.messageId, &ms.queueId};
  for (char** t : texts) {
    ICHFreeGSM(*t, task);
    *t = nullptr;
  }
  RecipDesc* lists[] = {&ms.envelope, &ms.to, &ms.cc, &ms.bcc, &ms.replyTo, &ms.rrt, &ms.apparentlyTo,
                        &ms.resentTo, &ms.resentCc, &ms.resentBcc, &ms.resentReplyTo, &ms.relays};
  for (RecipDesc* l : lists) ICDelRecips(task, l);
  return NOERROR;
}

STATUS ICTermMsg(int task, STATUS s) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ms.dateSet = ms.resentDateSet = ms.postedDateSet = 0;
  // Every mailbox message made and not handed to the batch is closed.
  if (ms.note) {
    MailCloseMessage(ms.note);
    ms.note = NULLHANDLE;
  }
  if ((s & IC_MSGFAIL) && ERR(s) != NOERROR) ms.lastFailure = static_cast<STATUS>(ERR(s) & 0x3FFF);
  // The queued message, its documents and its relay copy wait for the
  // batch's commits; so does the database of an encapsulated document.
  const bool due = ICBatchEnd(task, s);
  // No temporary file outlives its message.
  ICDropTempFile(task);
  pop_mstate(task, nullptr, st->mstate);
  st->mstate = nullptr;
  ICReinitIO(&st->io);
  FreeMsgState(task);
  return due ? ICBatchCommit(task) : NOERROR;
}

STATUS ICConvertMsgs(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  SMLSTraceLogText(IC_TR, task, "in ICConvertMsgs()");
  ICBatch batch;
  st->batch = &batch;
  ICBatchCheckMarks(task);
  STATUS result = NOERROR;
  WORD next = 0;
  while (!mtaGetQuitNowFlag(task)) {
    // Each plan takes at least one entry, or plans at least one message.
    if (batch.planned.empty()) {
      if (next >= ms.count) break;
      next = ICBatchPlan(task, next);
      continue;
    }
    ICBatchNext(task);
    ICLogf(task, SMLS_LEVEL_VERBOSE, "Converting Message #: %d", ms.index + 1);
    result = ICInitMsg(task, &ms);
    if (result != NOERROR || !ms.queueId) {
      ICBatchAbandon(task);
      continue;
    }
    int done = 0;
    STATUS s = ICBatchBegun(task, &done);
    if (s == NOERROR && !done) {
      st->io.streamState = 1;
      s = ICConvertMsg(task);
    } else if (s != NOERROR) {
      s = static_cast<STATUS>(ERR(s) | IC_MSGFAIL);
    }
    result = ICTermMsg(task, s);
    if (result != NOERROR) IC_TRACE(task, result, "ICTermMsg()");
  }
  // The task must quit: what was planned and not begun is not counted.
  ICBatchWithdraw(task);
  const STATUS last = ICBatchCommit(task);
  if (last != NOERROR) {
    IC_TRACE(task, last, "ICBatchCommit()");
    result = last;
  }
  st->batch = nullptr;
  return result;
}
