// Network transport of the core layer: TCP endpoints over BSD sockets.
//
// Offers endpoints (non-zero 32-bit values in a per-process table), bind,
// listen/poll/accept for servers, connect with a bounded time-out for
// clients, transfers through a 92-byte request block (kvi_snd / kvi_rcv /
// kvi_done), and the hand-over of a connected endpoint to another process
// of the same user (kvi_externalize / kvi_internalize, or through a kept
// channel: kvi_channel_*).
//
// Every call returns 0 or one of the KVI_E* codes below.  Addresses are
// IPv4 socket addresses laid out as {WORD family; WORD port, network order;
// DWORD address, network order; 8 zero bytes}.  Every socket is
// close-on-exec and no transfer ever raises SIGPIPE.
#pragma once

#include "tavorn_types.h"

using KVIEP = DWORD;                        // endpoint value, 0 = none

// Endpoint modes of kvi_open.
inline constexpr int KVI_MODE_CONNECTION = 0;
inline constexpr int KVI_MODE_LISTEN = 1;

// kvi_alloc structure kinds and field selectors.
inline constexpr int KVI_STRUCT_BIND = 2;
inline constexpr int KVI_FIELD_ADDR = 8;

// Poll events: on a listener a connect indication, on a connection
// received data (or the peer's close).
inline constexpr WORD KVI_POLL_CONNECT = 1;

// Time-outs.
inline constexpr DWORD KVI_CONNECT_TIMEOUT_MS = 30000;   // kvi_connect
inline constexpr DWORD KVI_DEFAULT_TRANSFER_MS = 300000; // request time-out 0

// Result codes.
enum : WORD {
  KVI_OK = 0,
  KVI_ENOTINIT = 1,       // kvi_init not called
  KVI_EBADEP = 2,         // no such endpoint
  KVI_EINVAL = 3,         // bad argument or request block
  KVI_ENOMEM = 4,         // endpoint table or memory exhausted
  KVI_ESYSTEM = 5,        // other failure of the operating system
  KVI_ETIMEDOUT = 6,      // the operation's time-out passed
  KVI_ECONNREFUSED = 7,   // the peer refused the connection
  KVI_EUNREACH = 8,       // network or host unreachable
  KVI_ENOINDICATION = 9,  // kvi_accept with no connection pending
  KVI_EBADSTATE = 10,     // call not allowed in the endpoint's state
  KVI_EHANDOVER = 11,     // hand-over refused or broken
  KVI_ECONNRESET = 12,    // connection reset or broken during a transfer
  KVI_EACCES = 13,        // permission denied (privileged port, directory)
  KVI_EADDRINUSE = 23,    // local address already in use
};
inline constexpr WORD KVI_EADDRINUSE_ALT = 4177; // also means address in use

// Address buffer: room (maxlen), used bytes (len), caller's bytes.
struct KVI_NETBUF {
  DWORD maxlen;
  DWORD len;
  char* buf;
};

// Bind request and result (kvi_alloc(ep, KVI_STRUCT_BIND, KVI_FIELD_ADDR)).
struct KVI_BIND {
  KVI_NETBUF addr;
  DWORD qlen;                               // listener: connection queue
};

// Connection call: peer address of kvi_listen, kvi_accept and kvi_connect.
struct KVI_CALL {
  KVI_NETBUF addr;
  KVI_NETBUF opt;                           // not used
  KVI_NETBUF udata;                         // not used
  DWORD sequence;                           // set by kvi_listen
};

// One poll entry.
struct KVI_POLLENTRY {
  KVIEP ep;
  WORD events;                              // requested
  WORD revents;                             // returned
  DWORD reserved[2];                        // zero
};

// IPv4 address as the calls carry it (16 bytes).
struct KVI_INADDR {
  WORD family;                              // 2
  WORD port;                                // network order
  DWORD addr;                               // network order
  BYTE zero[8];
};
static_assert(sizeof(KVI_INADDR) == 16);

// Transfer request (92 bytes).  The caller clears it with kvi_setmem and
// fills type 1, size 92, endpoint, buffer, length and time-out; the
// transport keeps the outcome in the fields after that for kvi_done.
#pragma pack(push, 4)
struct KVI_REQUEST {
  WORD type;                                // 1
  WORD size;                                // 92
  KVIEP ep;
  char* buf;
  WORD length;                              // bytes to send or receive room
  WORD reserved1;
  WORD reserved2;
  BYTE pad[2];
  DWORD timeout;                            // ms; 0 = 300000
  // Kept by the transport.
  DWORD state;                              // KVI_REQ_DONE when finished
  DWORD bytes;                              // bytes moved
  DWORD error;                              // 0 or KVI_E*
  BYTE rest[52];
};
#pragma pack(pop)
static_assert(sizeof(KVI_REQUEST) == 92, "transfer request is 92 bytes");
inline constexpr WORD KVI_REQUEST_SIZE = 92;
inline constexpr DWORD KVI_REQ_DONE = 0x4B564944; // marks a finished transfer

