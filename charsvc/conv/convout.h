// A bounded output for the code converters of libcharsvc: characters are
// written whole while they fit before the room kept back for the
// terminator, and everything is counted, so that a caller learns the room
// the whole conversion needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "xlate_detail.h"

struct CappedOut {
  static constexpr std::size_t kShortBytes = 4;  // characters copied byte by byte
  std::uint8_t* target;
  std::size_t limit;        // bytes usable for text (room less the terminator)
  bool noRoom;              // room 0: not even the terminator fits
  std::size_t written = 0;  // bytes in the target
  std::size_t needed = 0;   // bytes the conversion produced so far
  bool full = false;        // something did not fit; nothing more is written

  CappedOut(std::uint8_t* t, std::uint32_t room)
      : target(t),
        limit(room == kRoomUnbounded ? SIZE_MAX : (room == 0 ? 0 : room - 1)),
        noRoom(room == 0 || t == nullptr) {}

  // Writes one character's bytes when they all fit; counts them anyway.
  void Put(const std::uint8_t* bytes, std::size_t n) {
    needed += n;
    if (!full && !noRoom && limit - written >= n) {
      if (n <= kShortBytes) {
        for (std::size_t i = 0; i < n; ++i) target[written + i] = bytes[i];  // most characters: no call
      } else {
        std::memcpy(target + written, bytes, n);
      }
      written += n;
    } else {
      full = true;
    }
  }
  void Put(std::initializer_list<std::uint8_t> bytes) { Put(bytes.begin(), bytes.size()); }
  // Writes n characters of one byte each as far as they fit, as n calls of
  // Put would; counts them all.
  void PutEach(const std::uint8_t* bytes, std::size_t n) {
    needed += n;
    const std::size_t fit = full || noRoom ? 0 : std::min(n, limit - written);
    if (fit > 0) std::memcpy(target + written, bytes, fit);
    written += fit;
    if (fit < n) full = true;
  }
  // Takes back everything produced from position pos on.
  void CutAt(std::size_t pos) {
    if (written > pos) written = pos;
    needed = pos;
    full = written < needed;
  }
  // Terminates the target; 0x601 when something did not fit.
  wpkSTRStatus Finish() {
    if (noRoom) return wpkSTROutputTooSmall;
    target[written] = 0;
    return full ? wpkSTROutputTooSmall : wpkSTRSuccess;
  }
};
