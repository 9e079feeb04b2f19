// Paragraph definition ids of the converters that write rich text: equal
// definitions share one id, new ones take the next id until none is left.
#include "cvspabids.h"

#include <cstring>
#include <new>

void cvsPABIdsReset(cvsPABIds* ids, std::uint16_t last, std::uint16_t limit) {
  ids->last = last;
  ids->limit = limit;
  ids->known.clear();
}

wpkCVSResult cvsPABIdsGet(cvsPABIds* ids, const RT_PABDEF& def, std::uint16_t* id, bool* isNew) {
  if (!ids || !id || !isNew) return wpkCVSFailed;
  RT_PABDEF keyDef = def;
  keyDef.PABID = 0;
  std::array<std::uint8_t, sizeof(RT_PABDEF)> key;
  std::memcpy(key.data(), &keyDef, sizeof keyDef);
  if (auto found = ids->known.find(key); found != ids->known.end()) {
    *id = found->second;
    *isNew = false;
    return wpkCVSOK;
  }
  if (ids->last >= ids->limit) return wpkCVSOutOfRange;
  try {
    ids->known.emplace(key, static_cast<std::uint16_t>(ids->last + 1));
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  *id = ++ids->last;
  *isNew = true;
  return wpkCVSOK;
}
