// Hand-over of a connected endpoint between processes of the same user.
//
// The giving process listens on a Unix socket named after the endpoint
// value in the directory "kvi" of the data directory (created 0700, owner
// checked); the taking process connects, receives the descriptor with
// SCM_RIGHTS and answers one byte, after which the giver returns.  Both
// sides check the other's uid with SO_PEERCRED.  The taker may come first:
// it waits for the rendezvous to appear and retries until its time-out.
// The helpers shared with the kept channels (kvi_channel.cpp) are here too:
// the rendezvous directory and address, the peer's uid check, and one
// descriptor sent, received and acknowledged.
#include "kvi.h"
#include "kvi_internal.h"
#include "osenv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace kvi_detail;

namespace kvi_detail {

WORD rendezvousDir(std::string* out) {
  std::string base = OSGetDataDirectory();
  if (base.empty()) return KVI_EINVAL;
  std::string dir = base + "/kvi";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fromErrno(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return KVI_EACCES;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return KVI_EACCES;
  *out = dir;
  return KVI_OK;
}

WORD rendezvousAddr(const char* name, sockaddr_un* sa, Fd* dirFd) {
  std::string dir;
  WORD rc = rendezvousDir(&dir);
  if (rc != KVI_OK) return rc;
  std::string path = dir + "/" + name;
  *sa = sockaddr_un{};
  sa->sun_family = AF_UNIX;
  if (path.size() >= sizeof sa->sun_path) {
    dirFd->fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd->fd < 0) return fromErrno(errno);
    path = "/proc/self/fd/" + std::to_string(dirFd->fd) + "/" + name;
  }
  std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return KVI_OK;
}

WORD rendezvousListen(const char* name, sockaddr_un* sa, Fd* dirFd, Fd* lsock) {
  WORD rc = rendezvousAddr(name, sa, dirFd);
  if (rc != KVI_OK) return rc;
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd < 0) return fromErrno(errno);
  ::unlink(sa->sun_path);  // a rendezvous left by a process that died
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(sa), sizeof *sa) != 0) return fromErrno(errno);
  if (::listen(sock.fd, 4) != 0) {
    rc = fromErrno(errno);
    ::unlink(sa->sun_path);
    return rc;
  }
  lsock->fd = sock.release();
  return KVI_OK;
}

bool peerIsOurUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool waitEvent(int fd, short event, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, event, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool sendDescriptor(int sock, KVIEP value, int fd) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{&value, sizeof value};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t n;
  do n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof value);
}

ssize_t receiveDescriptor(int sock, KVIEP* value, int* fd) {
  *fd = -1;
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{value, sizeof *value};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(fd, CMSG_DATA(c), sizeof(int));
  }
  if (n >= 0 && (msg.msg_flags & MSG_CTRUNC)) n = -1;
  return n;
}

bool receiveAck(int sock, Clock::time_point deadline) {
  if (!waitEvent(sock, POLLIN, deadline)) return false;
  ssize_t n;
  char ack = 0;
  do n = ::recv(sock, &ack, 1, 0);
  while (n < 0 && errno == EINTR);
  return n == 1 && ack == 'K';
}

}  // namespace kvi_detail

namespace {

// A taker that came before its giver waits for the rendezvous to appear in
// the directory (inotify), at most this long between tries; a connection
// waits for its greeting meanwhile.
constexpr int kRetryMs = 2;
// Between the giver's bind and its listen a connect is refused: try again
// after this short pause.
constexpr auto kRefusedPause = std::chrono::microseconds(100);
constexpr int kRefusedShortTries = 50;

// The process's watch of the rendezvous directory dir (IN_CREATE), or -1.
// It is made once and kept open: closing an inotify instance waits for a
// kernel grace period, milliseconds and tens of them on a busy machine,
// which every hand-over whose taker came before its giver paid.  Several
// takers of one process may share it: one that misses an event drained by
// another tries again after kRetryMs.  A forked child makes its own.
int directoryWatch(const std::string& dir) {
  static std::mutex m;
  static int fd = -1;
  static int wd = -1;
  static pid_t owner = 0;
  static std::string watched;
  std::lock_guard<std::mutex> lock(m);
  if (fd >= 0 && owner != ::getpid()) fd = -1;   // the parent's; left open
  if (fd < 0) {
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    owner = ::getpid();
    wd = -1;
  }
  // Added each time (the same directory keeps its watch), so that a
  // directory made anew under the same path is watched too.
  const int now = ::inotify_add_watch(fd, dir.c_str(), IN_CREATE);
  if (wd >= 0 && now != wd && watched != dir) ::inotify_rm_watch(fd, wd);
  wd = now;
  watched = now >= 0 ? dir : std::string();
  return now >= 0 ? fd : -1;
}

// Reads every event waiting on a watch.
void drainWatch(int fd) {
  alignas(inotify_event) char events[1024];
  while (::read(fd, events, sizeof events) > 0) {
  }
}

// The rendezvous name of endpoint value.
std::string endpointName(KVIEP value) {
  char name[32];
  std::snprintf(name, sizeof name, "ep%08X", static_cast<unsigned>(value));
  return name;
}

}  // namespace

