// The translation engine: text from the charset of a source session into
// the charset of a destination session through the destination's
// translation table, one character at a time, with the session's fallbacks
// for characters the table does not hold and a substitution character for
// what stays unmapped.  KNL_xlate_string counts its source in characters,
// KNL_b_xlate_string in bytes.
#pragma once

#include <cstdint>

#include "cssession.h"
#include "xlate_detail.h"

// Engine flags.
inline constexpr std::uint16_t kXlateTerminate = 0x0002;   // stop at a NUL and terminate the output
inline constexpr std::uint16_t kXlateNoSubst = 0x0004;     // drop unmapped characters
inline constexpr std::uint16_t kXlateFillZeros = 0x0008;   // stop at a NUL, zero-fill the rest of the count
inline constexpr std::uint16_t kXlateCounted = 0x0020;     // converters: the source length counts
inline constexpr std::uint16_t kXlateSwitch2022 = 0x0020;  // engine: KMBCS to ISO-2022 switching
inline constexpr std::uint16_t kXlateToEngine = 0x8000;    // converters: reach the engine, not the converter

// Source length meaning "up to the NUL".
inline constexpr std::uint32_t kToNul = 0xFFFFFFFFu;

// Makes sure the destination's translation slot holds a table between the
// two sessions' charsets; replace allows swapping out another pair's table
// (else 0x61B).  0x60C when the table library has none.
WPSTR_EXPORT wpkSTRStatus wpSTRISetupXlateTables(QNO_INFO* src, QNO_INFO* dst, std::uint16_t replace);

// Translates length source characters (kToNul: up to the NUL) into out,
// which holds outSize bytes (kRoomUnbounded: no limit).  0, or 0x601 when
// the output was cut at the room; the detail's counts cover all of it.  The
// source is written: UCS-2 after the byte-swapped mark is swapped in place,
// and the bytes after an ISO-2022 shift get bit 7 as the set's rule says.
wpkSTRStatus KNL_xlate_string(std::uint8_t* source, std::uint32_t length, QNO_INFO* src, std::uint8_t* out,
                              std::uint32_t outSize, std::uint16_t flags, QNO_INFO* dst, wptSTRDetailStructTag* detail);
// The same with the source length in bytes.
wpkSTRStatus KNL_b_xlate_string(std::uint8_t* source, std::uint32_t length, QNO_INFO* src, std::uint8_t* out,
                                std::uint32_t outSize, std::uint16_t flags, QNO_INFO* dst,
                                wptSTRDetailStructTag* detail);

// The leading characters of a source counted in bytes in UTF-8, in one
// pass: what KNL_b_xlate_string into dst (a UCS-2 session whose table joins
// it to src's charset) followed by UCS-2 to UTF-8 writes for them.  Stops
// before the first character that needs the general loop or the UCS-2
// checks (a NUL, an unmapped character, a value holding a surrogate, U+FFFD,
// a byte-order mark or U+FFFF, a character cut short by the count) and
// before one whose UTF-8 does not fit outSize; *consumed and *written say
// how far it came, 0 for sources it does not take (ISO-2022, KMBCS, EUC-TW,
// UCS-2).  0, or wpkSTRFailure for a missing argument.
wpkSTRStatus KNL_b_xlate_utf8_prefix(const std::uint8_t* source, std::uint32_t length, QNO_INFO* src,
                                     std::uint8_t* out, std::uint32_t outSize, QNO_INFO* dst, std::uint32_t* consumed,
                                     std::uint32_t* written);

// The leading characters of a source counted in bytes in UTF-8, in one
// pass: what the UTF-8 decoder into src (a UCS-2 session) followed by
// KNL_b_xlate_string into dst writes for them, each character's unit read
// straight from its UTF-8.  Stops before the first character that needs the
// decoder's or the general loop's cases (a NUL, invalid or truncated UTF-8,
// a surrogate or a character beyond U+FFFF, a byte-order mark, U+FFFD,
// U+FFFE or U+FFFF, an unmapped character) and before one whose value does
// not fit outSize; *consumed and *written say how far it came, 0 for
// translations it does not take (combining marks read on, a KMBCS
// destination).  0, or wpkSTRFailure for a missing argument.
wpkSTRStatus KNL_b_xlate_from_utf8_prefix(const std::uint8_t* source, std::uint32_t length, QNO_INFO* src,
                                          std::uint8_t* out, std::uint32_t outSize, QNO_INFO* dst,
                                          std::uint32_t* consumed, std::uint32_t* written);

// Frees the memos of looked-up values the engine keeps in a destination
// session (at its close).
void KNLINT_free_xlate_memos(QNO_INFO* s);
// The characters whose UTF-8 the memos of a destination session hold for
// the one pass into UTF-8 (by byte and by double-byte pair): what the
// tests read to know that the pass took them through its direct values.
std::uint32_t KNLINT_direct_utf8_entries(const QNO_INFO* s);

// A UCS-2 byte-order mark at source: 0xFEFF is accepted, 0xFFFE swaps the
// source units in place (units of them, or up to a zero unit with
// stopAtNul); 0 with the detail set to one mark read, else 0xFFFF.
wpkSTRStatus KNLINT_ByteOrderMarkHandler(std::uint8_t* source, std::uint32_t units, bool stopAtNul,
                                         wptSTRDetailStructTag* detail);
