// The support layer's memory: blocks by handle (allocate, lock to get the
// address, unlock, free), a few pointer calls, and the counted
// initialisation that every session of the library makes.  Handles come
// from a table with generation counts, so a freed handle is never taken for
// a live block.  Results are the status codes below (0 success).
#pragma once

#include <cstdint>

#include "cvsexport.h"

extern "C" {

using cMemHandle = std::uint32_t;

// Bit 0 of an allocation attribute: fill the new block with zero bytes.
using eMemAttr = std::uint32_t;
inline constexpr eMemAttr kMemZeroInit = 1;

enum : int {
  kMemAlreadyInit = 1281,     // initialised a second time
  kMemAllocatedTwice = 1282,  // pointer or handle allocated twice
  kMemArrayBound = 1283,      // array bounds overrun
  kMemCorrupted = 1284,       // corrupted pointer or handle
  kMemFailed = 1285,          // the function failed
  kMemInvalidArg = 1286,      // null pointer or handle argument
  kMemNotInit = 1287,         // the layer is not initialised
  kMemNotFreed = 1288,        // block not freed
  kMemOutOfMemory = 1289,     // out of memory
  kMemUnallocated = 1290,     // unallocated pointer or handle
  kMemFreeFailed = 1291,
  kMemLockFailed = 1292,
  kMemNullOverwritten = 1293,
  kMemHeapCorrupt = 1294,
};

struct cMemVersionRecord {
  std::uint16_t field[9];
};

// Raises the initialisation count (also on failure); 1281 when already
// initialised, else 0.
CVS_EXPORT int cnMemInit();
// Lowers the count; at 0 the layer ends.  1287 when not initialised.
CVS_EXPORT int cnMemDeinit();
// A new block of `size` bytes into *out (0 on failure); 1286 for a null
// out, 1287 before init, 1289 when there is no memory.
CVS_EXPORT int cnMemHandleAlloc(std::uint32_t size, cMemHandle* out, eMemAttr attr);
// Resizes the block of *oldHandle, keeping its contents; *newHandle names
// it afterwards (0 on failure, when *oldHandle stays valid).
CVS_EXPORT int cnMemHandleRealloc(cMemHandle* oldHandle, std::uint32_t size, cMemHandle* newHandle);
// Frees the block; *handle is left as it was.  1290 for a handle that
// names no live block.
CVS_EXPORT int cnMemHandleFree(cMemHandle* handle);
// The block's address into *address (null on failure).
CVS_EXPORT int cnMemHandleLock(cMemHandle* handle, void** address);
// Ends a lock (checks the handle only).
CVS_EXPORT int cnMemHandleUnlock(cMemHandle* handle);
// Pointer calls: as the handle calls, yielding addresses.
CVS_EXPORT int cnMemAlloc(std::uint32_t size, void** out, eMemAttr attr);
// Null block: a new block; size 0: frees the block, *out null.
CVS_EXPORT int cnMemRealloc(const void* block, std::uint32_t size, void** out);
CVS_EXPORT int cnMemFree(const void* block);
// No effect.
CVS_EXPORT void cnMemDebugOutput();
// 1 while the layer is initialised.
CVS_EXPORT std::uint16_t cMemIsInitialized();
// Debug facilities: the layer never runs in debug mode here, so these
// report 0 once initialised (1287 before).
CVS_EXPORT int cMemDebugStatus();
CVS_EXPORT int cMemDebugFileOpen(const char* fileName);
CVS_EXPORT int cMemDebugFileClose();
// Fills the version record (0, 8, 203, 6, 0, 0, 0, 1, 4) and returns it.
CVS_EXPORT cMemVersionRecord* cMemVersion(cMemVersionRecord* v);

}  // extern "C"
