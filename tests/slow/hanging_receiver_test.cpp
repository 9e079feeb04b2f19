// A receiving server that takes the relay's connection and then never
// says a word.  Two next hops: hop0.test resolves to 127.0.0.2, where the
// test itself takes the connection and keeps it open in silence; hop1.test
// resolves to 127.0.0.3, where an smtp-sink answers.  The worker on hop0
// waits for a greeting while hop1's messages go out through another
// worker.  The hanging server is then replaced by an smtp-sink on the same
// address and port while the taken connection stays open and silent; the
// relay gives up on it after its greeting time-out, requeues the hop for
// at once (retry interval 0 minutes) and delivers the rest, each message
// once.  The time-out (300 s in service) is shortened for the test through
// the test-only variable MAILRELAY_TEST_GREETING_TIMEOUT, so that the test
// runs for about a minute.
#include <poll.h>

#include <algorithm>
#include <ctime>

#include "relay_fixture.h"

namespace {

using namespace relaytest;
using Clock = std::chrono::steady_clock;

constexpr int kPerHop = 4;
// The outbound client waits this long for a greeting before it gives up
// (set for the test; long enough for hop1's messages to go out and the
// hanging server to be replaced meanwhile, also under the sanitizers).
constexpr int kGreetingTimeOutSeconds = 45;

sockaddr_in Address(const char* ip, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Seconds since the epoch of the first server-log line that holds `what`
// (lines start "YYYY-MM-DD HH:MM:SS"); -1 when there is none.
long long LoggedAt(const std::string& serverLog, const std::string& what) {
  std::istringstream in(serverLog);
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) == std::string::npos) continue;
    std::tm t{};
    if (!strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &t)) return -1;
    return static_cast<long long>(timegm(&t));
  }
  return -1;
}

class HangingReceiver : public RelayFixture {
 protected:
  Process sink0, sink1, dns;
  std::string sink0Out, sink1Out;
  unsigned short hopPort = 0, dnsPort = 0;
  int listener = -1;
  std::vector<int> taken;   // connections taken from the relay, never answered

  void SetUp() override {
    if (access("/usr/sbin/smtp-sink", X_OK) != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0)
      GTEST_SKIP() << "needs smtp-sink (postfix) and dnsmasq";
    if (geteuid() != 0) GTEST_SKIP() << "smtp-sink and dnsmasq run here as root only";
    MakeDataDirectory();
    SetServerTasks("mailrelay Start Outbound Transport");
    hopPort = FreePort();
    dnsPort = FreePort();
    sink0Out = dir + ".sink0";
    sink1Out = dir + ".sink1";

    // The hanging server: it listens and its kernel completes the
    // handshake; the test takes the connection and never writes.
    // SO_REUSEADDR passes to the taken connection so that the sink can
    // later listen on the same address and port beside it.
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = Address("127.0.0.2", hopPort);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    ASSERT_EQ(listen(listener, 8), 0);

    sink1.Start({"/usr/sbin/smtp-sink", "-c", "-u", "postfix", "127.0.0.3:" + std::to_string(hopPort), "64"},
                sink1Out);
    dns.Start(DnsmasqArgs(dnsPort, {"--mx-host=hop0.test,mx.hop0.test,10",
                                     "--host-record=mx.hop0.test,127.0.0.2",
                                     "--mx-host=hop1.test,mx.hop1.test,10",
                                     "--host-record=mx.hop1.test,127.0.0.3"}),
              log);
    ASSERT_TRUE(Eventually(30, [&] { return Listening(hopPort, "127.0.0.3"); }));
  }

  void TearDown() override {
    // Closing the silent connections first ends a worker still waiting on
    // one, so that the relay can quit.
    for (int fd : taken) close(fd);
    taken.clear();
    if (listener >= 0) close(listener), listener = -1;
    RelayFixture::TearDown();
    sink0.Stop();
    sink1.Stop();
    dns.Stop();
    std::error_code ec;
    fs::remove(sink0Out, ec);
    fs::remove(sink1Out, ec);
  }

  long Sent() { return OutboundCount(WQ_OUTB_SENT); }

  // Takes every connection waiting at the hanging server within `seconds`
  // of the first; true when at least one came.
  bool TakeConnections(double seconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
      const auto left = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, taken.empty() ? static_cast<int>(left) : 0) <= 0) return !taken.empty();
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) taken.push_back(fd);
    }
  }

  // True while the taken connection has neither data nor an end to read.
  static bool Silent(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  // Waits until the peer of `fd` closes it; false when `deadline` passes
  // first.  Anything the peer writes meanwhile is kept in `got`.
  static bool WaitForClose(int fd, Clock::time_point deadline, std::string* got) {
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[512];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;   // end of stream or reset
      got->append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }
};

