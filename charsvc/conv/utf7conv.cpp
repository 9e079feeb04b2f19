// UTF-7 routines of libcharsvc (see utfconv.h): UCS-2 to UTF-7 and back,
// with the character tables they use.
#include <cstring>

#include "utfconv.h"
#include "utfinternal.h"

using namespace utfint;

namespace {

// The four strings sort the ASCII characters for the encoder. No string but kBase64 contains "+",
// and the backslash and "~" appear in none, so all three count as must-shift in both tables. The
// order of kBase64 matters: a character's index is its 6-bit value.
constexpr char kDirect[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:?";
constexpr char kSpaces[] = " \t\r\n";
constexpr char kOptional[] = "!\"#$%&*;<=>@[]^_`{|}";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the tables at compile time from the character strings.
struct Utf7Tables {
  // In safe and opt, 1 means that the character cannot stand for itself outside a run. The two
  // differ only for the kOptional characters.
  std::uint8_t safe[128]{};
  std::uint8_t opt[128]{};
  std::int8_t inv[128]{};
  constexpr Utf7Tables() {
    for (int i = 0; i < 128; ++i) {
      // Every entry starts as must-shift and not base64, so control characters left out of
      // kSpaces, zero among them, get encoded.
      safe[i] = 1;
      opt[i] = 1;
      inv[i] = -1;
    }
    for (const char* p = kDirect; *p; ++p) safe[static_cast<int>(*p)] = opt[static_cast<int>(*p)] = 0;
    for (const char* p = kSpaces; *p; ++p) safe[static_cast<int>(*p)] = opt[static_cast<int>(*p)] = 0;
    for (const char* p = kOptional; *p; ++p) opt[static_cast<int>(*p)] = 0;
    for (int i = 0; kBase64[i]; ++i) inv[static_cast<int>(kBase64[i])] = static_cast<std::int8_t>(i);
  }
};
constexpr Utf7Tables kTables;

// The bound is tested first because inv has only 128 entries and callers pass full 16-bit units or
// raw bytes.
bool IsBase64(std::uint32_t c) { return c < 128 && kTables.inv[c] >= 0; }

// The encoder over a target that writes within its room or only counts.
int Ucs2ToUtf7(const std::uint8_t** source, const std::uint8_t* sourceEnd, ByteOut& out,
               bool optionalDirect, bool alwaysClose, bool stopAtNul) {
  // The source position is left untouched here.
  if (sourceEnd == nullptr && !stopAtNul) return kUtfConverted;  // counted and empty
  const std::uint8_t* mustShift = optionalDirect ? kTables.opt : kTables.safe;
  const std::uint8_t* s = *source;
  bool inRun = false;
  std::uint32_t bits = 0;  // pending bits, the newest at the low end
  int bitCount = 0;
  int result = kUtfConverted;

  // Pads the pending bits to whole 6-bit groups and writes them.
  auto flushRun = [&]() -> bool {
    // A unit adds 16 bits, so 4, 2 or 0 bits stay pending after whole groups. U+00A3 gives groups
    // 0 and 10 ("AK") with 0011 left over; shifted left by 2 that is 12, "M", so the run reads
    // "+AKM".
    if (bitCount > 0) {
      bits <<= (6 - bitCount);
      bitCount = 0;
      if (!out.PutByte(static_cast<std::uint8_t>(kBase64[bits & 0x3F]))) return false;
    }
    bits = 0;
    return true;
  };
  // Ends a run before next (or at the end of the source, next < 0).
  auto endRun = [&](int next) -> bool {
    if (!flushRun()) return false;
    inRun = false;
    // Without the hyphen a decoder would take a following base64 character as part of the run, or
    // swallow a literal "-" as the closing mark. U+00A3 before "1" gives "+AKM-1", but before a
    // space the space itself ends the run.
    if (alwaysClose || (next >= 0 && (IsBase64(static_cast<std::uint32_t>(next)) || next == '-')))
      return out.PutByte('-');
    return true;
  };

  while (UnitAvailable(s, sourceEnd)) {
    const std::uint16_t c = ReadUnit(s);
    s += 2;
    if (stopAtNul && c == 0) break;
    const bool shift = c > 127 || mustShift[c] != 0;
    if (!shift) {
      // The run has to be flushed and closed before the direct character goes out, since its last
      // bits are still pending.
      if (inRun && !endRun(c)) { result = kUtfTargetFull; break; }
      if (!out.PutByte(static_cast<std::uint8_t>(c))) { result = kUtfTargetFull; break; }
      continue;
    }
    if (!inRun) {
      if (!out.PutByte('+')) { result = kUtfTargetFull; break; }
      // Outside a run a plus sign is written as "+-" and opens no run. Inside a run it is encoded
      // in base64 like any other shifted unit.
      if (c == '+') {
        if (!out.PutByte('-')) { result = kUtfTargetFull; break; }
        continue;
      }
      inRun = true;
    }
    // At most 4 bits are pending here, so the accumulator never holds more than 20 of its 32 bits.
    bits = (bits << 16) | c;
    bitCount += 16;
    bool full = false;
    while (bitCount >= 6) {
      bitCount -= 6;
      if (!out.PutByte(static_cast<std::uint8_t>(kBase64[(bits >> bitCount) & 0x3F]))) { full = true; break; }
    }
    bits &= (1u << bitCount) - 1;
    if (full) { result = kUtfTargetFull; break; }
  }
  // Reached both at the source end and after a terminator. With no next character, the closing
  // hyphen appears only when alwaysClose is set.
  if (result == kUtfConverted && inRun && !endRun(-1)) result = kUtfTargetFull;
  *source = s;
  return result;
}

// The decoder over a target that writes within its room or only counts.
int Utf7ToUcs2(const std::uint8_t** source, const std::uint8_t* sourceEnd, ByteOut& out, bool stopAtNul) {
  // With neither an end nor a terminator to look for, the loop below would have nothing to stop
  // it.
  if (sourceEnd == nullptr && !stopAtNul) return kUtfConverted;  // counted and empty
  const std::uint8_t* s = *source;
  bool inRun = false;
  bool runEmpty = true;     // no base64 character read since "+"
  bool runProduced = false; // the run gave at least one unit
  std::uint32_t bits = 0;
  int bitCount = 0;
  bool corrupt = false;
  int result = kUtfConverted;

  auto closeRun = [&]() {
    // A run must give at least one unit, and the bits left after its last unit must be zero
    // padding. "AKM" holds 18 bits: 16 make U+00A3 and the 2 left over are zero, so the run is
    // well formed.
    if (!runProduced || (bits & ((1u << bitCount) - 1)) != 0) corrupt = true;
    inRun = false;
    bits = 0;
    bitCount = 0;
  };

  while (sourceEnd == nullptr || s < sourceEnd) {
    const std::uint8_t c = *s++;
    if (stopAtNul && c == 0) break;  // the position goes past the terminator
    if (inRun) {
      if (IsBase64(c)) {
        runEmpty = false;
        bits = (bits << 6) | static_cast<std::uint32_t>(kTables.inv[c]);
        bitCount += 6;
        // At most 15 bits wait before a character adds 6, so one character completes at most one
        // unit and leaves no more than 5 bits.
        if (bitCount >= 16) {
          bitCount -= 16;
          const std::uint16_t unit = static_cast<std::uint16_t>(bits >> bitCount);
          bits &= (1u << bitCount) - 1;
          if (!out.PutUnit(unit)) { result = kUtfTargetFull; break; }
          runProduced = true;
        }
        continue;
      }
      if (runEmpty && c == '-') {  // "+-" is a plus sign
        inRun = false;
        if (!out.PutUnit('+')) { result = kUtfTargetFull; break; }
        continue;
      }
      // A character other than the hyphen ends the run and then falls through to be handled as
      // direct text.
      closeRun();
      if (c == '-') continue;  // the hyphen that closes a run is consumed
    }
    // Only reached outside a run, because within one "+" is a base64 character.
    if (c == '+') {
      inRun = true;
      runEmpty = true;
      runProduced = false;
      continue;
    }
    // Such a byte is still passed on as a unit of the same value; only the final result records
    // the fault.
    if (c > 127) corrupt = true;
    if (!out.PutUnit(c)) { result = kUtfTargetFull; break; }
  }
  if (result == kUtfConverted && inRun) closeRun();
  *source = s;
  // A full target takes precedence over corruption in the result.
  if (result == kUtfConverted && corrupt) result = kUtfSourceCorrupt;
  return result;
}

}  // namespace

const std::uint8_t mustshiftsafe[128] = {
#define R(i) kTables.safe[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
    R8(0), R8(8), R8(16), R8(24), R8(32), R8(40), R8(48), R8(56),
    R8(64), R8(72), R8(80), R8(88), R8(96), R8(104), R8(112), R8(120)};
#undef R
// R8 looks up R only when it is expanded, so redefining R alone points the same R8 at the next
// table.
#define R(i) kTables.opt[i]
const std::uint8_t mustshiftopt[128] = {
    R8(0), R8(8), R8(16), R8(24), R8(32), R8(40), R8(48), R8(56),
    R8(64), R8(72), R8(80), R8(88), R8(96), R8(104), R8(112), R8(120)};
#undef R
#define R(i) kTables.inv[i]
const std::int8_t invbase64[128] = {
    R8(0), R8(8), R8(16), R8(24), R8(32), R8(40), R8(48), R8(56),
    R8(64), R8(72), R8(80), R8(88), R8(96), R8(104), R8(112), R8(120)};
#undef R
#undef R8

// Each array must have room for 128 entries; all are overwritten.
void tabinit(std::uint8_t safe[128], std::uint8_t opt[128], std::int8_t inv[128]) {
  std::memcpy(safe, kTables.safe, 128);
  std::memcpy(opt, kTables.opt, 128);
  std::memcpy(inv, kTables.inv, 128);
}

int ConvertUCS2toUTF7(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd,
                      int optionalDirect, int alwaysClose, int stopAtNul) {
  // The target position is handed back from this object even when the target filled up, so the
  // caller sees how much was written.
  ByteOut out(*target, targetEnd);
  const int result = Ucs2ToUtf7(source, sourceEnd, out, optionalDirect != 0, alwaysClose != 0, stopAtNul != 0);
  *target = out.pos;
  return result;
}

int ConvertUTF7toUCS2(const std::uint8_t** source, const std::uint8_t* sourceEnd,
                      std::uint8_t** target, const std::uint8_t* targetEnd, int stopAtNul) {
  ByteOut out(*target, targetEnd);
  const int result = Utf7ToUcs2(source, sourceEnd, out, stopAtNul != 0);
  *target = out.pos;
  return result;
}

// Runs the real encoder over a counting target, so the figure follows the same run and hyphen
// rules. Only the local copy of source advances.
std::size_t MeasureUCS2toUTF7(const std::uint8_t* source, const std::uint8_t* sourceEnd,
                              int optionalDirect, int alwaysClose, int stopAtNul) {
  ByteOut out;
  Ucs2ToUtf7(&source, sourceEnd, out, optionalDirect != 0, alwaysClose != 0, stopAtNul != 0);
  return out.counted;
}

std::size_t MeasureUTF7toUCS2(const std::uint8_t* source, const std::uint8_t* sourceEnd, int stopAtNul) {
  ByteOut out;
  Utf7ToUcs2(&source, sourceEnd, out, stopAtNul != 0);
  // The decoder emits two bytes per unit, so half the byte count is the number of units.
  return out.counted / 2;
}
