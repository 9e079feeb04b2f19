// The one body of every task program: the child task's start, the task's
// own start-up, the wait on the task's queue and the task's end, with the
// task's work given as a record of hooks (MTATaskHooks); and the one
// program entry (AddInMain) that runs it.
//
// MTARunTask reads each result of the wait and hands it on:
//   - nothing arrived (the wait timed out, or a look found nothing): poll,
//     the task's work on what is waiting;
//   - QCMD_SHUTDOWN, QCMD_ASYNC_SHUTDOWN: end, ordered or asynchronous;
//   - QCMD_CONFIG_REFRESH: refresh;
//   - any other command: work; one the task does not know is logged (and
//     traced when the task says so) as an unexpected message;
//   - the server or the task quitting (413, 1126): end; any other failed
//     wait is traced and the wait goes on, or, for a task whose failed
//     waits end it, traced and the task ended.
// What a hook returns says whether the task shows itself idle again (its
// idle hook), waits as it is, or has ended.
//
// A task program's main is `return MTATaskProgram(argc, argv, Body, kind)`
// with the task's body (which calls MTARunTask with its hooks and state).
#pragma once

#include "mta_ctx.h"
#include "tavorn_types.h"

// Bytes of a message's data a task receives (larger data is cut).
inline constexpr WORD MTA_TASK_DATA_MAX = 256;
// Longest argument text of a task program (the joined command words).
inline constexpr int MTA_TASK_ARGS_MAX = 255;

// What the loop does after a hook.
enum MTALoopStep {
  MTA_LOOP_IDLE,     // the task's idle hook, then the next wait
  MTA_LOOP_WAIT,     // the next wait at once
  MTA_LOOP_END,      // the task has ended (loop->result is the body's result)
  MTA_LOOP_UNKNOWN,  // (work only) not a command of this task: logged as unexpected, then idle
};

// Why the task ends (the end hook's argument).
enum MTATaskEnd {
  MTA_END_ORDERED,      // QCMD_SHUTDOWN
  MTA_END_ASYNC,        // QCMD_ASYNC_SHUTDOWN
  MTA_END_QUIT,         // the wait reported 413 or 1126
  MTA_END_WAIT_FAILED,  // a failed wait, for a task whose failed waits end it (traced already)
  MTA_END_START_FAILED, // the start hook failed (and reported why)
};

struct MTATaskHooks;

// What every hook sees: the task, its own state, the next wait and the
// message just received.
struct MTATaskLoop {
  MTATaskCookie task;   // the task's cookie
  const MTATaskHooks* hooks;
  void* state;          // the task's own state block (MTARunTask's argument)
  DWORD waitMs;         // the next wait; hooks change it
  DWORD waitedMs;       // the wait that has just ended
  MTATaskCookie sender; // the message: its sender, send time, command code
  DWORD sendTime;
  DWORD code;           // QCMD & QCMD_CODE_MASK
  WORD length;          // bytes of data received
  BYTE data[MTA_TASK_DATA_MAX];
  STATUS result;        // what the task body returns once the task has ended
};

// How a task's loop behaves: the bits of MTATaskHooks::options.
enum : DWORD {
  // A failed wait (413 and 1126 too) is traced (MTATraceWaitFailure) and
  // ends the task (MTA_END_WAIT_FAILED); without it 413 and 1126 end the
  // task (MTA_END_QUIT) and any other failed wait is traced and the wait
  // goes on.
  MTA_TASK_WAIT_FAILURE_ENDS = 0x01,
  MTA_TASK_VALID_SENDERS_ONLY = 0x02,     // a message from no valid task is dropped
  MTA_TASK_UNEXPECTED_INTO_ROOT = 0x04,   // the unexpected message is logged for the root task
  MTA_TASK_UNEXPECTED_TRACED = 0x08,      // and traced under the task's trace class as well
  MTA_TASK_START_FAILURE_NOTICED = 0x10,  // a failed start is told to the parent (QCMD_CHILD_EXIT)
};

// A task: how it reports, and its hooks (those marked optional may be null).
struct MTATaskHooks {
  DWORD traceClass;          // the task's trace class: a failed child start, failed waits
  DWORD firstWaitMs;         // the first wait; later ones are loop->waitMs
  DWORD unexpectedLogFlags;  // server-log flags of the unexpected message (TXT_UNEXPECTED_MESSAGE)
  // The call traced with the status of a failed wait that does not end
  // the task; null: MTATraceWaitFailure's lines.
  const char* waitFailureCall;
  DWORD options;  // MTA_TASK_*
  // With eventLogFlags, the loop announces with them a start that
  // succeeded (log TXT_STARTED with the task's name at level 1, status
  // line TXT_IDLE) and every refresh before its hook (status line and
  // log TXT_CONFIGURATION_REFRESHED at refreshLogLevel); 0: the task's
  // hooks announce in their own way.
  DWORD eventLogFlags;
  int refreshLogLevel;

  // The task's start-up, once MTAChildTaskInit succeeded.  NOERROR runs
  // the loop; else the hook has reported why, the parent is told (with
  // MTA_TASK_START_FAILURE_NOTICED), the end hook runs
  // (MTA_END_START_FAILED), and the start's status is the body's result.
  STATUS (*start)(MTATaskLoop* loop);
  // Optional: after every wait, before its result is handed on.
  void (*afterWait)(MTATaskLoop* loop, STATUS waitResult);
  // Optional (else the next wait): nothing arrived (waitResult 1119 or
  // 1124); the task works on what is waiting.
  MTALoopStep (*poll)(MTATaskLoop* loop, STATUS waitResult);
  // QCMD_CONFIG_REFRESH.
  MTALoopStep (*refresh)(MTATaskLoop* loop);
  // Optional (else every command is unknown): any other command (loop->code).
  MTALoopStep (*work)(MTATaskLoop* loop);
  // The task's end: its shutdown and clean-up; the body's result.
  STATUS (*end)(MTATaskLoop* loop, MTATaskEnd how);
  // Optional: the task shows itself idle (after a step MTA_LOOP_IDLE).
  void (*idle)(MTATaskLoop* loop);
};

// The task body: MTAChildTaskInit with argumentText (a failure traced
// under hooks.traceClass and returned), then hooks.start and the loop
// until the task ends; the body's result.
STATUS MTARunTask(const char* argumentText, const MTATaskHooks& hooks, void* state);

// Logs (and traces when the task's hooks say so) the message of loop as
// unexpected, with the task's and the sender's names (TXT_UNEXPECTED_MESSAGE).
void MTALogUnexpectedMessage(const MTATaskLoop* loop);

// Tells the task's parent that the task ends unordered (QCMD_CHILD_EXIT).
STATUS MTANoticeChildExit(MTATaskCookie task);

// Whether a task program waits for its own children before it returns.
enum MTATaskKind {
  MTA_CHILD_TASK,    // a task without children of its own
  MTA_CONTROL_TASK,  // a control task: every child left is reaped at its end
};

using MTATaskBody = STATUS (*)(const char* argumentText);

// The program entry of a task: joins argv[1..argc-1] into the argument
// text (at most MTA_TASK_ARGS_MAX characters); TXT_BAD_ARGUMENT_OR_NO_SLOT
// when there is none or it does not fit, else runs body, for a control task waits for every
// child left, and answers 0.
STATUS MTATaskEntry(int argc, char** argv, MTATaskBody body, MTATaskKind kind);

// The main of a task program: the start glue (tavorn_main) with the one
// AddInMain, which is MTATaskEntry for body and kind.
int MTATaskProgram(int argc, char** argv, MTATaskBody body, MTATaskKind kind);
