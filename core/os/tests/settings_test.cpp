// The settings table: one row a name, "tavorn.ini" values through each
// row's parser and default, the port rule of the SMTP port variables
// (leading digits as a 16-bit number, 0 for a value without digits) and
// the resolver's address and port.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "ossettings.h"
#include "osenv.h"
#include "os_test_util.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(SettingsTable, EveryRowHasItsOwnNameAndAMeaning) {
  WORD count = 0;
  const OSSettingRow* rows = OSSettingTable(&count);
  ASSERT_EQ(count, OS_SET_COUNT);
  std::set<std::string> names;
  for (WORD i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_TRUE(names.insert(Upper(rows[i].name)).second);  // names compare without case
    EXPECT_GT(std::string(rows[i].meaning).size(), 10u);
    EXPECT_EQ(&OSSettingOf(rows[i].id), &rows[i]);
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OSSetDataDirectory(dir_.path().c_str()), NOERROR); }
  // Writes "tavorn.ini" with the one variable `name` (none when nullopt).
  void Write(const char* name, const std::optional<std::string>& value) {
    std::ofstream f(dir_.path() + "/tavorn.ini", std::ios::trunc);
    f << "[Tavorn]\n";
    if (value) f << name << "=" << *value << "\n";
  }
  ostest::TempDir dir_;
};

TEST_F(SettingsFile, EachRowsParserAndDefaultGiveTheNumber) {
  const struct {
    OSSettingId id;
    std::optional<std::string> value;
    long number;
  } cases[] = {
      {OS_SET_LOG_MAILROUTING, std::nullopt, 0}, {OS_SET_LOG_MAILROUTING, "2", 1},
      {OS_SET_LOG_MAILROUTING, "0", 0},          {OS_SET_DEBUG_WQ, "1", 1},
      {OS_SET_DEBUG_WQ, "2", 0},                 {OS_SET_DEBUG_WQ, " +1", 1},
      {OS_SET_DEBUG_WQ, "yes", 0},               {OS_SET_STRICT_821LINE_SYNTAX, "yes", 1},
      {OS_SET_STRICT_821LINE_SYNTAX, "True", 1}, {OS_SET_STRICT_821LINE_SYNTAX, "no", 0},
      {OS_SET_STRICT_821LINE_SYNTAX, "", 0},     {OS_SET_EXPANDDOMAINS, "", 1},
      {OS_SET_EXPANDDOMAINS, std::nullopt, 0},   {OS_SET_MAX_TASKS, "30", 30},
      {OS_SET_MAX_TASKS, "  -7x", -7},           {OS_SET_MAX_TASKS, std::nullopt, 0},
      {OS_SET_RELAY_NETWORKS, "1", 0},  // a text has no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(OSSettingOf(c.id).name) + "=" + c.value.value_or("(not set)"));
    Write(OSSettingOf(c.id).name, c.value);
    EXPECT_EQ(OSSettingNumber(c.id), c.number);
  }
}

TEST_F(SettingsFile, ATextIsItsValueWhenSetElseTheDefault) {
  char v[64];
  Write("mailrelay_relay_networks", std::nullopt);
  EXPECT_FALSE(OSSettingText(OS_SET_RELAY_NETWORKS, v, sizeof v));
  EXPECT_STREQ(v, "127.0.0.0/8");
  Write("mailrelay_relay_networks", "");  // set but empty: no network at all
  EXPECT_TRUE(OSSettingText(OS_SET_RELAY_NETWORKS, v, sizeof v));
  EXPECT_STREQ(v, "");
  Write("mailrelay_relay_networks", "10.0.0.0/8, 192.0.2.0/24");
  EXPECT_TRUE(OSSettingText(OS_SET_RELAY_NETWORKS, v, 11));  // cut to the buffer
  EXPECT_STREQ(v, "10.0.0.0/8");
  EXPECT_FALSE(OSSettingText(OS_SET_DOMAIN, v, sizeof v));  // no default
  EXPECT_STREQ(v, "");
}

