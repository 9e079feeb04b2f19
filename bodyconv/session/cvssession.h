// The session of the library: its object (lock time-out and the handles of
// its four sub-objects: resources, configuration, charset cache, work
// files), opening and closing, finding a sub-object, locking the session
// or a sub-object by the session handle, and the session's lock time-out.
#pragma once

#include <cstdint>

#include "cvsobject.h"

struct cvsSessionBody {
  std::uint32_t lockTimeout;  // ms every lock of the session's objects waits
  std::uint32_t resources;
  std::uint32_t config;
  std::uint32_t charSets;
  std::uint32_t files;
};

// The object of a class for a session: the session itself, or one of its
// four sub-objects (the session read-locked meanwhile); 1 for another class
// or a sub-object that does not exist (yet).
wpkCVSResult cvsSessionGetObjectHandle(std::uint32_t session, std::uint32_t objClass, std::uint32_t* handle);
// Reads the lock time-out without taking the session's lock; 3 for a 0
// session, 2 for a handle that is no session.
wpkCVSResult cvsSessionGetMemRWTimeout(std::uint32_t session, std::uint32_t* ms);
// Writes the lock time-out under the session's write lock.
wpkCVSResult cvsSessionSetMemRWTimeout(std::uint32_t session, std::uint32_t ms);

// Locks the session itself (2 for a handle that is no session, 3 for 0).
wpkCVSResult SessionLock(std::uint32_t session, std::uint16_t mode, cvsSessionBody** body);
wpkCVSResult SessionUnlock(std::uint32_t session, cvsSessionBody* body);

// Locks the session's sub-object of a class: *handle names it for the
// unlock (cvsObjectUnlock).  3 for a 0 session.
wpkCVSResult cvsSessionObjectLock(std::uint32_t session, std::uint32_t objClass, std::uint16_t mode,
                                  std::uint32_t* handle, void** body);
