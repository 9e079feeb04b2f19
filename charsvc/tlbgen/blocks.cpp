// Table block and file assembly (see blocks.h).
#include "blocks.h"

#include <algorithm>
#include <cstring>

#include "tlb_format.h"

namespace tlbgen {

namespace {

// Largest gap of missing keys an array bridges when holes are allowed (the
// trail bytes missing between two lead bytes of a double-byte charset).
constexpr std::uint32_t kMaxArrayGap = 0xA8;
// Runs of one value over at least this many keys become a range.
constexpr std::size_t kMinRangeRun = 24;
// Data bytes of one subtable: its header and data, padded to 4 bytes, must
// stay within the reach of a u16 offset.
constexpr std::size_t kMaxData = (tlb::kMaxSubtableData + tlb::kSubtableHeaderSize) / 4 * 4 - tlb::kSubtableHeaderSize;

// The next-subtable field stays 0 here and is filled in by build_chain. low and high are key
// limits for arrays and ranges, but sorted() passes the key width and the entry length in them.
Bytes subtable_header(std::uint8_t type, std::uint8_t kind, std::uint16_t count, std::uint32_t low, std::uint32_t high,
                      std::uint8_t op = 0) {
  Bytes h(tlb::kSubtableHeaderSize, 0);
  h[tlb::kSubType] = type;
  h[tlb::kSubEntryKind] = kind;
  tlb::tlb_put_u16(&h[tlb::kSubData], static_cast<std::uint16_t>(tlb::kSubtableHeaderSize));
  tlb::tlb_put_u16(&h[tlb::kSubCount], count);
  tlb::tlb_put_u32(&h[tlb::kSubLow], low);
  tlb::tlb_put_u32(&h[tlb::kSubHigh], high);
  h[tlb::kSubOperation] = op;
  return h;
}

// Bytes needed to hold the key, at least one: 0 takes 1 and 0x8140 takes 2.
int key_width(std::uint32_t key) { return key > 0xFFFFFF ? 4 : key > 0xFFFF ? 3 : key > 0xFF ? 2 : 1; }

// Collects the subtables of one chain. cluster() is called for each dense group of entries, in key
// order; what is too small for an array waits in pool until sorted() is called once at the end.
// shape is held by reference and must outlive the builder.
struct Builder {
  const ChainShape& shape;
  std::size_t size;
  std::vector<Bytes> subtables;
  std::vector<Entry> pool;  // for sorted searches

  void array(const Entry* first, const Entry* last) {  // [first, last], keys ascending
    // Limits the span of keys, not the number of entries, since missing keys take up slots as
    // well. A longer stretch is split, and each part starts at its own first key.
    std::size_t max_entries = kMaxData / size;
    while (first <= last) {
      std::uint32_t low = first->key;
      const Entry* end = first;
      while (end < last && (end + 1)->key - low < max_entries) ++end;
      std::uint32_t high = end->key;
      Bytes t = subtable_header(tlb::kSubDirectArray, shape.entry_kind, 0, low, high);
      std::size_t base = t.size();
      t.resize(base + (high - low + 1) * size, 0);
      // The slot follows from the key: with 2-byte values and low = 0x40, key 0x43 is stored at
      // data offset 6. Slots of missing keys keep their zeros.
      for (const Entry* e = first; e <= end; ++e) std::copy(e->value.begin(), e->value.end(), t.begin() + base + (e->key - low) * size);
      subtables.push_back(std::move(t));
      first = end + 1;
    }
  }

  // The value is stored once and stands for every key from low to high.
  void range(std::uint32_t low, std::uint32_t high, const Bytes& value) {
    Bytes t = subtable_header(tlb::kSubRangeValue, shape.entry_kind, 0, low, high);
    t.insert(t.end(), value.begin(), value.end());
    subtables.push_back(std::move(t));
  }

