// The server-wide shared arena: one POSIX shared-memory object per data
// directory (mode 0600) that holds the shared memory blocks, the message
// queues, the status lines and the statistics.  Everything inside it is
// addressed by offsets, so each process may map it at its own address.
// One robust process-shared mutex guards the heap and the tables; a lock
// left by a process that died is recovered.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "osenv.h"
#include "osmem.h"
#include "ossettings.h"
#include "os_internal.h"

namespace osarena {
namespace {

// Maps the arena into this process and runs a first-fit heap inside it. Get returns the current
// mapping or, on request, attaches to the data directory's object, creates it, or falls back to an
// anonymous mapping. g_map records that single mapping and whether this process must remove the
// name. g_mapLock guards it between threads, while Header::lock guards the contents between
// processes. ProcessAlive and ProcessStartTime tell a running creator from a dead one, which
// decides whether an existing object may be replaced.
constexpr char kMagic[16] = "tavorn-arena-02";

// Sits in front of each heap block. Links are arena offsets, and 0 can end the list because offset
// 0 is the Header itself, never a chunk.
struct Chunk {
  std::uint64_t size;  // whole chunk, header included
  std::uint64_t next;  // next free chunk (free chunks only)
};
constexpr std::uint64_t kChunkHeader = sizeof(Chunk);

struct Mapping {
  Header* header = nullptr;
  std::uint64_t size = 0;
  bool createdNamed = false;  // this process created the named object
  pid_t creator = 0;          // ... and which process that was (not a forked child)
  std::string name;
};

Mapping g_map;
std::recursive_mutex g_mapLock;

std::uint64_t RoundUp(std::uint64_t v, std::uint64_t to) { return (v + to - 1) / to * to; }

// Settings from 4 to 4096 count as megabytes, so 8 gives 8 << 20 = 8388608 bytes; anything else,
// zero included, gives the 32 MB default. The lower bound must leave room for the Header, whose
// handle table alone takes 32768 * 16 = 524288 bytes.
std::uint64_t ArenaBytes() {
  const long v = OSSettingNumber(OS_SET_ARENA_MB);
  return v >= 4 && v <= 4096 ? static_cast<std::uint64_t>(v) << 20 : kDefaultArenaBytes;
}

void Initialise(Header* h, std::uint64_t size) {
  std::memset(static_cast<void*>(h), 0, sizeof(Header));
  h->size = size;
  h->creatorPid = static_cast<std::int32_t>(getpid());
  h->creatorStart = ProcessStartTime(h->creatorPid);
  InitRobustMutex(&h->lock);
  for (auto& q : h->queues) InitRobustMutex(&q.lock);
  h->heapStart = RoundUp(sizeof(Header), 64);
  auto* c = reinterpret_cast<Chunk*>(Base(h) + h->heapStart);
  c->size = (size - h->heapStart) / 16 * 16;
  c->next = 0;
  h->freeHead = h->heapStart;
  h->handleHint = 1;
  // Keeps the magic from being stored ahead of the fields and mutexes set up above.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memcpy(h->magic, kMagic, sizeof kMagic);  // last: attachers wait for it
}

// Polls 200 times, 5 ms apart, so it gives up after about a second; that covers an attacher that
// maps the object while its creator is still in Initialise.
bool WaitForMagic(Header* h) {
  for (int i = 0; i < 200; ++i) {
    if (std::memcmp(h->magic, kMagic, sizeof kMagic) == 0) return true;
    usleep(5000);
  }
  return false;
}

// Drops the mapping and forgets its name and creator flag, so a caller that still needs to unlink
// the object must do it first. Header pointers obtained earlier from Get become invalid. The
// caller holds g_mapLock.
void UnmapLocked() {
  if (g_map.header) munmap(g_map.header, g_map.size);
  g_map = Mapping{};
}

// Maps the named object; returns null when it does not exist or is not an
// arena of ours.
Header* MapNamed(const std::string& name, std::uint64_t* size) {
  int fd = shm_open(name.c_str(), O_RDWR, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The size is checked before mapping because reading a Header past the end of the object would
  // raise SIGBUS. An object owned by another user counts as no arena.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      static_cast<std::uint64_t>(st.st_size) < sizeof(Header)) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  auto* h = static_cast<Header*>(p);
  if (!WaitForMagic(h)) {
    munmap(p, st.st_size);
    return nullptr;
  }
  *size = st.st_size;
  return h;
}

STATUS CreateNamedLocked(const char* dataDir) {
  char name[64];
  OSSharedArenaName(dataDir, name, sizeof name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
      // Left behind by a server that is gone?  Then it is ours to remove.
      std::uint64_t size = 0;
      Header* old = MapNamed(name, &size);
      bool live = old && ProcessAlive(old->creatorPid, old->creatorStart);
      if (old) munmap(old, size);
      if (live) return ERR_NO_SHARED_ARENA;
      shm_unlink(name);
      continue;
    }
    if (fd < 0) return ERR_NO_SHARED_ARENA;
    std::uint64_t size = ArenaBytes();
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      shm_unlink(name);
      return ERR_NO_SHARED_ARENA;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      shm_unlink(name);
      return ERR_NO_SHARED_ARENA;
    }
    // The old mapping goes only once the new one exists, so a failure above leaves the process
    // with the arena it had.
    UnmapLocked();
    Initialise(static_cast<Header*>(p), size);
    g_map.header = static_cast<Header*>(p);
    g_map.size = size;
    g_map.createdNamed = true;
    g_map.creator = getpid();
    g_map.name = name;
    // A program that ends without TavornTerm still removes the arena it made.
    static bool registered = false;
    if (!registered) {
      registered = true;
      std::atexit([] {
        if (g_map.createdNamed && g_map.creator == getpid()) shm_unlink(g_map.name.c_str());
      });
    }
    return NOERROR;
  }
  return ERR_NO_SHARED_ARENA;
}

// Leaves createdNamed false, so a process that merely attached does not unlink the name on detach
// or exit.
STATUS AttachLocked(const char* dataDir) {
  char name[64];
  OSSharedArenaName(dataDir, name, sizeof name);
  std::uint64_t size = 0;
  Header* h = MapNamed(name, &size);
  if (!h) return ERR_NO_SHARED_ARENA;
  UnmapLocked();
  g_map.header = h;
  g_map.size = size;
  g_map.name = name;
  return NOERROR;
}

STATUS CreateAnonymousLocked() {
  std::uint64_t size = ArenaBytes();
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ERR_NO_SHARED_ARENA;
  UnmapLocked();
  Initialise(static_cast<Header*>(p), size);
  g_map.header = static_cast<Header*>(p);
  g_map.size = size;
  return NOERROR;
}

}  // namespace

