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
