// CRC-16/XMODEM.  See oscrc.h.
#include "oscrc.h"

namespace {
// Works bit by bit without a table: each byte enters the top half, then eight shifts fold in the
// polynomial.
constexpr WORD kPolynomial = 0x1021;
}

WORD OSCrc16(const BYTE* data, std::size_t length, WORD start) {
  WORD crc = start;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<WORD>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<WORD>((crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1);
  }
  return crc;
}
