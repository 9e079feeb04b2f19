// SIGKILL of the inbound tasks of a running relay while mail comes in:
// recvworker in the middle of the data and right after its 250, recvcontrol
// and the controller while sessions flow.  After each, every message that
// got its 250 is in the inbound queue, complete (new state, body stored);
// a message is stored twice at most when its session was cut after the
// store (the client tried it again); the relay takes mail again, by itself
// or after "Start" or a server restart.  Only the inbound transport runs,
// so nothing consumes the queue.
#include <set>

#include "relay_fixture.h"

namespace {

using namespace relaytest;

// What one run of the client's "send" reported: per message number the
// number of OK and FAIL lines.
struct SendReport {
  std::map<int, int> ok;
  std::map<int, int> fail;
};

// Reads a "send" client's output until it ends; `onLine` sees each line
// and the report so far.
template <class F>
SendReport ReadSend(Process& p, F onLine) {
  SendReport r;
  std::string line;
  while (p.ReadLine(&line)) {
    int i = -1;
    if (std::sscanf(line.c_str(), "OK %d", &i) == 1) ++r.ok[i];
    if (std::sscanf(line.c_str(), "FAIL %d", &i) == 1) ++r.fail[i];
    onLine(r);
  }
  p.Wait(30);
  return r;
}

class InboundKill : public RelayFixture {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3";
    MakeDataDirectory();
    SetServerTasks("mailrelay Start Inbound Transport");
  }

  // Every stored message is complete; every acknowledged message of `tag`
  // is stored, and more than once only when a try of it failed.
  void ExpectQueueHolds(const std::string& tag, const SendReport& r, int count) {
    const std::vector<Stored> q = InboundQueue(dir);
    for (const Stored& s : q) {
      EXPECT_EQ(s.state, WQ_INB_NEW) << s.from;
      EXPECT_GT(s.bodySize, 2000u) << s.from;
    }
    const auto by = BySender(q);
    for (int i = 0; i < count; ++i) {
      const std::string from = tag + "-" + std::to_string(i) + "@client.test";
      const int stored = by.count(from) ? by.at(from) : 0;
      const int fails = r.fail.count(i) ? r.fail.at(i) : 0;
      EXPECT_EQ(r.ok.count(i), 1u) << from << " was never accepted";
      if (r.ok.count(i)) {
        EXPECT_GE(stored, 1) << from << " got its 250 but is not stored";
      }
      EXPECT_LE(stored, 1 + fails) << from << " stored more often than it was sent";
    }
  }

  void SendAll(const std::string& tag, int count) {
    Process p;
    p.Start(Client({"send", "127.0.0.1", std::to_string(port), std::to_string(count), tag, "100"}), log, true);
    const SendReport r = ReadSend(p, [](const SendReport&) {});
    ExpectQueueHolds(tag, r, count);
  }

  // A session paused at `stage`; returns once the client said READY.
  void Pause(Process& c, const std::string& tag, const char* stage) {
    c.Start(Client({"pause", "127.0.0.1", std::to_string(port), tag, stage}), log, true, true);
    std::string line;
    ASSERT_TRUE(c.ReadLine(&line));
    ASSERT_EQ(line, "READY");
  }
};

TEST_F(InboundKill, RecvworkerKilledDuringDataStoresNothingAndMailFlowsOn) {
  SetServerNumber("SMTPMaxInbTasks", 1);
  StartServer();
  Process c;
  Pause(c, "indata", "data");
  const auto workers = Descendants(server.pid(), "recvworker");
  ASSERT_EQ(workers.size(), 1u);
  kill(workers[0], SIGKILL);
  c.WriteLine("go");
  std::string line;
  ASSERT_TRUE(c.ReadLine(&line));
  EXPECT_EQ(line.rfind("FAIL", 0), 0u) << line;
  SendAll("after", 2);
  EXPECT_EQ(BySender(InboundQueue(dir)).count("indata@client.test"), 0u);
}

