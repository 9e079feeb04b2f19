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
#include <fstream>
#include <sstream>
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
  EXPECT_EQ(ISHPeerHostName(ip("192.0.2.1"), name, sizeof name), -1);
  EXPECT_STREQ(name, "unchanged");
}

// The first IPv4 address of the hosts file and its first name.
bool FirstHostsEntry(std::string* address, std::string* name) {
  std::ifstream in("/etc/hosts");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string a, n;
    in_addr parsed{};
    if (words >> a >> n && inet_pton(AF_INET, a.c_str(), &parsed) == 1) {
      *address = a;
      *name = n;
      return true;
    }
  }
  return false;
}

TEST(PeerHostName, HostsFileAnswersBeforeDns) {
  std::string address, expected;
  if (!FirstHostsEntry(&address, &expected)) GTEST_SKIP() << "no IPv4 address in /etc/hosts";
  FakeDns dns("");
  setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(dns.port())).c_str(), 1);
  char name[512] = "unchanged";
  EXPECT_EQ(ISHPeerHostName(ip(address.c_str()), name, sizeof name), 0);
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(dns.queries(), 0);
}

}  // namespace
