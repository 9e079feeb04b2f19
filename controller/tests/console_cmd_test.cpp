// Console commands that need no child process: answers written to the
// server log, commands queued for the next pass, and the stop of a
// controller without children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"
#include "test_files.h"

namespace {

// Drives the command code inside the test process and judges it by what reaches log.txt, the
// public queue and the quit flags. Expected answers are given as message numbers and looked up in
// the same string table the controller uses, so the tests do not depend on the wording. Most tests
// pass text straight to MTARunConCmdText through Run, while those about waiting, order and
// stopping put messages on the queue and call MTARunConCmds. The fixture builds a fresh data
// directory and global context for each test, so log contents and flags do not carry over.
std::string Text(STATUS n) {
  char buf[512];
  return std::string(buf, OSLoadString(NULLHANDLE, n, buf, sizeof buf));
}

// The fixed part of a message before its first format item, which is what can be searched for in
// the log. A text without '%' is returned whole.
std::string Lead(STATUS n) {
  const std::string t = Text(n);
  return t.substr(0, t.find('%'));
}

class ConsoleCmd : public ::testing::Test {
 protected:
  std::string dir;
  MTATaskCookie root = NULLTASKCONTEXT;

  // The order matters: the environment file needs the data directory, and the root context and
  // pGlobCtx->publicQueue need the global context made by MTACreateGlobal.
  void SetUp() override {
    char tmpl[] = "/tmp/mtacmdXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    const char* pairs[] = {"Directory", dir.c_str(), "Domain", "test.example"};
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 2), NOERROR);
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    OSSetEnvironmentInt("MAILRELAY_MAX_TASKS", 8);
    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MQCreate("MQ$MAILRELAY", 1000, 0), NOERROR);
    ASSERT_EQ(MQOpen("MQ$MAILRELAY", 0, &pGlobCtx->publicQueue), NOERROR);
    pGlobCtx->config.SMTPLogLevel = 1;
    SMLSResetProcessState();
  }

  void TearDown() override {
    // SetUp can stop at a failed assertion before the global context exists, and TearDown still
    // runs then.
    if (pGlobCtx != nullptr) MTADestroyGlobal(pGlobCtx);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string Log() const { return testsupport::ReadFile(dir + "/log.txt"); }

  // Runs one command and returns what it added to the server log.
  std::string Run(const std::string& command, STATUS want = NOERROR) {
    // The log only grows within a test, so everything past the old size was written by this
    // command.
    const std::size_t before = Log().size();
    EXPECT_EQ(MTARunConCmdText(pGlobCtx, command), want) << command;
    return Log().substr(before);
  }
};

}  // namespace

TEST_F(ConsoleCmd, UnknownWordsAreAnsweredWithTheCommandText) {
  // Covers a word that is too short, a stray space, a known command with a missing or unsuitable
  // argument, and one word too many. Each must be answered with the whole command as typed, not
  // just the word that failed.
  for (const char* cmd : {"s", "sto p", "start all", "route", "frob", "stop inbound x",
                          "refresh nothing", "show queues", "loglevel config",
                          "refresh r"}) {
    const std::string added = Run(cmd);
    EXPECT_NE(added.find("MAILRELAY: " + Lead(13096) + cmd), std::string::npos)
        << cmd << ": " << added;
  }
}

TEST_F(ConsoleCmd, AnswersWithoutSideEffects) {
  struct Case {
    const char* cmd;
    STATUS answer;  // 0: nothing at all
  } cases[] = {
      {"show version", 13057}, {"help", 13059},   {"help sta", 13060}, {"h stop", 13060},
      {"help ref", 13061},     {"help show", 13063}, {"help c", 13063}, {"help loglevel", 0},
      {"loglevel", 0},         {"l verbose", 0},  {"loglevel whatever", 0}, {"", 0},
      {"   \r\n", 0},          {"ref mtainfo", 13100}, {"refresh ro", 13058},
  };
  for (const auto& c : cases) {
    const std::string added = Run(c.cmd);
    // An expected 0 means that the log did not grow at all, which is stricter than lacking one
    // particular message.
    if (c.answer == 0) {
      EXPECT_EQ(added, "") << c.cmd;
    } else {
      EXPECT_NE(added.find("MAILRELAY: " + Lead(c.answer)), std::string::npos) << c.cmd << added;
      // Guards against a command that gives its answer and is then reported as unknown as well.
      EXPECT_EQ(added.find(Lead(13096)), std::string::npos) << c.cmd;
    }
  }
  // A valid command word for which help has no text is treated like an unknown command.
  EXPECT_NE(Run("help route").find(Lead(13096) + "help route"), std::string::npos);
}

TEST_F(ConsoleCmd, ControlCharactersAreRemovedFromAnswers) {
  // Only the escape and bell bytes go. The printable rest of the colour sequence, "[31m", stays,
  // which gives "x[31my".
  const std::string added = Run("x\x1b[31m\x07y");
  EXPECT_NE(added.find(Lead(13096) + "x[31my"), std::string::npos) << added;
  EXPECT_EQ(added.find('\x1b'), std::string::npos);
}

// The refresh is not carried out at once: the command puts "Refresh Config" on the public queue
// for a later call. The final count of 0 shows that each of the two forms queued exactly one.
TEST_F(ConsoleCmd, RefreshQueuesRefreshConfigForTheNextPass) {
  Run("ref");
  char buf[256];
  WORD len = 0;
  ASSERT_EQ(MQGet(pGlobCtx->publicQueue, buf, 255, MQ_NO_WAIT, 0, &len), NOERROR);
  EXPECT_EQ(std::string(buf, len), "Refresh Config");
  Run("refresh all");
  ASSERT_EQ(MQGet(pGlobCtx->publicQueue, buf, 255, MQ_NO_WAIT, 0, &len), NOERROR);
  EXPECT_EQ(std::string(buf, len), "Refresh Config");
  EXPECT_EQ(MQGetCount(pGlobCtx->publicQueue), 0);
}

