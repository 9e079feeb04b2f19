// The SMTP client dialogue (RFC 821) used by sendworker: open a connection
// to a next hop resolved by smtp_mx, greeting and HELO, MAIL FROM, RCPT TO,
// DATA, the message text (dot-stuffed, bare LF made CR LF), the end of data
// and QUIT, each reply read (multi-line replies too) into sm_rp.  The
// replies to MAIL, RCPT, DATA and the end of data are left for the reply
// rule (smtp_replies.h) to judge.  One connection per process.
#pragma once

#include "kvi.h"
#include "smtp_codes.h"
#include "tavorn_types.h"

#include <netinet/in.h>

// The last reply read.
struct sm_reply_t {
  int code;
  int length;        // bytes of text
  char valid;        // 1 when a complete reply with a code >= 100 was read
  char text[512];
};
extern sm_reply_t sm_rp;

// Send and receive endpoints of the session (the same connection), 0 when
// no connection is open.
extern KVIEP sm_wfp;
extern KVIEP sm_rfp;

// Name of the host the session was opened for, or null.
extern const char* open_host;

// Bytes written since DATA was accepted (the caller zeroes it).
extern unsigned long data_bytes;

// Last byte of the message text written; LF between texts.
extern int lastchar;

// TCP port of the SMTP server in network order; 0 until chosen.
extern WORD smtpport;

// Every call returns a client code (SM_*); on failure *reason gets the
// reason id and errtext (512 bytes) a describing text where one is given.
// Resolves host (gethp, mode a LOOKUP_*), connects to its addresses in
// turn, reads the 220 greeting and says HELO; SM_OK once HELO got 250.
int sm_nopen(int mode, const char* host, char* errtext, WORD* reason);
// Ends the session: how 0 sends QUIT first, 1 just closes.  Always 0.
int sm_nclose(int how);
// Sends one command line and reads its reply (each line waiting at most
// timeout seconds) into sm_rp; SM_OK, or SM_CONNFAIL / SM_NOREPLY with the
// connection closed.
int sm_cmd(const char* command, int timeout, WORD* reason);
// Reads one reply, multi-line replies joined, into sm_rp; SM_OK or
// SM_NOREPLY (connection closed).
int sm_irdrply(WORD* reason, int timeout);
// One reply line without its CR LF into line (size bytes); of a line
// longer than 512 bytes only the code is kept.  SM_OK or SM_NOREPLY.
int sm_rrec(char* line, int size, int* length, WORD* reason);
// Reads the next reply line into the client's line buffer; one past its
// last byte, or nullptr when nothing can be read.
char* get_replyline();
// MAIL FROM, RCPT TO, DATA and the end of data: SM_OK when the command was
// sent and its reply read into sm_rp (whatever its code), SM_CONNFAIL
// (reason set) when the connection failed.  An address that cannot be
// carried in one command line is never sent: SM_BADPARAM for the sender,
// SM_ADDRREJ for a recipient, with no reply in sm_rp.
// The end of data waits longer by 3 s for each unit of extra.
int sm_wfrom(const char* sender, WORD* reason);
int sm_wto(const char* recipient, WORD* reason);
int sm_wrdata(WORD* reason);
int sm_wrdot(int extra, WORD* reason);
// Writes up to 8192 bytes of message text, dot-stuffed and with bare LF
// made CR LF; data null ends the text with a line break if it lacks one.
// SM_OK (0 for an empty chunk) or SM_CONNFAIL.
int sm_wstm(const char* data, int length, WORD* reason);
// A connection to address for host; its endpoint, or 0 with errtext set
// when the connect failed.
KVIEP start_conn(const sockaddr_in* address, const char* host, char* errtext);
