// Strict check of a table library file image (see tlb_check.h).
#include "tlb_check.h"

#include <cstring>

#include "tlb_format.h"

namespace tlb {
namespace {

// Returns false in every case, so a check can report and leave in one statement. why may be null,
// as it is when the file is being mapped.
bool fail(CheckFailure* why, const char* what, std::size_t offset) {
  if (why) {
    why->what = what;
    why->offset = offset;
  }
  return false;
}

// True when [off, off + len) lies inside the image, without overflow.
bool inside(std::size_t size, std::uint64_t off, std::uint64_t len) { return off <= size && len <= size - off; }

bool terminated(const std::uint8_t* p, std::size_t n) { return std::memchr(p, 0, n) != nullptr; }

// Size of the base a computed range reads in its entry kind; -1 for a kind
// such a range may not use.
int computed_base_size(std::uint8_t kind) {
  switch (kind) {
    // Kind 0 reads no base, so its data offset only has to lie within the file or at its very end.
    case 0: return 0;
    case kOutBytes: return 1;
    case kOutU16: return 2;
    case kOutU32: return 4;
    default: return -1;
  }
}

// The caller must have checked that the subtable header at s lies inside the image, as its fields
// are read here without a test.
bool check_subtable(const std::uint8_t* data, std::size_t size, std::size_t s, CheckFailure* why) {
  const std::uint8_t type = data[s + kSubType];
  const std::uint8_t kind = data[s + kSubEntryKind];
  const std::uint64_t dataOff = s + tlb_get_u16(data + s + kSubData);
  // These two fields are the lowest and highest key in arrays and ranges, but the key width and
  // entry size in a sorted search.
  const std::uint32_t a = tlb_get_u32(data + s + kSubLow);
  const std::uint32_t b = tlb_get_u32(data + s + kSubHigh);
  switch (type) {
    case kSubDirectArray: {
      if (a > b) return fail(why, "direct array: lowest key above highest", s);
      if (kind_size(kind) == 0) return fail(why, "direct array: entry size 0", s);
      // Both ends count, so keys 0x20 to 0x7F with 2-byte entries need 96 * 2 = 192 bytes. The
      // count is taken in 64 bits because keys 0 to 0xFFFFFFFF would wrap it to 0 in 32.
      if (!inside(size, dataOff, (std::uint64_t(b) - a + 1) * kind_size(kind)))
        return fail(why, "direct array: data outside the file", s);
      return true;
    }
    case kSubSortedSearch: {
      const std::uint32_t keyWidth = a, entrySize = b;
      const bool widthOk = (keyWidth >= 1 && keyWidth <= kMaxKeyWidth) ||
                           (keyWidth > kMaxKeyWidth && keyWidth <= kMaxSequenceKeyWidth && keyWidth % 2 == 0);
      if (!widthOk) return fail(why, "sorted search: bad key width", s);
      if (entrySize <= keyWidth) return fail(why, "sorted search: entry no larger than its key", s);
      if (!inside(size, dataOff, std::uint64_t(tlb_get_u16(data + s + kSubCount)) * entrySize))
        return fail(why, "sorted search: entries outside the file", s);
      return true;
    }
    case kSubRangeValue:
      if (a > b) return fail(why, "range: lowest key above highest", s);
      // One value serves the whole range, so the length does not depend on the number of keys.
      if (!inside(size, dataOff, kind_size(kind))) return fail(why, "range: value outside the file", s);
      return true;
    case kSubRangeComputed: {
      if (a > b) return fail(why, "computed range: lowest key above highest", s);
      const int base = computed_base_size(kind);
      if (base < 0) return fail(why, "computed range: bad entry kind", s);
      if (!inside(size, dataOff, static_cast<std::uint64_t>(base))) return fail(why, "computed range: base outside the file", s);
      return true;
    }
    default:
      return true;  // skip, or unknown: the engine stops there
  }
}

}  // namespace

// Walks the chain of subtables: the first link is counted from the descriptor, each later one from
// the subtable that holds it.
bool check_descriptor(const std::uint8_t* data, std::size_t size, std::size_t desc, CheckFailure* why) {
  if (!inside(size, desc, kDescriptorSize)) return fail(why, "descriptor outside the file", desc);
  const std::uint16_t first = tlb_get_u16(data + desc + kDescFirstSubtable);
  if (first == 0) return true;  // an empty chain
  std::uint64_t s = desc + first;
  for (;;) {
    if (!inside(size, s, kSubtableHeaderSize)) return fail(why, "subtable header outside the file", desc);
    const std::size_t sub = static_cast<std::size_t>(s);
    if (!check_subtable(data, size, sub, why)) return false;
    if (data[sub + kSubType] > kSubTypeMax) return true;  // the engine stops at it
    const std::uint16_t next = tlb_get_u16(data + sub + kSubNext);
    if (next == 0) return true;
    // Every step moves s forward by at least one header, and s has to stay inside the file, so the
    // loop ends even on a damaged chain. A step of less could read a header's own fields as the
    // next subtable.
    if (next < kSubtableHeaderSize) return fail(why, "next subtable overlaps its header", sub);
    s += next;
  }
}

// Turns a reference such as "#3" into the offset held by the third index entry. wpSTRILoadTable
// calls it too, so it tests its own bounds. The offset found is not compared with the file size
// here; check_file does that.
bool block_of_header(const std::uint8_t* data, std::size_t size, std::size_t hdr, std::size_t* block) {
  if (size < kFileHeadersOffset) return false;
  const std::size_t n = tlb_get_u16(data + kFileCountOffset);
  const std::size_t h = std::size_t(tlb_get_u16(data + kFileHeaderSize1Offset)) + tlb_get_u16(data + kFileHeaderSize2Offset);
  if (h < kMinHeaderSize || !inside(size, hdr, h)) return false;
  const char* ref = reinterpret_cast<const char*>(data + hdr + kHdrBlockRef);
  if (ref[0] != '#') return false;
  std::size_t num = 0, i = 1;
  for (; i < h - kHdrBlockRef && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    num = num * 10 + static_cast<std::size_t>(ref[i] - '0');
    // n is at most 65535, so stopping here keeps num far from overflow however many digits follow.
    if (num > n) return false;
  }
  // Turns away "#", "#0", "#3x" and digits that run to the end of the header without a NUL.
  if (i == 1 || i >= h - kHdrBlockRef || ref[i] != 0 || num < 1) return false;
  const std::uint64_t entry = index_offset(n, h) + kIndexEntrySize * (num - 1);
  if (!inside(size, entry, kIndexEntrySize)) return false;
  *block = tlb_get_u32(data + entry);
  return true;
}

bool check_file(const std::uint8_t* data, std::size_t size, CheckFailure* why) {
  if (size < kFileHeadersOffset) return fail(why, "file shorter than its header", 0);
  if (!is_magic(tlb_get_u16(data + kFileMagicOffset))) return fail(why, "bad file magic", kFileMagicOffset);
  const std::size_t n = tlb_get_u16(data + kFileCountOffset);
  const std::size_t h = std::size_t(tlb_get_u16(data + kFileHeaderSize1Offset)) + tlb_get_u16(data + kFileHeaderSize2Offset);
  if (h < kMinHeaderSize) return fail(why, "header size too small", kFileHeaderSize1Offset);
  // 65535 headers of 131070 bytes come to about 8.6 billion, more than 32 bits hold, hence the
  // 64-bit products. Once this passes, the loop can address each header without testing its bounds
  // again.
  if (!inside(size, kFileHeadersOffset, std::uint64_t(n) * h + std::uint64_t(n) * kIndexEntrySize))
    return fail(why, "headers or index outside the file", kFileHeadersOffset);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t hdr = kFileHeadersOffset + i * h;
    const std::uint8_t* p = data + hdr;
    if (!is_magic(tlb_get_u16(p + kHdrMagic))) return fail(why, "header without the magic", hdr);
    const std::uint16_t cls = tlb_get_u16(p + kHdrClass);
    if (cls < kClassMin || cls > kClassMax) return fail(why, "header of an unknown class", hdr);
    // The accessors hand out pointers to these fields as C strings, so a missing NUL would let a
    // reader run past the field.
    if (!terminated(p + kHdrName, kNameSize)) return fail(why, "name not terminated", hdr);
    if (!terminated(p + kHdrCountries, kLocaleListSize) || !terminated(p + kHdrLanguages, kLocaleListSize))
      return fail(why, "country or language list not terminated", hdr);
    if (cls == kClassXlate && !terminated(p + kHdrSecondName, kNameSize)) return fail(why, "second name not terminated", hdr);
    if (cls == kClassCollation && !coll_params_valid(p + kHdrCollParams)) return fail(why, "bad collation parameters", hdr);
    std::size_t block = 0;
    if (!block_of_header(data, size, hdr, &block)) return fail(why, "bad block reference", hdr + kHdrBlockRef);
    const std::size_t minSize = cls == kClassXlate ? kBlockMinSizeXlate : kBlockMinSizeOther;
    if (!inside(size, block, minSize)) return fail(why, "block outside the file", hdr);
    const std::uint8_t* b = data + block;
    if (!is_magic(tlb_get_u16(b + kHdrMagic))) return fail(why, "block without the magic", block);
    // The header's class chose the minimum size above and chooses the descriptor layout below, so
    // the block has to agree with it.
    if (tlb_get_u16(b + kHdrClass) != cls) return fail(why, "block of another class than its header", block);
    if (cls == kClassCollation && !coll_params_valid(b + kHdrCollParams)) return fail(why, "bad collation parameters", block);
    if (cls == kClassXlate) {
      if (!check_descriptor(data, size, block + kHdrFirstDescriptor, why)) return false;
      // Counted from the start of the block, not from the first descriptor; the 64-bit sum cannot
      // wrap.
      const std::uint64_t second = block + std::uint64_t(tlb_get_u32(b + kHdrSecondDescOffset));
      if (!inside(size, second, kDescriptorSize)) return fail(why, "second descriptor outside the file", block);
      if (!check_descriptor(data, size, static_cast<std::size_t>(second), why)) return false;
    } else if (!check_descriptor(data, size, block + kHdrDescriptor, why)) {
      return false;
    }
  }
  // A file that lists no tables passes too, as the loop then has nothing to check.
  return true;
}

}  // namespace tlb
