// The inbound SMTP protocol driver, session side: take-over of a connection,
// the line reader, the command parser and table, the handlers and the
// message text phase.  See smtp_server.h.
//
// The reader hands out lines of at most 8192 bytes; a longer line comes in
// pieces and only the first piece is a line start.  A command line longer
// than the buffer is refused once and skipped up to its LF, never parsed as
// two commands.  In the message text only CR LF "." CR LF ends the text: a
// dot line ended by a bare LF, or one that follows a line ended by a bare
// LF, is ordinary text, so a peer cannot smuggle a second message past an
// end that another MTA would not see.  Bare CRs and LFs in the text are
// stored as CR LF, so that no MTA after this one sees a line end or an end
// of the text where this one saw none.
#include "smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ish_relay.h"
#include "ish_session.h"
#include "ish_store.h"
#include "ish_trace.h"
#include "ish_worker.h"
#include "mta_ctx.h"
#include "mta_util.h"
#include "smtp_net.h"
#include "smtp_pd.h"

namespace {

const char* LocalHostName() { return loc_dom_mta ? loc_dom_mta : ""; }

// ---- module state (one connection per process) ----------------------------
DWORD peer_socket = 0;      // endpoint of the current connection, 0 = none
DWORD hChildEndpoint = 0;   // endpoint opened to receive the handed-over connection
int hello_done = 0;
int mail_active = 0;
int no_recip = 0;
int recv_msg_data = 0;
unsigned data_count = 0;
char linebuf[SMTP_LINEBUF + 1];   // room for the terminator
// A piece of message text with its line ends repaired: every byte may be a
// bare CR or LF that becomes two, and one LF owed to a bare CR that ended the
// piece before may come first.
char textbuf[2 * SMTP_LINEBUF + 1];
SmtpLineReader reader;
char smtp_error_detail[512];

// Reader state kept beside the buffers: whether the next piece starts a
// line, whether the last piece handed out ended with CR (a CR LF split
// across two pieces) and whether the last complete line ended in a bare LF.
bool next_is_line_start = true;
bool piece_is_line_start = true;
bool last_piece_ended_cr = false;
bool last_line_bare_lf = false;

int CookieOf(const IshSession* s) { return s ? s->taskCookie : -1; }

// While recvcontrol holds clients that no worker can take, a peer that has
// said nothing for a while gives its worker up to them.
bool QuietTooLong(void* context, DWORD quietMs) {
  return quietMs >= SMTP_IDLE_WHILE_HELD_MS && ISHClientsWaiting(static_cast<IshSession*>(context));
}

void ResetReader() {
  smtp_reader_reset(&reader, peer_socket);
  smtp_reader_watch(&reader, QuietTooLong, SMTP_QUIET_SLICE_MS);
  next_is_line_start = true;
  piece_is_line_start = true;
  last_piece_ended_cr = false;
  last_line_bare_lf = false;
}

void clear_session_state(IshSession* session) {
  session->heloDomain[0] = '\0';
  hello_done = 0;
  mail_active = 0;
  no_recip = 0;
}

// Copies a piece of message text to out with every bare CR and bare LF made
// CR LF (RFC 5321 2.3.8 allows them only together), so that no other MTA can
// read a line end, or an end of the text, where this one saw none.  crBefore:
// the piece before ended with a CR; a CR that ends this piece stays open
// until the next one shows whether an LF follows.  Returns the bytes copied.
std::size_t RepairLineEnds(const char* in, std::size_t len, bool crBefore, char* out) {
  std::size_t n = 0;
  char prev = crBefore ? '\r' : '\0';
  for (std::size_t i = 0; i < len; ++i) {
    const char c = in[i];
    if (prev == '\r' && c != '\n') out[n++] = '\n';
    else if (c == '\n' && prev != '\r') out[n++] = '\r';
    out[n++] = c;
    prev = c;
  }
  return n;
}

// ---- closing ---------------------------------------------------------------
void disconnect_peer(IshSession* session, const char* reason) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "disconnect_peer");
  if (peer_socket == 0) return;
  char addr[INET_ADDRSTRLEN] = "?";
  int port = 0;
  sockaddr_in sa{};
  if (smtp_net_peer(peer_socket, &sa) == 0) {
    inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
    port = ntohs(sa.sin_port);
  }
  if (mail_active) {
    ISHStore().encode_reset(session);
    mail_active = 0;
  }
  clear_session_state(session);
  ResetReader();
  recv_msg_data = 0;
  int err = smtp_net_close(peer_socket);
  if (err != 0) SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "kvi_close failed Err = %d", err);
  peer_socket = 0;
  SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Closed connection from %s/%d (%s)", addr, port,
                   reason);
}

