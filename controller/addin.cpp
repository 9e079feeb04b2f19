// The controller's AddInMain: set-up of the shared block, the work queues
// and the statistics, the first console command, the main loop and the
// clean-up; and SMTPStartChildTask, the start of one child task.
#include <cstdio>
#include <cstring>

#include "addin.h"
#include "addin_main.h"
#include "mainloop.h"
#include "mta_child.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_start.h"
#include "mta_util.h"
#include "osenv.h"
#include "osmq.h"
#include "osstatus.h"
#include "wq_api.h"

// Takes the controller from start-up to exit and gives the console commands their way to start
// child processes. AddInMain gets the shared block first, since the later steps work on it, then
// opens the work queues and puts the first command on the public queue instead of running it, so
// that it is read there like a typed one. Once the main loop returns, the work queues and the
// trace log are closed before the shared block is cleaned up. SMTPStartChildTask serves the Start
// command in console.cpp, which takes memory types from this table.
const MTAChildTaskDef MTAChildTasks[MTA_CHILD_TASK_COUNT] = {
    {"xlateout", MTA_MEMTYPE_XLATEOUT},     {"sendcontrol", MTA_MEMTYPE_SENDCONTROL},
    {"xlatein", MTA_MEMTYPE_XLATEIN},       {"recvcontrol", MTA_MEMTYPE_RECVCONTROL},
    {"rpt", MTA_MEMTYPE_RPT},
};

namespace {
char g_traceVariable[256] = "";

constexpr DWORD kEvent = SMLS_FLAGS_EVENT;

// A start-up failure on the terminal as well as in the server log: whoever
// started the program by hand may not look at the log, and without a data
// directory there is none.  Says what failed in words, and how the relay is
// meant to be started.
void TellStartupFailure(const char* name, STATUS st) {
  const char* dir = OSGetDataDirectory();
  // A second instance gets its own message and no advice on how to start, because a relay is
  // already up on that directory.
  if (ERR(st) == ERR_MQ_EXISTS) {
    std::fprintf(stderr, "%s: another %s is running on the data directory %s\n", name, name, dir);
    return;
  }
  const char* text = OSStatusText(ERR(st));
  std::fprintf(stderr, "%s: start-up failed: %s (status %d)\n", name, *text ? text : "no text for this status",
               static_cast<int>(ERR(st)));
  std::fprintf(stderr, "%s: %sthe relay is started with \"tavorn server DIR\" on a data directory made by \"tavorn init DIR\"\n",
               name, *dir ? "" : "no data directory is set; ");
}
}  // namespace

const char* MTATraceVariableName() { return g_traceVariable; }

STATUS SMTPStartChildTask(MTATaskCookie parent, const char* taskName, DWORD /*unused*/,
                          const char* arguments, WORD memType) {
  MTATaskSetup setup;
  // MemTypeOf() in console.cpp gives 0 for a name that is not in MTAChildTasks; such a task ends
  // up with the controller's memory type.
  STATUS st = MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, taskName, 0, 0,
                               memType ? memType : MTA_CONTROLLER_MEMTYPE);
  if (st != NOERROR) {
    SMLS_LOG_FAILURE(parent, "MTAFillTaskSetup()", st);
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  MTATaskCookie child = NULLTASKCONTEXT;
  st = MTACreateChildTask(parent, &child, taskName, arguments, &setup);
  const STATUS e = ERR(st);
  // The caller cannot tell these cases apart: a new child, one already running and a start given
  // up because of a shutdown all come back as NOERROR.
  if (st == NOERROR || e == ERR_TERMINATING || e == ERR_MQ_QUITTING || e == MTA_ERR_TASK_EXISTS)
    return NOERROR;
  SMLS_LOG_FAILURE(parent, "MTACreateChildTask()", st);
  return static_cast<STATUS>(st | STS_REPORTED);
}

