// sendcontrol: start-up, the main loop (messages, the 15-second tick,
// refresh and dispatch), worker start, the take-back of next hops from
// workers that ended, and the shutdown.  See osc_control.h.
#include "osc_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "addin.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "osmem.h"

namespace {

OscState theState;

// Entry and exit trace lines of this module's functions.
struct FnTrace : SMLSFunctionTrace {
  FnTrace(int cookie, const char* name) : SMLSFunctionTrace(OSC_TR, cookie, name) {}
};

OutbHandlerSlot* SlotOfWorker(OscState* state, int worker) {
  if (state->slots == nullptr || !mtaIsValidTask(worker)) return nullptr;
  const char* name = mtaGetTaskName(worker);
  for (DWORD i = 0; i < state->maxWorkers; ++i)
    if (state->slots[i] != nullptr && MTAstricmp(state->slots[i]->name, name) == 0) return state->slots[i];
  return nullptr;
}

void CountBusy(OscState* state) {
  WORD busy = 0;
  for (DWORD i = 0; state->slots != nullptr && i < state->maxWorkers; ++i)
    if (state->slots[i] != nullptr && state->slots[i]->hDomainRecord != NULLHANDLE) ++busy;
  state->busy = busy;
  state->availability = busy < state->maxWorkers ? OSC_AVAILABLE : OSC_ALL_BUSY;
}

// True when another slot holds the same record handle (a record that the
// worker released may have been freed and its handle given to a new one).
bool HandleInOtherSlot(const OscState* state, const OutbHandlerSlot* slot) {
  for (DWORD i = 0; state->slots != nullptr && i < state->maxWorkers; ++i)
    if (state->slots[i] != nullptr && state->slots[i] != slot && state->slots[i]->hDomainRecord == slot->hDomainRecord)
      return true;
  return false;
}

// Frees a slot.  With takeBack, its next hop is given back too (the worker
// is gone, never got it, or answered without releasing it).
void ReleaseSlot(OscState* state, OutbHandlerSlot* slot, bool takeBack = true) {
  if (takeBack && slot->hDomainRecord != NULLHANDLE && !HandleInOtherSlot(state, slot))
    WQOutbReleaseDomainRecord(&state->list, slot->hDomainRecord);
  slot->hDomainRecord = NULLHANDLE;
  slot->pDomainRecord = nullptr;
  slot->domain[0] = '\0';
  CountBusy(state);
}

void ProcessFatalError(int taskCookie, const char* function, STATUS status) {
  SMLSQuickLog(OSC_LOG, SMLS_LEVEL_NORMAL, taskCookie, status, TXT_FATAL_FUNCTION_ERROR, function);
  SMLSTraceLogText(OSC_TR, taskCookie, "Function [%s] returned fatal error [%d]", function, static_cast<int>(status));
}

}  // namespace

void OSCGetConfigData(OscState* state, int taskCookie, int mode) {
  FnTrace tr(taskCookie, "OSCGetConfigData");
  if (MTARefreshTaskConfig(taskCookie, mode == 2)) {
    const Config& c = MTATaskConfig();
    smtp_pd_read_config(&state->cfg, c, mode == 1);
    if (mode == 1) state->maxWorkers = std::min<DWORD>(c.SMTPMaxOutbTasks, OSC_MAX_WORKERS);
  }
  SMLSTraceLogText(OSC_TR, taskCookie,
                   "Config Data: Max OUTB Task Process=%lu, SMTP local domain = %s,                 host name = %s",
                   static_cast<unsigned long>(state->maxWorkers), state->cfg.domain, state->cfg.hostName);
}

void OSCCleanStartupMem(OscState* state) {
  MTAFreeSlots(state->slots, state->hSlotTable, state->maxWorkers, &OutbHandlerSlot::Handle);
}

