// One character through one of a session's tables: translated with the
// translation table (wpSTRIXlateChar), or a KMBCS character converted to
// half pitch, full pitch or another case, copied whole where the table
// does not reach it.
#pragma once

#include <cstdint>

#include "csdefs.h"
#include "cssession.h"

// Translates the character at *source, read in src's charset, with dst's
// translation table into out (*outSize: in the room, out the bytes
// written), a KMBCS result in the shortest form for dst's optimization
// group, and advances *source past it.  Unmapped: 0 with *outSize 0 and
// *source where it was.  0x60C when dst holds no translation table from
// src's charset or the table is malformed; 0x601 when the room is too
// small (*outSize then gives the room needed, *source unmoved); 0x600 for a
// missing argument.
wpkSTRStatus wpSTRIXlateChar(const QNO_INFO* dst, const QNO_INFO* src, const std::uint8_t** source, std::uint8_t* out,
                             std::uint32_t* outSize);

// Converts the KMBCS character at *source of a KMBCS session through table
// (a pitch or case table of the session, or none) into out and advances
// *source past it; a character the table does not hold, or no table, is
// copied as it stands.  *outSize: in the room, out the bytes written.  0;
// 0x608 at the NUL that ends the text (nothing written); 0x601 when the room
// is too small (*outSize then gives the room needed, *source unmoved);
// 0x600 for a session that is not KMBCS or a missing argument.
wpkSTRStatus KNLINT_convert(const QNO_INFO* s, const std::uint8_t* table, const std::uint8_t** source,
                            std::uint8_t* out, std::uint32_t* outSize);
// KNLINT_convert through the session's half-pitch table.
wpkSTRStatus KNLINT_tohalfpitch(const QNO_INFO* s, const std::uint8_t** source, std::uint8_t* out,
                                std::uint32_t* outSize);
// KNLINT_convert through the session's full-pitch table.
wpkSTRStatus KNLINT_tofullpitch(const QNO_INFO* s, const std::uint8_t** source, std::uint8_t* out,
                                std::uint32_t* outSize);
