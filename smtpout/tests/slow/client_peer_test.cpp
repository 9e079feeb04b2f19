// The SMTP client and the outbound driver calls against a scripted SMTP
// server (exact replies at every stage) and Postfix's smtp-sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "peer_util.h"
#include "smtp_client.h"
#include "smtp_outpd.h"
#include "smtp_pd.h"

namespace {

// The tests call the driver in protocol order (open, originator, recipients, data start, text,
// end) and compare its result, reason and text with what the server did. Scripted dictates each
// reply and logs the commands and raw text it received; Sink checks against an independent
// receiver. Both steer the client through the global smtpport, and the session itself lives in
// globals such as sm_wfp and sm_rp. A session left open would therefore reach into the next test,
// which is why both fixtures close it in TearDown.
const char* kPython = "/usr/bin/python3";
const char* kSink = "/usr/sbin/smtp-sink";

// A scripted server on 127.0.0.1; the client's port points at it.
class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programExists(kPython)) GTEST_SKIP() << "no /usr/bin/python3";
    script_ = dir_.path + "/script.json";
    log_ = dir_.path + "/log";
    writeFile(script_, "{}");
    writeFile(log_, "");
    // Port 0 lets the system pick a free port, so the number is known only once start has
    // returned; smtpport wants it in network byte order.
    ASSERT_TRUE(server_.start({kPython, testSourceDir() + "/scripted_smtp.py", "127.0.0.1", "0", script_, log_}, true));
    smtpport = htons(static_cast<uint16_t>(server_.port()));
  }
  void TearDown() override { smtp_close(1); }

  // May be called while the server runs: a test can replace the script between two opens, and the
  // next session answers by the new one.
  void script(const std::string& json) { writeFile(script_, json); }
  std::string log() { return testsupport::ReadFile(log_); }
  // The text as it came over the wire, with doubled dots and CR LF still in place. It holds the
  // latest message only.
  std::string data() { return testsupport::ReadFile(log_ + ".data"); }
  // The closing quote is left out of the search, so a command matches by its beginning, whatever
  // arguments follow. The whole log is searched, earlier sessions included.
  bool sawCommand(const std::string& cmd) { return log().find("\"cmd\": \"" + cmd) != std::string::npos; }

  int open() {
    WORD reason = 0;
    char err[512];
    return smtp_open(2, "127.0.0.1", &reason, err);
  }

  TempDir dir_;
  PeerProcess server_;
  std::string script_, log_;
};

// Where a reply is given and what the driver must make of it by the reply
// rule (smtp_replies.h).
enum Stage { MAIL, RCPT, DATA, DOT };
struct MappingRow {
  Stage stage;
  // "CLOSE" is not a reply: it makes the server drop the connection instead of answering.
  const char* reply;
  int result;
  WORD reason;       // 0: not checked
};

const char* verbOf(Stage s) {
  switch (s) {
    case MAIL: return "MAIL";
    case RCPT: return "RCPT";
    case DATA: return "DATA";
    default: return ".";
  }
}

// Runs one transaction up to the row's stage; the stage's result.
int runTo(Stage stage, WORD* reason, const char** text) {
  // The stages before the wanted one must succeed, so a script should set a reply for that stage
  // alone. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  // After a successful DATA the text is still open, and the caller has to end it.
  int rc = smtp_send_originator("from@relay.test", text, reason);
  if (stage == MAIL) return rc;
  EXPECT_EQ(rc, 0);
  rc = smtp_send_recipient("to@peer.test", text, reason);
  if (stage == RCPT) return rc;
  EXPECT_EQ(rc, 0);
  rc = smtp_data_start(text, reason);
  if (stage == DATA) return rc;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(smtp_send_bp_data("Subject: t\n\nbody\n", 17, text, reason), 0);
  return smtp_send_enddist(text, reason);
}