// ---- replies ---------------------------------------------------------------
int netreply(IshSession* session, const char* text) {
  if (peer_socket == 0) {
    disconnect_peer(session, "Net write error");
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "in writing [%s] (%s)", text, "no connection");
    return SMTP_PD_GONE;
  }
  char out[1024];
  std::size_t n = std::strlen(text);
  if (n > sizeof out - 2) n = sizeof out - 2;
  std::memcpy(out, text, n);
  out[n++] = '\r';
  out[n++] = '\n';
  SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "-> %s", std::string_view(out, n - 2));
  int err = smtp_net_send(peer_socket, out, static_cast<WORD>(n));
  if (err != 0) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "KVI return error value = %d", err);
    disconnect_peer(session, "Net write error");
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "in writing [%s] (%s)", text, "write error");
    return SMTP_PD_GONE;
  }
  return SMTP_PD_OK;
}

int netreply_error(IshSession* session, const char* text) {
  char out[1024];
  if (smtp_error_detail[0])
    std::snprintf(out, sizeof out, "%s: %s", text, smtp_error_detail);
  else
    std::snprintf(out, sizeof out, "%s: reason unknown", text);
  return netreply(session, out);
}

// ---- reading ---------------------------------------------------------------
// Counts what arrives; in the message text only its size is traced.
void OnReceive(void* context, DWORD bytes) {
  auto* session = static_cast<IshSession*>(context);
  data_count += bytes;
  if (recv_msg_data) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Message body received over network, data received %d bytes",
                     static_cast<int>(bytes));
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session),
                     "Message body data not traced for security and privacy consideration.");
  }
}

// The next line or line piece into linebuf; returns one past its last byte,
// or nullptr when no line can be read (the connection is then closed).
char* getline(IshSession* session) {
  if (peer_socket == 0) return nullptr;
  std::size_t len = 0;
  int err = 0;
  int rc = smtp_read_line(&reader, linebuf, SMTP_LINEBUF, &len, SMTP_NET_TIMEOUT_MS, &err, OnReceive, session);
  if (rc == SMTP_READ_ERROR) {
    if (err == SMTP_NET_LOCAL_ERROR)
      SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Local error");
    else
      SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "KVI return error value = %d", err);
    disconnect_peer(session, "Net read error");
    return nullptr;
  }
  if (rc == SMTP_READ_EOF) {
    disconnect_peer(session, "Net Read EOF");
    return nullptr;
  }
  if (rc == SMTP_READ_STOPPED) {
    char refusal[512];
    smtp_refusal_text(refusal, sizeof refusal);
    if (netreply(session, refusal) == SMTP_PD_OK) disconnect_peer(session, "Idle while other clients wait");
    return nullptr;
  }
  piece_is_line_start = next_is_line_start;
  next_is_line_start = linebuf[len - 1] == '\n';
  linebuf[len] = '\0';
  if (!recv_msg_data) {
    int shown = static_cast<int>(len > 512 ? 512 : len);
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "<- %.*s", shown, linebuf);
  }
  return linebuf + len;
}

// ---- command handlers ------------------------------------------------------
using CmdHandler = int (*)(IshSession*, char*);

