// The controller add-in (addin_main.h; the core's add-in services are addin.h):
// its AddInMain (declared in mta_start.h), the start
// of one child task, the five child tasks it runs and the statistics it
// registers.
#pragma once

#include "tavorn_types.h"
#include "mta_ctx.h"

// The child tasks "Start" starts, in this order, with their memory types.
struct MTAChildTaskDef {
  const char* name;
  WORD memType;
};
inline constexpr int MTA_CHILD_TASK_COUNT = 5;
extern const MTAChildTaskDef MTAChildTasks[MTA_CHILD_TASK_COUNT];

// Starts one child task as a process by its program name and waits for its
// start-up.  413, 1126 and 13075 (already running) count as success and give
// 0; other failures are logged and returned with bit 0x8000.  memType 0
// means the controller's 0x3300.
STATUS SMTPStartChildTask(MTATaskCookie parent, const char* taskName, DWORD unused,
                          const char* arguments, WORD memType);

// Registers the statistics of facility "MTA".
STATUS cstStatInitialize();

// The "tavorn.ini" variable of the trace mask: add-in name + "_TRACE_LEVEL"
// (formed at start; empty before).
const char* MTATraceVariableName();
