// Test helpers for the inbound SMTP driver: a storing layer that records
// what the driver hands it (with failures on request), an in-process server
// that serves one connection on a loopback listener, and a raw-socket
// client that plays a script and collects the replies.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ish_session.h"

// ---- recording store --------------------------------------------------------
struct RecordedMessage {
  std::string originator;
  std::vector<std::string> recipients;
  std::string body;
};

struct RecordingStore {
  std::vector<RecordedMessage> saved;   // messages completed by message_end
  RecordedMessage current;
  bool open = false;
  int resets = 0;
  // Failure injection: the n-th call (1-based) of a kind fails with -2.
  int failRecipientAt = 0;
  int failDataAt = 0;
  int recipientCalls = 0;
  int dataCalls = 0;
};

// The store in use by the driver while a RecordingScope lives.
RecordingStore& Recorder();

class RecordingScope {
 public:
  RecordingScope();
  ~RecordingScope();
};

// ---- server side ---------------------------------------------------------
// Starts the loopback listener of this process once (protocol core with
// host name "mx.test"); returns its port.
unsigned short TestListenerPort();

// A session record as recvworker would hold it, for a peer at 127.0.0.1.
struct TestSession {
  IshSession session{};
  InbHandlerSlot slot{};
  TestSession();
};

// Accepts one connection on the listener and serves it until it ends;
// returns the results of the smtp_receive_mail calls.
std::vector<int> ServeOneConnection(IshSession* session);

// ---- client side -------------------------------------------------------------
struct ClientScript {
  std::vector<std::string> sends;  // each written with one send() call
  bool closeAfter = false;         // close without waiting for the end
  const char* bindAddr = nullptr;  // local address to connect from
};

// Runs the script against the listener while this thread serves the
// connection.  Returns the reply lines (CR LF removed).
struct DialogueResult {
  std::vector<std::string> replies;
  std::vector<int> results;
};
DialogueResult RunDialogue(TestSession& ts, const ClientScript& script);

// The reply lines that start with the given code.
int CountReplies(const std::vector<std::string>& replies, const std::string& code);
