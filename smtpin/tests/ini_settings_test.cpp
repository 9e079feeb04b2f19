// The "tavorn.ini" settings of recvworker: the strict line syntax, the
// message size limit and the trusted networks, with their defaults; and the
// listener's port from the process environment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ish_worker.h"
#include "osenv.h"
#include "smtp_server.h"

namespace {

// Checks how settings text becomes session values. For each test the fixture points the data
// directory at a fresh temporary one and removes it afterwards; Read writes the given name and
// value pairs to the environment file there and loads them into a zeroed session. The port test at
// the end uses no fixture: it changes the process environment itself and puts it back.
class IniSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/smtpinini.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  IshSession Read(std::vector<const char*> pairs) {
    // The list alternates names and values, so it must have even length; Read({}) still writes one
    // pair, the domain.
    pairs.insert(pairs.begin(), {"Domain", "ACME"});
    EXPECT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs.data(), pairs.size() / 2), NOERROR);
    IshSession s{};
    s.taskCookie = -1;
    ISHReadIniSettings(&s);
    return s;
  }
  std::string dir_;
};

std::uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  // The address stays in network byte order, the form ISHPeerTrusted is given throughout these
  // tests.
  return a.s_addr;
}

TEST_F(IniSettings, StrictSyntaxFromTheFirstCharacter) {
  struct {
    const char* value;  // nullptr: variable absent
    // Only the first character counts, whatever its case: "true" and "T" give 1, while " 1" gives
    // 0 because it starts with a space.
    DWORD strict;
  } cases[] = {{nullptr, 0}, {"1", 1}, {"T", 1}, {"true", 1}, {"Yes", 1}, {"y", 1},
               {"0", 0},     {"no", 0}, {"", 0},   {"false", 0}, {" 1", 0}};
  for (auto& c : cases) {
    IshSession s = c.value ? Read({"MAILRELAY_STRICT_821LINE_SYNTAX", c.value}) : Read({});
    EXPECT_EQ(s.strict, c.strict) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(IniSettings, MessageSizeLimit) {
  EXPECT_EQ(Read({}).maxMessageSize, SMTP_DEFAULT_MAX_MESSAGE);
  EXPECT_EQ(Read({"MAILRELAY_MAX_MESSAGE_SIZE", "2048"}).maxMessageSize, 2048u);
  EXPECT_EQ(Read({"MAILRELAY_MAX_MESSAGE_SIZE", "0"}).maxMessageSize, 0u);   // no limit
  // A value that is no number keeps the default rather than lifting the limit.
  EXPECT_EQ(Read({"MAILRELAY_MAX_MESSAGE_SIZE", "lots"}).maxMessageSize, SMTP_DEFAULT_MAX_MESSAGE);
  // 99999999999 is above 4294967295, the largest 32-bit value, and is expected to fall back to the
  // default rather than wrap.
  EXPECT_EQ(Read({"MAILRELAY_MAX_MESSAGE_SIZE", "99999999999"}).maxMessageSize, SMTP_DEFAULT_MAX_MESSAGE);
}

TEST_F(IniSettings, TrustedNetworks) {
  IshSession def = Read({});
  EXPECT_TRUE(ISHPeerTrusted(&def.relayNets, ip("127.0.0.9")));
  EXPECT_FALSE(ISHPeerTrusted(&def.relayNets, ip("10.0.0.1")));
  IshSession narrowed = Read({"MAILRELAY_RELAY_NETWORKS", "127.0.0.1/32, 10.0.0.0/8"});
  EXPECT_TRUE(ISHPeerTrusted(&narrowed.relayNets, ip("127.0.0.1")));
  EXPECT_FALSE(ISHPeerTrusted(&narrowed.relayNets, ip("127.0.0.2")));
  EXPECT_TRUE(ISHPeerTrusted(&narrowed.relayNets, ip("10.200.0.1")));
  // Set but empty: nobody may relay.
  IshSession none = Read({"MAILRELAY_RELAY_NETWORKS", ""});
  EXPECT_FALSE(ISHPeerTrusted(&none.relayNets, ip("127.0.0.1")));
}

}  // namespace

// The listener's port: SMTP_IPORT, else SMTP_PORT, by their leading digits
// (a value without digits gives 0), else 25.
TEST(ListenerPort, OwnVariableElseTheSharedOneElse25) {
  const struct {
    const char* own;
    const char* shared;
    unsigned short port;
  } cases[] = {
      {nullptr, nullptr, 25}, {nullptr, "2600", 2600}, {"2525x", "2600", 2525}, {"smtp", nullptr, 0},
  };
  // The values are copied because a later setenv may invalidate the pointer from getenv; had keeps
  // a variable that was unset apart from one that was empty.
  std::string saved[2];
  const bool had[2] = {std::getenv("SMTP_IPORT") != nullptr, std::getenv("SMTP_PORT") != nullptr};
  if (had[0]) saved[0] = std::getenv("SMTP_IPORT");
  if (had[1]) saved[1] = std::getenv("SMTP_PORT");
  for (const auto& c : cases) {
    c.own ? setenv("SMTP_IPORT", c.own, 1) : unsetenv("SMTP_IPORT");
    c.shared ? setenv("SMTP_PORT", c.shared, 1) : unsetenv("SMTP_PORT");
    EXPECT_EQ(smtp_inbound_port(), c.port) << (c.own ? c.own : "-") << " " << (c.shared ? c.shared : "-");
  }
  had[0] ? setenv("SMTP_IPORT", saved[0].c_str(), 1) : unsetenv("SMTP_IPORT");
  had[1] ? setenv("SMTP_PORT", saved[1].c_str(), 1) : unsetenv("SMTP_PORT");
}
