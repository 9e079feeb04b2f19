// recvcontrol: start-up, the main loop that alternates task messages with
// accept polls, the dispatch of accepted connections to workers, worker
// start and the shutdown.  See isc_control.h.
#include "isc_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "addin.h"
#include "ish_trace.h"
#include "kvi.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "osmem.h"
#include "smtp_net.h"
#include "smtp_server.h"

namespace {

IscState theState;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Answers and closes the connection just accepted (or taken from the held
// ones) that no worker can take, so that the client knows to try again
// later.
void RefuseConnection(IscState* state, int taskCookie, const char* why) {
  char reply[512];
  smtp_refusal_text(reply, sizeof reply - 2);
  std::strcat(reply, "\r\n");
  smtp_net_send(state->endpoint, reply, static_cast<WORD>(std::strlen(reply)), ISC_REFUSE_SEND_MS);
  WORD err = kvi_close(state->endpoint);
  if (err != KVI_OK)
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "kvi_close() failed, error code = %d", static_cast<int>(err));
  SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "Connection from %s refused: %s", state->peerName, why);
  state->endpoint = 0;
}

// Tells the workers whether clients are held (they read this task's state).
void ShowHolding(IscState* state, int taskCookie) {
  const DWORD was = mtaGetTaskState(taskCookie);
  const DWORD now = state->heldCount > 0 ? was | ISC_STATE_HOLDING : was & ~ISC_STATE_HOLDING;
  if (now != was) mtaPutTaskState(taskCookie, now);
}

// Makes the oldest held connection the one just accepted.
void TakeOldestHeld(IscState* state) {
  const IscHeldConn& h = state->held[0];
  std::snprintf(state->peerName, sizeof state->peerName, "%s", h.peerName);
  state->peerAddr = h.peerAddr;
  state->peerPort = h.peerPort;
  state->endpoint = h.endpoint;
  std::memmove(&state->held[0], &state->held[1], sizeof state->held[0] * static_cast<size_t>(state->heldCount - 1));
  --state->heldCount;
}

// Holds the connection just accepted for the next free worker, or refuses
// it when ISC_MAX_HELD are held already.
STATUS HoldConnection(IscState* state, int taskCookie) {
  if (state->heldCount >= ISC_MAX_HELD) {
    SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_INFORMATIONAL, taskCookie, 0, TXT_ALL_WORKERS_BUSY,
                 static_cast<int>(state->maxHandlers));
    RefuseConnection(state, taskCookie, "all workers busy and too many clients held");
    return 0xFFFF;
  }
  IscHeldConn& h = state->held[state->heldCount++];
  std::snprintf(h.peerName, sizeof h.peerName, "%s", state->peerName);
  h.peerAddr = state->peerAddr;
  h.peerPort = state->peerPort;
  h.endpoint = state->endpoint;
  h.heldSinceMs = NowMs();
  state->endpoint = 0;
  ShowHolding(state, taskCookie);
  SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_INFORMATIONAL, taskCookie, 0, "All inbound session handlers are now busy.");
  SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "Connection from %s held: all workers busy", h.peerName);
  return NOERROR;
}

// True while a worker serves a session (its messages may come at any time).
bool AnyWorkerBusy(const IscState* state, int taskCookie) {
  for (DWORD i = 0; i < state->maxHandlers; ++i) {
    const MTATaskCookie c = MTAFindChildByName(taskCookie, state->slots[i]->name);
    if (c != NULLTASKCONTEXT && mtaGetTaskState(c) == ISC_HANDLER_BUSY) return true;
  }
  return false;
}

// The slot of an idle worker, or of a worker started for a free slot,
// into *worker; -1 when every worker is busy, -2 when one could not be
// started.
int FindWorker(IscState* state, int taskCookie, MTATaskCookie* worker) {
  const int max = static_cast<int>(state->maxHandlers);
  int firstFree = -1;
  for (int i = 0; i < max; ++i) {
    MTATaskCookie c = MTAFindChildByName(taskCookie, state->slots[i]->name);
    if (c == NULLTASKCONTEXT) {
      if (firstFree < 0) firstFree = i;
    } else if (mtaGetTaskState(c) == ISC_HANDLER_IDLE) {
      *worker = c;
      return i;
    }
  }
  if (firstFree < 0) return -1;
  STATUS err = ISCStartHandler(taskCookie, worker, state, firstFree);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, "ISCStartHandler() failed, rcode=%d",
                     static_cast<int>(err));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "ISCStartHandler() failed, rcode=%d", static_cast<int>(err));
    return -2;
  }
  SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "ISC starts a handler sucessfully");
  return firstFree;
}

