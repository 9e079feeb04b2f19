// Helpers of the peer tests: start and stop real peers (smtp-sink,
// dnsmasq, the scripted servers) on loopback, temporary directories (free
// ports and file reading come from tests/support).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_files.h"
#include "test_net.h"

// Every peer test process runs as the host "relay.test" with no port or
// resolver variables set (a global test environment of peer_util.cpp).
inline constexpr const char* kTestHostName = "relay.test";

// One peer process, stopped (SIGTERM, then SIGKILL) and reaped on
// destruction.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] with argv.  With readPort, the first line the program
  // prints is its port (waits at most 10 s).  False when it did not start.
  bool start(const std::vector<std::string>& argv, bool readPort = false);
  void stop();
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

bool programExists(const std::string& path);
// A fresh directory under /tmp, removed by the caller's TempDir.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
};
void writeFile(const std::string& path, const std::string& text);
// Directory of these test sources (for the scripts).
std::string testSourceDir();
// Directory of the built programs.
std::string programDir();
