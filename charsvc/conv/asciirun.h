// Runs of ASCII eight bytes or four UCS-2 units at a time, for the
// converters and the translation engine: the length of a run and its copy
// between bytes and UCS-2 units (host byte order, any alignment).  Text is
// mostly ASCII, and a character at a time is most of what these runs cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace asciirun {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
inline constexpr std::uint64_t kEachUnit = 0x0001000100010001ull;
inline constexpr std::uint64_t kByteTops = kEachByte * 0x80;
inline constexpr std::uint64_t kUnitTops = kEachUnit * 0x8000;

// The eight bytes at p (any alignment) as one word in host order.
inline std::uint64_t Load(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Eight bytes all below 0x80.
inline bool AllAscii(std::uint64_t w) { return (w & kByteTops) == 0; }
// Of eight bytes below 0x80, one below n (n at most 0x80): the first such
// byte borrows into its top bit, and no lane before it borrows.
inline bool AnyByteBelow(std::uint64_t w, std::uint8_t n) { return ((w - kEachByte * n) & ~w & kByteTops) != 0; }
// Four units all below 0x80.
inline bool AllAsciiUnits(std::uint64_t w) { return (w & (kEachUnit * 0xFF80)) == 0; }
// Of four units below 0x80, one below n (n at most 0x80), as AnyByteBelow.
inline bool AnyUnitBelow(std::uint64_t w, std::uint16_t n) { return ((w - kEachUnit * n) & ~w & kUnitTops) != 0; }

// TAB, LF, CR and 0x20 to 0x7F: the characters that every table carries as
// they are.
inline bool IsPlain(std::uint32_t c) { return (c >= 0x20 && c <= 0x7F) || c == 0x09 || c == 0x0A || c == 0x0D; }

// Four bytes at s as four units at out (the same in either byte order:
// each byte moves to the low half of its own unit).
inline void WidenFour(const std::uint8_t* s, std::uint8_t* out) {
  std::uint32_t x;
  std::memcpy(&x, s, 4);
  std::uint64_t w = x;
  w = (w | (w << 16)) & 0x0000FFFF0000FFFFull;
  w = (w | (w << 8)) & 0x00FF00FF00FF00FFull;
  std::memcpy(out, &w, 8);
}
// Four units below 0x100 at s as four bytes at out.
inline void NarrowFour(const std::uint8_t* s, std::uint8_t* out) {
  std::uint64_t w = Load(s);
  w = (w | (w >> 8)) & 0x0000FFFF0000FFFFull;
  w = (w | (w >> 16)) & 0xFFFFFFFFull;
  const auto x = static_cast<std::uint32_t>(w);
  std::memcpy(out, &x, 4);
}

// n bytes at s, each below 0x100, as n units at out.
inline void WidenBytes(const std::uint8_t* s, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) WidenFour(s + i, out + 2 * i);
  for (; i < n; ++i) {
    const std::uint16_t u = s[i];
    std::memcpy(out + 2 * i, &u, 2);
  }
}
// n units at s, each below 0x100, as n bytes at out.
inline void NarrowUnits(const std::uint8_t* s, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) NarrowFour(s + 2 * i, out + i);
  for (; i < n; ++i) {
    std::uint16_t u;
    std::memcpy(&u, s + 2 * i, 2);
    out[i] = static_cast<std::uint8_t>(u);
  }
}

// Bytes at the start of s (at most n, all of them readable) that are
// IsPlain.
inline std::size_t PlainBytes(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (;;) {
    while (i + 8 <= n) {
      const std::uint64_t w = Load(s + i);
      if (!AllAscii(w) || AnyByteBelow(w, 0x20)) break;
      i += 8;
    }
    // The word that stopped the loop, byte by byte.
    const std::size_t stop = i + 8 < n ? i + 8 : n;
    for (; i < stop; ++i)
      if (!IsPlain(s[i])) return i;
    if (i >= n) return n;
  }
}
// Units at the start of s (at most n, all of them readable) that are
// IsPlain.
inline std::size_t PlainUnits(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (;;) {
    while (i + 4 <= n) {
      const std::uint64_t w = Load(s + 2 * i);
      if (!AllAsciiUnits(w) || AnyUnitBelow(w, 0x20)) break;
      i += 4;
    }
    const std::size_t stop = i + 4 < n ? i + 4 : n;
    for (; i < stop; ++i) {
      std::uint16_t u;
      std::memcpy(&u, s + 2 * i, 2);
      if (!IsPlain(u)) return i;
    }
    if (i >= n) return n;
  }
}

}  // namespace asciirun
