// A sendworker killed with SIGKILL in the middle of a dispatch: its next
// hop is given back and delivered later, nothing is lost, and only the
// recipients that were in flight may be sent twice.
#include "delivery_fixture.h"

namespace {

using deliverytest::DeliveryTest;

TEST_F(DeliveryTest, WorkerKilledMidDispatchIsRecovered) {
  AddHop("slow.test", "127.0.0.2");
  // The server waits before answering DATA, so that the kill lands inside
  // a transaction.
  const std::string dump = StartSink("127.0.0.2", {"-w", "2"});
  StartDns();
  std::vector<NOTEID> ids;
  std::map<std::string, int> expected;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> r{"a" + std::to_string(i) + "@slow.test", "b" + std::to_string(i) + "@slow.test"};
    for (const auto& a : r) expected[a] = 1;
    ids.push_back(Queue(r));
  }
  StartControl(1);
  ASSERT_TRUE(WaitFor([&] { return Log().find("has been established") != std::string::npos; }, 30)) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  ASSERT_EQ(kill(workers[0], SIGKILL), 0);

  const bool done = WaitFor([&] { return AllInState(ids, WQ_OUTB_SENT); }, 60);
  EXPECT_TRUE(done) << Log();
  CheckInvariant(ids);
  const std::map<std::string, int> delivered = Delivered(dump);
  int twice = 0;
  for (const auto& [addr, n] : expected) {
    const auto it = delivered.find(addr);
    ASSERT_NE(it, delivered.end()) << addr << " was lost";
    EXPECT_LE(it->second, 2) << addr;
    twice += it->second == 2;
  }
  EXPECT_LE(twice, 2) << "only the recipients of the message in flight";
  EXPECT_EQ(delivered.size(), expected.size());
}

TEST_F(DeliveryTest, QuitNowDuringTheTextRequeuesWithoutCountingAndDropsTheConnection) {
  AddHop("slow.test", "127.0.0.2");
  const std::string dump = StartSink("127.0.0.2", {"-w", "2"});
  StartDns();
  const NOTEID first = Queue({"a@slow.test"});
  const NOTEID second = Queue({"b@slow.test"});
  StartControl(1);
  ASSERT_TRUE(WaitFor([&] { return Log().find("has been established") != std::string::npos; }, 30)) << Log();
  // While the server waits before answering DATA, the worker is told to
  // quit now (as a console Quit does).
  MTATaskCookie worker = NULLTASKCONTEXT;
  ASSERT_EQ(MTAFindCTXByName("sendworker0", &worker), NOERROR);
  mtaPutQuitNowFlag(worker, 1);
  const bool done = WaitFor([&] {
    for (NOTEID id : {first, second})
      for (const auto& r : Recips(id))
        if (r.state != 2) return false;
    return true;
  }, 30);
  EXPECT_TRUE(done) << Log();
  for (NOTEID id : {first, second}) {
    EXPECT_EQ(State(id), WQ_OUTB_HELD);
    for (const auto& r : Recips(id)) EXPECT_EQ(r.reason, 13156u) << "requeued as a quit, not a failure";
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&queue_, id, &m), NOERROR);
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&m, 0, &rd);
    EXPECT_EQ(rd->retriesLeft, 3u) << "a quit does not count as a retry";
    WQSCloseMsg(&m);
  }
  EXPECT_TRUE(Delivered(dump).empty()) << "the text was never ended";
}

}  // namespace
