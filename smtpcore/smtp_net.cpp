// The SMTP drivers' transfers over the transport and the line reader.  See
// smtp_net.h.
#include "smtp_net.h"

#include <sys/socket.h>

#include <cstring>

// Moves bytes over a transport endpoint and cuts what arrives into lines. Sends and receives share
// one request block layout in smtp_net_transfer, which starts the request and collects its outcome
// with kvi_done; smtp_read_line gets there through ReceiveWatched and smtp_net_receive.
// SmtpLineReader carries unread bytes from one call to the next, so smtp_reader_reset must run
// before the first read, and smtp_reader_watch too unless the reader was zeroed.
int smtp_net_transfer(bool send, KVIEP ep, char* buffer, WORD length, DWORD timeoutMs, DWORD* moved) {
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
  if (!kvi_done(&req, &bytes, &error)) return started ? started : SMTP_NET_LOCAL_ERROR;
  // On failure *moved stays as the caller set it, which is why both callers zero it first.
  if (error != 0) return static_cast<int>(error);
  *moved = bytes;
  return 0;
}

int smtp_net_receive(KVIEP ep, char* buffer, WORD size, DWORD* bytes, DWORD timeoutMs) {
  *bytes = 0;
  return smtp_net_transfer(false, ep, buffer, size, timeoutMs, bytes);
}

int smtp_net_send(KVIEP ep, const char* text, WORD length, DWORD timeoutMs) {
  DWORD moved = 0;
  int rc = smtp_net_transfer(true, ep, const_cast<char*>(text), length, timeoutMs, &moved);
  // A partial send leaves the peer with a cut-off text, so it is reported as a lost connection
  // instead of being resumed.
  if (rc == 0 && moved != length) return KVI_ECONNRESET;
  return rc;
}

int smtp_net_open_connection(KVIEP* ep) { return kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, ep); }

int smtp_net_take(DWORD channel, KVIEP value, KVIEP ep, DWORD ms) { return kvi_channel_take(channel, value, ep, ms); }

int smtp_net_close(KVIEP ep) { return kvi_close(ep); }

int smtp_net_peer(KVIEP ep, sockaddr_in* out) {
  int fd = kvi_fd(ep);
  if (fd < 0) return -1;
  socklen_t len = sizeof *out;
  return getpeername(fd, reinterpret_cast<sockaddr*>(out), &len) == 0 ? 0 : -1;
}

void smtp_reader_reset(SmtpLineReader* reader, KVIEP ep) {
  reader->ep = ep;
  reader->next = reader->buffer;
  reader->count = 0;
}

void smtp_reader_watch(SmtpLineReader* reader, bool (*stopWaiting)(void*, DWORD), DWORD sliceMs) {
  reader->stopWaiting = stopWaiting;
  reader->sliceMs = sliceMs;
}

namespace {

// One receive into the reader's buffer within timeoutMs; with a watcher
// it waits in slices and asks the watcher after each quiet one (*stopped
// when it said stop).  A receive that timed out took no byte, so slicing
// loses nothing.
int ReceiveWatched(SmtpLineReader* reader, DWORD timeoutMs, DWORD* bytes, void* context, bool* stopped) {
  const WORD size = static_cast<WORD>(sizeof reader->buffer);
  if (!reader->stopWaiting || reader->sliceMs == 0 || reader->sliceMs >= timeoutMs)
    return smtp_net_receive(reader->ep, reader->buffer, size, bytes, timeoutMs);
  DWORD waited = 0;
  for (;;) {
    // The last slice is clipped to the time left: with 300000 ms and slices of 70000, four full
    // slices are followed by one of 20000.
    const DWORD slice = reader->sliceMs < timeoutMs - waited ? reader->sliceMs : timeoutMs - waited;
    const int rc = smtp_net_receive(reader->ep, reader->buffer, size, bytes, slice);
    if (rc != KVI_ETIMEDOUT) return rc;
    waited += slice;
    // Tested before the watcher is asked, so a wait that used its whole time ends as an ordinary
    // time-out, not as stopped.
    if (waited >= timeoutMs) return rc;
    if (reader->stopWaiting(context, waited)) {
      *stopped = true;
      return rc;
    }
  }
}

}  // namespace

int smtp_read_line(SmtpLineReader* reader, char* line, std::size_t size, std::size_t* length, DWORD timeoutMs,
                   int* error, void (*onReceive)(void*, DWORD), void* context) {
  *length = 0;
  *error = 0;
  std::size_t len = 0;
  // With size 0 the loop never runs and the result is SMTP_READ_OK with length 0.
  while (len < size) {
    if (reader->count == 0) {
      DWORD bytes = 0;
      bool stopped = false;
      // The time-out starts afresh for each receive, so a line arriving in pieces may take longer
      // than timeoutMs in total.
      int rc = ReceiveWatched(reader, timeoutMs, &bytes, context, &stopped);
      if (rc != 0 || bytes == 0) {
        smtp_reader_reset(reader, reader->ep);
        *error = rc;
        return stopped ? SMTP_READ_STOPPED : rc != 0 ? SMTP_READ_ERROR : SMTP_READ_EOF;
      }
      reader->next = reader->buffer;
      reader->count = bytes;
      if (onReceive) onReceive(context, bytes);
    }
    // Up to the next LF of what is buffered, within the room left.
    std::size_t take = reader->count < size - len ? reader->count : size - len;
    // The search stops at the room left in line. With size 5, "HELLO" CR LF gives "HELLO" first
    // and CR LF on the next call, both as SMTP_READ_OK.
    const void* lf = std::memchr(reader->next, '\n', take);
    if (lf) take = static_cast<std::size_t>(static_cast<const char*>(lf) - reader->next) + 1;
    std::memcpy(line + len, reader->next, take);
    reader->next += take;
    reader->count -= take;
    len += take;
    if (lf) break;
  }
  *length = len;
  return SMTP_READ_OK;
}
