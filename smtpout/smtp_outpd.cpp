// Outbound protocol driver: session open and close and the transaction
// calls, judging each reply by the reply rule (smtp_replies.h) and giving
// the result its reason and text.  The driver never resets a transaction
// on its own: sendworker sends the one RSET a failed message needs.
#include "smtp_outpd.h"

#include "ossettings.h"
#include "pd_log.h"
#include "smtp_client.h"
#include "smtp_pd.h"
#include "smtp_replies.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char hostname_opened[512];

namespace {

char errbuf[1024];
bool portRead = false;
int naddrs = 0;
DWORD data_time = 0;

constexpr const char* kTempText =
    "A temporary failure occurred but cause not known. Connection will be retried.";

// The text of the last reply, or the fallback, kept in errbuf so that a
// following reset does not overwrite it.
const char* ReplyOr(const char* fallback) {
  std::snprintf(errbuf, sizeof errbuf, "%s", sm_rp.valid ? sm_rp.text : fallback);
  return errbuf;
}

// The formatted text, kept in errbuf; the compiler checks each format
// against its arguments.
__attribute__((format(printf, 1, 2))) const char* Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(errbuf, sizeof errbuf, format, args);
  va_end(args);
  return errbuf;
}

const char* HostName() { return hostname_opened; }

// Seconds the reply to RSET may take; any reply will do.
constexpr int kResetTimeoutS = 15;

int ResetTransaction() {
  WORD reason = 0;
  if (sm_cmd("RSET", kResetTimeoutS, &reason) == SM_OK) return SMTP_PD_OK;
  sm_nclose(1);
  pd_trace("RESET error: reset failed");
  pd_log_text(0, PD_LOG_FAILURE, "RESET error: reset failed");
  return SMTP_PD_PERMFAIL;
}

// Judges the reply just read to the command of `stage` by the reply rule;
// a failure gets its reason and the reply's text, and an unexpected reply
// is logged.
int ruled(SmtpStage stage, const char** errtext, WORD* reason) {
  const SmtpReplyRule rule = smtp_reply_rule(stage, sm_rp.valid ? sm_rp.code : 0);
  if (rule.result == SMTP_PD_OK) return SMTP_PD_OK;
  *reason = rule.reason;
  *errtext = ReplyOr(rule.result == SMTP_PD_PROTOCOL ? "Bad Reply" : kTempText);
  if (rule.result == SMTP_PD_PROTOCOL) pd_log_num(0, PD_LOG_FAILURE, TXT_UNEXPECTED_REPLY, *errtext);
  return rule.result;
}

void ReadPortVariables() {
  if (portRead) return;
  portRead = true;
  const OSPortRead read = OSSettingPort(OS_SET_OPORT, OS_SET_PORT);
  if (read.from == OS_SET_COUNT) return;  // chosen at the first connection
  if (!read.whole) {
    char value[64];
    OSSettingText(read.from, value, sizeof value);
    pd_trace("Port variable value [%s] is not a port number", value);
    return;
  }
  smtpport = htons(read.port);
}

}  // namespace

int smtp_open(int mode, const char* name, WORD* reason, char* errtext) {
  PD_FUNCTION();
  ReadPortVariables();
  if (sm_wfp != 0) sm_nclose(0);
  std::snprintf(hostname_opened, sizeof hostname_opened, "%s", name ? name : "");
  open_host = hostname_opened;
  int rc = sm_nopen(mode, hostname_opened, errtext, reason);
  if (rc == SM_OK) {
    pd_trace("Host Name [%s] opened successfully", hostname_opened);
    return SMTP_PD_OK;
  }
  open_host = nullptr;
  if (rc == SM_PERMFAIL) {
    pd_log_num(0, PD_LOG_FAILURE, TXT_HOST_UNKNOWN, hostname_opened);
    return SMTP_PD_PERMFAIL;
  }
  pd_trace("Host Name opened failed : Timeout");
  return SMTP_PD_TEMPFAIL;
}

int smtp_close(int how) {
  PD_FUNCTION();
  if (sm_wfp != 0) sm_nclose(how == SMTP_CLOSE_POLITE ? 0 : 1);
  open_host = nullptr;
  return 0;
}

int smtp_send_originator(const char* sender, const char** errtext, WORD* reason) {
  PD_FUNCTION();
  const char* who = sender ? sender : "";
  pd_trace("Input string Originator: '%s'", who);
  int rc = sm_wfrom(sender, reason);
  if (rc == SM_CONNFAIL) {
    *errtext = Formatted("Connection failed to host [%s]", HostName());
    sm_nclose(1);
    pd_log_num(0, PD_LOG_FAILURE, TXT_ADDRESS_CONNECTION_LOST, who);
    return SMTP_PD_CONNLOST;
  }
  if (rc == SM_BADPARAM) {
    *errtext = Formatted("The sender address cannot be sent");
    pd_log_num(0, PD_LOG_FAILURE, TXT_ADDRESS_REFUSED, who);
    return SMTP_PD_PERMFAIL;
  }
  rc = ruled(SMTP_STAGE_MAIL, errtext, reason);
  if (rc == SMTP_PD_OK) naddrs = 0;
  if (rc == SMTP_PD_PERMFAIL) pd_log_num(0, PD_LOG_FAILURE, TXT_ADDRESS_REFUSED, who);
  return rc;
}

