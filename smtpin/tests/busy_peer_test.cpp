// recvcontrol with all its workers busy: further clients wait in the listen
// queue, neither refused nor dropped, until a worker is free; and a DNS
// server that never answers the workers' look-ups of the clients' names
// does not hold up the accepting of other clients.
#include <atomic>
#include <thread>

#include "peer_fixture.h"

namespace {
using namespace peertest;

// A DNS server on a loopback port that counts the queries it gets and
// never answers them.
class SilentDns {
 public:
  SilentDns() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char q[512];
        if (recv(fd_, q, sizeof q, 0) > 0) ++queries_;
      }
    });
  }
  ~SilentDns() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  unsigned short port() const { return port_; }
  int queries() const { return queries_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

TEST_F(InboundTasks, SilentDnsServerHoldsUpNoOtherClient) {
  SilentDns dns;
  setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(dns.port())).c_str(), 1);
  Start(3);
  // Three sessions first, so that all three workers are running.
  {
    RawClient a, b, c;
    for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_));
    for (RawClient* k : {&a, &b, &c}) ASSERT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
    for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Say("QUIT\r\n"), "221 GoodBye");
  }
  // Each look-up waits for an answer that never comes (a 2-second try);
  // three new clients are all taken over and looked up side by side, not
  // one after the other's look-up has given up.
  const int before = dns.queries();
  RawClient a, b, c;
  for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_));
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
