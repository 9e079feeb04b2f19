// Fixture of the tests of the running relay: a scratch data directory made
// by `tavorn init`, the relay run by `tavorn server` on a free loopback
// port with a chosen first console command, child processes found by name,
// the fault tests' SMTP client (peers/smtp_client.py under /usr/bin/python3)
// run with its output read line by line, a raw client, and a look at the inbound queue:
// the envelope sender, state, body size and text head of every stored
// message.
// Everything waits in bounded loops.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_files.h"
#include "test_net.h"
#include "test_processes.h"
#include "wq_api.h"

namespace relaytest {

namespace fs = std::filesystem;

using testsupport::Bin;
using testsupport::Eventually;
using testsupport::FreePort;
using testsupport::Listening;
using testsupport::ReadFile;

inline std::string Source(const char* path) { return std::string(std::getenv("MAILRELAY_SOURCE")) + "/" + path; }

// The command line of a dnsmasq on 127.0.0.1:port that answers only for
// names under ".test", from the given records ("--mx-host=...",
// "--host-record=..."), and asks no other server.
inline std::vector<std::string> DnsmasqArgs(unsigned short port, const std::vector<std::string>& records) {
  std::vector<std::string> args = {"/usr/sbin/dnsmasq", "--no-daemon", "--port=" + std::to_string(port),
                                   "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                   "--local=/test/", "--user=root", "--pid-file="};
  args.insert(args.end(), records.begin(), records.end());
  return args;
}

// Messages an smtp-sink started with -c has taken so far (its running
// counter, in the file its output goes to).
inline int SinkCount(const std::string& sinkOut) {
  const std::string s = ReadFile(sinkOut);
  const auto at = s.rfind("mesg=");
  return at == std::string::npos ? 0 : std::atoi(s.c_str() + at + 5);
}

// A program started with its words and extra environment; stdout of the
// child readable line by line through a pipe when `pipeOut`, else appended
// to `logFile`; stdin a pipe when `pipeIn`.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { Stop(); }

  void Start(const std::vector<std::string>& words, const std::string& logFile, bool pipeOut = false,
             bool pipeIn = false, const std::vector<std::string>& env = {}) {
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (pipeOut && pipe2(out, O_CLOEXEC) != 0) return;
    if (pipeIn && pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(pipeOut ? out[1] : log, 1);
      dup2(log, 2);
      if (pipeIn) dup2(in[0], 0);
      std::vector<char*> argv;
      for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pipeOut) {
      close(out[1]);
      out_ = fdopen(out[0], "r");
    }
    if (pipeIn) {
      close(in[0]);
      in_ = in[1];
    }
  }

  // The next line of output without its newline; false at the end.
  bool ReadLine(std::string* line) {
    if (!out_) return false;
    char buf[512];
    if (!std::fgets(buf, sizeof buf, out_)) return false;
    *line = buf;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
  }

  void WriteLine(const std::string& line) {
    const std::string l = line + "\n";
    if (in_ >= 0 && write(in_, l.data(), l.size()) < 0) return;
  }

  // Waits at most `seconds` for the end; the exit status, -1 when still running.
  int Wait(double seconds) {
    if (pid_ <= 0) return exit_;
    int result = -1;
    Eventually(seconds, [&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    });
    if (result >= 0) {
      pid_ = 0;
      exit_ = result;
    }
    return result;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (Wait(30) < 0) {
        kill(pid_, SIGKILL);
        Wait(10);
      }
    }
    if (out_) std::fclose(out_), out_ = nullptr;
    if (in_ >= 0) close(in_), in_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int exit_ = -1;
  FILE* out_ = nullptr;
  int in_ = -1;
};

inline int RunTool(const std::vector<std::string>& words, const std::string& logFile) {
  Process p;
  p.Start(words, logFile);
  return p.Wait(60);
}

using testsupport::Descendants;

// Bytes of a stored message's text that InboundQueue reads.
inline constexpr unsigned long kStoredTextSize = 65536;

// One stored message of the inbound queue.
struct Stored {
  std::string from;
  long state;
  unsigned long bodySize;
  std::string text;   // the first kStoredTextSize bytes of its body stream
};

// Every message of the inbound queue of `dir` (read with the store's own
// calls; the relay may be running).
std::vector<Stored> InboundQueue(const std::string& dir);

// Counts of envelope senders among stored messages.
inline std::map<std::string, int> BySender(const std::vector<Stored>& q) {
  std::map<std::string, int> m;
  for (const Stored& s : q) ++m[s.from];
  return m;
}

// A raw client on 127.0.0.1:port: sends `input` as it is, in pieces of
// 1 KB, and reads the replies until the connection ends or nothing more
// comes for 10 s.
inline std::string Converse(unsigned short port, const std::string& input) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "";
  }
  std::string out;
  std::size_t sent = 0;
  for (int rounds = 0; rounds < 2000; ++rounds) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < input.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 10000) <= 0) break;
    if (p.revents & POLLIN) {
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    if ((p.revents & POLLOUT) && sent < input.size()) {
      const ssize_t n = send(fd, input.data() + sent, std::min<std::size_t>(input.size() - sent, 1024), MSG_NOSIGNAL);
      if (n < 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return out;
}

class RelayFixture : public ::testing::Test {
 protected:
  std::string dir;
  std::string log;
  unsigned short port = 0;
  Process server;

  // A fresh data directory in `base` (a scratch directory when empty).
  void MakeDataDirectory(const std::string& base = "") {
    if (base.empty()) {
      char tmpl[] = "/tmp/mrfaultXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
    } else {
      dir = base;
    }
    log = dir + ".out";
    ASSERT_EQ(RunTool({Bin("tavorn"), "init", dir}, log), 0) << ReadFile(log);
    port = FreePort();
  }

  // First console command of the controller (e.g. "Start Inbound Transport").
  void SetServerTasks(const std::string& tasks) {
    std::string ini = ReadFile(dir + "/tavorn.ini"), out;
    std::istringstream in(ini);
    for (std::string l; std::getline(in, l);) out += (l.rfind("ServerTasks=", 0) == 0 ? "ServerTasks=" + tasks : l) + "\n";
    std::ofstream(dir + "/tavorn.ini") << out;
  }

  // A number item of this server's Server document.
  void SetServerNumber(const char* item, double value) { SetServerItem(item, value, nullptr); }
  // A text item of this server's Server document.
  void SetServerText(const char* item, const char* value) { SetServerItem(item, 0, value); }

  // The seeded Internet domain `from` becomes `to` in the address book: in
  // the host domain, the local domain suffixes and the users' addresses.
  void RenameInternetDomain(const std::string& from, const std::string& to);

  void StartServer(const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = env;
    e.push_back("SMTP_IPORT=" + std::to_string(port));
    server.Start({Bin("tavorn"), "server", dir}, log, false, false, e);
    ASSERT_TRUE(Eventually(60, [&] { return Listening(port); })) << ReadFile(dir + "/log.txt");
  }

  void QuitServer() {
    if (server.pid() <= 0) return;
    RunTool({Bin("tavorn"), "quit", dir}, log);
    if (server.Wait(60) < 0) server.Stop();
  }

  void TearDown() override {
    QuitServer();
    if (HasFailure()) std::fprintf(stderr, "--- log.txt\n%s\n", ReadFile(dir + "/log.txt").c_str());
    std::error_code ec;
    if (!keepDir) fs::remove_all(dir, ec);
    fs::remove(log, ec);
  }

  pid_t Relay() {
    const auto v = Descendants(server.pid(), "mailrelay");
    return v.empty() ? 0 : v[0];
  }

  // The fault tests' SMTP client.
  std::vector<std::string> Client(const std::vector<std::string>& args) {
    std::vector<std::string> w{"/usr/bin/python3", Source("tests/peers/smtp_client.py")};
    w.insert(w.end(), args.begin(), args.end());
    return w;
  }

  // Messages of the outbound queue in `state` (0: in any state), counted by
  // wqbench beside the running relay.
  long OutboundCount(int state) {
    Process p;
    p.Start({Bin("wqbench"), "count", dir, "out", std::to_string(state)}, log, true);
    std::string line;
    p.ReadLine(&line);
    p.Wait(30);
    return std::atol(line.c_str());
  }

  bool keepDir = false;

 private:
  void SetServerItem(const char* item, double number, const char* text);
};

}  // namespace relaytest