struct SmtpCmd {
  const char* name;
  CmdHandler handler;
  const char* help;
};

int helo(IshSession* session, char* arg) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "helo");
  char reply[1024];
  if (!arg) return netreply(session, "501 No Argument to HELO");
  if (std::strlen(arg) > SMTP_HELO_DOMAIN_MAX) {
    char first[65];
    std::snprintf(first, sizeof first, "%.64s", arg);
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session),
                     "HELO argument domain name has been truncated, due to exceeding 256 bytes. "
                     "The first 64 bytes of the domain name: [%s].",
                     first);
  }
  if (!hello_done) {
    std::snprintf(session->heloDomain, sizeof session->heloDomain, "%s", arg);
    hello_done = 1;
    std::snprintf(reply, sizeof reply, "250 %s", LocalHostName());
    return netreply(session, reply);
  }
  char given[SMTP_HELO_DOMAIN_MAX];
  std::snprintf(given, sizeof given, "%s", arg);
  if (MTAstricmp(given, session->heloDomain) == 0) {
    std::snprintf(reply, sizeof reply, "250 %s", LocalHostName());
    return netreply(session, reply);
  }
  std::snprintf(reply, sizeof reply,
                "500 Session already established. The domain name [%s] passed in with HELO will "
                "be ignored. The current domain name of sending SMTP is [%s].",
                given, session->heloDomain);
  return netreply(session, reply);
}

int mail(IshSession* session, char* arg) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "mail");
  if (!hello_done) return netreply(session, "503 Expecting a HELO command");
  if (!arg) return netreply(session, "501 No Argument to supplied");
  if (mail_active) return netreply(session, "503 MAIL command already accepted");
  if (!prefix("from:", arg)) return netreply(session, "501 No sender named");
  char* address = adrfix(std::strchr(arg, ':') + 1);
  int rc = ISHStore().encode_originator(address, session);
  if (rc == 0) {
    mail_active = 1;
    return netreply(session, "250 OK");
  }
  mail_active = 0;
  return netreply_error(session, rc == SMTP_PD_TEMPFAIL ? "451 Temporary error" : "501 Permanent error");
}

int rcpt(IshSession* session, char* arg) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "rcpt");
  if (!hello_done) return netreply(session, "503 Expecting a HELO command");
  if (!mail_active) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "RCPT but no MAIL");
    return netreply(session, "503 You must give a MAIL command first");
  }
  if (!arg || !prefix("to:", arg)) return netreply(session, "501 No recipient named.");
  char* address = adrfix(std::strchr(arg, ':') + 1);
  if (address[0] == '\0') return netreply(session, "501 No recipient named.");
  if (no_recip >= SMTP_MAX_RECIPIENTS) return netreply(session, "452 Too many recipients");
  int relay = ISHRelayDenied(session, address);
  if (relay == 550) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Relaying denied for %s from %s", address,
                     session->slot ? session->slot->peerName : "");
    return netreply(session, "550 Relaying denied");
  }
  if (relay != 0) return netreply(session, "451 Temporary error: the recipient's domain cannot be checked now");
  int rc = ISHStore().encode_recipient(address, session);
  if (rc == 0) {
    ++no_recip;
    return netreply(session, "250 OK");
  }
  // The storing layer has discarded the message with the recipients that
  // were already accepted: tell the client to come back later rather than
  // let it go on (and bounce them) after a 5xx.
  mail_active = 0;
  no_recip = 0;
  netreply_error(session, "421 Temporary error");
  disconnect_peer(session, "421 Temporary error");
  return rc == SMTP_PD_OK ? SMTP_PD_TEMPFAIL : rc;
}

int rset(IshSession* session, char*) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "rset");
  if (mail_active) ISHStore().encode_reset(session);
  mail_active = 0;
  no_recip = 0;
  return netreply(session, "250 OK");
}

