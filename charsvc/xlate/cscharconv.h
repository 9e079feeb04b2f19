// Per-character conversions of one session's text: half and full pitch,
// upper and lower case, accent stripping, and compose keys of UCS-2
// sessions.  Output and source may be the same buffer; the caller sizes
// the output as large as the source; every conversion writes a terminator.
#pragma once

#include <cstdint>

#include "csdefs.h"

// wpSTRConv flags.
inline constexpr std::uint8_t kConvUpper = 0x01;
inline constexpr std::uint8_t kConvLower = 0x02;
inline constexpr std::uint8_t kConvHalfPitch = 0x04;
inline constexpr std::uint8_t kConvFullPitch = 0x08;
inline constexpr std::uint8_t kConvStripAccents = 0x10;

// wpSTRComposeKey modes.
inline constexpr std::uint16_t kComposeByTable = 1;  // one or two characters through the compose table
inline constexpr std::uint16_t kComposeByHex = 2;    // four hexadecimal digits name the unit

// UCS-2: each unit 0x2000 or above through the session's half-pitch table;
// other sessions copy the text.  0, or 0x600 for a bad argument.
WPSTR_EXPORT wpkSTRStatus wpSTRHalf(wpSTRSession session, char* out, const char* source);
// UCS-2: each unit through the session's full-pitch table; other sessions
// copy the text.  0, or 0x600 for a bad argument.
WPSTR_EXPORT wpkSTRStatus wpSTRFull(wpSTRSession session, char* out, const char* source);
// Pitch (flag 4 half, else 8 full), then case (1 upper, else 2 lower), then
// accent stripping (0x10), in that order.  0, or 0x600 for a bad argument.
WPSTR_EXPORT wpkSTRStatus wpSTRConv(wpSTRSession session, char* out, const char* source, std::uint8_t flags);
// The UCS-2 unit a key sequence (UCS-2 text) composes, written with a zero
// unit after it into out (4 bytes).  0; 0x600 not a UCS-2 session; 0x60C
// no compose table; 0x614 invalid sequence or mode; 0x615 not composable.
WPSTR_EXPORT wpkSTRStatus wpSTRComposeKey(wpSTRSession session, const char* key, char* out, std::uint16_t mode);
