// The kinsoku rule table and its lookup (see cskinsoku.h).
#include "cskinsoku.h"

#include <algorithm>
#include <cstddef>

namespace {
// Each table row carries exactly one of these two rules. The line breaker compares rules with ==,
// so a row that combined both bits (0x2010) would count as neither.
constexpr std::uint32_t kNotEOL = kKinsokuNotEOL;
// This rule goes with a character that has to stay on the line of the text before it, such as
// 0x3002 or the small kana 0x3041.
constexpr std::uint32_t kNotSOL = kKinsokuNotSOL;
}  // namespace

// 40 characters that may not end a line, 136 that may not start one.
const kinsoku_t kKinsokuTable[] = {
    {0x0021, 0, kNotSOL}, {0x0022, 0, kNotEOL}, {0x0024, 0, kNotEOL}, {0x0025, 0, kNotSOL}, {0x0027, 0, kNotEOL},
    {0x0028, 0, kNotEOL}, {0x0029, 0, kNotSOL}, {0x002C, 0, kNotSOL}, {0x002E, 0, kNotSOL}, {0x003A, 0, kNotSOL},
    {0x003B, 0, kNotSOL}, {0x003C, 0, kNotEOL}, {0x003D, 0, kNotEOL}, {0x003E, 0, kNotSOL}, {0x003F, 0, kNotSOL},
    {0x005B, 0, kNotEOL}, {0x005D, 0, kNotSOL}, {0x007B, 0, kNotEOL}, {0x007D, 0, kNotSOL}, {0x00A8, 0, kNotSOL},
    {0x00B0, 0, kNotSOL}, {0x00B4, 0, kNotSOL}, {0x00B7, 0, kNotSOL}, {0x02C7, 0, kNotSOL}, {0x02C9, 0, kNotSOL},
    {0x02D9, 0, kNotSOL}, {0x02DA, 0, kNotSOL}, {0x02DD, 0, kNotSOL}, {0x2014, 0, kNotSOL}, {0x2016, 0, kNotSOL},
    {0x2018, 0, kNotEOL}, {0x2019, 0, kNotSOL}, {0x201C, 0, kNotEOL}, {0x201D, 0, kNotSOL}, {0x2025, 0, kNotSOL},
    {0x2026, 0, kNotSOL}, {0x2027, 0, kNotSOL}, {0x2032, 0, kNotSOL}, {0x2033, 0, kNotSOL}, {0x2035, 0, kNotEOL},
    {0x2103, 0, kNotSOL}, {0x2109, 0, kNotSOL}, {0x3001, 0, kNotSOL}, {0x3002, 0, kNotSOL}, {0x3003, 0, kNotSOL},
    {0x3005, 0, kNotSOL}, {0x3008, 0, kNotEOL}, {0x3009, 0, kNotSOL}, {0x300A, 0, kNotEOL}, {0x300B, 0, kNotSOL},
    {0x300C, 0, kNotEOL}, {0x300D, 0, kNotSOL}, {0x300E, 0, kNotEOL}, {0x300F, 0, kNotSOL}, {0x3010, 0, kNotEOL},
    {0x3011, 0, kNotSOL}, {0x3014, 0, kNotEOL}, {0x3015, 0, kNotSOL}, {0x3016, 0, kNotEOL}, {0x3017, 0, kNotSOL},
    {0x301D, 0, kNotEOL}, {0x301E, 0, kNotSOL}, {0x3041, 0, kNotSOL}, {0x3043, 0, kNotSOL}, {0x3045, 0, kNotSOL},
    {0x3047, 0, kNotSOL}, {0x3049, 0, kNotSOL}, {0x3063, 0, kNotSOL}, {0x3083, 0, kNotSOL}, {0x3085, 0, kNotSOL},
    {0x3087, 0, kNotSOL}, {0x308E, 0, kNotSOL}, {0x309B, 0, kNotSOL}, {0x309C, 0, kNotSOL}, {0x309D, 0, kNotSOL},
    {0x309E, 0, kNotSOL}, {0x30A1, 0, kNotSOL}, {0x30A3, 0, kNotSOL}, {0x30A5, 0, kNotSOL}, {0x30A7, 0, kNotSOL},
    {0x30A9, 0, kNotSOL}, {0x30C3, 0, kNotSOL}, {0x30E3, 0, kNotSOL}, {0x30E5, 0, kNotSOL}, {0x30E7, 0, kNotSOL},
    {0x30EE, 0, kNotSOL}, {0x30F5, 0, kNotSOL}, {0x30F6, 0, kNotSOL}, {0x30FB, 0, kNotSOL}, {0x30FC, 0, kNotSOL},
    {0x30FD, 0, kNotSOL}, {0x30FE, 0, kNotSOL}, {0xE72D, 0, kNotSOL}, {0xE72E, 0, kNotSOL}, {0xE72F, 0, kNotSOL},
    {0xE730, 0, kNotSOL}, {0xE731, 0, kNotSOL}, {0xE732, 0, kNotSOL}, {0xE733, 0, kNotSOL}, {0xE734, 0, kNotEOL},
    {0xE735, 0, kNotSOL}, {0xE736, 0, kNotSOL}, {0xEE37, 0, kNotEOL}, {0xFE1A, 0, kNotSOL}, {0xFE30, 0, kNotSOL},
    {0xFE31, 0, kNotSOL}, {0xFE33, 0, kNotSOL}, {0xFE34, 0, kNotSOL}, {0xFE35, 0, kNotEOL}, {0xFE36, 0, kNotSOL},
    {0xFE37, 0, kNotEOL}, {0xFE38, 0, kNotSOL}, {0xFE39, 0, kNotEOL}, {0xFE3A, 0, kNotSOL}, {0xFE3B, 0, kNotEOL},
    {0xFE3C, 0, kNotSOL}, {0xFE3D, 0, kNotEOL}, {0xFE3E, 0, kNotSOL}, {0xFE3F, 0, kNotEOL}, {0xFE40, 0, kNotSOL},
    {0xFE41, 0, kNotEOL}, {0xFE42, 0, kNotSOL}, {0xFE43, 0, kNotEOL}, {0xFE44, 0, kNotSOL}, {0xFE50, 0, kNotSOL},
    {0xFE51, 0, kNotSOL}, {0xFE52, 0, kNotSOL}, {0xFE54, 0, kNotSOL}, {0xFE55, 0, kNotSOL}, {0xFE56, 0, kNotSOL},
    {0xFE57, 0, kNotSOL}, {0xFE59, 0, kNotEOL}, {0xFE5A, 0, kNotSOL}, {0xFE5B, 0, kNotEOL}, {0xFE5C, 0, kNotSOL},
    {0xFE5D, 0, kNotEOL}, {0xFE5E, 0, kNotSOL}, {0xFF01, 0, kNotSOL}, {0xFF02, 0, kNotSOL}, {0xFF04, 0, kNotEOL},
    {0xFF05, 0, kNotSOL}, {0xFF07, 0, kNotSOL}, {0xFF08, 0, kNotEOL}, {0xFF09, 0, kNotSOL}, {0xFF0C, 0, kNotSOL},
    {0xFF0E, 0, kNotSOL}, {0xFF1A, 0, kNotSOL}, {0xFF1B, 0, kNotSOL}, {0xFF1C, 0, kNotEOL}, {0xFF1E, 0, kNotSOL},
    {0xFF1F, 0, kNotSOL}, {0xFF3B, 0, kNotEOL}, {0xFF3D, 0, kNotSOL}, {0xFF40, 0, kNotEOL}, {0xFF5B, 0, kNotEOL},
    {0xFF5D, 0, kNotSOL}, {0xFF5E, 0, kNotSOL}, {0xFF61, 0, kNotSOL}, {0xFF62, 0, kNotEOL}, {0xFF63, 0, kNotSOL},
    {0xFF64, 0, kNotSOL}, {0xFF65, 0, kNotSOL}, {0xFF67, 0, kNotSOL}, {0xFF68, 0, kNotSOL}, {0xFF69, 0, kNotSOL},
    {0xFF6A, 0, kNotSOL}, {0xFF6B, 0, kNotSOL}, {0xFF6C, 0, kNotSOL}, {0xFF6D, 0, kNotSOL}, {0xFF6E, 0, kNotSOL},
    {0xFF6F, 0, kNotSOL}, {0xFF70, 0, kNotSOL}, {0xFF9E, 0, kNotSOL}, {0xFF9F, 0, kNotSOL}, {0xFFE0, 0, kNotSOL},
    {0xFFE5, 0, kNotEOL}, {0, 0, 0},
};