// An existing mapping wins, even if the data directory has changed since. Attaching is tried
// before creating so that processes with the same directory meet in one arena; the anonymous
// fallback is shared only with children forked afterwards.
Header* Get(bool create) {
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  if (g_map.header || !create) return g_map.header;
  const char* dir = OSGetDataDirectory();
  if (dir[0]) {
    if (AttachLocked(dir) == NOERROR || CreateNamedLocked(dir) == NOERROR) return g_map.header;
  }
  if (CreateAnonymousLocked() == NOERROR) return g_map.header;
  return nullptr;
}

Lock::Lock(pthread_mutex_t* m) : m_(m) {
  int r = pthread_mutex_lock(m_);
  // The dead owner's lock is already ours here; without marking it consistent, the next unlock
  // would make the mutex permanently unusable.
  if (r == EOWNERDEAD) pthread_mutex_consistent(m_);
}
Lock::~Lock() {
  if (held_) pthread_mutex_unlock(m_);
}
void Lock::Unlock() {
  if (held_) pthread_mutex_unlock(m_);
  held_ = false;
}
void Lock::Relock() {
  if (held_) return;
  int r = pthread_mutex_lock(m_);
  if (r == EOWNERDEAD) pthread_mutex_consistent(m_);
  held_ = true;
}

void InitRobustMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
}

// First fit over the free list. A request of 100 bytes becomes 112 and, with the header, need =
// 128. A free chunk of 192 is split, leaving 64 free; one of 176 would leave 48, under the 64-byte
// minimum, so it goes out whole and *actual is 160. A size of 0 still gets 16 bytes, and the
// payload is not cleared.
std::uint64_t HeapAlloc(Header* h, std::uint64_t size, std::uint64_t* actual) {
  std::uint64_t need = kChunkHeader + RoundUp(size ? size : 1, 16);
  if (need < size) return 0;  // overflow
  std::uint64_t prev = 0;
  for (std::uint64_t off = h->freeHead; off; ) {
    auto* c = reinterpret_cast<Chunk*>(Base(h) + off);
    if (c->size >= need) {
      std::uint64_t next = c->next;
      if (c->size - need >= 64) {  // split: the rest stays free
        auto* rest = reinterpret_cast<Chunk*>(Base(h) + off + need);
        rest->size = c->size - need;
        rest->next = next;
        next = off + need;
        c->size = need;
      }
      if (prev) reinterpret_cast<Chunk*>(Base(h) + prev)->next = next;
      else h->freeHead = next;
      c->next = 0;
      h->bytesUsed += c->size;
      if (actual) *actual = c->size - kChunkHeader;
      return off + kChunkHeader;
    }
    prev = off;
    off = c->next;
  }
  return 0;
}

