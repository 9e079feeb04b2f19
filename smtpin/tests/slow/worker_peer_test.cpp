// The life of the recvworker processes: a worker killed right after its
// 250 loses nothing and its slot takes a new worker; a worker that cannot
// be started leaves its clients a 421; a shutdown in the middle of a
// message is answered 421.
#include "peer_fixture.h"

namespace {
using namespace peertest;

TEST_F(InboundTasks, WorkerKilledAfterItsReplyLosesNothing) {
  Start(1);
  {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_));
    EXPECT_EQ(c.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(c.Say("HELO c.test\r\n"), "250 mx.acme.test");
    EXPECT_EQ(c.Say("MAIL FROM:<a@x.test>\r\n"), "250 OK");
    EXPECT_EQ(c.Say("RCPT TO:<b@acme.test>\r\n"), "250 OK");
    EXPECT_EQ(c.Say("DATA\r\n").substr(0, 4), "354 ");
    EXPECT_EQ(c.Say("Subject: survivor\r\n\r\nkept\r\n.\r\n"), "250 Message received OK.");
    std::vector<pid_t> w = Workers();
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(kill(w[0], SIGKILL), 0);
  }
  std::vector<Queued> q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(Contains(q[0].body, "Subject: survivor\r\n\r\nkept\r\n"));

  // The slot takes a new worker: the next client is served.
  bool served = false;
  // recvcontrol notices the end of the worker at its next wait (at most
  // 10 s); each attempt waits up to 30 s for the greeting.
  for (int attempt = 0; attempt < 3 && !served; ++attempt) {
    RawClient c;
    if (c.Connect(port_) && c.Reply().substr(0, 4) == "220 ") {
      served = c.Say("QUIT\r\n") == "221 GoodBye";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  EXPECT_TRUE(served) << Log();
}

TEST_F(InboundTasks, WorkerThatCannotStartLeavesClientsA421) {
  Start(1);
  // Every task slot of the shared block taken: no worker can be started.
  std::vector<MTATaskCookie> fillers;
  for (int i = 0; i < 1000; ++i) {
    MTATaskCookie c = NULLTASKCONTEXT;
    if (MTACreateCTX(root_, ("filler" + std::to_string(i)).c_str(), &c) != NOERROR) break;
    fillers.push_back(c);
  }
  ASSERT_FALSE(fillers.empty());
  for (int i = 0; i < 2; ++i) {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_));
    EXPECT_EQ(c.Reply().substr(0, 4), "421 ") << i << Log();
  }
  // The slot was not taken by the failed starts: with room again the next
  // client is served.
  for (MTATaskCookie c : fillers) MTAFreeSlot(c);
  RawClient c;
  ASSERT_TRUE(c.Connect(port_));
  EXPECT_EQ(c.Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(c.Say("QUIT\r\n"), "221 GoodBye");
}

TEST_F(InboundTasks, ShutdownInTheTextGives421AndKeepsNothing) {
  Start(1);
  RawClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_EQ(c.Reply().substr(0, 4), "220 ");
  EXPECT_EQ(c.Say("HELO c.test\r\n"), "250 mx.acme.test");
  EXPECT_EQ(c.Say("MAIL FROM:<a@x.test>\r\n"), "250 OK");
  EXPECT_EQ(c.Say("RCPT TO:<b@acme.test>\r\n"), "250 OK");
  EXPECT_EQ(c.Say("DATA\r\n").substr(0, 4), "354 ");
  c.Send("Subject: cut short\r\n\r\nfirst line\r\n");
  MTATaskCookie worker = NULLTASKCONTEXT;
  ASSERT_EQ(MTAFindCTXByName("recvworker0", &worker), NOERROR);
  // Stop recvcontrol (it stops its worker) while the client is in its text.
  std::thread stopper([&] {
    MTATaskCookie ctl = control_;
    MTAHaltChildTask(root_, &ctl, "recvcontrol", MTA_HALT_TIMEOUT);
  });
  for (int i = 0; i < 200 && !mtaGetQuitNowFlag(worker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string reply = c.Say("another line\r\n");
  stopper.join();
  EXPECT_EQ(reply.substr(0, 4), "421 ") << reply;
  EXPECT_TRUE(Queue().empty());
}

}  // namespace