int noop(IshSession* session, char*) { return netreply(session, "250 OK"); }

int quit(IshSession* session, char*) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "quit");
  netreply(session, "221 GoodBye");
  disconnect_peer(session, "Peer QUIT");
  return SMTP_PD_GONE;
}

int help(IshSession* session, char* arg);

int ehlo(IshSession* session, char*) { return netreply(session, "500 Command not implemented: EHLO"); }

// The data handler is dispatched separately (it ends the call).
int DataPlaceholder(IshSession*, char*) { return SMTP_PD_OK; }

const SmtpCmd cmdtab[] = {
    {"data", DataPlaceholder, "214 The data command indicates that the sender is now going to send the data."},
    {"helo", helo, "214 The helo command is used to identify the sender-SMTP to the receiver-SMTP."},
    {"help", help, "214 The help command gives help text."},
    {"mail", mail, "214 The mail command is used to initiate a mail transaction."},
    {"noop", noop, "214 The noop command does virtually nothing except return this response line."},
    {"quit", quit,
     "214 The quit command specifies that the receiver must send an OK reply and then close the "
     "transmission channel."},
    {"rcpt", rcpt, "214 The rcpt command is used to identify a recipient of the mail data."},
    {"rset", rset, "214 The rset command specifies that the current mail transaction is to be aborted."},
    {"ehlo", ehlo, nullptr},
};

int help(IshSession* session, char* arg) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "help");
  if (!arg) {
    int rc = netreply(session, "214-The following commands are accepted:");
    if (rc != SMTP_PD_OK) return rc;
    return netreply(session, "214 data helo help mail noop quit rcpt rset");
  }
  for (char* p = arg; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  for (const SmtpCmd& c : cmdtab)
    if (c.help && std::strcmp(c.name, arg) == 0) return netreply(session, c.help);
  return netreply(session,
                  "214 Sorry...the specified help argument is not recognized. Just enter <help> "
                  "with no arguments for the list of supported commands.");
}

// ---- message text ----------------------------------------------------------
bool quit_now(const IshSession* session) {
  return session->taskCookie >= 0 && mtaIsValidTask(session->taskCookie) &&
         mtaGetQuitNowFlag(session->taskCookie) != 0;
}

