// The task body of xlateout: its hooks on the framework's task loop
// (start-up, a pass over SMTP.BOX every 5 seconds while nothing arrives and
// at once after start-up, configuration refresh, shutdown); one pass; the
// quit test; and the notice that tells the controller outbound mail waits.
#include <cstring>

#include "chhelpers.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "oc.h"
#include "zdbidtable.h"

namespace {

inline constexpr char kSendControl[] = "sendcontrol";

// The end of the task after a shutdown order or a failure: status line,
// shutdown steps, the framework's clean-up.
void EndTask(int task, bool ordered, bool async) {
  if (ordered) {
    if (async)
      SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN);
    else
      SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(task));
    CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_OUTBOUND_CONVERSION_SHUTTING_DOWN);
  } else {
    SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN);
  }
  const STATUS err = OCShutdown(task);
  if (err != NOERROR) {
    SMLSTraceLogText(OC_TR, task, async ? "Asynchronous OCShutdown() failed" : "Synchronous OCShutdown failed");
    SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, err, MTAPlainText::OfStatus(err));
  }
  if (ordered) CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_OUTBOUND_CONVERSION_ENDED);
  MTAEndTask(task, OC_EV, OC_TR);
}

STATUS Start(MTATaskLoop* loop) {
  const int task = loop->task;
  SMLSSetStatus(task, "", TXT_INITIALIZING);
  CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_OUTBOUND_CONVERSION_STARTED);
  const STATUS err = OCStartup(task);
  if (err != NOERROR) {
    SMLSTraceLogText(OC_TR, task, "OCStartup() failed");
    SMLSQuickLog(OC_EV_ROOT, SMLS_LEVEL_NORMAL, mtaGetRootTaskContext(task), err, TXT_SHUTTING_DOWN_NAMED,
                 MTATaskName(task));
    return err;
  }
  CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_OUTBOUND_CONVERSION_READY);
  SMLSSetStatus(task, "", TXT_IDLE);
  return NOERROR;
}

// A message ends the first, short wait: from then on a pass follows every
// OC_WAIT_MS while nothing arrives.
void AfterWait(MTATaskLoop* loop, STATUS waitResult) {
  if (waitResult == NOERROR) loop->waitMs = OC_WAIT_MS;
}

// A time-out asks for a pass, which the next wait receives at once.
MTALoopStep Poll(MTATaskLoop* loop, STATUS waitResult) {
  if (waitResult == MTA_STS_TIMEOUT) MTAPutMsg(loop->task, mtaGetTaskMQhandle(loop->task), QCMD_OC_CONVERT, 0, nullptr);
  return MTA_LOOP_WAIT;
}

MTALoopStep Refresh(MTATaskLoop* loop) {
  const int task = loop->task;
  CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_REFRESHING_CONFIGURATION);
  SMLSSetStatus(task, nullptr, TXT_REFRESHING_CONFIGURATION);
  const STATUS err = OCLoadMTAConfig(task, 2);
  if (err != NOERROR && err != OC_STS_QUIT) {
    SMLSTraceLogText(OC_TR, task, "OCLoadMTAConfig() failed");
    EndTask(task, false, false);
    return MTA_LOOP_END;
  }
  return MTA_LOOP_IDLE;
}

// QCMD_OC_CONVERT: one pass over SMTP.BOX.
MTALoopStep Work(MTATaskLoop* loop) {
  if (loop->code != QCMD_OC_CONVERT) return MTA_LOOP_UNKNOWN;
  const int task = loop->task;
  const STATUS err = OCMainLoop(task);
  if (err != NOERROR && err != OC_STS_QUIT) {
    SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, err, TXT_OUTBOUND_CONVERSION_STOPPED_BECAUSE);
    EndTask(task, false, false);
    return MTA_LOOP_END;
  }
  // A full pass may have left mail behind: the next pass comes at once
  // rather than after the interval.
  if (err == NOERROR && OCContext(task)->passFull)
    MTAPutMsg(task, mtaGetTaskMQhandle(task), QCMD_OC_CONVERT, 0, nullptr);
  return MTA_LOOP_IDLE;
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  if (how == MTA_END_START_FAILED) {
    MTAEndTask(loop->task, OC_EV, OC_TR);
    return NOERROR;
  }
  // The orders are logged as such; a quit ends as the asynchronous order
  // does, a failure as a synchronous end.
  const bool ordered = how == MTA_END_ORDERED || how == MTA_END_ASYNC;
  EndTask(loop->task, ordered, how == MTA_END_ASYNC || how == MTA_END_QUIT);
  return NOERROR;
}

void Idle(MTATaskLoop* loop) { SMLSSetStatus(loop->task, "", TXT_IDLE); }

// With the first wait of 1 ms the first pass runs as soon as the task has
// started.
const MTATaskHooks kXlateout = {
    .traceClass = OC_TR, .firstWaitMs = 1, .unexpectedLogFlags = OC_EV_ROOT, .waitFailureCall = nullptr,
    .options = MTA_TASK_UNEXPECTED_INTO_ROOT | MTA_TASK_START_FAILURE_NOTICED, .eventLogFlags = 0, .refreshLogLevel = 0,
    .start = Start, .afterWait = AfterWait, .poll = Poll, .refresh = Refresh, .work = Work, .end = End, .idle = Idle};

}  // namespace