  // A dense cluster: long runs of one value become ranges, the rest arrays.
  void cluster(const Entry* first, const Entry* last) {
    const Entry* start = first;  // of the part not yet emitted
    const Entry* e = first;
    while (e <= last) {
      // Extends the run only over consecutive keys, so a range never covers a key that has no
      // entry.
      const Entry* r = e;
      while (r < last && (r + 1)->key == r->key + 1 && (r + 1)->value == e->value) ++r;
      if (static_cast<std::size_t>(r - e + 1) >= kMinRangeRun) {
        // Entries waiting before the run are emitted first. With 10 mixed entries, 30 equal ones
        // and 5 more, the 10 go to dense_or_pool, the 30 become a range, and the last 5 are
        // handled after the loop.
        if (e > start) dense_or_pool(start, e - 1);
        range(e->key, r->key, e->value);
        start = r + 1;
      }
      e = r + 1;
    }
    if (start <= last) dense_or_pool(start, last);
  }

  // Each piece left between ranges is judged by its own length, so a large cluster can still send
  // small remainders to the pool.
  void dense_or_pool(const Entry* first, const Entry* last) {
    if (static_cast<std::size_t>(last - first + 1) >= shape.min_array_entries) array(first, last);
    else pool.insert(pool.end(), first, last + 1);
  }