// One rule at every stage: the expected success passes, 4xx is temporary,
// 5xx permanent (552 to RCPT taken as 452), anything else a protocol
// error.  The driver itself never sends RSET: the worker sends the one a
// failed message needs.
TEST_F(Scripted, ReplyMappingAtEveryStage) {
  const int OK = SMTP_PD_OK, TEMP = SMTP_PD_TEMPFAIL, PERM = SMTP_PD_PERMFAIL, PROTO = SMTP_PD_PROTOCOL,
            LOST = SMTP_PD_CONNLOST;
  // The reason depends on the stage as well as on the code: 550 gives RSN_MAILBOX for RCPT but
  // RSN_REFUSED for MAIL, DATA and the final dot. For 552 to RCPT the result turns temporary while
  // the reason stays RSN_REJECTED.
  const MappingRow rows[] = {
      {MAIL, "250 ok", OK, 0},
      {MAIL, "421 closing", TEMP, RSN_TEMP_REPLY},
      {MAIL, "451 local error", TEMP, RSN_TEMP_REPLY},
      {MAIL, "452 no room", TEMP, RSN_TEMP_REPLY},
      {MAIL, "450 busy", TEMP, RSN_MAILBOX},
      {MAIL, "500 what", PERM, RSN_SYNTAX},
      {MAIL, "501 syntax", PERM, RSN_SYNTAX},
      {MAIL, "503 sequence", PERM, RSN_REFUSED},
      {MAIL, "550 no", PERM, RSN_REFUSED},
      {MAIL, "552 too much", PERM, RSN_REJECTED},
      {MAIL, "354 odd", PROTO, RSN_BAD_REPLY},
      {MAIL, "CLOSE", LOST, RSN_NO_READ},
      {RCPT, "250 ok", OK, 0},
      {RCPT, "251 forwarded", OK, 0},
      {RCPT, "421 closing", TEMP, RSN_TEMP_REPLY},
      {RCPT, "450 busy", TEMP, RSN_MAILBOX},
      {RCPT, "451 local", TEMP, RSN_TEMP_REPLY},
      {RCPT, "452 too many", TEMP, RSN_TEMP_REPLY},
      {RCPT, "552 over quota", TEMP, RSN_REJECTED},
      {RCPT, "500 what", PERM, RSN_SYNTAX},
      {RCPT, "501 syntax", PERM, RSN_SYNTAX},
      {RCPT, "550 unknown user", PERM, RSN_MAILBOX},
      {RCPT, "551 not local", PERM, RSN_MAILBOX},
      {RCPT, "553 bad name", PERM, RSN_MAILBOX},
      {RCPT, "554 refused", PERM, RSN_REJECTED},
      {RCPT, "503 sequence", PERM, RSN_REFUSED},
      {RCPT, "354 odd", PROTO, RSN_BAD_REPLY},
      {RCPT, "CLOSE", LOST, RSN_NO_READ},
      {DATA, "354 go", OK, 0},
      {DATA, "421 closing", TEMP, RSN_TEMP_REPLY},
      {DATA, "451 local", TEMP, RSN_TEMP_REPLY},
      {DATA, "500 what", PERM, RSN_SYNTAX},
      {DATA, "501 syntax", PERM, RSN_SYNTAX},
      {DATA, "503 sequence", PERM, RSN_REFUSED},
      {DATA, "554 no valid recipients", PERM, RSN_REJECTED},
      {DATA, "550 odd", PERM, RSN_REFUSED},
      {DATA, "250 odd", PROTO, RSN_BAD_REPLY},
      {DATA, "CLOSE", LOST, RSN_NO_READ},
      {DOT, "250 queued", OK, 0},
      {DOT, "251 queued", OK, 0},
      {DOT, "421 closing", TEMP, RSN_TEMP_REPLY},
      {DOT, "451 local", TEMP, RSN_TEMP_REPLY},
      {DOT, "452 no room", TEMP, RSN_TEMP_REPLY},
      {DOT, "552 too big", PERM, RSN_REJECTED},
      {DOT, "554 spam", PERM, RSN_REJECTED},
      {DOT, "550 odd", PERM, RSN_REFUSED},
      {DOT, "354 odd", PROTO, RSN_BAD_REPLY},
      {DOT, "CLOSE", LOST, RSN_NO_READ},
  };
  for (const MappingRow& row : rows) {
    SCOPED_TRACE(std::string(verbOf(row.stage)) + " answered " + row.reply);
    // Builds for example {"replies": {"RCPT": "551 not local"}}. The reply is pasted in without
    // escaping, so a row must not contain quotes or backslashes.
    script(std::string("{\"replies\": {\"") + verbOf(row.stage) + "\": \"" + row.reply + "\"}}");
    // Emptied for each row, or the RSET check below would also search the sessions of earlier
    // rows.
    writeFile(log_, "");
    ASSERT_EQ(open(), 0);
    WORD reason = 0;
    const char* text = nullptr;
    EXPECT_EQ(runTo(row.stage, &reason, &text), row.result);
    // The server is now reading message text; ending it with an empty message lets the session
    // close in order.
    if (row.stage == DATA && row.result == 0) {
      EXPECT_EQ(smtp_send_enddist(&text, &reason), 0);
    }
    if (row.reason) {
      EXPECT_EQ(reason, row.reason);
    }
    if (row.result != 0) {
      ASSERT_NE(text, nullptr);
      EXPECT_NE(std::string(text), "");
    }
    EXPECT_FALSE(sawCommand("RSET"));
    // On a lost connection the driver has to clear the session itself, before smtp_close is
    // called.
    if (row.result == LOST) {
      EXPECT_EQ(sm_wfp, 0u) << "session closed";
    }
    smtp_close(2);
  }
}

