// The MacBinary CRC: stored high byte first, continued from a stored start,
// and random data checked against Python's binascii.crc_hqx.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "mbcrc.h"
#include "oracle_util.h"

namespace {

std::string Hex(const BYTE* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s.empty() ? "-" : s;
}

// A stored CRC as the oracle reads it: its bytes in memory order.
std::string Stored(WORD v) {
  BYTE b[2];
  std::memcpy(b, &v, sizeof b);
  return Hex(b, 2);
}

}  // namespace

TEST(MacBinaryCrc, StoredHighByteFirst) {
  const BYTE digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const WORD crc = mbcrc(digits, sizeof digits, 0);
  BYTE stored[2];
  std::memcpy(stored, &crc, sizeof stored);
  EXPECT_EQ(stored[0], 0x31);
  EXPECT_EQ(stored[1], 0xC3);
  // Zero bytes leave the start as it is; a CRC continues from a stored one.
  EXPECT_EQ(mbcrc(digits, 0, 0xBEEF), 0xBEEF);
  EXPECT_EQ(mbcrc(digits + 4, 5, mbcrc(digits, 4, 0)), crc);
  EXPECT_EQ(getval(0), 0);
  EXPECT_EQ(getval(1), 0x1021);
  EXPECT_EQ(getval(0x180), getval(0x80));  // only the low byte counts
}

TEST(MacBinaryCrc, AgreesWithPython) {
  std::mt19937 rng(124);
  std::ostringstream cases;
  for (int i = 0; i < 500; ++i) {
    std::vector<BYTE> data(std::uniform_int_distribution<int>(0, 300)(rng));
    for (BYTE& b : data) b = static_cast<BYTE>(rng());
    const WORD start = i % 3 == 0 ? 0 : static_cast<WORD>(rng());
    cases << "crc " << Hex(data.data(), data.size()) << ' ' << Stored(start) << ' '
          << Stored(mbcrc(data.data(), static_cast<DWORD>(data.size()), start)) << '\n';
  }
  for (DWORD b = 0; b < 256; ++b) {
    const BYTE byte = static_cast<BYTE>(b);
    const WORD v = getval(b);
    const BYTE numeric[2] = {static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
    cases << "crc " << Hex(&byte, 1) << " 0000 " << Hex(numeric, 2) << '\n';
  }
  const i18ntest::OracleVerdict v = i18ntest::RunOracle(cases.str());
  EXPECT_TRUE(v.passed) << v.output;
  EXPECT_NE(v.output.find("checked 756"), std::string::npos) << v.output;
}
