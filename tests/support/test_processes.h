// Test helpers for tests that run the relay's programs as processes:
// start a program with its output in a file, wait for it (bounded), list
// processes, children and descendants from /proc, and poll a condition.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace testsupport {

// The path of a program of the build (MAILRELAY_BIN).
inline std::string Bin(const char* prog) { return std::string(std::getenv("MAILRELAY_BIN")) + "/" + prog; }

// Starts a program with its words; stdout and stderr are appended to
// `out`; `env` entries ("NAME=value") are added to its environment.
inline pid_t Spawn(const std::vector<std::string>& words, const std::string& out,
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

// Waits at most `seconds` for a child process to end: its exit status,
// 128 + signal when a signal ended it, or -1 when it is still running.
inline int WaitExit(pid_t pid, int seconds) {
  for (int i = 0; i <= seconds * 20; ++i) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (i < seconds * 20) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

struct Proc {
  pid_t pid;
  pid_t ppid;
  char state;
  std::string comm;
};

// Every process of the machine as /proc shows it now.
inline std::vector<Proc> Processes() {
  std::vector<Proc> all;
  DIR* d = opendir("/proc");
  if (d == nullptr) return all;
  while (dirent* e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string s = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    const auto open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > s.size()) continue;
    all.push_back(Proc{pid, std::atoi(s.c_str() + close + 4), s[close + 2], s.substr(open + 1, close - open - 1)});
  }
  closedir(d);
  return all;
}

// Live processes of the tree under `root` whose name starts with `prefix`.
inline std::vector<pid_t> Descendants(pid_t root, const std::string& prefix) {
  const std::vector<Proc> all = Processes();
  std::vector<pid_t> tree{root}, found;
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const Proc& p : all)
      if (p.ppid == tree[i] && p.state != 'Z') {
        tree.push_back(p.pid);
        if (p.comm.rfind(prefix, 0) == 0) found.push_back(p.pid);
      }
  return found;
}

// Live (not zombie) children of a process by program name.
inline std::map<std::string, pid_t> ChildrenOf(pid_t parent) {
  std::map<std::string, pid_t> kids;
  for (const Proc& p : Processes())
    if (p.ppid == parent && p.state != 'Z') kids[p.comm] = p.pid;
  return kids;
}

// The processes running `program` whose TAVORN_DATA is `dataDir`: the
// tasks of one test's relay, told apart from those of tests beside it.
inline std::vector<pid_t> ProcessesOf(const std::string& program, const std::string& dataDir) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream cmd("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    const auto slash = argv0.rfind('/');
    if (argv0.substr(slash == std::string::npos ? 0 : slash + 1) != program) continue;
    std::ifstream env("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
    std::string var;
    while (std::getline(env, var, '\0'))
      if (var == "TAVORN_DATA=" + dataDir) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// Polls `cond` every 50 ms for at most `seconds`.
template <class F>
bool Eventually(double seconds, F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

}  // namespace testsupport
