// recvcontrol and its recvworker processes with real SMTP clients: Python's
// smtplib, swaks and Postfix's smtp-source deliver into the inbound work
// queue, and the relay control refuses an untrusted peer.
#include "peer_fixture.h"

namespace {
using namespace peertest;

// Two clients deliver one after the other: smtplib sends two messages over one session, the second
// with the null sender, and swaks sends a third over its own connection.
TEST_F(InboundTasks, SmtplibAndSwaksMessagesAreQueued) {
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/swaks", X_OK) != 0)
    GTEST_SKIP() << "python3 or swaks is not installed";
  Start(3);
  // The doubled backslashes leave the \r\n escapes for Python to interpret. The port is the word
  // after the script, which Python hands over as sys.argv[1].
  const std::string script =
      "import smtplib, sys\n"
      "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='py.client.test', timeout=30)\n"
      "s.sendmail('alice@x.test', ['bob@acme.test', 'carol@y.test'], 'Subject: one\\r\\n\\r\\nfirst body\\r\\n.dot line\\r\\n')\n"
      "s.sendmail('<>', ['bob@acme.test'], 'Subject: two\\r\\n\\r\\nsecond body\\r\\n')\n"
      "s.quit()\n";
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script, std::to_string(port_)}, &out), 0) << out;
  ASSERT_EQ(RunProgram({"swaks", "--server", "127.0.0.1:" + std::to_string(port_), "--from", "dave@x.test", "--to",
                        "erin@acme.test", "--helo", "swaks.client.test", "--header", "Subject: three", "--body",
                        "third body"},
                       &out),
            0)
      << out;
  std::vector<Queued> q = Queue();
  ASSERT_EQ(q.size(), 3u) << Log();
  int seen = 0;
  // Entries are told apart by their subject, so the test does not depend on the order in which the
  // queue lists them.
  for (const Queued& m : q) {
    // 15 is the length of "Received: from " with its last blank: the line must be the very start
    // of the body.
    ASSERT_EQ(m.body.compare(0, 15, "Received: from "), 0) << m.body;
    if (Contains(m.body, "Subject: one")) {
      ++seen;
      EXPECT_EQ(m.from, "alice@x.test");
      EXPECT_EQ(m.recipients, (std::vector<std::string>{"bob@acme.test", "carol@y.test"}));
      EXPECT_TRUE(Contains(m.body, "Received: from py.client.test by mx.acme.test (Korvel SMTP MTA"));
      // smtplib doubles a dot at the start of a line when it sends, so the single dot here shows
      // that the receiving side took the extra one off.
      EXPECT_TRUE(Contains(m.body, "\r\nfirst body\r\n.dot line\r\n")) << m.body;
    } else if (Contains(m.body, "Subject: two")) {
      ++seen;
      // The envelope sender "<>" is stored as no sender at all, not as the two brackets.
      EXPECT_EQ(m.from, "");
    } else if (Contains(m.body, "Subject: three")) {
      ++seen;
      EXPECT_EQ(m.from, "dave@x.test");
      EXPECT_TRUE(Contains(m.body, "Received: from swaks.client.test by mx.acme.test"));
      EXPECT_TRUE(Contains(m.body, "third body"));
    }
  }
  EXPECT_EQ(seen, 3);
}