TEST_F(HangingReceiver, OtherHopFlowsAndTheHangingHopIsRetriedAfterTheGreetingTimeOut) {
  ASSERT_EQ(RunTool({Bin("wqbench"), "set", dir, "SMTPRetryInterval", "0"}, log), 0) << ReadFile(log);
  // Two hops in turn: messages 0, 2, 4, 6 for hop0, 1, 3, 5, 7 for hop1.
  ASSERT_EQ(RunTool({Bin("wqbench"), "preload", dir, std::to_string(2 * kPerHop), "2", "2048"}, log), 0)
      << ReadFile(log);
  server.Start({Bin("tavorn"), "server", dir}, log, false, false,
               {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                "SMTP_OPORT=" + std::to_string(hopPort),
                "MAILRELAY_TEST_GREETING_TIMEOUT=" + std::to_string(kGreetingTimeOutSeconds)});

  // The worker for hop0 connects and waits for a greeting.
  ASSERT_TRUE(TakeConnections(90)) << ReadFile(dir + "/log.txt");
  const auto connected = Clock::now();
  const int hanging = taken.front();

  // Meanwhile hop1's messages go out through another worker.
  EXPECT_TRUE(Eventually(60, [&] { return SinkCount(sink1Out) >= kPerHop && Sent() >= kPerHop; }))
      << "hop1 sink " << SinkCount(sink1Out) << ", sent " << Sent();
  EXPECT_EQ(Sent(), kPerHop);
  ASSERT_TRUE(Silent(hanging)) << "the relay wrote to or closed the hanging connection early";

  // Replace the hanging server by a sink on the same address and port; the
  // taken connection stays open and silent.  Connections still waiting at
  // the listener are taken first: closing it would reset them.
  TakeConnections(0);
  close(listener);
  listener = -1;
  sink0.Start({"/usr/sbin/smtp-sink", "-c", "-u", "postfix", "127.0.0.2:" + std::to_string(hopPort), "64"}, sink0Out);
  ASSERT_TRUE(Eventually(30, [&] { return Listening(hopPort, "127.0.0.2"); })) << ReadFile(sink0Out);
  EXPECT_TRUE(Silent(hanging));
  EXPECT_EQ(SinkCount(sink0Out), 0);
  EXPECT_EQ(Sent(), kPerHop);

  // The relay gives up on the silent connection after its greeting
  // time-out, not earlier, and writes nothing to it before that.
  std::string written;
  ASSERT_TRUE(WaitForClose(hanging, connected + std::chrono::seconds(kGreetingTimeOutSeconds + 120), &written))
      << "the relay still waits for a greeting after "
      << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - connected).count() << " s";
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - connected).count();
  EXPECT_GE(waited, kGreetingTimeOutSeconds - 10) << "the hanging connection ended early";
  EXPECT_EQ(written, "") << "the relay spoke before the server's greeting";
  std::fprintf(stderr, "the relay gave up on the silent server after %lld s\n", static_cast<long long>(waited));

  // hop0 is tried again at once and its messages reach the new sink.
  EXPECT_TRUE(Eventually(120, [&] { return Sent() >= 2 * kPerHop; })) << "sent " << Sent();
  EXPECT_TRUE(Eventually(10, [&] { return SinkCount(sink0Out) >= kPerHop; }));
  EXPECT_EQ(Sent(), 2 * kPerHop);
  EXPECT_EQ(OutboundCount(0), 2 * kPerHop);
  EXPECT_EQ(SinkCount(sink0Out), kPerHop);
  EXPECT_EQ(SinkCount(sink1Out), kPerHop);

  // The server log tells of one failed attempt, made when the time-out
  // ran out, and no task ended on the way.
  const std::string serverLog = ReadFile(dir + "/log.txt");
  const std::string failed = "Bad response from host [hop0.test]";
  EXPECT_EQ(Occurrences(serverLog, failed), 1) << serverLog;
  EXPECT_EQ(Occurrences(serverLog, "smtp_open() reports a temporary error."), 1) << serverLog;
  EXPECT_EQ(Occurrences(serverLog, "SMTP session failed one or more messages."), 1) << serverLog;
  EXPECT_EQ(Occurrences(serverLog, "Child task"), 0) << serverLog;
  const long long tried = LoggedAt(serverLog, "Sending mail to hop0.test"), gaveUp = LoggedAt(serverLog, failed);
  ASSERT_GE(tried, 0);
  ASSERT_GE(gaveUp, 0);
  EXPECT_GE(gaveUp - tried, kGreetingTimeOutSeconds - 10) << serverLog;
}

}  // namespace
