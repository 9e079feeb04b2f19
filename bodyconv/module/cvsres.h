// The library's texts and icons as a session keeps them: the string ids
// and icon ids it loads, in slot order, and loading them all from the
// resource file (strings widened from ISO 8859-1 into UCS-2, icons byte for
// byte).  The session's resources object holds one such table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cvsresult.h"

// The string ids in slot order, and the icon ids; each list ends with 9999.
extern const std::uint32_t aResStrId[];
extern const std::uint32_t aResIconId[];
inline constexpr std::uint32_t kResListEnd = 9999;
inline constexpr std::size_t kResStringCount = 72;
inline constexpr std::size_t kResIconCount = 3;

// The slot of a string id, or -1 when the id is not loaded.
int cvsResourceStrSlot(std::uint32_t id);
// The slot of an icon id, or -1.
int cvsResourceIconSlot(std::uint32_t id);

struct cvsResourceTable {
  std::vector<std::u16string> strings;        // by slot, UCS-2
  std::vector<std::vector<std::uint8_t>> icons;  // by slot
};

// Loads every listed string and icon; 1 when the resource file or any of
// them cannot be had (the table is then left empty).
wpkCVSResult cvsResourceTableLoad(cvsResourceTable* table);

// The text of a string id (1 for an id that is not loaded).
wpkCVSResult cvsResourceTableString(const cvsResourceTable& table, std::uint32_t id, const std::u16string** text);
// The bytes of an icon id (1 for an id that is not loaded).
wpkCVSResult cvsResourceTableIcon(const cvsResourceTable& table, std::uint32_t id,
                                  const std::vector<std::uint8_t>** data);