STATUS OCMain(const char* argumentText) {
  MTARunTask(argumentText, kXlateout, nullptr);
  return NOERROR;
}

STATUS OCMTAStatusUpdate(int task) {
  if (mtaGetQuitNowFlag(task) == 1) {
    OC_CONTEXT* oc = OCContext(task);
    if (oc) oc->m.quitSeen = 1;
    return OC_STS_QUIT;
  }
  return NOERROR;
}

STATUS OCStartup(int task) {
  STATUS err = OCMemInit(task);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCMemInit");
    return err;
  }
  int done = 0;  // steps that succeeded, undone in reverse on failure
  const char* step = "OCLoadMTAConfig";
  err = OCLoadMTAConfig(task, 1);
  if (err == NOERROR && ++done) err = OCInitMTS(task), step = "OCInitMTS";
  if (err == NOERROR && ++done) err = OCInitSMTPBOX(task), step = "OCInitSMTPBOX";
  if (err == NOERROR && ++done) err = OCInitWQ(task), step = "OCInitWQ";
  if (err == NOERROR && ++done) err = OCInitFormsRendering(task), step = "OCInitFormsRendering";
  if (err == NOERROR && ++done) err = OCInitAS(task), step = "OCInitAS";
  if (err == NOERROR && ++done) err = OCInitCVSSession(task), step = "OCInitCVSSession";
  if (err == NOERROR && ++done) err = OCRecoverCommits(task), step = "OCRecoverCommits";
  if (err == NOERROR) return OCTempFilesSweep(task);  // what a killed run left behind
  OC_TRACE(task, err, step);
  if (done >= 7) OCFreeCVSSession(task);
  if (done >= 6) OCFreeAS(task);
  if (done >= 5) OCTermFormsRendering(task);
  if (done >= 4) OCFreeWQ(task);
  if (done >= 3) OCFreeSMTPBOX(task);
  if (done >= 2) OCFreeMTS(task);
  OCMemTerm(task);
  return err;
}

STATUS OCShutdown(int task) {
  if (OCContext(task) == nullptr) return NOERROR;
  OCFlushDoneRecords(task);
  struct Step {
    STATUS (*fn)(int);
    const char* name;
  };
  static constexpr Step kSteps[] = {
      {OCFreeSMTPBOX, "OCFreeSMTPBOX"}, {OCFreeWQ, "OCFreeWQ"},   {OCTermFormsRendering, "OCTermFormsRendering"},
      {OCFreeAS, "OCFreeAS"},           {OCFreeMTS, "OCFreeMTS"}, {OCFreeCVSSession, "OCFreeCVSSession"},
      {OCMemTerm, "OCMemTerm"},
  };
  for (const Step& s : kSteps) {
    const STATUS err = s.fn(task);
    if (err != NOERROR) {
      OC_TRACE(task, err, s.name);
      return err;
    }
  }
  return NOERROR;
}

STATUS OCMainLoop(int task) {
  STATUS err = OCMTAStatusUpdate(task);
  if (err != NOERROR) return err;
  SMLSSetStatus(task, nullptr, TXT_SCANNING_SMTP_BOX);
  err = OCScanSMTPBOXForPendingMsgs(task);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCScanSMTPBOXForPendingMsgs");
    return err;
  }
  OC_CONTEXT* oc = OCContext(task);
  oc->passFull = oc->box.pending >= OC_MAX_PENDING ? 1 : 0;
  if (oc->box.pending != 0) {
    err = CHLogMsgWithNumber(task, SMLS_LEVEL_NORMAL, TXT_MESSAGES_WAITING_CONVERSION,
                             static_cast<LONG>(oc->box.pending));
    if (err == NOERROR) {
      err = OCConvertMsgs(task);
      if (err != NOERROR) OC_TRACE(task, err, "OCConvertMsgs");
    } else {
      OC_TRACE(task, err, "CHLogMsgWithNumber");
    }
  }
  OCClearMsgList(task);
  return err;
}

void OCIPCKickInit(int task) {
  OC_CONTEXT* oc = OCContext(task);
  oc->noticeInterval = oc->box.pending % 10;
  if (oc->noticeInterval < 5) oc->noticeInterval = 5;
  oc->noticeCounter = 0;
}

STATUS OCIPCIssueCnvMsgsPending(int task, BOOL endOfPass) {
  OC_CONTEXT* oc = OCContext(task);
  MTATaskCookie sc = NULLTASKCONTEXT;
  if (MTAFindCTXByName(kSendControl, &sc) != NOERROR) return NOERROR;
  if (endOfPass) {
    if (oc->noticeCounter == 0) return NOERROR;
    oc->noticeCounter = oc->noticeInterval;
  } else {
    ++oc->noticeCounter;
  }
  if (oc->noticeCounter < oc->noticeInterval) return NOERROR;
  oc->noticeCounter = 0;
  const STATUS err =
      MTAPutMsg(task, mtaGetParentMQhandle(task), QCMD_XLATEOUT_MARK | QCMD_OUTBOUND_PENDING, 0, nullptr);
  if (err != NOERROR) OC_TRACE(task, err, "MTAPutMsg");
  return err;
}
