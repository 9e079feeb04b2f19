// The CRC-16 with which MacBinary headers are sealed, in the byte order
// they store it.
#pragma once

#include "tavorn_types.h"

// CRC-16/XMODEM of `length` bytes continued from `start`.  Both the start
// value and the result keep the CRC's high byte in their lower-addressed
// byte, so that the result stored as it is writes the CRC high byte first.
WORD mbcrc(const BYTE* data, DWORD length, WORD start);

// The CRC step value of one byte (its CRC from 0), in numeric order.
WORD getval(DWORD byte);
