// Child tasks: starting, stopping and reaping them (parent side) and the
// start-up and end of a child process (child side).
//
// A parent fills an MTATaskSetup and calls MTACreateChildTask, which takes a
// slot, starts the program with the argument line "%u %hu %d %s" (type,
// shared block handle, child cookie, extra text) and waits for the child to
// flag its start-up.  MTAHaltChildTask orders a child to stop and frees its
// slot.  Every wait for a child is bounded and a child that died without its
// clean-up is noticed through its process id (MTAReapChildTasks).
//
// A child program calls MTAChildTaskInit first (MTARunTask of
// mta_task_loop.h does) and MTAChildTaskCleanup last (its task's end hook).
#pragma once

#include <sys/types.h>

#include "tavorn_types.h"
#include "mta_ctx.h"

// Timeout value every caller passes to MTAHaltChildTask (unused).
inline constexpr DWORD MTA_HALT_TIMEOUT = 36000000;
// Start-up polls: every 500 ms, at most 240 counted polls.
inline constexpr DWORD MTA_STARTUP_POLL_MS = 500;
inline constexpr DWORD MTA_STARTUP_POLLS = 240;
// Longest wait for a started child to flag its end before it is killed.
inline constexpr DWORD MTA_END_WAIT_MS = 30000;

// Parent side.
STATUS MTAFillTaskSetup(MTATaskSetup* setup, DWORD type, DWORD threadRoutine,
                        DWORD stackSize, const char* program, DWORD value,
                        DWORD processValue, WORD memType);
STATUS MTACreateChildTask(MTATaskCookie parent, MTATaskCookie* child,
                          const char* name, const char* arguments,
                          const MTATaskSetup* setup);
STATUS MTAHaltChildTask(MTATaskCookie parent, MTATaskCookie* child,
                        const char* name, DWORD timeout);
STATUS MTADestroyChildTask(MTATaskCookie parent, MTATaskCookie* child,
                           const char* name);
STATUS WaitUntilAllChildrenExit();
STATUS MTACreateProcess(MTATaskCookie child);
STATUS MTACreateThread(MTATaskCookie child);
// PATH-style look-up of a program: length of the result, 0 when not found.
int searchenv(const char* file, const char* variable, char* result, size_t size);
// 1 when name is one of the words of list (separators given), case-insensitive.
int MTAListHasName(const char* name, const char* separators, const char* list);

// One pass of the reaper: for every child of parent that is a process, ask
// the system (waitpid WNOHANG) whether it ended; an ended child is logged and
// its slot freed.  Returns the number of children reaped.
int MTAReapChildTasks(MTATaskCookie parent);

// Process id of a child task (0 when unknown).
pid_t MTAGetChildPid(MTATaskCookie child);

// The end variable of a task: add-in name followed by the task name.
void MTAEndVariableName(const char* taskName, char* out, size_t size);

// Child side.
STATUS MTAChildTaskInit(const char* argumentText, MTATaskCookie* own);
STATUS MTAChildTaskStartup(MTATaskCookie cookie);
STATUS MTAChildTaskCleanup(MTATaskCookie cookie);

// This task's own copy of the shared configuration (copied at start-up and
// on QCMD_CONFIG_REFRESH).
const Config& MTATaskConfig();
void MTACopySharedConfig();
