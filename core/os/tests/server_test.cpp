// The `tavorn` tool end to end: init, server with a test add-in, tell,
// show, log, quit and SIGTERM, leaving no shared memory behind.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "osenv.h"
#include "osmem.h"
#include "os_test_util.h"
#include "test_files.h"

namespace {

using testsupport::ReadFile;

// Starts `tavorn` with `args`, its output going to `out`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::string tavorn = ostest::BinDir() + "/tavorn";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Normal output and error texts go to the same file, since the tests look for both in it.
    dup2(fd, 1);
    dup2(fd, 2);
    // The vector holds pointers into `args`, not copies; the strings stay alive in the child until
    // execv replaces it.
    std::vector<char*> argv{const_cast<char*>("tavorn")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tavorn.c_str(), argv.data());
    // Reached only when execv failed. _exit keeps the child from going on as a second copy of the
    // test program.
    _exit(127);
  }
  return pid;
}

// Waits at most `seconds` for the process; -1 when it had to be killed.
int Wait(pid_t pid, int seconds) {
  // 20 polls a second, 50 ms apart: a limit of 60 seconds makes 1200 polls.
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    // A process ended by a signal gives 128 whatever the signal was, which keeps it apart from the
    // -1 of a timeout.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  // This wait may block, as SIGKILL cannot be ignored; it reaps the process so that no zombie
  // stays.
  waitpid(pid, nullptr, 0);
  return -1;
}

// Searches the whole file again on each poll, so text left by an earlier server matches too. Tests
// that start a second server on the same directory therefore delete the log first.
bool WaitForText(const std::string& path, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    usleep(50000);
  }
  return false;
}

// Each test gets its own temporary directory. The data directory is a path below it that does not
// exist yet, because `init` has to create it and refuses one already set up.
class TavornToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ostest::BinDir().empty()) GTEST_SKIP() << "MAILRELAY_BIN is not set";
    data_ = tmp_.path() + "/data";
    log_ = data_ + "/log.txt";
  }

  int Run(const std::vector<std::string>& args, std::string* output = nullptr) {
    // The counter gives each run its own output file, "out.0", "out.1" and so on, so no run reads
    // another's text.
    std::string out = tmp_.path() + "/out." + std::to_string(runs_++);
    int rc = Wait(Spawn(args, out), 60);
    if (output) *output = ReadFile(out);
    return rc;
  }

  // A fresh data directory whose server starts the test add-in.
  void InitWithTestAddIn() {
    std::string out;
    ASSERT_EQ(Run({"init", data_}, &out), 0) << out;
    // Points the test process itself at the directory the tool has just made, so that the next
    // call changes the settings the server will read. It has to follow `init`.
    ASSERT_EQ(OSSetDataDirectory(data_.c_str()), NOERROR);
    // The first word is the program, the rest its arguments; the add-in logs them as "started with
    // 'hello world'".
    ASSERT_EQ(OSSetEnvironmentVariableStatus("ServerTasks", "os_test_addin hello world"), NOERROR);
  }

  bool ArenaExists() {
    char name[64];
    OSSharedArenaName(data_.c_str(), name, sizeof name);
    // Looks for the name only: memory whose name was removed counts as gone even while processes
    // still have it mapped.
    return access(("/dev/shm" + std::string(name)).c_str(), F_OK) == 0;
  }

  ostest::TempDir tmp_;
  std::string data_, log_;
  int runs_ = 0;
};

TEST_F(TavornToolTest, InitWritesTheServerVariablesAndTheEnvironmentFile) {
  std::string out;
  ASSERT_EQ(Run({"init", data_}, &out), 0) << out;
  ASSERT_EQ(OSSetDataDirectory(data_.c_str()), NOERROR);
  char v[512];
  ASSERT_TRUE(OSGetEnvironmentString("Directory", v, sizeof v));
  EXPECT_EQ(std::string(v), OSGetDataDirectory());
  ASSERT_TRUE(OSGetEnvironmentString("ServerTasks", v, sizeof v));
  EXPECT_STREQ(v, "mailrelay");
  ASSERT_TRUE(OSGetEnvironmentString("Domain", v, sizeof v));
  EXPECT_GT(std::strlen(v), 0u);
  EXPECT_NE(ReadFile(data_ + "/tavorn.env").find("SMTP_IPORT=2525"), std::string::npos);
  EXPECT_NE(Run({"init", data_}, &out), 0);  // never overwrites
  EXPECT_NE(out.find("already exists"), std::string::npos);
}