STATUS OSCStartup(int taskCookie, OscState* state) {
  FnTrace tr(taskCookie, "OSCStartup");
  mtaPutTaskState(taskCookie, 1);
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  state->availability = OSC_AVAILABLE;
  state->pending = 1;
  OSCGetConfigData(state, taskCookie, 1);
  if (state->maxWorkers == 0) {
    SMLSTraceLog(OSC_TR, taskCookie, TXT_NO_OUTBOUND_TASKS);
    return TXT_NO_OUTBOUND_TASKS.number;
  }
  STATUS err = WQOutbOpenMessageQueue(&state->queue);
  if (err != NOERROR) {
    SMLSTraceLogText(OSC_TR_WQ, taskCookie, "WQOutbOpenMessageQueue() failed, rcode=%d(decimal)", static_cast<int>(err));
    return err;
  }
  state->flags |= OSC_QUEUE_OPEN;
  err = WQOutbInitDomainList(&state->queue, &state->list);
  if (err != NOERROR) {
    SMLSTraceLogText(OSC_TR_WQ, taskCookie, "WQOutbInitDomainList() failed, rcode = %d(decimal)", static_cast<int>(err));
    return err;
  }
  state->flags |= OSC_LIST_READY;
  err = MTAAllocSlots(state->slots, state->hSlotTable, state->maxWorkers, MEMTYPE_OSC_SLOTTABLE, MEMTYPE_OUTBSLOT,
                      &OutbHandlerSlot::Handle, "sendworker");
  if (err != NOERROR) {
    SMLSTraceLog(OSC_TR, taskCookie, TXT_INSUFFICIENT_MEMORY);
    return err;
  }
  SMLSSetStatus(taskCookie, nullptr, TXT_TASK_RUNNING, MTATaskName(taskCookie));
  SMLSTraceLog(OSC_TR, taskCookie, TXT_TASK_RUNNING, MTATaskName(taskCookie));
  return NOERROR;
}

STATUS OSCStartHandler(int taskCookie, int* childCookie, OscState* state, int slotIndex) {
  FnTrace tr(taskCookie, "OSCStartHandler");
  const MTAWorkerStart sendWorker = {
      "sendworker", static_cast<WORD>(MTA_MEMTYPE_SENDCONTROL + slotIndex), OSC_WORKER_STARTED, OSC_EV, OSC_TR,
      [](MTATaskCookie cookie, STATUS err, const char* call) {
        SMLSQuickLogText(OSC_LOG, SMLS_LEVEL_NORMAL, cookie, err, "%s failed, rcode=%d(decimal)", call,
                         static_cast<int>(err));
      }};
  return MTAStartWorker(taskCookie, state->slots[slotIndex]->name, sendWorker, childCookie);
}

STATUS OSCRefreshDomainList(OscState* state, int taskCookie) {
  FnTrace tr(taskCookie, "OSCRefreshDomainList");
  const STATUS sts = WQOutbUpdateDomainList(&state->list);
  if (sts == WQ_MAIL_PENDING) {
    state->pending = 1;
    SMLSTraceLogText(OSC_TR, taskCookie, "The updated domain list has pending mail.");
    return NOERROR;
  }
  state->pending = 0;
  if (sts == WQ_NO_MAIL_PENDING) {
    SMLSTraceLogText(OSC_TR, taskCookie, "No outbound mail pending in work queue.");
    return NOERROR;
  }
  SMLSTraceLogText(OSC_TR_WQ, taskCookie, "WQOutbUpdateDomainList failed, rcode = %d(decimal)", static_cast<int>(sts));
  SMLSQuickLogText(OSC_LOG, SMLS_LEVEL_NORMAL, taskCookie, sts, "WQOutbUpdateDomainList failed, rcode = %d(decimal)",
                   static_cast<int>(sts));
  return sts;
}

