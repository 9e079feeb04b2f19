// The support layer's thread registry: the process-wide list of thread
// records under a read-write semaphore, the wrapper that registers a new
// thread, runs it and announces its end, and the signal queues.  Waits
// are made after the registry's lock is given back.
#include "cthread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "cthreadid.h"

namespace {

constexpr std::int32_t kDefaultStackSize = 40000;
// The least stack a thread gets here: thread-local storage and the
// sanitizers need more than the old default.
constexpr std::size_t kMinStackSize = 256 * 1024;
// The status letters appear in the debug report. P lasts from registration until the thread runs;
// F marks a thread taking a signal that it found already queued.
constexpr char kStatusRegistered = 'P';
constexpr char kStatusActive = 'A';
constexpr char kStatusSleeping = 'S';
constexpr char kStatusWaiting = 'W';
constexpr char kStatusTaking = 'F';
constexpr std::size_t kReportLineSize = 160;

struct Signal {
  char sender[kThreadNameSize];
  std::int32_t type;
  void* data;  // a copy, or null
  std::int32_t length;
  Signal* next;
};

// For a created thread, the record is made by the creator and freed by the thread's own wrapper.
// Until the wrapper sets threadId, the record can be found by name but not by id.
struct ThreadRecord {
  char name[kThreadNameSize];
  std::int32_t threadId = -1;  // set when the thread runs
  std::int32_t nativeId = 0;   // set when the thread runs
  char status = kStatusRegistered;
  std::time_t created = 0;
  std::time_t signalTime = 0;
  cThreadStart start = nullptr;
  void* argument = nullptr;
  std::int32_t priority = 0;
  cSem signals;  // counts the queued signals
  Signal* queue = nullptr;
  cSem* callerSem = nullptr;
  ThreadRecord* next = nullptr;
};

struct Registry {
  std::atomic<int> initialised{0};
  ThreadRecord* first = nullptr;
  std::int32_t mainThreadId = -1;
  cRWSem lock;
  cCondition quit;  // set whenever a thread ends
  std::atomic<int> shutdown{0};
  cSem shutdownSem;
  unsigned long low = 0, high = 0;  // counters of unique names
};

Registry registry;

// The target must hold kThreadNameSize bytes; a longer name is cut and still terminated.
void CopyName(char* to, const char* from) {
  std::snprintf(to, kThreadNameSize, "%s", from);
}

// Registry locked by the caller for the lookups below.
ThreadRecord* FindById(std::int32_t id) {
  for (ThreadRecord* t = registry.first; t; t = t->next)
    if (t->threadId == id) return t;
  return nullptr;
}
ThreadRecord* FindByName(const char* name) {
  for (ThreadRecord* t = registry.first; t; t = t->next)
    if (std::strncmp(t->name, name, kThreadNameSize) == 0) return t;
  return nullptr;
}

// Runs `work` with the registry locked for writing (or reading).
template <typename F>
int Locked(bool write, F work) {
  // Before initialisation `work` is not run at all. Its result is passed on as the status, and a
  // `return` inside the lambda leaves only the lambda, so the unlock below still happens.
  if (!registry.initialised) return kThreadNotInitialised;
  if ((write ? cRWSemLockWrite(&registry.lock, -1) : cRWSemLockRead(&registry.lock, -1)) != 0) return kThreadFailed;
  int r = work();
  write ? cRWSemUnlockWrite(&registry.lock) : cRWSemUnlockRead(&registry.lock);
  return r;
}

void FreeSignal(Signal* s) {
  std::free(s->data);
  delete s;
}

// A new record for `name` appended to the list (registry locked): a
// trailing '*' draws a unique name; another name must be free.
int Register(const char* name, ThreadRecord** out) {
  std::string chosen;
  std::size_t length = std::strlen(name);
  if (length && name[length - 1] == '*') {
    std::string prefix(name, length - 1);
    char suffix[2 * kThreadNameSize];
    do {
      // With "job*", a counter of 1 yields job1 and one of 26 yields job1A. The counters are
      // shared by all prefixes, and a name already taken draws the next number.
      if (++registry.low == 0) ++registry.high;
      if (registry.high) std::snprintf(suffix, sizeof suffix, "%lX%08lX", registry.high, registry.low);
      else std::snprintf(suffix, sizeof suffix, "%lX", registry.low);
      chosen = (prefix + suffix).substr(0, kThreadNameSize - 1);
    } while (FindByName(chosen.c_str()));
  } else {
    chosen.assign(name, std::min<std::size_t>(length, kThreadNameSize - 1));
    // The cut name is the one compared, so two names that agree in their first kThreadNameSize - 1
    // characters collide.
    if (FindByName(chosen.c_str())) return kThreadFailed;
  }
  auto* t = new (std::nothrow) ThreadRecord;
  if (!t) return kThreadNoMemory;
  if (cSemInit(&t->signals, 0) != 0) {
    delete t;
    return kThreadFailed;
  }
  CopyName(t->name, chosen.c_str());
  t->created = t->signalTime = std::time(nullptr);
  ThreadRecord** end = &registry.first;
  while (*end) end = &(*end)->next;
  *end = t;
  *out = t;
  return 0;
}

// Unlinks and frees a record with its queued signals (registry locked).
void Unregister(ThreadRecord* t) {
  for (ThreadRecord** p = &registry.first; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      break;
    }
  }
  // Signals that were never received are dropped here together with their data copies.
  while (Signal* s = t->queue) {
    t->queue = s->next;
    FreeSignal(s);
  }
  cSemFree(&t->signals);
  delete t;
}

