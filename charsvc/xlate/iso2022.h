// ISO-2022 designations, shifts and switching for the translation engine.
// Decoding follows escape sequences, shifts and single shifts in a source
// of an ISO-2022 charset by swapping the destination's translation table to
// the table of the invoked set; encoding from KMBCS writes a designation
// whenever the KMBCS group of the text changes and returns to the base
// charset at the end.
#pragma once

#include <cstdint>

#include "cssession.h"
#include "iso2022table.h"
#include "xlate_detail.h"

// Words of the ISO-2022 state of a session (QNO_INFO::iso2022).
inline constexpr int kIso2022Short = 0;    // last short-form multi-byte or C0 designation
inline constexpr int kIso2022C1 = 1;       // last C1 designation
inline constexpr int kIso2022G0 = 2;       // G0; encoding: the charset designated last
inline constexpr int kIso2022G1 = 3;
inline constexpr int kIso2022G2 = 4;
inline constexpr int kIso2022G3 = 5;
inline constexpr int kIso2022Left = 6;     // left invocation 1 G0, 2 G1, 4 G2, 8 G3
inline constexpr int kIso2022Base = 6;     // encoding: the base charset
inline constexpr int kIso2022Right = 7;    // right invocation

// Extra-data keys of the designated sets' tables.
inline constexpr std::uint16_t kKeyG0 = 805;
inline constexpr std::uint16_t kKeyG1 = 806;
inline constexpr std::uint16_t kKeyG2 = 807;
inline constexpr std::uint16_t kKeyG3 = 808;
inline constexpr std::uint16_t kKeyC1 = 810;

// Handles the ISO-2022 control at source (avail bytes there, 0xFFFFFFFF
// unknown) of a source session of an ISO-2022 charset: 0 handled (detail
// set), 0xFFFF a single-shift character not found, another status when the
// control is not handled.  A shift sets bit 7 of the bytes that follow as
// the invoked set's rule says, in place.
WPSTR_EXPORT wpkSTRStatus wpSTRIDoISO2022Cmd(QNO_INFO* src, QNO_INFO* dst, std::uint32_t room, std::uint8_t* source,
                                std::uint32_t avail, std::uint8_t* out, wptSTRDetailStructTag* detail);
// Loads the table between the designated charset and the other charset of
// the pair under key in owner's extra data; a G0 table becomes recv's
// translation table at once while owner has invoked nothing else.
WPSTR_EXPORT wpkSTRStatus wpSTRILoadISO2022Table(QNO_INFO* recv, QNO_INFO* owner, std::uint16_t key, std::uint16_t designated,
                                    std::uint16_t other);
// For a KMBCS character the destination's current table lacks: designates
// the set of its group into an ISO-2022 destination and writes the escape
// sequence (no source consumed).  0 when written; non-zero when no switch applies.
WPSTR_EXPORT wpkSTRStatus wpSTRIKMBCS2022Switch(QNO_INFO* src, QNO_INFO* dst, std::uint32_t room, const std::uint8_t* source,
                                   std::uint8_t* out, wptSTRDetailStructTag* detail);
// Writes the escape sequence back to the base charset (and a zero byte with
// terminate) when room holds it all; the detail counts it either way.
WPSTR_EXPORT wpkSTRStatus wpSTRIKMBCS2022Terminate(std::uint16_t base, std::uint32_t room, std::uint8_t* out,
                                      wptSTRDetailStructTag* detail, std::uint16_t terminate);
// Puts an encoding destination back on its base charset's table.
WPSTR_EXPORT void wpSTRIRestoreBaseCharset(QNO_INFO* src, QNO_INFO* dst);
