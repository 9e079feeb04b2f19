// recvworker: start-up, the wait for hand-overs, serving one connection,
// the reports to recvcontrol, message tracking and shutdown.  See
// ish_worker.h.
#include "ish_worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "isc_control.h"
#include "ish_peername.h"
#include "ish_trace.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "osmem.h"
#include "ossettings.h"
#include "smtp_pd.h"
#include "smtp_server.h"

namespace {

// One record per process, so a worker serves one connection at a time. The task loop carries its
// address as loop->state and the hooks below get it back through Session(); configuration, queue
// and address services live in it across connections, while slot is set only during one.
IshSession theSession;   // the session record of this process

// failureText is used as a format string and must contain exactly one %d, which receives the
// MTAPutMsg error. A report that cannot be sent is logged and not repeated.
void SendToControl(IshSession* session, DWORD code, const char* failureText) {
  int cookie = session->taskCookie;
  STATUS err = MTAPutMsg(cookie, mtaGetParentMQhandle(cookie), QCMD_SEND(code), 0, nullptr);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, failureText, static_cast<int>(err));
    SMLSTraceLogText(ISH_TR_WORKER, cookie, failureText, static_cast<int>(err));
  }
}

}  // namespace

// Runs at start-up and again at each refresh. Strict syntax and the size limit are put back to
// their defaults before the setting is read, so a value that was removed does not linger from the
// previous reading.
void ISHReadIniSettings(IshSession* session) {
  char value[256] = "";
  session->strict = 0;
  if (OSSettingNumber(OS_SET_STRICT_821LINE_SYNTAX) != 0) session->strict = 1;

  session->maxMessageSize = SMTP_DEFAULT_MAX_MESSAGE;
  value[0] = '\0';
  if (OSSettingText(OS_SET_MAX_MESSAGE_SIZE, value, sizeof value) && value[0] != '\0') {
    char* end = nullptr;
    unsigned long long n = std::strtoull(value, &end, 10);
    // "abc" leaves end at value, and 5000000000 exceeds the 32-bit maximum of 4294967295; both
    // keep the default and are logged. A plain 0 is accepted and means no limit.
    if (end != value && n <= 0xFFFFFFFFull)
      session->maxMessageSize = static_cast<DWORD>(n);
    else
      SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, session->taskCookie, 0,
                       "Ignoring the value of %s: not a number of bytes",
                       OSSettingOf(OS_SET_MAX_MESSAGE_SIZE).name);
  }

  char nets[1024];
  OSSettingText(OS_SET_RELAY_NETWORKS, nets, sizeof nets);
  int bad = ISHParseRelayNetworks(nets, &session->relayNets);
  if (bad > 0)
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, session->taskCookie, 0,
                     "%d entries of %s are not network ranges and were left out", bad,
                     OSSettingOf(OS_SET_RELAY_NETWORKS).name);
}

// kind is 1 at start-up and 2 at a refresh. Only start-up passes true to smtp_pd_read_config, and
// only a refresh reopens the address services, provided they were open.
void ISHGetConfigData(IshSession* session, int taskCookie, int kind) {
  IshFnTrace tr(ISH_TR_WORKER, taskCookie, "ISHGetConfigData");
  // When no configuration is taken here, session->cfg keeps its earlier values; the settings read
  // by ISHReadIniSettings are renewed either way.
  if (MTARefreshTaskConfig(taskCookie, false)) {
    const Config& c = MTATaskConfig();
    smtp_pd_read_config(&session->cfg, c, kind == 1);
  }
  ISHReadIniSettings(session);
  if (kind == 2 && session->routingOpen) {
    // The address services take the new configuration with a fresh start.
    ISHRelayCheckClose(session);
    ISHRelayCheckOpen(session);
  }
}