TEST_F(Scripted, FailureTextsNameHostAndReply) {
  // A list gives one reply per command and its last entry repeats: 550 for x, then 452 for both y
  // and z.
  script(R"({"replies": {"RCPT": ["550 no such user", "452 later"], ".": "554 rejected as spam"}})");
  ASSERT_EQ(open(), 0);
  WORD reason = 0;
  const char* text = nullptr;
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  EXPECT_EQ(smtp_send_recipient("x@peer.test", &text, &reason), -6);
  // The reply text keeps the blank that follows the code, hence two blanks here and a leading one
  // in " later".
  EXPECT_STREQ(text, "User Error: MTA '127.0.0.1' gives error message  no such user");
  EXPECT_EQ(smtp_send_recipient("y@peer.test", &text, &reason), -2);
  EXPECT_STREQ(text, " later");
  EXPECT_FALSE(sawCommand("RSET")) << "a temporary recipient failure keeps the transaction";
  EXPECT_EQ(smtp_send_recipient("z@peer.test", &text, &reason), -2);
  // All three recipients were refused, yet DATA still goes out: the driver does not count accepted
  // recipients, so that decision is left to its caller.
  ASSERT_EQ(smtp_data_start(&text, &reason), 0);
  EXPECT_EQ(smtp_send_enddist(&text, &reason), -6);
  EXPECT_STREQ(text, "Data Error: DATA transfer to host failed:  rejected as spam");
  EXPECT_FALSE(sawCommand("RSET")) << "the worker, not the driver, resets a failed transaction";
}

TEST_F(Scripted, MultiLineAndOddReplies) {
  script(R"({"replies": {"MAIL": "250-first\n250-second\n250 last",
                         "RCPT": ["250", "hello there\n251 ok", "250 )" + std::string(600, 'x') + R"(", "250 after"]}})");
  ASSERT_EQ(open(), 0);
  WORD reason = 0;
  const char* text = nullptr;
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  EXPECT_EQ(sm_rp.code, 250);
  // Only the first and the last line of a reply are kept, joined by a semicolon and a blank. The
  // second blank is the one after the last line's code; "second" is dropped.
  EXPECT_STREQ(sm_rp.text, "first;  last");
  ASSERT_EQ(smtp_send_recipient("b@peer.test", &text, &reason), 0);
  EXPECT_STREQ(sm_rp.text, "No reply text given");
  ASSERT_EQ(smtp_send_recipient("c@peer.test", &text, &reason), 0);
  EXPECT_EQ(sm_rp.code, 251) << "a stray line without a code is skipped";
  EXPECT_STREQ(sm_rp.text, " ok");
  // A line longer than the line buffer: its first piece is the reply, the
  // rest is skipped when reading the next one.
  ASSERT_EQ(smtp_send_recipient("d@peer.test", &text, &reason), 0);
  EXPECT_EQ(sm_rp.code, 250);
  ASSERT_EQ(smtp_send_recipient("e@peer.test", &text, &reason), 0);
  EXPECT_STREQ(sm_rp.text, " after");
}

