// Walking the entries of an open view collection by note id.
#pragma once

#include "osmem.h"
#include "tavorn_types.h"
#include "zdb.h"

// Entries asked for per read of a collection.
inline constexpr DWORD MTA_COLLECTION_BATCH = 4095;

// Calls `match` for the note id of every entry of a collection, in view
// order and in batches, until it returns true; *found is the matching id
// or 0.  A failed read is returned.
template <class Match>
STATUS MTAFindInCollection(HANDLE collection, Match match, NOTEID* found) {
  *found = 0;
  COLLECTIONPOSITION pos{};
  WORD signal = 0;
  do {
    HANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    signal = 0;
    const STATUS st = ZCXReadEntries(collection, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, MTA_COLLECTION_BATCH,
                                     READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
    if (st != NOERROR) return st;
    if (buffer == NULLHANDLE) break;
    const auto* ids = static_cast<const NOTEID*>(OSLockObject(buffer));
    for (DWORD i = 0; i < returned && *found == 0; ++i)
      if (match(ids[i])) *found = ids[i];
    OSUnlockObject(buffer);
    OSMemFree(buffer);
  } while (*found == 0 && (signal & SIGNAL_MORE_TO_DO));
  return NOERROR;
}