// The hand-over channel of slot slotIndex: this process's id and the slot,
// so that a recvcontrol started anew never meets the channel of another.
DWORD SlotChannel(int slotIndex) {
  return (static_cast<DWORD>(::getpid()) << 4) | static_cast<DWORD>(slotIndex);
}

// Hands the connection just accepted to the worker of slotIndex: the slot,
// the descriptor sent on the slot's channel, QCMD_CONN_REQ, and the
// worker's acknowledgement.  NOERROR or 0xFFFF (refused).
STATUS HandOver(IscState* state, int taskCookie, int slotIndex, MTATaskCookie worker) {
  InbHandlerSlot* slot = state->slots[slotIndex];
  std::snprintf(slot->peerName, sizeof slot->peerName, "%s", state->peerName);
  slot->peerAddr = state->peerAddr;
  slot->peerPort = state->peerPort;
  slot->endpoint = state->endpoint;
  // Sent before the notice, so that the worker finds the connection when
  // it wakes; a worker's first hand-over is sent once it has connected.
  WORD kerr = kvi_channel_offer(slot->channel, state->endpoint);
  if (kerr != KVI_OK)
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "kvi_channel_offer() failed, error code = %d", static_cast<int>(kerr));
  WORD handle = slot->handle;
  STATUS err = MTAPutMsg(taskCookie, mtaGetChildMQhandle(worker), QCMD_SEND(QCMD_CONN_REQ), sizeof handle, &handle);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0,
                     "Send the Connection Request IPC, MTAPutMsg() error, rcode=%d", static_cast<int>(err));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "Send the Connection Request IPC, MTAPutMsg() error, rcode=%d",
                     static_cast<int>(err));
    // Withdrawn: not waiting at all, the channel drops what was sent.
    kvi_channel_complete(slot->channel, state->endpoint, 0);
    RefuseConnection(state, taskCookie, "the worker cannot be told");
    return 0xFFFF;
  }
  mtaPutTaskState(worker, ISC_HANDLER_BUSY);
  kerr = kerr == KVI_OK ? kvi_channel_complete(slot->channel, state->endpoint, ISC_HANDOVER_MS) : kerr;
  if (kerr != KVI_OK) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, "kvi_channel_complete() failed, error code = %d",
                     static_cast<int>(kerr));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "kvi_channel_complete() failed, error code = %d",
                     static_cast<int>(kerr));
    RefuseConnection(state, taskCookie, "the hand-over failed");
    return 0xFFFF;
  }
  kerr = kvi_close(state->endpoint);
  state->endpoint = 0;
  if (kerr != KVI_OK) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, "kvi_close() failed, error code = %d",
                     static_cast<int>(kerr));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "kvi_close() failed, error code = %d", static_cast<int>(kerr));
    return 0xFFFF;
  }
  return NOERROR;
}

// Halts the workers and ends the task.
STATUS HaltChildren(int taskCookie) {
  const STATUS result = MTAHaltChildren(taskCookie, ISH_TR_CONTROL, ISC_MAX_HANDLERS);
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SMTP_TASK_SHUT_DOWN, MTATaskName(taskCookie));
  const STATUS end = MTAEndTask(taskCookie, ISH_EV_FLAGS, ISH_TR_CONTROL);
  return result != NOERROR ? result : end;
}

}  // namespace

void ISCGetConfigData(IscState* state, int taskCookie, int kind) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCGetConfigData");
  if (MTARefreshTaskConfig(taskCookie, kind == 2)) {
    const Config& c = MTATaskConfig();
    smtp_pd_read_config(&state->cfg, c, kind == 1);
    if (kind == 1) state->maxHandlers = std::min<DWORD>(c.SMTPMaxInbTasks, ISC_MAX_HANDLERS);
  }
  SMLSTraceLogText(ISH_TR_CONTROL, taskCookie,
                   "Config Data: Max INB Task Process=%lu, SMTP local domain = %s,                 host name = %s",
                   static_cast<unsigned long>(state->maxHandlers), state->cfg.domain, state->cfg.hostName);
}

