// Add-in services: status lines and statistics in the shared arena, the
// termination flag seen by idle delays, and the server log file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "addin.h"
#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "os_test_util.h"

namespace {

// Drives the add-in services through their public calls and reads back what they stored. The
// fixture tests first create a test arena, then change status lines, statistics or the termination
// flag and look at the result through a listing or query call. The log tests create no arena; they
// set the data directory first, because log.txt is expected there, and read the file with plain
// streams.
class AddInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR); }
  std::vector<AddInStatusLineInfo> Lines() {
    // The list call returns how many entries it filled in, and the vector shrinks from 300 to
    // that, so size() is the number of lines listed.
    std::vector<AddInStatusLineInfo> v(300);
    v.resize(AddInListStatusLines(v.data(), v.size()));
    return v;
  }
};

TEST_F(AddInTest, StatusLinesAreListedInOrderAndDeleted) {
  HANDLE a = AddInCreateStatusLine("MAILRELAY");
  HANDLE b = AddInCreateStatusLine("MAILRELAY xlateout");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // Line a becomes the default line, which is why AddInSetStatusText below takes no handle.
  AddInSetDefaults(1, a);
  AddInSetStatusText("Idle %d", 3);
  // A string travels as its address in an ADDRWORD, a number as itself.
  ADDRWORD words[] = {reinterpret_cast<ADDRWORD>("SMTP.BOX"), 12};
  AddInSetStatusLineWords(b, "Converting %s (%u)", words, 2);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_STREQ(lines[0].name, "MAILRELAY");
  EXPECT_STREQ(lines[0].text, "Idle 3");
  EXPECT_STREQ(lines[1].text, "Converting SMTP.BOX (12)");
  std::string longText(400, 'x');
  AddInSetStatusLine(b, "%s", longText.c_str());  // cut, never overrun
  EXPECT_EQ(std::string(Lines()[1].text), std::string(ADDIN_STATUS_TEXT_MAX, 'x'));
  AddInDeleteStatusLine(a);
  // The default line was deleted just above. The call must not bring it back, which the size of 1
  // checks.
  AddInSetStatusText("no default line: ignored");
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_STREQ(lines[0].name, "MAILRELAY xlateout");
  AddInDeleteStatusLine(b);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(AddInTest, LinesOfAProcessThatEndedAreNotShown) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child ends without deleting its line. _exit skips the exit handlers inherited from the
  // parent, and code 1 tells it that no handle was given.
  if (pid == 0) _exit(AddInCreateStatusLine("GONE") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(AddInTest, StatisticsReplaceAndAdd) {
  static const char* kNames[] = {"Smtp.Dead", "Smtp.TotalKBTransferred", "Smtp.TotalRouted"};
  LONG zero = 0;
  for (const char* n : kNames) ASSERT_EQ(StatUpdate("MTA", n, ST_REPLACE, VT_LONG, &zero), NOERROR);
  LONG five = 5;
  // With ST_ADD the value is added to the old one: 0 + 5 + 5 gives 10. The plain ST_REPLACE
  // further down sets 5 whatever was there.
  ASSERT_EQ(StatUpdate("MTA", "Smtp.Dead", ST_REPLACE | ST_ADD, VT_LONG, &five), NOERROR);
  ASSERT_EQ(StatUpdate("MTA", "Smtp.Dead", ST_REPLACE | ST_ADD, VT_LONG, &five), NOERROR);
  LONG v = 0;
  ASSERT_EQ(StatQuery("MTA", "Smtp.Dead", &v), NOERROR);
  EXPECT_EQ(v, 10);
  ASSERT_EQ(StatUpdate("MTA", "Smtp.Dead", ST_REPLACE, VT_LONG, &five), NOERROR);
  ASSERT_EQ(StatQuery("MTA", "Smtp.Dead", &v), NOERROR);
  EXPECT_EQ(v, 5);
  StatInfo list[8];
  ASSERT_EQ(StatList(list, 8), 3u);
  EXPECT_STREQ(list[2].name, "Smtp.TotalRouted");
  EXPECT_EQ(StatQuery("MTA", "Smtp.Missing", &v), ERR_BAD_PARAMETER);
}

TEST_F(AddInTest, IdleDelayReportsServerTermination) {
  EXPECT_FALSE(AddInShouldTerminate());
  EXPECT_FALSE(AddInIdleDelay(1));
  OSSetServerTerminating(TRUE_);
  EXPECT_TRUE(AddInShouldTerminate());
  EXPECT_TRUE(AddInIdleDelay(60000));  // returns at once
  EXPECT_TRUE(AddInIdle());
  OSSetServerTerminating(FALSE_);
  EXPECT_FALSE(AddInShouldTerminate());
}

TEST(ServerLog, LinesCarryTextAndStatusText) {
  ostest::TempDir dir;
  ASSERT_EQ(OSSetDataDirectory(dir.path().c_str()), NOERROR);
  // The status comes before the arguments of the format, and its text is expected after the
  // formatted text and a colon.
  AddInLogMessageText("%s: cleanup of %s", ERR_MQ_TIMEOUT, "MAILRELAY", "rpt");
  ADDRWORD words[] = {reinterpret_cast<ADDRWORD>("MQ$MAILRELAY")};
  ASSERT_EQ(MailLogEventTextWords(2, "Another controller owns %s", 1, 0, words, 1), NOERROR);
  AddInLogErrorText("plain", 0);
  std::ifstream f(dir.path() + "/log.txt");
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("MAILRELAY: cleanup of rpt: " + std::string(OSStatusText(ERR_MQ_TIMEOUT))),
            std::string::npos);
  EXPECT_NE(lines[1].find("[2] Another controller owns MQ$MAILRELAY"), std::string::npos);
  // Two blanks and "plain" are 7 characters. The line has to end there, so status 0 adds no text
  // of its own.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 7), "  plain");
}

TEST(ServerLog, FollowsARotatedLogAndAChangedDataDirectory) {
  ostest::TempDir dir, other;
  // Returns the lines joined with "|". A file that cannot be opened gives an empty string.
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::string all, l;
    while (std::getline(f, l)) all += l + "|";
    return all;
  };
  ASSERT_EQ(OSSetDataDirectory(dir.path().c_str()), NOERROR);
  AddInLogMessageText("first", 0);
  // An administrator moves the log aside: the next line starts a new file.
  ASSERT_EQ(std::rename((dir.path() + "/log.txt").c_str(), (dir.path() + "/log.old").c_str()), 0);
  AddInLogMessageText("second", 0);
  EXPECT_NE(read(dir.path() + "/log.old").find("first"), std::string::npos);
  // A rename does not touch descriptors already open, so a writer that kept its old one would put
  // "second" into log.old.
  EXPECT_EQ(read(dir.path() + "/log.old").find("second"), std::string::npos);
  EXPECT_NE(read(dir.path() + "/log.txt").find("second"), std::string::npos);
  ASSERT_EQ(OSSetDataDirectory(other.path().c_str()), NOERROR);
  AddInLogMessageText("third", 0);
  EXPECT_NE(read(other.path() + "/log.txt").find("third"), std::string::npos);
  EXPECT_EQ(read(dir.path() + "/log.txt").find("third"), std::string::npos);
}

}  // namespace
