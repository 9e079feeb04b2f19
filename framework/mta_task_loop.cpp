// The one loop of the task programs: the wait on the task's queue and the
// hand-over of each of its results to the task's hooks.  See
// mta_task_loop.h.
#include "mta_task_loop.h"

#include <cstring>

#include "mta_child.h"
#include "mta_control.h"
#include "mta_log.h"
#include "mta_msg.h"

namespace {

// Runs a task from its start to its end: MTARunTask sets the task up, then repeats WaitOnce, which
// waits for one message and passes the result to the matching hook. The hooks and the steps share
// one MTATaskLoop record, which holds the next wait, the last message and the final result. Each
// step returns what the loop does next, and only MTA_LOOP_END leaves it, with the result that the
// end hook gave.
bool NothingArrived(STATUS err) { return err == MTA_STS_TIMEOUT || err == MTA_STS_QUEUE_EMPTY; }

bool Quitting(STATUS err) { return err == MTA_STS_TERMINATING || err == MTA_STS_QUIT_PENDING; }

void AnnounceStarted(MTATaskCookie task, DWORD logFlags) {
  SMLSQuickLog(logFlags, SMLS_LEVEL_NORMAL, task, 0, TXT_STARTED, MTATaskName(task));
  SMLSSetStatus(task, nullptr, TXT_IDLE);
}

// The refresh is announced before the hook runs, so the log entry does not show that the hook
// succeeded.
MTALoopStep Refreshed(MTATaskLoop* loop, const MTATaskHooks& hooks) {
  if (hooks.eventLogFlags != 0) {
    SMLSSetStatus(loop->task, nullptr, TXT_CONFIGURATION_REFRESHED);
    SMLSQuickLog(hooks.eventLogFlags, hooks.refreshLogLevel, loop->task, 0, TXT_CONFIGURATION_REFRESHED);
  }
  return hooks.refresh(loop);
}

MTALoopStep Ended(MTATaskLoop* loop, const MTATaskHooks& hooks, MTATaskEnd how) {
  loop->result = hooks.end(loop, how);
  return MTA_LOOP_END;
}

MTALoopStep WaitFailed(MTATaskLoop* loop, const MTATaskHooks& hooks, STATUS err) {
  // This test comes before the quit test, so for a task with this option even a quit ends as
  // MTA_END_WAIT_FAILED and not as MTA_END_QUIT.
  if ((hooks.options & MTA_TASK_WAIT_FAILURE_ENDS)) {
    MTATraceWaitFailure(loop->task, hooks.traceClass, err);
    return Ended(loop, hooks, MTA_END_WAIT_FAILED);
  }
  if (Quitting(err)) return Ended(loop, hooks, MTA_END_QUIT);
  if (hooks.waitFailureCall != nullptr)
    SMLSTraceLogAPI(hooks.traceClass, loop->task, err, hooks.waitFailureCall, __LINE__, __FILE__);
  else
    MTATraceWaitFailure(loop->task, hooks.traceClass, err);
  return MTA_LOOP_WAIT;
}

MTALoopStep Received(MTATaskLoop* loop, const MTATaskHooks& hooks) {
  // Stands ahead of the switch, so with this option even a shutdown or refresh order from an
  // invalid sender is dropped.
  if ((hooks.options & MTA_TASK_VALID_SENDERS_ONLY) && !mtaIsValidTask(loop->sender)) return MTA_LOOP_WAIT;
  switch (loop->code) {
    case QCMD_SHUTDOWN:
      return Ended(loop, hooks, MTA_END_ORDERED);
    case QCMD_ASYNC_SHUTDOWN:
      return Ended(loop, hooks, MTA_END_ASYNC);
    case QCMD_CONFIG_REFRESH:
      return Refreshed(loop, hooks);
    default:
      break;
  }
  // Shutdown and refresh never reach the work hook. A task without one treats every other command
  // as unknown.
  const MTALoopStep step = hooks.work != nullptr ? hooks.work(loop) : MTA_LOOP_UNKNOWN;
  if (step != MTA_LOOP_UNKNOWN) return step;
  MTALogUnexpectedMessage(loop);
  return MTA_LOOP_IDLE;
}

// One wait and what follows from its result.
MTALoopStep WaitOnce(MTATaskLoop* loop, const MTATaskHooks& hooks) {
  // Saved before any hook runs, because hooks may change waitMs for the next round.
  loop->waitedMs = loop->waitMs;
  loop->sender = NULLTASKCONTEXT;
  loop->sendTime = loop->code = 0;
  loop->length = 0;
  // MTAMultiWait leaves the buffer alone when nothing arrives, so old data would otherwise still
  // be there for the hooks. Zeroing also ends a shorter text payload with a null byte; one that
  // fills all 256 bytes has none.
  std::memset(loop->data, 0, sizeof loop->data);
  const STATUS err = MTAMultiWait(loop->waitMs, mtaGetTaskMQhandle(loop->task), &loop->sender, &loop->sendTime,
                                  &loop->code, sizeof loop->data, loop->data, &loop->length);
  // Runs for failed and empty waits too, and before the message is checked or dispatched.
  if (hooks.afterWait != nullptr) hooks.afterWait(loop, err);
  if (NothingArrived(err)) return hooks.poll != nullptr ? hooks.poll(loop, err) : MTA_LOOP_WAIT;
  if (err != NOERROR) return WaitFailed(loop, hooks, err);
  return Received(loop, hooks);
}

}  // namespace

