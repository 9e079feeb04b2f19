// Child tasks, parent side: filling the set-up record, starting a child
// process and waiting for its start-up, halting and freeing it, and reaping
// child processes.
//
// The parent remembers the process id of every child it started (the
// child's own record can be wrong or missing when it died early), so that
// every wait for a child also stops when the process is gone, and a child
// still alive when its slot is given up is killed first.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "addin.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx_internal.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osenv.h"
#include "osmq.h"
#include "osprog.h"
#include "ossettings.h"
#include "osstatus.h"
#include "ostext.h"

namespace {

// Children this process started, by cookie.
std::map<MTATaskCookie, pid_t>& childPids() {
  static std::map<MTATaskCookie, pid_t> pids;
  return pids;
}

// Sleeps ms milliseconds; a real sleep also while the server terminates
// (AddInIdleDelay then returns at once), so that no poll turns into a spin.
void pollDelay(DWORD ms) {
  if (AddInIdleDelay(ms)) usleep(ms * 1000);
}

void logExit(MTATaskCookie cookie, const char* name, pid_t pid, int status) {
  if (WIFSIGNALED(status))
    SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0,
                     "Child task %s (process %d) ended by signal %d", name, static_cast<int>(pid),
                     WTERMSIG(status));
  else
    SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0,
                     "Child task %s (process %d) ended with exit value %d", name,
                     static_cast<int>(pid), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  (void)cookie;
}

// Reaps the child's process if it has ended; true when it is gone (or was
// never started by this process).
bool processGone(MTATaskCookie cookie) {
  auto it = childPids().find(cookie);
  if (it == childPids().end()) return true;
  int status = 0;
  const pid_t r = waitpid(it->second, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0 && errno == EINTR) return false;
  childPids().erase(it);
  return true;
}

// Kills the child's process if it is still there and reaps it.
void killProcess(MTATaskCookie cookie) {
  auto it = childPids().find(cookie);
  if (it == childPids().end()) return;
  const pid_t pid = it->second;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT, "Killing child task %s (process %d)",
                     MTATaskName(cookie), static_cast<int>(pid));
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  childPids().erase(it);
}

// How often a start-up poll looks at the child's flag.
constexpr DWORD kStartupPeekMs = 5;

// Waits up to limitMs for cond, polling every stepMs; stops early when the
// child's process is gone.  Returns cond's last value.
template <class F>
bool waitFor(MTATaskCookie cookie, DWORD stepMs, DWORD limitMs, F cond) {
  for (DWORD waited = 0; !cond(); waited += stepMs) {
    if (processGone(cookie) || waited >= limitMs) return cond();
    pollDelay(stepMs);
  }
  return true;
}

bool endVariableSet(const char* var) {
  char value[64] = "";
  return OSGetEnvironmentString(var, value, sizeof value) && value[0] != '\0';
}

}  // namespace

pid_t MTAGetChildPid(MTATaskCookie child) {
  auto it = childPids().find(child);
  return it == childPids().end() ? 0 : it->second;
}

void MTAEndVariableName(const char* taskName, char* out, size_t size) {
  const char* addin = pGlobCtx ? pGlobCtx->addinName : "";
  std::snprintf(out, size, "%.31s%.31s", addin, taskName ? taskName : "");
}

STATUS MTAFillTaskSetup(MTATaskSetup* setup, DWORD type, DWORD threadRoutine, DWORD stackSize,
                        const char* program, DWORD value, DWORD processValue, WORD memType) {
  MTA_ASSERT(setup != nullptr);
  std::memset(setup, 0, sizeof *setup);
  setup->type = type;
  setup->value = value;
  setup->memType = memType;
  if (type == MTA_TASKTYPE_THREAD) {
    setup->threadRoutine = threadRoutine;
    setup->stackSize = std::max(stackSize, MTA_MIN_STACK);
  } else {
    if (program) std::snprintf(setup->program, sizeof setup->program, "%s", program);
    setup->processValue = processValue;
  }
  return NOERROR;
}

