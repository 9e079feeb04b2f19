// Endpoint table and connection set-up of the transport: init/cleanup,
// open/close, bind, poll, listen/accept and connect.
//
// An endpoint value carries the process id in its upper 22 bits and the
// table slot + 1 in its lower 10, so values are unique across the
// processes of the host at any moment; the hand-over names its rendezvous
// after that value.
#include "kvi.h"
#include "kvi_internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kvi_detail {
namespace {

// The low ten bits run from 1 to 1023, because zero there is kept for "no endpoint". Raising the
// limit means changing the mask in slotOf and the shift in kvi_open too.
constexpr size_t kMaxEndpoints = 1023;   // slot + 1 fits in 10 bits

// Guards the table and both counters. It is not recursive, so code that runs between lockEndpoint
// and unlockTable must not call a function that locks it again.
std::mutex tableLock;
// Slots are cleared and reused, never erased. kvi_open may grow the vector and so move its
// entries, which is why a pointer to an Endpoint is good only while the lock is held.
std::vector<Endpoint> table;
int initCount = 0;
DWORD sequenceCounter = 0;

// Low bits of 1 give slot 0. Low bits of 0 would wrap to a huge index, so callers rule that out
// first.
size_t slotOf(KVIEP ep) { return (ep & 0x3FF) - 1; }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// On KVI_OK it returns with the table still locked, and the caller must call unlockTable. On an
// error the lock is already released and *out is untouched.
WORD lockEndpoint(KVIEP ep, Endpoint** out) {
  tableLock.lock();
  if (initCount == 0) {
    tableLock.unlock();
    return KVI_ENOTINIT;
  }
  // The order matters: the zero and range tests must pass before the table is indexed. Comparing
  // the whole value then refuses one from another process that happens to name a slot in use here.
  if (ep == 0 || (ep & 0x3FF) == 0 || slotOf(ep) >= table.size() ||
      !table[slotOf(ep)].used || table[slotOf(ep)].value != ep) {
    tableLock.unlock();
    return KVI_EBADEP;
  }
  *out = &table[slotOf(ep)];
  return KVI_OK;
}

void unlockTable() { tableLock.unlock(); }

// The system's error of the last failed call, for kvi_error_text (each
// task is one thread).
int lastErrno = 0;

// Has no side effect, so kvi_error_text can test the saved error with it. Several system errors
// share one code: running out of descriptors is reported as KVI_ENOMEM, like a lack of memory.
WORD fromErrnoCode(int err) {
  switch (err) {
    case EADDRINUSE: return KVI_EADDRINUSE;
    case ETIMEDOUT: return KVI_ETIMEDOUT;
    case ECONNREFUSED: return KVI_ECONNREFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL: return KVI_EUNREACH;
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ECONNABORTED: return KVI_ECONNRESET;
    case EACCES:
    case EPERM: return KVI_EACCES;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE: return KVI_ENOMEM;
    case EINVAL:
    case EAFNOSUPPORT: return KVI_EINVAL;
    default: return KVI_ESYSTEM;
  }
}

// Saves the exact system error before the mapping loses it. Successful calls do not clear the
// saved value.
WORD fromErrno(int err) {
  lastErrno = err;
  return fromErrnoCode(err);
}

// A passed deadline gives 0 and never a negative number, which poll would take as an endless wait.
// Fractions are dropped, so 0.9 ms left also gives 0.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Replaces the unconnected socket made by kvi_open with fd. The endpoint owns fd only after
// KVI_OK; on a failure it stays with the caller, who must close it or put it back.
WORD installConnection(KVIEP ep, int fd) {
  return withEndpoint(ep, [&](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_CONNECTION || e.connected) return KVI_EBADSTATE;
    closeFd(e.fd);
    e.fd = fd;
    e.bound = true;
    e.connected = true;
    return KVI_OK;
  });
}

}  // namespace kvi_detail

using namespace kvi_detail;

WORD kvi_init(DWORD* process) {
  std::lock_guard<std::mutex> g(tableLock);
  ++initCount;
  if (process) *process = static_cast<DWORD>(::getpid());
  return KVI_OK;
}

// One call ends everything, however often kvi_init was called. A second call in a row returns
// KVI_ENOTINIT.
WORD kvi_cleanup() {
  std::lock_guard<std::mutex> g(tableLock);
  if (initCount == 0) return KVI_ENOTINIT;
  for (Endpoint& e : table) {
    if (!e.used) continue;
    closeFd(e.fd);
    closeFd(e.pendingFd);
    e = Endpoint{};
  }
  initCount = 0;
  return KVI_OK;
}

