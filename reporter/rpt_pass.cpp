// The two house-keeping passes: list the messages this task finishes, hand
// each to its handler and carry out the outcome (purge, requeue, moved),
// then publish the waiting and dead counts as statistics.
#include <cstdio>

#include "addin.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "rpt.h"

namespace {

// Kept as a macro so that the trace shows the line of the failing call.
#define RPT_API(task, sts, call) SMLSTraceLogAPI(RPT_TR, (task), (sts), (call), __LINE__, __FILE__)

using ListFn = STATUS (*)(const WQSQueue*, WQSMsgList*, WORD*);
using FreeFn = STATUS (*)(WQSMsgList*);

// What differs between the two passes, so that RPTMainLoop is written once. The functions of a row
// belong together: a list made by one of its three list functions is released with its freeList.
struct PassRow {
  const char* entering;
  ListFn hkList;
  ListFn waitingList;
  ListFn deadList;
  FreeFn freeList;
  const char* freeName;
  // The outbound pass replaces the statistics and the inbound pass adds to them, so both queues
  // share one figure: 3 waiting outbound and 2 inbound publish 5. This holds only if the outbound
  // pass runs first, as RPTSweep does.
  WORD statFlags;
  bool inbound;
};

const PassRow kOutbound = {"Entering RPTMainLoop(OUTBOUND)", WQOutbHKCreateMsgList, WQOutbHKCreateWaitingMsgList,
                           WQOutbHKCreateDeadMsgList, WQOutbHKFreeMsgList, "WQOutbHKFreeMsgList() failure",
                           ST_REPLACE, false};
const PassRow kInbound = {"Entering RPTMainLoop(INBOUND)", WQInbHKCreateMessageList, WQInbHKCreateWaitingMsgList,
                          WQInbHKCreateDeadMsgList, WQInbHKFreeMessageList, "WQInbHKFreeMessageList() failure",
                          ST_REPLACE | ST_ADD, true};

void Stat(const char* name, WORD flags, LONG value) { StatUpdate("MTA", name, flags, VT_LONG, &value); }

// Lists, counts and frees one statistic's list; 0 or the failing status.
STATUS CountInto(MTATaskCookie task, const PassRow& row, const WQSQueue* q, ListFn fn, const char* stat,
                 STATUS* freeSts) {
  // Two kinds of failure are kept apart: a list that cannot be made ends the pass, while one that
  // cannot be freed is logged and handed back through freeSts after the count has been published.
  WQSMsgList list{};
  WORD count = 0;
  const STATUS sts = fn(q, &list, &count);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQCreateMsgList()");
    return sts;
  }
  Stat(stat, row.statFlags, count);
  *freeSts = row.freeList(&list);
  if (*freeSts != NOERROR) SMLS_LOG_FAILURE(task, row.freeName, *freeSts);
  return NOERROR;
}

}  // namespace

STATUS RPTMainLoop(MTATaskCookie task, DWORD command, const void*, WORD) {
  // An empty or unknown command is no error, since a failing status from here makes RPTSweep's
  // caller end the task.
  if (command == RPT_PASS_NONE) return NOERROR;
  if (command != RPT_PASS_OUTBOUND && command != RPT_PASS_INBOUND) {
    SMLSTraceLogText(RPT_TR, task, "Unknown RPT QCMD: %08lX", static_cast<unsigned long>(command));
    return NOERROR;
  }
  RPTCntrl_t* b = RPTBlock(task);
  const PassRow& row = command == RPT_PASS_OUTBOUND ? kOutbound : kInbound;
  const WQSQueue* q = row.inbound ? &b->inbQueue : &b->outbQueue;
  SMLSTraceLogText(RPT_TR, task, row.entering);
  WQSMsgList list{};
  WORD count = 0;
  // A snapshot of the work: messages finished by others after this point wait for the next pass.
  STATUS sts = row.hkList(q, &list, &count);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQHKCreateMsgList()");
    return sts;
  }
  if (count > 0) {
    if (row.inbound) {
      SMLSSetStatus(task, nullptr, TXT_PROCESSING_INBOUND_HOUSE_KEEPING);
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_PROCESSING_INBOUND_HOUSE_KEEPING);
    } else {
      SMLSSetStatus(task, nullptr, TXT_PROCESSING_OUTBOUND_HOUSE_KEEPING);
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_PROCESSING_OUTBOUND_HOUSE_KEEPING);
    }
    // A failure while handling messages is logged but does not end the pass. sts is set anew by
    // the free below, and the statistics are still brought up to date.
    sts = row.inbound ? RPTProcessInbMsgList(task, &list, count) : RPTProcessOutbMsgList(task, &list, count);
    if (sts != NOERROR)
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_MINIMAL, task, 0, MTAPlainText::OfStatus(sts));
    else
      SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_MESSAGES_PROCESSED, static_cast<int>(count));
  }
  sts = row.freeList(&list);
  if (sts != NOERROR) {
    if (row.inbound)
      SMLS_LOG_FAILURE(task, row.freeName, sts);
    else
      RPT_API(task, sts, "WQOutbHKFreeMsgList()");
  }
  STATUS last = NOERROR;
  // Counted after the messages were handled, so entries that have just been made dead are already
  // in the figures.
  if ((sts = CountInto(task, row, q, row.waitingList, "Smtp.Waiting", &last)) != NOERROR) return sts;
  if ((sts = CountInto(task, row, q, row.deadList, "Smtp.Dead", &last)) != NOERROR) return sts;
  return last;
}

