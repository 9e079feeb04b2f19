// The task body of xlatein: start-up, its hooks on the framework's task
// loop (a pass at once after start-up, on every inbound-pending notice and
// at the latest 300 seconds after the last), configuration loading and
// reloading, one conversion pass over the inbound queue (sendcontrol told
// of its relays after each list), and shutdown.
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "asconfig.h"
#include "chhelpers.h"
#include "ic.h"
#include "mailmsg.h"
#include "mailroute.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "ossettings.h"
#include "osprog.h"
#include "strtable.h"

namespace {

inline constexpr DWORD kPollMs = 300000;
// The C library gives freed memory at the top of the heap back to the
// system once more than this is free there, and serves blocks of this size
// and more by mappings of their own.  Its defaults (128 KB, raised only by
// freed mappings) made each message's conversion grow the heap and give it
// back again: a third of the task's time went to the system calls and page
// faults.  Kept memory is what a message's conversion touched anyway.
inline constexpr int kHeapKeep = 4 << 20;
const char kMailBox[] = "MAIL.BOX";

STATUS ICInitDbgState(int* flag) {
  *flag = OSSettingNumber(OS_SET_TRACK_IBLEAKS) != 0 ? 1 : 0;
  return NOERROR;
}

STATUS ICInitICHState(int task) {
  ICHSTATE* st = static_cast<ICHSTATE*>(ICAlignedAlloc(sizeof(ICHSTATE), task));
  if (!st) {
    IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
    return IC_STS_NOMEM;
  }
  std::memset(st, 0, sizeof *st);
  st->cfg = static_cast<Config*>(ICAlignedAlloc(sizeof(Config), task));
  if (!st->cfg) {
    ICAlignedFree(st, task);
    return IC_STS_NOMEM;
  }
  std::memset(st->cfg, 0, sizeof(Config));
  mtaPutClientCookie(task, reinterpret_cast<ADDRWORD>(st));
  return ICInitDbgState(&st->trackLeaks);
}

STATUS ICInitGen(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ms.decodeBuf = static_cast<char*>(ICHMallocGSM(DECODE_BUF, IC_CONV_BUF, task));
  ms.cscvtBuf = static_cast<char*>(ICHMallocGSM(CSCVT_BUF, IC_CONV_BUF, task));
  if (!ms.decodeBuf || !ms.cscvtBuf) {
    IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
    return IC_STS_NOMEM;
  }
  STATUS err = MailGetDomainName(st->domain);
  if (err != NOERROR) {
    IC_TRACE(task, err, "MailGetDomainName()");
    return err;
  }
  for (char* p = st->domain; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  err = SECKFMGetUserName(st->userName);
  if (err != NOERROR) {
    IC_TRACE(task, err, "SECKFMGetUserName()");
    return err;
  }
  err = ASSMTPInit("NAMES.ZDB", st->userName, st->domain, &st->hRouting, &st->hNab);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ASSMTPInit()");
    ASSMTPTerm(st->hRouting, st->hNab);
    st->hRouting = st->hNab = NULLHANDLE;
    return err;
  }
  err = ICInitCVSSession(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICInitCVSSession()");
    ASSMTPTerm(st->hRouting, st->hNab);
    st->hRouting = st->hNab = NULLHANDLE;
  }
  return err;
}

STATUS ICTermICHState(int task) {
  ICHSTATE* st = ICState(task);
  if (!st) return NOERROR;
  STATUS err = ASSMTPTerm(st->hRouting, st->hNab);
  if (err != NOERROR) IC_TRACE(task, err, "ASSMTPTerm()");
  err = ICFreeCVSSession(task);
  if (err != NOERROR) IC_TRACE(task, err, "ICFreeCVSSession()");
  ICShutdownFree(st->ms.originator, task);
  ICShutdownFree(st->ms.from, task);
  ICShutdownFree(st->ms.decodeBuf, task);
  ICShutdownFree(st->ms.cscvtBuf, task);
  st->ms.originator = st->ms.from = st->ms.decodeBuf = st->ms.cscvtBuf = nullptr;
  if (st->cfg) ICAlignedFree(st->cfg, task);
  mtaPutClientCookie(task, 0);
  // The state block was made before tracking began: freed untracked.
  return ICAlignedFree(st, task) ? NOERROR : IC_STS_FREE;
}

STATUS ICShutdown(int task) {
  STATUS err = ICFreeMTS(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICFreeMTS()");
    CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(IC_STS_MTS));
    return err;
  }
  STATUS last = ICTermIO(task);
  if (last != NOERROR) {
    IC_TRACE(task, last, "ICTermIO()");
    CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(IC_STS_SHUTDOWN_STEP));
  }
  err = ICTermICHState(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICTermICHState()");
    CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(IC_STS_SHUTDOWN_STEP));
    last = err;
  }
  return last;
}

