// "tavorn.ini": case-insensitive names, writes only on change, changes seen
// across processes at once, no lost update between concurrent writers,
// and values that would add lines are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "osenv.h"
#include "osstatus.h"
#include "os_test_util.h"
#include "test_files.h"

namespace {

// Runs the settings calls against a real tavorn.ini in a temporary directory. The fixture makes
// that directory the data directory and writes a starting file; the tests then set and get
// variables by name and look at the file itself where its text or inode matters. Where forked
// children do the writing, the parent waits for them before it reads, so the values cannot come
// from its own memory. The last test works without the fixture and has the library write the file.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OSSetDataDirectory(dir_.path().c_str()), NOERROR);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test reads it.
    std::ofstream(dir_.path() + "/tavorn.ini") << "[Tavorn]\nDirectory=" << dir_.path()
                                                 << "\nServerTasks=mailrelay start\n";
  }
  std::string Read() { return testsupport::ReadFile(dir_.path() + "/tavorn.ini"); }
  ostest::TempDir dir_;
};

TEST_F(IniTest, NamesIgnoreCaseAndValuesAreKeptWhole) {
  char v[64];
  ASSERT_TRUE(OSGetEnvironmentString("servertasks", v, sizeof v));
  EXPECT_STREQ(v, "mailrelay start");
  EXPECT_STREQ(OSGetDataDirectory(), dir_.path().c_str());
  // A missing name also empties the buffer, so the text of the earlier call does not linger in it.
  EXPECT_FALSE(OSGetEnvironmentString("Missing", v, sizeof v));
  EXPECT_STREQ(v, "");
  OSSetEnvironmentVariable("MAILRELAY_MAX_TASKS", "30");
  EXPECT_EQ(OSGetEnvironmentLong("mailrelay_max_tasks"), 30);
  // Leading blanks are skipped and the number ends at the first character that is no digit, so
  // this text reads as -7.
  OSSetEnvironmentVariable("mailrelay_max_tasks", "  -7x");
  EXPECT_EQ(OSGetEnvironmentLong("MAILRELAY_MAX_TASKS"), -7);
  EXPECT_EQ(Read().find("mailrelay_max_tasks"), std::string::npos);  // the name keeps its first spelling
  // A variable set to nothing still exists: the get returns true with an empty text, unlike the
  // missing name above.
  OSSetEnvironmentVariable("MAILRELAYxlateout", "");
  ASSERT_TRUE(OSGetEnvironmentString("MAILRELAYXLATEOUT", v, sizeof v));
  EXPECT_STREQ(v, "");
  ASSERT_TRUE(OSGetEnvironmentString("ServerTasks", v, 5));  // cut to the buffer
  EXPECT_STREQ(v, "mail");
}

TEST_F(IniTest, UnchangedValueDoesNotRewriteTheFile) {
  OSSetEnvironmentVariable("SMTP_ENABLE_MAC", "1");
  struct stat before {};
  ASSERT_EQ(stat((dir_.path() + "/tavorn.ini").c_str(), &before), 0);
  OSSetEnvironmentVariable("smtp_enable_mac", "1");
  struct stat after {};
  ASSERT_EQ(stat((dir_.path() + "/tavorn.ini").c_str(), &after), 0);
  // The inode tells a rewrite from no rewrite even when both calls fall within one tick of the
  // file times.
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rewrite replaces the file
  OSSetEnvironmentVariable("SMTP_ENABLE_MAC", "0");
  ASSERT_EQ(stat((dir_.path() + "/tavorn.ini").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(IniTest, ValuesThatWouldAddVariablesAreRefused) {
  // Stored as it stands, this value would end its own line and start a second ServerTasks line.
  // The reads below check that the old value stayed and that X was not created.
  EXPECT_EQ(OSSetEnvironmentVariableStatus("X", "1\nServerTasks=evil"), ERR_BAD_PARAMETER);
  // An equals sign in a name would blur where the name ends: the line A=B=1 can be read as A with
  // the value B=1.
  EXPECT_EQ(OSSetEnvironmentVariableStatus("A=B", "1"), ERR_BAD_NAME);
  EXPECT_EQ(OSSetEnvironmentVariableStatus("", "1"), ERR_BAD_NAME);
  EXPECT_EQ(OSSetEnvironmentVariableStatus("Bad\rName", "1"), ERR_BAD_NAME);
  char v[64];
  ASSERT_TRUE(OSGetEnvironmentString("ServerTasks", v, sizeof v));
  EXPECT_STREQ(v, "mailrelay start");
  EXPECT_FALSE(OSGetEnvironmentString("X", v, sizeof v));
}

TEST_F(IniTest, WriteOfAnotherProcessIsSeenAtOnce) {
  char v[64];
  // This read must come before the child's write, so that a remembered miss would show up as a
  // wrong answer below.
  ASSERT_FALSE(OSGetEnvironmentString("MAILRELAYrpt", v, sizeof v));  // cached as missing
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(OSSetEnvironmentVariableStatus("MAILRELAYrpt", "W") == NOERROR ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(OSGetEnvironmentString("MAILRELAYrpt", v, sizeof v));
  EXPECT_STREQ(v, "W");
}

// Four processes write 25 variables each with nothing to keep them apart. If two writers started
// from the same contents of the file, the later one would store it without the variable of the
// earlier one, and a check at the end would miss it.
TEST_F(IniTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kWriters = 4, kEach = 25;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
        if (OSSetEnvironmentVariableStatus(name.c_str(), std::to_string(i).c_str()) != NOERROR) _exit(1);
      }
      // The child must leave here; otherwise it would go on with the loop and fork writers of its
      // own.
      _exit(0);
    }
  }
  for (pid_t p : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      // Written with a capital W and read with a small one, so the lookup has to ignore case here
      // too.
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(OSGetEnvironmentLong(name.c_str()), i) << name;
    }
}

TEST(IniFile, WriteEnvironmentFileAndProcessEnvironmentDefaults) {
  ostest::TempDir dir;
  const char* vars[] = {"Directory", dir.path().c_str(), "ServerTasks", "mailrelay"};
  // The array holds names and values in turn; 2 counts the pairs, not the pointers.
  ASSERT_EQ(OSWriteEnvironmentFile((dir.path() + "/tavorn.ini").c_str(), vars, 2), NOERROR);
  ASSERT_EQ(OSSetDataDirectory(dir.path().c_str()), NOERROR);
  char v[256];
  ASSERT_TRUE(OSGetEnvironmentString("directory", v, sizeof v));
  EXPECT_EQ(std::string(v), dir.path());
  std::ofstream(dir.path() + "/tavorn.env") << "# comment\nOS_TEST_PORT_A=2525\nOS_TEST_PORT_B = 2626\n";
  // One variable is set and the other removed beforehand, so the result does not depend on the
  // environment of the test run.
  setenv("OS_TEST_PORT_B", "9999", 1);
  unsetenv("OS_TEST_PORT_A");
  ASSERT_EQ(OSApplyProcessEnvironmentFile(dir.path().c_str()), NOERROR);
  EXPECT_STREQ(getenv("OS_TEST_PORT_A"), "2525");
  EXPECT_STREQ(getenv("OS_TEST_PORT_B"), "9999");  // what is set stays
}

}  // namespace
