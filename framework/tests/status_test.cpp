// Status lines: a child process task gets a line of its own named after the
// add-in and the task; the controller sets the add-in's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "addin.h"
#include "ctx_test_fixture.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osstatus.h"

namespace {

class StatusEnv : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie child = NULLTASKCONTEXT;

  void SetUp() override {
    FrameworkEnv::SetUp();
    SMLSResetProcessState();
    CreateBlock(8);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "sendcontrol", &child), NOERROR);
    pTaskCtx[child - MTA_COOKIE_BASE].setup.type = MTA_TASKTYPE_PROCESS;
  }
  void TearDown() override {
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }

  bool FindLine(HANDLE line, AddInStatusLineInfo& out) {
    AddInStatusLineInfo lines[64];
    const std::size_t n = AddInListStatusLines(lines, 64);
    for (std::size_t i = 0; i < n; ++i)
      if (lines[i].line == line) {
        out = lines[i];
        return true;
      }
    return false;
  }
};

}  // namespace

TEST_F(StatusEnv, ChildLineCarriesAddinAndTaskNameInFull) {
  ASSERT_EQ(SMLSCreateStatus(child), NOERROR);
  const HANDLE line = mtaGetStatusLineDesc(child);
  ASSERT_NE(line, NULLHANDLE);
  ASSERT_EQ(SMLSSetStatus(child, nullptr, TXT_IDLE), NOERROR);
  AddInStatusLineInfo info{};
  ASSERT_TRUE(FindLine(line, info));
  // "mailrelay sendcontrol" is longer than 19 characters and kept whole.
  EXPECT_STREQ(info.name, "mailrelay sendcontrol");
  char idle[256];
  OSLoadString(NULLHANDLE, 13089, idle, sizeof idle);
  EXPECT_STREQ(info.text, idle);

  ASSERT_EQ(SMLSSetStatusText(child, "queue %s: %d", "x\ny", 5), NOERROR);
  ASSERT_TRUE(FindLine(line, info));
  EXPECT_STREQ(info.text, "queue x y: 5");

  // A process task's line stays (it is the add-in's default line).
  ASSERT_EQ(SMLSDeleteStatus(child), NOERROR);
  EXPECT_EQ(mtaGetStatusLineDesc(child), NULLHANDLE);
}
