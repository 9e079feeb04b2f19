// Helpers shared by the UTF routines of libcharsvc: the UTF-8 sequence
// reader and writer, UCS-2 unit access and a byte target that writes within
// its room or only counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace utfint {

inline constexpr std::uint32_t kReplacement = 0xFFFD;
inline constexpr std::size_t kUtf8MaxBytes = 6;

enum SeqKind {
  kSeqChar,       // a well-formed sequence; value and length set
  kSeqInvalid,    // ill-formed; length = its longest valid beginning (at least 1)
  kSeqTruncated,  // well-formed so far but running past the source end
};

// Reads one UTF-8 sequence at s (end null: unbounded, stops at the first
// byte that cannot continue the sequence, a NUL included).
SeqKind ReadUtf8(const std::uint8_t* s, const std::uint8_t* end, std::uint32_t& value, std::size_t& length);
// Writes value as UTF-8 (U+FFFD for a surrogate or above 0x7FFFFFFF); returns the length.
std::size_t WriteUtf8(std::uint32_t value, std::uint8_t out[kUtf8MaxBytes]);

// True when a whole UCS-2 unit lies at s before end (end null: unbounded).
inline bool UnitAvailable(const std::uint8_t* s, const std::uint8_t* end) {
  return end == nullptr || (s < end && end - s >= 2);
}
inline std::uint16_t ReadUnit(const std::uint8_t* s) {
  std::uint16_t u;
  std::memcpy(&u, s, 2);
  return u;
}

// A byte target: writes within [pos, end) (end null: unbounded), or, when
// built without a buffer, only counts what would be written.
struct ByteOut {
  std::uint8_t* pos = nullptr;
  const std::uint8_t* end = nullptr;
  bool countOnly = true;
  std::size_t counted = 0;

  ByteOut() = default;
  ByteOut(std::uint8_t* p, const std::uint8_t* e) : pos(p), end(e), countOnly(false) {}

  // Bytes that may still be written (SIZE_MAX: no limit).
  std::size_t Space() const {
    return countOnly || end == nullptr ? SIZE_MAX : static_cast<std::size_t>(end - pos);
  }
  bool Fits(std::size_t n) const {
    return countOnly || end == nullptr || static_cast<std::size_t>(end - pos) >= n;
  }
  // Writes n bytes when all fit; false (nothing written) otherwise.
  bool Put(const std::uint8_t* bytes, std::size_t n) {
    if (!Fits(n)) return false;
    if (countOnly) {
      counted += n;
    } else {
      for (std::size_t i = 0; i < n; ++i) pos[i] = bytes[i];  // a few bytes: no call
      pos += n;
    }
    return true;
  }
  bool PutByte(std::uint8_t b) { return Put(&b, 1); }
  bool PutUnit(std::uint16_t u) {
    std::uint8_t b[2];
    std::memcpy(b, &u, 2);
    return Put(b, 2);
  }
};

}  // namespace utfint
