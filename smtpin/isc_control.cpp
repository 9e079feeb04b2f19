// recvcontrol: start-up, the main loop that alternates task messages with
// accept polls, the dispatch of accepted connections to workers, worker
// start and the shutdown.  See isc_control.h.
#include "isc_control.h"

#include <cstdio>
#include <cstring>

#include "addin.h"
#include "ish_trace.h"
#include "kvi.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osmem.h"
#include "smtp_net.h"
#include "smtp_server.h"

namespace {

IscState theState;

const char* task_name(int cookie) { return mtaIsValidTask(cookie) ? mtaGetTaskName(cookie) : ""; }

// The worker task of a slot among this task's children, or -1.
int worker_of(int taskCookie, const InbHandlerSlot* slot) {
  char name[32];
  MTATaskCookie child = NULLTASKCONTEXT;
  while (MTAFindChildCTX(taskCookie, name, &child) == 1)
    if (MTAstricmp(name, slot->name) == 0) return child;
  return NULLTASKCONTEXT;
}

// Answers and closes a connection that no worker can take, so that the
// client knows to try again later.
void refuse_connection(IscState* state, int taskCookie, const char* why) {
  char reply[512];
  std::snprintf(reply, sizeof reply, "421 %s Service not available, closing transmission channel\r\n",
                loc_dom_mta ? loc_dom_mta : "");
  smtp_net_send(state->endpoint, reply, static_cast<WORD>(std::strlen(reply)), 5000);
  WORD err = kvi_close(state->endpoint);
  if (err != KVI_OK)
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "kvi_close() failed, error code = %d", static_cast<int>(err));
  SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "Connection from %s refused: %s", state->peerName, why);
  state->endpoint = 0;
}

// Frees the slots of workers that ended without being told to (killed, or
// a failed start-up); their slots take a new worker when one is needed.
void reap_workers(IscState* state, int taskCookie) {
  if (MTAReapChildTasks(taskCookie) > 0) state->listenState = ISC_LISTENING;
}

void free_slots(IscState* state) {
  if (!state->slots) return;
  for (DWORD i = 0; i < state->maxHandlers; ++i) {
    InbHandlerSlot* slot = state->slots[i];
    if (!slot) continue;
    HANDLE h = slot->handle;
    OSUnlockObject(h);
    OSMemFree(h);
    state->slots[i] = nullptr;
  }
  OSUnlockObject(state->slotTableHandle);
  OSMemFree(state->slotTableHandle);
  state->slotTableHandle = NULLHANDLE;
  state->slots = nullptr;
}

STATUS halt_children(int taskCookie) {
  STATUS result = NOERROR;
  // Each pass takes the first child left; a child that cannot be halted is
  // passed over, so the loop always ends.
  for (int guard = 0; guard < ISC_MAX_HANDLERS * 4; ++guard) {
    char name[32];
    MTATaskCookie child = NULLTASKCONTEXT;
    if (MTAFindChildCTX(taskCookie, name, &child) != 1) break;
    STATUS err = MTAHaltChildTask(taskCookie, &child, name, MTA_HALT_TIMEOUT);
    if (err != NOERROR) {
      SMLSTraceLogAPI(ISH_TR_CONTROL, taskCookie, err, "MTAHaltChildTask()", __LINE__, __FILE__);
      if (result == NOERROR) result = err;
      MTATaskCookie again = NULLTASKCONTEXT;
      if (MTAFindChildCTX(taskCookie, name, &again) == 1 && again == child) MTAFreeSlot(child);
    }
  }
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SMTP_TASK_SHUT_DOWN, task_name(taskCookie));
  STATUS err = MTAChildTaskCleanup(taskCookie);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, err, "MTAChildTaskCleanup() failed, rcode=%d",
                     static_cast<int>(err));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "MTAChildTaskCleanup() failed, rcode=%d", static_cast<int>(err));
    if (result == NOERROR) result = static_cast<STATUS>(err | STS_REPORTED);
  }
  return result;
}

}  // namespace

