// Collation weights from the root collation order.
//
// A weight is a u32: the primary in bits 16-31, the level-2 (accent) bits
// 0x3000, a tie-break index in bits 2-11 that orders the forms of one
// primary and accent level, and the case bits 0x1 (upper) and 0x2 (lower);
// the bits 0xC000 (contractions and expansions) stay clear.  An upper-case
// letter shares everything but its case bit with its lower-case partner, so
// that a case-blind comparison equates them.  Primaries are pinned so that
// the space weighs exactly 0x00040000, whatever sorts before the space lies
// below it, digits of value d lie in 0x(30+d)000000..0x(30+d)FFFFFF with the
// forms sorting after them, and letters start at 0x3A000000.  Where a region
// has more primaries than room, the last caseless primaries of the region
// without accent levels (unassigned, private-use, ideographs) share a
// primary four to a slot, told apart by their level-2 bits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "data.h"

namespace tlbgen {

struct CollItem {
  std::uint32_t key;      // the table's lookup key
  std::uint16_t unit;     // the character it stands for
  std::uint8_t level;     // first level at which it differs from the item before (1..4)
  bool ignorable;         // no primary weight in the root order
};

// Items ordered from the root collation order, keeping only the units keep
// says; the level of each item is the lowest level over the units skipped.
std::vector<CollItem> order_units(const CollationOrder& order, const std::vector<bool>& keep);

// Weights for ordered items; the primaries of letters end at max_primary.
// Throws DataError when the regions do not fit or two weights collide.
std::map<std::uint32_t, std::uint32_t> assign_weights(const std::vector<CollItem>& items, const UnitMaps& maps,
                                                      std::uint16_t max_primary);

// Collation parameters (header bytes 89-102) of the weights above.
std::array<std::uint8_t, 14> collation_params();

}  // namespace tlbgen
