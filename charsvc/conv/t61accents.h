// The T.61 accent tables: in T.61 an accented letter is a non-spacing
// accent byte 0xC1-0xCF followed by its base character.  For each accent a
// list gives the base characters it combines with and the accented
// character in KMBCS and in UCS-2.  The T.61 fallbacks translate with them.
#pragma once

#include <cstddef>
#include <cstdint>

struct T61Accent {
  std::uint8_t base;      // base character; 0 ends a list
  std::uint8_t kmbcs[3];  // b1 b2 b3: b1 0 = two-byte b2 b3, b1 and b2 0 = the byte b3
  std::uint16_t unit;     // the UCS-2 character
};

inline constexpr std::uint8_t kT61FirstAccent = 0xC0;
inline constexpr std::uint8_t kT61LastAccent = 0xCF;

// The list of an accent byte 0xC0-0xCF, or null (no list: 0xC0, 0xC9, 0xCC,
// any other byte).
const T61Accent* T61AccentList(std::uint8_t accent);
// The entry for an accent byte and a base character, or null.
const T61Accent* T61FindAccented(std::uint8_t accent, std::uint8_t base);
// KMBCS bytes of an entry as written into a session whose optimization group
// is optGroup: a leading zero is left out, and the group byte is left out
// for a byte 0x80 or above of that group.  Returns the length (1 to 3).
std::size_t T61AccentKmbcs(const T61Accent& entry, std::uint8_t optGroup, std::uint8_t out[3]);