// After a thread's record is gone: wake the waits for threads to quit.
void AnnounceEnd() {
  // The waits look at the registry again once woken, so the record must be gone before this call;
  // otherwise they would still find the thread and go back to sleep.
  cConditionSet(&registry.quit);
  // Units are posted only once cThreadWaitForAllToQuit has raised the flag; earlier ends need
  // none, as their records are no longer counted.
  if (registry.shutdown) cSemPost(&registry.shutdownSem);
}

void* Wrapper(void* p) {
  auto* t = static_cast<ThreadRecord*>(p);
  cThreadStart start = nullptr;
  void* argument = nullptr;
  cSem* callerSem = nullptr;
  // The start data and the semaphore are copied out under the lock, because the record is freed
  // before callerSem is posted.
  Locked(true, [&]() -> int {
    t->threadId = t->nativeId = cThreadIdOfCaller();
    t->status = kStatusActive;
    start = t->start;
    argument = t->argument;
    callerSem = t->callerSem;
    return 0;
  });
  // The function must return: a pthread_exit inside it would skip the unregistering and the
  // announcements below.
  start(argument);
  Locked(true, [&]() -> int {
    Unregister(t);
    return 0;
  });
  AnnounceEnd();
  // Posted last, so whoever waits on the semaphore finds the record gone. The semaphore must live
  // until then.
  if (callerSem) cSemPost(callerSem);
  return nullptr;
}

int MainOnly() {
  if (!registry.initialised) return kThreadNotInitialised;
  return cThreadIdOfCaller() == registry.mainThreadId ? 0 : kThreadNotMain;
}

}  // namespace

extern "C" {

int cThreadTableInit(const char* name) {
  // A repeated call succeeds and leaves the first name and main thread in place.
  if (registry.initialised) return 0;
  if (!name) return kThreadFailed;
  if (cRWSemInit(&registry.lock) != 0) return kThreadFailed;
  if (cConditionInit(&registry.quit, 0) != 0 || cSemInit(&registry.shutdownSem, 0) != 0) return kThreadFailed;
  registry.mainThreadId = cThreadIdOfCaller();
  ThreadRecord* t = nullptr;
  // Called without the lock: whatever goes through Locked is refused until `initialised` is set,
  // which is therefore the last step.
  if (int r = Register(name, &t); r != 0) return r;
  t->threadId = t->nativeId = registry.mainThreadId;
  t->status = kStatusActive;
  registry.initialised = 1;
  return 0;
}

int cThreadCreate(const char* name, cThreadStart start, void* argument, std::int32_t priority,
                  std::int32_t stackSize, cSem* callerSem) {
  if (!name || !start) return kThreadFailed;
  ThreadRecord* t = nullptr;
  int r = Locked(true, [&]() -> int {
    // Registering before the start refuses a duplicate name without making a thread, and lets the
    // name be signalled as soon as this call returns.
    int registered = Register(name, &t);
    if (registered != 0) return registered;
    t->start = start;
    t->argument = argument;
    t->priority = priority < 0 ? 0 : priority;
    t->callerSem = callerSem;
    return 0;
  });
  if (r != 0) return r;
  // A negative size means 40000, which the minimum below then raises to 262144; a size of 1000000
  // is used as it is.
  std::size_t stack = static_cast<std::size_t>(stackSize < 0 ? kDefaultStackSize : stackSize);
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_attr_setstacksize(&attr, stack < kMinStackSize ? kMinStackSize : stack) == 0 &&
              pthread_create(&thread, &attr, Wrapper, t) == 0;
    pthread_attr_destroy(&attr);
  }
  // No wrapper will run, so the record is removed here. After a successful start the new thread
  // may already have freed the record, so it is not touched again.
  if (!started) {
    Locked(true, [&]() -> int {
      Unregister(t);
      return 0;
    });
    return kThreadFailed;
  }
  return 0;
}

