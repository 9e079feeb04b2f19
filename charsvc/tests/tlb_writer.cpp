// A small writer of table library files for tests (see tlb_writer.h).
#include "tlb_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tlb_format.h"

namespace tlbw {
namespace {

using namespace tlb;

// Appends a descriptor's subtables after it; desc is the descriptor's offset
// in b (already sized to hold it).
void lay_descriptor(std::vector<std::uint8_t>& b, std::size_t desc, const Descriptor& d) {
  b[desc + kDescOutputKind] = d.outputKind;
  b[desc + kDescAction] = d.action;
  if (d.subtables.empty()) return;
  // Offsets are relative to the descriptor. The first subtable goes at the current end of b, so
  // the descriptor's own bytes must already be in place.
  tlb_put_u16(b.data() + desc + kDescFirstSubtable, static_cast<std::uint16_t>(b.size() - desc));
  for (std::size_t i = 0; i < d.subtables.size(); ++i) {
    const Subtable& s = d.subtables[i];
    // Kept as an index, not a pointer, because the resize may move the storage. The new bytes are
    // zero, which leaves the next field of the last subtable at 0.
    const std::size_t at = b.size();
    b.resize(at + kSubtableHeaderSize + s.data.size());
    b[at + kSubType] = s.type;
    b[at + kSubEntryKind] = s.entryKind;
    tlb_put_u16(b.data() + at + kSubData, kSubtableHeaderSize);
    tlb_put_u16(b.data() + at + kSubCount, s.count);
    tlb_put_u32(b.data() + at + kSubLow, s.low);
    tlb_put_u32(b.data() + at + kSubHigh, s.high);
    b[at + kSubOperation] = s.operation;
    if (!s.data.empty()) std::memcpy(b.data() + at + kSubtableHeaderSize, s.data.data(), s.data.size());
    if (i + 1 < d.subtables.size()) {
      // The link is the distance from this subtable to the following one, header plus data, and
      // has to fit in 16 bits.
      const std::size_t next = kSubtableHeaderSize + s.data.size();
      if (next > 0xFFFF) throw std::runtime_error("subtable too large");
      tlb_put_u16(b.data() + at + kSubNext, static_cast<std::uint16_t>(next));
    }
  }
}

// Expects h to point at zeroed bytes: each string is cut to one byte less than its field, and the
// zero left behind terminates it. Non-empty collParams must hold at least kCollParamsSize bytes.
void fill_common(std::uint8_t* h, const Table& t, std::uint16_t magic) {
  tlb_put_u16(h + kHdrMagic, magic);
  std::memcpy(h + kHdrName, t.name.data(), std::min<std::size_t>(t.name.size(), kNameSize - 1));
  tlb_put_u16(h + kHdrCharset, t.charset);
  tlb_put_u16(h + kHdrClass, t.cls);
  tlb_put_u16(h + kHdrRevision, t.revision);
  std::memcpy(h + kHdrCountries, t.countries.data(), std::min<std::size_t>(t.countries.size(), kLocaleListSize - 1));
  std::memcpy(h + kHdrLanguages, t.languages.data(), std::min<std::size_t>(t.languages.size(), kLocaleListSize - 1));
  h[kHdrAsciiThrough] = t.asciiThrough;
  if (!t.collParams.empty()) std::memcpy(h + kHdrCollParams, t.collParams.data(), kCollParamsSize);
  tlb_put_u16(h + kHdrConverterSet, t.converterSet);
  tlb_put_u16(h + kHdrConverterParam, t.converterParam);
  if (t.cls == kClassXlate) {
    std::memcpy(h + kHdrSecondName, t.secondName.data(), std::min<std::size_t>(t.secondName.size(), kNameSize - 1));
    tlb_put_u16(h + kHdrSecondCharset, t.secondCharset);
  }
}

}  // namespace

// Reserves the file header, the n table headers and the index first, then appends the blocks one
// by one and fills in each table's header and index entry once its block's position is known.
std::vector<std::uint8_t> build(const std::vector<Table>& tables, std::uint16_t magic) {
  const std::size_t n = tables.size(), h = kHeaderSize;
  std::vector<std::uint8_t> b(kFileHeadersOffset + n * h + n * kIndexEntrySize);
  std::memcpy(b.data(), "test table library", 18);
  tlb_put_u16(b.data() + kFileMagicOffset, magic);
  tlb_put_u16(b.data() + kFileCountOffset, static_cast<std::uint16_t>(n));
  // The header size is stored in two parts, 200 and the remainder, that add up to kHeaderSize.
  tlb_put_u16(b.data() + kFileHeaderSize1Offset, 200);
  tlb_put_u16(b.data() + kFileHeaderSize2Offset, static_cast<std::uint16_t>(h - 200));
  for (std::size_t i = 0; i < n; ++i) {
    const Table& t = tables[i];
    // The block.
    while (b.size() % 4) b.push_back(0);
    // The padding above starts each block at a multiple of 4: a size of 1001 grows to 1004.
    const std::size_t block = b.size();
    const bool xlate = t.cls == kClassXlate;
    b.resize(block + (xlate ? kBlockMinSizeXlate : kBlockMinSizeOther));
    fill_common(b.data() + block, t, magic);
    lay_descriptor(b, block + (xlate ? kHdrFirstDescriptor : kHdrDescriptor), t.desc);
    if (xlate) {
      // Read only after the first descriptor's subtables are laid, since they extend b. The offset
      // stored for it counts from the block, while the index entry below counts from the start of
      // the file.
      const std::size_t second = b.size();
      b.resize(second + kDescriptorSize);
      tlb_put_u32(b.data() + block + kHdrSecondDescOffset, static_cast<std::uint32_t>(second - block));
      lay_descriptor(b, second, t.desc2);
    }
    // Its header in the list, and its index entry.
    std::uint8_t* hdr = b.data() + kFileHeadersOffset + i * h;
    // The pointer is taken after the last growth of b in this round; one taken earlier could
    // dangle.
    fill_common(hdr, t, magic);
    const std::string ref = "#" + std::to_string(i + 1);
    std::memcpy(hdr + kHdrBlockRef, ref.c_str(), ref.size() + 1);
    tlb_put_u32(b.data() + index_offset(n, h) + i * kIndexEntrySize, static_cast<std::uint32_t>(block));
  }
  return b;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Binary mode keeps newline bytes from being translated on Windows.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Subtable direct_array(std::uint8_t entryKind, std::uint32_t low, const std::vector<std::uint8_t>& entries) {
  Subtable s;
  s.type = kSubDirectArray;
  s.entryKind = entryKind;
  s.low = low;
  // The upper bound is inclusive: with low 0x20 and three entries it is 0x22. Entries must not be
  // empty, or high would fall below low or wrap around.
  s.high = low + static_cast<std::uint32_t>(entries.size() / kind_size(entryKind)) - 1;
  s.data = entries;
  return s;
}

Subtable sorted(std::uint8_t entryKind, std::uint32_t keyWidth,
                const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries) {
  Subtable s;
  s.type = kSubSortedSearch;
  s.entryKind = entryKind;
  s.low = keyWidth;
  s.high = keyWidth + kind_size(entryKind);
  s.count = static_cast<std::uint16_t>(entries.size());
  auto byKey = entries;
  // Numeric order equals byte order here because the keys are written big-endian.
  std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : byKey) {
    // Writes the highest byte first: key 0x8261 with width 2 gives 82 61. The width may be at most
    // 4, the size of the key type.
    for (std::uint32_t i = keyWidth; i-- > 0;) s.data.push_back(static_cast<std::uint8_t>(key >> (8 * i)));
    std::vector<std::uint8_t> v = value;
    // Pads with zeros or cuts, so that every record has exactly the size stored in high.
    v.resize(kind_size(entryKind));
    s.data.insert(s.data.end(), v.begin(), v.end());
  }
  return s;
}

Subtable range_value(std::uint8_t entryKind, std::uint32_t low, std::uint32_t high, const std::vector<std::uint8_t>& value) {
  Subtable s;
  s.type = kSubRangeValue;
  s.entryKind = entryKind;
  s.low = low;
  s.high = high;
  s.data = value;
  return s;
}

Subtable computed(std::uint8_t entryKind, std::uint32_t low, std::uint32_t high, std::uint8_t op,
                  const std::vector<std::uint8_t>& base) {
  Subtable s;
  s.type = kSubRangeComputed;
  s.entryKind = entryKind;
  s.low = low;
  s.high = high;
  s.operation = op;
  s.data = base;
  return s;
}

std::vector<std::uint8_t> le16(std::uint16_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
std::vector<std::uint8_t> default_coll_params() {
  // m1..m6 bits 2, 1, (flags), 16, 15, 14, 13; weight mask << 16; no ranges.
  return {2, 1, 0x00, 16, 15, 14, 13, 16, 0, 0, 0, 0, 0, 0};
}

}  // namespace tlbw
