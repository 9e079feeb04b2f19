// The inbound SMTP protocol driver, listening side: the listening endpoint
// on the inbound port and the accept of one connection.  See smtp_server.h.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addin.h"
#include "ish_trace.h"
#include "kvi.h"
#include "ossettings.h"
#include "pd_log.h"
#include "smtp_server.h"

namespace {

// Opens the inbound listening endpoint and accepts one connection per call. smtp_initialize reads
// the port, has smtp_socket bind an endpoint and keeps it in listen_socket, which smtp_listen then
// polls; it must therefore succeed before smtp_listen is called. The three variables here are the
// shared state, and smtp_close_listener resets them together so that a later smtp_initialize
// starts afresh. An accepted connection gets an endpoint of its own, which passes to the caller,
// while listen_socket stays open for the next one.
KVIEP listen_socket = 0;
int initialized = 0;
KVI_BIND* bindRet = nullptr;   // kept with the endpoint, never read back

// Bind attempts while the address is in use: about four minutes.
constexpr int BIND_ATTEMPTS = 481;
constexpr DWORD BIND_RETRY_MS = 500;

}  // namespace

unsigned short smtp_inbound_port() {
  // A from value of OS_SET_COUNT means that neither setting supplied a port, and the default is
  // used.
  const OSPortRead read = OSSettingPort(OS_SET_IPORT, OS_SET_PORT);
  return read.from == OS_SET_COUNT ? OS_SMTP_DEFAULT_PORT : read.port;
}

DWORD smtp_listen_endpoint() { return listen_socket; }

unsigned short smtp_listen_port() {
  // The port is taken from the address record kept since kvi_bind, not from the settings. The
  // result is 0 before a successful bind, after smtp_close_listener, or when the record is too
  // short to hold an address.
  if (!bindRet || bindRet->addr.len < sizeof(KVI_INADDR)) return 0;
  KVI_INADDR a{};
  std::memcpy(&a, bindRet->addr.buf, sizeof a);
  return ntohs(a.port);
}

void smtp_close_listener() {
  // Each handle is tested before its release and cleared afterwards, so a second call, or one
  // after a failed start, releases nothing twice.
  if (listen_socket) kvi_close(listen_socket);
  listen_socket = 0;
  if (bindRet) kvi_free(bindRet, KVI_STRUCT_BIND);
  bindRet = nullptr;
  initialized = 0;
}

int smtp_socket(int taskCookie, unsigned short port, DWORD* endpoint) {
  IshFnTrace tr(ISH_TR_DRIVER, taskCookie, "smtp_socket");
  KVIEP ep = 0;
  WORD err = kvi_open("TCP", KVI_MODE_LISTEN, nullptr, &ep);
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "kvi_open failed Err = %d", static_cast<int>(err));
    return err;
  }
  KVI_BIND* req = nullptr;
  KVI_BIND* ret = nullptr;
  // Both records belong to this function until the bind has succeeded. req is released on each
  // path, while ret is released on failure and otherwise lives on in bindRet. The second
  // allocation runs only if the first succeeded, so on an error here only req can need freeing.
  err = kvi_alloc(ep, KVI_STRUCT_BIND, KVI_FIELD_ADDR, reinterpret_cast<void**>(&req));
  if (err == KVI_OK) err = kvi_alloc(ep, KVI_STRUCT_BIND, KVI_FIELD_ADDR, reinterpret_cast<void**>(&ret));
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "kvi_alloc failed Err = %d", static_cast<int>(err));
    if (req) kvi_free(req, KVI_STRUCT_BIND);
    kvi_close(ep);
    return err;
  }
  KVI_INADDR addr{};
  addr.family = AF_INET;
  addr.port = htons(port);
  addr.addr = 0;   // any local address
  req->addr.maxlen = 16;
  req->addr.len = 16;
  std::memcpy(req->addr.buf, &addr, sizeof addr);
  req->qlen = 1;
  SMLSSetStatus(taskCookie, nullptr, TXT_BINDING_PORT);
  for (int attempt = 0; attempt < BIND_ATTEMPTS; ++attempt) {
    err = kvi_bind(ep, req, ret);
    // Said at once, in the log and on the status line, while the attempts
    // go on: a port held by another program otherwise stalls in silence.
    if (attempt == 0 && err != KVI_OK) {
      const char* why = kvi_error_text(err);
      SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, TXT_BIND_PORT_RETRYING, static_cast<int>(port), why);
      SMLSSetStatus(taskCookie, nullptr, TXT_BINDING_PORT_FAILING, static_cast<int>(port), why);
    }
    bool ending = AddInIdleDelay(BIND_RETRY_MS);
    // Only the two address-in-use codes are worth another attempt; success and other errors leave
    // the loop at once. The result is tested before ending, so a bind that succeeded is kept even
    // if the delay reported that the task is to end. When ending stops the loop, err still holds
    // the in-use code and the failure path below runs.
    if (err != KVI_EADDRINUSE && err != KVI_EADDRINUSE_ALT) break;
    if (ending) break;
  }
  if (err != KVI_OK) {
    SMLSQuickLog(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, taskCookie, 0, TXT_BIND_PORT_FAILED, static_cast<int>(port),
                 kvi_error_text(err));
    SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "kvi_bind failed Err = %d", static_cast<int>(err));
    kvi_free(req, KVI_STRUCT_BIND);
    kvi_free(ret, KVI_STRUCT_BIND);
    kvi_close(ep);
    return err;
  }
  err = kvi_free(req, KVI_STRUCT_BIND);
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "kvi_free failed Err = %d", static_cast<int>(err));
    kvi_free(ret, KVI_STRUCT_BIND);
    kvi_close(ep);
    return err;
  }
  bindRet = ret;
  *endpoint = ep;
  return KVI_OK;
}

