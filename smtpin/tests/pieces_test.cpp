// Pieces of the inbound SMTP server that need no connection: the command
// parser and address cleaner, the RFC 822 date text of the Received line
// and the trusted-network list of the relay control.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asconfig.h"
#include "ish_relay.h"
#include "ish_session.h"
#include "ish_utc.h"
#include "smtp_server.h"

namespace {

// Tables of inputs and expected results for functions that can be called without a socket. Parser
// and address cases are copied into a local buffer first, since those functions take writable
// text. The relay tests parse a network list, then ask whether single addresses match it, and
// finally map routing results to SMTP reply codes.
struct ParseCase {
  const char* line;
  bool strict;
  const char* word;
  const char* arg;   // nullptr: no argument
  int rc;
};

TEST(Parsecmd, WordsArgumentsAndLineEnds) {
  const ParseCase cases[] = {
      {"HELO client.test\r\n", false, "helo", "client.test", 0},
      {"MaIl,FROM:<a@b>\r\n", false, "mail", "FROM:<a@b>", 0},
      {"NOOP\r\n", true, "noop", nullptr, 0},
      {"NOOP   \r\n", false, "noop", nullptr, 0},
      {"RCPT    TO:<x@y>\r\n", false, "rcpt", "TO:<x@y>", 0},
      {"NOOP\n", false, "noop", nullptr, 0},
      {"NOOP\n", true, "noop", nullptr, SMTP_PD_BARE_LF},
      {"\n", true, "", nullptr, SMTP_PD_BARE_LF},
      {"\r\n", true, "", nullptr, 0},
  };
  for (const ParseCase& c : cases) {
    IshSession s{};
    s.taskCookie = -1;
    s.strict = c.strict;
    char buf[64];
    std::strcpy(buf, c.line);
    // Starts at a value no case expects, so parsecmd has to set rc on success as well.
    int rc = 99;
    char* arg = nullptr;
    char* word = parsecmd(buf, buf + std::strlen(buf), &s, &rc, &arg);
    EXPECT_STREQ(word, c.word) << c.line;
    if (c.arg)
      EXPECT_STREQ(arg, c.arg) << c.line;
    else
      EXPECT_EQ(arg, nullptr) << c.line;
    EXPECT_EQ(rc, c.rc) << c.line;
  }
}

TEST(Adrfix, AddressBetweenTheBrackets) {
  const char* cases[][2] = {
      {"<a@b.test>", "a@b.test"},
      {"<a@b.test> SIZE=10 BODY=8BITMIME", "a@b.test"},
      {"<>", ""},
      {"  a@b.test  ", "a@b.test"},
      {"< a@b.test >", "a@b.test"},
      {"<@r.test:a@b.test>", "@r.test:a@b.test"},
      {"<\"x y\"@b.test>", "\"x y\"@b.test"},
  };
  for (auto& c : cases) {
    char buf[128];
    std::strcpy(buf, c[0]);
    // Text after the closing bracket, such as SIZE=10, is dropped, and blanks around the address
    // go too, but a quoted blank as in "x y" stays.
    EXPECT_STREQ(adrfix(buf), c[1]) << c[0];
  }
}

TEST(ReceivedDate, LocalisedNowKeepsTheInstant) {
  UTCRecord now = utcnow();
  UTCRecord local = utclocalise(now);
  // The two records may show different clock times and zones, yet must convert to the same time_t.
  EXPECT_EQ(utc2time_t(&now), utc2time_t(&local));
  EXPECT_EQ(now.zone, 0);
}

std::uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

TEST(RelayNetworks, ParseAndMatch) {
  IshRelayNets nets{};
  EXPECT_EQ(ISHParseRelayNetworks("127.0.0.0/8, 10.1.0.0/16;192.0.2.7  198.51.100.0/0x bogus 1.2.3.4/33", &nets), 3);
  EXPECT_EQ(nets.count, 3);
  EXPECT_TRUE(ISHPeerTrusted(&nets, ip("127.0.0.2")));
  EXPECT_TRUE(ISHPeerTrusted(&nets, ip("10.1.200.3")));
  EXPECT_FALSE(ISHPeerTrusted(&nets, ip("10.2.0.1")));
  EXPECT_TRUE(ISHPeerTrusted(&nets, ip("192.0.2.7")));
  EXPECT_FALSE(ISHPeerTrusted(&nets, ip("192.0.2.8")));
  EXPECT_FALSE(ISHPeerTrusted(&nets, ip("198.51.100.1")));

  EXPECT_EQ(ISHParseRelayNetworks("127.0.0.1/32", &nets), 0);
  EXPECT_TRUE(ISHPeerTrusted(&nets, ip("127.0.0.1")));
  EXPECT_FALSE(ISHPeerTrusted(&nets, ip("127.0.0.2")));

  // Nothing valid: nobody may relay.
  EXPECT_EQ(ISHParseRelayNetworks("everyone", &nets), 1);
  EXPECT_FALSE(ISHPeerTrusted(&nets, ip("127.0.0.1")));
  EXPECT_EQ(ISHParseRelayNetworks("", &nets), 0);
  EXPECT_FALSE(ISHPeerTrusted(&nets, ip("127.0.0.1")));

  // 0.0.0.0/0 is a deliberate open relay and is taken as written.
  EXPECT_EQ(ISHParseRelayNetworks("0.0.0.0/0", &nets), 0);
  EXPECT_TRUE(ISHPeerTrusted(&nets, ip("203.0.113.9")));
}

// From an untrusted peer only a recipient routed as local is accepted.
TEST(RelayNetworks, VerdictForEveryRoutingResult) {
  // Two results are refused for good with 550; the other failures, including the bare 4 and
  // 0x7fff, give the temporary 451, so the sender may try again.
  const struct {
    STATUS route;
    int reply;
  } cases[] = {
      {NOERROR, 0},           {AS_ERR_LOOKUP, 451}, {AS_ERR_CONFIG, 451}, {AS_ERR_CONVERT, 550},
      {AS_ERR_VIEW, 451},     {AS_ERR_NOT_LOCAL, 550}, {4, 451},          {0x7fff, 451},
  };
  for (const auto& c : cases) EXPECT_EQ(ISHRelayVerdict(c.route), c.reply) << c.route;
}

}  // namespace
