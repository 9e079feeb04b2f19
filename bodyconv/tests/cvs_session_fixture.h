// Test fixture of the library's sessions: the program directory on
// LD_LIBRARY_PATH (where the library finds its resource file and the
// character set services their table library, as in a server's tasks),
// one open session, closed at the end; with CvsWorkDirTest, a private
// work directory configured as the session's work path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cmem.h"
#include "cstlb.h"
#include "dosmod_internal.h"
#include "wpcvs.h"

class CvsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("MAILRELAY_BIN");
    ASSERT_NE(bin, nullptr);
    setenv("LD_LIBRARY_PATH", bin, 1);
    dosres::ResetForTest();
    ASSERT_EQ(wpCVSOpenSession(&session_), 0u);
    ASSERT_NE(session_, 0u);
  }
  void TearDown() override {
    if (session_) {
      EXPECT_EQ(wpCVSCloseSession(session_), 0u);
    }
    EXPECT_EQ(cMemIsInitialized(), 0) << "a session's memory count was left behind";
  }
  std::uint32_t session_ = 0;
};

class CvsWorkDirTest : public CvsSessionTest {
 protected:
  void SetUp() override {
    CvsSessionTest::SetUp();
    char tmpl[] = "/tmp/cvs_workdir_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(wpCVSSetConfig(session_, 20, 0, dir_.c_str()), 0u);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CvsSessionTest::TearDown();
  }
  // The regular files in the work directory.
  std::size_t WorkFiles() {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::string dir_;
};