WORD kvi_open(const char* protocol, int mode, void* /*info*/, KVIEP* ep) {
  if (!ep) return KVI_EINVAL;
  *ep = 0;
  if (!protocol || std::strcmp(protocol, "TCP") != 0) return KVI_EINVAL;
  if (mode != KVI_MODE_CONNECTION && mode != KVI_MODE_LISTEN) return KVI_EINVAL;

  std::lock_guard<std::mutex> g(tableLock);
  if (initCount == 0) return KVI_ENOTINIT;
  // Takes the first free slot. If there is none, slot ends equal to the table's size and the table
  // grows further down, after the socket exists, so a failed socket call leaves the table
  // unchanged.
  size_t slot = 0;
  while (slot < table.size() && table[slot].used) ++slot;
  if (slot >= kMaxEndpoints) return KVI_ENOMEM;

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fromErrno(errno);
  int on = 1;
  // Every write is a whole command, reply or text chunk: Nagle's delay
  // would only hold the next one back until the peer's delayed ACK.
  if (mode == KVI_MODE_CONNECTION) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (mode == KVI_MODE_LISTEN) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A listener never blocks: kvi_listen must return at once.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (slot == table.size()) table.emplace_back();
  Endpoint& e = table[slot];
  e = Endpoint{};
  e.used = true;
  e.mode = mode;
  e.fd = fd;
  // Process 5 with slot 0 gives (5 << 10) | 1 = 5121. The mask keeps 22 bits of the process id, so
  // the shifted value fits in 32 bits.
  e.value = (static_cast<DWORD>(::getpid() & 0x3FFFFF) << 10) | static_cast<DWORD>(slot + 1);
  *ep = e.value;
  return KVI_OK;
}

WORD kvi_close(KVIEP ep) {
  Endpoint* e = nullptr;
  WORD rc = lockEndpoint(ep, &e);
  if (rc != KVI_OK) return rc;
  // The descriptors are copied out and the entry is cleared under the lock, so nobody can find the
  // endpoint while the closing itself runs unlocked.
  int fd = e->fd;
  int pending = e->pendingFd;
  *e = Endpoint{};
  unlockTable();
  if (pending >= 0) ::close(pending);
  // An interrupted close counts as done, since Linux has released the descriptor by then and a
  // second close could hit a reused number.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fromErrno(errno);
  return KVI_OK;
}

WORD kvi_alloc(KVIEP ep, int kind, int /*fields*/, void** out) {
  if (!out) return KVI_EINVAL;
  *out = nullptr;
  if (kind != KVI_STRUCT_BIND) return KVI_EINVAL;
  WORD rc = withEndpoint(ep, [](Endpoint&) -> WORD { return KVI_OK; });
  if (rc != KVI_OK) return rc;
  // One block: the structure followed by its address buffer.
  struct Block {
    KVI_BIND bind;
    KVI_INADDR addr;
  };
  auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block)));
  if (!b) return KVI_ENOMEM;
  // The used length stays 0 from calloc, so a caller must set it before binding: addressFrom
  // refuses fewer than 8 bytes.
  b->bind.addr.maxlen = sizeof(KVI_INADDR);
  b->bind.addr.buf = reinterpret_cast<char*>(&b->addr);
  *out = b;
  return KVI_OK;
}

WORD kvi_free(void* structure, int kind) {
  if (kind != KVI_STRUCT_BIND) return KVI_EINVAL;
  // Releases the address buffer too, as it lies in the same block. An absent structure is
  // accepted, because free ignores a null pointer.
  std::free(structure);
  return KVI_OK;
}

