// The "tavorn.ini" settings of recvworker: the strict line syntax, the
// message size limit and the trusted networks, with their defaults.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ish_worker.h"
#include "osenv.h"
#include "smtp_server.h"

namespace {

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
  return a.s_addr;
}

TEST_F(IniSettings, StrictSyntaxFromTheFirstCharacter) {
  struct {
    const char* value;  // nullptr: variable absent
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
