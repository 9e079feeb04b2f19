// Child tasks as real processes: start with the framework's argument line,
// halt, a child killed without its clean-up, a program that cannot start,
// a second task of one name, and the debug-tool start through PATH.
//
// The test process plays the parent: it creates the shared block in the
// named arena of a fresh data directory and starts the placeholder task
// programs of the build, which attach that arena through TAVORN_DATA.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "addin.h"
#include "datadir_seed.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osprog.h"
#include "wq_api.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> CmdLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string w;
  while (std::getline(in, w, '\0')) words.push_back(w);
  return words;
}

bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

}  // namespace

class ChildTaskTest : public ::testing::Test {
 protected:
  std::string dir;
  MTATaskCookie root = NULLTASKCONTEXT;

  void SetUp() override {
    const char* bin = std::getenv("MAILRELAY_BIN");
    ASSERT_NE(bin, nullptr);
    // Programs are found beside the running program only: link the task
    // programs of the build next to this test.
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    // Replaced atomically: tests of this binary may run side by side.
    for (const char* prog : {"xlateout", "xlatein", "rpt"}) {
      const fs::path tmp = here / (std::string(prog) + ".link." + std::to_string(getpid()));
      std::error_code ec;
      fs::remove(tmp, ec);
      fs::create_symlink(fs::path(bin) / prog, tmp);
      fs::rename(tmp, here / prog);
    }

    char tmpl[] = "/tmp/mtachildXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    setenv("TAVORN_DATA", dir.c_str(), 1);
    const char* pairs[] = {"Directory", dir.c_str(), "Domain", "test.example"};
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 2), NOERROR);
    // The task programs are the real ones: xlateout opens the databases of
    // a seeded data directory and the outbound queue, and finds the table
    // library beside the programs.
    ASSERT_EQ(SeedDataDirectory(dir.c_str()), NOERROR);
    ASSERT_EQ(OSSharedArenaCreate(dir.c_str()), NOERROR);
    ASSERT_EQ(WQInit(), NOERROR);
    setenv("LD_LIBRARY_PATH", bin, 1);

    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    MTATaskCtx* t = mtaInternalize(root);
    std::snprintf(t->queueName, sizeof t->queueName, "MAILRELAYTEST%d", getpid());
    ASSERT_EQ(MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0), NOERROR);
    ASSERT_EQ(MQOpen(t->queueName, 0, &t->ownQueue), NOERROR);
    ASSERT_EQ(MTAIPCInit(root), NOERROR);
    SMLSInit(root);
  }

  void TearDown() override {
    char name[32];
    MTATaskCookie c = NULLTASKCONTEXT;
    while (MTAFindChildCTX(root, name, &c)) {
      MTAHaltChildTask(root, nullptr, name, MTA_HALT_TIMEOUT);
      c = NULLTASKCONTEXT;
    }
    WaitUntilAllChildrenExit();
    if (pGlobCtx) {
      MTADestroyCTX(root);
      MTADestroyGlobal(pGlobCtx);
    }
    OSSharedArenaDetach();
    OSSharedArenaRemove(dir.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  STATUS Start(const char* name, MTATaskCookie* child, WORD memType = MTA_MEMTYPE_XLATEOUT) {
    MTATaskSetup setup;
    MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, name, 0, 0, memType);
    return MTACreateChildTask(root, child, name, "", &setup);
  }
};

