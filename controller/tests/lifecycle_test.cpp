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

#include "osmem.h"

namespace fs = std::filesystem;

namespace {

const char* const kChildren[] = {"xlateout", "sendcontrol", "xlatein", "recvcontrol", "rpt"};

std::string Bin(const char* prog) { return std::string(std::getenv("MAILRELAY_BIN")) + "/" + prog; }

// Starts a program with its words; stdout and stderr to `out`.
pid_t Spawn(const std::vector<std::string>& words, const std::string& out,
            const std::vector<std::string>& env = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    FILE* f = std::freopen(out.c_str(), "a", stdout);
    if (f) dup2(fileno(stdout), 2);
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits (bounded) for a process of ours to end; its exit status or -1.
int WaitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

int RunTool(const std::vector<std::string>& words, const std::string& out) {
  return WaitExit(Spawn(words, out), 60);
}

struct Proc {
  pid_t pid;
  pid_t ppid;
  char state;
  std::string comm;
};

std::vector<Proc> Processes() {
  std::vector<Proc> all;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > s.size()) continue;
    Proc p{pid, 0, s[close + 2], s.substr(open + 1, close - open - 1)};
    p.ppid = std::atoi(s.c_str() + close + 4);
    all.push_back(p);
  }
  closedir(d);
  return all;
}

std::map<std::string, pid_t> ChildrenOf(pid_t parent) {
  std::map<std::string, pid_t> kids;
  for (const Proc& p : Processes())
    if (p.ppid == parent && p.state != 'Z') kids[p.comm] = p.pid;
  return kids;
}

bool Exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

std::vector<std::string> CmdLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string w;
  while (std::getline(in, w, '\0')) words.push_back(w);
  return words;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `cond` every 100 ms for at most `seconds`.
template <class F>
bool Eventually(int seconds, F cond) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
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
  std::error_code ec;
  fs::remove(out + ".second", ec);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, -1);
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
