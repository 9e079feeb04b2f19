// Memory by handle: private blocks in a per-process table, shared blocks
// (type bit 0x8000) in the shared arena's handle table.  A shared handle is
// 0x8000 | its table index and means the same block in every process.
#include "osmem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "os_internal.h"
#include "osstatus.h"

namespace {

// Hands out 16-bit handles for memory blocks and turns them back into addresses. The top bit, of
// the type on allocation and of the handle afterwards, picks one of two tables: this process's
// vector of blocks or the handle array in the arena. Each table is read and changed under its own
// lock, and a handle is checked against it before use. OSLockObject only looks up an address and
// pins nothing, so a resize or free by another holder of the handle ends that address.
struct PrivateBlock {
  void* address = nullptr;
  DWORD size = 0;
  WORD type = 0;
  bool inUse = false;
};

struct PrivateTable {
  std::mutex lock;
  std::vector<PrivateBlock> blocks = std::vector<PrivateBlock>(1);  // [0] unused
  // Numbers of freed entries, taken from the back, so the handle freed last is the first to be
  // given out again.
  std::vector<HANDLE> freeList;
};

// The table is allocated once and never destroyed, so code that runs during static destruction can
// still free or lock private blocks.
PrivateTable& Private() {
  static PrivateTable* t = new PrivateTable;  // lives to the end of the process
  return *t;
}

bool IsShared(HANDLE h) { return (h & MEM_SHARED_HANDLE) != 0; }
// Rounds up to a multiple of 8: 13 + 7 = 20, masked to 16. Values above 0xFFFFFFF8 wrap to 0, so
// callers compare the result with the input.
DWORD RoundUp8(DWORD v) { return (v + 7u) & ~7u; }

// Strips the shared bit to get the table index; 0x8005 gives entry 5. An offset of 0 marks a free
// entry, so a freed handle yields null. The caller holds the arena lock for as long as it uses the
// entry.
osarena::HandleEntry* SharedEntry(osarena::Header* a, HANDLE h) {
  int index = h & 0x7FFF;
  if (!a || index == 0) return nullptr;
  osarena::HandleEntry* e = &a->handles[index];
  return e->offset ? e : nullptr;
}

STATUS SharedAlloc(WORD type, DWORD size, HANDLE* handle) {
  osarena::Header* a = osarena::Get(true);
  if (!a) return ERR_NO_SHARED_ARENA;
  osarena::Lock l(&a->lock);
  int index = 0;
  // Searches the whole table once, starting at the hint and wrapping round. Indexes run from 1,
  // hence the -1 and +1: with hint 5 the order is 5, 6, and so on, past the last index to 1 and up
  // to 4.
  for (int n = 0; n < osarena::kMaxSharedHandles; ++n) {
    int i = static_cast<int>((a->handleHint - 1 + n) % osarena::kMaxSharedHandles) + 1;
    if (a->handles[i].offset == 0) {
      index = i;
      break;
    }
  }
  if (index == 0) return ERR_SHARED_MEMORY_FULL;
  DWORD actual = RoundUp8(size);
  if (actual < size) return ERR_SHARED_MEMORY_FULL;
  std::uint64_t offset = osarena::HeapAlloc(a, actual, nullptr);
  if (offset == 0) return ERR_SHARED_MEMORY_FULL;
  std::memset(osarena::Base(a) + offset, 0, actual);
  // The entry is filled only after the heap allocation succeeded; until then the offset stays 0
  // and a failed call leaves the slot free.
  a->handles[index] = {offset, actual, type, 0};
  a->handleHint = static_cast<std::uint32_t>(index % osarena::kMaxSharedHandles) + 1;
  *handle = static_cast<HANDLE>(MEM_SHARED_HANDLE | index);
  return NOERROR;
}

}  // namespace

STATUS OSMemAlloc(WORD type, DWORD size, HANDLE* handle) {
  if (!handle) return ERR_BAD_PARAMETER;
  *handle = NULLHANDLE;
  if (type & MEM_SHARED) return SharedAlloc(type, size, handle);
  // A size of 0 still gets one byte, so the block has a real address and null keeps meaning
  // failure.
  void* p = std::calloc(size ? size : 1, 1);
  if (!p) return ERR_MEMORY;
  PrivateTable& t = Private();
  std::lock_guard<std::mutex> g(t.lock);
  HANDLE h;
  // A new handle equals the table's size before it grows. The limit of 0x7FFF keeps the top bit
  // clear, which is what tells private handles from shared ones.
  if (!t.freeList.empty()) {
    h = t.freeList.back();
    t.freeList.pop_back();
  } else if (t.blocks.size() <= 0x7FFF) {
    h = static_cast<HANDLE>(t.blocks.size());
    t.blocks.emplace_back();
  } else {
    std::free(p);
    return ERR_MEMORY;
  }
  t.blocks[h] = {p, size, type, true};
  *handle = h;
  return NOERROR;
}

