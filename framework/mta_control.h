// The skeleton every task program shares and every control task builds on:
// a control task (recvcontrol, sendcontrol) keeps one worker task per slot
// of a slot table in shared memory, finds a slot's worker by the slot's
// name, passes a configuration refresh on to its workers, halts them when
// it stops and frees the table.  The task name for log lines, the
// configuration refresh, the answer to a quit request, the trace of a
// failed wait and the task's end serve every other task too.
#pragma once

#include <cstdio>
#include <cstring>

#include "mta_ctx.h"
#include "osmem.h"
#include "osstatus.h"
#include "tavorn_types.h"

// The name of the task cookie names, or "" when it names none (for log
// lines about a sender that may be gone).
const char* MTATaskName(MTATaskCookie cookie);

// The child of parent whose task name is name (case-insensitive), or
// NULLTASKCONTEXT: the worker of a slot, found by the slot's name.
MTATaskCookie MTAFindChildByName(MTATaskCookie parent, const char* name);

// How a control task starts the worker of a slot.
struct MTAWorkerStart {
  const char* program;  // the worker's program
  WORD memType;         // the memory type of its task block
  DWORD startedState;   // its task state once started
  DWORD logFlags;       // the server-log line that it started
  DWORD traceClass;     // the trace line that it started
  // Reports that the framework call `call` ("MtaFillTaskSetup()",
  // "MtaCreateChildTask()") failed with err; each task reports in its way.
  void (*failed)(MTATaskCookie parent, STATUS err, const char* call);
};

// Starts the worker task name of parent as a process of how.program, puts
// it in how.startedState, and logs and traces that it started.  NOERROR
// with *childCookie set, else 0xFFFF (a failed call reported by
// how.failed; a child gone at once reported by none).
STATUS MTAStartWorker(MTATaskCookie parent, const char* name, const MTAWorkerStart& how, MTATaskCookie* childCookie);

// Orders every child of parent to stop.  A child that cannot be halted is
// traced under traceClass, its slot freed and passed over, so the walk ends
// after at most maxChildren * 4 tries.  NOERROR or the first failure.
STATUS MTAHaltChildren(MTATaskCookie parent, DWORD traceClass, int maxChildren);

// The task's own copy of the shared configuration, copied again when the
// process has the global context (then true; MTATaskConfig() has it).
// With forwardToChildren the refresh is passed on to every child.
bool MTARefreshTaskConfig(MTATaskCookie cookie, bool forwardToChildren);

// Answers a quit request from sender (the parent or a child): orders it to
// stop asynchronously, raises its quit-now flag, and shows and logs
// (logFlags) that it asked to quit.
void MTAAnswerQuitRequest(MTATaskCookie cookie, MTATaskCookie sender, DWORD logFlags);

// Traces under traceClass why the wait on the task's queue failed.
void MTATraceWaitFailure(MTATaskCookie cookie, DWORD traceClass, STATUS err);

// The end of a task program: MTAChildTaskCleanup, its failure logged
// (logFlags) and traced (traceClass).  NOERROR, or the clean-up's status
// marked STS_REPORTED.
STATUS MTAEndTask(MTATaskCookie cookie, DWORD logFlags, DWORD traceClass);

// The slot table of a control task: count slots of type Slot in shared
// memory, each zeroed, holding its own handle in the member handle and its
// worker's task name (prefix + slot number) in name.  On failure the
// blocks taken so far stay in the table for MTAFreeSlots.  NOERROR, the
// allocation's error, or ERR_MEMORY when a block cannot be locked.
template <class Slot>
STATUS MTAAllocSlots(Slot**& slots, HANDLE& table, DWORD count, WORD tableType, WORD slotType,
                     HANDLE Slot::*handle, const char* prefix) {
  STATUS err = OSMemAlloc(tableType, count * sizeof(Slot*), &table);
  if (err == NOERROR) slots = static_cast<Slot**>(OSLockObject(table));
  if (err != NOERROR || slots == nullptr) return err != NOERROR ? err : ERR_MEMORY;
  std::memset(static_cast<void*>(slots), 0, count * sizeof(Slot*));
  for (DWORD i = 0; i < count; ++i) {
    HANDLE h = NULLHANDLE;
    err = OSMemAlloc(slotType, sizeof(Slot), &h);
    Slot* slot = err == NOERROR ? static_cast<Slot*>(OSLockObject(h)) : nullptr;
    if (slot == nullptr) {
      if (err == NOERROR) OSMemFree(h);
      return err != NOERROR ? err : ERR_MEMORY;
    }
    std::memset(static_cast<void*>(slot), 0, sizeof *slot);
    slot->*handle = h;
    std::snprintf(slot->name, sizeof slot->name, "%s%lu", prefix, static_cast<unsigned long>(i));
    slots[i] = slot;
  }
  return NOERROR;
}

// Frees what MTAAllocSlots took: every slot's block, then the table; both
// are cleared.  Nothing happens when slots is null.
template <class Slot>
void MTAFreeSlots(Slot**& slots, HANDLE& table, DWORD count, HANDLE Slot::*handle) {
  if (slots == nullptr) return;
  for (DWORD i = 0; i < count; ++i) {
    Slot* slot = slots[i];
    if (slot == nullptr) continue;
    const HANDLE h = slot->*handle;
    OSUnlockObject(h);
    OSMemFree(h);
    slots[i] = nullptr;
  }
  OSUnlockObject(table);
  OSMemFree(table);
  table = NULLHANDLE;
  slots = nullptr;
}