STATUS OSCDispatchList(OscState* state, int taskCookie) {
  FnTrace tr(taskCookie, "OSCDispatchList");
  HANDLE hRecord = NULLHANDLE;
  char* name = nullptr;
  WORD len = 0;
  STATUS sts = WQOutbGetSafeMessageListHandle(&state->list, &hRecord, &name, &len);
  if (sts == WQ_NOTHING_TO_DISPATCH) {
    state->pending = 0;
    return NOERROR;
  }
  if (sts != NOERROR) {
    ProcessFatalError(taskCookie, "OSCWQGetSafeListHandle", sts);
    return sts;
  }
  state->hDomainRecord = hRecord;
  state->name = name;
  state->nameLen = len;

  int slotIndex = -1;
  MTATaskCookie worker = NULLTASKCONTEXT;
  for (DWORD i = 0; i < state->maxWorkers && slotIndex < 0; ++i) {
    OutbHandlerSlot* slot = state->slots[i];
    if (slot->hDomainRecord != NULLHANDLE) continue;
    const MTATaskCookie c = MTAFindChildByName(taskCookie, slot->name);
    if (c == NULLTASKCONTEXT || mtaGetTaskState(c) == OSC_WORKER_IDLE || mtaGetTaskState(c) == OSC_WORKER_STARTED) {
      slotIndex = static_cast<int>(i);
      worker = c;
    }
  }
  OutbHandlerSlot scratch{};
  if (slotIndex < 0) {
    scratch.hDomainRecord = hRecord;
    ReleaseSlot(state, &scratch);
    state->availability = OSC_ALL_BUSY;
    SMLSTraceLogText(OSC_TR, taskCookie, "OSCStartHandler() failed, rcode=%d", 0xFFFF);
    return 0xFFFF;
  }
  OutbHandlerSlot* slot = state->slots[slotIndex];
  if (worker == NULLTASKCONTEXT) {
    sts = OSCStartHandler(taskCookie, &worker, state, slotIndex);
    if (sts != NOERROR) {
      scratch.hDomainRecord = hRecord;
      ReleaseSlot(state, &scratch);
      return sts;
    }
    SMLSTraceLogText(OSC_TR, taskCookie, "OSCStartHandler(), started a new handler");
  }
  slot->hDomainRecord = hRecord;
  slot->pDomainRecord = nullptr;
  const WORD n = len > 511 ? 511 : len;
  std::memcpy(slot->domain, name, n);
  slot->domain[n] = '\0';
  CountBusy(state);

  WORD handle = slot->Handle;
  sts = MTAPutMsg(taskCookie, mtaGetChildMQhandle(worker), QCMD_SEND(QCMD_DISPATCH_LIST), sizeof handle, &handle);
  if (sts != NOERROR) {
    SMLSQuickLogText(OSC_LOG, SMLS_LEVEL_NORMAL, taskCookie, sts, "MTAPutMsg() error, rcode=%d", static_cast<int>(sts));
    ReleaseSlot(state, slot);
    return 0xFFFF;
  }
  mtaPutTaskState(worker, OSC_WORKER_DISPATCHED);
  SMLSTraceLogText(OSC_TR, taskCookie, "OSCDispatchList(), success");
  return NOERROR;
}

void OSCDispatchWaiting(OscState* state, int taskCookie) {
  for (int guard = 0; guard < 1000 && state->pending == 1 && state->availability == OSC_AVAILABLE &&
                      mtaGetQuitNowFlag(taskCookie) == 0 && !AddInShouldTerminate();
       ++guard) {
    if (OSCDispatchList(state, taskCookie) != NOERROR) {
      SMLSTraceLogText(OSC_TR, taskCookie, "Error from OSCDispatchList()");
      break;
    }
  }
}

void OSCUpdateDomainList(OscState* state) {
  state->nameLen = 0;
  state->name = nullptr;
}

void OSCReclaimLostWorkers(OscState* state, int taskCookie) {
  MTAReapChildTasks(taskCookie);
  for (DWORD i = 0; state->slots != nullptr && i < state->maxWorkers; ++i) {
    OutbHandlerSlot* slot = state->slots[i];
    if (slot == nullptr || slot->hDomainRecord == NULLHANDLE) continue;
    if (MTAFindChildByName(taskCookie, slot->name) != NULLTASKCONTEXT) continue;
    SMLSQuickLogText(OSC_LOG, SMLS_LEVEL_MINIMAL, taskCookie, 0,
                     "Outbound [%s] ended during its session; mail for [%s] will be sent again.", slot->name, slot->domain);
    ReleaseSlot(state, slot);
    state->pending = 1;
  }
}

