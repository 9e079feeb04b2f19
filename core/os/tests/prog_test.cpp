// Program start: programs and libraries are found only in the directory of
// the running program, and a program starts without a shell.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include "addin.h"
#include "osenv.h"
#include "osmem.h"
#include "osprog.h"
#include "osstatus.h"
#include "os_test_util.h"

namespace {

// The test takes its own file name as the one program sure to lie in the program directory, then
// tries a second program that lies only in the current directory.
TEST(ExecutablePath, ResolvesAgainstTheProgramDirectoryNotTheCurrentOne) {
  char path[MAXPATH];
  // The link's target comes without a terminating NUL, so the zeroed array and the byte held back
  // supply it.
  char self[MAXPATH] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string dir = OSGetProgramDirectory();
  // Drops the directory and the one slash after it: with "/b/bin" as directory, "/b/bin/prog_test"
  // leaves "prog_test".
  std::string me = std::string(self).substr(dir.size() + 1);
  ASSERT_EQ(OSGetExecutablePathName(me.c_str(), 4, path), NOERROR);
  EXPECT_STREQ(path, self);

  // A program of that name in the current directory is never taken.
  ostest::TempDir cwd;
  std::string fake = cwd.path() + "/fakeprog";
  std::ofstream(fake) << "#!/bin/sh\nexit 0\n";
  chmod(fake.c_str(), 0700);
  char old[MAXPATH];
  // The current directory belongs to the whole process, so it is kept here and restored at the
  // end. The checks in between are EXPECTs, which let the test go on to the way back when one
  // fails.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  EXPECT_EQ(OSGetExecutablePathName("fakeprog", 4, path), ERR_PROGRAM_NOT_FOUND);
  // A bare name that is absent gives ERR_PROGRAM_NOT_FOUND, as above. A name with a slash, ".."
  // and the empty name give ERR_BAD_NAME, even where the path leads to a file that can run.
  EXPECT_EQ(OSGetExecutablePathName("./fakeprog", 4, path), ERR_BAD_NAME);
  EXPECT_EQ(OSGetExecutablePathName(fake.c_str(), 4, path), ERR_BAD_NAME);
  EXPECT_EQ(OSGetExecutablePathName("..", 4, path), ERR_BAD_NAME);
  EXPECT_EQ(OSGetExecutablePathName("", 4, path), ERR_BAD_NAME);
  ASSERT_EQ(chdir(old), 0);
}

TEST(LoadProgram, ArgumentsArePassedAsWordsWithoutAShell) {
  ostest::TempDir dir;
  std::string out = dir.path() + "/args";
  std::string script = dir.path() + "/echoargs";
  // The script puts each argument in brackets on a line of its own, so a wrong split shows in the
  // text. The temporary stream closes at the end of the statement; Linux refuses to execute a file
  // that is still open for writing.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " << out << "\n";
  chmod(script.c_str(), 0700);
  // A shell would run the part after ";" and expand "${IFS}" and "$(id)"; here they must arrive as
  // plain words. The blank at the end must not add a sixth, empty word.
  DWORD pid = OSLoadProgram(script.c_str(), nullptr, "268435456 32769 9877 ;touch${IFS}x $(id) ", 0);
  ASSERT_NE(pid, 0u);
  int status = 0;
  // The output is complete only when the script has ended, so the wait has to come before the
  // read.
  ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[268435456]\n[32769]\n[9877]\n[;touch${IFS}x]\n[$(id)]\n");
  // 0 is the failure result, both for an absolute path without a file and for a relative path.
  EXPECT_EQ(OSLoadProgram((dir.path() + "/missing").c_str(), nullptr, "", 0), 0u);
  EXPECT_EQ(OSLoadProgram("relative/prog", nullptr, "", 0), 0u);
}

TEST(Libraries, OnlyBareNamesFromTheProgramDirectory) {
  // Starts as a non-null value so that the check below proves that a refused load clears the
  // handle.
  OSLIBHANDLE lib = reinterpret_cast<OSLIBHANDLE>(1);
  EXPECT_EQ(OSLoadLibrary("/usr/lib/x86_64-linux-gnu/libc.so.6", 0, &lib), ERR_BAD_NAME);
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(OSLoadLibrary("../lpackjp", 0, &lib), ERR_BAD_NAME);
  EXPECT_EQ(OSLoadLibrary("lpacknosuch", 0, &lib), ERR_LIBRARY_LOAD);
  // The error text names the file that was looked for: "lpacknosuch" becomes "liblpacknosuch.so".
  EXPECT_NE(std::string(OSLibraryErrorText()).find("liblpacknosuch.so"), std::string::npos);
}

TEST(ServerIdentity, NameAndIntlSettings) {
  char name[256];
  ASSERT_EQ(SECKFMGetUserName(name), NOERROR);
  EXPECT_GT(std::strlen(name), 3u);
  INTLFORMAT intl{};
  OSGetIntlSettings(&intl, sizeof intl);
  // The structure was zeroed before the call, so this length can only come from OSGetIntlSettings.
  EXPECT_EQ(intl.length, sizeof(INTLFORMAT));
  EXPECT_EQ(OSGetProcessID(), static_cast<DWORD>(getpid()));
}

}  // namespace

