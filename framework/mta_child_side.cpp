// Child tasks, child side: attaching the shared block from the argument
// text, the start-up (queues, trace entry, status line) and the clean-up.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "addin.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_config.h"
#include "mta_ctx_internal.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osenv.h"
#include "osmq.h"
#include "osprog.h"
#include "osstatus.h"

namespace {
// Brings a started child to the point where its parent may use it, and takes it down again. Both
// sides work on the same task slot in the shared block, so the block is attached before the slot
// is touched and detached after the last access to it. Init checks the argument text and the slot,
// lets Startup open the trace log and the queues, and raises the startup flag last. A failed start
// runs the same Cleanup as a normal end, which is why handles are reset to 0 wherever they are
// closed or fail to open.
Config g_taskConfig{};
}

const Config& MTATaskConfig() { return g_taskConfig; }

void MTACopySharedConfig() {
  // Before the block is attached this does nothing and the previous copy stays. A change to the
  // shared record reaches readers of MTATaskConfig() only with the next call.
  if (pGlobCtx != nullptr) std::memcpy(&g_taskConfig, &pGlobCtx->config, sizeof g_taskConfig);
}

void MTACloseOwnQueue(MTATaskCtx* t) {
  // The zero handle makes a second call harmless, and it tells MTAChildTaskCleanup that there is
  // nothing left to flush or close.
  if (t->ownQueue == 0) return;
  MTAFlushMsgs(t->ownQueue);
  MQClose(t->ownQueue, 0);
  t->ownQueue = 0;
}

STATUS MTAChildTaskInit(const char* argumentText, MTATaskCookie* own) {
  MTA_ASSERT(own != nullptr);
  *own = NULLTASKCONTEXT;
  unsigned type = 0;
  unsigned short handle = 0;
  int cookie = 0;
  char extra[256] = "";
  // The extra text is optional, so three converted values are enough. "1 513" converts only two,
  // and type goes back to 0 so that the test below refuses the start. The width 255 leaves room
  // for the terminator in extra.
  if (argumentText == nullptr ||
      std::sscanf(argumentText, "%u %hu %d %255s", &type, &handle, &cookie, extra) < 3)
    type = 0;
  if (type < MTA_TASKTYPE_PROCESS || handle == 0) {
    AddInLogMessageText("An MTA child process must be started from an MTA Shell application!",
                        MTA_ERR_NO_SLOT);
    AddInLogMessageText("GSM Handle= %X", 0, static_cast<unsigned>(handle));
    return static_cast<STATUS>(MTA_ERR_NO_SLOT | STS_REPORTED);
  }
  if (type == MTA_TASKTYPE_THREAD && TavornInitThread() != NOERROR)
    AddInLogMessageText("%s: '%s' line %d file '%s' I:%d", 0, "Task Name Unavailable",
                        "TavornInitThread() failed", __LINE__, __FILE__, 0);

  // Cookies can only be checked once the block is attached, because the slots live in it.
  if (MTAAttachGlobal(handle) != NOERROR) return MTA_ERR_LOCK;
  // The cookie must name a slot that waits for this very start-up.
  if (!mtaIsValidTask(cookie) || mtaInternalize(cookie)->startup != 0) {
    MTADetachGlobal();
    AddInLogMessageText("An MTA child process must be started from an MTA Shell application!",
                        MTA_ERR_NO_SLOT);
    return static_cast<STATUS>(MTA_ERR_NO_SLOT | STS_REPORTED);
  }

  STATUS st = MTAChildTaskStartup(cookie);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CHILD, cookie, st, "MTAChildTaskStartup()", __LINE__, __FILE__);
    // Cleanup copes with a start that stopped half-way, since it tests each queue handle for 0.
    // For a process it also detaches the shared block, so the trace call after it passes
    // NULLTASKCONTEXT instead of the cookie.
    const STATUS cs = MTAChildTaskCleanup(cookie);
    if (cs != NOERROR)
      SMLSTraceLogAPI(MTA_TRACE_CHILD, NULLTASKCONTEXT, cs, "MTAChildTaskCleanup()", __LINE__,
                      __FILE__);
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  MTATaskCtx* t = mtaInternalize(cookie);
  t->abort_child = 0;
  // Stored before the startup flag, so a parent that sees the flag also finds the process id. A
  // thread has no process of its own and stores 0.
  t->setup.processId = type == MTA_TASKTYPE_THREAD ? 0 : OSGetProcessID();
  // Ends the parent's wait, so it comes after all other slot fields are set. A non-zero value also
  // makes the check above refuse a second start with the same cookie.
  t->startup = 1;
  *own = cookie;
  return NOERROR;
}