TEST_F(TavornToolTest, ServerStartsTellsShowsAndQuits) {
  InitWithTestAddIn();
  std::string serverOut = tmp_.path() + "/server.out";
  pid_t server = Spawn({"server", data_}, serverOut);
  // The add-in logs this line after it has made its queue and set its status to "Idle", so the
  // checks on tasks and the `tell` below need no further wait.
  ASSERT_TRUE(WaitForText(log_, "os_test_addin: started with 'hello world'", 30)) << ReadFile(serverOut);
  EXPECT_TRUE(ArenaExists());

  std::string out;
  EXPECT_EQ(Run({"show", data_, "tasks"}, &out), 0);
  EXPECT_NE(out.find("OS_TEST_ADDIN"), std::string::npos) << out;
  EXPECT_NE(out.find("Idle"), std::string::npos) << out;

  EXPECT_EQ(Run({"tell", data_, "os_test_addin", "show", "queues"}, &out), 0) << out;
  // The add-in raises its statistic before it logs the command, so once this line is there the
  // count below is settled: 0 at the start plus 1.
  EXPECT_TRUE(WaitForText(log_, "os_test_addin: received 'show queues'", 30));
  EXPECT_EQ(Run({"show", data_, "stats"}, &out), 0);
  EXPECT_NE(out.find("TEST.Addin.Commands = 1"), std::string::npos) << out;
  EXPECT_NE(Run({"tell", data_, "nosuchaddin", "start"}, &out), 0);
  EXPECT_NE(Run({"tell", data_, "os_test_addin", std::string(256, 'x')}, &out), 0);  // too long

  // A second server on the same directory is refused.
  EXPECT_EQ(Run({"server", data_}, &out), 1);
  EXPECT_NE(out.find("already running"), std::string::npos) << out;

  EXPECT_EQ(Run({"quit", data_}, &out), 0) << out;
  // The server must have ended before the log and the arena are checked, since it removes the
  // arena on its way out.
  EXPECT_EQ(Wait(server, 60), 0) << ReadFile(serverOut);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("os_test_addin: server quit"), std::string::npos) << log;
  EXPECT_NE(log.find("os_test_addin: ended"), std::string::npos) << log;
  EXPECT_NE(log.find("shutdown complete"), std::string::npos) << log;
  EXPECT_FALSE(ArenaExists());

  // The log can still be read when the server is gone, unlike `tell`, which needs a running one.
  EXPECT_EQ(Run({"log", data_, "3"}, &out), 0);
  EXPECT_NE(out.find("shutdown complete"), std::string::npos) << out;
  // A count of lines that is no whole number from 1 is refused, not read
  // as the default.
  for (const char* lines : {"abc", "3x", "0", "-2", "", "99999999999999999999"}) {
    EXPECT_EQ(Run({"log", data_, lines}, &out), 2) << lines;
    EXPECT_NE(out.find("LINES is a number of lines from 1"), std::string::npos) << lines << ": " << out;
  }
  EXPECT_NE(Run({"tell", data_, "os_test_addin", "start"}, &out), 0);  // no server any more
  EXPECT_NE(out.find("no server"), std::string::npos) << out;
}