namespace {

// Carries out one handler outcome; the status of the queue call.
STATUS CarryOut(MTATaskCookie task, bool inbound, WQMsg* msg, int outcome, WORD newState, NOTEID noteId) {
  const char* label = "MTA internal message Id";
  const unsigned long nid = static_cast<unsigned long>(noteId);
  STATUS sts = NOERROR;
  // The outcome is compared by its low 14 bits; any higher bits are ignored here and appear only
  // in the trace of an unknown outcome.
  const int n = outcome & 0x3FFF;
  if (n == RPT_OUT_UNREAD) {
    if (msg->wqs.hNote == NULLHANDLE) {
      SMLSTraceLogText(RPT_TR, task, inbound ? "Internal WQ Error, invalid Note Handle, continuing"
                                             : "Interal WQ Error, continuing");
      return NOERROR;
    }
    // The state could not be read, so no handler can deal with the entry. It is made dead instead
    // of coming back unread at each pass.
    sts = inbound ? WQInbHKReQueueMessage(msg, WQ_MSG_DEAD) : WQOutbHKReQueueMessage(msg, WQ_MSG_DEAD);
    if (sts != NOERROR) RPT_API(task, sts, "WQHKReQueueMessage()");
    return sts;
  }
  // The handler has already put the message into the outbound queue, so there is nothing to purge
  // or requeue. For an outbound message this outcome is not expected and ends in the dead state
  // below.
  if (n == RPT_OUT_MOVED && inbound) {
    SMLSTraceLogText(RPT_TR, task, "%s: %08lX Moved to %s", label, nid, "smtpobwq.zdb");
    return NOERROR;
  }
  // Must come before the purge and requeue calls, which need an open message.
  if (msg->wqs.hNote == NULLHANDLE) {
    // A failed bounce closed the message unchanged: it stays in its state.
    SMLSTraceLogText(RPT_TR, task, "%s: %08lX left in its state", label, nid);
    return NOERROR;
  }
  if (n == RPT_OUT_PURGE) {
    sts = inbound ? WQInbHKPurgeMessage(msg) : WQOutbHKPurgeMessage(msg);
    if (sts != NOERROR)
      RPT_API(task, sts, "WQHKPurgeMessage()");
    else
      SMLSTraceLogText(RPT_TR, task, "%s: %08lX Purged", label, nid);
    return sts;
  }
  if (n == RPT_OUT_REQUEUE) {
    sts = inbound ? WQInbHKReQueueMessage(msg, newState) : WQOutbHKReQueueMessage(msg, newState);
    if (sts != NOERROR)
      RPT_API(task, sts, "WQHKReQueueMessage()");
    else
      SMLSTraceLogText(RPT_TR, task, "%s: %08lX Requeued", label, nid);
    return sts;
  }
  if (!inbound) SMLSTraceLogText(RPT_TR, task, "RPTProcessOutbMsg() failed %d", outcome);
  // An outcome that is not known ends as dead, so the message is neither lost by a purge nor tried
  // again for ever.
  sts = inbound ? WQInbHKReQueueMessage(msg, WQ_MSG_DEAD) : WQOutbHKReQueueMessage(msg, WQ_MSG_DEAD);
  if (sts != NOERROR)
    RPT_API(task, sts, "WQHKReQueueMessage()");
  else
    SMLSTraceLogText(RPT_TR, task, "%s: %08lX Requeued as DEAD", label, nid);
  return inbound ? NOERROR : sts;
}

STATUS ProcessList(MTATaskCookie task, bool inbound, WQSMsgList* list, WORD count) {
  STATUS last = NOERROR;
  // The quit flag is looked at between messages, never within one, so a message that was begun is
  // always carried through to its outcome.
  for (WORD i = 0; i < count && mtaGetQuitNowFlag(task) == 0; ++i) {
    // Fresh for every round, so no handle or count of the previous message is carried over.
    WQMsg msg{};
    STATUS sts = inbound ? WQInbHKOpenMessage(list, i, &msg) : WQOutbHKOpenMessage(list, i, &msg);
    if (sts != NOERROR || msg.wqs.hNote == NULLHANDLE) {
      RPT_API(task, sts, "WQHKOpenMessage()");
      // One message that cannot be opened does not hold up the rest of the list; it stays in the
      // queue as it was.
      continue;
    }
    WORD newState = 0;
    NOTEID noteId = 0;
    const int outcome = inbound ? RPTProcessInbMsg(task, &msg, &newState, &noteId)
                                : RPTProcessOutbMsg(task, &msg, &newState, &noteId);
    // Each round replaces the status, so the result describes the last message carried out and not
    // the list as a whole.
    last = CarryOut(task, inbound, &msg, outcome, newState, noteId);
  }
  return last;
}

}  // namespace

STATUS RPTProcessInbMsgList(MTATaskCookie task, WQSMsgList* list, WORD count) {
  return ProcessList(task, true, list, count);
}

STATUS RPTProcessOutbMsgList(MTATaskCookie task, WQSMsgList* list, WORD count) {
  return ProcessList(task, false, list, count);
}
