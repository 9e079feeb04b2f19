// Body-part lists: the client object that carries the parts a rendered
// body yields (each entry a body-part descriptor object and, when the
// part has data, a buffer-file descriptor object, both owned by the list),
// appending entries and whole lists, and the list's client view.
#pragma once

#include <cstdint>

#include "cvsdesc.h"
#include "cvsresult.h"

inline constexpr std::uint16_t kBodyPartListGrowth = 20;  // entries added at a time
inline constexpr std::uint16_t kNoPartNumber = 0xFFFF;    // an entry before any part was started

struct cvsBodyPartListEntry {
  std::uint16_t partNumber;
  std::uint32_t bodyPartDesc;  // body-part descriptor object
  std::uint32_t buffFileDesc;  // buffer-file descriptor object, 0 for none
};

struct cvsBodyPartListBody {
  std::uint32_t session;
  std::uint16_t capacity;
  std::uint16_t partCounter;
  std::uint16_t entryCount;
  std::uint32_t entries;      // cvsBodyPartListEntry array
  std::uint32_t viewEntries;  // BodyPartListEntry array
  std::uint32_t viewHeader;   // BodyPartList
};

// An empty list.
wpkCVSResult cvsBodyPartListCreate(std::uint32_t session, std::uint32_t* hList);
// Client free, lock and unlock of a list.
wpkCVSResult cvsBodyPartListFree(std::uint32_t hList);
wpkCVSResult cvsBodyPartListLock(std::uint32_t hList, BodyPartList** view);
wpkCVSResult cvsBodyPartListUnlock(std::uint32_t hList);
// Appends an entry (newPart 1 starts a new part); the list takes over the
// descriptor's handles and the data's, which it frees on failure once
// they were wrapped (the caller's handles it freed are then set to 0, so
// the caller frees whatever is not 0).
wpkCVSResult cvsBodyPartListPutDesc(std::uint32_t hList, cvsBPDesc* desc, cvsBFDesc* data, std::uint16_t newPart);
// Moves every entry of *hOther behind this list's, renumbering its parts,
// frees the other list and sets *hOther to 0.
wpkCVSResult cvsBodyPartListAppendDelete(std::uint32_t hList, std::uint32_t* hOther);

// The client class operations of a list (view at the first lock, released
// at the last unlock, everything freed at the client free).
wpkCVSResult cvsBodyPartListBuildView(void* body, void** view);
wpkCVSResult cvsBodyPartListReleaseView(void* body);
wpkCVSResult cvsBodyPartListFreeObject(void* body, void* data);