int MTAListHasName(const char* name, const char* separators, const char* list) {
  if (name == nullptr || list == nullptr || name[0] == '\0') return 0;
  const size_t n = std::strlen(name);
  const char* p = list;
  while (*p) {
    p += std::strspn(p, separators);
    const size_t len = std::strcspn(p, separators);
    if (len == n && OSEqualNoCase(std::string_view(p, len), name)) return 1;
    p += len;
  }
  return 0;
}

int searchenv(const char* file, const char* variable, char* result, size_t size) {
  if (result == nullptr || size == 0) return 0;
  result[0] = '\0';
  const char* value = variable ? std::getenv(variable) : nullptr;
  if (value == nullptr || file == nullptr || file[0] == '\0' || std::strchr(file, '/')) return 0;
  // Only absolute directories of the variable: a tool is never taken from
  // the current directory.
  const char* p = value;
  while (*p) {
    const size_t len = std::strcspn(p, ":");
    if (len > 0 && p[0] == '/') {
      char candidate[MAXPATH];
      const int n = std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(len),
                                  p, file);
      if (n > 0 && static_cast<size_t>(n) < sizeof candidate && access(candidate, X_OK) == 0 &&
          static_cast<size_t>(n) < size) {
        std::memcpy(result, candidate, n + 1);
        return n;
      }
    }
    p += len;
    if (*p == ':') ++p;
  }
  return 0;
}

STATUS MTACreateThread(MTATaskCookie child) {
  MTATaskCtx* t = mtaInternalize(child);
  char line[512];
  std::snprintf(line, sizeof line, "%u %hu %d %s", t->setup.type, hGlobHandle, t->ownCookie,
                t->setup.arguments);
  t->setup.processId = 0;
  return NOERROR;
}

STATUS MTACreateProcess(MTATaskCookie child) {
  MTATaskCtx* t = mtaInternalize(child);
  t->debugTool = 0;
  char type[16], handle[16], cookie[16];
  std::snprintf(type, sizeof type, "%u", t->setup.type);
  std::snprintf(handle, sizeof handle, "%hu", hGlobHandle);
  std::snprintf(cookie, sizeof cookie, "%d", t->ownCookie);

  char tasksVar[64], toolVar[64];
  std::snprintf(tasksVar, sizeof tasksVar, "%.31s_DEBUG_TASKS", pGlobCtx->addinName);
  std::snprintf(toolVar, sizeof toolVar, "%.31s_DEBUG_TOOL", pGlobCtx->addinName);
  char tasks[256] = "", tool[64] = "";
  const bool haveTasks = OSGetEnvironmentString(tasksVar, tasks, sizeof tasks);
  const bool haveTool = OSGetEnvironmentString(toolVar, tool, sizeof tool);
  const bool listed = haveTasks && MTAListHasName(t->taskName, " ,;", tasks);

  const char* toolName = nullptr;
  if (haveTool) {
    if (listed && OSEqualNoCase(tool, "debugger")) toolName = "debugger";
    else if (listed && OSEqualNoCase(tool, "purify")) toolName = "purify";
  } else if (OSSettingNumber(OS_SET_PURIFY) != 0 && listed) {
    toolName = "purify";
  }

  char path[MAXPATH] = "";
  char line[1024];
  if (toolName != nullptr) {
    searchenv(toolName, "PATH", path, sizeof path);
    std::snprintf(line, sizeof line, "%s %s %s %s %s", t->setup.program, type, handle, cookie,
                  t->setup.arguments);
    t->debugTool = 1;
  } else {
    if (OSGetExecutablePathName(t->setup.program, 4, path, sizeof path) != NOERROR) path[0] = '\0';
    std::snprintf(line, sizeof line, "%s %s %s %s", type, handle, cookie, t->setup.arguments);
  }

  errno = 0;
  const DWORD pid = path[0] ? OSLoadProgram(path, nullptr, line, 0) : 0;
  if (pid == 0) {
    const int err = errno ? errno : ENOENT;
    SMLSQuickLog(0x30000000, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, TXT_PROGRAM_START_FAILED,
                 t->setup.program);
    SMLSQuickLogText(0x30000000, SMLS_LEVEL_MINIMAL, NULLTASKCONTEXT, 0, "UNIX OS Error: %s I:%d",
                     std::strerror(err), err);
    return static_cast<STATUS>(MTA_ERR_PROCSTART | STS_REPORTED);
  }
  childPids()[child] = static_cast<pid_t>(pid);
  t->setup.processId = pid;
  return NOERROR;
}

