// A fresh data directory and a private shared arena for framework tests:
// the shared block can then be created in-process and seen by forked
// children.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mta_ctx.h"
#include "osenv.h"
#include "osmem.h"

class FrameworkEnv : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    char tmpl[] = "/tmp/mtafwXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    const char* pairs[] = {"Directory", dir.c_str(), "Domain", "test.example"};
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 2), NOERROR);
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
  }

  void TearDown() override {
    if (pGlobCtx != nullptr) MTADestroyGlobal(pGlobCtx);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The shared block with `slots` task slots (MAILRELAY_MAX_TASKS).
  void CreateBlock(long slots) {
    OSSetEnvironmentInt("MAILRELAY_MAX_TASKS", slots);
    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    ASSERT_NE(pGlobCtx, nullptr);
  }
};
