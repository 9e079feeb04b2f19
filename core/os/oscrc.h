// CRC-16 with polynomial 0x1021, most significant bit first, no reflection
// and no final exclusive-or (the XMODEM variant), as MacBinary headers
// carry it.
#pragma once

#include <cstddef>

#include "tavorn_types.h"

// The CRC of `length` bytes continued from `start` (0 for a fresh CRC).
WORD OSCrc16(const BYTE* data, std::size_t length, WORD start);
