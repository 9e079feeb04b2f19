// Thin helpers over the character set services: the library result of a
// string status, of a classification answer, the hub charset of a string
// session, and decimal text of a number.
#pragma once

#include <cstdint>

#include "cvsresult.h"

// 0 and 0x605 give 0, 0x60C (no table library) 14, anything else 1.
wpkCVSResult cvsStrMapError(std::uint32_t status);
// A classification answer: 0x60E sets *isTrue 1, 0 sets it 0; others mapped.
wpkCVSResult cvsStrMapPropError(std::uint32_t status, std::uint16_t* isTrue);
// The charset through which the session's first translation table goes
// (160 or 256); 14 when the session has no translation table.
wpkCVSResult cvsStrCharSetHubGet(std::uint32_t strSession, std::uint16_t* hub);
// Decimal text of a value, NUL-terminated within `size` bytes; 1 when the
// text does not fit or the buffer is null.
wpkCVSResult cvsStrIntToA(std::int32_t value, std::uint16_t size, char* buffer);
wpkCVSResult cvsStrLongToA(std::int32_t value, std::uint16_t size, char* buffer);