TEST_F(InboundKill, RecvworkerKilledAfterItsReplyKeepsTheMessage) {
  SetServerNumber("SMTPMaxInbTasks", 1);
  StartServer();
  Process c;
  Pause(c, "acked", "after250");
  const auto workers = Descendants(server.pid(), "recvworker");
  ASSERT_EQ(workers.size(), 1u);
  kill(workers[0], SIGKILL);
  c.WriteLine("go");
  std::string line;
  c.ReadLine(&line);   // QUIT may or may not have been answered
  const auto by = BySender(InboundQueue(dir));
  ASSERT_EQ(by.count("acked@client.test"), 1u);
  EXPECT_EQ(by.at("acked@client.test"), 1);
  SendAll("after", 2);
}

TEST_F(InboundKill, RecvcontrolKilledWhileMailFlowsLosesNothing) {
  StartServer();
  Process p;
  const int count = 14;
  p.Start(Client({"send", "127.0.0.1", std::to_string(port), std::to_string(count), "flow", "100"}), log, true);
  bool killed = false;
  const SendReport r = ReadSend(p, [&](const SendReport& so_far) {
    if (killed || so_far.ok.size() < 10) return;
    killed = true;
    const auto control = Descendants(server.pid(), "recvcontrol");
    ASSERT_EQ(control.size(), 1u);
    kill(control[0], SIGKILL);
    // Its workers end once their parent is gone; once the controller has
    // seen it end, Start brings the listener back.
    EXPECT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "recv").empty(); }));
    EXPECT_TRUE(Eventually(30, [&] {
      return ReadFile(dir + "/log.txt").find("recvcontrol (process " + std::to_string(control[0]) + ") ended") !=
             std::string::npos;
    }));
    EXPECT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Transport"}, log), 0);
  });
  ASSERT_TRUE(killed);
  ExpectQueueHolds("flow", r, count);
}

// The workers of a killed recvcontrol outlive it for a moment in the task
// table; the recvcontrol started again (in the same slot) must start its
// own instead of handing clients to those that will never take them.
TEST_F(InboundKill, RecvcontrolStartedAgainServesWithWorkersOfItsOwn) {
  StartServer();
  {
    Process a, b, c;
    for (Process* k : {&a, &b, &c}) Pause(*k, "busy", "after250");
    ASSERT_EQ(Descendants(server.pid(), "recvworker").size(), 3u);
    for (Process* k : {&a, &b, &c}) {
      k->WriteLine("go");
      std::string line;
      EXPECT_TRUE(k->ReadLine(&line) && line == "OK") << line;
    }
  }
  const auto control = Descendants(server.pid(), "recvcontrol");
  ASSERT_EQ(control.size(), 1u);
  kill(control[0], SIGKILL);
  ASSERT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "recv").empty(); }));
  ASSERT_TRUE(Eventually(30, [&] {
    return ReadFile(dir + "/log.txt").find("recvcontrol (process " + std::to_string(control[0]) + ") ended") !=
           std::string::npos;
  }));
  ASSERT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Transport"}, log), 0);
  ASSERT_TRUE(Eventually(60, [&] { return Listening(port); }));
  // Each message gets one try: every one is taken at once.
  Process p;
  p.Start(Client({"send", "127.0.0.1", std::to_string(port), "3", "again", "0"}), log, true);
  const SendReport r = ReadSend(p, [](const SendReport&) {});
  EXPECT_TRUE(r.fail.empty()) << ReadFile(dir + "/log.txt");
  ExpectQueueHolds("again", r, 3);
}

TEST_F(InboundKill, ControllerKilledWhileMailFlowsLosesNothingAfterARestart) {
  StartServer();
  Process p;
  const int count = 20;
  p.Start(Client({"send", "127.0.0.1", std::to_string(port), std::to_string(count), "flow", "100"}), log, true);
  bool killed = false;
  SendReport r = ReadSend(p, [&](const SendReport& so_far) {
    if (killed || so_far.ok.size() < 8) return;
    killed = true;
    const pid_t relay = Relay();
    ASSERT_NE(relay, 0);
    kill(relay, SIGKILL);
    // The tasks end by themselves once the controller is gone; then the
    // server runs again on the same data directory.
    EXPECT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "recv").empty(); }));
    QuitServer();
    StartServer();
  });
  ASSERT_TRUE(killed);
  ExpectQueueHolds("flow", r, count);
}

}  // namespace
