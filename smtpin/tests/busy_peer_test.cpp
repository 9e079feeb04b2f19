// recvcontrol with all its workers busy: further clients wait in the listen
// queue, neither refused nor dropped, until a worker is free.
#include "peer_fixture.h"

namespace {
using namespace peertest;

TEST_F(InboundTasks, SecondClientWaitsForTheOnlyWorker) {
  Start(1);
  RawClient first;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_EQ(first.Reply().substr(0, 4), "220 ");
  // The only worker is busy: recvcontrol waits without listening, the next
  // client waits in the listen queue and is served once the first leaves.
  RawClient second;
  ASSERT_TRUE(second.Connect(port_));
  EXPECT_EQ(first.Say("QUIT\r\n"), "221 GoodBye");
  EXPECT_EQ(second.Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(second.Say("QUIT\r\n"), "221 GoodBye");
}

TEST_F(InboundTasks, ClientsBeyondTheWorkersWaitForAFreeOne) {
  Start(2);
  RawClient a, b, c, d;
  ASSERT_TRUE(a.Connect(port_));
  ASSERT_EQ(a.Reply().substr(0, 4), "220 ");   // slot 0, still listening
  ASSERT_TRUE(b.Connect(port_));
  ASSERT_EQ(b.Reply().substr(0, 4), "220 ");   // slot 1: all busy, no listening
  EXPECT_EQ(a.Say("QUIT\r\n"), "221 GoodBye");
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_EQ(c.Reply().substr(0, 4), "220 ");   // slot 0 again: both busy now
  // Nobody can take d: it waits in the listen queue, neither refused nor
  // dropped, and is greeted as soon as a worker is free.
  ASSERT_TRUE(d.Connect(port_));
  EXPECT_FALSE(d.Answers(1000)) << Log();
  EXPECT_EQ(b.Say("QUIT\r\n"), "221 GoodBye");
  EXPECT_EQ(d.Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(c.Say("QUIT\r\n"), "221 GoodBye");
  EXPECT_EQ(d.Say("QUIT\r\n"), "221 GoodBye");
}

}  // namespace
