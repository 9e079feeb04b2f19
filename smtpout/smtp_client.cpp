// SMTP client dialogue: connection opening (greeting, HELO), commands with
// their replies, the reply reader and the message-text writer.
#include "smtp_client.h"

#include "ossettings.h"
#include "pd_log.h"
#include "smtp_mx.h"
#include "smtp_net.h"
#include "smtp_pd.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

sm_reply_t sm_rp;
KVIEP sm_wfp = 0;
KVIEP sm_rfp = 0;
const char* open_host = nullptr;
unsigned long data_bytes = 0;
int lastchar = '\n';
WORD smtpport = 0;

namespace {

constexpr int kLineSize = 512;         // a reply line, CR LF included (RFC 821)
constexpr int kCmdBufSize = 1024;
constexpr int kMaxCommandLine = 512;   // RFC 821, CR LF included
constexpr int kMaxTextChunk = 8192;    // message text taken by one sm_wstm

// Seconds each reply may take (RFC 1123 5.3.2 suggests these minimums).
constexpr int kGreetingTimeoutS = 300;    // tests may shorten it, see GreetingTimeout
constexpr int kHeloTimeoutS = 180;
constexpr int kMailTimeoutS = 300;     // MAIL FROM and RCPT TO
constexpr int kDataTimeoutS = 120;
constexpr int kDotTimeoutS = 600;      // end of text, plus kDotExtraS a unit of extra
constexpr int kDotExtraS = 3;
constexpr int kQuitTimeoutS = 60;

SmtpLineReader reader;
char linebuf[kLineSize];
int line_count = 0;

void EmptyReceiveBuffer() {
  smtp_reader_reset(&reader, sm_rfp);
  line_count = 0;
}

// Seconds each line read of the current reply may wait.
int readTimeout = kGreetingTimeoutS;

// Seconds to wait for the server's greeting.  The tests that wait a silent
// server out shorten it through MAILRELAY_TEST_GREETING_TIMEOUT, a variable
// for the test suite only.
int GreetingTimeout() {
  const long seconds = OSSettingNumber(OS_SET_TEST_GREETING_TIMEOUT);
  return seconds > 0 && seconds <= INT_MAX ? static_cast<int>(seconds) : kGreetingTimeoutS;
}

void AppendText(const char* text, bool separator) {
  if (separator && sm_rp.length < 508) {
    std::memcpy(sm_rp.text + sm_rp.length, "; ", 2);
    sm_rp.length += 2;
    sm_rp.text[sm_rp.length] = '\0';
  }
  int room = 511 - sm_rp.length;
  int n = static_cast<int>(std::strlen(text));
  if (n > room) n = room;
  if (n > 0) {
    std::memcpy(sm_rp.text + sm_rp.length, text, static_cast<size_t>(n));
    sm_rp.length += n;
  }
  sm_rp.text[sm_rp.length] = '\0';
}

WORD ChoosePort() {
  if (smtpport == 0) {
    servent* s = getservbyname("SMTP", "TCP");
    if (!s) s = getservbyname("smtp", "tcp");
    smtpport = s ? static_cast<WORD>(s->s_port) : htons(25);
  }
  return smtpport;
}

// A command refused before sending leaves no reply behind.
int RefuseUnsent(WORD* reason, WORD id, int code) {
  sm_rp.valid = 0;
  sm_rp.length = 0;
  sm_rp.text[0] = '\0';
  *reason = id;
  return code;
}

}  // namespace

char* get_replyline() {
  if (sm_rfp == 0) {
    pd_trace("Invalid socket number, sm_rfp = -1");
    return nullptr;
  }
  line_count = 0;
  reader.ep = sm_rfp;
  std::size_t len = 0;
  int error = 0;
  int rc = smtp_read_line(&reader, linebuf, kLineSize, &len, static_cast<DWORD>(readTimeout) * 1000, &error);
  if (rc == SMTP_READ_ERROR) {
    pd_trace("Net read error %d", error);
    return nullptr;
  }
  if (rc == SMTP_READ_EOF) {
    pd_trace("Net Read EOF");
    return nullptr;
  }
  line_count = static_cast<int>(len);
  return linebuf + line_count;
}

int sm_rrec(char* line, int size, int* length, WORD* reason) {
  PD_FUNCTION();
  char* end = get_replyline();
  if (!end) {
    *reason = RSN_NO_READ;
    sm_nclose(1);
    return pd_result(SM_NOREPLY);
  }
  int n = line_count;
  if (n > 0 && linebuf[n - 1] == '\n') {
    --n;
    if (n > 0 && linebuf[n - 1] == '\r') --n;
  } else {
    // A piece of a longer line: its code counts, its text does not.
    n = n < 3 ? n : 3;
  }
  if (n > size - 1) n = size - 1;
  std::memcpy(line, linebuf, static_cast<size_t>(n));
  line[n] = '\0';
  *length = n;
  return pd_result(SM_OK);
}