STATUS MTACreateChildTask(MTATaskCookie parent, MTATaskCookie* childOut, const char* name,
                          const char* arguments, const MTATaskSetup* setup) {
  MTA_ASSERT(name != nullptr && setup != nullptr);
  if (childOut) *childOut = NULLTASKCONTEXT;
  MTATaskCtx* p = mtaInternalize(parent);
  if (AddInShouldTerminate() || p->quit_now || (p->ownQueue && MQIsQuitPending(p->ownQueue)))
    return ERR_TERMINATING;
  MTATaskCookie existing;
  if (MTAFindCTXByName(name, &existing) == NOERROR) return MTA_ERR_TASK_EXISTS;

  MTATaskCookie child = NULLTASKCONTEXT;
  STATUS st = MTACreateCTX(parent, name, &child);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CHILD, parent, st, "MTAInsertChildTask() Failed", __LINE__, __FILE__);
    return st;
  }
  MTATaskCtx* t = mtaInternalize(child);
  t->setup = *setup;
  std::snprintf(t->setup.arguments, sizeof t->setup.arguments, "%s", arguments ? arguments : "");
  t->startup = 0;
  t->ended = 0;

  SMLSSetStatus(parent, nullptr, TXT_STARTING_CHILD, name);
  SMLSTraceLogText(MTA_TRACE_CHILD, parent, "MTACreateChildTask(%s)", name);

  const bool thread = t->setup.type == MTA_TASKTYPE_THREAD;
  st = thread ? MTACreateThread(child) : MTACreateProcess(child);
  if (st != NOERROR) {
    SMLSTraceLogText(MTA_TRACE_CHILD, parent,
                     thread ? "MTACreateThread() failed" : "MTACreateProcess() failed");
    if (t->abort_child) {
      SMLSTraceLogText(MTA_TRACE_CHILD, parent, "abort_child flag still true");
      if (MTADestroyCTX(child) != NOERROR)
        SMLSTraceLogText(MTA_TRACE_CHILD, parent, "MTADestroyCTX() failed");
    } else {
      SMLSTraceLogText(MTA_TRACE_CHILD, parent,
                       "MTACreateProcess() failed, child able to request termination");
    }
    return st;
  }

  // Wait for the start-up flag.  Polls made under a debug tool or while the
  // server terminates are not counted; a child whose process is gone, or a
  // terminating server, ends the wait.
  DWORD counted = 0;
  while (!t->startup && !t->ended) {
    if (processGone(child)) break;
    const bool terminating = AddInShouldTerminate();
    if (terminating) break;
    // A poll lasts MTA_STARTUP_POLL_MS but ends as soon as the flag is set:
    // a worker started for a waiting client greets it at once.
    for (DWORD slept = 0; slept < MTA_STARTUP_POLL_MS && !t->startup && !t->ended; slept += kStartupPeekMs)
      pollDelay(kStartupPeekMs);
    if (!t->debugTool && !AddInShouldTerminate()) ++counted;
    if (t->startup || counted >= MTA_STARTUP_POLLS) break;
  }

  if ((!t->startup && t->abort_child) || t->ended) {
    SMLSTraceLogText(MTA_TRACE_CHILD, parent, "Child task %s failed to start", name);
    MTADestroyCTX(child);
    return static_cast<STATUS>(MTA_ERR_PROCSTART | STS_REPORTED);
  }

  st = MQOpen(t->queueName, 0, &t->childQueue);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CHILD, parent, st, "MQOpen() child_hmq", __LINE__, __FILE__);
    SMLSTraceLogText(MTA_TRACE_CHILD, parent, "An error occured in MTACreateChildTask(), opening: %s %s",
                     t->queueName, " it appears the child is able to request termination");
    SMLSTraceLogText(MTA_TRACE_CHILD, parent,
                     "Child task %s message queue: %s is unavailable, checking for termination",
                     name, t->queueName);
    t->childQueue = 0;
    MTADestroyCTX(child);
    return st;
  }
  if (childOut) *childOut = child;
  return NOERROR;
}