TEST_F(ChildTaskTest, StartsWithTheArgumentLineAndHaltsCleanly) {
  MTATaskCookie child = NULLTASKCONTEXT;
  ASSERT_EQ(Start("xlateout", &child), NOERROR);
  ASSERT_TRUE(mtaIsValidTask(child));
  const MTATaskCtx* t = mtaInternalize(child);
  EXPECT_EQ(t->startup, 1u);
  EXPECT_EQ(t->abort_child, 0u);
  EXPECT_NE(t->childQueue, 0u);
  EXPECT_NE(t->ownQueue, 0u);

  const pid_t pid = MTAGetChildPid(child);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(static_cast<pid_t>(t->setup.processId), pid);
  const std::vector<std::string> argv = CmdLine(pid);
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(fs::path(argv[0]).filename(), "xlateout");
  EXPECT_EQ(argv[1], "268435456");
  EXPECT_EQ(argv[2], std::to_string(hGlobHandle));
  EXPECT_EQ(argv[3], std::to_string(child));

  // A second task of that name is refused.
  MTATaskCookie twin;
  EXPECT_EQ(Start("xlateout", &twin), 13075);

  MTATaskCookie ref = child;
  EXPECT_EQ(MTAHaltChildTask(root, &ref, "xlateout", MTA_HALT_TIMEOUT), NOERROR);
  EXPECT_EQ(ref, NULLTASKCONTEXT);
  EXPECT_FALSE(mtaIsValidTask(child));
  EXPECT_FALSE(Alive(pid));  // reaped: no zombie left
  EXPECT_EQ(MTAHaltChildTask(root, nullptr, "xlateout", MTA_HALT_TIMEOUT), 13077);
}

TEST_F(ChildTaskTest, EndVariableLeftByAnEarlierRunIsClearedByTheChild) {
  OSSetEnvironmentVariable("MAILRELAYrpt", "W");
  MTATaskCookie child = NULLTASKCONTEXT;
  ASSERT_EQ(Start("rpt", &child, MTA_MEMTYPE_RPT), NOERROR);
  const pid_t pid = MTAGetChildPid(child);
  EXPECT_EQ(MTAHaltChildTask(root, &child, "rpt", MTA_HALT_TIMEOUT), NOERROR);
  char value[16] = "x";
  OSGetEnvironmentString("MAILRELAYrpt", value, sizeof value);
  EXPECT_STREQ(value, "");
  EXPECT_FALSE(Alive(pid));
}

TEST_F(ChildTaskTest, KilledChildIsReapedAndItsSlotFreed) {
  MTATaskCookie child = NULLTASKCONTEXT;
  ASSERT_EQ(Start("xlatein", &child, MTA_MEMTYPE_XLATEIN), NOERROR);
  const pid_t pid = MTAGetChildPid(child);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);

  int reaped = 0;
  for (int i = 0; i < 500 && reaped == 0; ++i) {
    reaped = MTAReapChildTasks(root);
    if (reaped == 0) usleep(20000);
  }
  EXPECT_EQ(reaped, 1);
  EXPECT_FALSE(mtaIsValidTask(child));
  EXPECT_FALSE(Alive(pid));
  std::ifstream log(dir + "/log.txt");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("xlatein"), std::string::npos);
  EXPECT_NE(text.str().find("signal 9"), std::string::npos);

  // The name is free again.  (A queue name holds its creation second: the
  // new child must not take over the dead one's queue, whose waiter died.)
  const time_t killed = time(nullptr);
  while (time(nullptr) <= killed) usleep(50000);
  ASSERT_EQ(Start("xlatein", &child, MTA_MEMTYPE_XLATEIN), NOERROR);
  EXPECT_TRUE(Alive(MTAGetChildPid(child)));
}

TEST_F(ChildTaskTest, ProgramThatCannotStartIsAFailureAndFreesItsSlot) {
  MTATaskCookie child = 5;
  const STATUS st = Start("nosuchtask", &child);
  EXPECT_EQ(ERR(st), 13120);
  EXPECT_EQ(child, NULLTASKCONTEXT);
  MTATaskCookie found;
  EXPECT_EQ(MTAFindCTXByName("nosuchtask", &found), 13077);
  char name[32];
  MTATaskCookie c = NULLTASKCONTEXT;
  EXPECT_EQ(MTAFindChildCTX(root, name, &c), 0);
}

