// The collation walk shared by wpSTRnEqual and the Korean comparison: two
// session texts compared weight by weight, with the record of collation
// values a comparison works with.
#pragma once

#include <cstdint>

#include "cscompare.h"
#include "cssession.h"

// How the walk goes beyond what the record's flags say.
struct CollWalkRules {
  bool fastArray;         // weights of units and bytes below 0x100 from the table's direct array
  bool alwaysStopAtNul;   // a terminator ends the walk even under kCollCounted
  bool lengthsFirst;      // differing weights of equal upper halves: the shorter whole string sorts first
};

// The session's collation values with the effective mask built from flags.
void KNLINT_collate_data(const QNO_INFO* s, std::uint16_t flags, wptSTRCollateDataTag* data);

// Compares at most n characters of each of a and b by their weights:
// *result -1, 0 or 1.  UCS-2 and KMBCS sessions weigh by the collation
// table; every other session by the built-in byte weights.  0, or the
// status of a weight lookup that failed (0x60C).
wpkSTRStatus KNLINT_collate_walk(QNO_INFO* s, const wptSTRCollateDataTag& data, const std::uint8_t* a,
                                 const std::uint8_t* b, std::uint32_t n, const CollWalkRules& rules,
                                 std::int16_t* result);

// Built-in weight of the byte c: Latin letters by their upper-case form
// and the case bit, digits in the digit range, space, apostrophe and
// hyphen below everything, any other byte by its value; then the
// effective mask.
std::uint32_t KNLINT_builtin_weight(const wptSTRCollateDataTag& data, std::uint8_t c);
