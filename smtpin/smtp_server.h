// The inbound SMTP protocol driver: the server side of RFC 821.
//
// One module linked into both inbound programs.  recvcontrol uses its
// listening part (smtp_initialize, smtp_listen); recvworker its session part
// (smtp_accept takes over a handed-over connection and greets,
// smtp_receive_mail runs the command dialogue until one message has been
// received or the connection ends).  Everything received goes to the storing
// layer through the upcalls of ish_store.h; the driver stores nothing.  It
// serves one connection at a time per process and keeps its state in module
// variables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smtp_pd.h"
#include "tavorn_types.h"

struct IshSession;

// Longest command line or text line handed out at once: a longer line
// comes in pieces (the reader's whole buffer).
inline constexpr std::size_t SMTP_LINEBUF = 8192;
// Recipients one message may have; the next RCPT gets 452.
inline constexpr int SMTP_MAX_RECIPIENTS = 1000;
// Longest HELO argument kept whole; a longer one is cut (and traced).
inline constexpr std::size_t SMTP_HELO_DOMAIN_MAX = 256;
// How long a worker waits to take over the connection handed to it (ms).
inline constexpr DWORD SMTP_HANDOVER_WAIT_MS = 60000;
// While recvcontrol holds a client that no worker can take, a read that
// has waited this long without a byte ends its session with 421 (ms);
// otherwise a read waits SMTP_NET_TIMEOUT_MS.
inline constexpr DWORD SMTP_IDLE_WHILE_HELD_MS = 10000;
// How often a waiting read looks whether clients are held (ms).
inline constexpr DWORD SMTP_QUIET_SLICE_MS = 250;
// Bytes of message text accepted unless MAILRELAY_MAX_MESSAGE_SIZE says
// otherwise (10 MiB).
inline constexpr std::uint32_t SMTP_DEFAULT_MAX_MESSAGE = 10485760;
inline constexpr const char* SMTP_PROD_NAME = "Korvel SMTP MTA";

// Listening side.
// Opens the listener on smtp_inbound_port() once per process (later calls
// change nothing); 0 or the transport's error.
int smtp_initialize(int taskCookie);
// A listening endpoint on port of every local address into *endpoint,
// retrying about four minutes while the port is in use; 0 or the
// transport's error.
int smtp_socket(int taskCookie, unsigned short port, DWORD* endpoint);
// Waits at most waitMs for a connection and accepts it: its endpoint, the
// peer's dotted address (peerName, 512 bytes), address (network order) and
// port (host order).  SMTP_PD_OK, or SMTP_PD_TEMPFAIL when none came.
int smtp_listen(char* peerName, DWORD* peerAddr, DWORD* peerPort, DWORD* endpoint,
                DWORD waitMs);
// The port from SMTP_IPORT, else SMTP_PORT (leading digits), else 25.
unsigned short smtp_inbound_port();
// The listening endpoint (0 before smtp_initialize), the port it is bound
// to, and its release.
DWORD smtp_listen_endpoint();
unsigned short smtp_listen_port();
void smtp_close_listener();

// The refusal "421 <host> Service not available, closing transmission
// channel" (no CR LF) into out: a client no worker can take, and a quiet
// one whose worker other clients wait for.
void smtp_refusal_text(char* out, std::size_t size);

// Session side.
// Takes over the connection handed over in session->slot (waiting at most
// SMTP_HANDOVER_WAIT_MS) and greets the client; SMTP_PD_OK,
// SMTP_PD_TEMPFAIL when the take-over failed, or SMTP_PD_GONE.
int smtp_accept(IshSession* session);
// Runs the command dialogue until one message is stored (SMTP_PD_OK), one
// is refused as a whole with the connection in order (SMTP_PD_MSG_REFUSED:
// too large) or the connection ends (SMTP_PD_GONE, also after QUIT);
// SMTP_PD_QUITNOW when a shutdown stopped the text, or the storing layer's
// failure.
int smtp_receive_mail(IshSession* session);
// Starts a session on a connection this process holds already (smtp_accept
// after the take-over; the tests): sends the greeting.
int smtp_serve_endpoint(IshSession* session, DWORD endpoint);

// Pieces of the dialogue, exposed for the tests.
//  parsecmd: splits a line (end one past its last byte, room for one more
//  byte) into the lowered command word and the argument (nullptr for none);
//  rc gets 0 or SMTP_PD_BARE_LF.
char* parsecmd(char* line, char* end, IshSession* session, int* rc, char** arg);
//  adrfix: the address between the first '<' and the last '>' after it (the
//  whole text without '<'), white space compressed; in place.
char* adrfix(char* text);