  void sorted() {
    std::size_t i = 0;
    while (i < pool.size()) {
      int width = 1;
      std::size_t n = 0;
      // Grow the chunk while it fits one subtable.
      while (i + n < pool.size()) {
        // One wider key widens the whole chunk, so the size test multiplies all n + 1 entries by
        // the new entry length before the key is accepted.
        int w = std::max(width, key_width(pool[i + n].key));
        std::size_t entry = w + size;
        if ((n + 1) * entry > kMaxData || n + 1 > 0xFFFF) break;
        width = w;
        ++n;
      }
      std::size_t entry = width + size;
      Bytes t = subtable_header(tlb::kSubSortedSearch, shape.entry_kind, static_cast<std::uint16_t>(n),
                                static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(entry));
      for (std::size_t j = 0; j < n; ++j) {
        const Entry& e = pool[i + j];
        // The most significant byte goes first, so comparing bytes gives the same order as
        // comparing keys. Short keys get leading zeros: 0x41 at width 2 is stored as 00 41.
        for (int b = width - 1; b >= 0; --b) t.push_back(static_cast<std::uint8_t>(e.key >> (8 * b)));
        t.insert(t.end(), e.value.begin(), e.value.end());
      }
      subtables.push_back(std::move(t));
      i += n;
    }
  }
};

void put_text(Bytes& b, std::size_t at, const std::string& s, std::size_t room) {
  // A text that fills the field exactly is refused too, because at least one zero byte must remain
  // behind it.
  if (s.size() >= room) throw DataError("text too long for its header field: " + s);
  std::memcpy(&b[at], s.data(), s.size());
}

// "JP,KR" -> "JP,KR," as parallel 3-character entries.
std::string locale_list(const std::string& joined) {
  std::string out;
  std::size_t i = 0;
  // The <= lets the part after the last comma be checked as well, so an empty list or a trailing
  // comma throws instead of passing unnoticed.
  while (i <= joined.size()) {
    std::size_t j = joined.find(',', i);
    if (j == std::string::npos) j = joined.size();
    std::string entry = joined.substr(i, j - i);
    if (entry.size() != 2) throw DataError("a locale entry must have two characters: " + joined);
    out += entry + ",";
    i = j + 1;
  }
  return out;
}

// Builds the part that both block forms share, up to the descriptor. The buffer starts as zeros,
// so fields not set here read as 0.
Bytes common_header(const HeaderFields& h) {
  Bytes b(tlb::kHdrDescriptor, 0);
  tlb::tlb_put_u16(&b[tlb::kHdrMagic], tlb::kMagic);
  put_text(b, tlb::kHdrName, h.name, tlb::kNameSize);
  tlb::tlb_put_u16(&b[tlb::kHdrCharset], h.charset);
  tlb::tlb_put_u16(&b[tlb::kHdrClass], h.table_class);
  tlb::tlb_put_u16(&b[tlb::kHdrRevision], h.revision);
  put_text(b, tlb::kHdrCountries, locale_list(h.countries), tlb::kLocaleListSize);
  put_text(b, tlb::kHdrLanguages, locale_list(h.languages), tlb::kLocaleListSize);
  b[tlb::kHdrAsciiThrough] = h.ascii_through;
  std::copy(h.coll_params.begin(), h.coll_params.end(), b.begin() + tlb::kHdrCollParams);
  tlb::tlb_put_u16(&b[tlb::kHdrConverterSet], h.converter_set);
  tlb::tlb_put_u16(&b[tlb::kHdrConverterParam], h.converter_param);
  return b;
}

// Four bytes come before the chain, so the chain is 4-byte aligned whenever the descriptor is.
void append_descriptor(Bytes& b, const Descriptor& d) {
  b.push_back(d.output_kind);
  b.push_back(d.action);
  b.push_back(static_cast<std::uint8_t>(tlb::kDescriptorSize));
  b.push_back(0);
  b.insert(b.end(), d.chain.begin(), d.chain.end());
}

void pad(Bytes& b, std::size_t align) {
  while (b.size() % align) b.push_back(0);
}

}  // namespace

// Order within the chain: the leading array, then ranges and arrays in key order, and the sorted
// searches last. Entries with bad sizes or order throw before anything is built.
Bytes build_chain(const std::vector<Entry>& entries, const ChainShape& shape) {
  std::size_t size = tlb::kind_size(shape.entry_kind);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].value.size() != size) throw DataError("a value does not have the chain's entry size");
    // Equal keys are refused as well. The code below subtracts neighbouring keys as unsigned
    // numbers and relies on this order.
    if (i && entries[i].key <= entries[i - 1].key) throw DataError("chain keys not ascending");
  }
  Builder b{shape, size, {}, {}};
  const Entry* first = entries.data();
  const Entry* end = entries.data() + entries.size();
  if (shape.leading_array) {
    const Entry* last = first;
    while (last < end && last->key <= shape.leading_array_high) ++last;
    // Keys are unique and ascending, so the count alone proves that none is missing: a high key of
    // 0x7F needs 128 entries.
    if (!shape.holes_ok && static_cast<std::uint32_t>(last - first) != shape.leading_array_high + 1)
      throw DataError("the leading array lacks keys");
    Bytes t = subtable_header(tlb::kSubDirectArray, shape.entry_kind, 0, 0, shape.leading_array_high);
    std::size_t base = t.size();
    t.resize(base + (shape.leading_array_high + 1) * size, 0);
    for (const Entry* e = first; e < last; ++e) std::copy(e->value.begin(), e->value.end(), t.begin() + base + e->key * size);
    b.subtables.push_back(std::move(t));
    first = last;
  }
  // With holes allowed, keys 0x81FC and 0x8240 are 0x44 apart and stay in one cluster; otherwise a
  // single missing key starts a new one.
  std::uint32_t gap = shape.holes_ok ? kMaxArrayGap : 1;
  while (first < end) {
    const Entry* last = first;
    while (last + 1 < end && (last + 1)->key - last->key <= gap) ++last;
    b.cluster(first, last);
    first = last + 1;
  }
  std::sort(b.pool.begin(), b.pool.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
  b.sorted();
  // A chain without entries still needs one subtable, so that a header is there to read.
  if (b.subtables.empty()) b.subtables.push_back(subtable_header(tlb::kSubSkip, shape.entry_kind, 0, 0, 0));
  Bytes chain;
  for (std::size_t i = 0; i < b.subtables.size(); ++i) {
    Bytes& t = b.subtables[i];
    while (t.size() % 4) t.push_back(0);
    // Checked after padding, since the padded size is what the link stores.
    if (t.size() > 0xFFFF) throw DataError("a subtable outgrew its offsets");
    // The link is the distance from this subtable's start to the next one: 50 bytes are padded to
    // 52, and 52 is stored. The last subtable keeps 0.
    if (i + 1 < b.subtables.size()) tlb::tlb_put_u16(&t[tlb::kSubNext], static_cast<std::uint16_t>(t.size()));
    chain.insert(chain.end(), t.begin(), t.end());
  }
  return chain;
}