STATUS OSMemFree(HANDLE handle) {
  if (IsShared(handle)) {
    osarena::Header* a = osarena::Get(false);
    if (!a) return ERR_BAD_HANDLE;
    osarena::Lock l(&a->lock);
    osarena::HandleEntry* e = SharedEntry(a, handle);
    if (!e) return ERR_BAD_HANDLE;
    // The heap block goes first because clearing the entry wipes the offset that HeapFree needs.
    osarena::HeapFree(a, e->offset);
    *e = {};
    return NOERROR;
  }
  PrivateTable& t = Private();
  std::lock_guard<std::mutex> g(t.lock);
  if (handle == 0 || handle >= t.blocks.size() || !t.blocks[handle].inUse) return ERR_BAD_HANDLE;
  std::free(t.blocks[handle].address);
  t.blocks[handle] = {};
  t.freeList.push_back(handle);
  return NOERROR;
}

STATUS OSMemRealloc(HANDLE handle, DWORD newSize) {
  if (IsShared(handle)) {
    osarena::Header* a = osarena::Get(false);
    if (!a) return ERR_BAD_HANDLE;
    osarena::Lock l(&a->lock);
    osarena::HandleEntry* e = SharedEntry(a, handle);
    if (!e) return ERR_BAD_HANDLE;
    DWORD actual = RoundUp8(newSize);
    if (actual < newSize) return ERR_SHARED_MEMORY_FULL;
    // Compares with the room the heap block really has, not with the recorded size, so a block
    // that was shrunk can grow again without moving.
    if (actual <= osarena::HeapPayloadSize(a, e->offset)) {  // fits where it is
      e->size = actual;
      return NOERROR;
    }
    // The new block is taken before the old one is released: a failure leaves the old contents
    // intact, but both must fit in the arena at once. Only the old size is copied, which is
    // smaller than the new one here.
    std::uint64_t offset = osarena::HeapAlloc(a, actual, nullptr);
    if (offset == 0) return ERR_SHARED_MEMORY_FULL;
    std::memcpy(osarena::Base(a) + offset, osarena::Base(a) + e->offset, e->size);
    osarena::HeapFree(a, e->offset);
    e->offset = offset;
    e->size = actual;
    return NOERROR;
  }
  PrivateTable& t = Private();
  std::lock_guard<std::mutex> g(t.lock);
  if (handle == 0 || handle >= t.blocks.size() || !t.blocks[handle].inUse) return ERR_BAD_HANDLE;
  // The result goes into a local first, because a failed realloc leaves the old block valid and
  // the table must keep its address. As in OSMemAlloc, 0 becomes 1 byte, while the recorded size
  // stays 0.
  void* p = std::realloc(t.blocks[handle].address, newSize ? newSize : 1);
  if (!p) return ERR_MEMORY;
  t.blocks[handle].address = p;
  t.blocks[handle].size = newSize;
  return NOERROR;
}

namespace {

// Size and type of a block, shared or private.
STATUS BlockMeta(HANDLE handle, DWORD* size, WORD* type) {
  if (IsShared(handle)) {
    osarena::Header* a = osarena::Get(false);
    if (!a) return ERR_BAD_HANDLE;
    osarena::Lock l(&a->lock);
    osarena::HandleEntry* e = SharedEntry(a, handle);
    if (!e) return ERR_BAD_HANDLE;
    *size = e->size;
    *type = e->type;
    return NOERROR;
  }
  PrivateTable& t = Private();
  std::lock_guard<std::mutex> g(t.lock);
  if (handle == 0 || handle >= t.blocks.size() || !t.blocks[handle].inUse) return ERR_BAD_HANDLE;
  *size = t.blocks[handle].size;
  *type = t.blocks[handle].type;
  return NOERROR;
}

}  // namespace

STATUS OSMemGetSize(HANDLE handle, DWORD* size) {
  if (!size) return ERR_BAD_PARAMETER;
  *size = 0;
  WORD type = 0;
  DWORD got = 0;
  const STATUS s = BlockMeta(handle, &got, &type);
  if (s == NOERROR) *size = got;
  return s;
}

STATUS OSMemGetType(HANDLE handle, WORD* type) {
  if (!type) return ERR_BAD_PARAMETER;
  *type = 0;
  DWORD size = 0;
  WORD got = 0;
  const STATUS s = BlockMeta(handle, &size, &got);
  if (s == NOERROR) *type = got;
  return s;
}

void* OSLockObject(HANDLE handle) {
  if (IsShared(handle)) {
    osarena::Header* a = osarena::Get(false);
    if (!a) return nullptr;
    osarena::Lock l(&a->lock);
    osarena::HandleEntry* e = SharedEntry(a, handle);
    // The table holds an offset, not an address, since the arena may be mapped at a different
    // place in each process.
    return e ? osarena::Base(a) + e->offset : nullptr;
  }
  PrivateTable& t = Private();
  std::lock_guard<std::mutex> g(t.lock);
  if (handle == 0 || handle >= t.blocks.size() || !t.blocks[handle].inUse) return nullptr;
  return t.blocks[handle].address;
}

// Only reports whether the handle is known; there is no lock count to lower.
BOOL OSUnlockObject(HANDLE handle) {
  if (IsShared(handle)) {
    osarena::Header* a = osarena::Get(false);
    if (!a) return FALSE_;
    osarena::Lock l(&a->lock);
    return SharedEntry(a, handle) ? TRUE_ : FALSE_;
  }
  PrivateTable& t = Private();
  std::lock_guard<std::mutex> g(t.lock);
  return handle != 0 && handle < t.blocks.size() && t.blocks[handle].inUse ? TRUE_ : FALSE_;
}