void ISCGetConfigData(IscState* state, int taskCookie, int kind) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCGetConfigData");
  if (MTAReturnGlobal()) {
    MTACopySharedConfig();
    const Config& c = MTATaskConfig();
    std::snprintf(state->cfg.domain, sizeof state->cfg.domain, "%.31s", c.Domain);
    if (kind == 1) {
      std::snprintf(state->cfg.hostName, sizeof state->cfg.hostName, "%s", c.SMTPFullHostDomain);
      state->maxHandlers = c.SMTPMaxInbTasks > ISC_MAX_HANDLERS ? ISC_MAX_HANDLERS : c.SMTPMaxInbTasks;
    }
  }
  if (kind == 2) {
    char name[32];
    MTATaskCookie child = NULLTASKCONTEXT;
    while (MTAFindChildCTX(taskCookie, name, &child) == 1)
      MTAPutMsg(taskCookie, mtaGetChildMQhandle(child), QCMD_SEND(QCMD_CONFIG_REFRESH), 0, nullptr);
  }
  SMLSTraceLogText(ISH_TR_CONTROL, taskCookie,
                   "Config Data: Max INB Task Process=%lu, SMTP local domain = %s,                 host name = %s",
                   static_cast<unsigned long>(state->maxHandlers), state->cfg.domain, state->cfg.hostName);
}

STATUS ISCStartup(int taskCookie, IscState* state) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCStartup");
  mtaPutTaskState(taskCookie, 0);
  std::memset(state, 0, sizeof *state);
  state->listenState = ISC_LISTENING;
  state->pollWait = ISC_POLL_WAIT_MS;
  ISCGetConfigData(state, taskCookie, 1);
  if (state->maxHandlers == 0) return TXT_NO_INBOUND_TASKS.number;
  smtp_pd_set_cookie(taskCookie);
  smtp_pd_init(&state->cfg);
  STATUS err = OSMemAlloc(ISC_MEMTYPE_SLOTTABLE, state->maxHandlers * sizeof(InbHandlerSlot*), &state->slotTableHandle);
  if (err == NOERROR) state->slots = static_cast<InbHandlerSlot**>(OSLockObject(state->slotTableHandle));
  if (err != NOERROR || !state->slots) {
    SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_INSUFFICIENT_MEMORY);
    return 0xFFFF;
  }
  std::memset(state->slots, 0, state->maxHandlers * sizeof(InbHandlerSlot*));
  for (DWORD i = 0; i < state->maxHandlers; ++i) {
    HANDLE h = NULLHANDLE;
    err = OSMemAlloc(ISC_MEMTYPE_SLOT, sizeof(InbHandlerSlot), &h);
    InbHandlerSlot* slot = err == NOERROR ? static_cast<InbHandlerSlot*>(OSLockObject(h)) : nullptr;
    if (!slot) {
      if (err == NOERROR) OSMemFree(h);
      SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_INSUFFICIENT_MEMORY);
      return 0xFFFF;
    }
    std::memset(slot, 0, sizeof *slot);
    slot->handle = h;
    std::snprintf(slot->name, sizeof slot->name, "recvworker%lu", static_cast<unsigned long>(i));
    state->slots[i] = slot;
  }
  int rc = smtp_initialize(taskCookie);
  if (rc != 0) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, "smtp_initialize() failed");
    return 0xFFFF;
  }
  SMLSSetStatus(taskCookie, nullptr, TXT_TASK_RUNNING, task_name(taskCookie));
  SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_TASK_RUNNING, task_name(taskCookie));
  return NOERROR;
}

STATUS ISCStartHandler(int taskCookie, int* childCookie, IscState* state, int slotIndex) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCStartHandler");
  MTATaskSetup setup{};
  STATUS err = MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, "recvworker", 0, 0, MTA_MEMTYPE_RECVWORKER);
  if (err != NOERROR) {
    SMLSTraceLogAPI(ISH_TR_CONTROL, taskCookie, err, "MtaFillTaskSetup()", __LINE__, __FILE__);
    return 0xFFFF;
  }
  const char* name = state->slots[slotIndex]->name;
  MTATaskCookie child = NULLTASKCONTEXT;
  err = MTACreateChildTask(taskCookie, &child, name, "", &setup);
  if (err != NOERROR) {
    SMLSTraceLogAPI(ISH_TR_CONTROL, taskCookie, err, "MtaCreateChildTask()", __LINE__, __FILE__);
    return 0xFFFF;
  }
  if (!mtaIsValidTask(child)) return 0xFFFF;
  mtaPutTaskState(child, ISC_HANDLER_STARTED);
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_STARTED, name);
  SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_STARTED, name);
  *childCookie = child;
  return NOERROR;
}

