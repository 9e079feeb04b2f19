// xlateout as a running task: plain text messages deposited in SMTP.BOX
// become outbound queue copies with the states, recipients and text that
// the senders and sendcontrol rely on; Python's email parser reads them.
#include <gtest/gtest.h>

#include "../xo_fixture.h"

namespace xotest {
namespace {

class TaskConvert : public XlateoutTest {};

TEST_F(TaskConvert, PlainMessageBecomesOneCopy) {
  Prepare();
  const NOTEID id = DepositMail({"someone@example.com", "other@example.org"}, "Hello there",
                                {{"CopyTo", {"third@example.net"}}});
  Start();
  ASSERT_TRUE(WaitConverted({id})) << Log();
  EXPECT_EQ(State(id), 4);
  const std::vector<QueuedMessage> q = Queued(id);
  ASSERT_EQ(q.size(), 1u) << Log();
  EXPECT_EQ(Copies(id), 1);
  const QueuedMessage& m = q[0];
  EXPECT_EQ(m.state, 1u);
  ASSERT_EQ(m.recips.size(), 2u);
  EXPECT_EQ(m.recips[0].addr, "someone@example.com");
  EXPECT_EQ(m.recips[1].addr, "other@example.org");
  EXPECT_EQ(m.recips[0].state, 1u);
  EXPECT_NE(m.from, "<none>");
  EXPECT_EQ(m.text.rfind("Received: by ", 0), 0u) << m.text;
  const ParsedMessage p = Parse(m.text);
  ASSERT_TRUE(p.ok) << m.text;
  EXPECT_EQ(p.defects, "") << m.text;
  EXPECT_EQ(p.headers.at("subject")[0], "Hello there");
  EXPECT_EQ(p.headers.count("message-id"), 1u);
  EXPECT_NE(p.body.find("Hello world."), std::string::npos) << m.text;
  EXPECT_NE(p.body.find("Second line."), std::string::npos) << m.text;
  CheckInvariant(id);
}

}  // namespace
}  // namespace xotest
