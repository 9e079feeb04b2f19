// Synchronisation of the support layer over POSIX mutexes and condition
// variables on the monotonic clock.  Owners are kernel thread ids of this
// process (the locks live in its private memory), kept per thread.
#include "csync.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "cthreadid.h"

namespace {

constexpr long kNanosPerSecond = 1000000000L;
constexpr int kReaderPollMicros = 1000;  // the group owner's wait for the last reader

// The deadline of a wait of `ms`: now + ms + one more second.
timespec Deadline(std::int32_t ms) {
  // Example: at 10.7 s with ms = 2500 the seconds become 10 + 2 + 1 = 13 and the nanoseconds 700 +
  // 500 million; the carry makes that 14.2 s.
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000 + 1;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Both parts are below one second, so one carry is enough. pthread_cond_timedwait rejects a
  // nanosecond field of a full second or more.
  if (t.tv_nsec >= kNanosPerSecond) {
    t.tv_sec += 1;
    t.tv_nsec -= kNanosPerSecond;
  }
  return t;
}

// Leaves both objects made or neither, so no FreePair is due after a failure.
int InitPair(pthread_mutex_t* m, pthread_cond_t* c) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return kSyncFailed;
  // Deadline reads the monotonic clock, while a condition variable goes by the real-time clock
  // unless told otherwise; the two must agree.
  int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) return kSyncFailed;
  if (pthread_mutex_init(m, nullptr) != 0) {
    pthread_cond_destroy(c);
    return kSyncFailed;
  }
  return 0;
}

void FreePair(pthread_mutex_t* m, pthread_cond_t* c) {
  pthread_cond_destroy(c);
  pthread_mutex_destroy(m);
}

// One wait on `c`: without limit when ms is negative, else to `deadline`.
int WaitOnce(pthread_cond_t* c, pthread_mutex_t* m, std::int32_t ms, const timespec& deadline) {
  // The deadline is absolute, so callers that loop over early wake-ups do not lengthen the whole
  // wait.
  int rc = ms < 0 ? pthread_cond_wait(c, m) : pthread_cond_timedwait(c, m, &deadline);
  if (rc == 0) return 0;
  return rc == ETIMEDOUT ? kSyncTimeout : kSyncFailed;
}

}  // namespace