namespace {

// Reads an IPv4 address out of a caller's address buffer.
WORD addressFrom(const KVI_NETBUF& nb, sockaddr_in* sa) {
  // Family, port and address fill the first 8 bytes, so the trailing zero bytes may be missing.
  // Anything beyond 16 bytes is ignored.
  if (!nb.buf || nb.len < 8) return KVI_EINVAL;
  KVI_INADDR a{};
  std::memcpy(&a, nb.buf, nb.len < sizeof a ? nb.len : sizeof a);
  if (a.family != AF_INET) return KVI_EINVAL;
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;
  // Port and address are in network order on both sides, so neither is converted.
  sa->sin_port = a.port;
  sa->sin_addr.s_addr = a.addr;
  return KVI_OK;
}

// Writes an IPv4 address into a caller's address buffer.
WORD addressTo(const sockaddr_in& sa, KVI_NETBUF* nb) {
  if (!nb || !nb->buf || nb->maxlen < 8) return KVI_EINVAL;
  KVI_INADDR a{};
  a.family = AF_INET;
  a.port = sa.sin_port;
  a.addr = sa.sin_addr.s_addr;
  // A buffer smaller than 16 bytes gets a shortened address, and len reports what was written:
  // with maxlen 8 the zero bytes are left out.
  DWORD n = nb->maxlen < sizeof a ? nb->maxlen : static_cast<DWORD>(sizeof a);
  std::memcpy(nb->buf, &a, n);
  nb->len = n;
  return KVI_OK;
}

}  // namespace

WORD kvi_bind(KVIEP ep, const KVI_BIND* req, KVI_BIND* ret) {
  return withEndpoint(ep, [&](Endpoint& e) -> WORD {
    if (e.bound || e.connected) return KVI_EBADSTATE;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (req) {
      WORD rc = addressFrom(req->addr, &sa);
      if (rc != KVI_OK) return rc;
    }
    // A connection endpoint bound to any address needs no call: the
    // system picks the local address when it connects.
    if (req || e.mode == KVI_MODE_LISTEN) {
      if (::bind(e.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fromErrno(errno);
    }
    if (e.mode == KVI_MODE_LISTEN) {
      // The kernel's queue is not the indication count of the caller's
      // queue length; keep a small queue so bursts are not refused.
      int backlog = req && req->qlen > 16 ? static_cast<int>(req->qlen) : 16;
      if (::listen(e.fd, backlog) != 0) return fromErrno(errno);
      e.listening = true;
    }
    e.bound = true;
    if (ret) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      // Read back after the bind, so a caller who asked for port 0 sees the port the system chose.
      // A buffer too small for the address does not fail the bind.
      if (::getsockname(e.fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) addressTo(local, &ret->addr);
      ret->qlen = req ? req->qlen : 0;
    }
    return KVI_OK;
  });
}

WORD kvi_optasyncmode(KVIEP ep, int on) {
  return withEndpoint(ep, [&](Endpoint& e) -> WORD {
    // Listeners stay non-waiting; connections keep blocking descriptors
    // because every transfer waits through poll with its own time-out.
    (void)on;
    (void)e;
    return KVI_OK;
  });
}

WORD kvi_poll(DWORD ms, KVI_POLLENTRY* entry, KVI_POLLENTRY** hit) {
  if (!entry || !hit) return KVI_EINVAL;
  *hit = nullptr;
  entry->revents = 0;
  int fd = -1;
  bool pending = false;
  // Only the descriptor and the pending state are copied here, so that the wait below does not
  // keep other endpoints locked out.
  WORD rc = withEndpoint(entry->ep, [&](Endpoint& e) -> WORD {
    if (e.mode == KVI_MODE_LISTEN && !e.listening) return KVI_EBADSTATE;
    fd = e.fd;
    pending = e.pendingFd >= 0;
    return KVI_OK;
  });
  if (rc != KVI_OK) return rc;
  // A connection already taken by kvi_listen has left the kernel's queue, so poll would not report
  // it and the caller could wait in vain.
  if (pending && (entry->events & KVI_POLL_CONNECT)) {
    entry->revents = KVI_POLL_CONNECT;
    *hit = entry;
    return KVI_OK;
  }
  if (!(entry->events & KVI_POLL_CONNECT)) return KVI_EINVAL;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The remaining time is worked out anew on each round, so signals cannot stretch the wait.
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fromErrno(errno);
    }
    // A time-out is no error: the caller recognizes it by the absent *hit.
    if (n == 0) return KVI_OK;
    entry->revents = KVI_POLL_CONNECT;
    *hit = entry;
    return KVI_OK;
  }
}

WORD kvi_listen(KVIEP ep, KVI_CALL* call) {
  if (!call) return KVI_EINVAL;
  call->addr.len = 0;
  return withEndpoint(ep, [&](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_LISTEN || !e.listening) return KVI_EBADSTATE;
    // A listener holds one indication at a time. Until it is accepted, further calls report the
    // same peer again, each with a new sequence number, and leave later connections in the
    // kernel's queue.
    if (e.pendingFd < 0) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(e.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
          return KVI_OK;   // nothing pending: never wait
        return fromErrno(errno);
      }
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      e.pendingFd = fd;
      e.pendingPeer = peer;
    }
    call->sequence = ++sequenceCounter;
    return addressTo(e.pendingPeer, &call->addr);
  });
}

