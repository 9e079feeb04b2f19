// The controller's main loop and the servicing of its own task queue.
//
// MTAMainLoop runs, each pass: the console command (MTARunConCmds), the task
// queue (MTAServiceIPCs: routing of the pending notices, answers to child
// requests, halting all children on quit), the reaping of children that
// ended on their own, and the housekeeping timers.
#pragma once

#include "tavorn_types.h"

struct MTAGlobalCtx;

inline constexpr DWORD MTA_SERVICE_WAIT_MS = 180;
inline constexpr WORD MTA_SERVICE_BUFFER = 2048;

STATUS MTAMainLoop(MTAGlobalCtx* global);
// Drains the root task's queue: 1119 or 1124 when it is empty, 413 after a
// quit (every child halted).
STATUS MTAServiceIPCs(MTAGlobalCtx* global);
