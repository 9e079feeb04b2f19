// Test helpers for loopback network tests: a free port and a bounded wait
// for a listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// True when `port` can be bound for TCP and for UDP on 127.0.0.1 up to
// 127.0.0.`hosts`.
inline bool PortFreeOnLoopback(unsigned short port, int hosts) {
  for (int host = 1; host <= hosts; ++host) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
      const int s = socket(AF_INET, type, 0);
      if (s < 0) return false;
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      sa.sin_addr.s_addr = htonl(0x7F000000u + static_cast<std::uint32_t>(host));
      const bool ok = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      close(s);
      if (!ok) return false;
    }
  }
  return true;
}

// A port free for TCP and UDP on 127.0.0.1 up to 127.0.0.`hosts` (the
// peers of a test may listen on several loopback addresses, a DNS server
// on UDP); 0 when none was found.
inline unsigned short FreePort(int hosts = 1) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
    close(s);
    const unsigned short port = ntohs(sa.sin_port);
    if (bound && PortFreeOnLoopback(port, hosts)) return port;
  }
  return 0;
}

// True when something accepts TCP connections on ip:port now.
inline bool Listening(unsigned short port, const char* ip = "127.0.0.1") {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, ip, &sa.sin_addr);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(s);
  return ok;
}

// Waits at most 10 s until ip:port accepts TCP connections.
inline bool WaitListening(const char* ip, unsigned short port) {
  for (int i = 0; i < 200; ++i) {
    if (Listening(port, ip)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace testsupport
