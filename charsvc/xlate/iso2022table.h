// The character sets of ISO-2022 that libcharsvc designates and switches
// between (SwitchTable): charset ids, set sizes, final bytes, eighth-bit
// rules and KMBCS groups, with the lookups the ISO-2022 decoder and the
// KMBCS-to-ISO-2022 encoder make in it.
#pragma once

#include <cstdint>

#include "csdefs.h"

struct SwitchTableRow {
  std::uint16_t charset;
  std::uint8_t flags;  // set size (bits 0-2), eighth-bit rule (0x18), encodable (0x20)
  std::uint8_t final;  // final byte of the designation
  std::uint8_t group;  // KMBCS group of the set, 0 for none
};

// Set sizes (flag bits 0-2).
inline constexpr std::uint8_t kSetSizeMask = 0x07;
inline constexpr std::uint8_t kSet94 = 0;         // 94-character set
inline constexpr std::uint8_t kSet96 = 1;         // 96-character set
inline constexpr std::uint8_t kSetMultiByte = 2;  // multi-byte set
inline constexpr std::uint8_t kSetNever = 4;      // never designated
// Eighth-bit rules (flag bits 0x18).
inline constexpr std::uint8_t kEighthBitMask = 0x18;
inline constexpr std::uint8_t kEighthBitKeep = 0x10;       // bytes stay as they are
inline constexpr std::uint8_t kEighthBitFirstOfPair = 0x08;  // the first byte of each pair gets bit 7
inline constexpr std::uint8_t kEighthBitAll = 0x00;        // every byte gets bit 7
// The set may be chosen when encoding from KMBCS.
inline constexpr std::uint8_t kSetEncodable = 0x20;

inline constexpr int kSwitchTableRows = 41;
extern const SwitchTableRow SwitchTable[kSwitchTableRows];

// First row (from 1) with the charset and a size other than "never"; 0 for none.
WPSTR_EXPORT int wpSTRIValidISO2022CharSet(std::uint16_t charset);
// First row with the final byte and set size; 0 for none.
WPSTR_EXPORT int wpSTRIFindISO2022CharSet(std::uint8_t final, std::uint8_t size);
// The eighth-bit rule of the charset's first row (kEighthBitKeep for charset
// 0, kEighthBitAll for a charset not in the table).
WPSTR_EXPORT std::uint8_t wpSTRGetBitEightFlag(std::uint16_t charset);
// Row of the encodable set of a KMBCS group (rows 19 on); 0 for none.
int GetCharsetFromTable(std::uint8_t group);
// Sets bit 7 on the run of bytes 0x20 or above (not 0x8E, 0x8F) at text as
// the rule says; length -1 is unbounded, else the walk covers length + 1
// bytes (with kEighthBitFirstOfPair every second byte is skipped and counted).
WPSTR_EXPORT void wpSTRSetEighthBit(std::uint8_t* text, std::int32_t length, std::uint8_t rule);