STATUS ICInitWQ(int task, WQSQueue* queue) {
  CHLogMsgText(task, SMLS_LEVEL_VERBOSE, "Initializing SMTP MTA Work Queue");
  const STATUS err = WQInbOpenMessageQueue(queue);
  if (err != NOERROR) IC_TRACE(task, err, "WQInbOpenMessageQueue()");
  return err;
}

STATUS ICTermWQ(int task, WQSQueue* queue) {
  const STATUS err = WQInbCloseMessageQueue(queue);
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQInbCloseMessageFile()");
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_CLOSE));
  }
  return NOERROR;
}

STATUS ICCreateMsgList(int task, MsgState* ms) {
  const STATUS err = WQInbCreateMessageList(ms->queue, ms->list, &ms->count);
  if (err != NOERROR) IC_TRACE(task, err, "WQInbCreateMessageList()");
  return err;
}

STATUS ICDeleteMsgList(int task, MsgState* ms) {
  const STATUS err = WQInbFreeMessageList(ms->list);
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQInbFreeMessageList()");
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_CLOSE));
  }
  return err;
}

}  // namespace

ICHSTATE* ICState(int task) {
  if (task == NULLTASKCONTEXT) return nullptr;
  return reinterpret_cast<ICHSTATE*>(mtaGetClientCookie(task));
}

void ICTrace(int task, STATUS status, const char* call, int line, const char* file) {
  if (ERR(status) == IC_STS_EOD) return;
  const char* base = std::strrchr(file, '/');
  SMLSTraceLogAPI(IC_TR, task, status, call, line, base ? base + 1 : file);
}

STATUS ICLogf(int task, int level, const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return CHLogMsgText(task, level, line);
}

STATUS ICLoadMTAConfig(int task) {
  CHLogMsgText(task, SMLS_LEVEL_VERBOSE, "Loading SMTP MTA Configuration");
  ICHSTATE* st = ICState(task);
  MTACopySharedConfig();
  std::memcpy(st->cfg, &MTATaskConfig(), sizeof(Config));
  WQInbSetRetryInterval(st->cfg->SMTPRetryInterval ? st->cfg->SMTPRetryInterval : 15);
  return CHCfgAS(task, st->cfg);
}

STATUS ICReloadMTAConfig(int task) {
  STATUS err = ICLoadMTAConfig(task);
  if (err != NOERROR) return err;
  DWORD out = 0;
  err = ASReInit(ICState(task)->hRouting, &out);
  if (err == NOERROR) err = ICSetCVSConfig(task);
  return err;
}

STATUS ICStartup(int task) {
  SMLSTraceLogText(IC_TR, task, "in ICStartup()");
  mallopt(M_MMAP_THRESHOLD, kHeapKeep);
  mallopt(M_TRIM_THRESHOLD, kHeapKeep);
  STATUS err = ICInitICHState(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICInitICHState()");
    return err;
  }
  err = ICLoadMTAConfig(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICLoadMTAConfig()");
    ICTermICHState(task);
    return err;
  }
  err = ICInitMTS(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICInitMTS()");
    ICTermICHState(task);
    return err;
  }
  err = ICInitIO(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICInitIO()");
    ICFreeMTS(task);
    ICTermICHState(task);
    return err;
  }
  err = ICInitGen(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICInitGen()");
    ICTermIO(task);
    ICFreeMTS(task);
    ICTermICHState(task);
  }
  return err;
}

