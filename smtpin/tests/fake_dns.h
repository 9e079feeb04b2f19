// A DNS server on a loopback port for the tests of the peer-name look-up:
// it answers PTR queries with one name, or keeps silent when the name is
// empty, and counts the queries it gets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace peertest {

// Answers PTR queries with `name` (or not at all when name is empty) until
// stopped; remembers the last question's name.
class FakeDns {
 public:
  explicit FakeDns(std::string name) : name_(std::move(name)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDns() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  unsigned short port() const { return port_; }
  std::string asked() const { return asked_; }
  int queries() const { return queries_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 12) continue;
      ++queries_;
      // The question's name, label by label.
      std::string qname;
      std::size_t i = 12;
      while (i < static_cast<std::size_t>(n) && q[i] != 0) {
        std::size_t len = q[i];
        if (!qname.empty()) qname += '.';
        qname.append(reinterpret_cast<const char*>(q + i + 1), len);
        i += len + 1;
      }
      asked_ = qname;
      std::size_t qend = i + 5;   // zero byte, type, class
      if (name_.empty() || qend > static_cast<std::size_t>(n)) continue;
      unsigned char r[512];
      std::memcpy(r, q, qend);
      r[2] = 0x81;
      r[3] = 0x80;
      r[6] = 0;
      r[7] = 1;   // one answer
      r[8] = r[9] = r[10] = r[11] = 0;
      std::size_t o = qend;
      const unsigned char rr[] = {0xC0, 0x0C, 0, 12, 0, 1, 0, 0, 0, 60};
      std::memcpy(r + o, rr, sizeof rr);
      o += sizeof rr;
      std::size_t rdlenAt = o;
      o += 2;
      std::size_t start = o;
      std::size_t b = 0;
      while (b <= name_.size()) {
        std::size_t e = name_.find('.', b);
        if (e == std::string::npos) e = name_.size();
        r[o++] = static_cast<unsigned char>(e - b);
        std::memcpy(r + o, name_.data() + b, e - b);
        o += e - b;
        b = e + 1;
      }
      r[o++] = 0;
      r[rdlenAt] = static_cast<unsigned char>((o - start) >> 8);
      r[rdlenAt + 1] = static_cast<unsigned char>(o - start);
      sendto(fd_, r, o, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }

  std::string name_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string asked_;
  std::atomic<int> queries_{0};
};

}  // namespace peertest