namespace {

// The core is started in a forked child, so the test process keeps its own state. The child
// reports through its exit status: 1 to 6 name the step that failed, 0 means that all passed.
TEST(CoreStart, ProgramWithoutAServerMakesAndRemovesItsArena) {
  ostest::TempDir dir;
  char shm[64];
  OSSharedArenaName(dir.path().c_str(), shm, sizeof shm);
  // The arena's name begins with a slash, and Linux shows shared memory objects as files under
  // /dev/shm, so a plain access() tells whether it exists.
  std::string path = "/dev/shm" + std::string(shm);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("corestart"), nullptr};
    if (OSSetDataDirectory(dir.path().c_str()) != NOERROR) _exit(1);
    if (TavornInitExtended(1, argv) != NOERROR || !OSSharedArenaAttached()) _exit(2);
    if (access(path.c_str(), F_OK) != 0) _exit(3);
    if (AddInSDKInit(1, argv) != NOERROR) _exit(4);
    HANDLE module = 0, line = 0;
    AddInQueryDefaults(&module, &line);
    if (module == 0 || line == 0) _exit(5);
    // Ends in the reverse order of the start: the add-in part first, then the core, after which
    // the arena's file must be gone.
    AddInSDKTerm(NOERROR);
    TavornTerm();
    // _exit skips destructors and exit handlers, so the child neither removes the parent's
    // directory nor runs the test framework's cleanup.
    _exit(access(path.c_str(), F_OK) == 0 ? 6 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace

namespace {

// Three processes take part: the test, a middle process that starts the add-in and exits, and the
// add-in. The middle one sends the add-in's process id through the pipe, 0 if it could not be
// started.
TEST(CoreStart, TaskEndsWhenItsParentProcessIsGone) {
  if (ostest::BinDir().empty()) GTEST_SKIP() << "MAILRELAY_BIN is not set";
  ostest::TempDir dir;
  std::ofstream(dir.path() + "/tavorn.ini") << "[Tavorn]\nDirectory=" << dir.path() << "\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {  // starts the add-in and dies without stopping it
    setenv("TAVORN_DATA", dir.path().c_str(), 1);
    std::string program = ostest::BinDir() + "/os_test_addin";
    const char* argv[] = {"os_test_addin", nullptr};
    DWORD pid = OSLoadProgramArgv(program.c_str(), argv);
    (void)!write(fds[1], &pid, sizeof pid);
    usleep(300000);  // let it come up
    _exit(0);
  }
  DWORD addin = 0;
  ASSERT_EQ(read(fds[0], &addin, sizeof addin), static_cast<ssize_t>(sizeof addin));
  close(fds[0]);
  close(fds[1]);
  ASSERT_NE(addin, 0u);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  std::string log;
  // The add-in is no child of the test, so waitpid cannot watch it and its log is polled instead,
  // for about 20 seconds. "ended" is the later of the two lines, so once it is there both can be
  // checked.
  for (int i = 0; i < 200 && log.find("os_test_addin: ended") == std::string::npos; ++i) {
    usleep(100000);
    std::ifstream f(dir.path() + "/log.txt");
    log.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("os_test_addin: terminated"), std::string::npos) << log;
  EXPECT_NE(log.find("os_test_addin: ended"), std::string::npos) << log;
  char shm[64];
  OSSharedArenaName(dir.path().c_str(), shm, sizeof shm);
  // The add-in logs "ended" before it shuts the core down, so its arena may outlive that line for
  // a moment; this allows about 5 seconds.
  for (int i = 0; i < 50 && access(("/dev/shm" + std::string(shm)).c_str(), F_OK) == 0; ++i) usleep(100000);
  EXPECT_NE(access(("/dev/shm" + std::string(shm)).c_str(), F_OK), 0);  // its own arena went with it
}

// A task whose spawner died before the task armed its parent-death signal
// (here: named a spawner that is not its parent) ends at once as well.
TEST(CoreStart, TaskEndsWhenItsSpawnerDiedBeforeItStarted) {
  if (ostest::BinDir().empty()) GTEST_SKIP() << "MAILRELAY_BIN is not set";
  ostest::TempDir dir;
  std::ofstream(dir.path() + "/tavorn.ini") << "[Tavorn]\nDirectory=" << dir.path() << "\n";
  // A child that exits at once and is reaped gives a process id that belonged to a real process
  // which is now gone.
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  std::string program = ostest::BinDir() + "/os_test_addin";
  std::string data = "TAVORN_DATA=" + dir.path();
  std::string spawner = "TAVORN_PARENT_PID=" + std::to_string(gone);
  char* argv[] = {const_cast<char*>("os_test_addin"), nullptr};
  // The add-in's real parent is this test, which stays alive, so only the mismatch with this id
  // can make it end.
  char* envp[] = {data.data(), spawner.data(), nullptr};
  pid_t addin = 0;
  ASSERT_EQ(posix_spawn(&addin, program.c_str(), nullptr, nullptr, argv, envp), 0);
  int status = 0;
  pid_t ended = 0;
  // waitpid with WNOHANG gives 0 while the add-in runs, so the loop ends early on its exit or on
  // an error, else after about 10 seconds.
  for (int i = 0; i < 200 && (ended = waitpid(addin, &status, WNOHANG)) == 0; ++i) usleep(50000);
  // The kill comes before the assertion, so that a failed test leaves no add-in running.
  if (ended == 0) {
    kill(addin, SIGKILL);
    waitpid(addin, &status, 0);
  }
  ASSERT_EQ(ended, addin) << "the task went on without its spawner";
  std::ifstream f(dir.path() + "/log.txt");
  std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("os_test_addin: terminated"), std::string::npos) << log;
}

}  // namespace
