// Strict check of a whole table library file image: every count, offset and
// size inside the file, every block and subtable chain inside the file, the
// collation parameters.  Shared by the library (once, when it maps the file)
// and by tlbdump --check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlb {

// Why a file failed the check: a fixed text and the file offset concerned.
struct CheckFailure {
  const char* what = nullptr;
  std::size_t offset = 0;
};

// True when the image of size bytes at data is a usable table library; on
// false, *why (when given) says what is wrong and where.
bool check_file(const std::uint8_t* data, std::size_t size, CheckFailure* why);

// True when the lookup descriptor at file offset desc and its subtable chain
// lie inside the image (the part of check_file that tests also use alone).
bool check_descriptor(const std::uint8_t* data, std::size_t size, std::size_t desc, CheckFailure* why);

// Block offset (from the file start) of the header at file offset hdr, read
// from its "#n" reference and the index; false when the reference is bad.
bool block_of_header(const std::uint8_t* data, std::size_t size, std::size_t hdr, std::size_t* block);

}  // namespace tlb
