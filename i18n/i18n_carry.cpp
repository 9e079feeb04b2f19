// The handle's memo of what earlier outbound bodies showed of their
// characters: an open-addressing table of one entry per KMBCS character,
// with a bit per charset for "looked at" and one for "carried".
#include "i18n_carry.h"

#include <new>
#include <vector>

namespace {

// Charsets one memo tells apart (one bit each in an entry).
constexpr std::uint32_t kMemoCharsets = 32;
// Characters one memo holds; past this it starts afresh, so that a task
// fed text of ever new characters keeps a bounded memo (768 KB of table).
constexpr std::size_t kMemoCharacters = 32768;
// Entries of a new table; a table is at most half full.
constexpr std::size_t kFirstSlots = 256;

struct Entry {
  std::uint32_t key;      // 0: free
  std::uint32_t seen;     // bit n: charset slot n was looked at
  std::uint32_t carried;  // bit n: and kept the character
};

std::size_t Hash(std::uint32_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B1u) >> 7) & mask;
}

}  // namespace

struct I18nCarryMemo {
  std::uint32_t charsetCount = 0;
  I18nCharsetInfo charsets[kMemoCharsets] = {};
  std::vector<Entry> slots;
  std::size_t used = 0;

  // The entry of key, or the free entry where it would go.
  Entry& Find(std::uint32_t key) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = Hash(key, mask);
    while (slots[i].key != 0 && slots[i].key != key) i = (i + 1) & mask;
    return slots[i];
  }
  const Entry* Get(std::uint32_t key) {
    if (slots.empty()) return nullptr;
    const Entry& e = Find(key);
    return e.key == key ? &e : nullptr;
  }
  // The entry of key, added when missing; may throw std::bad_alloc.
  Entry& Put(std::uint32_t key) {
    if (used >= kMemoCharacters) {
      slots.clear();
      used = 0;
    }
    if (2 * (used + 1) > slots.size()) Grow();
    Entry& e = Find(key);
    if (e.key == 0) {
      e = Entry{key, 0, 0};
      ++used;
    }
    return e;
  }
  void Grow() {
    std::vector<Entry> old(slots.empty() ? kFirstSlots : 2 * slots.size());
    old.swap(slots);
    for (const Entry& e : old)
      if (e.key != 0) Find(e.key) = e;
  }
};

int I18nCarryCharset(MTAi18nHandle* handle, const I18nCharsetInfo& charset, bool add) {
  I18nCarryMemo* memo = handle->carryMemo;
  if (memo == nullptr) {
    if (!add) return -1;
    memo = handle->carryMemo = new (std::nothrow) I18nCarryMemo;
    if (memo == nullptr) return -1;
  }
  for (std::uint32_t i = 0; i < memo->charsetCount; ++i)
    if (memo->charsets[i].CSID == charset.CSID && nMTAi18nStrcmp(memo->charsets[i].name, charset.name) == 0)
      return static_cast<int>(i);
  if (!add || memo->charsetCount == kMemoCharsets) return -1;
  memo->charsets[memo->charsetCount] = charset;
  return static_cast<int>(memo->charsetCount++);
}

bool I18nCarryKnown(const MTAi18nHandle* handle, std::uint32_t key) {
  return handle->carryMemo != nullptr && handle->carryMemo->Get(key) != nullptr;
}

int I18nCarryLookup(const MTAi18nHandle* handle, std::uint32_t key, int slot) {
  if (handle->carryMemo == nullptr || slot < 0) return I18N_CARRY_UNKNOWN;
  const Entry* e = handle->carryMemo->Get(key);
  const std::uint32_t bit = 1u << slot;
  if (e == nullptr || (e->seen & bit) == 0) return I18N_CARRY_UNKNOWN;
  return (e->carried & bit) != 0 ? I18N_CARRY_YES : I18N_CARRY_NO;
}

bool I18nCarryRecord(MTAi18nHandle* handle, std::uint32_t key, int slot, bool carried) {
  I18nCarryMemo* memo = handle->carryMemo;
  if (memo == nullptr) {
    memo = handle->carryMemo = new (std::nothrow) I18nCarryMemo;
    if (memo == nullptr) return false;
  }
  try {
    Entry& e = memo->Put(key);
    if (slot >= 0) {
      const std::uint32_t bit = 1u << slot;
      e.seen |= bit;
      e.carried = carried ? (e.carried | bit) : (e.carried & ~bit);
    }
    return true;
  } catch (const std::bad_alloc&) {
    memo->slots.clear();
    memo->used = 0;
    return false;
  }
}

void I18nCarryForget(MTAi18nHandle* handle) {
  delete handle->carryMemo;
  handle->carryMemo = nullptr;
}
