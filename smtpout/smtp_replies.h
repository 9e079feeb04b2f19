// The one rule that decides what a reply to MAIL, RCPT, DATA or the end of
// the message text means for delivery.  By the reply's class:
//   the expected success (250 or 251; 354 to DATA)  -> SMTP_PD_OK
//   4xx                                             -> SMTP_PD_TEMPFAIL
//   5xx                                             -> SMTP_PD_PERMFAIL
//   anything else (no code, 1xx, 3xx, an unexpected
//   2xx)                                            -> SMTP_PD_PROTOCOL
// with one exception: 552 to RCPT (too many recipients, or a mailbox over
// its quota for now) is taken as the 452 it stands for, temporary.
// sendworker applies the result to the message at MAIL, DATA and the end of
// text, and to the recipient at RCPT; a protocol error requeues the
// message.  The reason is the text a retried or failed recipient is filed
// with: a permanent result never gets a temporary one.
#pragma once

#include "smtp_outpd.h"
#include "tavorn_types.h"

enum SmtpStage { SMTP_STAGE_MAIL, SMTP_STAGE_RCPT, SMTP_STAGE_DATA, SMTP_STAGE_END_OF_TEXT };

struct SmtpReplyRule {
  int result;    // SMTP_PD_OK, _TEMPFAIL, _PERMFAIL or _PROTOCOL
  WORD reason;   // reason id for a failure; 0 with SMTP_PD_OK
};

// What the reply `code` to the command of `stage` means (see above).
SmtpReplyRule smtp_reply_rule(SmtpStage stage, int code);