STATUS ISCStartup(int taskCookie, IscState* state) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCStartup");
  mtaPutTaskState(taskCookie, 0);
  std::memset(state, 0, sizeof *state);
  state->pollWait = ISC_POLL_WAIT_MS;
  ISCGetConfigData(state, taskCookie, 1);
  if (state->maxHandlers == 0) return TXT_NO_INBOUND_TASKS.number;
  smtp_pd_set_cookie(taskCookie);
  smtp_pd_init(&state->cfg);
  STATUS err = MTAAllocSlots(state->slots, state->slotTableHandle, state->maxHandlers, ISC_MEMTYPE_SLOTTABLE,
                             ISC_MEMTYPE_SLOT, &InbHandlerSlot::handle, "recvworker");
  if (err != NOERROR) {
    SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_INSUFFICIENT_MEMORY);
    return 0xFFFF;
  }
  int rc = smtp_initialize(taskCookie);
  if (rc != 0) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, "smtp_initialize() failed");
    return 0xFFFF;
  }
  // One hand-over channel per slot for the task's life: its worker (and
  // any worker started anew in the slot) stays connected to it.
  for (DWORD i = 0; i < state->maxHandlers; ++i) {
    state->slots[i]->channel = SlotChannel(static_cast<int>(i));
    WORD kerr = kvi_channel_open(state->slots[i]->channel);
    if (kerr != KVI_OK) {
      SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, "kvi_channel_open() failed, error code = %d",
                       static_cast<int>(kerr));
      return 0xFFFF;
    }
  }
  SMLSSetStatus(taskCookie, nullptr, TXT_TASK_RUNNING, MTATaskName(taskCookie));
  SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_TASK_RUNNING, MTATaskName(taskCookie));
  return NOERROR;
}

STATUS ISCStartHandler(int taskCookie, int* childCookie, IscState* state, int slotIndex) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCStartHandler");
  static const MTAWorkerStart kRecvWorker = {
      "recvworker", MTA_MEMTYPE_RECVWORKER, ISC_HANDLER_STARTED, ISH_EV_FLAGS, ISH_TR_CONTROL,
      [](MTATaskCookie cookie, STATUS err, const char* call) {
        SMLSTraceLogAPI(ISH_TR_CONTROL, cookie, err, call, __LINE__, __FILE__);
      }};
  return MTAStartWorker(taskCookie, state->slots[slotIndex]->name, kRecvWorker, childCookie);
}

STATUS ISCDispatchConnectReq(IscState* state, int taskCookie) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCDispatchConnectReq");
  // Clients held earlier come first.
  if (state->heldCount > 0) return HoldConnection(state, taskCookie);
  MTATaskCookie worker = NULLTASKCONTEXT;
  const int slotIndex = FindWorker(state, taskCookie, &worker);
  if (slotIndex == -1) return HoldConnection(state, taskCookie);
  if (slotIndex < 0) {
    RefuseConnection(state, taskCookie, "no worker could be started");
    return 0xFFFF;
  }
  return HandOver(state, taskCookie, slotIndex, worker);
}

void ISCDispatchHeld(IscState* state, int taskCookie) {
  while (state->heldCount > 0) {
    MTATaskCookie worker = NULLTASKCONTEXT;
    const int slotIndex = FindWorker(state, taskCookie, &worker);
    if (slotIndex == -1) break;
    TakeOldestHeld(state);
    if (slotIndex < 0)
      RefuseConnection(state, taskCookie, "no worker could be started");
    else
      HandOver(state, taskCookie, slotIndex, worker);
  }
  const long long now = NowMs();
  while (state->heldCount > 0 && now - state->held[0].heldSinceMs >= ISC_HOLD_MS) {
    TakeOldestHeld(state);
    SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_INFORMATIONAL, taskCookie, 0, TXT_ALL_WORKERS_BUSY,
                 static_cast<int>(state->maxHandlers));
    RefuseConnection(state, taskCookie, "no worker became free in time");
  }
  ShowHolding(state, taskCookie);
}

void ISCRefuseHeld(IscState* state, int taskCookie) {
  while (state->heldCount > 0) {
    TakeOldestHeld(state);
    RefuseConnection(state, taskCookie, "shutting down");
  }
  ShowHolding(state, taskCookie);
}