WORD kvi_externalize(KVIEP ep, DWORD ms) {
  int fd = -1;
  WORD rc = withEndpoint(ep, [&](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_CONNECTION || !e.connected) return KVI_EBADSTATE;
    fd = e.fd;
    return KVI_OK;
  });
  if (rc != KVI_OK) return rc;

  sockaddr_un sa{};
  Fd dirFd, lsock;
  rc = rendezvousListen(endpointName(ep).c_str(), &sa, &dirFd, &lsock);
  if (rc != KVI_OK) return rc;

  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  rc = KVI_ETIMEDOUT;
  while (msLeft(deadline) > 0) {
    if (!waitEvent(lsock.fd, POLLIN, deadline)) break;
    Fd taker(::accept4(lsock.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (taker.fd < 0) continue;
    if (!peerIsOurUser(taker.fd)) continue;
    if (sendDescriptor(taker.fd, ep, fd) && receiveAck(taker.fd, deadline)) {
      rc = KVI_OK;
      break;
    }
  }
  ::unlink(sa.sun_path);
  return rc;
}

WORD kvi_internalize(KVIEP value, KVIEP nep, DWORD ms) {
  WORD rc = withEndpoint(nep, [](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_CONNECTION || e.connected) return KVI_EBADSTATE;
    return KVI_OK;
  });
  if (rc != KVI_OK) return rc;
  if (value == 0) return KVI_EINVAL;

  sockaddr_un sa{};
  Fd dirFd;
  rc = rendezvousAddr(endpointName(value).c_str(), &sa, &dirFd);
  if (rc != KVI_OK) return rc;

  // The directory is watched from the first failed try on; the try right
  // after the watch is drained covers a rendezvous made in between.
  int watch = -1;
  bool watching = false;
  int refused = 0;

  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return fromErrno(errno);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      if (!peerIsOurUser(s.fd)) return KVI_EHANDOVER;
      if (!waitEvent(s.fd, POLLIN, deadline)) return KVI_ETIMEDOUT;
      KVIEP got = 0;
      Fd conn;
      ssize_t n = receiveDescriptor(s.fd, &got, &conn.fd);
      if (n != static_cast<ssize_t>(sizeof got) || got != value || conn.fd < 0) return KVI_EHANDOVER;
      char ack = 'K';
      if (::send(s.fd, &ack, 1, MSG_NOSIGNAL) != 1) return KVI_EHANDOVER;
      rc = installConnection(nep, conn.fd);
      if (rc == KVI_OK) conn.release();
      return rc;
    }
    int err = errno;
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) return fromErrno(err);
    int left = msLeft(deadline);
    if (left <= 0) return KVI_ETIMEDOUT;
    if (err == ECONNREFUSED) {
      // Short pauses while the giver is between bind and listen; a path
      // that stays refused (left by a giver that died) is tried less often.
      if (++refused <= kRefusedShortTries) std::this_thread::sleep_for(kRefusedPause);
      else std::this_thread::sleep_for(std::chrono::milliseconds(left < kRetryMs ? left : kRetryMs));
    } else if (!watching) {
      watching = true;
      std::string dir;
      if (rendezvousDir(&dir) == KVI_OK) watch = directoryWatch(dir);
      if (watch >= 0) drainWatch(watch);   // events of earlier hand-overs
    } else if (watch >= 0) {
      // Any creation in the directory wakes us; drain and try again.
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, left < kRetryMs ? left : kRetryMs) > 0) drainWatch(watch);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(left < kRetryMs ? left : kRetryMs));
    }
  }
}
