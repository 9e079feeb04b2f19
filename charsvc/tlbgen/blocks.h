// Assembly of table blocks: subtable chains from key -> value entries, the
// fixed header fields, and translation blocks with their two descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kmbcs.h"

namespace tlbgen {

// One key and its value, already encoded in the chain's entry kind.
struct Entry {
  std::uint32_t key;
  Bytes value;
};

struct ChainShape {
  std::uint8_t entry_kind = 0;  // low 5 bits: the size of every value
  // A direct array may leave holes (filled with zero values) only where a
  // zero value means what a missing key means to the table's users.
  bool holes_ok = false;
  // Fewer keys in a row than this go into a sorted search, not an array.
  std::size_t min_array_entries = 32;
  // When set, the keys 0..leading_array_high form the first subtable, one
  // direct array (the collation tables' fast array).
  bool leading_array = false;
  std::uint32_t leading_array_high = 0;
};

// Subtables holding entries (sorted by key, keys unique): direct arrays for
// dense key ranges, one-value ranges for long runs of one value, sorted
// searches for the rest.  No entries give one skip subtable.
Bytes build_chain(const std::vector<Entry>& entries, const ChainShape& shape);

struct Descriptor {
  std::uint8_t output_kind = 0;
  std::uint8_t action = 0;
  Bytes chain;
};

struct HeaderFields {
  std::string name;
  std::uint16_t charset = 0;
  std::uint16_t table_class = 0;
  std::uint16_t revision = 0;
  std::string countries = "**";   // entries joined by ','
  std::string languages = "**";
  std::uint8_t ascii_through = 0;
  std::array<std::uint8_t, 14> coll_params{};
  std::uint16_t converter_set = 0;
  std::uint16_t converter_param = 0;
};

// A block of any class but 1: the header fields, then the descriptor.
Bytes build_block(const HeaderFields& h, const Descriptor& d);

// A translation block: the descriptor for translating from the first
// charset at 148, the one from the second charset after it.
Bytes build_xlate_block(const HeaderFields& h, const std::string& second_name, std::uint16_t second_charset,
                        const Descriptor& from_first, const Descriptor& from_second);

// The whole file: blocks in order, their headers and the index.
Bytes build_file(const std::vector<Bytes>& blocks);

}  // namespace tlbgen