int cThreadGetName(char* name) {
  if (!name) return kThreadFailed;
  // This remains the answer for a thread without a record and before initialisation.
  CopyName(name, "?");
  Locked(false, [&]() -> int {
    if (ThreadRecord* t = FindById(cThreadIdOfCaller())) CopyName(name, t->name);
    return 0;
  });
  return 0;
}

int cThreadGetID(std::int32_t* id) {
  if (!id) return kThreadFailed;
  *id = cThreadIdOfCaller();
  return 0;
}

int cThreadGetNative(const char* name, std::int32_t* id) {
  if (!id) return kThreadFailed;
  return Locked(true, [&]() -> int {
    // A null name asks for the caller. A registered thread that has not run yet gives 0.
    ThreadRecord* t = name ? FindByName(name) : FindById(cThreadIdOfCaller());
    if (!t) return kThreadNotFound;
    *id = t->nativeId;
    return 0;
  });
}

int cThreadIsMain() { return MainOnly() == 0 ? 1 : 0; }

int cThreadCount() {
  int count = 0;
  Locked(false, [&]() -> int {
    for (ThreadRecord* t = registry.first; t; t = t->next) ++count;
    return 0;
  });
  return count;
}

int cThreadSendSignal(const char* name, std::int32_t type, const void* data, std::int32_t length) {
  if (!name || length < 0 || (!data && length > 0)) return kThreadFailed;
  std::size_t nameLength = std::strlen(name);
  // "job*" reaches each thread whose name starts with job; "*" alone leaves a length of 0 and
  // matches every thread, the sender included.
  const bool prefix = nameLength && name[nameLength - 1] == '*';
  if (prefix) --nameLength;
  return Locked(true, [&]() -> int {
    ThreadRecord* self = FindById(cThreadIdOfCaller());
    if (!self) return kThreadNotFound;
    int sent = 0;
    for (ThreadRecord* t = registry.first; t; t = t->next) {
      bool match = prefix ? std::strncmp(t->name, name, nameLength) == 0 : std::strcmp(t->name, name) == 0;
      if (!match) continue;
      auto* s = new (std::nothrow) Signal{{}, type, nullptr, length, nullptr};
      // Signals already queued for earlier matches stay there when memory runs out.
      if (!s) return kThreadNoMemory;
      if (data && length > 0) {
        // Each receiver needs its own copy, because it frees the signal after reading it.
        s->data = std::malloc(static_cast<std::size_t>(length));
        if (!s->data) {
          delete s;
          return kThreadNoMemory;
        }
        std::memcpy(s->data, data, static_cast<std::size_t>(length));
      }
      CopyName(s->sender, self->name);
      Signal** end = &t->queue;
      while (*end) end = &(*end)->next;
      *end = s;
      t->signalTime = std::time(nullptr);
      // Posted under the lock: the units are never fewer than the queued signals.
      cSemPost(&t->signals);
      ++sent;
    }
    return sent ? 0 : kThreadNotFound;
  });
}

int cThreadReceiveSignal(std::int32_t wait, char* sender, std::int32_t* type, void* data, std::int32_t size,
                         std::int32_t* length) {
  const std::int32_t me = cThreadIdOfCaller();
  // Tells whether this call has already consumed a semaphore unit. With a signal queued at the
  // call, the signal is unlinked first and its unit taken afterwards. With an empty queue the unit
  // comes first, and the next round unlinks the signal without a second wait.
  for (bool unitTaken = false;;) {
    Signal* s = nullptr;
    cSem* units = nullptr;
    int r = Locked(true, [&]() -> int {
      ThreadRecord* t = FindById(me);
      if (!t) return kThreadNotFound;
      units = &t->signals;
      if (!t->queue) {
        t->status = kStatusWaiting;
        return 0;
      }
      s = t->queue;
      t->queue = s->next;
      t->status = unitTaken ? kStatusActive : kStatusTaking;
      t->signalTime = std::time(nullptr);
      return 0;
    });
    if (r != 0) return r;
    if (s) {
      // A signal found queued still holds its unit; it is there at once.
      if (!unitTaken) cSemWait(units, 0);
      if (sender) CopyName(sender, s->sender);
      if (type) *type = s->type;
      // A signal of 100 bytes read with size 64 copies 64, and the rest is lost when the signal is
      // freed. With null data the reported length is 0.
      std::int32_t copied = std::min(s->length, size < 0 ? 0 : size);
      if (data && copied > 0) std::memcpy(data, s->data, static_cast<std::size_t>(copied));
      if (length) *length = data ? copied : 0;
      FreeSignal(s);
      Locked(true, [&]() -> int {
        if (ThreadRecord* t = FindById(me)) t->status = kStatusActive;
        return 0;
      });
      return 0;
    }
    // The look at the empty queue set the status to waiting, so it is put back before leaving.
    if (!wait) {
      Locked(true, [&]() -> int {
        if (ThreadRecord* t = FindById(me)) t->status = kStatusActive;
        return 0;
      });
      return kThreadFailed;
    }
    // The record lives while its own thread runs, so its semaphore does.
    // A unit whose signal was dropped as an alarm leads back here.
    if (cSemWait(units, -1) != 0) return kThreadFailed;
    unitTaken = true;
  }
}

