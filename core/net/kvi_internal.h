// Private parts of the transport shared by its source files: the endpoint
// table, errno mapping and time-out helpers.
#pragma once

#include "kvi.h"

#include <netinet/in.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kvi_detail {

struct Endpoint {
  bool used = false;
  int mode = KVI_MODE_CONNECTION;
  int fd = -1;
  bool bound = false;
  bool listening = false;
  bool connected = false;
  int pendingFd = -1;            // connection taken by kvi_listen
  sockaddr_in pendingPeer{};
  KVIEP value = 0;
};

// Runs fn(endpoint) under the table lock; KVI_EBADEP when ep is unknown,
// KVI_ENOTINIT before kvi_init.
template <class Fn> WORD withEndpoint(KVIEP ep, Fn fn);
WORD lockEndpoint(KVIEP ep, Endpoint** out);   // takes the lock on success
void unlockTable();

// Replaces the socket of a connection endpoint by fd (closing the old one).
WORD installConnection(KVIEP ep, int fd);

WORD fromErrno(int err);

// Milliseconds left until deadline, never negative.
using Clock = std::chrono::steady_clock;
int msLeft(Clock::time_point deadline);

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Hand-over helpers (kvi_handover.cpp).
// The rendezvous directory "kvi" of the data directory, made and checked:
// a real directory of this user that nobody else can enter.
WORD rendezvousDir(std::string* out);
// Socket address of the rendezvous name in that directory.  A path too
// long for sun_path goes through /proc/self/fd of the directory, opened
// into *dirFd, which must stay open while the address is used.
WORD rendezvousAddr(const char* name, sockaddr_un* sa, Fd* dirFd);
// A listening socket at the rendezvous name (a socket left there by a
// process that died is replaced) into *lsock, its address into *sa; *dirFd
// as for rendezvousAddr.
WORD rendezvousListen(const char* name, sockaddr_un* sa, Fd* dirFd, Fd* lsock);
// True when the peer of a Unix socket runs as this process's user.
bool peerIsOurUser(int fd);
// Waits until event (POLLIN, ...) on fd or deadline; true on the event.
bool waitEvent(int fd, short event, Clock::time_point deadline);
// Sends the endpoint value with the descriptor fd (SCM_RIGHTS), without
// waiting for room; true when sent whole.
bool sendDescriptor(int sock, KVIEP value, int fd);
// Receives one value with its descriptor into *fd (-1 when none came);
// the bytes read (0: the peer closed), -1 on a failure or a cut message.
ssize_t receiveDescriptor(int sock, KVIEP* value, int* fd);
// Waits until deadline for the taker's acknowledgement; true when it came.
bool receiveAck(int sock, Clock::time_point deadline);

template <class Fn> WORD withEndpoint(KVIEP ep, Fn fn) {
  Endpoint* e = nullptr;
  WORD rc = lockEndpoint(ep, &e);
  if (rc != KVI_OK) return rc;
  rc = fn(*e);
  unlockTable();
  return rc;
}

}  // namespace kvi_detail
