// CRC-16/XMODEM: the standard check value and continuation from a start.
#include <gtest/gtest.h>

#include <cstring>

#include "oscrc.h"

TEST(Crc16, CheckValueAndContinuation) {
  const char* text = "123456789";
  const auto* bytes = reinterpret_cast<const BYTE*>(text);
  EXPECT_EQ(OSCrc16(bytes, 9, 0), 0x31C3);
  EXPECT_EQ(OSCrc16(bytes, 0, 0x1234), 0x1234);
  // A CRC over two pieces, the second started from the first's CRC, is the
  // CRC of the whole.
  EXPECT_EQ(OSCrc16(bytes + 4, 5, OSCrc16(bytes, 4, 0)), 0x31C3);
}
