// The detail record of one translation and the status codes that the code
// converters of libcharsvc return.  Shared by the translation engine and by
// every converter, which add their counts to a caller's record.
#pragma once

#include <cstdint>

#include "csdefs.h"

// The status codes of the string API are those of csdefs.h.

// Result flags of a translation (field resultFlags).
inline constexpr std::uint32_t kXlateDropped = 0x1;      // unmapped characters dropped
inline constexpr std::uint32_t kXlateSecondary = 0x2;    // found in the secondary table
inline constexpr std::uint32_t kXlateSubstituted = 0x4;  // substitution character written
inline constexpr std::uint32_t kXlateTeletex = 0x8;      // ASN.1 text written as T.61

// One translation's counts; every count is added to, the flags are set.
struct wptSTRDetailStructTag {
  std::uint32_t resultFlags;
  std::uint32_t sourceBytes;
  std::uint32_t outputBytes;      // includes bytes that did not fit
  std::uint32_t sourceChars;
  std::uint32_t translatedChars;  // characters consumed less those dropped
};

// Room value meaning "unbounded".
inline constexpr std::uint32_t kRoomUnbounded = 0xFFFFFFFFu;
