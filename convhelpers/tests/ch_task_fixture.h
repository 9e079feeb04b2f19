// A conversion task inside a fresh framework: the controller's context and
// the task's ("xlatein") in a shared block of four slots, the process's log
// state reset around each test, and the server log that the task writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ctx_test_fixture.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "test_files.h"

class CHTaskTest : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;

  void SetUp() override {
    FrameworkEnv::SetUp();
    SMLSResetProcessState();
    CreateBlock(4);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlatein", &task), NOERROR);
  }
  void TearDown() override {
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }
  std::string ServerLog() const { return testsupport::ReadFile(dir + "/log.txt"); }
};