int sm_irdrply(WORD* reason, int timeout) {
  PD_FUNCTION();
  readTimeout = timeout;
  char line[kLineSize];
  for (;;) {
    sm_rp.valid = 0;
    sm_rp.length = 0;
    sm_rp.text[0] = '\0';
    sm_rp.code = 0;
    bool multi = false;
    bool first = true;
    for (;;) {
      int len = 0;
      int rc = sm_rrec(line, sizeof line, &len, reason);
      if (rc != SM_OK) return pd_result(rc);
      int code = 0;
      for (int i = 0; i < len && line[i] >= '0' && line[i] <= '9' && code < 100000; ++i)
        code = code * 10 + (line[i] - '0');
      const char* text = len > 3 ? line + 3 : "";
      bool continues = len > 3 && line[3] == '-';
      if (continues) {
        ++text;
        while (*text == ' ' || *text == '\t') ++text;
      }
      if (!multi) {
        sm_rp.code = code;
        multi = continues;
        AppendText(len > 3 ? text : "No reply text given", false);
        first = false;
      } else if (code == sm_rp.code && !continues) {
        AppendText(text, !first);
        multi = false;
      }
      if (!multi) break;
    }
    if (sm_rp.code >= 100) {
      sm_rp.valid = 1;
      pd_trace("-> %d%s", sm_rp.code, sm_rp.text);
      return pd_result(SM_OK);
    }
  }
}

int sm_cmd(const char* command, int timeout, WORD* reason) {
  PD_FUNCTION();
  if (sm_wfp == 0) {
    sm_rp.code = SM_CONNFAIL;
    return pd_result(SM_CONNFAIL);
  }
  char buf[kCmdBufSize];
  int n = std::snprintf(buf, sizeof buf, "%s\r\n", command);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) n = static_cast<int>(sizeof buf) - 1;
  pd_trace("<- %s", command);
  if (smtp_net_send(sm_wfp, buf, static_cast<WORD>(n)) != 0) {
    *reason = RSN_NO_SEND;
    pd_trace("Host Died?");
    sm_nclose(1);
    sm_rp.code = SM_CONNFAIL;
    return pd_result(SM_CONNFAIL);
  }
  int rc = sm_irdrply(reason, timeout);
  if (rc != SM_OK) sm_rp.code = rc;
  return pd_result(rc);
}

int sm_wfrom(const char* sender, WORD* reason) {
  PD_FUNCTION();
  const char* who = sender ? sender : "";
  std::string line = std::string("MAIL FROM:<") + who + ">";
  if (line.size() + 2 > static_cast<size_t>(kMaxCommandLine) || line.find_first_of("\r\n") != std::string::npos) {
    // Never sent: the address cannot be carried in one command line.
    pd_trace("Originator address too long or malformed");
    return pd_result(RefuseUnsent(reason, RSN_SYNTAX, SM_BADPARAM));
  }
  if (sm_cmd(line.c_str(), kMailTimeoutS, reason) != SM_OK) return pd_result(SM_CONNFAIL);
  return pd_result(SM_OK);
}

int sm_wto(const char* recipient, WORD* reason) {
  PD_FUNCTION();
  const char* who = recipient ? recipient : "";
  std::string line = std::string("RCPT TO:<") + who + ">";
  if (line.size() + 2 > static_cast<size_t>(kMaxCommandLine) || line.find_first_of("\r\n") != std::string::npos) {
    // Never sent: refuse this recipient as a bad address.
    pd_trace("Recipient address too long or malformed");
    return pd_result(RefuseUnsent(reason, RSN_MAILBOX, SM_ADDRREJ));
  }
  if (sm_cmd(line.c_str(), kMailTimeoutS, reason) != SM_OK) return pd_result(SM_CONNFAIL);
  return pd_result(SM_OK);
}

int sm_wrdata(WORD* reason) {
  PD_FUNCTION();
  if (sm_cmd("DATA", kDataTimeoutS, reason) != SM_OK) return pd_result(SM_CONNFAIL);
  if (sm_rp.code == 354) lastchar = '\n';   // every text starts at the beginning of a line
  return pd_result(SM_OK);
}

int sm_wrdot(int extra, WORD* reason) {
  PD_FUNCTION();
  if (sm_cmd(".", kDotTimeoutS + kDotExtraS * extra, reason) != SM_OK) return pd_result(SM_CONNFAIL);
  return pd_result(SM_OK);
}