int smtp_initialize(int taskCookie) {
  IshFnTrace tr(ISH_TR_DRIVER, taskCookie, "smtp_initialize");
  if (initialized) {
    SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "Already intitialized");
    return 0;
  }
  unsigned short port = smtp_inbound_port();
  DWORD ep = 0;
  int err = smtp_socket(taskCookie, port, &ep);
  if (err != 0) {
    SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "smtp_socket failed");
    return err;
  }
  // The state is set only after smtp_socket has succeeded, so a failed start leaves initialized at
  // 0 and the call can be repeated.
  listen_socket = ep;
  initialized = 1;
  SMLSTraceLogText(ISH_TR_DRIVER, taskCookie, "Initialized on port %d", static_cast<int>(port));
  return 0;
}

// Waits up to waitMs for one client. A time-out returns SMTP_PD_TEMPFAIL just as an error does, so
// the caller can't tell them apart by the result. The output parameters are written only on
// success: peerName needs room for 512 bytes, peerAddr stays in network byte order and peerPort is
// in host order.
int smtp_listen(char* peerName, DWORD* peerAddr, DWORD* peerPort, DWORD* endpoint, DWORD waitMs) {
  const int cookie = pd_cookie();
  KVI_POLLENTRY entry{};
  entry.ep = listen_socket;
  entry.events = KVI_POLL_CONNECT;
  KVI_POLLENTRY* hit = nullptr;
  kvi_optasyncmode(listen_socket, 1);
  WORD err = kvi_poll(waitMs, &entry, &hit);
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_poll failed Err = %d", static_cast<int>(err));
    return SMTP_PD_TEMPFAIL;
  }
  if (!hit) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_poll: timeout");
    return SMTP_PD_TEMPFAIL;
  }
  if (!(hit->revents & 1)) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_poll unexpected event");
    return SMTP_PD_TEMPFAIL;
  }
  char addrBuf[16] = {};
  KVI_CALL call{};
  call.addr.maxlen = sizeof addrBuf;
  // kvi_listen puts the peer's address into this local buffer, from which it is copied after the
  // accept. A length of 0 counts as a failure, since there would be no address to report.
  call.addr.buf = addrBuf;
  err = kvi_listen(listen_socket, &call);
  if (err != KVI_OK || call.addr.len == 0) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_listen failed Err = %d", static_cast<int>(err));
    return SMTP_PD_TEMPFAIL;
  }
  kvi_optasyncmode(listen_socket, 0);
  KVIEP ep = 0;
  err = kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &ep);
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_open failed Err = %d", static_cast<int>(err));
    return SMTP_PD_TEMPFAIL;
  }
  err = kvi_bind(ep, nullptr, nullptr);
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_bind failed Err = %d", static_cast<int>(err));
    // Until the accept has succeeded the new endpoint is still owned here, so each failure from
    // this point on must close it, or it would leak with every failed client.
    kvi_close(ep);
    return SMTP_PD_TEMPFAIL;
  }
  err = kvi_accept(listen_socket, ep, &call);
  if (err != KVI_OK) {
    SMLSTraceLogText(ISH_TR_DRIVER, cookie, "kvi_accept failed Err = %d", static_cast<int>(err));
    kvi_close(ep);
    return SMTP_PD_TEMPFAIL;
  }
  KVI_INADDR peer{};
  std::memcpy(&peer, addrBuf, sizeof peer);
  char dotted[INET_ADDRSTRLEN] = "";
  in_addr ia{};
  ia.s_addr = peer.addr;
  inet_ntop(AF_INET, &ia, dotted, sizeof dotted);
  SMLSTraceLogText(ISH_TR_DRIVER, cookie, "Connection from %s/%d", dotted, static_cast<int>(ntohs(peer.port)));
  // The host name is looked up later by the worker that serves the
  // connection: a slow DNS zone then delays that one session, never the
  // accepting of the others.
  std::snprintf(peerName, 512, "%s", dotted);
  *peerAddr = peer.addr;
  *peerPort = ntohs(peer.port);
  *endpoint = ep;
  return SMTP_PD_OK;
}