STATUS ICTaskBegin(int task) {
  STATUS err = ICStartup(task);
  if (err != NOERROR) return err;
  ICHSTATE* st = ICState(task);
  err = ICInitWQ(task, &st->queue);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICInitWQ()");
    ICShutdown(task);
    return err;
  }
  st->ms.queue = &st->queue;
  st->ms.list = &st->list;
  st->ms.msg = &st->msg;
  // Temporary files of a run that was killed.
  ICRemoveStaleTempFiles(task);
  return NOERROR;
}

STATUS ICTaskEnd(int task) {
  ICHSTATE* st = ICState(task);
  if (st) {
    ICCloseOutbQueue(task);
    ICTermWQ(task, &st->queue);
    const STATUS err = ICShutdown(task);
    if (err != NOERROR) IC_TRACE(task, err, "ICShutdown()");
  }
  CHLogMsgText(task, SMLS_LEVEL_NORMAL, "Shutdown complete");
  ICHDumpMemList(task);
  return NOERROR;
}

STATUS ICHMTAShutdown(int task) {
  ICTaskEnd(task);
  const STATUS err = MTAChildTaskCleanup(task);
  if (err != NOERROR) {
    SMLSQuickLog(IC_EV, SMLS_LEVEL_NORMAL, mtaGetRootTaskContext(task), NOERROR, MTAPlainText::OfStatus(ERR(err)));
    return static_cast<STATUS>(err | 0x8000);
  }
  return NOERROR;
}

STATUS ICMainLoop(int task) {
  SMLSTraceLogText(IC_TR, task, "in ICMainLoop()");
  ICHSTATE* st = ICState(task);
  MsgState* ms = &st->ms;
  STATUS err = MailOpenMessageFile(kMailBox, &ms->mailbox);
  if (err != NOERROR) {
    IC_TRACE(task, err, "MailOpenMessageFile()");
    return err;
  }
  std::vector<NOTEID> seen;
  st->passSeen = &seen;
  mtaPutTaskState(task, mtaGetTaskState(task) | IC_STATE_PASS_RUNNING);
  bool lastLook = false;
  err = ICCreateMsgList(task, ms);
  while (err == NOERROR && mtaGetQuitNowFlag(task) == 0) {
    // A list of messages this pass has tried already ends the pass.
    bool fresh = false;
    for (WORD i = 0; i < ms->count && !fresh; ++i)
      fresh = std::find(seen.begin(), seen.end(), ms->list->table[i]) == seen.end();
    if (!fresh) {
      if (lastLook) break;
      // A worker that stored a message after this look saw the pass running
      // and sent no notice: clear the flag first, then look once more, so
      // that every message is either found now or announced by a notice.
      mtaPutTaskState(task, mtaGetTaskState(task) & ~IC_STATE_PASS_RUNNING);
      lastLook = true;
      if (ms->count > 0 && (err = ICDeleteMsgList(task, ms)) != NOERROR) break;
      err = ICCreateMsgList(task, ms);
      continue;
    }
    if (lastLook) {
      mtaPutTaskState(task, mtaGetTaskState(task) | IC_STATE_PASS_RUNNING);
      lastLook = false;
    }
    ICLogf(task, SMLS_LEVEL_INFORMATIONAL, "Number of messages to convert: %d", static_cast<int>(ms->count));
    err = ICConvertMsgs(task);
    if (err != NOERROR) IC_TRACE(task, err, "ICConvertMsgs()");
    // The list's relays go out as soon as sendcontrol hears of them.
    ICAnnounceRelays(task);
    const STATUS del = ICDeleteMsgList(task, ms);
    if (err != NOERROR || del != NOERROR) {
      if (err == NOERROR) err = del;
      break;
    }
    err = ICCreateMsgList(task, ms);
  }
  if (err == NOERROR && ms->count > 0) ICDeleteMsgList(task, ms);
  mtaPutTaskState(task, mtaGetTaskState(task) & ~IC_STATE_PASS_RUNNING);
  st->passSeen = nullptr;
  ICAnnounceRelays(task);
  ICCloseOutbQueue(task);
  const STATUS closeErr = MailCloseMessageFile(ms->mailbox);
  ms->mailbox = NULLHANDLE;
  if (closeErr != NOERROR) {
    IC_TRACE(task, closeErr, "MailCloseMessageFile()");
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_CLOSE));
    if (err == NOERROR) err = closeErr;
  }
  return err;
}

