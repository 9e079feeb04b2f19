// Collation weight assignment (see weights.h).
#include "weights.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace tlbgen {

namespace {

constexpr std::uint32_t kSpacePrimary = 0x0004;
constexpr std::uint32_t kFirstAfterSpace = 0x0005;
constexpr std::uint32_t kLastBeforeDigits = 0x2FFF;
constexpr std::uint32_t kFirstLetterPrimary = 0x3A00;
constexpr std::uint32_t kMaxLevel2 = 3;
constexpr std::uint32_t kMaxTie = 0x3FF;
constexpr std::size_t kMaxSharing = 4;  // characters sharing one primary slot

[[noreturn]] void fail(const char* what, std::uint32_t x) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "collation: %s (%X)", what, x);
  throw DataError(buf);
}

// Case of a unit: 1 upper with a lower-case partner that maps back to it,
// 2 a unit that has an upper-case form, else 0.
int case_of(std::uint16_t u, const UnitMaps& m, std::uint16_t* partner) {
  auto lo = m.to_lower.find(u);
  if (lo != m.to_lower.end()) {
    auto back = m.to_upper.find(lo->second);
    if (back != m.to_upper.end() && back->second == u) {
      *partner = lo->second;
      return 1;
    }
  }
  return m.to_upper.count(u) ? 2 : 0;
}

struct Group {
  std::size_t first, count;  // items
};

}  // namespace

std::vector<CollItem> order_units(const CollationOrder& order, const std::vector<bool>& keep) {
  std::vector<CollItem> items;
  std::uint8_t pending = 4;
  for (std::size_t i = 0; i < order.units.size(); ++i) {
    pending = std::min(pending, order.levels[i]);
    if (!keep[order.units[i]]) continue;
    items.push_back({order.units[i], order.units[i], items.empty() ? std::uint8_t{1} : pending, i < order.ignorable});
    pending = 4;
  }
  return items;
}

