// The task skeleton shared by the control, worker and placeholder tasks.
// See mta_control.h.
#include "mta_control.h"

#include "mta_child.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osstatus.h"

// Gives parent tasks the common steps for starting, finding, notifying and halting their children,
// and for ending themselves. Children are reached by repeated MTAFindChildCTX calls, which use the
// child cookie as a cursor; a search therefore starts from NULLTASKCONTEXT. Failures go to a
// trace, a log or the caller's callback, and mostly come back as a status too. MTATaskName turns
// an invalid cookie into an empty text, so log calls can use it directly.
const char* MTATaskName(MTATaskCookie cookie) { return mtaIsValidTask(cookie) ? mtaGetTaskName(cookie) : ""; }

// Returns the first child whose name matches under MTAstricmp, or NULLTASKCONTEXT when the walk
// ends without one.
MTATaskCookie MTAFindChildByName(MTATaskCookie parent, const char* name) {
  char childName[32];
  MTATaskCookie child = NULLTASKCONTEXT;
  while (MTAFindChildCTX(parent, childName, &child) == 1)
    if (MTAstricmp(childName, name) == 0) return child;
  return NULLTASKCONTEXT;
}

// Each failure returns 0xFFFF; the underlying status reaches only how.failed, which must be set.
// *childCookie is written on success alone, so the caller should initialise it.
STATUS MTAStartWorker(MTATaskCookie parent, const char* name, const MTAWorkerStart& how, MTATaskCookie* childCookie) {
  MTATaskSetup setup{};
  STATUS err = MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, how.program, 0, 0, how.memType);
  if (err != NOERROR) {
    how.failed(parent, err, "MtaFillTaskSetup()");
    return 0xFFFF;
  }
  MTATaskCookie child = NULLTASKCONTEXT;
  err = MTACreateChildTask(parent, &child, name, "", &setup);
  if (err != NOERROR) {
    how.failed(parent, err, "MtaCreateChildTask()");
    return 0xFFFF;
  }
  if (!mtaIsValidTask(child)) return 0xFFFF;
  mtaPutTaskState(child, how.startedState);
  SMLSQuickLog(how.logFlags, SMLS_LEVEL_NORMAL, parent, 0, TXT_STARTED, name);
  SMLSTraceLog(how.traceClass, parent, TXT_STARTED, name);
  *childCookie = child;
  return NOERROR;
}

// Carries on after a failure so that the remaining children are halted too. With maxChildren 8 it
// makes at most 32 passes.
STATUS MTAHaltChildren(MTATaskCookie parent, DWORD traceClass, int maxChildren) {
  STATUS result = NOERROR;
  // Each pass takes the first child left; a child that cannot be halted is
  // passed over, so the loop always ends.
  for (int guard = 0; guard < maxChildren * 4; ++guard) {
    char name[32];
    // Reset in each pass to restart the search at the front, since the child found last time may
    // be gone.
    MTATaskCookie child = NULLTASKCONTEXT;
    if (MTAFindChildCTX(parent, name, &child) != 1) break;
    const STATUS err = MTAHaltChildTask(parent, &child, name, MTA_HALT_TIMEOUT);
    if (err != NOERROR) {
      SMLSTraceLogAPI(traceClass, parent, err, "MTAHaltChildTask()", __LINE__, __FILE__);
      // Keeps the first error; later ones are only traced.
      if (result == NOERROR) result = err;
      MTATaskCookie again = NULLTASKCONTEXT;
      // Frees the slot only if the same child is still first, so the next pass can reach the one
      // behind it.
      if (MTAFindChildCTX(parent, name, &again) == 1 && again == child) MTAFreeSlot(child);
    }
  }
  return result;
}

// The own copy is renewed before the children are told. They are told even when there is no global
// record, and the result says only whether the copy was made.
bool MTARefreshTaskConfig(MTATaskCookie cookie, bool forwardToChildren) {
  const bool copied = MTAReturnGlobal() != nullptr;
  if (copied) MTACopySharedConfig();
  if (forwardToChildren) {
    char name[32];
    MTATaskCookie child = NULLTASKCONTEXT;
    while (MTAFindChildCTX(cookie, name, &child) == 1)
      MTAPutMsg(cookie, mtaGetChildMQhandle(child), QCMD_SEND(QCMD_CONFIG_REFRESH), 0, nullptr);
  }
  return copied;
}

void MTAAnswerQuitRequest(MTATaskCookie cookie, MTATaskCookie sender, DWORD logFlags) {
  // The parent's queue is reached through the task's own context, a child's through the child, so
  // a sender other than the parent is taken to be a child.
  const MQHANDLE queue =
      sender == mtaGetParentContext(cookie) ? mtaGetParentMQhandle(cookie) : mtaGetChildMQhandle(sender);
  MTAPutMsg(cookie, queue, QCMD_SEND(QCMD_ASYNC_SHUTDOWN), 0, nullptr);
  mtaPutQuitNowFlag(sender, 1);
  SMLSSetStatus(cookie, nullptr, TXT_SHUTTING_DOWN_TASK, MTATaskName(sender));
  SMLSQuickLog(logFlags, SMLS_LEVEL_NORMAL, cookie, 0, TXT_SHUTTING_DOWN_TASK, MTATaskName(sender));
}

void MTATraceWaitFailure(MTATaskCookie cookie, DWORD traceClass, STATUS err) {
  // Traced first so that the raw status is recorded whichever text follows.
  SMLSTraceLogAPI(traceClass, cookie, err, "MTAMultiWait()", __LINE__, __FILE__);
  if (err == MTA_STS_TERMINATING)
    SMLSTraceLogText(traceClass, cookie, "MTAMultiWait() returned ERR_CANCEL");
  else if (err == MTA_STS_QUIT_PENDING)
    SMLSTraceLogText(traceClass, cookie, "MTAMultiWait() returned ERR_MQ_QUITTING");
  else
    SMLSTraceLogText(traceClass, cookie, "MTAMultiWait() returned error code=%d", static_cast<int>(err));
}

STATUS MTAEndTask(MTATaskCookie cookie, DWORD logFlags, DWORD traceClass) {
  const STATUS err = MTAChildTaskCleanup(cookie);
  if (err == NOERROR) return NOERROR;
  SMLSQuickLogText(logFlags, SMLS_LEVEL_NORMAL, cookie, err, "MTAChildTaskCleanup() failed, rcode=%d",
                   static_cast<int>(err));
  SMLSTraceLogText(traceClass, cookie, "MTAChildTaskCleanup() failed, rcode=%d", static_cast<int>(err));
  // STS_REPORTED marks the error as already logged. A caller comparing the result with a
  // particular code must allow for the added bit.
  return static_cast<STATUS>(err | STS_REPORTED);
}