// Process start and end.  kvi_init gives a non-zero process handle; a
// second kvi_init only counts.  kvi_cleanup closes every endpoint.
WORD kvi_init(DWORD* process);
WORD kvi_cleanup();

// Endpoints.  protocol must be "TCP"; info is not read.
WORD kvi_open(const char* protocol, int mode, void* info, KVIEP* ep);
WORD kvi_close(KVIEP ep);

// kvi_alloc(ep, KVI_STRUCT_BIND, KVI_FIELD_ADDR, &b) gives a zeroed
// KVI_BIND with a 16-byte address buffer (maxlen 16); kvi_free releases it.
WORD kvi_alloc(KVIEP ep, int kind, int fields, void** out);
WORD kvi_free(void* structure, int kind);

// Binds to req's address, or any address when req is absent.  A listener
// starts listening here (queue req->qlen).  ret, when given, receives the
// local address (so a caller binding port 0 learns its port).
// Address in use is KVI_EADDRINUSE.
WORD kvi_bind(KVIEP ep, const KVI_BIND* req, KVI_BIND* ret);

// The operating system's text for a transport error: the system's own
// error of the last failed call when err is what it gave, else the text of
// the error err stands for ("Address already in use").
const char* kvi_error_text(WORD err);

// Switches the endpoint's waiting mode (kept for callers; the transport
// never blocks on a listener).
WORD kvi_optasyncmode(KVIEP ep, int on);

// Waits at most ms for the entry's event.  *hit is the entry (revents set)
// or absent on time-out.
WORD kvi_poll(DWORD ms, KVI_POLLENTRY* entry, KVI_POLLENTRY** hit);

// Takes a pending connect indication of a listener into call (peer address,
// len 16).  Never waits: with nothing pending it returns 0 with
// call->addr.len 0.
WORD kvi_listen(KVIEP ep, KVI_CALL* call);

// Moves the connection taken by kvi_listen onto nep (opened, mode 0).
WORD kvi_accept(KVIEP lep, KVIEP nep, KVI_CALL* call);

// Connects to snd's address within KVI_CONNECT_TIMEOUT_MS; rcv, when
// given, receives the peer's address.
WORD kvi_connect(KVIEP ep, const KVI_CALL* snd, KVI_CALL* rcv);

// Transfers.  kvi_snd sends the whole buffer, kvi_rcv receives what has
// arrived (at least one byte, or 0 bytes when the peer closed), both within
// the request's time-out.  kvi_done: nonzero when the request finished, with
// the bytes moved and its error (0 = fine); 0 when no transfer was made.
void kvi_setmem(void* block, DWORD size, int value);
WORD kvi_snd(KVI_REQUEST* req);
WORD kvi_rcv(KVI_REQUEST* req);
int kvi_done(KVI_REQUEST* req, DWORD* bytes, DWORD* error);

// Hand-over of a connected endpoint to another process of the same user.
// kvi_externalize waits up to ms for the taker and returns once the taker
// holds the connection; the caller then closes its own endpoint.
// kvi_internalize(value, nep, ms) makes nep (opened, mode 0) carry the
// connection that the process owning endpoint `value` externalizes; it may
// come first and waits up to ms.  Rendezvous is a Unix socket in the
// directory "kvi" of the data directory (mode 0700).
WORD kvi_externalize(KVIEP ep, DWORD ms);
WORD kvi_internalize(KVIEP value, KVIEP nep, DWORD ms);

// Hand-over through a channel kept for the taker's life: one rendezvous
// (a Unix socket "ch<number>" in the same directory) per taking process,
// to which the taker stays connected, so that each hand-over is one
// message with the descriptor and one acknowledgement.  number is the
// giver's choice, unique among the givers of the data directory.
// kvi_channel_open (giver) binds the rendezvous; KVI_OK when it is open
// already.  kvi_channel_close removes it.
WORD kvi_channel_open(DWORD number);
WORD kvi_channel_close(DWORD number);
// kvi_channel_offer (giver) sends ep's connection to the channel's taker
// at once if one is connected, without waiting; kvi_channel_complete then
// sends it if that could not be done (waiting up to ms for a taker to
// connect) and waits up to ms for the acknowledgement.  On KVI_OK the
// taker holds the connection and the caller closes its own endpoint;
// on a failure the taker's connection is dropped with whatever it held,
// and the caller still holds a working connection.  Between the two the
// caller tells the taker to take (its own notice).
WORD kvi_channel_offer(DWORD number, KVIEP ep);
WORD kvi_channel_complete(DWORD number, KVIEP ep, DWORD ms);
// kvi_channel_take (taker) makes nep (opened, mode 0) carry the connection
// that the giver of channel number hands over as endpoint value, waiting
// up to ms; it connects to the rendezvous the first time and keeps that
// connection.  KVI_EHANDOVER when something else came.
WORD kvi_channel_take(DWORD number, KVIEP value, KVIEP nep, DWORD ms);

// The operating-system descriptor of an endpoint, -1 when none (for
// getpeername and tests).
int kvi_fd(KVIEP ep);
