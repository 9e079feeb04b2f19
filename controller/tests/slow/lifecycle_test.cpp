// The controller run as the server runs it: `tavorn init DIR` and `tavorn
// server DIR` start mailrelay, which starts its five child tasks as
// processes with the framework's argument line.  A child killed with
// SIGKILL is logged, its slot freed and "Start" starts it again; a second
// mailrelay on the same data directory fails cleanly; "quit" and SIGTERM to
// the server end every process with no zombie and no shared memory left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_processes.h"
#include "osmem.h"
#include "strtable.h"

namespace fs = std::filesystem;

namespace {

using namespace testsupport;

const char* const kChildren[] = {"xlateout", "sendcontrol", "xlatein", "recvcontrol", "rpt"};

int RunTool(const std::vector<std::string>& words, const std::string& out) {
  return WaitExit(Spawn(words, out), 60);
}

bool Exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

std::vector<std::string> CmdLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string w;
  while (std::getline(in, w, '\0')) words.push_back(w);
  return words;
}

class RelayRun : public ::testing::Test {
 protected:
  std::string dir;
  std::string out;
  pid_t server = 0;
  pid_t relay = 0;
  std::map<std::string, pid_t> children;

  void SetUp() override {
    ASSERT_NE(std::getenv("MAILRELAY_BIN"), nullptr);
    char tmpl[] = "/tmp/mtarunXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    out = dir + ".out";
    ASSERT_EQ(RunTool({Bin("tavorn"), "init", dir}, out), 0);
    // No listener needed on a well-known port.
    server = Spawn({Bin("tavorn"), "server", dir}, out,
                   {"SMTP_IPORT=0", "SMTP_PORT=0"});
    ASSERT_TRUE(Eventually(30, [&] {
      for (const auto& [name, pid] : ChildrenOf(server))
        if (name == "mailrelay") relay = pid;
      return relay != 0;
    }));
    ASSERT_TRUE(Eventually(60, [&] {
      children = ChildrenOf(relay);
      for (const char* c : kChildren)
        if (!children.count(c)) return false;
      return true;
    })) << ReadFile(dir + "/log.txt");
  }

  void TearDown() override {
    if (server != 0 && WaitExit(server, 0) < 0) {
      kill(server, SIGTERM);
      if (WaitExit(server, 60) < 0) kill(server, SIGKILL), WaitExit(server, 10);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(out, ec);
  }

  void Tell(const std::string& command) {
    ASSERT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", command}, out), 0);
  }

  // After the end: no process of the run is left and the arena is gone.
  void ExpectAllGone(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) {
      bool gone = Eventually(10, [&] {
        for (const Proc& q : Processes())
          if (q.pid == p) return false;
        return true;
      });
      EXPECT_TRUE(gone) << "process " << p << " is left";
    }
    char name[128];
    OSSharedArenaName(dir.c_str(), name, sizeof name);
    EXPECT_FALSE(fs::exists(std::string("/dev/shm") + name)) << name;
  }

  std::vector<pid_t> AllPids() {
    std::vector<pid_t> pids{server, relay};
    for (const auto& [n, p] : ChildrenOf(relay)) pids.push_back(p);
    return pids;
  }
};

}  // namespace

TEST_F(RelayRun, ChildrenStartWithTheArgumentLineAndQuitEndsEveryProcess) {
  for (const char* c : kChildren) {
    const std::vector<std::string> argv = CmdLine(children[c]);
    ASSERT_EQ(argv.size(), 4u) << c;
    EXPECT_EQ(argv[1], "268435456") << c;
    EXPECT_GT(std::atoi(argv[2].c_str()), 0) << c;
    EXPECT_GE(std::atoi(argv[3].c_str()), 9877) << c;
  }

  // A second controller on the same data directory fails cleanly.
  const int second =
      WaitExit(Spawn({Bin("mailrelay")}, out + ".second", {"TAVORN_DATA=" + dir}), 60);
  const std::string said = ReadFile(out + ".second");
  std::error_code ec;
  fs::remove(out + ".second", ec);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, -1);
  // On the terminal too, not only in the server log.
  EXPECT_NE(said.find("another mailrelay is running on the data directory " + dir), std::string::npos) << said;
  EXPECT_NE(ReadFile(dir + "/log.txt").find("MQ$MAILRELAY exists already"), std::string::npos)
      << ReadFile(dir + "/log.txt");
  EXPECT_TRUE(Exists(relay));
  EXPECT_EQ(ChildrenOf(relay), children);

  const std::vector<pid_t> pids = AllPids();
  Tell("quit");
  EXPECT_EQ(WaitExit(server, 120), 0);
  server = 0;
  ExpectAllGone(pids);
}

// mailrelay started by hand without a data directory says why in words and
// how the relay is started, rather than a bare status number.
TEST(RelayByHand, WithoutADataDirectoryNamesTheFaultAndTheWayToStart) {
  ASSERT_NE(std::getenv("MAILRELAY_BIN"), nullptr);
  char tmpl[] = "/tmp/mtahandXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string out = std::string(tmpl) + "/out";
  const int rc = WaitExit(Spawn({Bin("mailrelay")}, out, {"TAVORN_DATA="}), 60);
  const std::string said = ReadFile(out);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1);
  EXPECT_NE(said.find(std::string(TXT_INI_VARIABLE_MISSING.wording)), std::string::npos) << said;
  EXPECT_NE(said.find("no data directory is set"), std::string::npos) << said;
  EXPECT_NE(said.find("tavorn server DIR"), std::string::npos) << said;
}

TEST_F(RelayRun, KilledChildIsLoggedFreedAndStartedAgain) {
  const pid_t victim = children["xlateout"];
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  ASSERT_TRUE(Eventually(30, [&] {
    return !Exists(victim) &&
           ReadFile(dir + "/log.txt").find("xlateout (process " + std::to_string(victim)) !=
               std::string::npos;
  })) << ReadFile(dir + "/log.txt");
  EXPECT_EQ(ChildrenOf(relay).count("xlateout"), 0u);

  Tell("Start");
  ASSERT_TRUE(Eventually(60, [&] { return ChildrenOf(relay).count("xlateout") == 1; }))
      << ReadFile(dir + "/log.txt");
  EXPECT_NE(ChildrenOf(relay)["xlateout"], victim);
  // The others were left as they were.
  for (const char* c : {"sendcontrol", "xlatein", "recvcontrol", "rpt"})
    EXPECT_EQ(ChildrenOf(relay)[c], children[c]) << c;

  const std::vector<pid_t> pids = AllPids();
  ASSERT_EQ(kill(server, SIGTERM), 0);
  EXPECT_EQ(WaitExit(server, 120), 0);
  server = 0;
  ExpectAllGone(pids);
}