// The configuration comes first because smtp_pd_init works from session->cfg. An error return
// undoes nothing here: ISHShutdown looks at queueOpen, mtrkHandle and routingOpen to see what has
// to be released.
STATUS ISHStartup(int taskCookie, IshSession* session) {
  IshFnTrace tr(ISH_TR_WORKER, taskCookie, "ISHStartup");
  session->taskCookie = taskCookie;
  ISHGetConfigData(session, taskCookie, 1);
  STATUS err = WQInbOpenMessageQueue(&session->wqQueue);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, err, "WQInbOpenMessageQueue() returned error=%d",
                     static_cast<int>(err));
    SMLSTraceLogText(ISH_TR_WORKER, taskCookie, "WQInbOpenMessageQueue() returned error=%d", static_cast<int>(err));
    return 0xFFFF;
  }
  // ISHShutdown closes the queue only if this bit is set.
  session->queueOpen |= ISH_QUEUE_OPEN;
  smtp_pd_set_cookie(taskCookie);
  smtp_pd_init(&session->cfg);
  // Host name as the protocol core settled it (its fallback when empty).
  if (session->cfg.hostName[0] == '\0' && loc_dom_mta)
    std::snprintf(session->cfg.hostName, sizeof session->cfg.hostName, "%s", loc_dom_mta);
  err = OSMemAlloc(ISH_MEMTYPE_MTRK, sizeof(MtrkRecord), &session->mtrkHandle);
  if (err != NOERROR) {
    SMLSTraceLog(ISH_TR_WORKER, taskCookie, TXT_INSUFFICIENT_MEMORY);
    return err;
  }
  session->mtrk = static_cast<MtrkRecord*>(OSLockObject(session->mtrkHandle));
  if (!session->mtrk) {
    SMLSTraceLog(ISH_TR_WORKER, taskCookie, TXT_INSUFFICIENT_MEMORY);
    return 0xFFFF;
  }
  std::memset(session->mtrk, 0, sizeof(MtrkRecord));
  // No status is checked, because a failure does not stop the worker: routingOpen stays 0, and
  // ISHRelayDenied then answers 451 to untrusted peers while trusted ones are served.
  ISHRelayCheckOpen(session);
  return NOERROR;
}

// Each resource is released only if it is held, and its marker is cleared afterwards, so a second
// pass would skip it. An error from closing the queue is logged but not returned; the result is
// that of MTAEndTask.
STATUS ISHShutdown(int taskCookie, IshSession* session, int /*synchronous*/) {
  IshFnTrace tr(ISH_TR_WORKER, taskCookie, "ISHShutdown");
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  SMLSSetStatus(taskCookie, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(taskCookie));
  KviCleanup();
  if (session->mtrkHandle) {
    OSUnlockObject(session->mtrkHandle);
    OSMemFree(session->mtrkHandle);
    session->mtrkHandle = NULLHANDLE;
    // With the pointer null, the tracking functions below return at once instead of touching freed
    // memory.
    session->mtrk = nullptr;
  }
  ISHRelayCheckClose(session);
  if (session->queueOpen & ISH_QUEUE_OPEN) {
    STATUS err = WQInbCloseMessageQueue(&session->wqQueue);
    if (err != NOERROR) {
      SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, err,
                       "WQInbCloseMessageQueue() returned error=%d", static_cast<int>(err));
      SMLSTraceLogText(ISH_TR_WORKER, taskCookie, "WQInbCloseMessageQueue() returned error=%d",
                       static_cast<int>(err));
    }
    session->queueOpen &= ~ISH_QUEUE_OPEN;
  }
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_SMTP_TASK_SHUT_DOWN, MTATaskName(taskCookie));
  return MTAEndTask(taskCookie, ISH_EV_FLAGS, ISH_TR_WORKER);
}

// Copies at most 256 characters of the 512-byte peer name. It has to run after the name look-up,
// or the tracking record would keep the dotted address.
void ISHMTrkGetHost(IshSession* session) {
  if (!session->mtrk || !session->slot) return;
  std::snprintf(session->mtrk->host, 257, "%.256s", session->slot->peerName);
}

void ISHMTrkGetMsgIdStr(IshSession* session, const char* id) {
  if (!session->mtrk) return;
  std::snprintf(session->mtrk->msgId, sizeof session->mtrk->msgId, "%.17s", id);
  std::snprintf(session->mtrk->msgIdCopy, sizeof session->mtrk->msgIdCopy, "%.17s", id);
}