STATUS ISCDispatchConnectReq(IscState* state, int taskCookie) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCDispatchConnectReq");
  const int max = static_cast<int>(state->maxHandlers);
  int slotIndex = -1;
  MTATaskCookie worker = NULLTASKCONTEXT;
  int firstFree = -1;
  for (int i = 0; i < max; ++i) {
    MTATaskCookie c = worker_of(taskCookie, state->slots[i]);
    if (c == NULLTASKCONTEXT) {
      if (firstFree < 0) firstFree = i;
    } else if (mtaGetTaskState(c) == ISC_HANDLER_IDLE) {
      slotIndex = i;
      worker = c;
      break;
    }
  }
  if (slotIndex < 0 && firstFree >= 0) {
    STATUS err = ISCStartHandler(taskCookie, &worker, state, firstFree);
    if (err != NOERROR) {
      SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, "ISCStartHandler() failed, rcode=%d",
                       static_cast<int>(err));
      SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "ISCStartHandler() failed, rcode=%d", static_cast<int>(err));
      refuse_connection(state, taskCookie, "no worker could be started");
      return 0xFFFF;
    }
    slotIndex = firstFree;
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "ISC starts a handler sucessfully");
  }
  if (slotIndex < 0) {
    state->listenState = ISC_ALL_BUSY;
    SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_INFORMATIONAL, taskCookie, 0, TXT_ALL_WORKERS_BUSY, max);
    refuse_connection(state, taskCookie, "all workers busy");
    return 0xFFFF;
  }
  // Listen on only while a further connection could be served: a free slot
  // or another idle worker.  Judging by the slot's position alone kept
  // accepting when the last slot was busy but an earlier one was taken
  // here, and the next client was turned away with 421.
  bool another = false;
  for (int i = 0; i < max && !another; ++i) {
    if (i == slotIndex) continue;
    MTATaskCookie c = worker_of(taskCookie, state->slots[i]);
    another = c == NULLTASKCONTEXT || mtaGetTaskState(c) == ISC_HANDLER_IDLE;
  }
  state->listenState = another ? ISC_LISTENING : ISC_ALL_BUSY;
  InbHandlerSlot* slot = state->slots[slotIndex];
  std::snprintf(slot->peerName, sizeof slot->peerName, "%s", state->peerName);
  slot->peerAddr = state->peerAddr;
  slot->peerPort = state->peerPort;
  slot->endpoint = state->endpoint;
  WORD handle = slot->handle;
  STATUS err = MTAPutMsg(taskCookie, mtaGetChildMQhandle(worker), QCMD_SEND(QCMD_CONN_REQ), sizeof handle, &handle);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0,
                     "Send the Connection Request IPC, MTAPutMsg() error, rcode=%d", static_cast<int>(err));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "Send the Connection Request IPC, MTAPutMsg() error, rcode=%d",
                     static_cast<int>(err));
    refuse_connection(state, taskCookie, "the worker cannot be told");
    return 0xFFFF;
  }
  mtaPutTaskState(worker, ISC_HANDLER_BUSY);
  WORD kerr = kvi_externalize(state->endpoint, 15000);
  if (kerr != KVI_OK) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, "kvi_externalize() failed, error code = %d",
                     static_cast<int>(kerr));
    SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "kvi_externalize() failed, error code = %d", static_cast<int>(kerr));
    refuse_connection(state, taskCookie, "the hand-over failed");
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

void ISCListenOnPort(IscState* state, int taskCookie) {
  if (mtaGetQuitNowFlag(taskCookie) || AddInShouldTerminate()) return;
  SMLSSetStatus(taskCookie, nullptr, TXT_LISTENING);
  int rc = smtp_listen(state->peerName, &state->peerAddr, &state->peerPort, &state->endpoint, state->pollWait);
  if (rc == SMTP_PD_OK && state->endpoint != 0) {
    if (ISCDispatchConnectReq(state, taskCookie) != NOERROR)
      SMLSTraceLogText(ISH_TR_CONTROL, taskCookie, "ISCDispatchConnectReq() failed");
    else
      SMLSTraceLogText(ISH_TR_CONTROL, taskCookie,
                       "smtp_listen() success, peername= %s, PeerAddr=%lu,                 PeerPort=%d, WaitTime=%lu",
                       state->peerName, static_cast<unsigned long>(state->peerAddr), static_cast<int>(state->peerPort),
                       static_cast<unsigned long>(state->pollWait));
    return;
  }
  SMLSTraceLog(ISH_TR_CONTROL, taskCookie, TXT_NO_CONNECTION_ARRIVED);
}

