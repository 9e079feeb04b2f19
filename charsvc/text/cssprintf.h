// Formatted output into session text.  In UCS-2 sessions the format, the
// %s arguments and the output are UCS-2: the conversions are read here,
// strings and characters are copied and padded here, and each numeric
// conversion is formatted by the C library and widened.  In every other
// session the C library formats the bytes.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Formats into dst, which holds dstSize bytes; the output is always
// terminated inside it.  *length is the number of characters written before
// the terminator (UCS-2 units or bytes).  0 on success; 0x601 when the
// output was cut to fit dst (or to 65535 characters); 0x600 when dst,
// format or length is null, dst has no room for a terminator, the output is
// empty, a %s or %n argument is null, or a numeric conversion would be
// longer than 259 characters.
WPSTR_EXPORT wpkSTRStatus wpSTRSprintf(wpSTRSession s, std::uint16_t* length, char* dst, std::uint32_t dstSize, const char* format,
                          ...);
