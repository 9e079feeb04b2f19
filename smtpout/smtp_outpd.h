// Outbound protocol driver: the calls sendworker makes to deliver over
// SMTP.  Each judges its reply by the reply rule (smtp_replies.h) into a
// result, hands back a describing text (valid until the next call) and the
// reason id.  No call resets the transaction by itself: smtp_send_reset
// does, when the caller asks.  One session per process.
#pragma once

#include "smtp_codes.h"
#include "smtp_pd.h"
#include "tavorn_types.h"

inline constexpr int SMTP_CLOSE_POLITE = 2;     // smtp_close: QUIT first
inline constexpr int SMTP_MAX_CHUNK = 8192;     // smtp_send_bp_data

// Name given to the last smtp_open (at most 511 characters).
extern char hostname_opened[512];

// Each call returns an SMTP_PD_* result; on failure *reason gets the reason
// id and *errtext (or errtext, 512 bytes) the text.
// Opens the session to next hop name (closing one still open); SMTP_PD_OK,
// SMTP_PD_PERMFAIL when the name cannot be resolved, else SMTP_PD_TEMPFAIL.
int smtp_open(int mode, const char* name, WORD* reason, char* errtext);
// Ends the session; how SMTP_CLOSE_POLITE sends QUIT first.  Always 0.
int smtp_close(int how);
// MAIL FROM for the next message, judged by the reply rule.
int smtp_send_originator(const char* sender, const char** errtext, WORD* reason);
// RCPT TO for one recipient, judged by the reply rule; an address that
// cannot be sent is SMTP_PD_PERMFAIL.
int smtp_send_recipient(const char* recipient, const char** errtext, WORD* reason);
// DATA, judged by the reply rule; on success starts the byte count and the
// transfer timer.
int smtp_data_start(const char** errtext, WORD* reason);
// Sends length bytes of message text in pieces of SMTP_MAX_CHUNK;
// SMTP_PD_OK or SMTP_PD_CONNLOST.
int smtp_send_bp_data(const char* data, int length, const char** errtext, WORD* reason);
// Ends the text and judges the verdict on the message by the reply rule.
int smtp_send_enddist(const char** errtext, WORD* reason);
// RSET; SMTP_PD_OK, or SMTP_PD_PERMFAIL with the connection closed.
int smtp_send_reset();