int data(IshSession* session) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "data");
  data_count = 0;
  DWORD timer = 0;
  timer_start(&timer);
  int rc = ISHStore().message_init(session, smtp_error_detail);
  if (rc != 0) {
    mail_active = 0;
    no_recip = 0;
    netreply_error(session, "421 Temporary error");
    disconnect_peer(session, "421 Temporary error");
    return rc;
  }
  rc = netreply(session, "354 Enter Mail, end by a line with only '.'");
  if (rc != SMTP_PD_OK) return rc;
  recv_msg_data = 1;
  last_line_bare_lf = false;
  last_piece_ended_cr = false;
  const DWORD maxSize = session->maxMessageSize;
  std::uint64_t stored = 0;
  int failed = 0;
  bool tooBig = false;
  bool stopNow = false;
  for (;;) {
    char* end = getline(session);
    if (!end) {
      // The reader has closed the connection; disconnect_peer discarded a
      // message still under construction.
      mail_active = 0;
      no_recip = 0;
      return SMTP_PD_GONE;
    }
    std::size_t len = static_cast<std::size_t>(end - linebuf);
    const bool lineStart = piece_is_line_start;
    const bool endsLF = linebuf[len - 1] == '\n';
    const bool endsCRLF =
        endsLF && ((len >= 2 && linebuf[len - 2] == '\r') || (len == 1 && !lineStart && last_piece_ended_cr));
    if (lineStart && !last_line_bare_lf && len == 3 && linebuf[0] == '.' && endsCRLF) break;
    const bool crBefore = !lineStart && last_piece_ended_cr;
    last_piece_ended_cr = linebuf[len - 1] == '\r';
    if (endsLF) last_line_bare_lf = !endsCRLF;

    char* p = linebuf;
    if (lineStart && p[0] == '.') {
      ++p;
      --len;
    }
    if (!session->strict) {
      len = RepairLineEnds(p, len, crBefore, textbuf);
      p = textbuf;
    }
    if (!failed && !tooBig) {
      stored += len;
      if (maxSize != 0 && stored > maxSize) {
        tooBig = true;
        ISHStore().encode_reset(session);
        mail_active = 0;
      } else if (len > 0) {
        rc = ISHStore().message_data(p, len, session, smtp_error_detail);
        if (rc != 0) {
          failed = rc;
          mail_active = 0;
          SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "DATA input failed: %s", smtp_error_detail);
        }
      }
    }
    if (quit_now(session)) {
      if (mail_active) ISHStore().encode_reset(session);
      mail_active = 0;
      stopNow = true;
      break;
    }
  }
  recv_msg_data = 0;
  if (stopNow) {
    // A shutdown is never the client's fault: 421 makes it try again later.
    char reply[512];
    std::snprintf(reply, sizeof reply, "421 %s Service shutting down, closing transmission channel",
                  LocalHostName());
    no_recip = 0;
    netreply(session, reply);
    disconnect_peer(session, "Quit_Now requested, Start SHUTDOWN process immediately.");
    return SMTP_PD_QUITNOW;
  }
  if (failed) {
    no_recip = 0;
    netreply_error(session, "421 Temporary error");
    disconnect_peer(session, "421 Temporary error");
    return failed;
  }
  if (tooBig) {
    no_recip = 0;
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Message refused: larger than %lu bytes",
                     static_cast<unsigned long>(maxSize));
    rc = netreply(session, "552 Message size exceeds fixed maximum message size");
    return rc == SMTP_PD_OK ? SMTP_PD_MSG_REFUSED : rc;
  }
  rc = ISHStore().message_end(session, smtp_error_detail);
  data_count = data_count >= 3 ? data_count - 3 : 0;
  SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Finished receiving text.");
  timer_end(&timer, data_count, "Data Received");
  int recips = no_recip;
  mail_active = 0;
  no_recip = 0;
  if (rc == 0) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Message received (%d recipients, %d bytes)", recips,
                     static_cast<int>(data_count));
    int sent = netreply(session, "250 Message received OK.");
    // The message is stored; a lost reply only means the client may send
    // it again.
    (void)sent;
    return SMTP_PD_OK;
  }
  netreply_error(session, "421 Temporary error");
  disconnect_peer(session, "421 Temporary error");
  return rc;
}

// A command line longer than the buffer: one 500 reply, the rest of the
// line up to its LF is read and dropped.
int RefuseLongLine(IshSession* session) {
  SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Command line longer than %d bytes refused",
                   static_cast<int>(SMTP_LINEBUF));
  for (;;) {
    char* end = getline(session);
    if (!end) return SMTP_PD_GONE;
    if (end[-1] == '\n') break;
  }
  return netreply(session, "500 Line too long");
}

}  // namespace

// ---- pieces exposed for the tests ------------------------------------------
char* adrfix(char* text) {
  char* start = text;
  if (char* lt = std::strchr(text, '<')) {
    start = lt + 1;
    if (char* gt = std::strrchr(start, '>')) *gt = '\0';
  }
  compress(start, start);
  return start;
}

char* parsecmd(char* line, char* end, IshSession* session, int* rc, char** arg) {
  *rc = SMTP_PD_OK;
  *arg = nullptr;
  if (end > line && end[-1] == '\n') {
    --end;
    if (end > line && end[-1] == '\r')
      --end;
    else if (session && session->strict)
      *rc = SMTP_PD_BARE_LF;
  }
  *end = '\0';
  char* p = line;
  while (*p && *p != ' ' && *p != ',') {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    ++p;
  }
  if (*p) {
    *p++ = '\0';
    while (*p == ' ') ++p;
    if (*p) *arg = p;
  }
  SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "cmd='%s', arg='%s'", line, *arg ? *arg : "<noarg>");
  return line;
}

