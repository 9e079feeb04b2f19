// SIGKILL of the outbound tasks of a running relay while mail goes out:
// sendworker in the middle of its transfers, and sendcontrol.  The queue
// is preloaded (as the outbound conversion writes it) for one next hop,
// resolved through dnsmasq on loopback to an smtp-sink that answers each
// message after a pause.  Afterwards every message is delivered in the end
// (state "all recipients sent").  A killed sendworker or sendcontrol costs
// at most one extra copy per worker (the message in flight): the worker
// records each accepted message in the queue as soon as the server took it.
#include "relay_fixture.h"

namespace {

using namespace relaytest;

class OutboundKill : public RelayFixture {
 protected:
  Process sink, dns;
  std::string sinkOut;
  unsigned short sinkPort = 0, dnsPort = 0;

  void SetUp() override {
    if (access("/usr/sbin/smtp-sink", X_OK) != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0)
      GTEST_SKIP() << "needs smtp-sink (postfix) and dnsmasq";
    if (geteuid() != 0) GTEST_SKIP() << "smtp-sink and dnsmasq run here as root only";
    MakeDataDirectory();
    SetServerTasks("mailrelay Start Outbound Transport");
    sinkPort = FreePort();
    dnsPort = FreePort();
    sinkOut = dir + ".sink";
    // -w 1: a one-second pause before each reply to the data, so that a
    // kill lands during a transfer.
    sink.Start({"/usr/sbin/smtp-sink", "-c", "-u", "postfix", "-w", "1", "127.0.0.2:" + std::to_string(sinkPort), "64"},
               sinkOut);
    dns.Start(DnsmasqArgs(dnsPort, {"--mx-host=hop0.test,mx.hop0.test,10",
                                     "--host-record=mx.hop0.test,127.0.0.2"}),
              log);
  }

  void TearDown() override {
    RelayFixture::TearDown();
    sink.Stop();
    dns.Stop();
    std::error_code ec;
    fs::remove(sinkOut, ec);
  }

  int SinkCount() { return relaytest::SinkCount(sinkOut); }
  long Sent() { return OutboundCount(WQ_OUTB_SENT); }

  void Preload(int n) {
    ASSERT_EQ(RunTool({Bin("wqbench"), "preload", dir, std::to_string(n), "1", "2048"}, log), 0);
  }

  void Start() {
    server.Start({Bin("tavorn"), "server", dir}, log, false, false,
                 {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                  "SMTP_OPORT=" + std::to_string(sinkPort)});
  }
};

TEST_F(OutboundKill, SendworkerKilledDuringATransferLosesNothing) {
  const int n = 12;
  Preload(n);
  Start();
  ASSERT_TRUE(Eventually(60, [&] { return SinkCount() >= 3; })) << ReadFile(dir + "/log.txt");
  const auto workers = Descendants(server.pid(), "sendworker");
  ASSERT_FALSE(workers.empty());
  for (pid_t w : workers) kill(w, SIGKILL);
  EXPECT_TRUE(Eventually(120, [&] { return Sent() >= n; })) << "sent " << Sent();
  EXPECT_EQ(Sent(), n);
  EXPECT_GE(SinkCount(), n);
  EXPECT_LE(SinkCount(), n + static_cast<int>(workers.size()));
}

TEST_F(OutboundKill, SendcontrolKilledWhileMailGoesOutLosesNothing) {
  const int n = 12;
  Preload(n);
  Start();
  ASSERT_TRUE(Eventually(60, [&] { return SinkCount() >= 3; })) << ReadFile(dir + "/log.txt");
  const auto control = Descendants(server.pid(), "sendcontrol");
  ASSERT_EQ(control.size(), 1u);
  kill(control[0], SIGKILL);
  EXPECT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "send").empty(); }));
  EXPECT_TRUE(Eventually(30, [&] {
    return ReadFile(dir + "/log.txt").find("sendcontrol (process " + std::to_string(control[0]) + ") ended") !=
           std::string::npos;
  }));
  EXPECT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Outbound Transport"}, log), 0);
  EXPECT_TRUE(Eventually(120, [&] { return Sent() >= n; })) << "sent " << Sent();
  EXPECT_EQ(Sent(), n);
  EXPECT_GE(SinkCount(), n);
  EXPECT_LE(SinkCount(), n + 1);   // one worker, one message in flight
}

}  // namespace
