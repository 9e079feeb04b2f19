// A fresh data directory served by `tavorn server` gets both work queues
// from their templates at the controller's start, and `tavorn db ... dump`
// shows a queued message stored into the outbound queue.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "wq_test_env.h"

namespace {

// Without MAILRELAY_BIN in the environment, the program is looked for in the current directory.
std::string Bin(const char* program) {
  const char* dir = std::getenv("MAILRELAY_BIN");
  return std::string(dir ? dir : ".") + "/" + program;
}

// Runs a command line and returns its output; the exit status in *rc.
std::string RunCommand(const std::string& cmd, int* rc) {
  // Error output is merged into the returned text, so a failed check can show it. The status is -1
  // when the command couldn't be started or didn't exit normally.
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *rc = -1;
    return out;
  }
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a failed lookup return false where the plain one would throw.
  return std::filesystem::exists(path, ec);
}

TEST(ServerQueuesTest, ServerStartCreatesBothQueuesAndDumpShowsDocuments) {
  ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
  const std::string dir = wqtest::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  int rc = 0;
  const std::string initOut = RunCommand(Bin("tavorn") + " init " + dir, &rc);
  ASSERT_EQ(rc, 0) << initOut;

  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    const std::string tavorn = Bin("tavorn");
    // execl returns only on failure; _exit then keeps the child from carrying on as a second copy
    // of the test.
    execl(tavorn.c_str(), tavorn.c_str(), "server", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool created = false;
  // Polls every 100 ms, for about 30 seconds at most, until both files exist.
  for (int i = 0; i < 300 && !created; ++i) {
    created = Exists(dir + "/smtpibwq.zdb") && Exists(dir + "/smtpobwq.zdb");
    if (!created) usleep(100000);
  }
  // The server is told to quit before created is asserted, so a failed start doesn't leave it
  // running.
  RunCommand(Bin("tavorn") + " quit " + dir, &rc);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    // WNOHANG keeps the wait from blocking, so a server that ignores the quit request can't hang
    // the test.
    ended = waitpid(server, &status, WNOHANG) == server;
    if (!ended) usleep(100000);
  }
  if (!ended) {
    kill(server, SIGKILL);
    // After the forced kill, a blocking wait collects the child so that no zombie remains.
    waitpid(server, &status, 0);
  }
  EXPECT_TRUE(ended) << "server did not quit";
  ASSERT_TRUE(created) << "work queues were not created";

  // Store one outbound message and dump the queue.
  ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
  WQSQueue q{};
  ASSERT_EQ(WQOutbOpenMessageQueue(&q), NOERROR);
  WQMsg m{};
  ASSERT_EQ(WQOutbCreateMessage(&q, &m), NOERROR);
  char* id = nullptr;
  ASSERT_EQ(WQOutbSetMsgIDStr(&m, &id), NOERROR);
  // The ID is copied while the message is still open, because the dump is searched for it after
  // the close.
  const std::string msgID = id;
  ASSERT_EQ(WQOutbAppendRecipientsList(&m, "a@x.test", 8, "x.test", 6, "a@x.test", 8, 2, 0), NOERROR);
  ASSERT_EQ(WQOutbAppendSMTPBody(&m, "Hello\r\n", 7), NOERROR);
  ASSERT_EQ(WQOutbCloseMessage(&m), NOERROR);
  // The queue is closed before another process opens the same file for the dump.
  WQOutbCloseMessageQueue(&q);

  const std::string dump = RunCommand(Bin("tavorn") + " db " + dir + " dump smtpobwq.zdb", &rc);
  EXPECT_EQ(rc, 0) << dump;
  // The status, the information block, the recipient records and the first body item must all
  // appear by name in the dump.
  for (const char* item : {"WQMsgStatus", "WQSMsgInfo", "WQSRecipData", "WQBody0"})
    EXPECT_NE(dump.find(item), std::string::npos) << item << "\n" << dump;
  EXPECT_NE(dump.find(msgID), std::string::npos) << dump;

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
