// Test helpers for the inbound SMTP driver.  See dialogue_util.h.
#include "dialogue_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "ish_store.h"
#include "smtp_pd.h"
#include "smtp_server.h"

namespace {

// Stands in for the storing layer and drives one SMTP dialogue in-process. The rec_ callbacks
// write to the RecordingStore behind this pointer, which a RecordingScope creates and deletes, so
// one must be alive before the driver stores anything. RunDialogue plays the client on a second
// thread while the calling thread serves the connection, then joins and splits the collected bytes
// into reply lines.
RecordingStore* active = nullptr;

int rec_originator(const char* address, IshSession*) {
  active->current = RecordedMessage{};
  active->current.originator = address;
  active->open = true;
  return 0;
}
int rec_recipient(const char* address, IshSession*) {
  ++active->recipientCalls;
  // Calls are counted from 1, so the default of 0 in failRecipientAt never matches. With 2, the
  // first recipient is recorded and the second returns -2 and closes the message.
  if (active->failRecipientAt == active->recipientCalls) {
    active->open = false;
    return -2;
  }
  active->current.recipients.push_back(address);
  return 0;
}
int rec_reset(IshSession*) {
  ++active->resets;
  active->open = false;
  return 0;
}
// Succeeds only between an accepted originator and the next reset, injected failure or message
// end.
int rec_init(IshSession*, char*) { return active->open ? 0 : -2; }
int rec_data(const char* bytes, std::size_t length, IshSession*, char* detail) {
  ++active->dataCalls;
  if (active->failDataAt == active->dataCalls) {
    std::strcpy(detail, "WQInbAppendSMTPBody() returned error=13279");
    active->open = false;
    return -2;
  }
  active->current.body.append(bytes, length);
  return 0;
}
int rec_end(IshSession*, char*) {
  if (!active->open) return -2;
  active->saved.push_back(active->current);
  active->open = false;
  return 0;
}

const IshStoreOps recordingOps = {rec_originator, rec_recipient, rec_reset, rec_init, rec_data, rec_end};

smtp_pd_config_t pdConfig;

}  // namespace

RecordingStore& Recorder() { return *active; }

RecordingScope::RecordingScope() {
  active = new RecordingStore();
  ISHSetStore(&recordingOps);
}

RecordingScope::~RecordingScope() {
  // The callbacks dereference the recorder without a check, so the store is detached before the
  // recorder is deleted.
  ISHSetStore(nullptr);
  delete active;
  active = nullptr;
}

unsigned short TestListenerPort() {
  static unsigned short port = 0;
  // The port stays 0 when smtp_initialize fails, so a later call tries again; after success the
  // same listener is reused.
  if (port == 0) {
    std::strcpy(pdConfig.hostName, "mx.test");
    std::strcpy(pdConfig.domain, "Local");
    smtp_pd_init(&pdConfig);
    // Port 0 lets the system pick a free port, which is why the number is read back from
    // smtp_listen_port().
    setenv("SMTP_IPORT", "0", 1);
    // No DNS for the peer's name in these tests: a closed local port
    // answers at once.
    setenv("SMTP_RESOLVER", "127.0.0.1:9", 1);
    if (smtp_initialize(-1) == 0) port = smtp_listen_port();
  }
  return port;
}

TestSession::TestSession() {
  session.taskCookie = -1;
  session.slot = &slot;
  std::strcpy(session.heloDomain, "");
  std::strcpy(session.cfg.hostName, "mx.test");
  std::strcpy(session.cfg.domain, "Local");
  session.maxMessageSize = SMTP_DEFAULT_MAX_MESSAGE;
  ISHParseRelayNetworks("127.0.0.0/8", &session.relayNets);
  std::strcpy(slot.name, "recvworker0");
}

std::vector<int> ServeOneConnection(IshSession* session) {
  std::vector<int> results;
  InbHandlerSlot* slot = session->slot;
  DWORD ep = 0;
  int rc = -2;
  for (int tries = 0; tries < 10 && rc != 0; ++tries)
    rc = smtp_listen(slot->peerName, &slot->peerAddr, &slot->peerPort, &ep, 1000);
  if (rc != 0) return results;
  slot->endpoint = ep;
  if (smtp_serve_endpoint(session, ep) != 0) return results;
  for (int i = 0; i < 100; ++i) {
    int r = smtp_receive_mail(session);
    // The result that ends the loop is recorded too, so the last element tells how the connection
    // ended.
    results.push_back(r);
    if (r != SMTP_PD_OK && r != SMTP_PD_MSG_REFUSED) break;
  }
  return results;
}

DialogueResult RunDialogue(TestSession& ts, const ClientScript& script) {
  DialogueResult out;
  // The listener must exist before the client thread starts, or its connect could be refused.
  unsigned short port = TestListenerPort();
  std::string received;
  std::thread client([&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A receive that waits 20 seconds fails, which ends the read loop instead of hanging the test
    // at join().
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (script.bindAddr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, script.bindAddr, &local.sin_addr);
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      return;
    }
    for (const std::string& s : script.sends) {
      std::size_t off = 0;
      while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      // Gives the server the chance to read each send as its own packet.
      usleep(20000);
    }
    if (script.closeAfter) {
      close(fd);
      return;
    }
    // Closes only the sending half: the server sees the end of input while its remaining replies
    // can still be read.
    shutdown(fd, SHUT_WR);
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
  });
  out.results = ServeOneConnection(&ts.session);
  // The client thread appends to received without a lock, so it is read only after the join.
  client.join();
  std::size_t pos = 0;
  while (pos < received.size()) {
    std::size_t e = received.find("\r\n", pos);
    if (e == std::string::npos) {
      out.replies.push_back(received.substr(pos));
      break;
    }
    out.replies.push_back(received.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

int CountReplies(const std::vector<std::string>& replies, const std::string& code) {
  int n = 0;
  for (const std::string& r : replies)
    if (r.compare(0, code.size(), code) == 0) ++n;
  return n;
}
