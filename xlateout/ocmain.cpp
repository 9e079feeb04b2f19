// The task body of xlateout: start-up, the wait loop on the task's queue
// (a pass over SMTP.BOX every 5 seconds while nothing arrives, at once
// after start-up), configuration refresh and shutdown; one pass; the quit
// test; and the notice that tells the controller outbound mail waits.
#include <cstring>

#include "chhelpers.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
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

}  // namespace

STATUS AddInMain(WORD /*module*/, int argc, char** argv) {
  static char line[256];
  if (argc < 2 || MTAAssembleCmdLine(argc - 1, argv + 1, 255, line) <= 0) return OC_STS_NOARGS;
  OCMain(line);
  return NOERROR;
}

STATUS OCMain(const char* argumentText) {
  MTATaskCookie task = NULLTASKCONTEXT;
  STATUS err = MTAChildTaskInit(argumentText, &task);
  if (ERR(err) != NOERROR) {
    SMLSTraceLogText(OC_TR, NULLTASKCONTEXT, "MTAChildTaskInit() failed");
    return NOERROR;
  }
  SMLSSetStatus(task, "", TXT_INITIALIZING);
  CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_OUTBOUND_CONVERSION_STARTED);
  err = OCStartup(task);
  if (err != NOERROR) {
    SMLSTraceLogText(OC_TR, task, "OCStartup() failed");
    SMLSQuickLog(OC_EV_ROOT, SMLS_LEVEL_NORMAL, mtaGetRootTaskContext(task), err, TXT_SHUTTING_DOWN_NAMED,
                 MTATaskName(task));
    MTAPutMsg(task, mtaGetParentMQhandle(task), QCMD_SEND(QCMD_CHILD_EXIT), 0, nullptr);
    MTAEndTask(task, OC_EV, OC_TR);
    return NOERROR;
  }
  CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_OUTBOUND_CONVERSION_READY);
  SMLSSetStatus(task, "", TXT_IDLE);
  DWORD wait = 1;
  for (;;) {
    MTATaskCookie sender = NULLTASKCONTEXT;
    DWORD sendTime = 0, qcmd = 0;
    WORD length = 0;
    BYTE data[256];
    err = MTAMultiWait(wait, mtaGetTaskMQhandle(task), &sender, &sendTime, &qcmd, sizeof data, data, &length);
    if (err == MTA_STS_TIMEOUT) {
      MTAPutMsg(task, mtaGetTaskMQhandle(task), QCMD_OC_CONVERT, 0, nullptr);
      continue;
    }
    if (err == MTA_STS_QUEUE_EMPTY) continue;
    if (err == MTA_STS_TERMINATING || err == MTA_STS_QUIT_PENDING) {
      EndTask(task, false, true);
      return NOERROR;
    }
    if (err != NOERROR) {
      MTATraceWaitFailure(task, OC_TR, err);
      continue;
    }
    wait = OC_WAIT_MS;
    const DWORD code = qcmd & QCMD_CODE_MASK;
    switch (code) {
      case QCMD_SHUTDOWN:
        EndTask(task, true, false);
        return NOERROR;
      case QCMD_ASYNC_SHUTDOWN:
        EndTask(task, true, true);
        return NOERROR;
      case QCMD_CONFIG_REFRESH:
        CHLogMsg(task, SMLS_LEVEL_NORMAL, TXT_REFRESHING_CONFIGURATION);
        SMLSSetStatus(task, nullptr, TXT_REFRESHING_CONFIGURATION);
        err = OCLoadMTAConfig(task, 2);
        if (err != NOERROR && err != OC_STS_QUIT) {
          SMLSTraceLogText(OC_TR, task, "OCLoadMTAConfig() failed");
          EndTask(task, false, false);
          return NOERROR;
        }
        break;
      case QCMD_OC_CONVERT:
        err = OCMainLoop(task);
        if (err != NOERROR && err != OC_STS_QUIT) {
          SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, err, TXT_OUTBOUND_CONVERSION_STOPPED_BECAUSE);
          EndTask(task, false, false);
          return NOERROR;
        }
        // A full pass may have left mail behind: the next pass comes at
        // once rather than after the interval.
        if (err == NOERROR && OCContext(task)->passFull)
          MTAPutMsg(task, mtaGetTaskMQhandle(task), QCMD_OC_CONVERT, 0, nullptr);
        break;
      default:
        SMLSQuickLog(OC_EV_ROOT, SMLS_LEVEL_NORMAL, mtaGetRootTaskContext(task), NOERROR, TXT_UNEXPECTED_MESSAGE,
                     MTATaskName(task), sendTime, code, MTATaskName(sender));
        break;
    }
    SMLSSetStatus(task, "", TXT_IDLE);
  }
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