// Only the tracking copy is cut to 48 characters; smtp_encode_originator passes the address itself
// to the queue.
void ISHMTrkGetOrig(IshSession* session, const char* address) {
  if (!session->mtrk) return;
  std::snprintf(session->mtrk->originator, sizeof session->mtrk->originator, "%.48s", address);
}

void ISHMtrkLog(IshSession* session) {
  if (!session->mtrk) return;
  MtrkRecord* m = session->mtrk;
  SMLSMsgtMessageReceived(m->host, m->msgId, m->msgIdCopy, m->originator, "", "", 0, TXT_TRACK_MESSAGE_RECEIVED.number,
                          TXT_TRACK_RECEIVED_BY_MTA.number);
}

// Runs after each saved message and on every reset, so the next message of the same connection
// starts without the ID or originator of the last.
void ISHMtrkReset(IshSession* session) {
  if (!session->mtrk) return;
  MtrkRecord* m = session->mtrk;
  // The host stays for the further messages of the connection.
  std::memset(m->msgId, 0, sizeof m->msgId);
  std::memset(m->msgIdCopy, 0, sizeof m->msgIdCopy);
  std::memset(m->originator, 0, sizeof m->originator);
  std::memset(m->recipient, 0, sizeof m->recipient);
  m->activity = 0;
}

// Reads the state of the parent task, recvcontrol, and reports whether its ISC_STATE_HOLDING bit
// is set. A null session is looked up as task -1.
bool ISHClientsWaiting(const IshSession* session) {
  const int cookie = session ? session->taskCookie : -1;
  if (!mtaIsValidTask(cookie)) return false;
  const MTATaskCookie control = mtaGetParentContext(cookie);
  // The parent must be a valid task other than this one; otherwise the bit would be read from the
  // worker's own state word.
  return mtaIsValidTask(control) && control != cookie && (mtaGetTaskState(control) & ISC_STATE_HOLDING) != 0;
}

// The notice is sent to the parent's message queue, not to xlatein directly. If no xlatein task is
// found, nothing is sent, and the message just saved stays in the queue regardless.
void ISHSendInbNotify(IshSession* session) {
  int cookie = session->taskCookie;
  if (cookie < 0) return;
  MTATaskCookie xlatein = NULLTASKCONTEXT;
  if (MTAFindCTXByName("xlatein", &xlatein) != NOERROR || xlatein == NULLTASKCONTEXT) return;
  if (mtaGetTaskState(xlatein) & IC_STATE_PASS_RUNNING) return;   // the running pass will find the message
  STATUS err = MTAPutMsg(cookie, mtaGetParentMQhandle(cookie), QCMD_SEND(QCMD_INBOUND_PENDING), 0, nullptr);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0,
                     "ISH attempted IPC to ISC to send inbd mail notification to ICH,        "
                     "MTAPutMsg() error, rcode=%d",
                     static_cast<int>(err));
    return;
  }
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, cookie, 0, TXT_INBOUND_MAIL_PENDING);
}