// ---- entry points ----------------------------------------------------------
void smtp_refusal_text(char* out, std::size_t size) {
  std::snprintf(out, size, "421 %s Service not available, closing transmission channel", LocalHostName());
}

int smtp_accept(IshSession* session) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "smtp_accept");
  hChildEndpoint = 0;
  int err = smtp_net_open_connection(&hChildEndpoint);
  if (err != 0) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "kvi_open failed Err = %d", err);
    return SMTP_PD_TEMPFAIL;
  }
  err = smtp_net_take(session->slot->channel, session->slot->endpoint, hChildEndpoint, SMTP_HANDOVER_WAIT_MS);
  if (err != 0) {
    SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "kvi_channel_take() failed Err = %d", err);
    smtp_net_close(hChildEndpoint);
    hChildEndpoint = 0;
    return SMTP_PD_TEMPFAIL;
  }
  return smtp_serve_endpoint(session, hChildEndpoint);
}

int smtp_serve_endpoint(IshSession* session, DWORD endpoint) {
  char greeting[1024];
  std::snprintf(greeting, sizeof greeting, "220 %s %s Service Ready", LocalHostName(), SMTP_PROD_NAME);
  peer_socket = endpoint;
  ResetReader();
  clear_session_state(session);
  recv_msg_data = 0;
  return netreply(session, greeting);
}

int smtp_receive_mail(IshSession* session) {
  IshFnTrace tr(ISH_TR_DRIVER, CookieOf(session), "smtp_receive_mail");
  for (;;) {
    smtp_error_detail[0] = '\0';
    char* end = getline(session);
    if (!end) break;
    if (!piece_is_line_start) continue;   // rest of a refused line
    if (end[-1] != '\n') {
      // Only a piece that filled the buffer ends without LF.
      if (RefuseLongLine(session) != SMTP_PD_OK) break;
      continue;
    }
    int prc = 0;
    char* arg = nullptr;
    char* word = parsecmd(linebuf, end, session, &prc, &arg);
    if (prc == SMTP_PD_BARE_LF) {
      SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session),
                       "The sending MTA is generating incompliant SMTP command \ntermination characters. "
                       "This MTA is configured for  strict SMTP compliance and will now reject the "
                       "connection.");
      static const char* const lines[] = {
          "500-Syntax error, command unrecognized.",
          "500-The receiving SMTP MTA is set for strict SMTP compliance and has",
          "500-detected that the sending SMTP MTA is generating nonstandard",
          "500-SMTP command syntax by terminating commands with only",
          "500 a linefeed character. Please refer to RFC821 section 4.1.1."};
      for (const char* l : lines)
        if (netreply(session, l) != SMTP_PD_OK) break;
      break;
    }
    if (std::strcmp(word, "data") == 0) {
      if (no_recip == 0) {
        if (netreply(session, "503 No recipients have been specified.") != SMTP_PD_OK) break;
        continue;
      }
      return data(session);
    }
    const SmtpCmd* cmd = nullptr;
    for (const SmtpCmd& c : cmdtab)
      if (std::strcmp(c.name, word) == 0) cmd = &c;
    int rc;
    if (cmd) {
      rc = cmd->handler(session, arg);
    } else {
      SMLSTraceLogText(ISH_TR_DRIVER, CookieOf(session), "Unknown command: %s", word);
      rc = netreply(session, "500 Command unknown or not implemented");
    }
    if (rc != SMTP_PD_OK) {
      if (peer_socket != 0) continue;   // e.g. a handler's failure with the connection kept
      return rc == SMTP_PD_GONE ? SMTP_PD_GONE : rc;
    }
  }
  if (peer_socket != 0) disconnect_peer(session, "peer disconnected");
  return SMTP_PD_GONE;
}
