// The Unicode transformation routines of libcharsvc: UTF-8 (sequences of up
// to six bytes), UTF-16 surrogate pairs, UCS-4 and UTF-7.  The translate
// functions of the UTF-7 and UTF-8 charsets use the UCS-2 routines; all are
// exported.
//
// Every routine takes the source position by reference (advanced past what
// was converted), the source end, the target position by reference
// (advanced past what was written) and the target end.  A null source end
// or target end means unbounded; without terminator mode a null source
// end means an empty source.
// UCS-2 text is a byte buffer of 16-bit units in host byte order at any
// alignment.  A unit or value is written only when all its bytes fit.
//
// UTF-8 input is checked: a sequence with a bad trail byte, an overlong form
// or a surrogate gives U+FFFD for its longest valid beginning, and reading
// goes on at the offending byte.  An unpaired surrogate is written to UTF-8
// as U+FFFD, so the output is always well-formed.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the routines.
enum UtfResult : int {
  kUtfConverted = 0,      // the whole source was converted
  kUtfSourceCorrupt = 1,  // UTF-7 input was corrupt; the conversion went on to the end
  kUtfSourceStopped = 2,  // a terminator, or a UTF-8 sequence running past the source end
  kUtfTargetFull = 3,     // the target is full
};

// UCS-4 values to UTF-16 units; above U+10FFFF gives U+FFFD.
int ConvertUCS4toUTF16(const std::uint32_t** source, const std::uint32_t* sourceEnd,
                       std::uint16_t** target, const std::uint16_t* targetEnd);
// UTF-16 units to UCS-4 values; surrogate pairs are combined, lone ones kept.
int ConvertUTF16toUCS4(const std::uint16_t** source, const std::uint16_t* sourceEnd,
                       std::uint32_t** target, const std::uint32_t* targetEnd);
// UTF-16 units to UTF-8 bytes.
int ConvertUTF16toUTF8(const std::uint16_t** source, const std::uint16_t* sourceEnd,
                       std::uint8_t** target, const std::uint8_t* targetEnd);
// UTF-8 bytes to UTF-16 units; 0x10000 and above become a surrogate pair.
int ConvertUTF8toUTF16(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                       std::uint16_t** target, const std::uint16_t* targetEnd);
// UCS-4 values to UTF-8 bytes; surrogate pairs among the values are combined.
int ConvertUCS4toUTF8(const std::uint32_t** source, const std::uint32_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd);
// UTF-8 bytes to UCS-4 values.
int ConvertUTF8toUCS4(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint32_t** target, const std::uint32_t* targetEnd);
// UCS-2 to UTF-8; stopAtNul: a zero unit ends the source (position after it).
int ConvertUCS2toUTF8(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd, int stopAtNul);
// UTF-8 to UCS-2, 0x10000 and above as U+FFFD; stopAtNul: a zero byte ends
// the source (position on it).
int ConvertUTF8toUCS2(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd, int stopAtNul);
// UCS-2 to UTF-7; optionalDirect writes the optional characters directly,
// alwaysClose ends every base64 run with "-".
int ConvertUCS2toUTF7(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd,
                      int optionalDirect, int alwaysClose, int stopAtNul);
// UTF-7 to UCS-2; kUtfSourceCorrupt when the input was malformed.
int ConvertUTF7toUCS2(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd, int stopAtNul);

// Bytes the UCS-2 to UTF-8 or UTF-7 conversion of the whole source would
// write (terminator excluded); lets a caller report the room it needs.
std::size_t MeasureUCS2toUTF8(const std::uint8_t* source, const std::uint8_t* sourceEnd, int stopAtNul);
std::size_t MeasureUCS2toUTF7(const std::uint8_t* source, const std::uint8_t* sourceEnd,
                              int optionalDirect, int alwaysClose, int stopAtNul);
// Units (not bytes) the UTF-8 or UTF-7 to UCS-2 conversion would write.
std::size_t MeasureUTF8toUCS2(const std::uint8_t* source, const std::uint8_t* sourceEnd, int stopAtNul);
std::size_t MeasureUTF7toUCS2(const std::uint8_t* source, const std::uint8_t* sourceEnd, int stopAtNul);

// The UTF-7 character tables (128 entries each).
extern const std::uint8_t mustshiftsafe[128];  // 1: must be base64-encoded
extern const std::uint8_t mustshiftopt[128];   // the same, optional characters direct
extern const std::int8_t invbase64[128];       // value of a base64 character, else -1
// Rebuilds the three tables' values from the character strings into the
// given arrays (the constants above hold the same values).
void tabinit(std::uint8_t safe[128], std::uint8_t opt[128], std::int8_t inv[128]);