// Needs session->slot locked, which Work has done. On success the slot holds the best name known
// for the peer, and the tracking record has its host for all messages of the connection.
STATUS ISHAcceptConnection(IshSession* session, int taskCookie) {
  IshFnTrace tr(ISH_TR_WORKER, taskCookie, "ISHAcceptConnection");
  // Take the connection over first, logging after: recvcontrol waits in
  // its hand-over until then and accepts nobody else meanwhile.
  int rc = smtp_accept(session);
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_ACCEPTING_CONNECTION, session->slot->peerName);
  SMLSTraceLog(ISH_TR_WORKER, taskCookie, TXT_ACCEPTING_CONNECTION, session->slot->peerName);
  if (rc != SMTP_PD_OK) {
    SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_TAKE_OVER_FAILED, rc);
    SMLSTraceLog(ISH_TR_WORKER, taskCookie, TXT_TAKE_OVER_FAILED, rc);
    // Work does not call ISHReceiveMail after this failure, so this is the only report recvcontrol
    // gets for the hand-over.
    SendToControl(session, QCMD_RECV_FAILED,
                    "Conn Req IPC failed, send QCMD_RECV_FAILED IPC to ISC,                      "
                    "MTAPutMsg() error, rcode=%d");
    return 0xFFFF;
  }
  // recvcontrol hands over the dotted address; the name is looked up here,
  // in this worker, so that a slow DNS server delays this session only.
  char name[sizeof session->slot->peerName];
  // The look-up fills a local buffer. If it fails, the slot keeps the dotted address, and the
  // logs, the status line and tracking use that.
  if (ISHPeerHostName(session->slot->peerAddr, name, sizeof name) == 0)
    std::snprintf(session->slot->peerName, sizeof session->slot->peerName, "%s", name);
  else
    SMLSTraceLog(ISH_TR_WORKER, taskCookie, TXT_PEER_NAME_UNKNOWN, session->slot->peerName);
  // Has to wait until peerName is final, since the host is copied once per connection and
  // ISHMtrkReset leaves it alone.
  ISHMTrkGetHost(session);
  const char* peer = session->slot->peerName;
  SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0,
                   "Inbound SMTP connection with [%s] has been established.", peer);
  SMLSTraceLogText(ISH_TR_WORKER, taskCookie, "Inbound SMTP connection with [%s] has been established.", peer);
  SMLSSetStatus(taskCookie, nullptr, TXT_CONNECTED, peer);
  SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, TXT_CONNECTED, peer);
  return NOERROR;
}

// Each successful call of smtp_receive_mail stands for one message, and any result other than
// stored or refused ends the loop. Two stored messages and one refused for size make answered 3,
// which is reported as QCMD_RECV_COMPLETE.
STATUS ISHReceiveMail(IshSession* session, int taskCookie) {
  IshFnTrace tr(ISH_TR_WORKER, taskCookie, "ISHReceiveMail");
  // Messages stored or refused in order (552, too large): a session with
  // one of them completed, whatever the client did with the refusal.
  int answered = 0;
  int rc;
  while ((rc = smtp_receive_mail(session)) == SMTP_PD_OK || rc == SMTP_PD_MSG_REFUSED) ++answered;
  // When the task has been told to quit, neither report is sent and the closing of the connection
  // is not logged.
  if (taskCookie >= 0 && mtaGetQuitNowFlag(taskCookie)) return NOERROR;
  // recvcontrol is told first, so that it hands the next client over while
  // this one is logged; the slot is its to fill again from then on.
  char peer[sizeof session->slot->peerName];
  // The name is copied before the report goes out; read from the slot afterwards, it could be the
  // next client's.
  std::snprintf(peer, sizeof peer, "%s", session->slot ? session->slot->peerName : "");
  // A client that leaves without a single message counts as failed, even if the connection itself
  // went well.
  if (answered > 0)
    SendToControl(session, QCMD_RECV_COMPLETE,
                    "Msg recv'ed OK, send QCMD_RECV_COMPLETE IPC to ISC,                         "
                    "MTAPutMsg() error, rcode=%d");
  else
    SendToControl(session, QCMD_RECV_FAILED,
                    "smtp_receive_mail failed, send QCMD_RECV_FAILED IPC to ISC,                 "
                    "MTAPutMsg() error, rcode=%d");
  SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_NORMAL, taskCookie, 0, "Inbound SMTP connection with [%s] has been closed.",
                   peer);
  SMLSTraceLogText(ISH_TR_WORKER, taskCookie, "Inbound SMTP connection with [%s] has been closed.", peer);
  return NOERROR;
}

namespace {

IshSession* Session(const MTATaskLoop* loop) { return static_cast<IshSession*>(loop->state); }

STATUS Start(MTATaskLoop* loop) {
  IshSession* session = Session(loop);
  // Zeroed handles and flags are what tell ISHShutdown that nothing is held yet, should ISHStartup
  // stop early. The cookie is wiped as well and is set again on the next line.
  std::memset(session, 0, sizeof *session);
  session->taskCookie = loop->task;
  const STATUS err = ISHStartup(loop->task, session);
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, loop->task, err, "ISHStartup() failed");
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, loop->task, err, "Call ISHShutdown()");
    return err;
  }
  return NOERROR;
}