STATUS MTAChildTaskStartup(MTATaskCookie cookie) {
  MTATaskCtx* t = mtaInternalize(cookie);
  // Only a process sets up these services, and each failure has its own status code. A thread
  // child goes straight to the trace log and the queues.
  if (t->setup.type == MTA_TASKTYPE_PROCESS) {
    if (MTACOMNInit(cookie) != NOERROR) {
      SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "MTACOMNInit() Failed in MTAChildTaskStartup()");
      return MTA_ERR_COMNINIT;
    }
    if (SMLSInit(cookie) != NOERROR) {
      SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "MTAChildTaskStartup() Failed");
      return MTA_ERR_SMLSINIT;
    }
    if (MTAIPCInit(cookie) != NOERROR) {
      SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "MTAChildTaskStartup() Failed");
      return MTA_ERR_IPCINIT;
    }
  }
  SMLSOpenTraceLog(cookie);
  // Fills queueName, which the create and open calls below need and which this task's own children
  // later read to reach it.
  MTACreateMQName(t);
  SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "Child task's MQ name: %s", t->queueName);

  STATUS st = NOERROR;
  // Only a name that still exists is worth another try. The pauses are 50, 100 and 150 ms, so the
  // fourth and last attempt comes after about 300 ms.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    st = MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0);
    if (st != ERR_MQ_EXISTS || attempt == 4) break;
    usleep(50 * attempt * 1000);
  }
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CHILD, cookie, st, "MQCreate()", __LINE__, __FILE__);
    return st;
  }

  SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "Opening childs MQ");
  st = MQOpen(t->queueName, 0, &t->ownQueue);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CHILD, cookie, st, "Task MQOpen()", __LINE__, __FILE__);
    t->ownQueue = 0;
    return st;
  }

  char parentQueue[44] = "";
  if (mtaIsValidTask(t->parentCookie))
    std::memcpy(parentQueue, mtaInternalize(t->parentCookie)->queueName, sizeof parentQueue);
  // The copy takes a fixed 44 bytes, so the terminator is forced here in case the name fills them.
  parentQueue[sizeof parentQueue - 1] = '\0';
  SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "Opening parent's MQ: %s", parentQueue);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    st = MQOpen(parentQueue, 0, &t->parentQueue);
    if (st == NOERROR) break;
    // Keeps Cleanup from closing a parent queue that was never opened.
    t->parentQueue = 0;
    SMLSTraceLogText(MTA_TRACE_CHILD, cookie, "Parent MQOpen() failed, retrying...");
  }
  if (st != NOERROR) {
    MTACloseOwnQueue(t);
    return st;
  }

  SMLSCreateStatus(cookie);
  SMLSSetStatus(cookie, nullptr, TXT_TASK_RUNNING, t->taskName);
  SMLSTraceLog(MTA_TRACE_CHILD, cookie, TXT_TASK_RUNNING, t->taskName);
  SMLSTraceLog(MTA_TRACE_CHILD, cookie, TXT_STARTED, t->taskName);
  t->taskState = 0;
  return NOERROR;
}

STATUS MTAChildTaskCleanup(MTATaskCookie cookie) {
  MTATaskCtx* t = mtaInternalize(cookie);
  STATUS first = NOERROR;
  // Clean-up goes on after a failure so that the later resources are still released; the caller
  // gets the first error.
  auto keep = [&](STATUS s) {
    if (first == NOERROR) first = s;
  };

  if (t->parentQueue != 0) {
    const STATUS s = MQClose(t->parentQueue, 0);
    if (s != NOERROR) {
      SMLSTraceLogAPI(MTA_TRACE_CHILD, cookie, s, "MQClose()", __LINE__, __FILE__);
      keep(s);
    }
    t->parentQueue = 0;
  }
  // A task recorded as its own parent is left out, as its status line is deleted next.
  if (mtaIsValidTask(t->parentCookie) && t->parentCookie != cookie)
    SMLSSetStatus(t->parentCookie, nullptr, TXT_TASK_ENDED, t->taskName);
  SMLSDeleteStatus(cookie);
  if (t->ownQueue != 0) {
    STATUS s = MTAFlushMsgs(t->ownQueue);
    if (s != NOERROR) {
      SMLSTraceLogAPI(MTA_TRACE_CHILD, cookie, s, "MTAFlushMsgs()", __LINE__, __FILE__);
      keep(s);
    }
    s = MQClose(t->ownQueue, 0);
    if (s != NOERROR) {
      SMLSTraceLogAPI(MTA_TRACE_CHILD, cookie, s, "MQClose()", __LINE__, __FILE__);
      keep(s);
    }
    t->ownQueue = 0;
  }
  const STATUS cs = SMLSCloseTraceLog(cookie);
  if (cs != NOERROR) {
    // The trace log is what just failed to close, so this message goes out through the add-in log.
    AddInLogMessageText("%s: '%s' line %d file '%s' I:%d", 0, t->taskName,
                        "SMLSCloseTraceLog() failed", __LINE__, __FILE__, static_cast<int>(cs));
    keep(cs);
  }

  // Type and task name are taken from the slot now, because t points into the shared block and
  // must not be used after the detach.
  const bool process = t->setup.type == MTA_TASKTYPE_PROCESS;
  char var[64];
  MTAEndVariableName(t->taskName, var, sizeof var);
  char value[64] = "";
  const bool endVarSet = process && OSGetEnvironmentString(var, value, sizeof value) && value[0];
  if (endVarSet) OSSetEnvironmentVariable(var, "W");

  // Set once queues, status line and trace log are released, since the parent may free the slot as
  // soon as it sees the flag. It must precede the detach, which takes the slot out of reach.
  t->ended = 1;
  if (process) {
    MTADetachGlobal();
    if (endVarSet) OSSetEnvironmentVariable(var, "");
  } else {
    TavornTermThread();
  }
  return first;
}
