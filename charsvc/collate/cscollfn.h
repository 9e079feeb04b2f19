// The collation function sets that collation tables attach by their
// converter set (the rows of CollateFNList): the multi-byte fallback that
// weighs CJK ideographs by their national code, the Thai comparison and
// the Korean comparison.
#pragma once

#include <cstdint>

#include "cssession.h"

#define WPSTR_COLLATE_FN(name)                                                                             \
  WPSTR_EXPORT                                                                                             \
  wpkSTRStatus name(QNO_INFO* s, const std::uint8_t* a, const std::uint8_t* b, wptSTRCollateDataTag* data, \
                    std::uint32_t n, std::int16_t* result, void* compare, std::uint16_t noCollateFn,       \
                    std::uint16_t param)

// Set 1: opens the multi-byte session (charset from the collate parameter)
// and the UCS-2 session the fallback translates with; 0x60C without the
// session's callback block.
WPSTR_EXPORT wpkSTRStatus wpSTRICollMBInitFN(QNO_INFO* s);
// Set 1: the weight of the UCS-2 unit at *source that the collation table
// does not hold: U+3000 as a space, ideographs U+4E00-U+9FFF by their code
// in the multi-byte charset, anything else after every table weight.
// Moves *source one unit on and counts one character; 0, or 0x60C in a
// session that is not UCS-2.
WPSTR_EXPORT wpkSTRStatus wpSTRIFNCollateFallbackMB(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight,
                                       std::uint32_t* pending, std::uint32_t caseBits, std::uint32_t maskA,
                                       std::uint32_t maskB, std::uint32_t* left, std::uint16_t param);
// Set 1: closes both sessions.
WPSTR_EXPORT wpkSTRStatus wpSTRICollMBCleanupFN(QNO_INFO* s);

// Set 2: compares TIS-620 codes (UCS-2 Thai units and KMBCS group 0x0B
// characters mapped onto them) by the Thai rules: leading vowels after
// their consonant, tone marks only where nothing else differs.
WPSTR_COLLATE_FN(wpSTRICollateThaiFN);

// Set 3: the built-in collation walk in which, at the first difference of
// two weights of one primary, the shorter string sorts first.
WPSTR_COLLATE_FN(wpSTRICollateKSFN);
