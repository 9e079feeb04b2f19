// Internal interfaces between the files of the process services: the
// shared arena's layout and lock, process state.  Not
// for use outside core/os.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "osstatus.h"
#include "tavorn_types.h"

namespace osarena {

inline constexpr int kMaxSharedHandles = 0x7FFF;  // handles 0x8001..0xFFFF
inline constexpr int kMaxQueues = 256;
inline constexpr int kMaxStatusLines = 256;
inline constexpr int kMaxStats = 256;
inline constexpr std::uint64_t kDefaultArenaBytes = 32ull << 20;

struct HandleEntry {
  std::uint64_t offset;  // of the payload from the arena base; 0 = free
  std::uint32_t size;    // actual size of the payload
  std::uint16_t type;
  std::uint16_t pad;
};

struct MsgSlot {
  std::uint16_t length;
  std::uint16_t priority;
  std::uint8_t data[256];
};

struct Queue {
  pthread_mutex_t lock;  // robust, process-shared; guards the fields below
  // Bumped on every put, quit and drop; waiters sleep on it with a futex.
  // A futex keeps no waiter state in shared memory, so a waiter killed in
  // its wait cannot leave the queue unusable (a process-shared condition
  // variable can).
  std::uint32_t readySeq;
  std::uint32_t inUse;
  std::uint32_t generation;
  char name[64];
  std::int32_t creatorPid;
  std::uint64_t creatorStart;  // start time of the creator (pid reuse check)
  std::uint32_t opens;
  std::uint32_t quota;
  std::uint32_t quit;
  std::uint32_t head;
  std::uint32_t count;
  std::uint64_t ringOffset;  // quota MsgSlots in the heap
};

struct StatusLine {
  std::uint32_t inUse;
  std::uint32_t seq;
  std::int32_t pid;
  char name[48];
  char text[256];
};

struct Stat {
  std::uint32_t inUse;
  std::uint32_t seq;
  char facility[32];
  char name[64];
  std::int32_t value;
};

struct Header {
  char magic[16];
  std::uint64_t size;
  std::int32_t creatorPid;
  std::uint32_t terminating;
  std::uint64_t creatorStart;  // start time of the creator (pid reuse check)
  pthread_mutex_t lock;  // robust, process-shared: heap, handles, tables
  std::uint64_t heapStart;
  std::uint64_t freeHead;  // offset of the first free chunk, sorted by offset
  std::uint64_t bytesUsed;
  std::uint32_t handleHint;
  std::uint32_t seq;
  HandleEntry handles[kMaxSharedHandles + 1];  // [0] unused
  Queue queues[kMaxQueues];
  StatusLine lines[kMaxStatusLines];
  Stat stats[kMaxStats];
};

// This process's arena (attaching or creating one on demand when `create`
// is true); null when none can be had.
Header* Get(bool create);
inline char* Base(Header* h) { return reinterpret_cast<char*>(h); }

// Holds a robust process-shared mutex; recovers it when its owner died.
class Lock {
 public:
  explicit Lock(pthread_mutex_t* m);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Lets a waiter drop the lock while it sleeps and take it back after.
  void Unlock();
  void Relock();

 private:
  pthread_mutex_t* m_;
  bool held_ = true;
};

void InitRobustMutex(pthread_mutex_t* m);

// Heap inside the arena; the caller holds the arena lock.  Alloc returns
// the payload offset (0 when full) and the actual payload size.
std::uint64_t HeapAlloc(Header* h, std::uint64_t size, std::uint64_t* actual);
void HeapFree(Header* h, std::uint64_t payload);
std::uint64_t HeapPayloadSize(Header* h, std::uint64_t payload);

// True when a process with this pid (and start time, when not 0) runs.
bool ProcessAlive(std::int32_t pid, std::uint64_t startTime);
std::uint64_t ProcessStartTime(std::int32_t pid);

}  // namespace osarena

// Process state shared by the files of core/os.
namespace osproc {
bool SignalledToTerminate();
void InstallTerminationSignals();
}  // namespace osproc
void OSDeleteStatusLinesOfProcess();
