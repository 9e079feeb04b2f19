// The East Asian line-break rules (kinsoku): which UCS-2 characters may not
// end a line and which may not start one.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Rules of a character.
inline constexpr std::uint32_t kKinsokuNone = 0;
inline constexpr std::uint32_t kKinsokuNotEOL = 0x10;    // may not end a line (opening marks)
inline constexpr std::uint32_t kKinsokuNotSOL = 0x2000;  // may not start a line (closing marks, small kana)

// One row of the rule table.
struct kinsoku_t {
  std::uint16_t code;  // UCS-2 code point; 0 ends the table
  std::uint16_t zero;
  std::uint32_t rule;
};

// The rule table: sorted by code point, ended by a row with code point 0.
extern const kinsoku_t kKinsokuTable[];

// The rule of a UCS-2 code point: kKinsokuNotEOL, kKinsokuNotSOL or 0 (also
// for code point 0).
WPSTR_EXPORT std::uint32_t wpSTRGetKinsokuUniValue(std::uint16_t code);