TEST(PortText, LeadingDigitsAsA16BitNumber) {
  const struct {
    const char* text;
    WORD port;
    bool whole;
  } cases[] = {
      {"2525", 2525, true}, {"65535", 65535, true}, {"00025", 25, true},
      {"", 0, false},       {"smtp", 0, false},     {" 25", 0, false},
      {"+25", 0, false},    {"25x", 25, false},     {"0", 0, false},
      {"65536", 0, false},  {"70000", 4464, false},  // 70000 - 65536
      {"123456789012345678901234567890", 2770, false},  // that number mod 65536
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BOOL whole = TRUE_;
    EXPECT_EQ(OSPortFromText(c.text, &whole), c.port);
    EXPECT_EQ(whole == TRUE_, c.whole);
  }
}

// SMTP_RESOLVER's ADDRESS[:PORT]: a dotted IPv4 address and a whole port
// number, the DNS port when there is none; anything else is refused, so
// that a resolver is never asked at a port or address the value only
// starts with.
TEST(ResolverText, AddressAndWholePort) {
  const struct {
    const char* text;
    bool ok;
    unsigned char addr[4];
    WORD port;
  } cases[] = {
      {"127.0.0.1", true, {127, 0, 0, 1}, 53},
      {"192.0.2.7:5353", true, {192, 0, 2, 7}, 5353},
      {"10.0.0.1:65535", true, {10, 0, 0, 1}, 65535},
      {"10.0.0.1:053", true, {10, 0, 0, 1}, 53},
      {"255.255.255.255:1", true, {255, 255, 255, 255}, 1},
      {"10.0.0.1:53x", false, {}, 0},
      {"10.0.0.1:", false, {}, 0},
      {"10.0.0.1:0", false, {}, 0},
      {"10.0.0.1:65536", false, {}, 0},
      {"10.0.0.1: 53", false, {}, 0},
      {"10.0.0.1:+53", false, {}, 0},
      {"10.0.0.1:53:53", false, {}, 0},
      {" 10.0.0.1", false, {}, 0},
      {"10.0.0.1 ", false, {}, 0},
      {"10.0.0", false, {}, 0},
      {"10.0.0.256", false, {}, 0},
      {"dns.example:53", false, {}, 0},
      {"::1", false, {}, 0},
      {"[::1]:53", false, {}, 0},
      {":53", false, {}, 0},
      {"", false, {}, 0},
      {"1234567890123456789.0.0.1:53", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DWORD addr = 0x5A5A5A5A;
    WORD port = 7;
    ASSERT_EQ(OSResolverFromText(c.text, &addr, &port) == TRUE_, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::memcmp(&addr, c.addr, 4), 0);
    EXPECT_EQ(port, c.port);
  }
  EXPECT_EQ(OSResolverFromText(nullptr, nullptr, nullptr), FALSE_);
}

// Sets or clears the process variables SMTP_IPORT and SMTP_PORT for one
// test and restores them after it.
class PortVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i)
      if (const char* v = std::getenv(kNames[i])) saved_[i] = v;
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) Set(kNames[i], saved_[i]);
  }
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  static constexpr const char* kNames[2] = {"SMTP_IPORT", "SMTP_PORT"};
  std::optional<std::string> saved_[2];
};

TEST_F(PortVariables, TheFirstVariableSetGivesThePort) {
  const struct {
    std::optional<std::string> own, shared;
    OSSettingId from;
    WORD port;
    bool whole;
  } cases[] = {
      {std::nullopt, std::nullopt, OS_SET_COUNT, 0, false},
      {std::nullopt, "2600", OS_SET_PORT, 2600, true},
      {"2525", "2600", OS_SET_IPORT, 2525, true},
      {"", "2600", OS_SET_IPORT, 0, false},  // set, without digits
      {"0", std::nullopt, OS_SET_IPORT, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own.value_or("-") + " " + c.shared.value_or("-"));
    Set("SMTP_IPORT", c.own);
    Set("SMTP_PORT", c.shared);
    const OSPortRead read = OSSettingPort(OS_SET_IPORT, OS_SET_PORT);
    EXPECT_EQ(read.from, c.from);
    EXPECT_EQ(read.port, c.port);
    EXPECT_EQ(read.whole == TRUE_, c.whole);
  }
}

}  // namespace