TEST_F(Scripted, MessageTextIsStuffedAndLinesEndInCrLf) {
  ASSERT_EQ(open(), 0);
  WORD reason = 0;
  const char* text = nullptr;
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  ASSERT_EQ(smtp_send_recipient("b@peer.test", &text, &reason), 0);
  ASSERT_EQ(smtp_data_start(&text, &reason), 0);
  // The cuts fall where state must carry over between calls. The CR ending the first chunk and the
  // LF opening the second are one line end, and the dot after that LF starts a line and is
  // doubled. The empty chunk must change nothing, and "last line" gets its line end from
  // smtp_send_enddist.
  const std::string chunks[] = {".first\nsecond\r\n..third\r", "\n.\nbare\rcr\n", "", "last line"};
  for (const std::string& c : chunks)
    ASSERT_EQ(smtp_send_bp_data(c.data(), static_cast<int>(c.size()), &text, &reason), 0);
  ASSERT_EQ(smtp_send_enddist(&text, &reason), 0);
  // A bare CR goes out as a line end too: only CR LF reaches the wire.
  EXPECT_EQ(data(), "..first\r\nsecond\r\n...third\r\n..\r\nbare\r\ncr\r\nlast line\r\n");

  // The next text starts at the beginning of a line again.
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  ASSERT_EQ(smtp_send_recipient("b@peer.test", &text, &reason), 0);
  ASSERT_EQ(smtp_data_start(&text, &reason), 0);
  // Had the writer kept its mid-line state from the previous message, this dot would go out
  // single.
  ASSERT_EQ(smtp_send_bp_data(".x\r\n", 4, &text, &reason), 0);
  ASSERT_EQ(smtp_send_enddist(&text, &reason), 0);
  EXPECT_EQ(data(), "..x\r\n");
}

TEST_F(Scripted, ChunksLargerThanTheWriterTakeAreSentWhole) {
  ASSERT_EQ(open(), 0);
  WORD reason = 0;
  const char* text = nullptr;
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  ASSERT_EQ(smtp_send_recipient("b@peer.test", &text, &reason), 0);
  ASSERT_EQ(smtp_data_start(&text, &reason), 0);
  std::string big;
  // 2000 lines make 20890 bytes in one call. Each line gains a dot and a CR, so 24890 bytes must
  // arrive, in order.
  for (int i = 0; i < 2000; ++i) big += ".line " + std::to_string(i) + "\n";
  ASSERT_GT(big.size(), 8192u);
  ASSERT_EQ(smtp_send_bp_data(big.data(), static_cast<int>(big.size()), &text, &reason), 0);
  ASSERT_EQ(smtp_send_enddist(&text, &reason), 0);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "..line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(data(), expected);
}

TEST_F(Scripted, AddressesThatCannotBeSentAreRefusedUnsent) {
  ASSERT_EQ(open(), 0);
  WORD reason = 0;
  const char* text = nullptr;
  // Refused before anything is written, so the session is still in step and the next originator
  // starts a normal transaction.
  EXPECT_EQ(smtp_send_originator(std::string(600, 'a').c_str(), &text, &reason), -6);
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  EXPECT_EQ(smtp_send_recipient((std::string(600, 'b') + "@peer.test").c_str(), &text, &reason), -6);
  // Sent as it is, this address would close the bracket early and put RSET on a command line of
  // its own. It must be refused whole, not cut at the CR, which is why the log is also searched
  // for the shortened form.
  EXPECT_EQ(smtp_send_recipient("b@peer.test>\r\nRSET", &text, &reason), -6);
  // An empty address is valid and goes out as <>.
  EXPECT_EQ(smtp_send_recipient("", &text, &reason), 0);
  std::string l = log();
  EXPECT_EQ(l.find("aaaaaaaaaa"), std::string::npos);
  EXPECT_EQ(l.find("bbbbbbbbbb"), std::string::npos);
  EXPECT_EQ(l.find("RSET>"), std::string::npos) << "no command smuggled in an address";
  EXPECT_EQ(l.find("RCPT TO:<b@peer.test>"), std::string::npos);
  EXPECT_NE(l.find("\"cmd\": \"RCPT TO:<>\""), std::string::npos);
}

TEST_F(Scripted, GreetingAndHeloFailuresEndTheOpen) {
  // One failure for each step of the open: a refusing greeting, no greeting and a refused HELO.
  // All give -2, the temporary result, although 554 and 501 are permanent at the later stages.
  for (const char* s : {R"({"greeting": "554 go away"})", R"({"greeting": "CLOSE"})",
                        R"({"replies": {"HELO": "501 who"}})"}) {
    SCOPED_TRACE(s);
    script(s);
    EXPECT_EQ(open(), -2);
    EXPECT_EQ(sm_wfp, 0u);
  }
  script(R"({"greeting": "220-multi\n220 line greeting"})");
  EXPECT_EQ(open(), 0);
  EXPECT_TRUE(sawCommand("HELO relay.test"));
}