WORD kvi_accept(KVIEP lep, KVIEP nep, KVI_CALL* call) {
  int fd = -1;
  sockaddr_in peer{};
  WORD rc = withEndpoint(lep, [&](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_LISTEN) return KVI_EBADSTATE;
    if (e.pendingFd < 0) return KVI_ENOINDICATION;
    fd = e.pendingFd;
    peer = e.pendingPeer;
    // From here until installConnection succeeds, this function alone owns the descriptor.
    e.pendingFd = -1;
    return KVI_OK;
  });
  if (rc != KVI_OK) return rc;
  rc = installConnection(nep, fd);
  if (rc != KVI_OK) {
    // Give the indication back so the caller may accept it elsewhere.
    WORD back = withEndpoint(lep, [&](Endpoint& e) -> WORD {
      e.pendingFd = fd;
      e.pendingPeer = peer;
      return KVI_OK;
    });
    // The listener was closed in the meantime, so nothing else would ever close this connection.
    if (back != KVI_OK) ::close(fd);
    return rc;
  }
  if (call) addressTo(peer, &call->addr);
  return KVI_OK;
}

WORD kvi_connect(KVIEP ep, const KVI_CALL* snd, KVI_CALL* rcv) {
  if (!snd) return KVI_EINVAL;
  sockaddr_in sa{};
  WORD rc = addressFrom(snd->addr, &sa);
  if (rc != KVI_OK) return rc;
  int fd = -1;
  rc = withEndpoint(ep, [&](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_CONNECTION || e.connected) return KVI_EBADSTATE;
    fd = e.fd;
    return KVI_OK;
  });
  if (rc != KVI_OK) return rc;

  // Connect without waiting, then wait a bounded time for the answer.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    err = errno;
    // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the attempt goes
    // on in the background. Both are waited for; any other error is final.
    if (err == EINPROGRESS || err == EINTR) {
      auto deadline = Clock::now() + std::chrono::milliseconds(KVI_CONNECT_TIMEOUT_MS);
      for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, msLeft(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        if (n == 0) {
          // Set as a system error so that the common exit below maps it like the others.
          err = ETIMEDOUT;
          break;
        }
        socklen_t len = sizeof err;
        // A writable socket only means that the attempt has ended. SO_ERROR tells how, with 0 for
        // a connection made.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  if (err != 0) return fromErrno(err);

  // The endpoint was unlocked during the wait, so it is looked up again; if it was closed
  // meanwhile, the caller gets that error.
  rc = withEndpoint(ep, [&](Endpoint& e) -> WORD {
    e.bound = true;
    e.connected = true;
    return KVI_OK;
  });
  if (rc == KVI_OK && rcv) addressTo(sa, &rcv->addr);
  return rc;
}

// The endpoint keeps ownership, so callers must not close the descriptor.
int kvi_fd(KVIEP ep) {
  int fd = -1;
  withEndpoint(ep, [&](Endpoint& e) -> WORD {
    fd = e.fd;
    return KVI_OK;
  });
  return fd;
}

const char* kvi_error_text(WORD err) {
  using kvi_detail::fromErrnoCode;
  using kvi_detail::lastErrno;
  // The saved error gives the more exact text when it maps to the code asked for: after EMFILE,
  // KVI_ENOMEM is explained as too many open files. Otherwise the code's general text is used.
  if (lastErrno != 0 && fromErrnoCode(lastErrno) == err) return std::strerror(lastErrno);
  switch (err) {
    case KVI_OK: return "no error";
    case KVI_EADDRINUSE:
    case KVI_EADDRINUSE_ALT: return std::strerror(EADDRINUSE);
    case KVI_EACCES: return std::strerror(EACCES);
    case KVI_ETIMEDOUT: return std::strerror(ETIMEDOUT);
    case KVI_ECONNREFUSED: return std::strerror(ECONNREFUSED);
    case KVI_ECONNRESET: return std::strerror(ECONNRESET);
    case KVI_EUNREACH: return std::strerror(ENETUNREACH);
    case KVI_ENOMEM: return std::strerror(ENOMEM);
    case KVI_EINVAL: return std::strerror(EINVAL);
    default: return "transport error";
  }
}