TEST_F(InboundTasks, SmtpSourceThousandMessagesOverEightSessions) {
  if (access("/usr/sbin/smtp-source", X_OK) != 0) GTEST_SKIP() << "smtp-source is not installed";
  // As many workers as smtp-source opens sessions (-s 8), so each session can have a worker of its
  // own.
  Start(8);
  std::string out;
  // With -N each recipient gets a number of its own, which makes the messages distinguishable
  // afterwards. The limit is raised to 120 seconds from the default 60.
  ASSERT_EQ(RunProgram({"/usr/sbin/smtp-source", "-d", "-N", "-s", "8", "-m", "1000", "-l", "600", "-f",
                        "load@x.test", "-t", "rcpt@acme.test", "127.0.0.1:" + std::to_string(port_)},
                       &out, 120),
            0)
      << out;
  std::vector<Queued> q = Queue();
  ASSERT_EQ(q.size(), 1000u) << Log();
  // A set drops repeats: 1000 entries with 1000 different recipients mean that no message is
  // missing and none is doubled. The entry count alone would not show one loss made up for by one
  // duplicate.
  std::set<std::string> recipients;
  for (const Queued& m : q) {
    ASSERT_EQ(m.recipients.size(), 1u);
    recipients.insert(m.recipients[0]);
  }
  EXPECT_EQ(recipients.size(), 1000u) << "every message exactly once";
}

TEST_F(InboundTasks, RelayingOnlyFromTrustedPeers) {
  Start(2, {"MAILRELAY_RELAY_NETWORKS", "127.0.0.1/32"});
  {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_, "127.0.0.1"));
    EXPECT_EQ(c.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(c.Say("HELO trusted.test\r\n"), "250 mx.acme.test");
    EXPECT_EQ(c.Say("MAIL FROM:<a@x.test>\r\n"), "250 OK");
    EXPECT_EQ(c.Say("RCPT TO:<b@elsewhere.test>\r\n"), "250 OK");
    // The trusted client leaves without DATA, so its accepted recipient puts nothing into the
    // queue and the count of 1 at the end belongs to the second client.
    EXPECT_EQ(c.Say("QUIT\r\n"), "221 GoodBye");
  }
  {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_, "127.0.0.2"));
    EXPECT_EQ(c.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(c.Say("HELO outside.test\r\n"), "250 mx.acme.test");
    EXPECT_EQ(c.Say("MAIL FROM:<a@x.test>\r\n"), "250 OK");
    // The refusal concerns this recipient alone: the transaction goes on, the next RCPT is
    // accepted, and the stored message must list only jsmith.
    EXPECT_EQ(c.Say("RCPT TO:<b@elsewhere.test>\r\n"), "550 Relaying denied") << Log();
    EXPECT_EQ(c.Say("RCPT TO:<jsmith@acme.test>\r\n"), "250 OK") << Log();
    EXPECT_EQ(c.Say("DATA\r\n").substr(0, 4), "354 ");
    EXPECT_EQ(c.Say("Subject: local\r\n\r\nhello\r\n.\r\n"), "250 Message received OK.");
    EXPECT_EQ(c.Say("QUIT\r\n"), "221 GoodBye");
  }
  std::vector<Queued> q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].recipients, std::vector<std::string>{"jsmith@acme.test"});
}

// The relay check at RCPT over the recipient forms a relay is tried with,
// from a trusted peer (127.0.0.1) and from one outside the trusted list
// (127.0.0.2): the trusted one may send anywhere, the untrusted one only to
// a recipient routed as local.  The local domain is acme.test, its user
// jsmith.
TEST_F(InboundTasks, RelayCheckTable) {
  Start(2, {"MAILRELAY_RELAY_NETWORKS", "127.0.0.1/32"});
  const std::string longLocal(1100, 'v');
  const struct {
    std::string rcpt;  // the text between "RCPT TO:" and the line end
    const char* trusted;
    const char* untrusted;
  } cases[] = {
      {"<jsmith@acme.test>", "250 OK", "250 OK"},
      {"<jsmith@mx.acme.test>", "250 OK", "250 OK"},
      {"<b@elsewhere.test>", "250 OK", "550 Relaying denied"},
      {"<nobody@acme.test>", "250 OK", "550 Relaying denied"},
      {"<jsmith@acme.test@evil.example>", "250 OK", "550 Relaying denied"},
      {"<victim@\xe9vil.example>", "250 OK", "550 Relaying denied"},
      {"<" + longLocal + "@evil.example>", "250 OK", "550 Relaying denied"},
      {"<victim@evil.example> <jsmith@acme.test>", "250 OK", "550 Relaying denied"},
      {"<victim%evil.example@acme.test>", "250 OK", "550 Relaying denied"},
      {"<@acme.test:victim@evil.example>", "250 OK", "550 Relaying denied"},
      {"<evil.example!victim@acme.test>", "250 OK", "550 Relaying denied"},
      {"<victim@evil.example@acme.test>", "250 OK", "550 Relaying denied"},
  };
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    const bool trusted = std::string(from) == "127.0.0.1";
    RawClient c;
    ASSERT_TRUE(c.Connect(port_, from));
    EXPECT_EQ(c.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(c.Say("HELO client.test\r\n"), "250 mx.acme.test");
    EXPECT_EQ(c.Say("MAIL FROM:<a@x.test>\r\n"), "250 OK");
    // All rows share one MAIL transaction, so a refused recipient must also leave the session fit
    // for the next row. The text shown on a failure is cut to 80 characters because of the long
    // local part.
    for (const auto& t : cases)
      EXPECT_EQ(c.Say("RCPT TO:" + t.rcpt + "\r\n"), trusted ? t.trusted : t.untrusted)
          << "from " << from << ": " << t.rcpt.substr(0, 80);
    EXPECT_EQ(c.Say("QUIT\r\n"), "221 GoodBye");
  }
}

