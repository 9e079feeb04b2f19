// Hand-over of connected endpoints through a channel kept for the taker's
// life.
//
// kvi_externalize makes and removes a rendezvous for every connection and
// waits for its taker to come twice (to connect, then to acknowledge).  A
// process that hands many connections to the same taking process keeps
// one channel per taker instead: the giver binds the rendezvous
// "ch<number>" in the directory "kvi" of the data directory once, the
// taker connects at its first take and keeps that connection, and each
// hand-over is then one message (the endpoint value with the descriptor,
// SCM_RIGHTS) and one byte of acknowledgement back.  Both sides check the
// other's uid with SO_PEERCRED.  A taker that connects anew (a new process
// in the taker's place) replaces the giver's old connection; whatever
// failed in a hand-over drops the connection, and with it any descriptor
// still in it, so that a later hand-over never meets an old one.
#include "kvi.h"
#include "kvi_internal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace kvi_detail;

namespace {

// A taker whose giver has not bound the rendezvous yet tries again after
// this pause.
constexpr int kTakerRetryMs = 2;

struct Giver {
  int listenFd = -1;
  int takerFd = -1;
  KVIEP offered = 0;   // sent, its acknowledgement not yet read
  std::string path;    // the rendezvous, removed on close
};

struct Taker {
  int fd = -1;
};

// Channels of this process.  A forked child starts without any: the
// parent's descriptors are left to the parent.
std::mutex channelLock;
pid_t channelOwner = 0;
std::map<DWORD, Giver> givers;
std::map<DWORD, Taker> takers;

void forgetInherited() {
  if (channelOwner == ::getpid()) return;
  givers.clear();
  takers.clear();
  channelOwner = ::getpid();
}

std::string channelName(DWORD number) {
  char name[32];
  std::snprintf(name, sizeof name, "ch%08X", static_cast<unsigned>(number));
  return name;
}

void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Looks up the giver of number; nullptr when it is not open.
Giver* findGiver(DWORD number) {
  std::lock_guard<std::mutex> g(channelLock);
  forgetInherited();
  auto it = givers.find(number);
  return it == givers.end() ? nullptr : &it->second;
}

// Takes every connection waiting at the rendezvous; the last one of our
// user becomes the taker (an earlier one belongs to a taker gone since).
void acceptTakers(Giver* g) {
  for (;;) {
    int fd = ::accept4(g->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peerIsOurUser(fd)) {
      ::close(fd);
      continue;
    }
    closeFd(&g->takerFd);
    g->takerFd = fd;
    g->offered = 0;
  }
}

// Drops the taker's connection after a failed hand-over.
void dropTaker(Giver* g) {
  closeFd(&g->takerFd);
  g->offered = 0;
}

// The descriptor of a connected endpoint, -1 when ep is not one.
int connectedFd(KVIEP ep) {
  int fd = -1;
  withEndpoint(ep, [&](Endpoint& e) -> WORD {
    if (e.mode == KVI_MODE_CONNECTION && e.connected) fd = e.fd;
    return KVI_OK;
  });
  return fd;
}

// The taker's connection of channel number, connected within deadline.
WORD takerConnection(DWORD number, Clock::time_point deadline, int* out) {
  {
    std::lock_guard<std::mutex> g(channelLock);
    forgetInherited();
    auto it = takers.find(number);
    if (it != takers.end() && it->second.fd >= 0) {
      *out = it->second.fd;
      return KVI_OK;
    }
  }
  sockaddr_un sa{};
  Fd dirFd;
  WORD rc = rendezvousAddr(channelName(number).c_str(), &sa, &dirFd);
  if (rc != KVI_OK) return rc;
  for (;;) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return fromErrno(errno);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      if (!peerIsOurUser(s.fd)) return KVI_EHANDOVER;
      std::lock_guard<std::mutex> g(channelLock);
      takers[number].fd = s.release();
      *out = takers[number].fd;
      return KVI_OK;
    }
    const int err = errno;
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) return fromErrno(err);
    const int left = msLeft(deadline);
    if (left <= 0) return KVI_ETIMEDOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(left < kTakerRetryMs ? left : kTakerRetryMs));
  }
}

void dropTakerConnection(DWORD number) {
  std::lock_guard<std::mutex> g(channelLock);
  auto it = takers.find(number);
  if (it == takers.end()) return;
  closeFd(&it->second.fd);
  takers.erase(it);
}

}  // namespace