// The status line stays until the next connection.
MTALoopStep Refresh(MTATaskLoop* loop) {
  // Kind 2 also restarts the address services, so the relay check works with the new
  // configuration.
  ISHGetConfigData(Session(loop), loop->task, 2);
  return MTA_LOOP_WAIT;
}

// QCMD_CONN_REQ: serves the connection of the slot whose handle the data
// carries.
MTALoopStep Work(MTATaskLoop* loop) {
  if (loop->code != QCMD_CONN_REQ) return MTA_LOOP_UNKNOWN;
  IshSession* session = Session(loop);
  const int cookie = loop->task;
  HANDLE slotHandle = 0;
  // The data is raw bytes, so the handle is copied out instead of being read through a cast
  // pointer, which could be misaligned. The message must carry at least sizeof(HANDLE) bytes.
  std::memcpy(&slotHandle, loop->data, sizeof slotHandle);
  // The lock is held for the whole connection, since the relay check, the logs and tracking all
  // read the slot through this pointer.
  session->slot = static_cast<InbHandlerSlot*>(OSLockObject(slotHandle));
  if (!session->slot) {
    SMLSTraceLogText(ISH_TR_WORKER, cookie, "Handler slot %u cannot be locked", static_cast<unsigned>(slotHandle));
    // No connection has been taken over at this point, but recvcontrol still gets an answer for
    // its request.
    SendToControl(session, QCMD_RECV_FAILED,
                  "Conn Req IPC failed, send QCMD_RECV_FAILED IPC to ISC,                      "
                  "MTAPutMsg() error, rcode=%d");
    return MTA_LOOP_WAIT;
  }
  SMLSSetStatus(cookie, nullptr, TXT_ACCEPTING_CONNECTION, session->slot->peerName);
  if (ISHAcceptConnection(session, cookie) == NOERROR) ISHReceiveMail(session, cookie);
  OSUnlockObject(slotHandle);
  // The pointer is not valid after the unlock. Code that runs between connections sees null, which
  // ISHRelayDenied and store_message_end treat as no trusted peer.
  session->slot = nullptr;
  SMLSSetStatus(cookie, nullptr, TXT_IDLE);
  return MTA_LOOP_WAIT;
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  const int synchronous = how == MTA_END_ORDERED || how == MTA_END_START_FAILED ? 1 : 0;
  const STATUS s = ISHShutdown(loop->task, Session(loop), synchronous);
  // Only an ordered or asynchronous end traces a failing shutdown; after a failed start the status
  // is just returned.
  if (s != NOERROR && (how == MTA_END_ORDERED || how == MTA_END_ASYNC))
    SMLSTraceLogAPI(ISH_TR_WORKER, loop->task, s,
                    how == MTA_END_ORDERED ? "Synchronous ISHShutdown()" : "Asynchronous ISHShutdown()", __LINE__,
                    __FILE__);
  return s;
}

// The null entries are steps this worker does not have. Connections arrive through Work and
// configuration changes through Refresh, both on the record that Start has prepared.
const MTATaskHooks kRecvWorker = {
    .traceClass = ISH_TR_WORKER, .firstWaitMs = ISH_WAIT_MS, .unexpectedLogFlags = ISH_EV_FLAGS, .waitFailureCall = nullptr,
    .options = MTA_TASK_WAIT_FAILURE_ENDS | MTA_TASK_UNEXPECTED_TRACED | MTA_TASK_START_FAILURE_NOTICED,
    .eventLogFlags = ISH_EV_FLAGS, .refreshLogLevel = SMLS_LEVEL_NORMAL,
    .start = Start, .afterWait = nullptr, .poll = nullptr, .refresh = Refresh, .work = Work, .end = End, .idle = nullptr};

}  // namespace

// Returns when the task loop has ended, with the loop's status as the result of the thread.
STATUS SMTPISHThread(const char* argumentText) { return MTARunTask(argumentText, kRecvWorker, &theSession); }
