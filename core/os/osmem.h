// Memory by handle.  A block is allocated with a type number and a size,
// locked to obtain its address, unlocked and freed.  Blocks whose type has
// bit 0x8000 set (MEM_SHARED) live in the server-wide shared arena and are
// reached by the same 16-bit handle from every process of the server;
// locking gives this process's address of the block.  Other blocks are
// private to the process.  Shared handles have bit 0x8000 set, private
// handles do not.
#pragma once

#include "tavorn_types.h"

inline constexpr WORD MEM_SHARED = 0x8000;     // type bit: block in the shared arena
inline constexpr HANDLE MEM_SHARED_HANDLE = 0x8000; // handle bit of shared blocks

// Allocates `size` bytes (may be 0) of memory type `type`; the block is
// zero-filled.  ERR_MEMORY (private) or ERR_SHARED_MEMORY_FULL (shared)
// when there is no room; ERR_NO_SHARED_ARENA when a shared block is asked
// for and no arena can be had.
STATUS OSMemAlloc(WORD type, DWORD size, HANDLE* handle);

// Frees a block (its handle becomes invalid in every process).
// ERR_BAD_HANDLE for an unknown handle.
STATUS OSMemFree(HANDLE handle);

// Resizes a block, keeping its handle and its first min(old, new) bytes;
// bytes beyond the old size are not zeroed.  The block may move: lock it
// again.  On failure the block is unchanged.
STATUS OSMemRealloc(HANDLE handle, DWORD newSize);

// The block's actual size: at least what was asked for (shared blocks are
// rounded up to a multiple of 8).
STATUS OSMemGetSize(HANDLE handle, DWORD* size);

// The block's memory type.
STATUS OSMemGetType(HANDLE handle, WORD* type);

// This process's address of the block; null for an unknown handle.  Locks
// are not counted: a block stays where it is until it is resized or freed.
void* OSLockObject(HANDLE handle);

// Ends a lock; TRUE_ when the handle is known.
BOOL OSUnlockObject(HANDLE handle);

// Address of a value block inside a locked pool: pool address + offset.
inline void* OSLockBlock(BLOCKID id) {
  void* p = OSLockObject(id.pool);
  return p ? static_cast<char*>(p) + id.block : nullptr;
}
inline void OSUnlockBlock(BLOCKID id) { OSUnlockObject(id.pool); }

// The shared arena.  `tavorn server DIR` creates it for its data directory
// (POSIX shared memory, mode 0600, named after the directory); every
// add-in attaches it at core start (TavornInitExtended).  A program started
// without a server creates one for its data directory itself and removes it
// at TavornTerm.  Tests may create an anonymous arena shared with children
// they fork.

// Creates the arena of `dataDir`.  An arena left behind by a server that is
// gone is removed first; ERR_NO_SHARED_ARENA when a live process created
// it.  The calling process becomes its creator.
STATUS OSSharedArenaCreate(const char* dataDir);

// Attaches the existing arena of `dataDir`; ERR_NO_SHARED_ARENA when none.
STATUS OSSharedArenaAttach(const char* dataDir);

// Detaches this process from its arena (blocks stay for the others); the
// creator of a named arena also removes its name, so that nothing is left
// in /dev/shm once the creator has ended.
void OSSharedArenaDetach();

// Removes the arena of `dataDir` from the system (the name only: processes
// still attached keep their mapping).  Returns NOERROR also when none exists.
STATUS OSSharedArenaRemove(const char* dataDir);

// Creates an anonymous arena for this process and the children it forks
// afterwards, replacing any arena attached so far.
STATUS OSSharedArenaCreateForTest();

// TRUE_ when this process has an arena attached.
BOOL OSSharedArenaAttached();

// The shared-memory object name of `dataDir`'s arena ("/tavorn.<uid>.<hash>").
void OSSharedArenaName(const char* dataDir, char* name, std::size_t size);

// Bytes of the arena in use by blocks and bytes still free.
STATUS OSSharedArenaUsage(DWORD* used, DWORD* free);
