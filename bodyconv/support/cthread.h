// The support layer's thread registry: named threads of the process with
// their status letters, per-thread queues of signals (sender, type, a copy
// of the data), the unique names drawn for names ending in '*', waits for
// threads to quit, and a status report.  Threads are POSIX threads; ids
// are the kernel's thread ids.  Results: 0, or the codes below.
#pragma once

#include <cstdint>

#include "csync.h"
#include "cvsexport.h"

extern "C" {

enum : int {
  kThreadFailed = -1,
  kThreadNoMemory = -2,
  kThreadNotInitialised = -101,
  kThreadNotMain = -102,
  kThreadNotFound = -302,
};

inline constexpr int kThreadNameSize = 32;  // bytes of a name with its NUL
inline constexpr std::int32_t kThreadSignalAlarm = 2;

using cThreadStart = void (*)(void* argument);
using cThreadReportLine = void (*)(void* user, const char* line);

// Once per process: the registry, with the caller registered as the active
// main thread under `name`.  A repeated call changes nothing and gives 0.
CVS_EXPORT int cThreadTableInit(const char* name);
// Registers `name` (a trailing '*' draws a unique name after the prefix;
// another name must be free, else -1) and starts a thread that runs
// start(argument), then unregisters itself and posts `callerSem` when
// given.  Priority below 0 counts as 0, stack size below 0 as 40000 bytes.
CVS_EXPORT int cThreadCreate(const char* name, cThreadStart start, void* argument, std::int32_t priority,
                  std::int32_t stackSize, cSem* callerSem);
// The caller's registered name into name[32], or "?".
CVS_EXPORT int cThreadGetName(char* name);
// The caller's thread id.
CVS_EXPORT int cThreadGetID(std::int32_t* id);
// The thread id of the named thread (null: the caller); 0 until it runs.
CVS_EXPORT int cThreadGetNative(const char* name, std::int32_t* id);
// 1 when the caller is the main thread, else 0.
CVS_EXPORT int cThreadIsMain();
// The number of registered threads (0 before the registry exists).
CVS_EXPORT int cThreadCount();
// Queues a signal from the caller for the named thread, or for every thread
// whose name starts with the text before a trailing '*'; -302 when the
// caller is not registered or no thread has the name.
CVS_EXPORT int cThreadSendSignal(const char* name, std::int32_t type, const void* data, std::int32_t length);
// Takes the caller's oldest signal: sender[32], type, and its data cut to
// `size` bytes (*length the bytes copied).  Nothing queued: -1, or with
// `wait` the caller blocks (status 'W') until a signal comes.
CVS_EXPORT int cThreadReceiveSignal(std::int32_t wait, char* sender, std::int32_t* type, void* data, std::int32_t size,
                         std::int32_t* length);
// Main thread only: waits until no thread named `name` is registered; each
// wait for a thread's end lasts up to ms (its time-out is returned).
CVS_EXPORT int cThreadWaitUntilQuit(const char* name, std::int32_t ms);
// Main thread only: asks for shutdown and waits until only the caller is
// registered; each wait lasts up to ms (its time-out is returned).
CVS_EXPORT int cThreadWaitForAllToQuit(std::int32_t ms);
// Main thread only: a thread cannot be stopped from outside without
// leaving its locks held, so a registered thread gives -1 (-302 unknown).
int _cThreadKill(const char* name);
// Drops every queued alarm signal from `sender` in all threads.
int _cThreadRemoveAlarms(const char* sender);
// The caller's status becomes 'S' or 'A'; -302 when it is not registered.
int _cThreadSetStatusBeginSleep();
int _cThreadSetStatusEndSleep();
// Reports the registry line by line through `line`.
int _cThreadDebugReport(cThreadReportLine line, void* user);

}  // extern "C"
