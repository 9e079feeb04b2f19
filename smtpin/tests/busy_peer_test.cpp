// recvcontrol with all its workers busy: further clients wait in the listen
// queue, neither refused nor dropped, until a worker is free; and a DNS
// server that never answers the workers' look-ups of the clients' names
// does not hold up the accepting of other clients.
#include "fake_dns.h"
#include "peer_fixture.h"

namespace {
using namespace peertest;

TEST_F(InboundTasks, SilentDnsServerHoldsUpNoOtherClient) {
  FakeDns dns("");   // never answers
  setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(dns.port())).c_str(), 1);
  Start(3);
  // Clients come from 127.0.0.2, which the hosts file does not name.
  // Three sessions first, so that all three workers are running.
  {
    RawClient a, b, c;
    for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_, "127.0.0.2"));
    for (RawClient* k : {&a, &b, &c}) ASSERT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
    for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Say("QUIT\r\n"), "221 GoodBye");
  }
  // Each look-up waits for an answer that never comes (a 2-second try);
  // three new clients are all taken over and looked up side by side, not
  // one after the other's look-up has given up.
  const int before = dns.queries();
  RawClient a, b, c;
  for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_, "127.0.0.2"));
  for (int i = 0; i < 30 && dns.queries() < before + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dns.queries(), before + 3) << "the look-ups ran one after the other\n" << Log();
  for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
  for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Say("QUIT\r\n"), "221 GoodBye");
}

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
