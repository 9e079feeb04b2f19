// Test fixture of the character set services: a private directory, a table
// library file written there from synthetic tables and selected as the only
// candidate, and sessions closed at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cssession.h"
#include "cstlb.h"
#include "tlb_writer.h"

class CharsvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/charsvc_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    wpSTRIResetTLBForTests();
  }
  void TearDown() override {
    for (wpSTRSession s : sessions_) wpSTRCloseStrSession(s);
    wpSTRIResetTLBForTests();
    std::filesystem::remove_all(dir_);
  }
  // Writes the tables as the table library and makes it the only candidate.
  std::string install(const std::vector<tlbw::Table>& tables) { return install_bytes(tlbw::build(tables)); }
  std::string install_bytes(const std::vector<std::uint8_t>& bytes) {
    wpSTRIResetTLBForTests();
    std::string path = dir_ + "/krvcsx13.tlb";
    tlbw::write_file(path, bytes);
    const char* names[] = {path.c_str(), nullptr};
    EXPECT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
    return path;
  }
  // Opens a session (how -2 with four letters, or null for any locale).
  wpSTRSession open(CSID cs, const char* ctryLang = nullptr) {
    wpSTRSession h = 0;
    EXPECT_EQ(wpSTROpenStrSession(&h, -2, ctryLang, cs), 0u);
    if (h) sessions_.push_back(h);
    return h;
  }
  std::string dir_;
  std::vector<wpSTRSession> sessions_;
};
