// Shared by the converter fuzz targets: the input copied into a buffer of
// its exact size (so that a read past it is caught), terminated or not, and
// output buffers with canary bytes behind the room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

inline constexpr std::size_t kFuzzMaxInput = 4096;
inline constexpr std::uint8_t kFuzzCanary = 0xA5;
inline constexpr std::size_t kFuzzCanaries = 16;

// The input as an exact-size heap buffer, optionally with a terminator.
inline std::vector<std::uint8_t> FuzzInput(const std::uint8_t* data, std::size_t size, bool terminate) {
  if (size > kFuzzMaxInput) size = kFuzzMaxInput;
  std::vector<std::uint8_t> in(data, data + size);
  if (terminate) {
    for (auto& b : in)
      if (b == 0) b = 1;
    in.push_back(0);
  }
  in.shrink_to_fit();
  return in;
}

// An output buffer of room bytes followed by canaries.
struct FuzzOutput {
  std::vector<std::uint8_t> buf;
  std::size_t room;
  explicit FuzzOutput(std::size_t r) : buf(r + kFuzzCanaries, kFuzzCanary), room(r) {}
  std::uint8_t* data() { return buf.data(); }
  // Aborts when anything was written past the room.
  void CheckCanaries() const {
    for (std::size_t i = room; i < buf.size(); ++i)
      if (buf[i] != kFuzzCanary) std::abort();
  }
};