STATUS MTADestroyCTX(MTATaskCookie cookie) {
  MTA_ASSERT(cookie != NULLTASKCONTEXT && cookie != 0);
  MTATaskCtx* t = mtaInternalize(cookie);

  if (pGlobCtx && cookie == pGlobCtx->rootCookie) {
    MTACloseOwnQueue(t);
    MTAFreeSlot(cookie);
    return NOERROR;
  }

  const bool process = t->setup.type == MTA_TASKTYPE_PROCESS;
  char name[32];
  std::memcpy(name, t->taskName, sizeof name);

  if (t->abort_child) {
    SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT, "Waiting for Child Task: %s to flag STARTUP",
                     name);
    pollDelay(50);
    for (int i = 0; i < 3 && !t->startup && !processGone(cookie); ++i)
      waitFor(cookie, 100, 5000, [&] { return t->startup != 0; });
  }

  if (t->startup) {
    SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT, "Waiting for Child Task: %s to flag SHUTDOWN",
                     name);
    t->quit_now = 1;
    waitFor(cookie, 50, MTA_END_WAIT_MS, [&] { return t->ended != 0; });
    if (process) {
      SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT,
                       "Waiting for Child Task: (%s) Environment Variable to be CLEARED", name);
      char var[64];
      MTAEndVariableName(name, var, sizeof var);
      char value[64] = "";
      if (OSGetEnvironmentString(var, value, sizeof value) && value[0] != '\0') {
        SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT, "Environment Variable (%s = %s)", var,
                         value);
        waitFor(cookie, 150, MTA_END_WAIT_MS, [&] { return !endVariableSet(var); });
        // A child that died without its clean-up leaves it set.
        if (endVariableSet(var)) OSSetEnvironmentVariable(var, "");
      }
    }
  }

  // A process that flagged its end is only returning; give it a moment, then
  // a child still there is killed, so that the slot is never given up while
  // the process could still touch it.
  if (t->ended) waitFor(cookie, 20, 5000, [] { return false; });
  killProcess(cookie);

  if (t->childQueue != 0) {
    if (MTAFlushMsgs(t->childQueue) != NOERROR)
      SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT, "MTAFlushMsgs()");
    if (MQClose(t->childQueue, 0) != NOERROR)
      SMLSTraceLogText(MTA_TRACE_CHILD, NULLTASKCONTEXT, "MQClose()");
    t->childQueue = 0;
  }
  MTAFreeSlot(cookie);
  return NOERROR;
}

STATUS MTADestroyChildTask(MTATaskCookie parent, MTATaskCookie* childRef, const char* name) {
  MTATaskCookie child = NULLTASKCONTEXT;
  if (childRef && mtaIsValidTask(*childRef)) child = *childRef;
  else if (MTAFindCTXByName(name, &child) != NOERROR) return MTA_ERR_NO_TASK;
  SMLSSetStatus(parent, nullptr, TXT_STOPPING_CHILD, mtaGetTaskName(child));
  const STATUS st = MTADestroyCTX(child);
  if (st != NOERROR) {
    SMLSTraceLogAPI(MTA_TRACE_CHILD, parent, st, "MTADestroyCTX()", __LINE__, __FILE__);
    return st;
  }
  if (childRef) *childRef = NULLTASKCONTEXT;
  return NOERROR;
}

