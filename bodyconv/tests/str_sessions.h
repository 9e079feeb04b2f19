// Test fixture: string sessions of KMBCS (the rich-text charset), UCS-2 and
// US-ASCII over the table library the build writes into its program
// directory, closed at the end; and UCS-2 text as bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cssession.h"
#include "cstlb.h"

class StrSessionsTest : public ::testing::Test {
 protected:
  static std::string TablePath() {
    const char* bin = std::getenv("MAILRELAY_BIN");
    return std::string(bin ? bin : ".") + "/krvcsx13.tlb";
  }
  void SetUp() override {
    static std::string path = TablePath();
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << "no table library at " << path;
    const char* names[] = {path.c_str(), nullptr};
    wpSTRIResetTLBForTests();
    ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
    ASSERT_EQ(wpSTROpenStrSession(&kmbcs_, -2, nullptr, CSID_KMBCS), 0u);
    ASSERT_EQ(wpSTROpenStrSession(&ucs2_, -2, nullptr, CSID_UCS2), 0u);
    ASSERT_EQ(wpSTROpenStrSession(&ascii_, -2, nullptr, CSID_ASCII), 0u);
  }
  void TearDown() override {
    if (kmbcs_) wpSTRCloseStrSession(kmbcs_);
    if (ucs2_) wpSTRCloseStrSession(ucs2_);
    if (ascii_) wpSTRCloseStrSession(ascii_);
  }
  // UCS-2 bytes (host order) of an ASCII or Latin-1 text given as UTF-16.
  static std::vector<std::uint8_t> U(const std::u16string& s) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
      out.push_back(static_cast<std::uint8_t>(c & 0xFF));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
  }
  wpSTRSession kmbcs_ = 0, ucs2_ = 0, ascii_ = 0;
};