void ISCListenOnPort(IscState* state, int taskCookie) {
  if (mtaGetQuitNowFlag(taskCookie) || AddInShouldTerminate()) return;
  SMLSSetStatus(taskCookie, nullptr, TXT_LISTENING);
  // With clients held, the wait is on the task's queue (the main loop);
  // while a worker is busy, short polls let its messages through.
  if (state->heldCount > 0)
    state->pollWait = 0;
  else
    state->pollWait = AnyWorkerBusy(state, taskCookie) ? ISC_BUSY_POLL_MS : ISC_POLL_WAIT_MS;
  // Every connection already waiting is taken in this pass, the first
  // after the poll's wait, the others without waiting.
  for (int taken = 0; taken < ISC_ACCEPT_PASS; ++taken) {
    int rc = smtp_listen(state->peerName, &state->peerAddr, &state->peerPort, &state->endpoint,
                         taken == 0 ? state->pollWait : 0);
    if (rc != SMTP_PD_OK || state->endpoint == 0) {
      if (taken == 0) SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_NO_CONNECTION_ARRIVED);
      return;
    }
    if (ISCDispatchConnectReq(state, taskCookie) != NOERROR)
      SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "ISCDispatchConnectReq() failed");
    else
      SMLSTraceLogText(ISH_TR_CONTROL, taskCookie,
                       "smtp_listen() success, peername= %s, PeerAddr=%lu,                 PeerPort=%d, WaitTime=%lu",
                       state->peerName, static_cast<unsigned long>(state->peerAddr), static_cast<int>(state->peerPort),
                       static_cast<unsigned long>(state->pollWait));
    if (mtaGetQuitNowFlag(taskCookie) || AddInShouldTerminate()) return;
  }
}

STATUS ISCSyncCtrlShutdown(int taskCookie) {
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  return HaltChildren(taskCookie);
}

STATUS ISCASyncCtrlShutdown(int taskCookie) {
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN);
  return HaltChildren(taskCookie);
}

STATUS ISCShutdown(int taskCookie, IscState* state, int synchronous) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCShutdown");
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  ISCRefuseHeld(state, taskCookie);
  for (DWORD i = 0; state->slots && i < state->maxHandlers; ++i)
    if (state->slots[i] && state->slots[i]->channel != 0) kvi_channel_close(state->slots[i]->channel);
  smtp_close_listener();
  KviCleanup();
  STATUS result = synchronous ? ISCSyncCtrlShutdown(taskCookie) : ISCASyncCtrlShutdown(taskCookie);
  MTAFreeSlots(state->slots, state->slotTableHandle, state->maxHandlers, &InbHandlerSlot::handle);
  return result;
}

namespace {

IscState* State(const MTATaskLoop* loop) { return static_cast<IscState*>(loop->state); }

STATUS Start(MTATaskLoop* loop) {
  const int cookie = loop->task;
  const STATUS err = ISCStartup(cookie, State(loop));
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, cookie, err, "ISCStartup() failed");
    SMLSTraceLogText(ISH_TR_CONTROL, cookie, "ISCStartup() failed");
    SMLSQuickLog(0x20000000, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(cookie), 0, TXT_SHUTTING_DOWN_NAMED, MTATaskName(cookie));
    return err;
  }
  return NOERROR;
}

// Without held clients the queue is only looked at between accept polls
// (which wait themselves), so that look does not wait at all.  With held
// clients the wait is on the queue instead (the poll sets it): a worker's
// report of its session's end wakes the task at once, and the freed worker
// takes the oldest held client.
void AfterWait(MTATaskLoop* loop, STATUS waitResult) {
  loop->waitMs = 0;
  MTAReapChildTasks(loop->task);
  if (waitResult != MTA_STS_TIMEOUT && waitResult != MTA_STS_QUEUE_EMPTY)
    SMLSSetStatus(loop->task, nullptr, TXT_IDLE);
}

MTALoopStep Poll(MTATaskLoop* loop, STATUS /*waitResult*/) {
  IscState* state = State(loop);
  // Workers freed by the messages just read take the held clients before
  // anybody new is accepted.
  ISCDispatchHeld(state, loop->task);
  ISCListenOnPort(state, loop->task);
  if (state->heldCount > 0) loop->waitMs = ISC_HELD_POLL_MS;
  SMLSSetStatus(loop->task, nullptr, TXT_IDLE);
  return MTA_LOOP_WAIT;
}