extern "C" {

int cMutexInit(cMutex* m) {
  if (!m) return kSyncFailed;
  m->count = 0;
  m->owner = -1;
  return InitPair(&m->os, &m->cond);
}

int cMutexFree(cMutex* m) {
  if (m) FreePair(&m->os, &m->cond);
  return 0;
}

// Ownership lives in count and owner. `os` protects only these two and is released during a wait,
// so the owner can get in to unlock while others are waiting.
int cMutexLock(cMutex* m, std::int32_t ms) {
  std::int32_t me = cThreadIdOfCaller();
  if (pthread_mutex_lock(&m->os) != 0) return kSyncFailed;
  int result = 0;
  if (m->count == 0) {
    m->count = 1;
    m->owner = me;
  } else if (m->owner == me) {
    ++m->count;
  } else {
    // Only a wait reads the clock: `os` is held briefly, so its deadline
    // counts from a moment after the call.
    const timespec deadline = Deadline(ms < 0 ? 0 : ms);
    while (m->count > 0 && result == 0) result = WaitOnce(&m->cond, &m->os, ms, deadline);
    if (m->count <= 0) {  // free after all, even when the wait ended with a time-out
      result = 0;
      m->count = 1;
      m->owner = me;
    }
  }
  if (pthread_mutex_unlock(&m->os) != 0) result = kSyncFailed;
  return result;
}

int cMutexUnlock(cMutex* m) {
  std::int32_t me = cThreadIdOfCaller();
  if (pthread_mutex_lock(&m->os) != 0) return kSyncFailed;
  int result = kSyncFailed;
  if (m->count > 0 && m->owner == me) {
    result = 0;
    if (--m->count == 0) {
      m->owner = -1;
      // One waiter is enough to wake, since only one can take the free mutex.
      if (pthread_cond_signal(&m->cond) != 0) result = kSyncFailed;
    }
  }
  if (pthread_mutex_unlock(&m->os) != 0) result = kSyncFailed;
  return result;
}

int cConditionInit(cCondition* c, std::int32_t initialState) {
  if (!c) return kSyncFailed;
  c->state = initialState;
  return InitPair(&c->os, &c->cond);
}

int cConditionFree(cCondition* c) {
  if (c) FreePair(&c->os, &c->cond);
  return 0;
}

int cConditionSet(cCondition* c) {
  if (pthread_mutex_lock(&c->os) != 0) return kSyncFailed;
  c->state = 1;
  int result = pthread_cond_broadcast(&c->cond) == 0 ? 0 : kSyncFailed;
  if (pthread_mutex_unlock(&c->os) != 0) result = kSyncFailed;
  return result;
}

int cConditionReset(cCondition* c) {
  if (pthread_mutex_lock(&c->os) != 0) return kSyncFailed;
  c->state = 0;
  return pthread_mutex_unlock(&c->os) == 0 ? 0 : kSyncFailed;
}

int cConditionWait(cCondition* c, std::int32_t ms) {
  if (pthread_mutex_lock(&c->os) != 0) return kSyncFailed;
  int result = 0;
  if (c->state == 0) {
    const timespec deadline = Deadline(ms < 0 ? 0 : ms);
    while (c->state == 0 && result == 0) result = WaitOnce(&c->cond, &c->os, ms, deadline);
  }
  // A set that arrives together with the time-out counts as success: the state decides, not the
  // result of the wait.
  if (c->state != 0) result = 0;
  if (pthread_mutex_unlock(&c->os) != 0) result = kSyncFailed;
  return result;
}

int cSemInit(cSem* s, std::int32_t n) {
  if (!s) return kSyncFailed;
  // Either sign gives the same semaphore: 3 and -3 both store -3. The condition starts set exactly
  // when there are units.
  s->negCount = n < 0 ? n : -n;
  if (cMutexInit(&s->guard) != 0) return kSyncFailed;
  return cConditionInit(&s->available, s->negCount != 0 ? 1 : 0);
}

int cSemFree(cSem* s) {
  if (s) {
    cConditionFree(&s->available);
    cMutexFree(&s->guard);
  }
  return 0;
}

int cSemWait(cSem* s, std::int32_t ms) {
  for (;;) {
    // The condition only hints at a unit: one set may release several waiters, and the count under
    // the guard decides who gets it. A thread that finds none waits again with the full time-out.
    if (int r = cConditionWait(&s->available, ms); r != 0) return r;
    if (cMutexLock(&s->guard, -1) != 0) return kSyncFailed;
    bool taken = false;
    if (s->negCount < 0) {
      taken = true;
      // Taking the last unit moves the count from -1 to 0 and resets the condition. The guard is
      // still held, so a post cannot slip in between the two.
      if (++s->negCount >= 0) cConditionReset(&s->available);
    }
    cMutexUnlock(&s->guard);
    if (taken) return 0;
  }
}

int cSemPost(cSem* s) {
  if (cMutexLock(&s->guard, -1) != 0) return kSyncFailed;
  if (--s->negCount < 0) cConditionSet(&s->available);
  cMutexUnlock(&s->guard);
  return 0;
}

int cRWSemInit(cRWSem* rw) {
  if (!rw) return kSyncFailed;
  rw->nesting = 0;
  rw->groupOwner = -1;
  rw->readers = 0;
  if (cMutexInit(&rw->guard) != 0) return kSyncFailed;
  if (cMutexInit(&rw->write) != 0) {
    cMutexFree(&rw->guard);
    return kSyncFailed;
  }
  return 0;
}

int cRWSemFree(cRWSem* rw) {
  if (!rw) return kSyncFailed;
  int result = cMutexLock(&rw->guard, -1);
  rw->nesting = 0;
  rw->readers = 0;
  if (result == 0) result = cMutexUnlock(&rw->guard);
  cMutexFree(&rw->write);
  cMutexFree(&rw->guard);
  return result;
}

int cRWSemLockRead(cRWSem* rw, std::int32_t ms) {
  std::int32_t me = cThreadIdOfCaller();
  if (cMutexLock(&rw->guard, -1) != 0) return kSyncFailed;
  bool first = rw->readers == 0;
  // The guard goes back before the wait for `write`, because the group owner needs the guard in
  // order to release `write` in cRWSemUnlockRead.
  cMutexUnlock(&rw->guard);
  if (first) {
    // The first reader holds the write mutex for the whole group.
    if (int r = cMutexLock(&rw->write, ms); r != 0) return r;
    if (cMutexLock(&rw->guard, -1) != 0) return kSyncFailed;
    rw->groupOwner = me;
    rw->nesting = 0;
  } else if (cMutexLock(&rw->guard, -1) != 0) {
    return kSyncFailed;
  }
  ++rw->readers;
  // Only the owner's reads count in nesting; those of other threads show in readers alone.
  if (rw->groupOwner == me) ++rw->nesting;
  return cMutexUnlock(&rw->guard);
}

int cRWSemUnlockRead(cRWSem* rw) {
  std::int32_t me = cThreadIdOfCaller();
  if (cMutexLock(&rw->guard, -1) != 0) return kSyncFailed;
  if (rw->readers <= 0) {
    cMutexUnlock(&rw->guard);
    return kSyncFailed;
  }
  --rw->readers;
  // Example: the owner reads twice and another thread once, so readers is 3 and nesting 2. The
  // owner's two unlocks leave readers 1 and nesting 0; it then waits below until the other thread
  // brings readers to 0.
  bool last = rw->groupOwner == me && --rw->nesting <= 0;
  cMutexUnlock(&rw->guard);
  if (!last) return 0;
  // The group owner's last unlock: wait for the other readers of the group.
  for (;;) {
    if (cMutexLock(&rw->guard, -1) != 0) return kSyncFailed;
    if (rw->readers == 0) break;
    cMutexUnlock(&rw->guard);
    ::usleep(kReaderPollMicros);
  }
  // cMutexUnlock accepts only the thread that locked `write`, so the owner itself has to do this.
  // The guard is still held from the loop, so the next group cannot record its owner before the
  // old one is cleared.
  int result = cMutexUnlock(&rw->write);
  rw->groupOwner = -1;
  if (cMutexUnlock(&rw->guard) != 0) result = kSyncFailed;
  return result;
}

int cRWSemLockWrite(cRWSem* rw, std::int32_t ms) { return cMutexLock(&rw->write, ms); }

int cRWSemUnlockWrite(cRWSem* rw) { return cMutexUnlock(&rw->write); }

}  // extern "C"
