// The Big5 user-defined characters the Big5 fallback maps: five ranges of
// the user-defined area to the Unicode private use area, and the Microsoft
// additions 0xF9D6-0xF9FE.
#pragma once

#include <cstdint>

// The UCS-2 unit of a Big5 code, or 0 when the code is not mapped here.
std::uint16_t Big5UdcToUnicode(std::uint16_t big5);
// The Big5 code of a UCS-2 unit, or 0 when the unit is not mapped here.
std::uint16_t UnicodeToBig5Udc(std::uint16_t unit);
