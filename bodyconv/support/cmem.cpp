// The support layer's memory: a handle table whose handles carry the slot
// index and a generation count, the counted initialisation, and the
// pointer calls over the C heap.
#include "cmem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A handle: slot index + 1 in the low bits, the slot's generation above.
constexpr unsigned kIndexBits = 20;
// With 20 index bits the mask is 0xFFFFF; slot 0 in generation 1 gives the handle 0x100001.
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kMaxSlots = kIndexMask;       // index + 1 must fit
// Leaves 12 bits for the generation, which therefore runs from 1 to 4095.
constexpr std::uint32_t kGenerationLimit = 1u << (32 - kIndexBits);

// A slot is never erased from the vector, only marked unused and listed in freeSlots, so the
// indexes inside other handles stay right.
struct Slot {
  void* block = nullptr;
  std::uint32_t generation = 1;  // of the handle that names the live block
  bool used = false;
};

// The two mutexes are never held together: Initialised() releases api before a caller takes table,
// so there is no lock order to keep.
struct MemState {
  std::mutex api;         // serialises init, deinit and the debug calls
  int initCount = 0;
  bool initialised = false;
  std::mutex table;       // guards the slots
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeSlots;
};

MemState& State() {
  static MemState s;
  return s;
}

bool Initialised() {
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.api);
  return s.initialised;
}

// The live slot a handle names, or null (table locked by the caller).
Slot* Lookup(MemState& s, cMemHandle h) {
  std::uint32_t index = (h & kIndexMask);
  // Handles store index + 1, so a low part of 0, as in the handle 0, names no slot.
  if (index == 0 || index > s.slots.size()) return nullptr;
  Slot& slot = s.slots[index - 1];
  // A stale handle fails here: once slot 0 is freed, 0x100001 still carries generation 1 while the
  // slot has moved on to 2.
  if (!slot.used || slot.generation != (h >> kIndexBits)) return nullptr;
  return &slot;
}

void* AllocBlock(std::uint32_t size, eMemAttr attr) {
  // malloc(0) may return null, which the callers would take for a lack of memory, so a size of 0
  // gets one byte.
  std::size_t n = size ? size : 1;
  return (attr & kMemZeroInit) ? std::calloc(n, 1) : std::malloc(n);
}

}  // namespace

extern "C" {

int cnMemInit() {
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.api);
  // Counts even when the answer is kMemAlreadyInit, so each cnMemInit needs its own cnMemDeinit:
  // after two inits, one deinit leaves the layer initialised.
  ++s.initCount;
  if (s.initialised) return kMemAlreadyInit;
  s.initialised = true;
  return 0;
}

// Clears the flag when the count reaches 0 but leaves the slots and their blocks alone, so a
// handle still live then works again after a later cnMemInit.
int cnMemDeinit() {
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.api);
  if (!s.initialised) return kMemNotInit;
  if (--s.initCount <= 0) {
    s.initCount = 0;
    s.initialised = false;
  }
  return 0;
}

int cnMemHandleAlloc(std::uint32_t size, cMemHandle* out, eMemAttr attr) {
  if (!out) return kMemInvalidArg;
  *out = 0;
  if (!Initialised()) return kMemNotInit;
  // Allocated before the table is locked, which keeps the heap call outside the lock; the
  // full-table branch below must therefore free the block again.
  void* block = AllocBlock(size, attr);
  if (!block) return kMemOutOfMemory;
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.table);
  std::uint32_t index;
  if (!s.freeSlots.empty()) {
    index = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else if (s.slots.size() < kMaxSlots) {
    s.slots.emplace_back();
    index = static_cast<std::uint32_t>(s.slots.size() - 1);
  } else {
    std::free(block);
    return kMemOutOfMemory;
  }
  // Taken only after emplace_back, which may move the slots and would leave an earlier reference
  // dangling.
  Slot& slot = s.slots[index];
  slot.block = block;
  slot.used = true;
  *out = (slot.generation << kIndexBits) | (index + 1);
  return 0;
}

