// Transfers of the transport: the 92-byte request block with kvi_snd,
// kvi_rcv and kvi_done.  A transfer runs to its end inside kvi_snd or
// kvi_rcv, bounded by the request's time-out; kvi_done hands back its
// outcome.
#include "kvi.h"
#include "kvi_internal.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

using namespace kvi_detail;

namespace {

WORD finish(KVI_REQUEST* req, DWORD bytes, WORD error) {
  req->state = KVI_REQ_DONE;
  req->bytes = bytes;
  req->error = error;
  return error;
}

// Checks the block and finds the endpoint's connected descriptor.
WORD prepare(KVI_REQUEST* req, int* fd) {
  if (!req) return KVI_EINVAL;
  req->state = 0;
  req->bytes = 0;
  req->error = 0;
  if (req->type != 1 || req->size != KVI_REQUEST_SIZE || (!req->buf && req->length > 0))
    return finish(req, 0, KVI_EINVAL);
  WORD rc = withEndpoint(req->ep, [&](Endpoint& e) -> WORD {
    if (e.mode != KVI_MODE_CONNECTION || !e.connected) return KVI_EBADSTATE;
    *fd = e.fd;
    return KVI_OK;
  });
  if (rc != KVI_OK) return finish(req, 0, rc);
  return KVI_OK;
}

Clock::time_point deadlineOf(const KVI_REQUEST* req) {
  DWORD ms = req->timeout ? req->timeout : KVI_DEFAULT_TRANSFER_MS;
  return Clock::now() + std::chrono::milliseconds(ms);
}

// Waits for the event on fd until the deadline: 0 ready, else a code.
WORD waitFor(int fd, short event, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, event, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fromErrno(errno);
    }
    if (n == 0) return KVI_ETIMEDOUT;
    return KVI_OK;   // ready, or an error/hang-up the next call reports
  }
}

}  // namespace

void kvi_setmem(void* block, DWORD size, int value) {
  if (block) std::memset(block, value, size);
}

WORD kvi_snd(KVI_REQUEST* req) {
  int fd = -1;
  WORD rc = prepare(req, &fd);
  if (rc != KVI_OK) return rc;
  auto deadline = deadlineOf(req);
  DWORD sent = 0;
  while (sent < req->length) {
    ssize_t n = ::send(fd, req->buf + sent, req->length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      rc = waitFor(fd, POLLOUT, deadline);
      if (rc != KVI_OK) return finish(req, sent, rc);
      continue;
    }
    return finish(req, sent, n < 0 ? fromErrno(errno) : static_cast<WORD>(KVI_ECONNRESET));
  }
  return finish(req, sent, KVI_OK);
}

WORD kvi_rcv(KVI_REQUEST* req) {
  int fd = -1;
  WORD rc = prepare(req, &fd);
  if (rc != KVI_OK) return rc;
  if (req->length == 0) return finish(req, 0, KVI_EINVAL);
  auto deadline = deadlineOf(req);
  for (;;) {
    ssize_t n = ::recv(fd, req->buf, req->length, MSG_DONTWAIT);
    if (n >= 0) return finish(req, static_cast<DWORD>(n), KVI_OK);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      rc = waitFor(fd, POLLIN, deadline);
      if (rc != KVI_OK) return finish(req, 0, rc);
      continue;
    }
    return finish(req, 0, fromErrno(errno));
  }
}

int kvi_done(KVI_REQUEST* req, DWORD* bytes, DWORD* error) {
  if (!req || req->state != KVI_REQ_DONE) return 0;
  if (bytes) *bytes = req->bytes;
  if (error) *error = req->error;
  return 1;
}
