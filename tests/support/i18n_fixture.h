// Test fixture of the i18n layer: a fresh data directory (its "tavorn.ini"
// holds the alias variables) that is also the working directory (where
// language information files are read), the table library the build
// writes, and an open handle closed at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cssession.h"
#include "cstlb.h"
#include "i18n_internal.h"
#include "osenv.h"

class I18nTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("MAILRELAY_BIN");
    static std::string path = std::string(bin ? bin : ".") + "/krvcsx13.tlb";
    const char* names[] = {path.c_str(), nullptr};
    wpSTRIResetTLBForTests();
    ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  }
  void SetUp() override {
    char tmpl[] = "/tmp/i18ntestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    std::ofstream(dir_ + "/tavorn.ini") << "Directory=" << dir_ << "\n";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(MTAi18nClose(handle_), MTAi18nE_Success);
    }
    if (!oldCwd_.empty()) {
      EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Opens the handle of the test.
  MTAi18nHandle* Open() {
    EXPECT_EQ(MTAi18nOpen(&handle_), MTAi18nE_Success);
    return handle_;
  }
  // Writes "lpack<name>.lif" into the working directory.
  void WriteLif(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/lpack" + name + ".lif") << text;
  }
  // The names of the loaded languages, joined by ','.
  std::string Languages() const {
    std::string s;
    for (std::uint32_t i = 0; i < handle_->languageCount; ++i) s += (i ? "," : "") + std::string(handle_->languages[i].name);
    return s;
  }
  std::string dir_;
  std::string oldCwd_;
  MTAi18nHandle* handle_ = nullptr;
};
