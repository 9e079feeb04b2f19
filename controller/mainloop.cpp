// The controller's main loop and MTAServiceIPCs: console command, task
// queue (routing of the pending notices, answers to children, halting all
// children on quit), reaping of children that ended on their own, and the
// housekeeping timers.
#include <cstring>

#include "addin.h"
#include "console.h"
#include "housekeeping.h"
#include "mainloop.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "osmq.h"
#include "osstatus.h"

namespace {

bool isEmptyOrQuit(STATUS st) {
  return st == ERR_TERMINATING || st == ERR_MQ_TIMEOUT || st == ERR_MQ_EMPTY ||
         st == ERR_MQ_QUITTING;
}

void routeTo(MTATaskCookie root, const char* taskName, DWORD qcmd) {
  // A task that died since the last pass is not sent anything.
  MTAReapChildTasks(root);
  MTATaskCookie target = NULLTASKCONTEXT;
  if (MTAFindCTXByName(taskName, &target) != NOERROR) {
    SMLSTraceLog(MTA_TRACE_CONTROLLER, root, TXT_NO_SUCH_TASK);
    return;
  }
  MTAPutMsg(root, mtaGetTaskMQhandle(target), qcmd, 0, nullptr);
}

void haltAllChildren(MTATaskCookie root) {
  char name[32];
  MTATaskCookie c = NULLTASKCONTEXT;
  while (MTAFindChildCTX(root, name, &c)) {
    MTATaskCookie victim = c;
    const STATUS st = MTAHaltChildTask(root, &victim, name, 36000000);
    AddInIdle();
    if (st == NOERROR || ERR(st) == MTA_ERR_NO_TASK) {
      c = NULLTASKCONTEXT;  // search again from the first slot
    } else {
      SMLSTraceLogText(MTA_TRACE_CONTROLLER, root, "MTAHaltChildTask () failed, continuing...");
    }
  }
}

}  // namespace

STATUS MTAServiceIPCs(MTAGlobalCtx* global) {
  const MTATaskCookie root = global->rootCookie;
  SMLSTraceLogText(MTA_TRACE_CONTROLLER_ENTRY, root, "Entering MTAServiceIPCs()");
  static char buffer[MTA_SERVICE_BUFFER];
  for (;;) {
    MTATaskCookie sender = NULLTASKCONTEXT;
    DWORD sendTime = 0, code = 0;
    WORD length = 0;
    const STATUS st = MTAMultiWait(MTA_SERVICE_WAIT_MS, mtaGetTaskMQhandle(root), &sender,
                                   &sendTime, &code, sizeof buffer, buffer, &length);
    if (st == ERR_MQ_QUITTING || st == ERR_TERMINATING) {
      SMLSTraceLogText(MTA_TRACE_CONTROLLER, root, "MTAServiceIPCs received quit or exit");
      haltAllChildren(root);
      return ERR_TERMINATING;
    }
    if (st == ERR_MQ_TIMEOUT || st == ERR_MQ_EMPTY) return st;
    if (st != NOERROR && st != MTA_ERR_PAYLOAD_CUT) {
      SMLS_LOG_FAILURE(root, "MTAServiceIPC ()", st);
      // The main loop tries again on its next pass.
      return static_cast<STATUS>(st | STS_REPORTED);
    }

    const bool validSender = mtaIsValidTask(sender);
    switch (code) {
      case QCMD_QUIT_REQUEST:
        if (validSender)
          MTAPutMsg(root, mtaGetTaskMQhandle(sender), QCMD_SEND(QCMD_ASYNC_SHUTDOWN), 0, nullptr);
        break;
      case QCMD_CHILD_EXIT:
        // Only a child of the controller is freed here; its own parent frees
        // any other task.
        if (validSender && sender != root && mtaGetParentContext(sender) == root) {
          MTATaskCookie c = sender;
          if (MTADestroyChildTask(root, &c, mtaGetTaskName(sender)) != NOERROR)
            SMLSTraceLogText(MTA_TRACE_CONTROLLER, root,
                             "MTADestroyChildTask () failed, continuing...");
        }
        break;
      case QCMD_OUTBOUND_PENDING:
        routeTo(root, "sendcontrol", QCMD_SEND(QCMD_OUTBOUND_PENDING));
        break;
      case QCMD_INBOUND_PENDING:
        routeTo(root, "xlatein", QCMD_SEND(QCMD_INBOUND_PENDING));
        break;
      default:
        if (validSender)
          SMLSTraceLogText(MTA_TRACE_CONTROLLER, root,
                           "MTAServiceIPCs received UNKNOWN QCMD: %08X from Task: %s", code,
                           mtaGetTaskName(sender));
        break;
    }
  }
}

STATUS MTAMainLoop(MTAGlobalCtx* global) {
  const MTATaskCookie root = global->rootCookie;
  SMLSTraceLogText(MTA_TRACE_CONTROLLER_ENTRY, root, "Entering MTAMainLoop()");
  SMLSSetStatus(root, nullptr, TXT_STARTING);
  SMLSSetStatus(root, nullptr, TXT_IDLE);
  for (;;) {
    STATUS st = MTARunConCmds(global);
    if (ERR(st) == TXT_STOPPING_ALL.number) break;
    if (st != NOERROR && ERR(st) != TXT_MTA_QUITTING.number && !isEmptyOrQuit(ERR(st)))
      SMLS_LOG_FAILURE(root, "MTARunConCmds()", st);

    // Children that died without their clean-up are noticed here.
    MTAReapChildTasks(root);

    st = MTAServiceIPCs(global);
    if (isEmptyOrQuit(st)) {
      MTATaskCookie c = NULLTASKCONTEXT;
      if (global->ismta_quiting && !MTAFindChildCTX(root, nullptr, &c)) break;
    } else if (st != NOERROR) {
      SMLS_LOG_FAILURE(root, "MTAServiceIPCs()", st);
    }

    if (!MQIsQuitPending(global->publicQueue)) MTARunScheduledHK(global, root);
    SMLSSetStatus(root, nullptr, TXT_IDLE);
  }
  WaitUntilAllChildrenExit();
  return NOERROR;
}
