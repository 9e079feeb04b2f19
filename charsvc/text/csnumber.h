// Numbers in session text: integers, unsigned integers with a base and
// floating-point numbers, read by the C library.  UCS-2 text is first
// folded into ASCII through the session's half-pitch table, so that
// full-width digits count as digits.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Most characters of UCS-2 text that are folded and read.
inline constexpr std::uint32_t kNumberMaxChars = 512;

// The decimal integer at the start of text (leading white space and a sign
// allowed), saturated to the i32 range; 0 when there is none.  0, or 0x600
// for a bad argument.
WPSTR_EXPORT wpkSTRStatus wpSTRAtoi(wpSTRSession session, const char* text, std::int32_t* value);
// The same as wpSTRAtoi.
WPSTR_EXPORT wpkSTRStatus wpSTRAtol(wpSTRSession session, const char* text, std::int32_t* value);
// The floating-point number at the start of text; separator (a character of
// the session's charset) is read as its decimal point.  0, or 0x600.
WPSTR_EXPORT wpkSTRStatus wpSTRAtof(wpSTRSession session, const char* text, double* value, std::uint16_t separator);
// The unsigned number at the start of text in base (0 or 2-36, as strtoul),
// saturated to the u32 range; *end (when not null) gets the position of
// the first character not read.  0, or 0x600 for a bad argument.
WPSTR_EXPORT wpkSTRStatus wpSTRStrToUl(wpSTRSession session, const char* text, const char** end, std::int32_t base,
                          std::uint32_t* value);