STATUS OSCShutdown(int taskCookie, OscState* state, int synchronous) {
  FnTrace tr(taskCookie, "OSCShutdown");
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  SMLSQuickLog(OSC_LOG, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  if (!synchronous) SMLSSetStatus(taskCookie, nullptr, TXT_MTA_QUITTING);
  STATUS result = MTAHaltChildren(taskCookie, OSC_TR, OSC_MAX_WORKERS);
  // Workers are gone: every next hop they held comes back before the
  // final write-back.
  for (DWORD i = 0; state->slots != nullptr && i < state->maxWorkers; ++i)
    if (state->slots[i] != nullptr) ReleaseSlot(state, state->slots[i]);
  if (state->flags & OSC_LIST_READY) {
    const STATUS err = WQOutbTermDomainList(&state->list);
    if (err != NOERROR)
      SMLSTraceLogText(OSC_TR_WQ, taskCookie, "WQOutbTermDomainList() failed, rcode = %d(decimal)", static_cast<int>(err));
    state->flags &= ~OSC_LIST_READY;
  }
  if (state->flags & OSC_QUEUE_OPEN) {
    const STATUS err = WQOutbCloseMessageQueue(&state->queue);
    if (err != NOERROR)
      SMLSTraceLogText(OSC_TR_WQ, taskCookie, "WQOutbCloseMessageQueue() failed, rcode=%d(decimal)", static_cast<int>(err));
    state->flags &= ~OSC_QUEUE_OPEN;
  }
  OSCCleanStartupMem(state);
  SMLSQuickLog(OSC_EV, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SMTP_TASK_SHUT_DOWN, MTATaskName(taskCookie));
  const STATUS end = MTAEndTask(taskCookie, OSC_LOG, OSC_TR);
  return result != NOERROR ? result : end;
}

namespace {

OscState* State(const MTATaskLoop* loop) { return static_cast<OscState*>(loop->state); }

STATUS Start(MTATaskLoop* loop) {
  const STATUS err = OSCStartup(loop->task, State(loop));
  if (err != NOERROR) {
    SMLSQuickLogText(OSC_EV, SMLS_LEVEL_NORMAL, loop->task, err, "OSCStartup() failed");
    SMLSQuickLog(OSC_LOG, SMLS_LEVEL_NORMAL, loop->task, 0, TXT_SHUTTING_DOWN_NAMED, MTATaskName(loop->task));
    return err;
  }
  return NOERROR;
}

// Every wait but the look that a refresh asks for lasts the tick; workers
// that ended give their next hops back before anything else.
void AfterWait(MTATaskLoop* loop, STATUS /*waitResult*/) {
  loop->waitMs = OSC_WAIT_MS;
  OSCReclaimLostWorkers(State(loop), loop->task);
}

MTALoopStep Poll(MTATaskLoop* loop, STATUS /*waitResult*/) {
  // A look for messages (a wait of 0) is no tick.
  if (State(loop)->availability == OSC_ALL_BUSY && loop->waitedMs != 0) {
    SMLSQuickLogText(OSC_LOG, SMLS_LEVEL_INFORMATIONAL, loop->task, 0, "All configured Outbound Message Processes are busy.");
    SMLSTraceLogText(OSC_TR, loop->task, "All configured Outbound Message Processes are busy.");
  }
  return MTA_LOOP_IDLE;
}

MTALoopStep Refresh(MTATaskLoop* loop) {
  OSCGetConfigData(State(loop), loop->task, 2);
  return MTA_LOOP_IDLE;
}

// A worker's report: the worker is idle again and its slot free.
void WorkerReported(OscState* state, int cookie, MTATaskCookie sender, DWORD code) {
  OSCUpdateDomainList(state);
  mtaPutTaskState(sender, OSC_WORKER_IDLE);
  OutbHandlerSlot* slot = SlotOfWorker(state, sender);
  // A worker that answers has released its next hop, unless its list
  // could not even be opened.
  if (slot != nullptr) ReleaseSlot(state, slot, WQOutbDomainRecordMarked(&state->list, slot->hDomainRecord));
  const char* text = code == QCMD_XMIT_COMPLETE ? "Outbound [%s] SMTP session completed successfully."
                                                : "Outbound [%s] SMTP session failed one or more messages.";
  SMLSQuickLogText(OSC_EV, SMLS_LEVEL_NORMAL, cookie, 0, text, MTATaskName(sender));
  SMLSTraceLogText(OSC_TR, cookie, text, MTATaskName(sender));
}

MTALoopStep Work(MTATaskLoop* loop) {
  OscState* state = State(loop);
  const int cookie = loop->task;
  const MTATaskCookie sender = loop->sender;
  switch (loop->code) {
    case QCMD_QUIT_REQUEST:
      MTAAnswerQuitRequest(cookie, sender, OSC_LOG);
      return MTA_LOOP_IDLE;
    case QCMD_CHILD_EXIT:
      if (mtaGetParentContext(sender) == cookie) {
        char name[32];
        std::snprintf(name, sizeof name, "%s", MTATaskName(sender));
        MTATaskCookie child = sender;
        if (MTADestroyChildTask(cookie, &child, name) != NOERROR)
          SMLSTraceLogText(OSC_TR, cookie, "MTADestroyChildTask () failed, continuing...");
        OSCReclaimLostWorkers(state, cookie);
      }
      return MTA_LOOP_IDLE;
    case QCMD_OUTBOUND_PENDING:
      SMLSQuickLog(OSC_EV, SMLS_LEVEL_NORMAL, cookie, 0, TXT_OUTBOUND_MAIL_PENDING);
      state->pending = 1;
      return MTA_LOOP_IDLE;
    case 0x1E0000:
    case 0x1F0000:
      return MTA_LOOP_IDLE;
    case QCMD_XMIT_COMPLETE:
    case QCMD_XMIT_FAILED:
      WorkerReported(state, cookie, sender, loop->code);
      return MTA_LOOP_IDLE;
    default:
      return MTA_LOOP_UNKNOWN;
  }
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  if (how == MTA_END_ORDERED) SMLSTraceLogText(OSC_TR, loop->task, "Call OSCShutdown()");
  if (how == MTA_END_ASYNC) MTANoticeChildExit(loop->task);
  return OSCShutdown(loop->task, State(loop), how == MTA_END_ORDERED ? 1 : 0);
}

// After every tick and message: refresh and dispatch.
void Idle(MTATaskLoop* loop) {
  OscState* state = State(loop);
  const int cookie = loop->task;
  // What earlier refreshes loaded goes to idle workers first, so that a
  // worker that reported does not wait for the write-back and load of the
  // refresh; then refresh and dispatch what it loaded.
  OSCDispatchWaiting(state, cookie);
  const STATUS refreshed = OSCRefreshDomainList(state, cookie);
  OSCDispatchWaiting(state, cookie);
  // While the queue holds more than one load and few messages are loaded
  // ahead of the workers, the next refresh follows at once (after the
  // messages that came meanwhile); a refresh that failed, or a load that
  // could not take every message it listed, waits as before, so that
  // unreadable messages cannot keep the controller refreshing.
  if (refreshed == NOERROR && state->list.lastTaken >= WQ_LOAD_MAX &&
      WQOutbDueMessageCount(&state->list) < OSC_LOAD_AHEAD)
    loop->waitMs = 0;
  SMLSSetStatus(cookie, nullptr, TXT_IDLE);
}

// The start-up leaves pending at 1: the first look does not wait, so that
// mail already queued goes out at once rather than at the first tick.
const MTATaskHooks kSendControl = {
    .traceClass = OSC_TR, .firstWaitMs = 0, .unexpectedLogFlags = OSC_LOG, .waitFailureCall = nullptr,
    .options = MTA_TASK_WAIT_FAILURE_ENDS | MTA_TASK_VALID_SENDERS_ONLY | MTA_TASK_START_FAILURE_NOTICED,
    .eventLogFlags = OSC_EV, .refreshLogLevel = SMLS_LEVEL_NORMAL,
    .start = Start, .afterWait = AfterWait, .poll = Poll, .refresh = Refresh, .work = Work, .end = End, .idle = Idle};

}  // namespace

STATUS SMTPOSCThread(const char* argumentText) { return MTARunTask(argumentText, kSendControl, &theState); }
