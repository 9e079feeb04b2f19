// A small writer of table library files for tests: tables described as
// plain records, laid out in the file format with every offset computed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tlbw {

struct Subtable {
  std::uint8_t type = 0;
  std::uint8_t entryKind = 0x01;
  std::uint32_t low = 0;        // sorted search: key width
  std::uint32_t high = 0;       // sorted search: entry size
  std::uint16_t count = 0;      // sorted search: entries
  std::uint8_t operation = 0;   // computed range
  std::vector<std::uint8_t> data;
};

struct Descriptor {
  std::uint8_t outputKind = 0x01;
  std::uint8_t action = 0;
  std::vector<Subtable> subtables;
};

struct Table {
  std::string name = "test table";
  std::uint16_t charset = 0xFFFE;
  std::uint16_t cls = 13;
  std::uint16_t revision = 1;
  std::string countries = "**";
  std::string languages = "**";
  std::uint8_t asciiThrough = 0;
  std::vector<std::uint8_t> collParams;  // 14 bytes or empty
  std::uint16_t converterSet = 0;
  std::uint16_t converterParam = 0;
  Descriptor desc;              // class 1: from the first charset
  std::string secondName = "reverse";  // class 1
  std::uint16_t secondCharset = 0;     // class 1
  Descriptor desc2;             // class 1: from the second charset
};

// The whole file.
std::vector<std::uint8_t> build(const std::vector<Table>& tables, std::uint16_t magic = 0x3454);
// Writes bytes to path (replacing it).
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Helpers for subtable data.
Subtable direct_array(std::uint8_t entryKind, std::uint32_t low, const std::vector<std::uint8_t>& entries);
// Entries {key (big-endian, keyWidth bytes), value bytes}, sorted by key here.
Subtable sorted(std::uint8_t entryKind, std::uint32_t keyWidth,
                const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries);
Subtable range_value(std::uint8_t entryKind, std::uint32_t low, std::uint32_t high, const std::vector<std::uint8_t>& value);
Subtable computed(std::uint8_t entryKind, std::uint32_t low, std::uint32_t high, std::uint8_t op,
                  const std::vector<std::uint8_t>& base);
// Little-endian bytes of a u16 / u32.
std::vector<std::uint8_t> le16(std::uint16_t v);
std::vector<std::uint8_t> le32(std::uint32_t v);
// Default (valid) collation parameters.
std::vector<std::uint8_t> default_coll_params();

}  // namespace tlbw
