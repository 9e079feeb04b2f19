// Paragraph definition ids of the converters that write rich text (plain
// and enriched text): a definition equal to one written before takes that
// one's id again, any other the next unused id.  Readers take the first
// definition met with an id, so an id is never given to two different
// definitions; when none is left the conversion fails instead.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "cvsresult.h"
#include "rtrecords.h"

// The highest paragraph definition id.
inline constexpr std::uint16_t kPABIdMax = 0xFFFF;

struct cvsPABIds {
  std::uint16_t last = 0;   // the last id given out
  std::uint16_t limit = 0;  // the highest id that may be given out
  // The definitions written so far (their id field zeroed) and their ids.
  std::map<std::array<std::uint8_t, sizeof(RT_PABDEF)>, std::uint16_t> known;
};

// Starts the ids: the first one given out is after `last`, the highest is
// `limit`.
void cvsPABIdsReset(cvsPABIds* ids, std::uint16_t last, std::uint16_t limit = kPABIdMax);
// The id of `def` (its own id field is not looked at) in *id: the id of an
// equal definition written before (*isNew false), or a new one (*isNew
// true: the caller writes the definition before referring to it).
// wpkCVSOutOfRange when a new id is needed and none is left; 24 when
// memory runs out.
wpkCVSResult cvsPABIdsGet(cvsPABIds* ids, const RT_PABDEF& def, std::uint16_t* id, bool* isNew);
