// The reply rule of the outbound transaction (see smtp_replies.h).
#include "smtp_replies.h"

#include "smtp_codes.h"

SmtpReplyRule smtp_reply_rule(SmtpStage stage, int code) {
  const bool success = stage == SMTP_STAGE_DATA ? code == 354 : code == 250 || code == 251;
  if (success) return {SMTP_PD_OK, 0};
  if (stage == SMTP_STAGE_RCPT && code == 552) return {SMTP_PD_TEMPFAIL, RSN_REJECTED};
  if (code >= 400 && code <= 499)
    return {SMTP_PD_TEMPFAIL, code == 450 ? RSN_MAILBOX : RSN_TEMP_REPLY};
  if (code >= 500 && code <= 599) {
    switch (code) {
      case 500: case 501: case 555:
        return {SMTP_PD_PERMFAIL, RSN_SYNTAX};
      case 550: case 551: case 553:
        // At MAIL these name the sender, not a mailbox of the recipients.
        return {SMTP_PD_PERMFAIL, stage == SMTP_STAGE_RCPT ? RSN_MAILBOX : RSN_REFUSED};
      case 552: case 554:
        return {SMTP_PD_PERMFAIL, RSN_REJECTED};
      default:
        return {SMTP_PD_PERMFAIL, RSN_REFUSED};
    }
  }
  return {SMTP_PD_PROTOCOL, RSN_BAD_REPLY};
}