// A cleaner that removes the arena's name leaves the server running and
// known by its lock: a second server is refused, and quit still stops the
// first.
TEST_F(TavornToolTest, ServerWhoseSharedMemoryNameIsRemovedKeepsItsIdentity) {
  InitWithTestAddIn();
  std::string serverOut = tmp_.path() + "/server.out";
  pid_t server = Spawn({"server", data_}, serverOut);
  ASSERT_TRUE(WaitForText(log_, "os_test_addin: started", 30)) << ReadFile(serverOut);
  // The lock file begins with the server's process id; the refusal message below repeats it.
  EXPECT_EQ(std::stoi(ReadFile(data_ + "/tavorn.lock")), server);
  // Removes only the name: processes that have the memory mapped keep it, but no new one can open
  // it.
  ASSERT_EQ(OSSharedArenaRemove(data_.c_str()), NOERROR);
  ASSERT_FALSE(ArenaExists());

  std::string out;
  EXPECT_EQ(Run({"server", data_}, &out), 1);
  EXPECT_NE(out.find("already running on " + std::string(OSGetDataDirectory()) + " (process " +
                     std::to_string(server) + ")"),
            std::string::npos)
      << out;
  // `show` needs the shared memory and fails, but its message must differ from the one for a
  // server that does not run.
  EXPECT_EQ(Run({"show", data_, "tasks"}, &out), 1);
  EXPECT_NE(out.find("runs, but its shared memory cannot be reached"), std::string::npos) << out;
  // `quit` has to reach the server without the arena's name, and the server still ends in order
  // with status 0.
  EXPECT_EQ(Run({"quit", data_}, &out), 0) << out;
  EXPECT_EQ(Wait(server, 60), 0) << ReadFile(serverOut);
  EXPECT_NE(ReadFile(log_).find("os_test_addin: ended"), std::string::npos) << ReadFile(log_);
  EXPECT_EQ(Run({"quit", data_}, &out), 1);
  EXPECT_NE(out.find("no server is running"), std::string::npos) << out;
}

// A server killed outright leaves its shared memory behind; the tools tell
// by the lock that no server runs, and the next server starts.
TEST_F(TavornToolTest, ServerKilledOutrightIsReportedAsNotRunning) {
  InitWithTestAddIn();
  std::string serverOut = tmp_.path() + "/server.out";
  pid_t server = Spawn({"server", data_}, serverOut);
  ASSERT_TRUE(WaitForText(log_, "os_test_addin: started", 30)) << ReadFile(serverOut);
  // SIGKILL cannot be caught, so the server gets no chance to clean up and its arena stays. Wait
  // reports the death by signal as 128.
  kill(server, SIGKILL);
  EXPECT_EQ(Wait(server, 60), 128);
  EXPECT_TRUE(ArenaExists());
  std::string out;
  // The arena still exists here, so a tool that judged by it alone would take the server for
  // running.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"show", data_, "tasks"}, {"show", data_, "stats"}, {"quit", data_},
        {"tell", data_, "os_test_addin", "start"}}) {
    EXPECT_EQ(Run(command, &out), 1) << command[0];
    EXPECT_NE(out.find("no server is running on"), std::string::npos) << command[0] << ": " << out;
  }
  // The old log still holds the first server's "started" line, which would end the wait below
  // before the second server is up.
  unlink(log_.c_str());
  server = Spawn({"server", data_}, serverOut);
  ASSERT_TRUE(WaitForText(log_, "os_test_addin: started", 30)) << ReadFile(serverOut);
  EXPECT_EQ(Run({"quit", data_}, &out), 0) << out;
  EXPECT_EQ(Wait(server, 60), 0) << ReadFile(serverOut);
  // The second server ended in order, so the arena left by the killed one is gone as well.
  EXPECT_FALSE(ArenaExists());
}

// The signal goes to the server alone. The add-in must learn of the end through its queue, which
// it logs as "server quit" and not as "terminated", and the server must exit with 0 instead of
// dying by the signal.
TEST_F(TavornToolTest, SigtermEndsServerAndAddInsCleanly) {
  InitWithTestAddIn();
  std::string serverOut = tmp_.path() + "/server.out";
  pid_t server = Spawn({"server", data_}, serverOut);
  ASSERT_TRUE(WaitForText(log_, "os_test_addin: started", 30)) << ReadFile(serverOut);
  kill(server, SIGTERM);
  EXPECT_EQ(Wait(server, 60), 0) << ReadFile(serverOut);
  EXPECT_NE(ReadFile(log_).find("os_test_addin: server quit"), std::string::npos);
  EXPECT_FALSE(ArenaExists());
}

