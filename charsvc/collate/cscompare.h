// Comparison of session text: by code values (wpSTRnCmp, wpSTRCmp) and by
// collation weights (wpSTRnEqual, wpSTREqual), with the flags that make a
// comparison blind to case and to further weight levels, and the record of
// collation values a session's collate function receives.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Collation flags of wpSTRnEqual and wpSTREqual.
inline constexpr std::uint16_t kCollCaseBlind = 0x0001;    // remove the case mask
inline constexpr std::uint16_t kCollNoLevel2 = 0x0002;     // remove the level-2 mask
inline constexpr std::uint16_t kCollKeepOnly = 0x0004;     // keep only the keep mask
inline constexpr std::uint16_t kCollDigitAdjust = 0x0008;  // add the digit adjustment to digit weights
inline constexpr std::uint16_t kCollCounted = 0x0010;      // terminators do not end the strings, only n does
inline constexpr std::uint16_t kCollNoLevel20 = 0x0020;    // remove the level-0x20 mask
inline constexpr std::uint16_t kCollBuiltIn = 0x8000;      // compare with the built-in loop, not the collate function

// Counts meaning "the whole strings".
inline constexpr std::int32_t kCmpWhole = -1;
inline constexpr std::uint32_t kEqualWhole = 0xFFFFFFFFu;

// A copy of the session's collation values for one comparison, with the
// effective mask and the caller's flags; the switches hold 0 or 1.
struct wptSTRCollateDataTag {
  std::uint32_t collFlagA;  // case-letter switch
  std::uint32_t collFlagB;  // fast-array switch
  std::uint32_t m1;         // lower-case bit
  std::uint32_t m2;         // upper-case bit
  std::uint32_t m3, m4, m5, m6;  // level bits
  std::uint32_t m7;         // primary mask
  std::uint32_t r1, r2;     // digit range
  std::uint32_t mask;       // effective mask of this comparison
  std::uint16_t flags;      // the caller's flags
  std::uint32_t r3;         // digit adjustment
  std::uint32_t c1;         // full-lookup bits (m3 | m4)
  std::uint32_t c2;         // case mask
  std::uint32_t c3;         // level-2 mask
  std::uint32_t c5;         // keep mask
  std::uint32_t c4;         // level-0x20 mask
};

// Compares code values of at most n characters (kCmpWhole: whole strings).
// UCS-2: -1, 0 or 1 by unsigned units; other sessions: strncmp's result
// kept in 16 bits.  0, or 0x600 for a bad session or a null argument.
WPSTR_EXPORT wpkSTRStatus wpSTRnCmp(wpSTRSession session, const char* a, const char* b, std::int32_t n, std::int16_t* result);
// wpSTRnCmp over the whole strings.
WPSTR_EXPORT wpkSTRStatus wpSTRCmp(wpSTRSession session, const char* a, const char* b, std::int16_t* result);

// Collates at most n characters of each string (kEqualWhole: whole
// strings) under flags: *result -1, 0 or 1.  0; the status of the
// session's collate function or of a weight lookup (0x60C: a character
// without weight); 0x600 for a bad session or a null argument.
WPSTR_EXPORT wpkSTRStatus wpSTRnEqual(wpSTRSession session, const char* a, const char* b, std::uint16_t flags, std::uint32_t n,
                         std::int16_t* result);
// wpSTRnEqual over the whole strings.
WPSTR_EXPORT wpkSTRStatus wpSTREqual(wpSTRSession session, const char* a, const char* b, std::uint16_t flags,
                        std::int16_t* result);