int smtp_send_recipient(const char* recipient, const char** errtext, WORD* reason) {
  PD_FUNCTION();
  const char* who = recipient ? recipient : "";
  pd_trace("Input string Recipient : '%s'", who);
  int rc = sm_wto(recipient, reason);
  if (rc == SM_CONNFAIL) {
    *errtext = Formatted("Connection failed to host [%s]", HostName());
    sm_nclose(1);
    pd_log_num(0, PD_LOG_FAILURE, TXT_ADDRESS_CONNECTION_LOST, who);
    return SMTP_PD_CONNLOST;
  }
  // An address that was never sent is refused as a bad one.
  rc = rc == SM_ADDRREJ ? SMTP_PD_PERMFAIL : ruled(SMTP_STAGE_RCPT, errtext, reason);
  if (rc == SMTP_PD_OK) ++naddrs;
  if (rc == SMTP_PD_PERMFAIL) {
    char reply[440];   // host name and reply fit the 1024-byte error text
    std::snprintf(reply, sizeof reply, "%.439s", sm_rp.valid ? sm_rp.text : "User Error");
    *errtext = Formatted("User Error: MTA '%s' gives error message %s", HostName(), reply);
    pd_log_num(0, PD_LOG_FAILURE, TXT_ADDRESS_REFUSED, who);
  }
  return rc;
}

int smtp_data_start(const char** errtext, WORD* reason) {
  PD_FUNCTION();
  if (sm_wrdata(reason) == SM_CONNFAIL) {
    *errtext = Formatted("Connection failed to host");
    sm_nclose(1);
    pd_log_num(0, PD_LOG_FAILURE, TXT_CONNECTION_FAILED_UNNAMED);
    return SMTP_PD_CONNLOST;
  }
  const int rc = ruled(SMTP_STAGE_DATA, errtext, reason);
  if (rc == SMTP_PD_OK) {
    data_bytes = 0;
    timer_start(&data_time);
    pd_trace("Initialized counter and timer");
  }
  return rc;
}

int smtp_send_bp_data(const char* data, int length, const char** errtext, WORD* reason) {
  PD_FUNCTION();
  if (length < 0 || (!data && length > 0)) {
    *errtext = Formatted("Bad message chunk of %d bytes", length);
    return SMTP_PD_CONNLOST;
  }
  pd_trace("Sending %d bytes of message text", length);
  // The writer takes at most SMTP_MAX_CHUNK bytes at a time.
  int done = 0;
  do {
    int piece = length - done > SMTP_MAX_CHUNK ? SMTP_MAX_CHUNK : length - done;
    int rc = sm_wstm(data ? data + done : "", piece, reason);
    if (rc != SM_OK && rc != 0) {
      *errtext = Formatted("Connection failed to host");
      pd_log_num(0, PD_LOG_FAILURE, TXT_CONNECTION_FAILED_UNNAMED);
      sm_nclose(1);
      return SMTP_PD_CONNLOST;
    }
    done += piece;
  } while (done < length);
  return SMTP_PD_OK;
}

namespace {

int smtp_data_end(const char** errtext, WORD* reason) {
  PD_FUNCTION();
  int rc = sm_wstm(nullptr, 0, reason);
  if (rc != SM_OK && rc != 0) {
    *errtext = Formatted("Host connection failed while terminating");
    sm_nclose(1);
    return SMTP_PD_CONNLOST;
  }
  if (sm_wrdot(0, reason) == SM_CONNFAIL) {
    *errtext = Formatted("Connection failed to host");
    sm_nclose(1);
    pd_log_text(0, PD_LOG_FAILURE, "%s", *errtext);
    return SMTP_PD_CONNLOST;
  }
  rc = ruled(SMTP_STAGE_END_OF_TEXT, errtext, reason);
  if (rc == SMTP_PD_OK) {
    timer_end(&data_time, data_bytes, "Data Transferred");
    pd_trace("Data transferred, byte count = %d", data_bytes);
  } else if (rc == SMTP_PD_PERMFAIL) {
    char reply[512];
    std::snprintf(reply, sizeof reply, "%s", sm_rp.text);
    *errtext = Formatted("Data Error: DATA transfer to host failed: %s", reply);
    pd_log_text(0, PD_LOG_FAILURE, "%s", *errtext);
  }
  return rc;
}

}  // namespace

int smtp_send_enddist(const char** errtext, WORD* reason) {
  PD_FUNCTION();
  int rc = smtp_data_end(errtext, reason);
  if (rc == SMTP_PD_OK) {
    pd_trace_num(TXT_DATA_ACCEPTED, naddrs);
  } else {
    pd_trace_num(TXT_DATA_NOT_COMPLETED, naddrs);
    pd_log_num(0, PD_LOG_FAILURE, TXT_DATA_NOT_COMPLETED, naddrs);
  }
  return rc;
}

int smtp_send_reset() {
  PD_FUNCTION();
  return ResetTransaction();
}