// The worker start of the control tasks: a started worker in the state
// given; a worker that cannot start is reported once, by the failed call.
TEST_F(ChildTaskTest, WorkerStartPutsTheStateOrReportsTheFailedCall) {
  static std::vector<std::pair<STATUS, std::string>> reports;
  reports.clear();
  const MTAWorkerStart how = {"xlateout", MTA_MEMTYPE_XLATEOUT, 7, 0, 0,
                              [](MTATaskCookie, STATUS err, const char* call) { reports.emplace_back(err, call); }};
  MTATaskCookie child = NULLTASKCONTEXT;
  ASSERT_EQ(MTAStartWorker(root, "xlateout", how, &child), NOERROR);
  ASSERT_TRUE(mtaIsValidTask(child));
  EXPECT_EQ(mtaGetTaskState(child), 7u);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(MTAHaltChildTask(root, &child, "xlateout", MTA_HALT_TIMEOUT), NOERROR);

  MTAWorkerStart missing = how;
  missing.program = "nosuchtask";
  MTATaskCookie none = 5;
  EXPECT_EQ(MTAStartWorker(root, "nosuchtask", missing, &none), 0xFFFF);
  EXPECT_EQ(none, 5) << "left as it was";
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(ERR(reports[0].first), 13120);
  EXPECT_EQ(reports[0].second, "MtaCreateChildTask()");
}

TEST_F(ChildTaskTest, DebugToolStartsListedTasksThroughPathOnly) {
  // A "purify" that records its words and runs the task program.
  const std::string tools = dir + "/tools";
  fs::create_directories(tools);
  const std::string marker = dir + "/purify.log";
  {
    std::ofstream script(tools + "/purify");
    script << "#!/bin/sh\necho \"$@\" >> " << marker << "\nprog=$1\nshift\nexec "
           << std::getenv("MAILRELAY_BIN") << "/$prog \"$@\"\n";
  }
  fs::permissions(tools + "/purify", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (tools + ":" + oldPath).c_str(), 1);
  OSSetEnvironmentVariable("MAILRELAY_DEBUG_TOOL", "purify");
  OSSetEnvironmentVariable("MAILRELAY_DEBUG_TASKS", "xlatein, rpt");

  MTATaskCookie a, b;
  ASSERT_EQ(Start("xlatein", &a, MTA_MEMTYPE_XLATEIN), NOERROR);
  ASSERT_EQ(Start("xlateout", &b), NOERROR);
  EXPECT_EQ(mtaInternalize(a)->debugTool, 1u);
  EXPECT_EQ(mtaInternalize(b)->debugTool, 0u);
  setenv("PATH", oldPath.c_str(), 1);

  std::ifstream in(marker);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "xlatein 268435456 " + std::to_string(hGlobHandle) + " " + std::to_string(a));
  EXPECT_FALSE(std::getline(in, line));  // xlateout was started directly

  // An unknown tool starts every task directly.
  OSSetEnvironmentVariable("MAILRELAY_DEBUG_TOOL", "valgrind");
  MTATaskCookie c;
  ASSERT_EQ(Start("rpt", &c, MTA_MEMTYPE_RPT), NOERROR);
  EXPECT_EQ(mtaInternalize(c)->debugTool, 0u);
}

TEST(SearchEnv, FindsExecutablesInAbsolutePathDirectoriesOnly) {
  char result[512];
  setenv("MTA_TEST_PATH", "relative/dir::/nonexistent:/bin:/usr/bin", 1);
  const int n = searchenv("sh", "MTA_TEST_PATH", result, sizeof result);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(result), "/bin/sh");
  EXPECT_EQ(searchenv("sh", "MTA_TEST_PATH_MISSING", result, sizeof result), 0);
  EXPECT_STREQ(result, "");
  EXPECT_EQ(searchenv("../sh", "MTA_TEST_PATH", result, sizeof result), 0);
  EXPECT_EQ(MTAListHasName("RPT", " ,;", "xlatein, rpt"), 1);
  EXPECT_EQ(MTAListHasName("xlate", " ,;", "xlatein, rpt"), 0);
}

TEST(ChildInit, ArgumentTextNotFromAFrameworkParentIsRefused) {
  MTATaskCookie own = 7;
  EXPECT_EQ(MTAChildTaskInit("", &own), 45844);
  EXPECT_EQ(MTAChildTaskInit("12 5 9877 x", &own), 45844);
  EXPECT_EQ(MTAChildTaskInit("268435456 0 9877", &own), 45844);
  EXPECT_EQ(own, NULLTASKCONTEXT);
}
