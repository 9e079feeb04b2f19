// The inbound driver's transfers over the transport.  See smtp_net.h.
#include "smtp_net.h"

#include <sys/socket.h>

namespace {

// Runs one send or receive by filling a request block, starting it and collecting its outcome with
// kvi_done; the functions below are thin wrappers over this and the other transport calls. The
// byte count is stored only on success, which is why smtp_net_receive clears it first.
int transfer(bool send, KVIEP ep, char* buffer, WORD length, DWORD timeoutMs, DWORD* moved) {
  KVI_REQUEST req;
  kvi_setmem(&req, KVI_REQUEST_SIZE, 0);
  req.type = 1;
  req.size = KVI_REQUEST_SIZE;
  req.ep = ep;
  req.buf = buffer;
  req.length = length;
  req.timeout = timeoutMs;
  WORD started = send ? kvi_snd(&req) : kvi_rcv(&req);
  DWORD bytes = 0, error = 0;
  // Without a completed transfer the start code is returned if it is non-zero, otherwise
  // SMTP_NET_LOCAL_ERROR, so that this case can't pass for 0, success.
  if (!kvi_done(&req, &bytes, &error)) return started ? started : SMTP_NET_LOCAL_ERROR;
  if (error != 0) return static_cast<int>(error);
  *moved = bytes;
  return 0;
}

}  // namespace

int smtp_net_receive(KVIEP ep, char* buffer, WORD size, DWORD* bytes) {
  *bytes = 0;
  return transfer(false, ep, buffer, size, SMTP_NET_TIMEOUT_MS, bytes);
}

int smtp_net_send(KVIEP ep, const char* text, WORD length, DWORD timeoutMs) {
  DWORD moved = 0;
  return transfer(true, ep, const_cast<char*>(text), length, timeoutMs, &moved);
}

int smtp_net_open_connection(KVIEP* ep) { return kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, ep); }

int smtp_net_internalize(KVIEP value, KVIEP ep, DWORD ms) { return kvi_internalize(value, ep, ms); }

int smtp_net_close(KVIEP ep) { return kvi_close(ep); }

int smtp_net_peer(KVIEP ep, sockaddr_in* out) {
  int fd = kvi_fd(ep);
  if (fd < 0) return -1;
  socklen_t len = sizeof *out;
  return getpeername(fd, reinterpret_cast<sockaddr*>(out), &len) == 0 ? 0 : -1;
}
