// Message queues as rings in the shared arena.  Each queue has its own
// robust process-shared mutex and a futex word that waiters sleep on; the
// arena lock guards the queue table (create, open, close).  A handle is the queue's
// table slot + 1 in the low 16 bits and the slot's generation in the high
// 16 bits, so a handle of a deleted queue never reaches its successor.
#include "osmq.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_internal.h"
#include "osstatus.h"
#include "ostext.h"

namespace {

using osarena::Header;
using osarena::Queue;

std::atomic_ref<std::uint32_t> Seq(Queue* q) { return std::atomic_ref<std::uint32_t>(q->readySeq); }

// Moves the sequence word on, so that a waiter that read it before does
// not sleep.  Called with the queue lock held.
void Bump(Queue* q) { Seq(q).fetch_add(1, std::memory_order_release); }

// Wakes every process waiting on the queue.  Called after the queue lock
// is released: a waiter woken while it is held would at once sleep again
// on the lock, two wake-ups instead of one.  A slot reused meanwhile only
// sees a spurious wake-up, which its waiters survive.
void WakeAll(Queue* q) { syscall(SYS_futex, &q->readySeq, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// Sleeps until the sequence word moves away from `seen` or `rel` passes.
// The shared (non-private) futex works across processes mapping the arena.
void WaitFor(Queue* q, std::uint32_t seen, const timespec& rel) {
  syscall(SYS_futex, &q->readySeq, FUTEX_WAIT, seen, &rel, nullptr, 0);
}

Queue* FromHandle(Header* a, MQHANDLE h) {
  if (!a) return nullptr;
  DWORD slot = (h & 0xFFFF);
  if (slot == 0 || slot > static_cast<DWORD>(osarena::kMaxQueues)) return nullptr;
  Queue* q = &a->queues[slot - 1];
  if (!q->inUse || q->generation != (h >> 16)) return nullptr;
  return q;
}

MQHANDLE HandleOf(Header* a, Queue* q) {
  return (q->generation << 16) | static_cast<DWORD>(q - a->queues + 1);
}

osarena::MsgSlot* Ring(Header* a, Queue* q) {
  return reinterpret_cast<osarena::MsgSlot*>(osarena::Base(a) + q->ringOffset);
}

// Drops a queue's ring and frees its slot; arena lock and queue lock held.
void DropLocked(Header* a, Queue* q) {
  if (q->ringOffset) osarena::HeapFree(a, q->ringOffset);
  q->ringOffset = 0;
  q->inUse = 0;
  q->name[0] = '\0';
  q->opens = q->count = q->head = q->quit = 0;
  Bump(q);
  WakeAll(q);
}

Queue* FindLocked(Header* a, const char* name) {
  for (auto& q : a->queues)
    if (q.inUse && OSEqualNoCase(std::string_view(q.name, strnlen(q.name, sizeof q.name)), name)) return &q;
  return nullptr;
}

timespec Deadline(DWORD ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

STATUS MQCreate(const char* name, WORD quota, DWORD) {
  if (!name || !name[0] || std::strlen(name) > MQ_MAX_NAMELEN) return ERR_BAD_NAME;
  Header* a = osarena::Get(true);
  if (!a) return ERR_NO_SHARED_ARENA;
  osarena::Lock l(&a->lock);
  if (Queue* old = FindLocked(a, name)) {
    // A queue whose creator is gone (crashed without closing) is dropped.
    if (osarena::ProcessAlive(old->creatorPid, old->creatorStart)) return ERR_MQ_EXISTS;
    osarena::Lock ql(&old->lock);
    DropLocked(a, old);
  }
  Queue* q = nullptr;
  for (auto& c : a->queues)
    if (!c.inUse) {
      q = &c;
      break;
    }
  if (!q) return ERR_MQ_TABLE_FULL;
  DWORD n = (quota == 0 || quota > MQ_MAX_MSGCOUNT) ? MQ_MAX_MSGCOUNT : quota;
  std::uint64_t ring = osarena::HeapAlloc(a, n * sizeof(osarena::MsgSlot), nullptr);
  if (!ring) return ERR_SHARED_MEMORY_FULL;
  osarena::Lock ql(&q->lock);
  q->inUse = 1;
  q->generation = ((q->generation + 1) & 0xFFFF) ? ((q->generation + 1) & 0xFFFF) : 1;
  std::snprintf(q->name, sizeof q->name, "%s", name);
  q->creatorPid = static_cast<std::int32_t>(getpid());
  q->creatorStart = osarena::ProcessStartTime(q->creatorPid);
  q->opens = 0;
  q->quota = n;
  q->quit = 0;
  q->head = q->count = 0;
  q->ringOffset = ring;
  return NOERROR;
}

STATUS MQOpen(const char* name, DWORD, MQHANDLE* queue) {
  if (!queue) return ERR_BAD_PARAMETER;
  *queue = 0;
  if (!name || !name[0]) return ERR_BAD_NAME;
  Header* a = osarena::Get(true);
  if (!a) return ERR_NO_SHARED_ARENA;
  osarena::Lock l(&a->lock);
  Queue* q = FindLocked(a, name);
  if (!q) return ERR_MQ_NOT_FOUND;
  osarena::Lock ql(&q->lock);
  ++q->opens;
  *queue = HandleOf(a, q);
  return NOERROR;
}

STATUS MQClose(MQHANDLE queue, DWORD) {
  Header* a = osarena::Get(false);
  if (!a) return ERR_MQ_BAD_HANDLE;
  osarena::Lock l(&a->lock);
  Queue* q = FromHandle(a, queue);
  if (!q) return ERR_MQ_BAD_HANDLE;
  osarena::Lock ql(&q->lock);
  if (q->opens > 0) --q->opens;
  if (q->opens == 0) DropLocked(a, q);
  return NOERROR;
}

STATUS MQPut(MQHANDLE queue, WORD priority, const void* data, WORD length, DWORD) {
  if (length > MQ_MAX_MSGSIZE) return ERR_MQ_TOO_LARGE;
  if (length && !data) return ERR_BAD_PARAMETER;
  Header* a = osarena::Get(false);
  Queue* q = FromHandle(a, queue);
  if (!q) return ERR_MQ_BAD_HANDLE;
  osarena::Lock ql(&q->lock);
  if (FromHandle(a, queue) != q) return ERR_MQ_BAD_HANDLE;  // dropped meanwhile
  if (q->quit) return ERR_MQ_QUITTING;
  if (q->count >= q->quota) return ERR_MQ_FULL;
  osarena::MsgSlot& s = Ring(a, q)[(q->head + q->count) % q->quota];
  s.length = length;
  s.priority = priority;
  if (length) std::memcpy(s.data, data, length);
  ++q->count;
  Bump(q);
  ql.Unlock();
  WakeAll(q);
  return NOERROR;
}

STATUS MQGet(MQHANDLE queue, void* buffer, WORD size, DWORD options, DWORD timeoutMs, WORD* length) {
  if (length) *length = 0;
  Header* a = osarena::Get(false);
  Queue* q = FromHandle(a, queue);
  if (!q) return ERR_MQ_BAD_HANDLE;
  bool wait = (options & MQ_WAIT_FOR_MSG) != 0;
  timespec deadline = Deadline(timeoutMs);
  osarena::Lock ql(&q->lock);
  for (;;) {
    if (FromHandle(a, queue) != q) return ERR_MQ_BAD_HANDLE;
    if (q->quit) return ERR_MQ_QUITTING;
    if (q->count > 0) break;
    if (!wait) return ERR_MQ_EMPTY;
    // A process told to end by SIGTERM/SIGINT stops waiting.
    if (osproc::SignalledToTerminate()) return ERR_TERMINATING;
    if (timeoutMs == 0) return ERR_MQ_TIMEOUT;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long leftNs = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (leftNs <= 0) return ERR_MQ_TIMEOUT;
    // Wait in slices so that a termination signal is seen within 200 ms.
    if (leftNs > 200000000LL) leftNs = 200000000LL;
    timespec rel{static_cast<time_t>(leftNs / 1000000000LL), static_cast<long>(leftNs % 1000000000LL)};
    // Read the sequence under the lock, then sleep without it: a put made
    // after the unlock changes the word and the futex returns at once.
    std::uint32_t seen = Seq(q).load(std::memory_order_acquire);
    ql.Unlock();
    WaitFor(q, seen, rel);
    ql.Relock();
  }
  osarena::MsgSlot& s = Ring(a, q)[q->head];
  WORD n = s.length < size ? s.length : size;
  if (n && buffer) std::memcpy(buffer, s.data, n);
  if (length) *length = buffer ? n : 0;
  q->head = (q->head + 1) % q->quota;
  --q->count;
  return NOERROR;
}

STATUS MQWaitAny(const MQHANDLE* queues, int count, DWORD timeoutMs) {
  if (!queues || count <= 0 || count > MQ_WAIT_ANY_MAX) return ERR_BAD_PARAMETER;
  Header* a = osarena::Get(false);
  Queue* qs[MQ_WAIT_ANY_MAX] = {};
  for (int i = 0; i < count; ++i)
    if (!(qs[i] = FromHandle(a, queues[i]))) return ERR_MQ_BAD_HANDLE;
  const timespec deadline = Deadline(timeoutMs);
  for (;;) {
    // The sequence words are read under each queue's lock, after its count:
    // a put made after that read moves the word and the wait returns at once.
    futex_waitv waiters[MQ_WAIT_ANY_MAX] = {};
    for (int i = 0; i < count; ++i) {
      osarena::Lock ql(&qs[i]->lock);
      if (FromHandle(a, queues[i]) != qs[i]) return ERR_MQ_BAD_HANDLE;
      if (qs[i]->quit || qs[i]->count > 0) return NOERROR;
      waiters[i].val = Seq(qs[i]).load(std::memory_order_acquire);
      waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(&qs[i]->readySeq);
      waiters[i].flags = FUTEX_32;  // shared: the arena is mapped by every process
    }
    if (osproc::SignalledToTerminate()) return ERR_TERMINATING;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long leftNs = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (leftNs <= 0) return ERR_MQ_TIMEOUT;
    // Slices of 200 ms, as MQGet's, so that a termination signal is seen.
    if (leftNs > 200000000LL) leftNs = 200000000LL;
    timespec until = now;
    until.tv_sec += static_cast<time_t>(leftNs / 1000000000LL);
    until.tv_nsec += static_cast<long>(leftNs % 1000000000LL);
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    if (syscall(SYS_futex_waitv, waiters, count, 0, &until, CLOCK_MONOTONIC) < 0 && errno != ETIMEDOUT &&
        errno != EAGAIN && errno != EINTR) {
      // A kernel without the vectored wait (ENOSYS), or a sandbox that
      // refuses it (EPERM): sleep on the first queue for a short slice, so
      // that the others are looked at again soon, instead of spinning.
      timespec rel{0, static_cast<long>(std::min(leftNs, 20000000LL))};
      WaitFor(qs[0], waiters[0].val, rel);
    }
  }
}

STATUS MQPutQuitMsg(MQHANDLE queue) {
  Header* a = osarena::Get(false);
  Queue* q = FromHandle(a, queue);
  if (!q) return ERR_MQ_BAD_HANDLE;
  osarena::Lock ql(&q->lock);
  q->quit = 1;
  Bump(q);
  ql.Unlock();
  WakeAll(q);
  return NOERROR;
}

BOOL MQIsQuitPending(MQHANDLE queue) {
  Header* a = osarena::Get(false);
  Queue* q = FromHandle(a, queue);
  if (!q) return TRUE_;
  osarena::Lock ql(&q->lock);
  return (FromHandle(a, queue) != q || q->quit) ? TRUE_ : FALSE_;
}

WORD MQGetCount(MQHANDLE queue) {
  Header* a = osarena::Get(false);
  Queue* q = FromHandle(a, queue);
  if (!q) return 0;
  osarena::Lock ql(&q->lock);
  return FromHandle(a, queue) == q ? static_cast<WORD>(q->count) : 0;
}

void MQPublicQueueName(const char* addinName, char* name, std::size_t size) {
  if (!name || size == 0) return;
  std::snprintf(name, size, "MQ$%s", addinName ? addinName : "");
  for (char* p = name; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}