MTALoopStep Refresh(MTATaskLoop* loop) {
  ISCGetConfigData(State(loop), loop->task, 2);
  return MTA_LOOP_WAIT;
}

// A worker's notice that it stored mail, passed on for xlatein.
void PassInboundNotice(int cookie) {
  STATUS e = MTAPutMsg(cookie, mtaGetParentMQhandle(cookie), QCMD_SEND(QCMD_INBOUND_PENDING), 0, nullptr);
  if (e != NOERROR) {
    const char* text =
        "ISC attempted IPC to ICH to send inbd mail notification to ICH,        MTAPutMsg() error, rcode=%d";
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, text, static_cast<int>(e));
    SMLSTraceLogText(ISH_TR_CONTROL, cookie, text, static_cast<int>(e));
  }
}

MTALoopStep Work(MTATaskLoop* loop) {
  const int cookie = loop->task;
  const MTATaskCookie sender = loop->sender;
  switch (loop->code) {
    case QCMD_QUIT_REQUEST:
      MTAAnswerQuitRequest(cookie, sender, ISH_EV_FLAGS);
      SMLSTraceLog(ISH_TR_CONTROL, cookie, TXT_SHUTTING_DOWN_TASK, MTATaskName(sender));
      return MTA_LOOP_WAIT;
    case QCMD_INBOUND_PENDING:
      PassInboundNotice(cookie);
      return MTA_LOOP_WAIT;
    case 0x1E0000:
    case 0x1F0000:
      return MTA_LOOP_WAIT;
    case QCMD_RECV_COMPLETE:
    case QCMD_RECV_FAILED:
      mtaPutTaskState(sender, ISC_HANDLER_IDLE);
      SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0,
                       loop->code == QCMD_RECV_COMPLETE ? "Inbound [%s] SMTP session has completed."
                                                        : "Inbound [%s] SMTP session failed.",
                       MTATaskName(sender));
      return MTA_LOOP_WAIT;
    case QCMD_CHILD_EXIT:
      // A worker whose start-up failed: log it and give its slot back so
      // that the next connection starts a new one.
      MTALogUnexpectedMessage(loop);
      if (mtaGetParentContext(sender) == cookie) {
        char name[32];
        std::snprintf(name, sizeof name, "%s", MTATaskName(sender));
        MTATaskCookie child = sender;
        MTADestroyChildTask(cookie, &child, name);
      }
      return MTA_LOOP_WAIT;
    default:
      return MTA_LOOP_UNKNOWN;
  }
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  IscState* state = State(loop);
  const int cookie = loop->task;
  switch (how) {
    case MTA_END_ORDERED:
      return ISCShutdown(cookie, state, 1);
    case MTA_END_ASYNC:
      MTANoticeChildExit(cookie);
      SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, "Call ISCShutdown()");
      SMLSTraceLogText(ISH_TR_CONTROL, cookie, "Call ISCShutdown()");
      return ISCShutdown(cookie, state, 0);
    case MTA_END_WAIT_FAILED:
      SMLSTraceLogText(ISH_TR_CONTROL, cookie, "Call ISCShutdown()");
      return ISCShutdown(cookie, state, 0);
    default:
      return ISCShutdown(cookie, state, 0);
  }
}

const MTATaskHooks kRecvControl = {
    .traceClass = ISH_TR_CONTROL, .firstWaitMs = 0, .unexpectedLogFlags = ISH_EV_FLAGS, .waitFailureCall = nullptr,
    .options = MTA_TASK_WAIT_FAILURE_ENDS | MTA_TASK_VALID_SENDERS_ONLY | MTA_TASK_UNEXPECTED_TRACED |
                MTA_TASK_START_FAILURE_NOTICED,
    .eventLogFlags = ISH_EV_FLAGS, .refreshLogLevel = SMLS_LEVEL_NORMAL,
    .start = Start, .afterWait = AfterWait, .poll = Poll, .refresh = Refresh, .work = Work, .end = End, .idle = nullptr};

}  // namespace

STATUS SMTPISCThread(const char* argumentText) { return MTARunTask(argumentText, kRecvControl, &theState); }