// The handle keeps its value, since only the block pointer in the slot changes. The two arguments
// must point to different variables, because *newHandle is zeroed before *oldHandle is read.
int cnMemHandleRealloc(cMemHandle* oldHandle, std::uint32_t size, cMemHandle* newHandle) {
  if (!oldHandle || !newHandle) return kMemInvalidArg;
  *newHandle = 0;
  if (!Initialised()) return kMemNotInit;
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.table);
  Slot* slot = Lookup(s, *oldHandle);
  if (!slot) return kMemUnallocated;
  void* grown = std::realloc(slot->block, size ? size : 1);
  // A failed realloc leaves the old block intact, so the old handle still names it.
  if (!grown) return kMemOutOfMemory;
  slot->block = grown;
  *newHandle = *oldHandle;
  return 0;
}

int cnMemHandleFree(cMemHandle* handle) {
  if (!Initialised()) return kMemNotInit;
  if (!handle || !*handle) return kMemInvalidArg;
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.table);
  Slot* slot = Lookup(s, *handle);
  if (!slot) return kMemUnallocated;
  std::free(slot->block);
  slot->block = nullptr;
  slot->used = false;
  // A new generation, so that the freed handle never names a later block.
  slot->generation = slot->generation + 1 < kGenerationLimit ? slot->generation + 1 : 1;
  // The low part is index + 1, so 0x100001 puts slot 0 back on the list; the last slot freed is
  // the first reused.
  s.freeSlots.push_back((*handle & kIndexMask) - 1);
  return 0;
}

// Keeps no lock count: the address is the slot's current block, and a later cnMemHandleRealloc may
// move it.
int cnMemHandleLock(cMemHandle* handle, void** address) {
  if (!Initialised()) return kMemNotInit;
  if (!handle || !address || !*handle) {
    if (address) *address = nullptr;
    return kMemInvalidArg;
  }
  *address = nullptr;
  MemState& s = State();
  std::lock_guard<std::mutex> g(s.table);
  Slot* slot = Lookup(s, *handle);
  if (!slot) return kMemUnallocated;
  *address = slot->block;
  return 0;
}

// Nothing was counted by the lock, so nothing is undone; the handle is tested for zero but not
// looked up.
int cnMemHandleUnlock(cMemHandle* handle) {
  if (!Initialised()) return kMemNotInit;
  if (!handle || !*handle) return kMemInvalidArg;
  return 0;
}

int cnMemAlloc(std::uint32_t size, void** out, eMemAttr attr) {
  if (!out) return kMemInvalidArg;
  *out = nullptr;
  if (!Initialised()) return kMemNotInit;
  void* block = AllocBlock(size, attr);
  if (!block) return kMemOutOfMemory;
  *out = block;
  return 0;
}

// A null block makes this a plain allocation without zero fill, and a size of 0 frees the block
// and returns success with *out null.
int cnMemRealloc(const void* block, std::uint32_t size, void** out) {
  if (!block) return cnMemAlloc(size, out, 0);
  if (!out) return kMemInvalidArg;
  *out = nullptr;
  if (!Initialised()) return kMemNotInit;
  if (size == 0) {
    std::free(const_cast<void*>(block));
    return 0;
  }
  void* grown = std::realloc(const_cast<void*>(block), size);
  // The old block is still allocated here and stays the caller's to free, though *out is null.
  if (!grown) return kMemOutOfMemory;
  *out = grown;
  return 0;
}

int cnMemFree(const void* block) {
  if (!Initialised()) return kMemNotInit;
  if (!block) return kMemInvalidArg;
  std::free(const_cast<void*>(block));
  return 0;
}

void cnMemDebugOutput() {}

std::uint16_t cMemIsInitialized() { return Initialised() ? 1 : 0; }

int cMemDebugStatus() { return Initialised() ? 0 : kMemNotInit; }

int cMemDebugFileOpen(const char*) { return Initialised() ? 0 : kMemNotInit; }

int cMemDebugFileClose() { return Initialised() ? 0 : kMemNotInit; }

cMemVersionRecord* cMemVersion(cMemVersionRecord* v) {
  static constexpr std::uint16_t kVersion[9] = {0, 8, 203, 6, 0, 0, 0, 1, 4};
  if (v) std::memcpy(v->field, kVersion, sizeof kVersion);
  return v;
}

}  // extern "C"