STATUS MTAHaltChildTask(MTATaskCookie parent, MTATaskCookie* childRef, const char* name,
                        DWORD /*timeout*/) {
  MTATaskCookie child = NULLTASKCONTEXT;
  if (childRef && mtaIsValidTask(*childRef)) child = *childRef;
  else if (MTAFindCTXByName(name, &child) != NOERROR) return MTA_ERR_NO_TASK;
  char childName[32];
  std::memcpy(childName, mtaGetTaskName(child), sizeof childName);
  SMLSSetStatus(parent, nullptr, TXT_STOPPING_CHILD, childName);
  // Nothing is put on the queue of a child whose process is already gone:
  // nobody would take it, and it waits for nothing.
  const STATUS st =
      processGone(child)
          ? ERR_TERMINATING
          : MTAPutMsg(parent, mtaGetChildMQhandle(child), QCMD_SEND(QCMD_SHUTDOWN), 0, nullptr);
  if (st == NOERROR || st == ERR_MQ_QUITTING || st == ERR_TERMINATING) {
    SMLSTraceLogText(MTA_TRACE_CHILD, parent, "Just sent a QCMD_SHUTDOWN to Task: %s", childName);
    mtaPutQuitNowFlag(child, 1);
    SMLSTraceLogText(MTA_TRACE_CHILD, parent, "Just set quit_now flag of Task: %s", childName);
    MTATaskCookie c = child;
    const STATUS ds = MTADestroyChildTask(parent, &c, childName);
    if (ds == NOERROR && childRef) *childRef = NULLTASKCONTEXT;
    return ds;
  }
  SMLSTraceLogAPI(MTA_TRACE_CHILD, parent, st, "MTAPutMsg() in MTAHaltChildTask()", __LINE__,
                  __FILE__);
  return st;
}

int MTAReapChildTasks(MTATaskCookie parent) {
  int reaped = 0;
  auto& pids = childPids();
  // One look, reaping nothing, at whether any child has ended at all: this
  // runs on every pass of a task's loop, the walk below costs a call per child.
  siginfo_t info{};
  if (!pids.empty() && waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) return 0;
  for (auto it = pids.begin(); it != pids.end();) {
    const MTATaskCookie cookie = it->first;
    const pid_t pid = it->second;
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++it;
      continue;
    }
    it = pids.erase(it);
    ++reaped;
    if (r < 0) continue;  // not our child any more
    const bool slotLive = mtaIsValidTask(cookie) && mtaGetParentContext(cookie) ==
                              (parent == NULLTASKCONTEXT ? MTA_COOKIE_BASE : parent);
    if (!slotLive) continue;
    MTATaskCtx* t = mtaInternalize(cookie);
    char name[32];
    std::memcpy(name, t->taskName, sizeof name);
    logExit(cookie, name, pid, status);
    // The child left without its clean-up: its end variable, the parent's
    // open of its queue and its slot are cleared here.
    char var[64];
    MTAEndVariableName(name, var, sizeof var);
    if (endVariableSet(var)) OSSetEnvironmentVariable(var, "");
    if (t->childQueue != 0) {
      MQClose(t->childQueue, 0);
      t->childQueue = 0;
    }
    MTAFreeSlot(cookie);
  }
  return reaped;
}

STATUS WaitUntilAllChildrenExit() {
  // Children that do not end within the bound are killed; no busy loop.
  constexpr DWORD kStepMs = 50;
  DWORD waited = 0;
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(-1, &status, WNOHANG);
    if (r > 0) {
      for (auto it = childPids().begin(); it != childPids().end(); ++it)
        if (it->second == r) {
          childPids().erase(it);
          break;
        }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;  // no child left
    if (waited >= MTA_END_WAIT_MS) {
      if (killed) break;
      for (auto& [cookie, pid] : childPids()) kill(pid, SIGKILL);
      killed = true;
      waited = MTA_END_WAIT_MS - 2000;  // a short grace for the killed ones
    }
    usleep(kStepMs * 1000);
    waited += kStepMs;
  }
  return NOERROR;
}