TEST_F(ConsoleCmd, CommandsAreTakenFromThePublicQueueOneAtATime) {
  const char* texts[] = {"frob1", "frob2"};
  for (const char* t : texts)
    ASSERT_EQ(MQPut(pGlobCtx->publicQueue, 0, t, static_cast<WORD>(std::strlen(t)), 0), NOERROR);
  EXPECT_EQ(MTARunConCmds(pGlobCtx), NOERROR);
  EXPECT_NE(Log().find(Lead(13096) + "frob1"), std::string::npos);
  // The second command must still be unread after the first call, since a call runs one command at
  // most.
  EXPECT_EQ(Log().find(Lead(13096) + "frob2"), std::string::npos);
  EXPECT_EQ(MTARunConCmds(pGlobCtx), NOERROR);
  EXPECT_NE(Log().find(Lead(13096) + "frob2"), std::string::npos);
  // A full-length command of 255 bytes is read whole.
  const std::string longest = "x" + std::string(254, 'y');
  ASSERT_EQ(MQPut(pGlobCtx->publicQueue, 0, longest.data(), 255, 0), NOERROR);
  EXPECT_EQ(MTARunConCmds(pGlobCtx), NOERROR);
  EXPECT_NE(Log().find(Lead(13096) + longest), std::string::npos);
}

TEST_F(ConsoleCmd, StopWithoutChildrenAndQuitEndTheController) {
  const std::string added = Run("stop");
  EXPECT_NE(added.find("MAILRELAY: " + Lead(13108)), std::string::npos) << added;
  // "stop" ends the children but not the controller, so the quitting flag stays clear. Only "q"
  // below sets it, together with the root task's quit flag.
  EXPECT_EQ(pGlobCtx->ismta_quiting, 0u);

  Run("q", 13111);
  EXPECT_EQ(pGlobCtx->ismta_quiting, 1u);
  EXPECT_EQ(mtaGetQuitNowFlag(root), 1u);
  // No command is read while stopping; with no child left the loop ends.
  ASSERT_EQ(MQPut(pGlobCtx->publicQueue, 0, "frob", 4, 0), NOERROR);
  EXPECT_EQ(MTARunConCmds(pGlobCtx), 13108);
  // The count of 1 proves that "frob" was left on the queue and not taken and dropped.
  EXPECT_EQ(MQGetCount(pGlobCtx->publicQueue), 1);
}

// A quit message has the same effect as the quit command: the first call reports that stopping
// began, the second that no child is left.
TEST_F(ConsoleCmd, ServerQuitOnThePublicQueueStopsTheController) {
  ASSERT_EQ(MQPutQuitMsg(pGlobCtx->publicQueue), NOERROR);
  EXPECT_EQ(MTARunConCmds(pGlobCtx), 13111);
  EXPECT_EQ(pGlobCtx->ismta_quiting, 1u);
  EXPECT_EQ(MTARunConCmds(pGlobCtx), 13108);
}

TEST_F(ConsoleCmd, TheCommandWaitEndsWhenATaskMessageReachesTheRootQueue) {
  // A child process puts a command on the public queue only after three
  // seconds: a wait that ignored the root's queue would take and run it.
  MTATaskCtx* t = mtaInternalize(root);
  // The fixture's root context gets a queue of its own here, holding one message, so that the wait
  // has something to notice.
  std::snprintf(t->queueName, sizeof t->queueName, "%s", "MAILRELAYQ");
  ASSERT_EQ(MQCreate(t->queueName, 100, 0), NOERROR);
  ASSERT_EQ(MQOpen(t->queueName, 0, &t->ownQueue), NOERROR);
  const MQHANDLE own = t->ownQueue;
  ASSERT_EQ(MQPut(own, 0, "notice", 6, 0), NOERROR);
  const pid_t late = fork();
  ASSERT_GE(late, 0);
  if (late == 0) {
    sleep(3);
    // _exit keeps the forked copy from running the rest of the test and the fixture's clean-up on
    // the shared directory.
    _exit(MQPut(pGlobCtx->publicQueue, 0, "frob", 4, 0) == NOERROR ? 0 : 1);
  }
  EXPECT_EQ(MTARunConCmds(pGlobCtx), NOERROR);
  // The late sender is killed once the call has returned. If the wait had lasted until its command
  // came, "frob" would be in the log.
  kill(late, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(late, &status, 0), late);
  EXPECT_EQ(Log().find(Lead(13096) + "frob"), std::string::npos);
  // The task's message is left for the service loop.
  EXPECT_EQ(MQGetCount(own), 1);
  // A command already waiting is taken as before.
  ASSERT_EQ(MQPut(pGlobCtx->publicQueue, 0, "frob2", 5, 0), NOERROR);
  // The root's queue still holds its message here, so a pending task message cuts the wait short
  // but does not hold back a command that is already there.
  EXPECT_EQ(MTARunConCmds(pGlobCtx), NOERROR);
  EXPECT_NE(Log().find(Lead(13096) + "frob2"), std::string::npos);
  EXPECT_EQ(MQGetCount(own), 1);
  // Cleared before the close, so that the context does not keep a handle to a closed queue when
  // TearDown destroys it.
  t->ownQueue = 0;
  MQClose(own, 0);
}