TEST_F(Scripted, NewOpenQuitsTheOldSessionAndIgnoresItsLeftovers) {
  // The old session sends an extra 220 line that nobody reads. If it survived in the client's
  // input buffer, the second open would take it for the greeting and return 0 instead of -2.
  script(R"({"trailer": "220 not the next greeting\r\n"})");
  ASSERT_EQ(open(), 0);
  WORD reason = 0;
  const char* text = nullptr;
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text, &reason), 0);
  script(R"({"greeting": "554 real greeting"})");
  EXPECT_EQ(open(), -2) << "the next server's own greeting counts";
  EXPECT_TRUE(sawCommand("QUIT"));
}

TEST_F(Scripted, ResetAnswersAnyReplyAndFailsOnLostSession) {
  // The reply to RSET is not judged, so even 500 gives 0; only a missing session makes the call
  // fail.
  script(R"({"replies": {"RSET": "500 no reset here"}})");
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(smtp_send_reset(), 0);
  smtp_close(1);
  EXPECT_EQ(smtp_send_reset(), -6);
}

TEST_F(Scripted, RefusedConnectionIsTemporary) {
  // smtpport still names the port of the stopped server, so the connection is refused.
  server_.stop();
  WORD reason = 0;
  char err[512];
  EXPECT_EQ(smtp_open(2, "127.0.0.1", &reason, err), -2);
  EXPECT_EQ(reason, RSN_NO_CONNECT);
}

// smtp-sink as the receiving server.
class Sink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programExists(kSink)) GTEST_SKIP() << "no smtp-sink";
    // The port is chosen here, but the sink starts only in startSink, because each test needs its
    // own options.
    port_ = testsupport::FreePort(3);
    ASSERT_GT(port_, 0);
    smtpport = htons(static_cast<uint16_t>(port_));
  }
  void TearDown() override { smtp_close(1); }

  void startSink(const std::vector<std::string>& options) {
    std::vector<std::string> argv{kSink};
    if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "postfix"});
    argv.insert(argv.end(), options.begin(), options.end());
    // The address and the backlog of 10 are positional and must follow the options. The address
    // comes from port_, so a test that changes port_ has to set smtpport to match.
    argv.push_back("127.0.0.1:" + std::to_string(port_));
    argv.push_back("10");
    ASSERT_TRUE(sink_.start(argv));
    ASSERT_TRUE(testsupport::WaitListening("127.0.0.1", port_));
  }

  TempDir dir_;
  PeerProcess sink_;
  int port_ = 0;
};

// The message part of a dump: after smtp-sink's own header lines.
std::string dumpedMessage(const std::string& dump) {
  // The sink's own lines end with a Received header, so the message begins after it. Without that
  // header the result is empty, which no test input equals.
  size_t pos = dump.find("\nReceived:");
  if (pos == std::string::npos) return "";
  pos = dump.find('\n', pos + 1);
  // A header may be folded: lines that begin with a blank or a tab still belong to Received and
  // are skipped with it.
  while (pos != std::string::npos && pos + 1 < dump.size() && (dump[pos + 1] == ' ' || dump[pos + 1] == '\t'))
    pos = dump.find('\n', pos + 1);
  std::string msg = dump.substr(pos + 1);
  if (!msg.empty() && msg.back() == '\n') msg.pop_back();   // the dump's closing empty line
  return msg;
}

// Empty for several files as well as for none, so a message split over two dumps fails the
// caller's check instead of passing on one of them.
std::string onlyFileIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  return files.size() == 1 ? files[0] : "";
}

