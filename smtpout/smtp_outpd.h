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

int smtp_open(int mode, const char* name, WORD* reason, char* errtext);
int smtp_close(int how);
int smtp_send_originator(const char* sender, const char** errtext, WORD* reason);
int smtp_send_recipient(const char* recipient, const char** errtext, WORD* reason);
int smtp_data_start(const char** errtext, WORD* reason);
int smtp_send_bp_data(const char* data, int length, const char** errtext, WORD* reason);
int smtp_send_enddist(const char** errtext, WORD* reason);
int smtp_send_reset();
