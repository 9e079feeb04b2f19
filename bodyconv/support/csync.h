// The support layer's synchronisation: a recursive mutex with timed waits,
// a manual-reset condition, a counting semaphore and a read-write
// semaphore whose readers share one hold of a recursive write mutex, so
// that the thread holding a lock may take it again in either mode.  Every
// time-out is in milliseconds (negative: no limit); a timed wait lasts up
// to the time-out plus one second.  Results: 0, kSyncFailed, kSyncTimeout.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "cvsexport.h"

extern "C" {

enum : int {
  kSyncFailed = -1,    // an OS call failed, or a misuse
  kSyncTimeout = -301, // the deadline passed
};

struct cMutex {
  pthread_mutex_t os;
  pthread_cond_t cond;
  std::int32_t count;  // the owner's recursion depth, 0 when free
  std::int32_t owner;  // thread id of the owner, -1 when free
};

struct cCondition {
  pthread_mutex_t os;
  pthread_cond_t cond;
  std::int32_t state;  // 0 reset, 1 set
};

struct cSem {
  std::int32_t negCount;  // minus the number of available units
  cCondition available;   // set while a unit is available
  cMutex guard;
};

struct cRWSem {
  cMutex guard;
  cMutex write;
  std::int32_t nesting;     // read nesting of the group owner
  std::int32_t groupOwner;  // the reader holding `write` for all readers, -1 none
  std::int32_t readers;
};

CVS_EXPORT int cMutexInit(cMutex* m);
CVS_EXPORT int cMutexFree(cMutex* m);
// Takes the mutex (again, for its owner).
CVS_EXPORT int cMutexLock(cMutex* m, std::int32_t ms);
// Gives one level back; kSyncFailed when the caller does not hold it.
CVS_EXPORT int cMutexUnlock(cMutex* m);

CVS_EXPORT int cConditionInit(cCondition* c, std::int32_t initialState);
CVS_EXPORT int cConditionFree(cCondition* c);
// Sets the condition and wakes every waiter.
CVS_EXPORT int cConditionSet(cCondition* c);
CVS_EXPORT int cConditionReset(cCondition* c);
// Returns at once when set, else waits until set or the time-out.
CVS_EXPORT int cConditionWait(cCondition* c, std::int32_t ms);

// A semaphore of abs(n) units.
CVS_EXPORT int cSemInit(cSem* s, std::int32_t n);
CVS_EXPORT int cSemFree(cSem* s);
// Takes one unit; the time-out applies to each wait for a unit.
CVS_EXPORT int cSemWait(cSem* s, std::int32_t ms);
CVS_EXPORT int cSemPost(cSem* s);

CVS_EXPORT int cRWSemInit(cRWSem* rw);
CVS_EXPORT int cRWSemFree(cRWSem* rw);
// Shared lock: the first reader takes the write mutex for all readers.
CVS_EXPORT int cRWSemLockRead(cRWSem* rw, std::int32_t ms);
// kSyncFailed without readers.  The group owner's last unlock waits for
// the other readers and gives the write mutex back.
CVS_EXPORT int cRWSemUnlockRead(cRWSem* rw);
CVS_EXPORT int cRWSemLockWrite(cRWSem* rw, std::int32_t ms);
CVS_EXPORT int cRWSemUnlockWrite(cRWSem* rw);

}  // extern "C"
