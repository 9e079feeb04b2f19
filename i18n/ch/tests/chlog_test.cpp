// The conversion tasks' log wrappers: each writes one server-log line for
// the task at its level, numbered texts with their argument.
#include <gtest/gtest.h>

#include <string>

#include "chhelpers.h"
#include "ctx_test_fixture.h"
#include "mta_ctx.h"
#include "strtable.h"
#include "test_files.h"

namespace {

// Drives each log wrapper through a live task and then checks the text of the log file in the
// test's directory. The fixture builds a root task with one child under it and sets the log level
// to 1, so messages at levels 0 and 1 are expected in the file and one at level 2 is not. The file
// is read once, after all the calls.
class CHLogTest : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;

  void SetUp() override {
    FrameworkEnv::SetUp();
    SMLSResetProcessState();
    CreateBlock(4);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlatein", &task), NOERROR);
    pGlobCtx->config.SMTPLogLevel = 1;
  }
  void TearDown() override {
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }
  std::string ServerLog() const { return testsupport::ReadFile(dir + "/log.txt"); }
};

}  // namespace

TEST_F(CHLogTest, EachWrapperWritesOneLineAtItsLevel) {
  EXPECT_EQ(CHLogMsg(task, 0, TXT_RELEASE), NOERROR);
  EXPECT_EQ(CHLogMsgText(task, 1, "free text"), NOERROR);
  EXPECT_EQ(CHLogMsgWithNumber(task, 1, TXT_DATA_ACCEPTED, 3), NOERROR);
  EXPECT_EQ(CHLogMsgWithString(task, 0, TXT_UNKNOWN_COMMAND, "frob"), NOERROR);
  // A message above the limit still counts as a success: the call returns NOERROR, and only its
  // absence from the log shows that it was dropped.
  EXPECT_EQ(CHLogMsgText(task, 2, "too verbose"), NOERROR);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("Release 1.0"), std::string::npos) << log;
  EXPECT_NE(log.find("free text"), std::string::npos) << log;
  EXPECT_NE(log.find("Message data accepted for 3 recipients"), std::string::npos) << log;
  EXPECT_NE(log.find("Unknown command or argument: frob"), std::string::npos) << log;
  EXPECT_EQ(log.find("too verbose"), std::string::npos) << log;
}