WORD kvi_channel_open(DWORD number) {
  if (findGiver(number)) return KVI_OK;
  sockaddr_un sa{};
  Fd dirFd, lsock;
  WORD rc = rendezvousListen(channelName(number).c_str(), &sa, &dirFd, &lsock);
  if (rc != KVI_OK) return rc;
  std::string dir;
  rc = rendezvousDir(&dir);
  if (rc != KVI_OK) {
    ::unlink(sa.sun_path);
    return rc;
  }
  std::lock_guard<std::mutex> g(channelLock);
  Giver& giver = givers[number];
  giver.listenFd = lsock.release();
  giver.path = dir + "/" + channelName(number);
  return KVI_OK;
}

WORD kvi_channel_close(DWORD number) {
  std::lock_guard<std::mutex> g(channelLock);
  forgetInherited();
  auto it = givers.find(number);
  if (it == givers.end()) return KVI_EINVAL;
  closeFd(&it->second.takerFd);
  closeFd(&it->second.listenFd);
  ::unlink(it->second.path.c_str());
  givers.erase(it);
  return KVI_OK;
}

WORD kvi_channel_offer(DWORD number, KVIEP ep) {
  Giver* g = findGiver(number);
  if (!g) return KVI_EINVAL;
  const int fd = connectedFd(ep);
  if (fd < 0) return KVI_EBADSTATE;
  g->offered = 0;
  acceptTakers(g);
  if (g->takerFd < 0) return KVI_OK;   // sent by kvi_channel_complete
  if (sendDescriptor(g->takerFd, ep, fd))
    g->offered = ep;
  else
    dropTaker(g);
  return KVI_OK;
}

WORD kvi_channel_complete(DWORD number, KVIEP ep, DWORD ms) {
  Giver* g = findGiver(number);
  if (!g) return KVI_EINVAL;
  const int fd = connectedFd(ep);
  if (fd < 0) return KVI_EBADSTATE;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // Not sent yet: no taker was connected (its first take), or the send
  // failed (a taker gone); wait for one to connect.
  while (g->offered != ep) {
    acceptTakers(g);
    if (g->takerFd < 0) {
      if (!waitEvent(g->listenFd, POLLIN, deadline)) return KVI_ETIMEDOUT;
      continue;
    }
    if (sendDescriptor(g->takerFd, ep, fd))
      g->offered = ep;
    else
      dropTaker(g);
  }
  const bool taken = receiveAck(g->takerFd, deadline);
  const bool late = !taken && msLeft(deadline) <= 0;
  // Without the acknowledgement the connection goes, and the descriptor
  // with it should the taker not have read it: it is never taken later.
  if (!taken) dropTaker(g);
  g->offered = 0;
  return taken ? KVI_OK : late ? KVI_ETIMEDOUT : KVI_EHANDOVER;
}

WORD kvi_channel_take(DWORD number, KVIEP value, KVIEP nep, DWORD ms) {
  WORD rc = withEndpoint(nep, [](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_CONNECTION || e.connected) return KVI_EBADSTATE;
    return KVI_OK;
  });
  if (rc != KVI_OK) return rc;
  if (value == 0) return KVI_EINVAL;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int sock = -1;
    rc = takerConnection(number, deadline, &sock);
    if (rc != KVI_OK) return rc;
    if (!waitEvent(sock, POLLIN, deadline)) {
      // Gone with the connection: a descriptor sent after this gives up
      // is never taken by a later call.
      dropTakerConnection(number);
      return KVI_ETIMEDOUT;
    }
    KVIEP got = 0;
    Fd conn;
    const ssize_t n = receiveDescriptor(sock, &got, &conn.fd);
    if (n == 0) {
      // The giver dropped this connection (or is gone): connect anew.
      dropTakerConnection(number);
      continue;
    }
    if (n != static_cast<ssize_t>(sizeof got) || got != value || conn.fd < 0) {
      dropTakerConnection(number);
      return KVI_EHANDOVER;
    }
    const char ack = 'K';
    if (::send(sock, &ack, 1, MSG_NOSIGNAL) != 1) {
      dropTakerConnection(number);
      return KVI_EHANDOVER;
    }
    rc = installConnection(nep, conn.fd);
    if (rc == KVI_OK) conn.release();
    return rc;
  }
}
