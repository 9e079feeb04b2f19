// The SMTP drivers' use of the transport, for the server and the client
// side alike: one transfer with the transport's request block filled the
// way both drivers fill it, a send and a receive of a whole buffer, open,
// close and take-over of a connection, and the one line reader that hands
// out what a peer sent line by line.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "kvi.h"
#include "tavorn_types.h"

// Time-out of every receive and send of a session unless a caller names
// another (ms): five minutes, the wait RFC 821 allows for a reply.
inline constexpr DWORD SMTP_NET_TIMEOUT_MS = 300000;
// Result of a transfer that the transport never started nor ended.
inline constexpr int SMTP_NET_LOCAL_ERROR = -1;
// Bytes one receive may bring: the line reader's buffer.
inline constexpr std::size_t SMTP_NET_BUFFER = 8192;

// One transfer over ep (send, or receive up to length bytes) within
// timeoutMs; *moved gets the bytes moved.  0, the transport's error, or
// SMTP_NET_LOCAL_ERROR.
int smtp_net_transfer(bool send, KVIEP ep, char* buffer, WORD length, DWORD timeoutMs, DWORD* moved);
// Receives what has arrived (at most size bytes); bytes 0 = peer closed.
// 0, SMTP_NET_LOCAL_ERROR or the transport's error.
int smtp_net_receive(KVIEP ep, char* buffer, WORD size, DWORD* bytes, DWORD timeoutMs = SMTP_NET_TIMEOUT_MS);
// Sends the whole text in one transfer; 0, or an error (a transfer that
// moved fewer bytes than asked counts as KVI_ECONNRESET).
int smtp_net_send(KVIEP ep, const char* text, WORD length, DWORD timeoutMs = SMTP_NET_TIMEOUT_MS);
// Opens a connection endpoint (not yet connected); 0 or the transport's error.
int smtp_net_open_connection(KVIEP* ep);
// Takes over into ep the connection that another process hands over as
// value through channel (kvi_channel_take), waiting at most ms; 0 or the
// transport's error.
int smtp_net_take(DWORD channel, KVIEP value, KVIEP ep, DWORD ms);
// Closes ep; 0 or the transport's error.
int smtp_net_close(KVIEP ep);
// The peer's address of a connection; 0 or -1.
int smtp_net_peer(KVIEP ep, sockaddr_in* out);

// The line reader of one connection: what the last receive brought and
// has not been handed out yet.
struct SmtpLineReader {
  KVIEP ep;
  char buffer[SMTP_NET_BUFFER];
  char* next;               // first byte not handed out
  std::size_t count;        // bytes left from next on
  // Optional watcher of a quiet peer (null: each receive waits its whole
  // time-out): asked after every sliceMs without a byte, with the time
  // waited so far; true ends the wait (SMTP_READ_STOPPED).
  bool (*stopWaiting)(void* context, DWORD quietMs);
  DWORD sliceMs;
};

// Results of smtp_read_line.
inline constexpr int SMTP_READ_OK = 0;
inline constexpr int SMTP_READ_EOF = 1;     // the peer closed the connection
inline constexpr int SMTP_READ_ERROR = 2;   // the receive failed (*error tells)
inline constexpr int SMTP_READ_STOPPED = 3; // the watcher ended a quiet wait

// Empties the reader and ties it to ep (0: no connection); the watcher stays.
void smtp_reader_reset(SmtpLineReader* reader, KVIEP ep);
// Sets the reader's watcher of a quiet peer (null: none) and its slice.
void smtp_reader_watch(SmtpLineReader* reader, bool (*stopWaiting)(void* context, DWORD quietMs), DWORD sliceMs);
// Copies the next line, LF included, into line; a line longer than size
// bytes comes in pieces of size bytes.  Receives as needed, each receive
// waiting at most timeoutMs; onReceive (may be null) hears of each
// receive's byte count and the reader's watcher gets context.  *length
// gets the bytes copied (nothing is terminated).  On EOF, error or a
// stopped wait the reader is emptied, what was copied is lost, and *error
// gets the receive's result (0 for EOF).
int smtp_read_line(SmtpLineReader* reader, char* line, std::size_t size, std::size_t* length, DWORD timeoutMs,
                   int* error, void (*onReceive)(void* context, DWORD bytes) = nullptr, void* context = nullptr);
