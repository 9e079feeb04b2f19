// Translation through a middle session: terminated text from one session's
// charset into another's by way of a UCS-2 session, as the i18n layer
// translates every header string (net charset, UCS-2, KMBCS and back).
// Into UTF-8 the leading text goes in one pass, the engine writing UTF-8
// from the values it looks up, and only the rest takes the two passes.
#pragma once

#include <cstdint>

#include "cssession.h"

// Translates the text at source up to its NUL from src into dst through
// mid (a UCS-2 session) into out of outSize bytes, terminated: what
// wpSTRnCpyXlateDefault in the string form with flag 2 from src into mid
// and from mid into dst writes, byte for byte.  The source is writable, as
// there.  *outBytes: the bytes of the whole translation before its
// terminator, also when it did not fit.  0; 0x601 when the output did not
// fit (the UCS-2 text is given the room it counts); 0x613 without memory
// for the UCS-2 text; else the status of the translation that failed
// (wpSTRnCpyXlateDefault's).
WPSTR_EXPORT wpkSTRStatus wpSTRCpyXlateThrough(wpSTRSession dst, wpSTRSession mid, wpSTRSession src, char* out,
                                               std::uint32_t outSize, char* source, std::uint32_t* outBytes);

// The same on session records.
wpkSTRStatus KNL_CpyXlateThrough(QNO_INFO* dst, QNO_INFO* mid, QNO_INFO* src, std::uint8_t* out,
                                 std::uint32_t outSize, std::uint8_t* source, std::uint32_t* outBytes);
