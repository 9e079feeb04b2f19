// What earlier outbound bodies showed of their KMBCS characters, kept in
// the handle so that the body divider need not convert a body into each
// charset and back again when every character of it was seen before:
// whether a character is one UCS-2 unit, and for each charset met whether
// its conversion there and back kept the character.  Only what a
// conversion of a whole body showed is kept; the memo is emptied when the
// handle's configuration changes and starts afresh when it is full.
#pragma once

#include <cstdint>

#include "mtai18n.h"

// Answers of I18nCarryLookup.
inline constexpr int I18N_CARRY_UNKNOWN = -1;
inline constexpr int I18N_CARRY_NO = 0;
inline constexpr int I18N_CARRY_YES = 1;

// The key of the KMBCS character of n (1 to 3) bytes at c; never 0.
inline std::uint32_t I18nCarryKey(const std::uint8_t* c, std::uint32_t n) {
  std::uint32_t key = n;
  for (std::uint32_t i = 0; i < n && i < 3; ++i) key = key << 8 | c[i];
  return key;
}
// The memo's slot of a charset (CSID and name); -1 when the charset is not
// in it and add is false, or the memo holds as many charsets as it can.
int I18nCarryCharset(MTAi18nHandle* handle, const I18nCharsetInfo& charset, bool add);
// True when the character was seen as one UCS-2 unit.
bool I18nCarryKnown(const MTAi18nHandle* handle, std::uint32_t key);
// Whether the charset of slot carries the character (I18N_CARRY_*).
int I18nCarryLookup(const MTAi18nHandle* handle, std::uint32_t key, int slot);
// Records the character as one UCS-2 unit and, for a slot of 0 or more,
// whether that charset carries it; false when no memory is left (the memo
// is then empty).
bool I18nCarryRecord(MTAi18nHandle* handle, std::uint32_t key, int slot, bool carried);
// Frees the memo; the next record starts a new one.
void I18nCarryForget(MTAi18nHandle* handle);
