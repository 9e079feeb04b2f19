// Private parts of the transport shared by its source files: the endpoint
// table, errno mapping and time-out helpers.
#pragma once

#include "kvi.h"

#include <netinet/in.h>

#include <chrono>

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

template <class Fn> WORD withEndpoint(KVIEP ep, Fn fn) {
  Endpoint* e = nullptr;
  WORD rc = lockEndpoint(ep, &e);
  if (rc != KVI_OK) return rc;
  rc = fn(*e);
  unlockTable();
  return rc;
}

}  // namespace kvi_detail