namespace {

STATUS Start(MTATaskLoop* loop) {
  const int task = loop->task;
  const STATUS err = ICTaskBegin(task);
  if (err != NOERROR) {
    SMLSQuickLog(IC_EV, SMLS_LEVEL_NORMAL, mtaGetRootTaskContext(task), err, TXT_SHUTTING_DOWN_NAMED,
                 MTATaskName(task));
    return err;
  }
  SMLSSetStatus(task, "", TXT_IDLE);
  CHLogMsgWithString(task, SMLS_LEVEL_NORMAL, TXT_STARTED, "");
  return NOERROR;
}

// A time-out asks for a pass, which the next wait receives at once; a
// pass follows every kPollMs while no notice arrives.  While the task must
// quit the wait is a look only, so that the quit is seen at once.
MTALoopStep Poll(MTATaskLoop* loop, STATUS waitResult) {
  if (waitResult == MTA_STS_QUEUE_EMPTY) return MTA_LOOP_IDLE;
  if (mtaGetQuitNowFlag(loop->task)) {
    loop->waitMs = 0;
  } else {
    loop->waitMs = kPollMs;
    MTAPutMsg(loop->task, mtaGetTaskMQhandle(loop->task), QCMD_IC_CONVERT, 0, nullptr);
  }
  return MTA_LOOP_WAIT;
}

MTALoopStep Refresh(MTATaskLoop* loop) {
  const STATUS err = ICReloadMTAConfig(loop->task);
  if (err != NOERROR) IC_TRACE(loop->task, err, "ICLoadMTAConfig()");
  return MTA_LOOP_IDLE;
}

// A worker's notice or the task's own request: one pass, unless the task
// must quit (then the status line stays).
MTALoopStep Work(MTATaskLoop* loop) {
  const int task = loop->task;
  if (loop->code != QCMD_INBOUND_PENDING && loop->code != QCMD_IC_CONVERT) return MTA_LOOP_UNKNOWN;
  SMLSSetStatus(task, nullptr, TXT_CONVERTING_INBOUND, MTATaskName(task));
  if (loop->code == QCMD_IC_CONVERT) CHLogMsg(task, SMLS_LEVEL_VERBOSE, TXT_INBOUND_CONVERSION_REQUESTED);
  if (mtaGetQuitNowFlag(task)) return MTA_LOOP_WAIT;
  ICMainLoop(task);
  return MTA_LOOP_IDLE;
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  const int task = loop->task;
  if (how == MTA_END_START_FAILED) return MTAChildTaskCleanup(task);
  if (how == MTA_END_ORDERED)
    SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(task));
  else
    SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN);
  const STATUS err = ICHMTAShutdown(task);
  if (err != NOERROR)
    SMLSTraceLogText(IC_TR, task, how == MTA_END_QUIT ? "Synchronous ICHMTAShutdown()" : "Asynchronous ICHMTAShutdown()");
  return err;
}

void Idle(MTATaskLoop* loop) { SMLSSetStatus(loop->task, "", TXT_IDLE); }

// The first wait of 1 ms times out at once: the first pass runs right
// after start-up.
const MTATaskHooks kXlatein = {
    .traceClass = IC_TR, .firstWaitMs = 1, .unexpectedLogFlags = IC_EV, .waitFailureCall = "ICMain() MTAMultiWait error",
    .options = MTA_TASK_UNEXPECTED_INTO_ROOT | MTA_TASK_START_FAILURE_NOTICED, .eventLogFlags = 0, .refreshLogLevel = 0,
    .start = Start, .afterWait = nullptr, .poll = Poll, .refresh = Refresh, .work = Work, .end = End, .idle = Idle};

}  // namespace

STATUS ICMain(const char* argumentText) {
  MTARunTask(argumentText, kXlatein, nullptr);
  return NOERROR;
}
