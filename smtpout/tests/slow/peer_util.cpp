// Helpers of the peer tests: peer processes, ports, directories.
#include "peer_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "smtp_pd.h"

namespace {

class PdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("SMTP_OPORT");
    ::unsetenv("SMTP_PORT");
    ::unsetenv("SMTP_RESOLVER");
    static smtp_pd_config_t cfg{"relay.test", "relay.test"};
    smtp_pd_init(&cfg);
  }
};
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PdEnvironment);

}  // namespace

bool PeerProcess::start(const std::vector<std::string>& argv, bool readPort) {
  int pipefd[2] = {-1, -1};
  if (readPort && ::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (readPort) ::dup2(pipefd[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (!readPort) return true;
  ::close(pipefd[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipefd[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(pipefd[0]);
  port_ = std::atoi(line.c_str());
  return port_ > 0;
}

void PeerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool programExists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

TempDir::TempDir() {
  char tmpl[] = "/tmp/smtpout-test-XXXXXX";
  if (::mkdtemp(tmpl)) path = tmpl;
  ::chmod(path.c_str(), 0777);   // smtp-sink writes here as its own user
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string testSourceDir() {
  const char* src = std::getenv("MAILRELAY_SOURCE");
  if (src && *src) return std::string(src) + "/smtpout/tests";
  return SMTPOUT_TEST_SOURCE_DIR;
}

std::string programDir() {
  const char* bin = std::getenv("MAILRELAY_BIN");
  return bin && *bin ? bin : SMTPOUT_TEST_BIN_DIR;
}