STATUS MTARunTask(const char* argumentText, const MTATaskHooks& hooks, void* state) {
  MTATaskLoop loop{};
  loop.task = NULLTASKCONTEXT;
  loop.hooks = &hooks;
  loop.state = state;
  STATUS err = MTAChildTaskInit(argumentText, &loop.task);
  // A failure here returns without calling the end hook, since the start hook has not run yet.
  if (ERR(err) != NOERROR) {
    SMLSTraceLogAPI(hooks.traceClass, loop.task, err, "MTAChildTaskInit()", __LINE__, __FILE__);
    return err;
  }
  loop.waitMs = hooks.firstWaitMs;
  err = hooks.start(&loop);
  if (err != NOERROR) {
    // The notice goes out before the end hook cleans up, as it needs the task's cookie to find the
    // parent's queue. The end hook's own result is ignored here; the caller gets the start's
    // status.
    if (hooks.options & MTA_TASK_START_FAILURE_NOTICED) MTANoticeChildExit(loop.task);
    hooks.end(&loop, MTA_END_START_FAILED);
    return err;
  }
  if (hooks.eventLogFlags != 0) AnnounceStarted(loop.task, hooks.eventLogFlags);
  for (;;) {
    const MTALoopStep step = WaitOnce(&loop, hooks);
    if (step == MTA_LOOP_END) return loop.result;
    if (step != MTA_LOOP_WAIT && hooks.idle != nullptr) hooks.idle(&loop);
  }
}

void MTALogUnexpectedMessage(const MTATaskLoop* loop) {
  const MTATaskHooks& hooks = *loop->hooks;
  // Only the task the entry is logged for changes; the names in the text remain those of the
  // receiving task and the sender.
  const MTATaskCookie into = (hooks.options & MTA_TASK_UNEXPECTED_INTO_ROOT) ? mtaGetRootTaskContext(loop->task) : loop->task;
  SMLSQuickLog(hooks.unexpectedLogFlags, SMLS_LEVEL_NORMAL, into, NOERROR, TXT_UNEXPECTED_MESSAGE,
               MTATaskName(loop->task), loop->sendTime, loop->code, MTATaskName(loop->sender));
  if (hooks.options & MTA_TASK_UNEXPECTED_TRACED)
    SMLSTraceLog(hooks.traceClass, loop->task, TXT_UNEXPECTED_MESSAGE, MTATaskName(loop->task), loop->sendTime,
                 loop->code, MTATaskName(loop->sender));
}

STATUS MTANoticeChildExit(MTATaskCookie task) {
  return MTAPutMsg(task, mtaGetParentMQhandle(task), QCMD_SEND(QCMD_CHILD_EXIT), 0, nullptr);
}
