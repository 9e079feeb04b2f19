// The kept thread id: a thread-local copy of gettid's answer, cleared in
// the child by a pthread_atfork handler.  After a fork only the forking
// thread runs in the child, under a new id; the handler runs in that
// thread, so that no kept id of the parent is ever used there.  (A child
// made by vfork, posix_spawn or _Fork runs no handler; it calls nothing
// here before its exec.)
#include "cthreadid.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local std::int32_t keptId = 0;  // 0: not asked yet; no thread has id 0

void ForgetInChild() { keptId = 0; }

// Registers the handler once per process; without it nothing is kept.
bool CanKeep() {
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
  return registered;
}

}  // namespace

std::int32_t cThreadIdOfCaller() {
  if (keptId != 0) return keptId;
  std::int32_t id = static_cast<std::int32_t>(::syscall(SYS_gettid));
  if (CanKeep()) keptId = id;
  return id;
}