std::map<std::uint32_t, std::uint32_t> assign_weights(const std::vector<CollItem>& items, const UnitMaps& maps,
                                                      std::uint16_t max_primary) {
  // Primary groups; the ignorable items form the first group whatever their levels.
  std::vector<Group> groups;
  std::size_t ignorable = 0;
  while (ignorable < items.size() && items[ignorable].ignorable) ++ignorable;
  if (ignorable) groups.push_back({0, ignorable});
  for (std::size_t i = ignorable; i < items.size(); ++i) {
    if (i == ignorable || items[i].level == 1) groups.push_back({i, 0});
    ++groups.back().count;
  }
  auto group_of_unit = [&](std::uint16_t u) -> std::size_t {
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (std::size_t i = groups[g].first; i < groups[g].first + groups[g].count; ++i)
        if (items[i].unit == u && !items[i].ignorable) return g;
    fail("anchor unit missing", u);
  };
  const std::size_t first_real = ignorable ? 1 : 0;
  const std::size_t space = group_of_unit(0x20);
  std::size_t digit[11];
  for (int d = 0; d < 10; ++d) digit[d] = group_of_unit(static_cast<std::uint16_t>('0' + d));
  digit[10] = group_of_unit('a');
  if (!(first_real <= space && space < digit[0])) fail("space does not sort before the digits", 0);
  for (int d = 0; d < 10; ++d)
    if (digit[d] >= digit[d + 1]) fail("digits out of order", d);
  if (groups[space].first != items.size() && items[groups[space].first].unit != 0x20) fail("space is not first of its group", 0);

  // Regions of groups and the primaries they may use.
  struct Region { std::size_t from, to; std::uint32_t lo, hi; };
  std::vector<Region> regions{{first_real, space, 1, kSpacePrimary - 1},
                              {space, space + 1, kSpacePrimary, kSpacePrimary},
                              {space + 1, digit[0], kFirstAfterSpace, kLastBeforeDigits}};
  for (int d = 0; d < 10; ++d) {
    std::uint32_t base = static_cast<std::uint32_t>(0x30 + d) << 8;
    regions.push_back({digit[d], digit[d + 1], base, base | 0xFF});
  }
  regions.push_back({digit[10], groups.size(), kFirstLetterPrimary, max_primary});

  // Slots: each group its own primary, except where a region is short of
  // room: then single caseless characters share, from the region's end.
  std::vector<std::uint32_t> primary(groups.size(), 0);
  std::vector<std::uint8_t> share_index(groups.size(), 0);  // level-2 bits of a shared slot
  std::vector<bool> shared(groups.size(), false);
  for (const Region& r : regions) {
    std::size_t count = r.to - r.from, room = r.hi - r.lo + 1;
    std::vector<std::size_t> slot_start;  // group indexes opening a slot
    std::vector<bool> opens(count, true);
    if (count > room) {
      std::size_t needed = count - room;
      // A group may share a slot when it has no case pairs and no accent
      // levels of its own: its items then differ by their tie index alone.
      auto single = [&](std::size_t g) {
        std::uint16_t partner;
        for (std::size_t i = groups[g].first; i < groups[g].first + groups[g].count; ++i)
          if (case_of(items[i].unit, maps, &partner) != 0 || (i > groups[g].first && items[i].level <= 2)) return false;
        return true;
      };
      std::size_t g = r.to;
      while (needed && g > r.from) {
        --g;
        if (!single(g)) continue;
        // Pack a run of single groups ending at g, up to kMaxSharing per slot.
        std::size_t run_start = g;
        while (run_start > r.from && single(run_start - 1) && g - run_start + 1 < kMaxSharing &&
               g - run_start < needed)
          --run_start;
        for (std::size_t k = run_start + 1; k <= g; ++k) opens[k - r.from] = false;
        needed -= g - run_start;
        g = run_start;
      }
      if (needed) fail("a region has more primaries than room", r.lo);
    }
    std::uint32_t p = r.lo - 1;
    std::uint8_t idx = 0;
    for (std::size_t g = r.from; g < r.to; ++g) {
      if (opens[g - r.from]) {
        ++p;
        idx = 0;
      } else {
        ++idx;
        shared[g] = true;
        shared[g - 1] = true;
      }
      primary[g] = p;
      share_index[g] = idx;
    }
    if (count && p > r.hi) fail("region overflow", r.lo);
  }

  std::map<std::uint32_t, std::uint32_t> weights;
  std::set<std::uint32_t> used;
  auto put = [&](const CollItem& it, std::uint32_t w) {
    if (!w) fail("zero weight", it.key);
    if (!used.insert(w).second) fail("two characters weigh the same", it.key);
    weights[it.key] = w;
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& gr = groups[g];
    std::uint32_t p = primary[g];
    if (shared[g]) {
      for (std::size_t j = 0; j < gr.count; ++j) {
        if (j > kMaxTie) fail("too many forms of one primary", items[gr.first + j].key);
        put(items[gr.first + j], (p << 16) | (static_cast<std::uint32_t>(share_index[g]) << 12) | static_cast<std::uint32_t>(j << 2));
      }
      continue;
    }
    std::uint32_t s = 0, next_t = g == 0 && ignorable ? 1 : 0;
    // Tie indexes given to the items of each unit at each level-2 value, and
    // how many of them upper-case partners have taken.
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::vector<std::uint32_t>> ties;
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::size_t> taken;
    for (std::size_t i = gr.first; i < gr.first + gr.count; ++i) {
      const CollItem& it = items[i];
      if (i > gr.first && it.level <= 2 && s < kMaxLevel2) {
        ++s;
        next_t = 0;
      }
      std::uint16_t partner = 0;
      int c = case_of(it.unit, maps, &partner);
      std::uint32_t t = 0;
      bool paired = false;
      if (c == 1) {
        auto& list = ties[{partner, s}];
        std::size_t& n = taken[{it.unit, s}];
        if (n < list.size()) {
          t = list[n++];
          paired = true;
        }
      }
      if (!paired) t = next_t++;
      if (t > kMaxTie) fail("too many forms of one primary", it.key);
      ties[{it.unit, s}].push_back(t);
      put(it, (p << 16) | (s << 12) | (t << 2) | static_cast<std::uint32_t>(c));
    }
  }
  return weights;
}

std::array<std::uint8_t, 14> collation_params() {
  std::array<std::uint8_t, 14> p{};
  p[0] = 2;      // byte 89: lower-case bit 0x2
  p[1] = 1;      // byte 90: upper-case bit 0x1
  p[2] = 0x01;   // byte 91: case-letter switch on, fast array on
  p[3] = 16;     // 92..95: level bits 0x8000, 0x4000, 0x2000, 0x1000
  p[4] = 15;
  p[5] = 14;
  p[6] = 13;
  p[7] = 16;     // 96, 97: primary mask 0xFFFF0000
  p[8] = 0;
  p[9] = 0x30;   // 98, 99: digits 0x30000000..0x39FFFFFF
  p[10] = 0x39;
  p[11] = 0;     // 100: digit adjustment 0x4FF00000 (the default)
  return p;
}

}  // namespace tlbgen
