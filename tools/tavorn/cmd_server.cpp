// tavorn server DIR: the server stand-in.  Creates the shared arena of the
// data directory, starts each add-in of "ServerTasks" from its own program
// directory (words after a name are the add-in's arguments, its first
// console command), shows the status lines as they change, and on
// SIGINT/SIGTERM or `tavorn quit` sets termination and puts the quit on
// each add-in's public queue, waits (bounded) for them and removes the
// arena.  The server also ends when all its add-ins have ended.  For its
// whole life it holds the lock of the data directory (server_lock.cpp), so
// that a second server is refused.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "addin.h"
#include "commands.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osprog.h"
#include "ossettings.h"
#include "osstatus.h"

namespace {

volatile sig_atomic_t g_signals = 0;
void OnSignal(int) { g_signals = g_signals + 1; }

struct AddIn {
  std::string name;
  std::vector<std::string> words;  // program name first
  pid_t pid = 0;
  bool running = false;
  bool quitSent = false;
};

constexpr int kQuitWaitSeconds = 120;  // then SIGTERM, then SIGKILL

void Log(const std::string& text) {
  AddInLogMessageText("%s", 0, text.c_str());
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::vector<AddIn> ReadServerTasks() {
  std::vector<AddIn> tasks;
  char value[1024];
  if (!OSSettingText(OS_SET_SERVERTASKS, value, sizeof value)) return tasks;
  std::string all = value;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    std::string entry = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    AddIn a;
    std::string w;
    for (char c : entry + " ") {
      if (c == ' ' || c == '\t') {
        if (!w.empty()) a.words.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    if (!a.words.empty()) {
      a.name = a.words[0];
      tasks.push_back(a);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return tasks;
}

void Start(AddIn& a) {
  char path[MAXPATH];
  STATUS st = OSGetExecutablePathName(a.name.c_str(), 4, path, sizeof path);
  if (st != NOERROR) {
    Log("Server: cannot start " + a.name + ": " + OSStatusText(st));
    return;
  }
  std::vector<const char*> argv;
  for (const auto& w : a.words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  DWORD pid = OSLoadProgramArgv(path, argv.data());
  if (pid == 0) {
    Log("Server: cannot start " + a.name + ": " + std::strerror(errno));
    return;
  }
  a.pid = static_cast<pid_t>(pid);
  a.running = true;
  Log("Server: started " + a.name + " (process " + std::to_string(pid) + ")");
}

void Reap(std::vector<AddIn>& tasks) {
  for (auto& a : tasks) {
    if (!a.running) continue;
    int status = 0;
    pid_t r = waitpid(a.pid, &status, WNOHANG);
    if (r == a.pid || (r < 0 && errno == ECHILD)) {
      a.running = false;
      std::string how = r != a.pid ? "ended"
                        : WIFEXITED(status) ? "ended with exit status " + std::to_string(WEXITSTATUS(status))
                        : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                              : "ended";
      Log("Server: " + a.name + " " + how);
    }
  }
  // Grandchildren that were handed to us are reaped as well.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

bool AnyRunning(const std::vector<AddIn>& tasks) {
  for (const auto& a : tasks)
    if (a.running) return true;
  return false;
}

// Puts the quit on each running add-in's public queue (once it exists).
void SendQuit(std::vector<AddIn>& tasks) {
  for (auto& a : tasks) {
    if (!a.running || a.quitSent) continue;
    char name[MQ_MAX_NAMELEN + 1];
    MQPublicQueueName(a.name.c_str(), name, sizeof name);
    MQHANDLE q = 0;
    if (MQOpen(name, 0, &q) == NOERROR) {
      if (MQPutQuitMsg(q) == NOERROR) a.quitSent = true;
      MQClose(q, 0);
    }
  }
}

void ShowStatusChanges(std::map<HANDLE, std::string>& shown) {
  std::vector<AddInStatusLineInfo> lines(512);
  std::size_t n = AddInListStatusLines(lines.data(), lines.size());
  std::map<HANDLE, std::string> now;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = std::string(lines[i].name) + ": " + lines[i].text;
    now[lines[i].line] = text;
    auto it = shown.find(lines[i].line);
    if (lines[i].text[0] && (it == shown.end() || it->second != text)) std::printf("  %s\n", text.c_str());
  }
  shown.swap(now);
  std::fflush(stdout);
}

}  // namespace

int TavornCmdServer(int argc, char** argv) {
  static const char kUsage[] =
      "usage: tavorn server DIR\n"
      "  runs the server on data directory DIR and the add-ins of its ServerTasks until\n"
      "  tavorn quit DIR (or SIGTERM); DIR/tavorn.env sets the add-ins' environment\n"
      "  (SMTP_IPORT, SMTP_OPORT, SMTP_PORT) where the environment does not\n";
  if (int rc = TavornOptionWords("server", kUsage, argc, argv, argc); rc >= 0) return rc;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string dir = TavornDataDirectory("server", argv[1]);
  if (dir.empty()) return 1;
  OSSetDataDirectory(dir.c_str());
  setenv("TAVORN_DATA", dir.c_str(), 1);
  OSApplyProcessEnvironmentFile(dir.c_str());
  // The tasks find the shared libraries and the character set tables
  // beside the programs, as a server's start-up names them.
  TavornNameProgramDirectory();
  // The lock, not the shared memory's name (which a cleaner may remove),
  // says whether a server runs on the directory.
  pid_t holder = 0;
  const int locked = TavornTakeServerLock(dir, &holder);
  if (locked == TAVORN_LOCK_HELD) {
    if (holder > 0)
      std::fprintf(stderr, "tavorn server: a server is already running on %s (process %d)\n", dir.c_str(),
                   static_cast<int>(holder));
    else
      std::fprintf(stderr, "tavorn server: a server is already running on %s\n", dir.c_str());
    return 1;
  }
  if (locked != TAVORN_LOCK_TAKEN) {
    std::fprintf(stderr, "tavorn server: cannot lock %s/%s: %s\n", dir.c_str(), kTavornServerLockFile,
                 std::strerror(errno));
    return 1;
  }
  STATUS st = OSSharedArenaCreate(dir.c_str());
  if (st != NOERROR) {
    std::fprintf(stderr, "tavorn server: a server is already running on %s\n", dir.c_str());
    TavornReleaseServerLock();
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  MQHANDLE control = 0;
  if ((st = MQCreate(kTavornServerQueue, 16, 0)) != NOERROR || (st = MQOpen(kTavornServerQueue, 0, &control)) != NOERROR) {
    std::fprintf(stderr, "tavorn server: %s\n", OSStatusText(st));
    OSSharedArenaDetach();
    return 1;
  }
  HANDLE line = AddInCreateStatusLine("Server");
  AddInSetStatusLine(line, "Running on %s", dir.c_str());
  Log("Server: started on " + dir);

  std::vector<AddIn> tasks = ReadServerTasks();
  for (auto& a : tasks) Start(a);
  const bool anyStarted = AnyRunning(tasks);
  if (!anyStarted) Log("Server: no server task could be started (tavorn.ini ServerTasks)");
  std::map<HANDLE, std::string> shown;

  // Run until told to quit or until every add-in has ended.
  bool quit = false;
  while (!quit) {
    char buf[MQ_MAX_MSGSIZE];
    WORD len = 0;
    STATUS g = MQGet(control, buf, sizeof buf, MQ_WAIT_FOR_MSG, 250, &len);
    if (g == NOERROR && len >= 4 && std::strncmp(buf, "quit", 4) == 0) quit = true;
    if (g_signals) quit = true;
    Reap(tasks);
    ShowStatusChanges(shown);
    if (!AnyRunning(tasks)) break;
  }

  if (AnyRunning(tasks)) {
    Log("Server: shutting down");
    AddInSetStatusLine(line, "Shutting down");
    OSSetServerTerminating(TRUE_);
    int signalsAtQuit = g_signals;
    for (int tick = 0; AnyRunning(tasks) && tick < kQuitWaitSeconds * 10; ++tick) {
      SendQuit(tasks);
      usleep(100000);
      Reap(tasks);
      ShowStatusChanges(shown);
      if (g_signals > signalsAtQuit + 1) break;  // asked twice more: stop waiting
    }
    for (int sig : {SIGTERM, SIGKILL}) {
      if (!AnyRunning(tasks)) break;
      for (auto& a : tasks)
        if (a.running) {
          Log("Server: " + a.name + " did not end; sending " + (sig == SIGTERM ? "SIGTERM" : "SIGKILL"));
          kill(a.pid, sig);
        }
      for (int tick = 0; AnyRunning(tasks) && tick < 50; ++tick) {
        usleep(100000);
        Reap(tasks);
      }
    }
  }
  MQClose(control, 0);
  AddInDeleteStatusLine(line);
  Log("Server: shutdown complete");
  OSSharedArenaDetach();  // removes the arena: this process created it
  TavornReleaseServerLock();
  return anyStarted ? 0 : 1;
}
