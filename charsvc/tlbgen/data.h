// Readers of the checked-in source data of the table library: charset
// mappings, Unicode properties, case and width mappings, the root collation
// order and the KMBCS layout.  Every reader throws DataError on a malformed
// line, naming the file and the line.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlbgen {

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A charset code: up to 4 bytes, the number big-endian, and its length.
struct Code {
  std::uint32_t value = 0;
  std::uint8_t length = 0;
  bool operator<(const Code& o) const { return length != o.length ? length < o.length : value < o.value; }
  bool operator==(const Code& o) const { return value == o.value && length == o.length; }
  std::vector<std::uint8_t> bytes() const;
};

// One charset file: what each code decodes to and what each unit encodes to.
struct Charset {
  std::map<Code, std::uint16_t> decode;    // code -> unit
  std::map<std::uint16_t, Code> encode;    // unit -> code (round trip, plus the extraction's choices)
};

// Reads charsets/NAME.txt.  encode holds, for each unit, the code the
// extraction's encoder chose when that code decodes back to the unit (or,
// with accent_pairs, is a two-byte accent pair 0xC1-0xCF + base: T.61), else
// the only code decoding to it.
Charset read_charset(const std::string& dir, const std::string& name, bool accent_pairs = false);

// Unicode properties of one unit.
struct UnitProps {
  char category[3] = "Cn";
  bool upper = false, lower = false, space = false;
};
std::vector<UnitProps> read_properties(const std::string& dir);  // 65536 entries

// Simple case and width mappings: unit -> unit.
struct UnitMaps {
  std::map<std::uint16_t, std::uint16_t> to_upper, to_lower;
  std::map<std::uint16_t, std::uint16_t> wide_to_normal;    // U+FF21 -> U+0041
  std::map<std::uint16_t, std::uint16_t> narrow_to_normal;  // U+FF71 -> U+30A2
};
UnitMaps read_unit_maps(const std::string& dir);

// Root collation order: every unit once, each with the level at which it
// first differs from the unit before it (1 primary .. 4 code only).
struct CollationOrder {
  std::vector<std::uint16_t> units;
  std::vector<std::uint8_t> levels;
  std::size_t ignorable = 0;   // the first units have no primary weight
};
CollationOrder read_collation(const std::string& dir);

// The KMBCS layout file, as written.
struct Layout {
  struct GroupRange { std::uint8_t group; std::string charset; std::uint8_t from, to; };
  struct National { std::uint8_t group; std::string charset; };
  struct Placed { std::uint8_t group, byte; std::uint16_t unit; };
  std::uint8_t control_group = 0;
  std::vector<GroupRange> groups;       // in file order
  std::vector<National> nationals;
  std::vector<Placed> placed;           // char and range lines, in file order
  std::vector<std::uint8_t> prefer;     // group order for UCS-2 -> KMBCS
  std::map<std::uint16_t, std::vector<std::uint8_t>> write;  // unit -> form
};
Layout read_layout(const std::string& path);

}  // namespace tlbgen
