// The table lookup engine and the KMBCS character rules (see cslookup.h).
//
// The engine reads tables of the mapped table library, which was checked
// whole when it was mapped, so offsets inside a table are not checked here;
// every write into the caller's output is checked against the room.
#include "cslookup.h"

#include <algorithm>
#include <cstring>

#include "tlb_format.h"

namespace {

using namespace tlb;

constexpr std::uint32_t kEucTwRoom = 4;
constexpr std::uint32_t kMaxKmbcsForm = 3;  // group, lead, trail
constexpr std::uint32_t kDbcsRoom = 3;
// KNLINT_plain_key caps the room it passes to read_key at this size, because its scratch buffer is
// no larger.
constexpr std::uint32_t kMaxPlainRoom = 8;  // output room a plain key's reading may be asked for

// A key as read from the source: a number of up to 4 bytes, or (for more
// than two combining UCS-2 units) a unit sequence.
struct Key {
  // Set for each numeric key, with the earlier byte or unit in the higher bits, so it can be
  // compared with table keys read by read_be. While unitCount is above 2 it holds just the first
  // unit and must not be looked up.
  std::uint32_t value = 0;
  std::uint16_t units[kMaxSequenceUnits] = {};
  std::uint32_t unitCount = 0;  // > 2: the key is the sequence
};

// Tab, LF and CR lie inside the group range but stand for themselves in KMBCS, so they are
// excluded here.
bool is_group_byte(std::uint8_t b) { return b >= 0x01 && b <= 0x1F && !KNLINT_is_tab_cr_lf(b); }

// Bytes after the fourth are ignored, since they would shift out of the 32-bit result.
std::uint32_t read_le(const std::uint8_t* p, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n && i < 4; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

std::uint32_t read_be(const std::uint8_t* p, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Output writer bound to the caller's room.  need records the bytes a value
// would take when the room is too small.
struct Out {
  std::uint8_t* p;
  std::uint32_t room;
  std::uint32_t size = 0;
  bool noRoom = false;
  std::uint32_t need = 0;
  // Writes all n bytes or none. When they do not fit, size stays as it is, noRoom stays set for
  // good and need keeps the largest end position asked for: room 2, size 1 and n 2 give need 3.
  void put(const std::uint8_t* b, std::uint32_t n) {
    if (size + n > room) {
      noRoom = true;
      need = std::max(need, size + n);
      return;
    }
    std::memcpy(p + size, b, n);
    size += n;
  }
  void put_byte(std::uint8_t b) { put(&b, 1); }
  // The value is laid out in a four-byte buffer first and n bytes of that are written, so n must
  // be at most 4.
  void put_le(std::uint32_t v, std::uint32_t n) {
    std::uint8_t b[4];
    tlb_put_u32(b, v);
    put(b, n);
  }
};

// Writes KMBCS characters of an entry (zero bytes skipped) in the shortest
// form for the output group, at most maxChars characters.
void write_kmbcs(Out& o, const std::uint8_t* v, std::uint32_t n, std::uint32_t maxChars, std::uint8_t outGroup) {
  // Table entries have a fixed width and are padded with zeros. The padding is dropped first, so
  // the loop below sees only real bytes and can step from character to character.
  std::uint8_t b[32];
  std::uint32_t len = 0;
  for (std::uint32_t i = 0; i < n && len < sizeof b; ++i)
    if (v[i]) b[len++] = v[i];
  std::uint32_t i = 0;
  for (std::uint32_t chars = 0; i < len && chars < maxChars; ++chars) {
    const std::uint8_t g = b[i];
    if (!is_group_byte(g)) {
      o.put_byte(g);
      i += 1;
      continue;
    }
    // Clipped to the bytes left, so a character cut short at the end of the entry is not read
    // beyond len.
    const std::uint32_t size = std::min<std::uint32_t>(KNLINT_grpsize(g), len - i);
    // The group byte can go only when the byte after it is 0x80 or more: 02 E9 becomes E9 for
    // output group 0x02. A lower byte without its group byte would be read back as ASCII.
    if (size == 2 && g == outGroup && b[i + 1] >= 0x80) {
      o.put_byte(b[i + 1]);
    } else if (size == 3 && g == outGroup && b[i + 1] == g && b[i + 2] >= 0x80) {
      // Example for output group 0x10: 10 10 B1 becomes B1.
      o.put_byte(b[i + 2]);  // group, group, byte of the output group
    } else if (size == 3 && g == outGroup && b[i + 1] != g) {
      // Example for output group 0x10: 10 82 A0 becomes 82 A0.
      o.put(b + i + 1, 2);   // a lead byte pair of the output group
    } else {
      o.put(b + i, size);
    }
    i += size;
  }
}

// Writes a value of n bytes (kind valueKind) through output kind kind.
void write_value(Out& o, std::uint8_t kind, std::uint8_t valueKind, const std::uint8_t* v, std::uint32_t n,
                 std::uint8_t outGroup) {
  // The descriptor may leave the choice to the subtable, whose entry kind then decides the form of
  // the output.
  if (kind == kOutEntryKind) kind = valueKind;
  switch (kind) {
    case kOutBytes:
      for (std::uint32_t i = 0; i < n; ++i)
        if (v[i]) o.put_byte(v[i]);
      return;
    case kOutString: {
      std::uint32_t len = 0;
      while (len < n && v[len]) ++len;
      // An empty string still needs one byte of room: a zero is stored, then size goes back to 0.
      // In translation mode the callers take size 0 as no mapping.
      if (len == 0) {
        o.put_byte(0);
        o.size = o.noRoom ? o.size : 0;
        return;
      }
      o.put(v, len);
      return;
    }
    // The character limit of 1, 2 or 3 is computed from the kind, so these three constants must
    // stay consecutive.
    case kOutKmbcs1:
    case kOutKmbcs2:
    case kOutKmbcs3:
      write_kmbcs(o, v, n, kind - kOutKmbcs1 + 1u, outGroup);
      return;
    case kOutExact:
      o.put(v, n);
      return;
    case kOutU16:
      o.put_le(read_le(v, n), 2);
      return;
    case kOutU32:
      // A value of kind kEntryU16High is the upper half of the 32-bit result: 0x1234 is written as
      // 0x12340000.
      o.put_le(valueKind == kEntryU16High ? read_le(v, std::min<std::uint32_t>(n, 2)) << 16 : read_le(v, n), 4);
      return;
    default: {
      // As many bytes as the kind's size says (kind 0x02, 0x04 and others).
      std::uint8_t b[32] = {};
      const std::uint32_t size = kind_size(kind);
      // A value shorter than the kind's size is padded with zeros, a longer one is cut.
      std::memcpy(b, v, std::min(n, size));
      o.put(b, size);
      return;
    }
  }
}

// Value of a computed range for key k.
std::uint32_t compute(std::uint8_t op, std::uint32_t k, std::uint32_t base) {
  const std::uint32_t mid = (k >> 8) & 0xFF;
  switch (op) {
    // Moves the key's low two bytes to the top, dropping the upper of them when it is a control
    // value other than tab, CR or LF: 0x4142 gives 0x41420000, while 0x0241 gives 0x00410000.
    case kOpHighToPair: return (mid >= 0x20 || KNLINT_is_tab_cr_lf(static_cast<std::uint8_t>(mid))) ? k << 16 : (k & 0xFF) << 16;
    case kOpAdd: return k + base;
    case kOpSub: return k - base;
    case kOpMul: return k * base;
    case kOpDiv: return base ? k / base : k;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a base gives 0.
    case kOpShl: return base < 32 ? k << base : 0;
    case kOpShr: return base < 32 ? k >> base : 0;
    case kOpAnd: return k & base;
    case kOpOr: return k | base;
    // Builds the double-byte key form of read_kmbcs. With base 0x10, 0x82A0 becomes 0x1082A0, and
    // the single byte 0xB1 gets the group twice, 0x1010B1.
    case kOpGroupPair:
      if (mid == 0) k |= base << 8;
      return (base << 16) | k;
    // The reverse of kOpGroupPair: 0x1082A0 gives 0x82A0, and 0x1010B1 gives 0xB1, because a
    // middle byte of 0x20 or less is taken for a repeated group byte.
    case kOpStripGroup: return (k & 0xFF00) > 0x2000 ? k & 0xFFFF : k & 0xFF;
    case kOpBaseHigh: return (base << 24) | ((k & 0xFFFF) << 8);
    case kOpShiftAdd: return (k << 16) + base;
    case kOpShiftSub: return (k << 16) - base;
    default: return k;
  }
}

// Orders a unit sequence against an entry whose units are stored high byte first. Missing key
// units count as 0, so a shorter sequence sorts before a longer one that starts with it, and a
// zero unit on both sides ends the comparison as equal. A numeric key has unitCount 0 and so
// compares as an empty sequence.
int compare_sequence(const Key& key, const std::uint8_t* entry, std::uint32_t keyWidth) {
  for (std::uint32_t i = 0; 2 * i + 1 < keyWidth; ++i) {
    const std::uint16_t e = static_cast<std::uint16_t>(read_be(entry + 2 * i, 2));
    const std::uint16_t k = i < key.unitCount ? key.units[i] : 0;
    if (k != e) return k < e ? -1 : 1;
    if (k == 0) return 0;
  }
  return 0;
}

// Bad is kept apart from No because the callers then report kLkBadSubtable instead of applying the
// descriptor's action for a missing key.
enum class Found { No, Value, Bad };

// Walks the subtable chain of a descriptor for the key and writes the value.
Found walk(const std::uint8_t* desc, const Key& key, Out& o, std::uint8_t outGroup) {
  // Subtables are tried in chain order and the first one holding the key wins, so their order
  // matters where ranges overlap. The first offset counts from the descriptor; the data and next
  // offsets count from the current subtable.
  const std::uint8_t kind = desc[kDescOutputKind];
  const std::uint16_t first = tlb_get_u16(desc + kDescFirstSubtable);
  if (first == 0) return Found::No;
  const std::uint8_t* sub = desc + first;
  const std::uint32_t k = key.value;
  const bool numeric = key.unitCount <= 2;
  for (;;) {
    const std::uint8_t type = sub[kSubType];
    const std::uint8_t entryKind = sub[kSubEntryKind];
    const std::uint8_t* data = sub + tlb_get_u16(sub + kSubData);
    const std::uint32_t low = tlb_get_u32(sub + kSubLow), high = tlb_get_u32(sub + kSubHigh);
    switch (type) {
      case kSubDirectArray:
        if (numeric && k >= low && k <= high) {
          const std::uint32_t es = kind_size(entryKind);
          write_value(o, kind, entryKind, data + std::size_t(k - low) * es, es, outGroup);
          return Found::Value;
        }
        break;
      case kSubSortedSearch: {
        // Here the low and high fields are not a key range: low is the key width in bytes and high
        // the size of a whole entry, so a value takes es - kw bytes. The binary search needs
        // entries in ascending key order.
        const std::uint32_t kw = low, es = high;
        std::uint32_t lo = 0, hi = tlb_get_u16(sub + kSubCount);
        while (lo < hi) {
          const std::uint32_t mid = (lo + hi) / 2;
          const std::uint8_t* e = data + std::size_t(mid) * es;
          int c;
          if (!numeric || kw > kMaxKeyWidth) {
            c = compare_sequence(key, e, kw);
          } else {
            const std::uint32_t ek = read_be(e, kw);
            c = k < ek ? -1 : k > ek ? 1 : 0;
          }
          if (c == 0) {
            write_value(o, kind, entryKind, e + kw, es - kw, outGroup);
            return Found::Value;
          }
          if (c < 0) hi = mid;
          else lo = mid + 1;
        }
        break;
      }
      case kSubRangeValue:
        if (numeric && k >= low && k <= high) {
          write_value(o, kind, entryKind, data, kind_size(entryKind), outGroup);
          return Found::Value;
        }
        break;
      case kSubRangeComputed:
        if (numeric && k >= low && k <= high) {
          // Entry kind 0 means that no operand is stored, and the operation runs with base 0.
          const std::uint32_t base = entryKind == 0 ? 0 : read_le(data, kind_size(entryKind));
          const std::uint8_t op = sub[kSubOperation];
          const std::uint32_t v = compute(op, k, base);
          // High byte first, so that a KMBCS result comes out group byte first: 0x1010B1 becomes
          // 00 10 10 B1, and write_kmbcs drops the leading zero.
          std::uint8_t be[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
          // A stripped key is written as its nonzero bytes whatever the descriptor's output kind
          // is. The other operations follow that kind, where "as the entry" means a two-byte
          // number.
          if (op == kOpStripGroup) write_value(o, kOutBytes, kOutBytes, be, 4, outGroup);
          else if (kind == kOutEntryKind || kind == kOutU16) o.put_le(v, 2);
          else if (kind == kOutU32) o.put_le(v, 4);
          else write_value(o, kind, 4, be, 4, outGroup);
          return Found::Value;
        }
        break;
      case kSubSkip:
        break;
      default:
        return Found::Bad;
    }
    // The offset is unsigned and 0 ends the chain, so each step moves forward and the loop cannot
    // cycle.
    const std::uint16_t next = tlb_get_u16(sub + kSubNext);
    if (next == 0) return Found::No;
    sub += next;
  }
}

// Applies the descriptor's action for a key no subtable holds.
void not_found(const std::uint8_t* desc, std::uint32_t key, Out& o, std::uint32_t* status, const std::uint8_t* read,
               std::uint32_t readLen, bool* restore) {
  *restore = false;
  // Callers set o.size to 0 first, so the replacement overwrites whatever a rejected value left in
  // the output. Actions that write a replacement keep the reading status, except the marked code,
  // which reports kLkUnmapped.
  switch (desc[kDescAction]) {
    case kActCopySource: o.put(read, readLen); return;
    // Two bytes are written, and needed as room, but a size of 1 is reported.
    case kActU16Zero: o.put_le(0, 2); o.size = o.noRoom ? 0 : 1; return;
    case kActU16One: o.put_le(1, 2); o.size = o.noRoom ? 0 : 1; return;
    case kActZero1: o.put_le(0, 1); return;
    case kActZero2: o.put_le(0, 2); return;
    case kActZero4: o.put_le(0, 4); return;
    case kActMarkedCode: {
      // Puts the key into a 32-bit code with 0xFF as marker: 0x05 gives 0x000005FF, 0x41 gives
      // 0xFF0041FF and 0x1082A0 gives 0xFF1082A0.
      const std::uint32_t code = key < 0x20 ? (key << 8) | 0xFF : key < 0x10000 ? (key << 8) | 0xFF0000FFu : key | 0xFF000000u;
      const std::uint32_t keep = o.room;
      o.put_le(code, 4);
      if (!o.noRoom) o.size = keep;  // the output size is left as given
      *status = kLkUnmapped;
      return;
    }
    // Nothing is written. With restore set, the callers report size 0, and KNLINT_lookup also
    // leaves the source where it was.
    default:
      *status = kLkUnmapped;
      *restore = true;
      return;
  }
}

// The byte after p when the text goes on, else 0 (never reads past a NUL).
std::uint8_t next_byte(const std::uint8_t* p, std::uint32_t at) {
  // The bytes before the wanted one are checked first, because the text may end at any of them.
  for (std::uint32_t i = 0; i < at; ++i)
    if (p[i] == 0) return 0;
  return p[at];
}

bool in_range(std::uint32_t k, std::uint32_t lo, std::uint32_t hi) { return k >= lo && k <= hi; }

// Reads the KMBCS character at p: its key, its group and its size.
std::uint32_t read_kmbcs(const std::uint8_t* p, std::uint8_t optGroup, const std::uint8_t* leadTable,
                         std::uint32_t* key, std::uint8_t* group) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80 && !is_group_byte(b0)) {
    *key = b0;
    *group = 0;
    return 1;
  }
  // Without a group byte the character belongs to the optimization group, so E9 under group 0x02
  // and the explicit 02 E9 both give the key 0x02E9.
  std::uint8_t g = optGroup;
  std::uint32_t at = 0;
  if (is_group_byte(b0)) {
    g = b0;
    at = 1;
    if (next_byte(p, 1) == 0) {  // a lone group byte ends the text
      *key = std::uint32_t(g) << 8;
      *group = g;
      return 1;
    }
  }
  const std::uint8_t b = p[at];
  *group = g;
  if (!KNLINT_is_double_group(g)) {
    *key = (std::uint32_t(g) << 8) | b;
    return at + 1;
  }
  // A control value after a double-byte group also starts a pair; this is how a repeated group
  // byte is read. 10 10 B1 takes three bytes and gives the key 0x1010B1.
  const bool lowByte = b < 0x20 && !KNLINT_is_tab_cr_lf(b);
  if (lowByte || KNLINT_is_leadbyte(p + at, leadTable, g)) {
    const std::uint8_t t = next_byte(p, at + 1);
    if (t == 0) {  // a lone lead byte at the end of the text
      *key = (std::uint32_t(g) << 16) | (std::uint32_t(b) << 8);
      return at + 1;
    }
    *key = (std::uint32_t(g) << 16) | (std::uint32_t(b) << 8) | t;
    return at + 2;
  }
  *key = (std::uint32_t(g) << 16) | (std::uint32_t(g) << 8) | b;
  // A byte that is no lead byte gets its group twice in the key. By the built-in rules 10 B1
  // therefore gives 0x1010B1, the same key as the longer form 10 10 B1.
  return at + 1;
}

bool is_dbcs_charset(CSID c) {
  return c == CSID_SJIS || c == CSID_KSC5601 || c == CSID_BIG5 || c == CSID_GB || c == CSID_DBCS_SJISLEAD ||
         (c >= CSID_DBCS_VAR_FIRST && c <= CSID_DBCS_VAR_LAST);
}

// The built-in lead-byte table: header, descriptor and one direct array of
// 0x400 one-byte entries for the keys 0x1000..0x13FF.
constexpr std::size_t kLeadArrayOffset = kBlockMinSizeOther;
constexpr std::size_t kLeadDataOffset = kLeadArrayOffset + kSubtableHeaderSize;
constexpr std::uint32_t kLeadLow = 0x1000, kLeadHigh = 0x13FF;
struct BuiltinLeadTable {
  std::uint8_t bytes[kLeadDataOffset + (kLeadHigh - kLeadLow + 1)] = {};
  BuiltinLeadTable() {
    tlb_put_u16(bytes + kHdrMagic, kMagic);
    std::memcpy(bytes + kHdrName, "KMBCS Lead Byte Table", 21);
    tlb_put_u16(bytes + kHdrCharset, CSID_KMBCS);
    tlb_put_u16(bytes + kHdrClass, kClassLeadByte);
    tlb_put_u16(bytes + kHdrRevision, 256);
    std::memcpy(bytes + kHdrCountries, "**", 2);
    std::memcpy(bytes + kHdrLanguages, "**", 2);
    bytes[kHdrDescriptor + kDescOutputKind] = kOutBytes;
    // A key outside the array yields 1, a lead byte. This agrees with the rule KNLINT_is_leadbyte
    // applies without a table to groups from kGroupFirstAllLead on.
    bytes[kHdrDescriptor + kDescAction] = kActU16One;
    tlb_put_u16(bytes + kHdrDescriptor + kDescFirstSubtable, kLeadArrayOffset - kHdrDescriptor);
    std::uint8_t* sub = bytes + kLeadArrayOffset;
    sub[kSubType] = kSubDirectArray;
    sub[kSubEntryKind] = kOutBytes;
    tlb_put_u16(sub + kSubData, kSubtableHeaderSize);
    tlb_put_u32(sub + kSubLow, kLeadLow);
    tlb_put_u32(sub + kSubHigh, kLeadHigh);
    std::uint8_t* data = bytes + kLeadDataOffset;
    // Group 0x10 has lead bytes 0x81-0x9F and 0xE0-0xFC, groups 0x11 to 0x13 have 0x81-0xFE. The
    // index is the key less kLeadLow: group 0x11 with byte 0x81 sets entry 0x181. The other
    // entries keep the 0 they were initialized with.
    for (std::uint32_t b = 0x81; b <= 0xFE; ++b) {
      if (b <= 0x9F || (b >= 0xE0 && b <= 0xFC)) data[0x1000 + b - kLeadLow] = 1;
      for (std::uint32_t g = 0x11; g <= 0x13; ++g) data[(g << 8) + b - kLeadLow] = 1;
    }
  }
};
// Filled by a constructor at start-up, so static initializers in other source files must not
// depend on it: their order relative to this one is not fixed.
const BuiltinLeadTable g_leadTable;

}  // namespace

// Tab, CR and LF get no special treatment (0x09 gives 2), so a caller that may meet them has to
// test for them first, as write_kmbcs does.
std::uint8_t KNLINT_grpsize(std::uint8_t group) {
  if (group == 0) return 0;
  if (group >= 0x10 && group <= 0x17) return 3;
  return group <= 0x1F ? 2 : 1;
}

// Tests two bits only, so group must be at most 0x1F; 0x30 would pass as well.
bool KNLINT_is_double_group(std::uint8_t group) { return (group & 0x18) == 0x10; }

const std::uint8_t* KNLINT_kmbcs_leadbyte_table() { return g_leadTable.bytes; }

bool KNLINT_is_leadbyte(const std::uint8_t* p, const std::uint8_t* leadTable, std::uint8_t group) {
  if (*p == 0) return false;
  if (!leadTable) {
    if (group >= kGroupFirstAllLead && group <= kGroupLastDouble) return true;
    if (group < kGroupFirstDouble || group > kGroupLastBuiltinDouble) return false;
    leadTable = g_leadTable.bytes;
  }
  std::uint8_t v[4] = {};
  std::uint32_t size = sizeof v, status = 0;
  // The key is the group and the byte, 0x1081 for byte 0x81 in group 0x10. Translation mode is off
  // so that a stored 0 counts as a found "no" and does not trigger the missing-key action.
  KNLINT_lookup_key(leadTable + kHdrDescriptor, (std::uint32_t(group) << 8) | *p, v, &size, &status, 0, false, p, 1);
  return status <= kLkCombined && size > 0 && v[0] != 0;
}

std::uint8_t KNLINT_CSTOGRPMAP(CSID c) { return CharsetKmbcsGroup(c); }

std::uint32_t KNLINT_sizenonascii(const std::uint8_t* p, std::uint8_t optGroup, const std::uint8_t* leadTable) {
  std::uint32_t size;
  if (p[0] >= 0x80) size = KNLINT_is_double_group(optGroup) && KNLINT_is_leadbyte(p, leadTable, optGroup) ? 2 : 1;
  else size = KNLINT_grpsize(p[0]);
  // A character cut short by the end of the text ends there.
  for (std::uint32_t i = 1; i < size; ++i)
    if (p[i] == 0) return i;
  return size;
}

std::uint32_t KNLINT_kmbcs_size(const std::uint8_t* p, std::uint8_t optGroup, const std::uint8_t* leadTable) {
  // read_kmbcs would count the terminating NUL as a one-byte character.
  if (p[0] == 0) return 0;
  std::uint32_t key = 0;
  std::uint8_t group = 0;
  return read_kmbcs(p, optGroup, leadTable, &key, &group);
}

std::uint32_t KNLINT_sized2INT(const std::uint8_t* p, std::uint8_t optGroup) {
  return KNLINT_kmbcs_size(p, optGroup, nullptr);
}

std::uint32_t KNLINT_UNI_sized(const std::uint8_t* p) {
  std::uint32_t n = 0;
  while (tlb_get_u16(p + n) != 0) n += 2;
  return n;
}

std::uint32_t KNLINT_put_kmbcs_shortest(const std::uint8_t* form, std::uint32_t n, std::uint8_t optGroup,
                                        std::uint8_t* out, std::uint32_t room) {
  // One KMBCS character never exceeds this buffer, so the shortest form can be built in full and
  // measured before it is compared with the caller's room.
  std::uint8_t scratch[kMaxKmbcsForm];
  Out probe{scratch, sizeof scratch};
  write_kmbcs(probe, form, n, 1, optGroup);
  if (probe.size <= room) std::memcpy(out, scratch, probe.size);
  return probe.size;
}

void KNLINT_lookup_key(const std::uint8_t* desc, std::uint32_t key, std::uint8_t* out, std::uint32_t* outSize,
                       std::uint32_t* status, std::uint8_t outGroup, bool xlateMode, const std::uint8_t* read,
                       std::uint32_t readLen) {
  Out o{out, *outSize};
  Key k;
  k.value = key;
  *status = kLkOneChar;
  const Found f = walk(desc, k, o, outGroup);
  if (f == Found::Bad) {
    *status = kLkBadSubtable;
    *outSize = 0;
    return;
  }
  bool found = f == Found::Value && !o.noRoom;
  // In translation mode an empty value or a leading zero byte means no mapping. The exception is a
  // value in the entry's own kind whose second byte is nonzero: the 16-bit unit 0x4E00 is stored
  // as 00 4E and is a real result.
  if (found && xlateMode && (o.size == 0 || (out[0] == 0 && !(desc[kDescOutputKind] == kOutEntryKind && o.size > 1 && out[1] != 0))))
    found = false;
  // Lack of room is not a missing key: the action is skipped then and the needed size is reported
  // below.
  if (!found && !o.noRoom) {
    o.size = 0;
    bool restore = false;
    not_found(desc, key, o, status, read, readLen, &restore);
    if (restore) {
      *outSize = 0;
      return;
    }
  }
  if (o.noRoom) {
    *status = kLkNoRoom;
    *outSize = o.need;
    return;
  }
  *outSize = o.size;
}

namespace {

// 1. The key of the character at p, the source bytes it takes and the
// status it gives.  False when the look-up ends here: *ret is then what it
// returns, with *outSize and *status set.  Inlined into both callers: a
// plain key's reading (without combining or flags) then drops the branches
// it never takes and the call, on every property look-up.
[[gnu::always_inline]] inline bool read_key(const std::uint8_t* p, std::uint32_t mode, std::uint16_t flags, const QNO_INFO* s, Key& key,
              std::uint32_t& read, std::uint32_t& st, std::uint8_t* out, std::uint32_t* outSize,
              std::uint32_t* status, std::uint32_t* ret) {
  const bool xlate = (flags & kLkXlateMode) != 0;
  const CSID cs = s->charset;
  bool combine = (flags & kLkCombineNext) != 0;
  const std::uint8_t* leadTable = KNL_table(s, kClassLeadByte);
  read = 0;
  st = kLkOneChar;

  if (cs == CSID_KMBCS || cs == CSID_KMBCS_VAR) {
    std::uint8_t group = 0;
    read = read_kmbcs(p, s->optGroup, leadTable, &key.value, &group);
    // Japanese kana followed by a sound mark are read as one character, so that the pair can have
    // its own table entry. Translation mode and kLkModeNoCombine turn this off.
    if (group == kGroupJapanese && !xlate && mode != kLkModeNoCombine && p[read] != 0) {
      const std::uint32_t k = key.value;
      const bool kana = in_range(k, 0x1010A6, 0x1010DD) || in_range(k, 0x10829F, 0x1082F1) || in_range(k, 0x108340, 0x108396);
      if (kana) {
        std::uint32_t nk = 0;
        std::uint8_t ng = 0;
        const std::uint32_t nread = read_kmbcs(p + read, s->optGroup, leadTable, &nk, &ng);
        if (ng == kGroupJapanese && (nk == 0x1010DE || nk == 0x1010DF)) {
          // Half-width kana and mark: 0x1010B6 and 0x1010DE give 0x10B6DE.
          key.value = ((k & 0xFFFF) << 8) | (nk & 0xFF);
          read += nread;
          st = kLkCombined;
          // The pair is complete; without this the general step below would take in a third
          // character.
          combine = false;
        } else if (ng == kGroupJapanese && (nk == 0x10814A || nk == 0x10814B)) {
          // Full-width kana and mark: the shift pushes the group out of the 32 bits, so 0x10834A
          // and 0x10814A give 0x834A814A.
          key.value = (k << 16) | (nk & 0xFFFF);
          read += nread;
          st = kLkCombined;
          combine = false;
        }
      }
    }
    if (combine && p[read] != 0) {
      const std::uint8_t b = p[read];
      std::uint32_t nk = 0;
      std::uint8_t ng = 0;
      const std::uint32_t nread = read_kmbcs(p + read, s->optGroup, leadTable, &nk, &ng);
      // An ASCII follower adds one byte to the key: 0x61 and 0x62 give 0x6162. Any other adds its
      // group and last byte: 0x61 and 02 E9 give 0x006102E9.
      if (ng == 0) key.value = (key.value << 8) | b;
      else key.value = (key.value << 16) | (std::uint32_t(ng) << 8) | p[read + nread - 1];
      read += nread;
      st = kLkCombined;
    }
  } else if (cs == CSID_UCS2) {
    const std::uint8_t* ns = KNL_table(s, kClassNonSpacing);
    const std::uint16_t u = static_cast<std::uint16_t>(tlb_get_u16(p));
    key.value = u;
    read = 2;
    if (ns) {
      key.units[0] = u;
      key.unitCount = 1;
      // Gathers the non-spacing units after the first one, whatever mode and flags say, until a
      // zero unit or one that the table does not list.
      while (true) {
        const std::uint16_t n = static_cast<std::uint16_t>(tlb_get_u16(p + read));
        if (n == 0 || KNLINT_unicode_isnonspacing(p + read, ns) == 0) break;
        if (key.unitCount == kMaxSequenceUnits) {
          // A 7th combining unit: the character is unmapped.
          if (*outSize >= 2) {
            out[0] = out[1] = 0;
            *outSize = 2;
            *status = kLkUnmapped;
          } else {
            *outSize = 2;
            *status = kLkNoRoom;
          }
          *ret = 0;
          return false;
        }
        key.units[key.unitCount++] = n;
        read += 2;
      }
      // Two units still fit into a number: 0x0061 and 0x0301 give 0x00610301. The count then goes
      // back to 0, which marks the key as numeric for walk and for the combine test below.
      if (key.unitCount == 2) key.value = (std::uint32_t(key.units[0]) << 16) | key.units[1];
      if (key.unitCount >= 2) st = kLkCombined;
      if (key.unitCount <= 2) key.unitCount = 0;
    } else if (!xlate && mode != kLkModeNoCombine) {
      const std::uint16_t n = static_cast<std::uint16_t>(tlb_get_u16(p + 2));
      // The same kana and sound mark pairing in UCS-2: 0x30AB and 0x309B give the key 0x30AB309B.
      if (u != 0 && ((in_range(u, 0xFF66, 0xFF9D) && (n == 0xFF9E || n == 0xFF9F)) ||
                     ((in_range(u, 0x3041, 0x3093) || in_range(u, 0x30A1, 0x30F6)) && (n == 0x309B || n == 0x309C)))) {
        key.value = (std::uint32_t(u) << 16) | n;
        read = 4;
        st = kLkCombined;
        combine = false;
      }
    }
    if (combine && key.unitCount == 0 && st != kLkCombined && u != 0) {
      const std::uint16_t n = static_cast<std::uint16_t>(tlb_get_u16(p + 2));
      if (n != 0) {
        key.value = (key.value << 16) | n;
        read = 4;
        st = kLkCombined;
      }
    }
  } else if (cs == CSID_EUCTW) {
    if (*outSize < kEucTwRoom) {
      *outSize = kEucTwRoom;
      *status = kLkNoRoom;
      *ret = kEucTwRoom;
      return false;
    }
    // A second byte of 0 is the end of the text, and the character is then read as one byte.
    const std::uint8_t b1 = p[0], b2 = next_byte(p, 1);
    read = b2 ? 2 : 1;
    key.value = b2 ? (std::uint32_t(b1) << 8) | b2 : b1;
    const std::uint32_t lead = key.value;
    // These two-byte prefixes introduce longer characters: 8E A2 A1 A1 gives the key 0x8EA2A1A1.
    // Each further byte is taken only when the text has not ended.
    if (b2 && (in_range(lead, 0x8EA2, 0x8EB0) || lead == 0x8FA1)) {
      const std::uint8_t b3 = next_byte(p, 2), b4 = b3 ? next_byte(p, 3) : 0;
      if (b3) key.value = (key.value << 8) | b3, read = 3;
      if (b4) key.value = (key.value << 8) | b4, read = 4;
    }
    st = kLkCombined;
  } else if (is_dbcs_charset(cs)) {
    const std::uint8_t g = KNLINT_CSTOGRPMAP(cs);
    // A lead byte right before the terminator is read as a single byte. This is worked out before
    // the room check because that path returns the character's size.
    const bool lead = KNLINT_is_leadbyte(p, leadTable, g) && next_byte(p, 1) != 0;
    if (*outSize < kDbcsRoom) {
      *outSize = kDbcsRoom;
      *status = kLkNoRoom;
      *ret = lead ? 2 : 1;
      return false;
    }
    key.value = lead ? (std::uint32_t(p[0]) << 8) | p[1] : p[0];
    read = lead ? 2 : 1;
  } else if (cs == CSID_INTERNAL_UNIT) {
    key.value = tlb_get_u16(p);
    read = 0;
    st = kLkNotConsumed;
  } else if (cs == CSID_INTERNAL_U16) {
    // The upper part of the key comes from flags, not from the text: flags 0x0002 and byte 0xE9
    // give 0x02E9.
    key.value = (std::uint32_t(flags) << 8) | p[0];
    read = 0;
    st = kLkNotConsumed;
  } else {
    key.value = p[0];
    read = 1;
  }
  return true;
}

}  // namespace

bool KNLINT_plain_key(const QNO_INFO* s, const std::uint8_t* p, std::uint32_t room, std::uint32_t* key,
                      std::uint32_t* read) {
  // read_key may write two zero bytes when a combining sequence is too long; they land here, not
  // in a caller's buffer.
  std::uint8_t scratch[kMaxPlainRoom];
  std::uint32_t size = room < kMaxPlainRoom ? room : kMaxPlainRoom, status = 0, ret = 0, st = 0;
  Key k;
  if (!read_key(p, kLkModeNoCombine, 0, s, k, *read, st, scratch, &size, &status, &ret)) return false;
  if (k.unitCount > 2) return false;
  *key = k.value;
  return true;
}

std::uint32_t KNLINT_lookup(const std::uint8_t** source, std::uint32_t mode, const std::uint8_t* table,
                            std::uint8_t* out, std::uint32_t* outSize, std::uint32_t* status, const QNO_INFO* s,
                            std::uint16_t flags) {
  const std::uint8_t* p = *source;
  const bool xlate = (flags & kLkXlateMode) != 0;
  const CSID cs = s->charset;
  Key key;
  std::uint32_t read = 0, st = kLkOneChar, ret = 0;
  // *source has not been moved on this path.
  if (!read_key(p, mode, flags, s, key, read, st, out, outSize, status, &ret)) return ret;

  // 2. The descriptor and the output group.
  const std::uint8_t* desc;
  std::uint8_t outGroup;
  // A translation table holds one descriptor per direction. The session's charset is compared with
  // the one in the table header: equal takes the first descriptor, anything else the second, whose
  // offset counts from the start of the table.
  if (xlate && tlb_get_u16(table + kHdrClass) == kClassXlate) {
    const CSID first = tlb_get_u16(table + kHdrCharset);
    desc = cs == first ? table + kHdrFirstDescriptor : table + tlb_get_u32(table + kHdrSecondDescOffset);
    outGroup = static_cast<std::uint8_t>(flags & kLkGroupMask);
  } else if (xlate) {
    // Only a translation table has two directions; another table given in
    // translation mode is read through its one descriptor.
    desc = table + kHdrDescriptor;
    outGroup = static_cast<std::uint8_t>(flags & kLkGroupMask);
  } else {
    desc = table + kHdrDescriptor;
    outGroup = s->optGroup;
  }

  // 3. Room for the descriptor's output size.
  const std::uint32_t need = kind_size(desc[kDescOutputKind]);
  // Checked before the walk so that nothing is written into too little room. *source stays put, so
  // the caller can repeat the call with the size reported.
  if (*outSize < need) {
    *outSize = need;
    *status = kLkNoRoom;
    return read;
  }

  // 4.-7. Walk, write, or apply the action.
  Out o{out, *outSize};
  // Kept apart from *status, since an action may replace it and the room check below may overrule
  // both.
  std::uint32_t status2 = st;
  const Found f = walk(desc, key, o, outGroup);
  if (f == Found::Bad) {
    *status = kLkBadSubtable;
    *outSize = 0;
    return 0;
  }
  bool found = f == Found::Value && !o.noRoom;
  if (found && xlate && (o.size == 0 || (out[0] == 0 && !(desc[kDescOutputKind] == kOutEntryKind && o.size > 1 && out[1] != 0))))
    found = false;
  if (!found && !o.noRoom) {
    o.size = 0;
    bool restore = false;
    // A sequence has no single number, so the action gets key 0 for it. Copying the source still
    // works, because p and read cover all of its units.
    not_found(desc, key.unitCount ? 0 : key.value, o, &status2, p, read, &restore);
    if (restore) {
      *status = status2;
      *outSize = 0;
      return 0;
    }
  }
  if (o.noRoom) {
    *status = kLkNoRoom;
    *outSize = o.need;
    return read;
  }
  *outSize = o.size;
  *status = status2;
  *source = p + read;
  // Of all the exits this is the only one that moves *source. A missing key gets here too when its
  // action wrote a replacement, so that character is consumed even if the status is kLkUnmapped.
  return read;
}
