// The conversion tasks' log wrappers: each writes one server-log line for
// the task at its level, numbered texts with their argument.
#include <gtest/gtest.h>

#include <string>

#include "ch_task_fixture.h"
#include "chhelpers.h"
#include "strtable.h"

namespace {

class CHLogTest : public CHTaskTest {
 protected:
  void SetUp() override {
    CHTaskTest::SetUp();
    pGlobCtx->config.SMTPLogLevel = 1;
  }
};

}  // namespace

TEST_F(CHLogTest, EachWrapperWritesOneLineAtItsLevel) {
  EXPECT_EQ(CHLogMsg(task, 0, TXT_RELEASE), NOERROR);
  EXPECT_EQ(CHLogMsgText(task, 1, "free text"), NOERROR);
  EXPECT_EQ(CHLogMsgWithNumber(task, 1, TXT_DATA_ACCEPTED, 3), NOERROR);
  EXPECT_EQ(CHLogMsgWithString(task, 0, TXT_UNKNOWN_COMMAND, "frob"), NOERROR);
  EXPECT_EQ(CHLogMsgText(task, 2, "too verbose"), NOERROR);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("Release 1.0"), std::string::npos) << log;
  EXPECT_NE(log.find("free text"), std::string::npos) << log;
  EXPECT_NE(log.find("Message data accepted for 3 recipients"), std::string::npos) << log;
  EXPECT_NE(log.find("Unknown command or argument: frob"), std::string::npos) << log;
  EXPECT_EQ(log.find("too verbose"), std::string::npos) << log;
}