STATUS AddInMain(WORD module, int argc, char** argv) {
  MTAGlobalCtx* global = nullptr;
  STATUS st = MTAAddInSetup(module, &global);
  if (st != NOERROR) {
    // The block may not exist when set-up failed, so the name comes from the string resource, and
    // this path returns without MTAAddInCleanup().
    char name[32] = "";
    OSLoadString(module, TXT_ADDIN_NAME.number, name, sizeof name);
    SMLSQuickLogText(kEvent, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, "%s: '%s' I:%d ", name,
                     "MTA Startup failed during setup due to: ", static_cast<int>(ERR(st)));
    TellStartupFailure(name, st);
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  const MTATaskCookie root = global->rootCookie;

  char t14265[256] = "", t13057[64] = "";
  OSLoadString(module, TXT_PRODUCT_NAME.number, t14265, sizeof t14265);
  OSLoadString(module, TXT_RELEASE.number, t13057, sizeof t13057);
  SMLSQuickLog(kEvent, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, TXT_PRODUCT_STARTED, t14265, t13057);

  // Needs the add-in name, which is known only after set-up. MTARefreshConfig() does not read this
  // buffer; it builds its variable name from the root task's name.
  std::snprintf(g_traceVariable, sizeof g_traceVariable, "%s_TRACE_LEVEL", global->addinName);
  cstStatInitialize();

  st = WQInit();
  if (st != NOERROR) {
    SMLSQuickLogText(kEvent, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, "%s: '%s' I:%d ",
                     global->addinName, "MTA Startup failed during database initialization: ",
                     static_cast<int>(ERR(st)));
    TellStartupFailure(global->addinName, st);
    MTAAddInCleanup(global);
    return static_cast<STATUS>(st | STS_REPORTED);
  }

  // The first console command: the words after the program name, else "Start".
  char first[255];
  // The length of "Start" without its terminator, which is not sent with the message either.
  int length = 5;
  std::strcpy(first, "Start");
  if (argc > 1) {
    length = MTAAssembleCmdLine(argc - 1, argv + 1, sizeof first, first);
    // With a length of 0 or less only a trace entry is made: no command is queued, but the main
    // loop still runs and waits for one.
    if (length <= 0)
      SMLSTraceLogAPI(MTA_TRACE_CONTROLLER, root, MTA_ERR_NO_SLOT, "MTAAssembleCmdLine()",
                      __LINE__, __FILE__);
  }
  if (length > 0) {
    st = MQPut(global->publicQueue, 0xFFFF, first, static_cast<WORD>(length), 0);
    if (st != NOERROR) {
      SMLSQuickLogText(kEvent, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, "%s: '%s' I:%d ",
                       global->addinName,
                       "MTA Startup failed due to Public Message Queue error: ",
                       static_cast<int>(ERR(st)));
      TellStartupFailure(global->addinName, st);
      // From here on a failure has two things to undo, the work queues and then the shared block;
      // the WQInit() failure above undoes only the block.
      WQClose();
      MTAAddInCleanup(global);
      return static_cast<STATUS>(st | STS_REPORTED);
    }
  }

  // A failed main loop is logged and the shutdown below still runs in full; its status is not what
  // AddInMain returns.
  st = MTAMainLoop(global);
  if (st != NOERROR) SMLS_LOG_FAILURE(root, "MTAMainLoop ()", st);

  st = WQClose();
  if (st == NOERROR)
    SMLSQuickLog(0x20000000, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, TXT_SHUTDOWN_COMPLETE, "MTA");
  else
    SMLSQuickLog(kEvent, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, MTAPlainText::OfStatus(ERR(st)));

  st = SMLSCloseTraceLog(root);
  if (st != NOERROR) SMLS_LOG_FAILURE(root, "SMLSCloseTraceLog ()", st);

  // Copied because the message after MTAAddInCleanup() still needs the name, and the block that
  // holds it has been cleaned up by then.
  char name[32];
  std::snprintf(name, sizeof name, "%s", global->addinName);
  st = MTAAddInCleanup(global);
  if (st != NOERROR) {
    AddInLogMessageText("%s: '%s' I:%d ", 0, name, "MTA Shutdown failed during cleanup: ",
                        static_cast<int>(ERR(st)));
    return static_cast<STATUS>(st | STS_REPORTED);
  }
  return NOERROR;
}