int sm_wstm(const char* data, int length, WORD* reason) {
  PD_FUNCTION();
  if (sm_wfp == 0) {
    *reason = RSN_NO_SEND;
    sm_rp.code = SM_CONNFAIL;
    return pd_result(SM_CONNFAIL);
  }
  // Each byte adds at most two: the LF a bare CR before it was owed and the
  // dot doubled after that line end.
  char out[3 * kMaxTextChunk + 2];
  int n = 0;
  if (!data || length <= 0) {
    if (data) return 0;   // an empty chunk: nothing to send
    if (lastchar != '\n') {
      if (lastchar != '\r') out[n++] = '\r';
      out[n++] = '\n';
    }
    lastchar = '\n';
    if (n == 0) return pd_result(0);
  } else {
    pd_trace("Message body data not traced for security and privacy consideration.");
    if (length > kMaxTextChunk) length = kMaxTextChunk;
    // Only CR LF goes out as a line end (RFC 5321 2.3.8): a bare CR or bare
    // LF in the stored text becomes CR LF, and a dot after any line end is
    // doubled, so that the next hop sees the lines and the end of the text
    // this relay sees, whatever the stored text holds.  A CR at the end of
    // a chunk waits for the next chunk's first byte.
    for (int i = 0; i < length; ++i) {
      char c = data[i];
      if (lastchar == '\r' && c != '\n') {
        out[n++] = '\n';
        lastchar = '\n';
      }
      if (c == '\n' && lastchar != '\r') out[n++] = '\r';
      else if (c == '.' && lastchar == '\n') out[n++] = '.';
      out[n++] = c;
      lastchar = static_cast<unsigned char>(c);
    }
  }
  if (smtp_net_send(sm_wfp, out, static_cast<WORD>(n)) != 0) {
    *reason = RSN_NO_SEND;
    return pd_result(SM_CONNFAIL);
  }
  data_bytes += static_cast<unsigned long>(n);
  return pd_result(SM_OK);
}

KVIEP start_conn(const sockaddr_in* address, const char* host, char* errtext) {
  PD_FUNCTION();
  KVIEP ep = 0;
  WORD rc = kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &ep);
  if (rc != 0) {
    pd_trace("kvi_open failed Err = %d", rc);
    return 0;
  }
  rc = kvi_bind(ep, nullptr, nullptr);
  if (rc != 0) {
    pd_trace("kvi_bind failed Err = %d", rc);
    kvi_close(ep);
    return 0;
  }
  KVI_INADDR to{};
  to.family = AF_INET;
  to.port = address->sin_port;
  to.addr = address->sin_addr.s_addr;
  KVI_INADDR back{};
  KVI_CALL snd{};
  snd.addr = {sizeof to, sizeof to, reinterpret_cast<char*>(&to)};
  KVI_CALL rcv{};
  rcv.addr = {sizeof back, 0, reinterpret_cast<char*>(&back)};
  rc = kvi_connect(ep, &snd, &rcv);
  if (rc != 0) {
    pd_trace("kvi_connect failed Err = %d", rc);
    kvi_close(ep);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
    pd_textf(errtext, 512, "Connection failed to %s [%s]", host, dotted);
    return 0;
  }
  pd_trace("Return Socket = %d", static_cast<int>(ep));
  return ep;
}

int sm_nopen(int mode, const char* host, char* errtext, WORD* reason) {
  PD_FUNCTION();
  errtext[0] = '\0';
  hostent* hp = nullptr;
  int rc = gethp(mode, host, &hp, errtext, reason);
  if (rc != SM_OK) return pd_result(rc);
  WORD port = ChoosePort();

  for (char** a = hp->h_addr_list; a && *a; ++a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = port;
    std::memcpy(&sa.sin_addr, *a, 4);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
    pd_trace("Attempting open to [%s]", dotted);
    KVIEP ep = start_conn(&sa, host, errtext);
    if (ep == 0) continue;

    sm_wfp = sm_rfp = ep;
    EmptyReceiveBuffer();
    rc = sm_irdrply(reason, GreetingTimeout());
    if (rc != SM_OK) {
      pd_textf(errtext, 512, "Bad response from host [%s]: %s", host,
                    sm_rp.valid ? sm_rp.text : "Bad Reply");
      sm_nclose(1);
      return pd_result(rc);
    }
    if (sm_rp.code != 220) {
      *reason = RSN_BAD_GREETING;
      pd_textf(errtext, 512, "Bad response from host [%s]: %s", host, sm_rp.text);
      sm_nclose(1);
      return pd_result(SM_NOREPLY);
    }
    const char* me = loc_dom_mta ? loc_dom_mta : "";
    pd_trace("Local Domain MTA for HELO = [%s]", me);
    std::string helo = std::string("HELO ") + me;
    rc = sm_cmd(helo.c_str(), kHeloTimeoutS, reason);
    if (rc == SM_OK && sm_rp.code == 250) {
      pd_trace("Connected to hostname %s [%s]", host, dotted);
      return pd_result(SM_OK);
    }
    pd_textf(errtext, 512, "Bad response to HELO : %s", rc == SM_OK && sm_rp.valid ? sm_rp.text : "Bad helo");
    sm_nclose(1);
    return pd_result(SM_UNEXPECTED);
  }
  *reason = RSN_NO_CONNECT;
  pd_trace("No Addresses");
  return pd_result(SM_NOREPLY);
}

int sm_nclose(int how) {
  PD_FUNCTION();
  if (how == 0 && sm_wfp != 0) {
    WORD ignored = 0;
    sm_cmd("QUIT", kQuitTimeoutS, &ignored);
  }
  if (open_host) {
    pd_trace("Closing connection to [%s]", open_host);
    open_host = nullptr;
  }
  if (sm_wfp != 0) {
    WORD rc = kvi_close(sm_wfp);
    if (rc != 0) pd_trace("kvi_close failed Err = %d", rc);
    sm_wfp = sm_rfp = 0;
    EmptyReceiveBuffer();
  }
  return pd_result(0);
}
