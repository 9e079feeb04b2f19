// The result of every operation of the body conversion library
// (wpkCVSResult): 0 success, the failures below.
#pragma once

#include <cstdint>

using wpkCVSResult = std::uint32_t;

enum : wpkCVSResult {
  wpkCVSOK = 0,
  wpkCVSFailed = 1,             // invalid internal argument, unexpected status, close or directory failure
  wpkCVSNotSession = 2,         // the handle given as session is no session
  wpkCVSNullSession = 3,        // a NULL session, not a client object, an invalid file handle
  wpkCVSBadSelector = 5,
  wpkCVSNullPointer = 6,
  wpkCVSBadFlags = 7,
  wpkCVSOutOfRange = 8,         // also a record of another kind than expected
  wpkCVSBadBodyPartType = 9,
  wpkCVSBadSize = 10,
  wpkCVSNotSupported = 11,
  wpkCVSReadOnly = 13,
  wpkCVSNoCharsetTables = 14,   // callers retry
  wpkCVSBadFile = 15,
  wpkCVSFileNotFound = 16,
  wpkCVSReadError = 17,
  wpkCVSWriteError = 18,
  wpkCVSCreateError = 19,
  wpkCVSDeleteError = 20,
  wpkCVSFileLocked = 21,
  wpkCVSTooManyFiles = 22,
  wpkCVSDiskFull = 23,
  wpkCVSOutOfMemory = 24,
  wpkCVSBadMemory = 25,
  wpkCVSStillLocked = 26,
  wpkCVSNotLocked = 27,
  wpkCVSLockTimeout = 28,
};

// The library result of a memory status of the support layer: success
// also for "already initialised" and "array bound", 25 for an invalid
// argument, 24 for no memory, 1 for anything else.
inline wpkCVSResult cvsMapCMemError(int status) {
  switch (status) {
    case 0:
    case 1281:  // already initialised
    case 1283:  // array bound
      return wpkCVSOK;
    case 1286: return wpkCVSBadMemory;
    case 1289: return wpkCVSOutOfMemory;
    default: return wpkCVSFailed;
  }
}