// Here "quit" is a command to the add-in, which leaves its loop and exits with 0. With its only
// task gone the server ends too, also with 0.
TEST_F(TavornToolTest, ServerEndsWhenItsAddInEndsByItself) {
  InitWithTestAddIn();
  std::string serverOut = tmp_.path() + "/server.out";
  pid_t server = Spawn({"server", data_}, serverOut);
  ASSERT_TRUE(WaitForText(log_, "os_test_addin: started", 30)) << ReadFile(serverOut);
  std::string out;
  EXPECT_EQ(Run({"tell", data_, "os_test_addin", "quit"}, &out), 0) << out;
  EXPECT_EQ(Wait(server, 60), 0) << ReadFile(serverOut);
  EXPECT_NE(ReadFile(log_).find("os_test_addin ended with exit status 0"), std::string::npos) << ReadFile(log_);
  EXPECT_FALSE(ArenaExists());
}

}  // namespace

namespace {

// The tasks get the program directory as their library path (where the
// shared libraries and the character set tables are), unless the
// environment names one.
TEST_F(TavornToolTest, ServerGivesItsTasksTheLibraryPath) {
  InitWithTestAddIn();
  const char* old = getenv("LD_LIBRARY_PATH");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  char bin[PATH_MAX];
  // The tasks are given the resolved path, so the expected value is resolved too; MAILRELAY_BIN
  // may be relative or lead through a link.
  ASSERT_NE(realpath(ostest::BinDir().c_str(), bin), nullptr);
  struct Case {
    const char* value;  // null: unset
    std::string want;
  } cases[] = {{nullptr, bin}, {"", bin}, {"/opt/relay/lib", "/opt/relay/lib"}};
  for (const auto& c : cases) {
    // Set in the test process, from which the server inherits it through fork and execv.
    if (c.value) setenv("LD_LIBRARY_PATH", c.value, 1);
    else unsetenv("LD_LIBRARY_PATH");
    std::string serverOut = tmp_.path() + "/server.out";
    pid_t server = Spawn({"server", data_}, serverOut);
    // An EXPECT and not an ASSERT: after a failure the server must still be stopped and the
    // variable restored.
    EXPECT_TRUE(WaitForText(log_, "os_test_addin: LD_LIBRARY_PATH '" + c.want + "'", 30)) << ReadFile(log_);
    std::string out;
    EXPECT_EQ(Run({"quit", data_}, &out), 0) << out;
    EXPECT_EQ(Wait(server, 60), 0) << ReadFile(serverOut);
    // The first two cases expect the same line, so a log kept from the first would satisfy the
    // second without its server.
    unlink(log_.c_str());
  }
  if (old) setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else unsetenv("LD_LIBRARY_PATH");
}

TEST_F(TavornToolTest, ServerWithoutAStartableTaskEndsWithAnError) {
  std::string out;
  ASSERT_EQ(Run({"init", data_}, &out), 0) << out;
  ASSERT_EQ(OSSetDataDirectory(data_.c_str()), NOERROR);
  // Two tasks divided by a comma, each failing in its own way: one has no program, the other is no
  // bare name. Both must be reported, so the first failure may not end the list.
  ASSERT_EQ(OSSetEnvironmentVariableStatus("ServerTasks", "no_such_addin, ../bin/tavorn"), NOERROR);
  EXPECT_EQ(Run({"server", data_}, &out), 1) << out;
  EXPECT_NE(out.find("cannot start no_such_addin"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot start ../bin/tavorn"), std::string::npos) << out;  // bare names only
  // The failed start must also clean up after itself.
  EXPECT_FALSE(ArenaExists());
}

}  // namespace
