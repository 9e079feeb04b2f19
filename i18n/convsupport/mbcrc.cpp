// CRC-16 of MacBinary headers, through the core's CRC.  See mbcrc.h.
#include "mbcrc.h"

#include <cstring>

#include "oscrc.h"

namespace {

// Numeric value of a u16 that holds the high byte at its lower address.
WORD FromStored(WORD stored) {
  BYTE b[2];
  std::memcpy(b, &stored, sizeof b);
  return static_cast<WORD>(b[0] << 8 | b[1]);
}

WORD ToStored(WORD value) {
  const BYTE b[2] = {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  WORD stored;
  std::memcpy(&stored, b, sizeof stored);
  return stored;
}

}  // namespace

WORD mbcrc(const BYTE* data, DWORD length, WORD start) {
  return ToStored(OSCrc16(data, length, FromStored(start)));
}

WORD getval(DWORD byte) {
  const BYTE b = static_cast<BYTE>(byte);
  return OSCrc16(&b, 1, 0);
}