STATUS ISCSyncCtrlShutdown(int taskCookie) {
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN_NAMED, task_name(taskCookie));
  return halt_children(taskCookie);
}

STATUS ISCASyncCtrlShutdown(int taskCookie) {
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN);
  return halt_children(taskCookie);
}

STATUS ISCShutdown(int taskCookie, IscState* state, int synchronous) {
  IshFnTrace tr(ISH_TR_CONTROL, taskCookie, "ISCShutdown");
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SHUTTING_DOWN_NAMED, task_name(taskCookie));
  smtp_close_listener();
  KviCleanup();
  STATUS result = synchronous ? ISCSyncCtrlShutdown(taskCookie) : ISCASyncCtrlShutdown(taskCookie);
  free_slots(state);
  return result;
}

STATUS SMTPISCThread(const char* argumentText) {
  MTATaskCookie cookie = NULLTASKCONTEXT;
  STATUS err = MTAChildTaskInit(argumentText, &cookie);
  if (ERR(err) != NOERROR) {
    SMLSTraceLogAPI(ISH_TR_CONTROL, cookie, err, "MTAChildTaskInit()", __LINE__, __FILE__);
    return err;
  }
  IscState* state = &theState;
  err = ISCStartup(cookie, state);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, cookie, err, "ISCStartup() failed");
    SMLSTraceLogText(ISH_TR_CONTROL, cookie, "ISCStartup() failed");
    SMLSQuickLog(0x20000000, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(cookie), 0, TXT_SHUTTING_DOWN_NAMED, task_name(cookie));
    MTAPutMsg(cookie, mtaGetParentMQhandle(cookie), QCMD_SEND(QCMD_CHILD_EXIT), 0, nullptr);
    ISCShutdown(cookie, state, 0);
    return err;
  }
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, TXT_STARTED, task_name(cookie));
  SMLSSetStatus(cookie, nullptr, TXT_IDLE);

  DWORD waitTime = 0;
  BYTE data[256];
  for (;;) {
    MTATaskCookie sender = NULLTASKCONTEXT;
    DWORD sendTime = 0, qcmd = 0;
    WORD length = 0;
    // The long wait is only for while every handler is busy: once one has
    // reported (or a dead one was reaped), go back to the listener at once
    // instead of sitting out the rest of the busy wait with clients queued.
    // While listening the queue is only looked at between accept polls
    // (which wait themselves), so that look does not wait at all.
    if (state->listenState == ISC_LISTENING) waitTime = 0;
    err = MTAMultiWait(waitTime, mtaGetTaskMQhandle(cookie), &sender, &sendTime, &qcmd, sizeof data, data, &length);
    reap_workers(state, cookie);
    if (err == MTA_STS_TIMEOUT || err == MTA_STS_QUEUE_EMPTY) {
      if (state->listenState == ISC_LISTENING) {
        waitTime = 0;
        ISCListenOnPort(state, cookie);
      } else {
        waitTime = ISC_BUSY_WAIT_MS;
        SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_INFORMATIONAL, cookie, 0, "All inbound session handlers are now busy.");
        SMLSTraceLogText(ISH_TR_CONTROL, cookie, "All inbound session handlers are now busy.");
      }
      SMLSSetStatus(cookie, nullptr, TXT_IDLE);
      continue;
    }
    SMLSSetStatus(cookie, nullptr, TXT_IDLE);
    if (err != NOERROR) {
      SMLSTraceLogAPI(ISH_TR_CONTROL, cookie, err, "MTAMultiWait()", __LINE__, __FILE__);
      if (err == MTA_STS_TERMINATING)
        SMLSTraceLogText(ISH_TR_CONTROL, cookie, "MTAMultiWait() returned ERR_CANCEL");
      else if (err == MTA_STS_QUIT_PENDING)
        SMLSTraceLogText(ISH_TR_CONTROL, cookie, "MTAMultiWait() returned ERR_MQ_QUITTING");
      else
        SMLSTraceLogText(ISH_TR_CONTROL, cookie, "MTAMultiWait() returned error code=%d", static_cast<int>(err));
      SMLSTraceLogText(ISH_TR_CONTROL, cookie, "Call ISCShutdown()");
      return ISCShutdown(cookie, state, 0);
    }
    if (!mtaIsValidTask(sender)) continue;
    const DWORD code = qcmd & QCMD_CODE_MASK;
    switch (code) {
      case QCMD_SHUTDOWN:
        return ISCShutdown(cookie, state, 1);
      case QCMD_ASYNC_SHUTDOWN:
        MTAPutMsg(cookie, mtaGetParentMQhandle(cookie), QCMD_SEND(QCMD_CHILD_EXIT), 0, nullptr);
        SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, "Call ISCShutdown()");
        SMLSTraceLogText(ISH_TR_CONTROL, cookie, "Call ISCShutdown()");
        return ISCShutdown(cookie, state, 0);
      case QCMD_QUIT_REQUEST: {
        MQHANDLE q = sender == mtaGetParentContext(cookie) ? mtaGetParentMQhandle(cookie) : mtaGetChildMQhandle(sender);
        MTAPutMsg(cookie, q, QCMD_SEND(QCMD_ASYNC_SHUTDOWN), 0, nullptr);
        mtaPutQuitNowFlag(sender, 1);
        SMLSSetStatus(cookie, nullptr, TXT_SHUTTING_DOWN_TASK, task_name(sender));
        SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, TXT_SHUTTING_DOWN_TASK, task_name(sender));
        SMLSTraceLog(ISH_TR_CONTROL, cookie, TXT_SHUTTING_DOWN_TASK, task_name(sender));
        break;
      }
      case QCMD_CONFIG_REFRESH:
        SMLSSetStatus(cookie, nullptr, TXT_CONFIGURATION_REFRESHED);
        SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, TXT_CONFIGURATION_REFRESHED);
        ISCGetConfigData(state, cookie, 2);
        break;
      case QCMD_INBOUND_PENDING: {
        STATUS e = MTAPutMsg(cookie, mtaGetParentMQhandle(cookie), QCMD_SEND(QCMD_INBOUND_PENDING), 0, nullptr);
        if (e != NOERROR) {
          const char* text =
              "ISC attempted IPC to ICH to send inbd mail notification to ICH,        MTAPutMsg() error, rcode=%d";
          SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, text, static_cast<int>(e));
          SMLSTraceLogText(ISH_TR_CONTROL, cookie, text, static_cast<int>(e));
        }
        break;
      }
      case 0x1E0000:
      case 0x1F0000:
        break;
      case QCMD_RECV_COMPLETE:
      case QCMD_RECV_FAILED:
        mtaPutTaskState(sender, ISC_HANDLER_IDLE);
        state->listenState = ISC_LISTENING;
        SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0,
                         code == QCMD_RECV_COMPLETE ? "Inbound [%s] SMTP session has completed."
                                                    : "Inbound [%s] SMTP session failed.",
                         task_name(sender));
        break;
      case QCMD_CHILD_EXIT: {
        // A worker whose start-up failed: log it and give its slot back so
        // that the next connection starts a new one.
        SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, TXT_UNEXPECTED_MESSAGE, task_name(cookie), sendTime, qcmd,
                     task_name(sender));
        SMLSTraceLog(ISH_TR_CONTROL, cookie, TXT_UNEXPECTED_MESSAGE, task_name(cookie), sendTime, qcmd, task_name(sender));
        if (mtaGetParentContext(sender) == cookie) {
          char name[32];
          std::snprintf(name, sizeof name, "%s", task_name(sender));
          MTATaskCookie child = sender;
          MTADestroyChildTask(cookie, &child, name);
          state->listenState = ISC_LISTENING;
        }
        break;
      }
      default:
        SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, TXT_UNEXPECTED_MESSAGE, task_name(cookie), sendTime, qcmd,
                     task_name(sender));
        SMLSTraceLog(ISH_TR_CONTROL, cookie, TXT_UNEXPECTED_MESSAGE, task_name(cookie), sendTime, qcmd, task_name(sender));
        break;
    }
  }
}