// Looks the code up in kKinsokuTable; a code without a row has no rule, which is the answer for
// ordinary letters. The line breaker's kAsciiWord calls this while static objects are still being
// constructed, so the table has to stay constant-initialised, with no row computed at run time. A
// changed ASCII row alters kAsciiWord too, but not the line breaker's own ASCII lists, which
// differ from the table: 0x25 has a row here and is not in them, 0x2D the reverse.
std::uint32_t wpSTRGetKinsokuUniValue(std::uint16_t code) {
  // Code 0 marks the end row and is not a character, so it is answered before the search.
  if (code == 0) return kKinsokuNone;
  // The table is sorted: a binary search over its rows before the end row.
  constexpr std::size_t kRows = sizeof kKinsokuTable / sizeof kKinsokuTable[0] - 1;
  // Finds the first row whose code is not below the one asked for, in about eight comparisons for
  // 176 rows. A new row must go in at its sorted place, or the search can miss it and its
  // neighbours; of two rows with one code only the first is seen. The end row stays out of the
  // range because its 0 after 0xFFE5 would break the order.
  const kinsoku_t* row = std::lower_bound(kKinsokuTable, kKinsokuTable + kRows, code,
                                          [](const kinsoku_t& r, std::uint16_t c) { return r.code < c; });
  // The row found may belong to a higher code, so equality decides: 0x0028 finds its own row and
  // gives kKinsokuNotEOL, while 0x0023 lands on the row of 0x0024 and gives kKinsokuNone. A code
  // above 0xFFE5 ends at kRows, which is no match.
  return row != kKinsokuTable + kRows && row->code == code ? row->rule : kKinsokuNone;
}