// Takes an offset that HeapAlloc returned and that is still in use. The list stays sorted by
// offset so that neighbours can be merged: freeing a 128-byte chunk at 4096, with free chunks of
// 64 at 4224 and 96 at 4000, first grows it to 192, then the preceding one to 288.
void HeapFree(Header* h, std::uint64_t payload) {
  std::uint64_t off = payload - kChunkHeader;
  auto* c = reinterpret_cast<Chunk*>(Base(h) + off);
  h->bytesUsed -= c->size;
  std::uint64_t prev = 0, cur = h->freeHead;
  while (cur && cur < off) {
    prev = cur;
    cur = reinterpret_cast<Chunk*>(Base(h) + cur)->next;
  }
  c->next = cur;
  if (cur && off + c->size == cur) {  // merge with the following chunk
    auto* n = reinterpret_cast<Chunk*>(Base(h) + cur);
    c->size += n->size;
    c->next = n->next;
  }
  if (prev) {
    auto* p = reinterpret_cast<Chunk*>(Base(h) + prev);
    if (prev + p->size == off) {  // merge into the preceding chunk
      p->size += c->size;
      p->next = c->next;
    } else {
      p->next = off;
    }
  } else {
    h->freeHead = off;
  }
}

std::uint64_t HeapPayloadSize(Header* h, std::uint64_t payload) {
  return reinterpret_cast<Chunk*>(Base(h) + payload - kChunkHeader)->size - kChunkHeader;
}

std::uint64_t ProcessStartTime(std::int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');  // the command name may hold blanks
  if (!p) return 0;
  // Fields after the name: state is field 3, start time field 22.
  int field = 2;
  unsigned long long start = 0;
  for (const char* s = p + 1; *s; ++s) {
    if (*s == ' ') {
      ++field;
      if (field == 22) {
        start = std::strtoull(s + 1, nullptr, 10);
        break;
      }
    }
  }
  return start;
}

bool ProcessAlive(std::int32_t pid, std::uint64_t startTime) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (FILE* f = std::fopen(path, "r")) {
    char buf[512];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    // kill also succeeds on a zombie, hence the look at the state letter two characters after the
    // parenthesis.
    if (p && (p[2] == 'Z' || p[2] == 'X')) return false;  // ended, not yet reaped
  }
  if (startTime && ProcessStartTime(pid) != startTime) return false;  // pid reused
  return true;
}

}  // namespace osarena

using namespace osarena;

// The directory is hashed as spelled, so each process must pass the same absolute form to reach
// the same object. The user id keeps users apart, and the result, at most 35 characters, fits the
// 64-byte buffers used here.
void OSSharedArenaName(const char* dataDir, char* name, std::size_t size) {
  // FNV-1a of the absolute directory keeps the name short and fixed.
  std::uint64_t hash = 1469598103934665603ull;
  for (const char* p = dataDir ? dataDir : ""; *p; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 1099511628211ull;
  }
  std::snprintf(name, size, "/tavorn.%u.%016llx", static_cast<unsigned>(geteuid()),
                static_cast<unsigned long long>(hash));
}

STATUS OSSharedArenaCreate(const char* dataDir) {
  if (!dataDir || !dataDir[0]) return ERR_NO_DATA_DIRECTORY;
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  return CreateNamedLocked(dataDir);
}

STATUS OSSharedArenaAttach(const char* dataDir) {
  if (!dataDir || !dataDir[0]) return ERR_NO_DATA_DIRECTORY;
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  return AttachLocked(dataDir);
}

void OSSharedArenaDetach() {
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  if (g_map.createdNamed && g_map.creator == getpid()) shm_unlink(g_map.name.c_str());
  UnmapLocked();
}

STATUS OSSharedArenaRemove(const char* dataDir) {
  if (!dataDir || !dataDir[0]) return ERR_NO_DATA_DIRECTORY;
  char name[64];
  OSSharedArenaName(dataDir, name, sizeof name);
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  if (shm_unlink(name) != 0 && errno != ENOENT) return ERR_NO_SHARED_ARENA;
  // The name may soon belong to a newer arena, so this process must no longer unlink it on detach
  // or exit. Its mapping stays usable.
  if (g_map.name == name) g_map.createdNamed = false;
  return NOERROR;
}

STATUS OSSharedArenaCreateForTest() {
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  return CreateAnonymousLocked();
}

BOOL OSSharedArenaAttached() { return Get(false) ? TRUE_ : FALSE_; }

// Both figures count chunk headers. The free bytes may be spread over several chunks, so one
// allocation of that size can still fail.
STATUS OSSharedArenaUsage(DWORD* used, DWORD* freeBytes) {
  Header* h = Get(false);
  if (!h) return ERR_NO_SHARED_ARENA;
  Lock l(&h->lock);
  std::uint64_t heap = h->size - h->heapStart;
  if (used) *used = static_cast<DWORD>(h->bytesUsed);
  if (freeBytes) *freeBytes = static_cast<DWORD>(heap - h->bytesUsed);
  return NOERROR;
}
