// The detail record of one translation and the status codes that the code
// converters of libcharsvc return.  Shared by the translation engine and by
// every converter, which add their counts to a caller's record.
#pragma once

#include <cstdint>

// Status of the string API (u32): 0 success, 0x600 range failures.
using wpkSTRStatus = std::uint32_t;
inline constexpr wpkSTRStatus wpkSTRSuccess = 0;
inline constexpr wpkSTRStatus wpkSTRFailure = 0x600;          // bad argument or failure
inline constexpr wpkSTRStatus wpkSTROutputTooSmall = 0x601;   // output cut at the room
inline constexpr wpkSTRStatus wpkSTRNotFound = 0x608;         // no such extra data, end of text
inline constexpr wpkSTRStatus wpkSTRNoTable = 0x60C;          // table or sub-session missing
inline constexpr wpkSTRStatus wpkSTROutOfMemory = 0x613;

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
