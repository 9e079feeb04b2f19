// The peer's host name comes from the resolver named by SMTP_RESOLVER: a
// small DNS responder on a loopback port answers the PTR query, or keeps
// silent, in which case the look-up gives up by itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_dns.h"
#include "ish_peername.h"

namespace {

using peertest::FakeDns;

std::uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

TEST(PeerHostName, AnsweredByTheConfiguredResolver) {
  FakeDns dns("client.example.test");
  setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(dns.port())).c_str(), 1);
  char name[512] = "unchanged";
  EXPECT_EQ(ISHPeerHostName(ip("127.0.0.5"), name, sizeof name), 0);
  EXPECT_STREQ(name, "client.example.test");
  EXPECT_EQ(dns.asked(), "5.0.0.127.in-addr.arpa");
}

TEST(PeerHostName, SilentResolverGivesUpAndLeavesTheName) {
  FakeDns dns("");
  setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(dns.port())).c_str(), 1);
  char name[512] = "unchanged";
  EXPECT_EQ(ISHPeerHostName(ip("192.0.2.1"), name, sizeof name), -1);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(dns.queries(), 1) << "one try only";
}

TEST(PeerHostName, BadResolverSettingFindsNothing) {
  setenv("SMTP_RESOLVER", "not-an-address:53", 1);
  char name[512] = "unchanged";
  EXPECT_EQ(ISHPeerHostName(ip("127.0.0.1"), name, sizeof name), -1);
  EXPECT_STREQ(name, "unchanged");
}

}  // namespace