Bytes build_block(const HeaderFields& h, const Descriptor& d) {
  Bytes b = common_header(h);
  append_descriptor(b, d);
  pad(b, 16);
  return b;
}

// A block for two directions: each descriptor carries its own chain, and the header records where
// the second one starts.
Bytes build_xlate_block(const HeaderFields& h, const std::string& second_name, std::uint16_t second_charset,
                        const Descriptor& from_first, const Descriptor& from_second) {
  Bytes b = common_header(h);
  b.resize(tlb::kHdrFirstDescriptor, 0);
  put_text(b, tlb::kHdrSecondName, second_name, tlb::kNameSize);
  tlb::tlb_put_u16(&b[tlb::kHdrSecondCharset], second_charset);
  append_descriptor(b, from_first);
  pad(b, 4);
  // The offset is known only now, after the first chain has been added and padded, so it is
  // patched into the header here.
  tlb::tlb_put_u32(&b[tlb::kHdrSecondDescOffset], static_cast<std::uint32_t>(b.size()));
  append_descriptor(b, from_second);
  pad(b, 16);
  return b;
}

Bytes build_file(const std::vector<Bytes>& blocks) {
  const std::size_t n = blocks.size(), h = tlb::kHeaderSize;
  if (n > 0xFFFF) throw DataError("too many tables");
  // Space for the table headers and the index is reserved up front, because both are filled in
  // while the blocks are appended behind them.
  Bytes f(tlb::index_offset(n, h) + n * tlb::kIndexEntrySize, 0);
  static const char kId[] = "Korvel table library krvcsx13";
  std::memcpy(f.data(), kId, sizeof kId - 1);
  tlb::tlb_put_u16(&f[tlb::kFileMagicOffset], tlb::kMagic);
  tlb::tlb_put_u16(&f[tlb::kFileCountOffset], static_cast<std::uint16_t>(n));
  // The header size is stored as two parts, before and from the block reference, which add up to
  // h.
  tlb::tlb_put_u16(&f[tlb::kFileHeaderSize1Offset], static_cast<std::uint16_t>(tlb::kHdrBlockRef));
  tlb::tlb_put_u16(&f[tlb::kFileHeaderSize2Offset], static_cast<std::uint16_t>(h - tlb::kHdrBlockRef));
  pad(f, 16);
  for (std::size_t i = 0; i < n; ++i) {
    const Bytes& blk = blocks[i];
    std::uint16_t cls = tlb::tlb_get_u16(&blk[tlb::kHdrClass]);
    std::size_t fixed = cls == tlb::kClassXlate ? tlb::kBlockMinSizeXlate : tlb::kBlockMinSizeOther;
    std::size_t hdr = tlb::kFileHeadersOffset + i * h;
    // The header area repeats the first fixed bytes of the block, and how many depends on the
    // table class; a block must be at least that long.
    std::copy(blk.begin(), blk.begin() + fixed, f.begin() + hdr);
    // References count from 1, so the first table gets "#1".
    std::string ref = "#" + std::to_string(i + 1);
    std::memcpy(&f[hdr + tlb::kHdrBlockRef], ref.data(), ref.size());
    std::size_t idx = tlb::index_offset(n, h) + i * tlb::kIndexEntrySize;
    // Taken before the block is appended, so the current file size is the block's offset. Blocks
    // padded to 16 bytes keep the following ones aligned as well.
    tlb::tlb_put_u32(&f[idx], static_cast<std::uint32_t>(f.size()));
    tlb::tlb_put_u32(&f[idx + 4], static_cast<std::uint32_t>(blk.size()));
    f.insert(f.end(), blk.begin(), blk.end());
  }
  return f;
}

}  // namespace tlbgen