TEST_F(Sink, DeliveredMessageEqualsTheInput) {
  startSink({"-d", dir_.path + "/%M."});
  WORD reason = 0;
  char err[512];
  ASSERT_EQ(smtp_open(2, "127.0.0.1", &reason, err), 0) << err;
  const char* text = nullptr;
  ASSERT_EQ(smtp_send_originator("from@relay.test", &text, &reason), 0);
  ASSERT_EQ(smtp_send_recipient("one@peer.test", &text, &reason), 0);
  ASSERT_EQ(smtp_send_recipient("two@peer.test", &text, &reason), 0);
  ASSERT_EQ(smtp_data_start(&text, &reason), 0);
  std::string input = "From: a@relay.test\nSubject: dots\n\n.leading dot\n..two dots\n.\nmiddle\n";
  for (int i = 0; i < 700; ++i) input += "line " + std::to_string(i) + " of a longer text with a few words\n";
  input += "last line without newline";
  // Pieces of 1000 bytes cut the lines at arbitrary places, so the driver must remember across
  // calls whether it stands at the start of a line.
  for (size_t off = 0; off < input.size(); off += 1000) {
    size_t n = std::min<size_t>(1000, input.size() - off);
    ASSERT_EQ(smtp_send_bp_data(input.data() + off, static_cast<int>(n), &text, &reason), 0);
  }
  ASSERT_EQ(smtp_send_enddist(&text, &reason), 0);
  smtp_close(2);
  std::string file;
  for (int i = 0; i < 100 && (file = onlyFileIn(dir_.path)).empty(); ++i) usleep(50000);
  ASSERT_FALSE(file.empty());
  std::string dump = testsupport::ReadFile(file);
  EXPECT_NE(dump.find("X-Rcpt-Args: <two@peer.test>"), std::string::npos);
  // The sink has removed the doubled dots again, so the text matches the input except for the
  // final line end, which smtp_send_enddist added.
  EXPECT_EQ(dumpedMessage(dump), input + "\n");
}

struct SinkRow {
  const char* option;
  const char* command;
  Stage stage;
  int result;
};

// smtp-sink's soft (4xx) and hard (5xx) rejects and disconnects, judged by
// the same reply rule at every stage.
TEST_F(Sink, RejectDeferAndDisconnectMapping) {
  // Both -Q and -q end the connection, but -Q sends a 421 reply first, which the driver reads as a
  // temporary failure. With -q no reply comes, so the session counts as lost.
  const SinkRow rows[] = {
      {"-r", "MAIL", MAIL, SMTP_PD_TEMPFAIL},
      {"-f", "MAIL", MAIL, SMTP_PD_PERMFAIL},
      {"-Q", "MAIL", MAIL, SMTP_PD_TEMPFAIL},
      {"-q", "MAIL", MAIL, SMTP_PD_CONNLOST},
      {"-r", "RCPT", RCPT, SMTP_PD_TEMPFAIL},
      {"-f", "RCPT", RCPT, SMTP_PD_PERMFAIL},
      {"-q", "RCPT", RCPT, SMTP_PD_CONNLOST},
      {"-r", "DATA", DATA, SMTP_PD_TEMPFAIL},
      {"-f", "DATA", DATA, SMTP_PD_PERMFAIL},
      {"-q", "DATA", DATA, SMTP_PD_CONNLOST},
      {"-r", ".", DOT, SMTP_PD_TEMPFAIL},
      {"-f", ".", DOT, SMTP_PD_PERMFAIL},
      {"-q", ".", DOT, SMTP_PD_CONNLOST},
  };
  for (const SinkRow& row : rows) {
    SCOPED_TRACE(std::string(row.option) + " " + row.command);
    // The options are fixed when a sink starts, so each row needs a new one. A new port avoids
    // waiting for the stopped sink's port to become usable again; port_ and smtpport change
    // together because one serves the sink and the other the client.
    port_ = testsupport::FreePort(3);
    smtpport = htons(static_cast<uint16_t>(port_));
    sink_.stop();
    startSink({row.option, row.command});
    WORD reason = 0;
    char err[512];
    ASSERT_EQ(smtp_open(2, "127.0.0.1", &reason, err), 0) << err;
    const char* text = nullptr;
    EXPECT_EQ(runTo(row.stage, &reason, &text), row.result);
    smtp_close(2);
  }
}

TEST_F(Sink, RejectedGreetingOrHeloIsTemporary) {
  // CONNECT is the sink's name for the greeting. Both are hard rejects, yet a failed open is
  // temporary, as with the scripted server.
  for (const char* cmd : {"CONNECT", "HELO"}) {
    SCOPED_TRACE(cmd);
    port_ = testsupport::FreePort(3);
    smtpport = htons(static_cast<uint16_t>(port_));
    sink_.stop();
    startSink({"-f", cmd});
    WORD reason = 0;
    char err[512];
    EXPECT_EQ(smtp_open(2, "127.0.0.1", &reason, err), -2);
  }
}

}  // namespace
