// The main of every test binary: gives the tests the build's bin directory
// (MAILRELAY_BIN) and the source root (MAILRELAY_SOURCE) unless the
// environment already names them, so that a test binary run by hand finds
// the programs and scripts just as under CTest; registers the relay's
// string table, as every program does at start; then runs the tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "strtable.h"

int main(int argc, char** argv) {
  setenv("MAILRELAY_BIN", MAILRELAY_TEST_BIN_DIR, 0);
  setenv("MAILRELAY_SOURCE", MAILRELAY_TEST_SOURCE_DIR, 0);
  MTARegisterTexts();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