int cThreadWaitUntilQuit(const char* name, std::int32_t ms) {
  if (int r = MainOnly(); r != 0) return r;
  if (!name) return kThreadFailed;
  for (;;) {
    bool present = false;
    Locked(true, [&]() -> int {
      // Reset before looking, so that an end after the look still wakes the wait.
      cConditionReset(&registry.quit);
      present = FindByName(name) != nullptr;
      return 0;
    });
    // The end of any thread wakes the wait, hence the new look at the name each time. For the same
    // reason ms limits each single wait, not the whole call.
    if (!present) return 0;
    if (int r = cConditionWait(&registry.quit, ms); r != 0) return r;
  }
}

int cThreadWaitForAllToQuit(std::int32_t ms) {
  if (int r = MainOnly(); r != 0) return r;
  // Raised before counting, so a thread still counted below sees the flag when it ends and posts a
  // unit. In the other order its end could go unnoticed and an unlimited wait would not finish.
  registry.shutdown = 1;
  for (;;) {
    if (cThreadCount() <= 1) return 0;
    if (int r = cSemWait(&registry.shutdownSem, ms); r != 0) return r;
  }
}

int _cThreadKill(const char* name) {
  if (int r = MainOnly(); r != 0) return r;
  if (!name) return kThreadFailed;
  return Locked(true, [&]() -> int { return FindByName(name) ? kThreadFailed : kThreadNotFound; });
}

int _cThreadRemoveAlarms(const char* sender) {
  if (!sender) return kThreadFailed;
  return Locked(true, [&]() -> int {
    for (ThreadRecord* t = registry.first; t; t = t->next) {
      // `p` is the link that leads to the current signal. After a removal it stays where it is,
      // since the same link now leads to the next signal. The semaphore keeps the units of removed
      // signals.
      for (Signal** p = &t->queue; *p;) {
        Signal* s = *p;
        if (s->type == kThreadSignalAlarm && std::strcmp(s->sender, sender) == 0) {
          *p = s->next;
          FreeSignal(s);
        } else {
          p = &s->next;
        }
      }
    }
    return 0;
  });
}

namespace {
int SetOwnStatus(char status) {
  return Locked(true, [&]() -> int {
    ThreadRecord* t = FindById(cThreadIdOfCaller());
    if (!t) return kThreadNotFound;
    t->status = status;
    return 0;
  });
}
}  // namespace

int _cThreadSetStatusBeginSleep() { return SetOwnStatus(kStatusSleeping); }
int _cThreadSetStatusEndSleep() { return SetOwnStatus(kStatusActive); }

int _cThreadDebugReport(cThreadReportLine line, void* user) {
  if (!line) return kThreadFailed;
  if (!registry.initialised) {
    line(user, "Thread status not initialized");
    return 0;
  }
  return Locked(false, [&]() -> int {
    const std::time_t now = std::time(nullptr);
    // The buffer is reused for each thread, so the callback must copy what it wants to keep. It
    // runs with the read lock held, and writers from other threads wait meanwhile.
    char text[kReportLineSize];
    line(user, "------ Thread Status Table: ------");
    for (ThreadRecord* t = registry.first; t; t = t->next) {
      int signals = 0;
      for (Signal* s = t->queue; s; s = s->next) ++signals;
      // The id goes through 32 unsigned bits, so a thread that has not run yet shows as ffffffff
      // and not as a sign-extended long. A line longer than the buffer is cut.
      std::snprintf(text, sizeof text, "name=%s id=%lx pri=%d status=%c sigs=%d sigTime=%ld age=%ld", t->name,
                    static_cast<unsigned long>(static_cast<std::uint32_t>(t->threadId)), t->priority, t->status,
                    signals, static_cast<long>(now - t->signalTime), static_cast<long>(now - t->created));
      line(user, text);
    }
    line(user, "---- End of Thread Status Table ----");
    return 0;
  });
}

}  // extern "C"