// Pending notices that reach the controller (the test process): waits for
// `expect` of them (bounded), then a little longer for any extra one.
int PendingNotices(MTATaskCookie root, int expect) {
  int n = 0;
  // Once the expected number is reached, three more waits look for extras; with expect 0 these are
  // the only waits. If notices are missing, the loop gives up after 40.
  for (int i = 0, quiet = 0; i < 40 && quiet < 3; ++i) {
    if (n >= expect) ++quiet;
    MTATaskCookie sender = NULLTASKCONTEXT;
    DWORD code = 0;
    BYTE data[4];
    WORD len = 0;
    STATUS st = MTAMultiWait(500, mtaGetTaskMQhandle(root), &sender, nullptr, &code, sizeof data, data, &len);
    if (st != NOERROR) continue;
    // Other codes that arrive are read and passed over; each still uses up one round.
    if ((code & QCMD_CODE_MASK) == QCMD_INBOUND_PENDING) ++n;
  }
  return n;
}

TEST_F(InboundTasks, XlateinIsToldOfEachMessageOnlyWhileIdle) {
  Start(2);
  MTATaskCookie xlatein = NULLTASKCONTEXT;
  // The test makes the xlatein task entry itself and runs no program behind it, so its state
  // changes only where the test sets it.
  ASSERT_EQ(MTACreateCTX(root_, "xlatein", &xlatein), NOERROR);
  // The whole dialogue goes out in one piece, without waiting for replies. The server answers with
  // 11 lines from greeting to goodbye, so the limit of 20 reads below is enough.
  const std::string two =
      "HELO c.test\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@acme.test>\r\nDATA\r\none\r\n.\r\n"
      "MAIL FROM:<a@x.test>\r\nRCPT TO:<b@acme.test>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n";
  {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_));
    c.Send(two);
    std::string last;
    for (int i = 0; i < 20 && last.substr(0, 4) != "221 "; ++i) last = c.Reply();
    EXPECT_EQ(last, "221 GoodBye");
  }
  EXPECT_EQ(PendingNotices(root_, 2), 2);
  // A conversion pass is running (bit 0 of its task state): no notice.
  mtaPutTaskState(xlatein, 1);
  {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_));
    c.Send(two);
    std::string last;
    for (int i = 0; i < 20 && last.substr(0, 4) != "221 "; ++i) last = c.Reply();
    EXPECT_EQ(last, "221 GoodBye") << Log();
  }
  EXPECT_EQ(PendingNotices(root_, 0), 0);
  // The missing notices must not mean missing messages: both pairs are in the queue.
  EXPECT_EQ(Queue().size(), 4u);
  MTAFreeSlot(xlatein);
}

}  // namespace
