// The property memo of a session (see cspropsmemo.h).
#include "cspropsmemo.h"

#include <cstring>

#include "cssession.h"
#include "cstlb.h"

namespace {

constexpr std::uint32_t kIndexBits = 9;
static_assert(kPropsMemoEntries == 1u << kIndexBits, "the index takes all the memo's entries");

// The slot of a key: multiplicative hashing spreads the keys of one row of
// a double-byte group, which differ only in their low byte.
std::uint32_t slot_of(std::uint32_t key, std::uint32_t read) {
  return ((key ^ (read << 29)) * 0x9E3779B1u) >> (32 - kIndexBits);
}

}  // namespace

bool KNL_props_memo_find(const QNO_INFO* s, const std::uint8_t* table, std::uint32_t key, std::uint32_t read,
                         std::uint16_t* value) {
  KNL_PropsMemo& m = s->propsMemo;
  const std::uint32_t generation = wpSTRITableLibraryGeneration();
  if (!m.valid || m.generation != generation || m.table != table || m.charset != s->charset ||
      m.optGroup != s->optGroup) {
    // The key is read afresh on every call, so the tables that shape it
    // (lead bytes, non-spacing marks) need not be part of what is compared.
    // A new epoch voids every entry at once (sessions are opened per
    // message, and each empties its memo on its first look-up); the
    // entries are cleared only when the epochs come round again.
    if (++m.epoch == 0) {
      std::memset(m.entry, 0, sizeof m.entry);
      m.epoch = 1;
    }
    m.generation = generation;
    m.table = table;
    m.charset = s->charset;
    m.optGroup = s->optGroup;
    m.valid = true;
    return false;
  }
  const KNL_PropsMemoEntry& e = m.entry[slot_of(key, read)];
  if (e.epoch != m.epoch || e.read != read || e.key != key) return false;
  *value = e.value;
  return true;
}

void KNL_props_memo_keep(const QNO_INFO* s, std::uint32_t key, std::uint32_t read, std::uint16_t value) {
  KNL_PropsMemo& m = s->propsMemo;
  if (!m.valid || read > UINT8_MAX) return;
  m.entry[slot_of(key, read)] = KNL_PropsMemoEntry{key, value, static_cast<std::uint8_t>(read), m.epoch};
}

void KNL_props_memo_forget(QNO_INFO* s) { s->propsMemo.valid = false; }
