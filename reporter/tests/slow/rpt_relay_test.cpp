// The delivery report task in the running relay, with real peers: mail
// deposited into SMTP.BOX by `tavorn mail send` goes out through xlateout
// and sendworker to a next hop (aiosmtpd, reached through dnsmasq's MX
// records on loopback) that refuses some recipients with 550; rpt then
// posts one non-delivery report per failed copy into MAIL.BOX, naming
// exactly the refused recipient, removes the SMTP.BOX document after its
// last copy, and sends delivery or trace reports as asked; mail from an
// SMTP client for an unknown local user is bounced to its sender's next hop.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <random>
#include <thread>

#include "osenv.h"
#include "seed_util.h"
#include "wq_api.h"
#include "wq_hk.h"
#include "osmem.h"
#include "relay_fixture.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace {

using namespace relaytest;

struct Doc {
  std::map<std::string, std::string> text;             // first entry of each item
  std::map<std::string, std::vector<std::string>> lists;  // every entry of list items
};

class RptRelay : public RelayFixture {
 protected:
  Process peer, dns;
  std::string peerOut;
  unsigned short peerPort = 0, dnsPort = 0;

  void SetUp() override {
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "needs dnsmasq";
    if (std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0) GTEST_SKIP() << "needs aiosmtpd";
    if (geteuid() != 0) GTEST_SKIP() << "dnsmasq runs here as root only";
    MakeDataDirectory();
    SetServerNumber("SMTPPollingPeriod", 1);
    peerPort = FreePort();
    dnsPort = FreePort();
    peerOut = dir + ".peer";
    peer.Start({"/usr/bin/python3", std::string(std::getenv("MAILRELAY_SOURCE")) + "/reporter/tests/refusing_peer.py",
                "127.0.0.2", std::to_string(peerPort), peerOut},
               log, true);
    std::string ready;
    ASSERT_TRUE(peer.ReadLine(&ready));
    ASSERT_EQ(ready, "ready");
    dns.Start(DnsmasqArgs(dnsPort, {"--mx-host=far.test,mx.far.test,10",
                                     "--host-record=mx.far.test,127.0.0.2"}),
              log);
    server.Start({Bin("tavorn"), "server", dir}, log, false, false,
                 {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                  "SMTP_OPORT=" + std::to_string(peerPort)});
    ASSERT_TRUE(Eventually(60, [&] { return Listening(port); })) << ReadFile(dir + "/log.txt");
  }
  void TearDown() override {
    RelayFixture::TearDown();
    peer.Stop();
    dns.Stop();
    std::error_code ec;
    if (!keepDir) fs::remove(peerOut, ec);
  }

  void Send(const std::vector<std::string>& args) {
    std::vector<std::string> w{Bin("tavorn"), "mail", dir, "send", "--from", "Bob User"};
    w.insert(w.end(), args.begin(), args.end());
    ASSERT_EQ(RunTool(w, log), 0) << ReadFile(log);
  }

  // Every document of a mailbox of the running relay.
  std::vector<Doc> Box(const char* name) {
    OSSetDataDirectory(dir.c_str());
    if (!OSSharedArenaAttached()) OSSharedArenaCreateForTest();
    std::vector<Doc> out;
    HANDLE db = NULLHANDLE;
    if (ZDBDbOpen(name, &db) != NOERROR) return out;
    struct Ctx {
      HANDLE db;
      std::vector<Doc>* out;
    } ctx{db, &out};
    ZDBSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, const SEARCH_MATCH* m) -> STATUS {
          auto* c = static_cast<Ctx*>(p);
          HANDLE note = NULLHANDLE;
          if (ZDBNoteOpen(c->db, m->NoteID, 0, &note) != NOERROR) return NOERROR;
          Doc d;
          std::pair<HANDLE, Doc*> self(note, &d);
          ZDBItemScan(
              note,
              [](void* q, BLOCKID, const char* nm, WORD len, WORD, WORD, BLOCKID, DWORD) -> STATUS {
                auto* s = static_cast<std::pair<HANDLE, Doc*>*>(q);
                const std::string n(nm, len);
                char buf[1024];
                ZDBItemGetText(s->first, n.c_str(), buf, sizeof buf);
                s->second->text[n] = buf;
                for (WORD i = 0; i < ZDBItemGetTextListEntries(s->first, n.c_str()); ++i) {
                  ZDBItemGetTextListEntry(s->first, n.c_str(), i, buf, sizeof buf);
                  s->second->lists[n].push_back(buf);
                }
                return NOERROR;
              },
              &self);
          c->out->push_back(d);
          ZDBNoteClose(note);
          return NOERROR;
        },
        &ctx, nullptr);
    ZDBDbClose(db);
    return out;
  }
  // Documents of the outbound queue in `state` (0: any).
  long QueueCount(int state) {
    long n = 0;
    for (const Doc& d : Box("smtpobwq.zdb"))
      if (d.text.count("WQMsgStatus") && (state == 0 || std::atol(d.text.at("WQMsgStatus").c_str()) == state)) ++n;
    return n;
  }
  static std::vector<Doc> OfForm(const std::vector<Doc>& docs, const std::string& form) {
    std::vector<Doc> r;
    for (const Doc& d : docs)
      if (d.text.count("Form") && d.text.at("Form") == form) r.push_back(d);
    return r;
  }
  std::string Stats() {
    const std::string out = dir + ".stats";
    RunTool({Bin("tavorn"), "show", dir, "stats"}, out);
    std::string s = ReadFile(out);
    std::error_code ec;
    fs::remove(out, ec);
    return s;
  }
  static long StatOf(const std::string& stats, const std::string& name) {
    const auto p = stats.find("MTA." + name + " = ");
    return p == std::string::npos ? -1 : std::atol(stats.c_str() + p + name.size() + 7);
  }
};

// Relayed mail whose recipient failed, queued as sendworker leaves it
// (state 5, received over SMTP): rpt bounces it to the sender's next hop.
class RptBounceRelay : public RptRelay {
 protected:
  Process sink;
  std::string dumps;
  unsigned short sinkPort = 0;

  void SetUp() override {
    if (access("/usr/sbin/smtp-sink", X_OK) != 0) GTEST_SKIP() << "needs smtp-sink";
    sinkPort = FreePort();
    RptRelay::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
  }
  void TearDown() override {
    sink.Stop();
    RptRelay::TearDown();
    std::error_code ec;
    if (!dumps.empty()) fs::remove_all(dumps, ec);
  }
  // Starts smtp-sink as origin.test's next hop (dnsmasq's MX for it points
  // at 127.0.0.3) and the relay, whose outbound mail goes to the sink's port.
  void ServeSendersHop() {
    dumps = dir + ".dumps";
    fs::create_directories(dumps);
    sink.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-d", dumps + "/%H%M%S.", "127.0.0.3:" + std::to_string(sinkPort),
                "8"},
               log);
    fs::permissions(dumps, fs::perms::all);
    dns.Stop();
    dns.Start(DnsmasqArgs(dnsPort, {"--mx-host=origin.test,mx.origin.test,10",
                                     "--host-record=mx.origin.test,127.0.0.3"}),
              log);
    server.Start({Bin("tavorn"), "server", dir}, log, false, false,
                 {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                  "SMTP_OPORT=" + std::to_string(sinkPort)});
  }
  // Messages smtp-sink dumped so far (bounce_check.py's .after files aside).
  std::vector<std::string> Dumped() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dumps))
      if (e.path().extension() != ".after") files.push_back(e.path());
    return files;
  }
  // The queued failure, written before the relay starts.
  void QueueFailure(const std::string& sender, const std::string& text) {
    OSSetDataDirectory(dir.c_str());
    if (!OSSharedArenaAttached()) OSSharedArenaCreateForTest();
    ASSERT_EQ(WQInit(), NOERROR);
    WQSQueue q{};
    ASSERT_EQ(WQOutbOpenMessageQueue(&q), NOERROR);
    WQMsg m{};
    ASSERT_EQ(WQCreateMessage(&q, WQ_MSGTYPE_EXTENDED, WQ_ORIG_SMTP, WQ_OUTB_SOMEFAILED, &m), NOERROR);
    char* id = nullptr;
    ASSERT_EQ(WQOutbSetMsgIDStr(&m, &id), NOERROR);
    ASSERT_EQ(WQOutbAddFromItem(&m, sender.data(), static_cast<WORD>(sender.size())), NOERROR);
    const std::string rcpt = "gone@far.test", hop = "far.test";
    ASSERT_EQ(WQOutbAppendRecipientsList(&m, rcpt.data(), static_cast<WORD>(rcpt.size()), hop.data(),
                                         static_cast<WORD>(hop.size()), rcpt.data(), static_cast<WORD>(rcpt.size()),
                                         WQ_NEXTHOP_DOMAIN, TXT_RSN_MAILBOX.number),
              NOERROR);
    ASSERT_EQ(WQOutbAppendSMTPBody(&m, text.data(), static_cast<DWORD>(text.size())), NOERROR);
    ASSERT_EQ(WQOutbCloseMessage(&m), NOERROR);
    WQOutbCloseMessageQueue(&q);
  }
};

TEST_F(RptBounceRelay, BounceReachesTheSenderWithEmptyEnvelopeSenderAndTheMessageBehindIt) {
  // Started here rather than in SetUp: the queue is written first.
  QuitServer();
  const std::string original =
      "Received: from client.origin.test by relay; Thu, 17 Dec 2026 10:00:00 +0000\r\n"
      "From: alice@origin.test\r\nTo: gone@far.test\r\nSubject: figures\r\n\r\nline one\r\nline two\r\n";
  QueueFailure("alice@origin.test", original);
  ServeSendersHop();
  std::string file;
  ASSERT_TRUE(Eventually(120, [&] {
    for (const auto& e : fs::directory_iterator(dumps)) file = e.path();
    return !file.empty();
  })) << ReadFile(dir + "/log.txt");
  ASSERT_TRUE(Eventually(30, [&] { return ReadFile(file).find("line two") != std::string::npos; }));
  const std::string out = dir + ".check";
  ASSERT_EQ(RunTool({"/usr/bin/python3", std::string(std::getenv("MAILRELAY_SOURCE")) + "/reporter/tests/bounce_check.py",
                     file, "This report was generated by the mail transfer agent."},
                    out),
            0);
  const std::string parsed = ReadFile(out);
  EXPECT_NE(parsed.find("defects: \n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("from: POSTMASTER@"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("to: alice@origin.test\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("date_ok: True"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("subject: Returned mail: delivery failed\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("content_type: text/plain"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find("charset: \n"), std::string::npos) << parsed;  // a charset is named
  EXPECT_NE(parsed.find("mail_args: <>\n"), std::string::npos) << parsed;
  std::string expected = original;
  for (std::size_t p; (p = expected.find("\r\n")) != std::string::npos;) expected.replace(p, 2, "\n");
  // smtp-sink writes LF line ends and one empty line after each message.
  EXPECT_EQ(ReadFile(file + ".after"), expected + "\n");
  std::error_code ec;
  fs::remove(out, ec);
  EXPECT_EQ(Dumped().size(), 1u);  // one bounce only
}

// The whole road: a trusted client's mail for an unknown user of a local
// domain is accepted at RCPT (relaying peers are not checked there),
// xlatein fails the recipient, and rpt bounces the message through the
// outbound queue and sendworker to the sender's own next hop.
TEST_F(RptBounceRelay, MailForAnUnknownLocalUserIsBouncedToTheSendersHop) {
  QuitServer();
  ServeSendersHop();
  ASSERT_TRUE(Eventually(60, [&] { return Listening(port); })) << ReadFile(dir + "/log.txt");
  // Date and Message-ID are given so that the stored message is exactly
  // the relay's Received line followed by what was sent.
  const std::string sent =
      "From: Alice <alice@origin.test>\nTo: nobody@mailrelay.test\nSubject: for nobody\n"
      "Date: Thu, 17 Dec 2026 10:00:00 +0000\nMessage-ID: <unknown-user.1@origin.test>\n\n"
      "first body line\nlast body line\n";
  const std::string data = dir + ".data";
  {
    // swaks ends the data with a line end of its own.
    std::ofstream(data, std::ios::binary) << sent.substr(0, sent.size() - 1);
  }
  ASSERT_EQ(RunTool({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port), "--from", "alice@origin.test",
                     "--to", "nobody@mailrelay.test", "--helo", "client.origin.test", "--data", "@" + data, "--timeout", "30"},
                    log),
            0)
      << ReadFile(log);
  std::string file;
  ASSERT_TRUE(Eventually(180, [&] {
    const auto files = Dumped();
    if (!files.empty()) file = files[0];
    return !file.empty();
  })) << ReadFile(dir + "/log.txt");
  ASSERT_TRUE(Eventually(30, [&] { return ReadFile(file).find("last body line") != std::string::npos; }));
  const std::string out = dir + ".check";
  ASSERT_EQ(RunTool({"/usr/bin/python3", std::string(std::getenv("MAILRELAY_SOURCE")) + "/reporter/tests/bounce_check.py",
                     file, "This report was generated by the mail transfer agent."},
                    out),
            0);
  const std::string parsed = ReadFile(out);
  EXPECT_NE(parsed.find("defects: \n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("from: POSTMASTER@"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("to: alice@origin.test\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("date_ok: True"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("subject: Returned mail: delivery failed\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("content_type: text/plain"), std::string::npos) << parsed;
  EXPECT_EQ(parsed.find("charset: \n"), std::string::npos) << parsed;  // a charset is named
  EXPECT_NE(parsed.find("mail_args: <>\n"), std::string::npos) << parsed;
  // The first bounce after a start states its reason: the recipient's
  // reason is a text of the core, filed by xlatein, read here by rpt.
  EXPECT_NE(ReadFile(file).find("is not listed in the Name & Address Book"), std::string::npos) << ReadFile(file);
  // Behind the closing line: the relay's Received header (folded or not),
  // then the message as swaks sent it.
  const std::string after = ReadFile(file + ".after");
  ASSERT_EQ(after.rfind("Received: from client.origin.test ", 0), 0u) << after;
  std::size_t end = after.find('\n');
  while (end != std::string::npos && end + 1 < after.size() && (after[end + 1] == ' ' || after[end + 1] == '\t'))
    end = after.find('\n', end + 1);
  ASSERT_NE(end, std::string::npos) << after;
  // smtp-sink writes one empty line after each message.
  EXPECT_EQ(after.substr(end + 1), sent + "\n");
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(data, ec);
  Eventually(12, [] { return false; });  // two more sweeps: no second bounce
  EXPECT_EQ(Dumped().size(), 1u);
}

// A trusted client's mail to an address literal goes to that address, with
// no look-up (the sender's hop serves as the sink at 127.0.0.3).
TEST_F(RptBounceRelay, MailToAnAddressLiteralReachesThatAddress) {
  QuitServer();
  ServeSendersHop();
  ASSERT_TRUE(Eventually(60, [&] { return Listening(port); })) << ReadFile(dir + "/log.txt");
  ASSERT_EQ(RunTool({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port), "--from", "alice@origin.test",
                     "--to", "user@[127.0.0.3]", "--timeout", "30"},
                    log),
            0)
      << ReadFile(log);
  std::string file;
  ASSERT_TRUE(Eventually(120, [&] {
    const auto files = Dumped();
    if (!files.empty()) file = files[0];
    return !file.empty() && ReadFile(file).find("X-Rcpt-Args: <user@[127.0.0.3]>") != std::string::npos;
  })) << ReadFile(dir + "/log.txt");
}

TEST_F(RptBounceRelay, ABounceRefusedByTheSendersHopEndsDeadWithOneAdministratorMessage) {
  QuitServer();
  // The sender's own hop is the refusing peer: the bounce to it fails.
  QueueFailure("refused-sender@far.test", "Subject: s\r\n\r\nbody\r\n");
  server.Start({Bin("tavorn"), "server", dir}, log, false, false,
               {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                "SMTP_OPORT=" + std::to_string(peerPort)});
  ASSERT_TRUE(Eventually(120, [&] { return QueueCount(WQ_MSG_DEAD) >= 1; })) << ReadFile(dir + "/log.txt");
  Eventually(12, [] { return false; });  // two more sweeps: nothing else happens
  EXPECT_EQ(QueueCount(WQ_MSG_DEAD), 1);
  EXPECT_EQ(QueueCount(0), 1);
  const auto admin = OfForm(Box("mail.box"), "Memo");
  ASSERT_EQ(admin.size(), 1u);
  EXPECT_NE(admin[0].text.at("Subject").find("MESSAGE FATAL ERROR"), std::string::npos);
  EXPECT_EQ(ReadFile(peerOut), "");
}

TEST_F(RptRelay, RefusedRecipientsOfOrdinaryAndBlindCopiesGetOneReportEach) {
  Send({"--to", "ok1@far.test", "--to", "refused1@far.test", "--subject", "ordinary", "--body", "one"});
  Send({"--to", "ok2@far.test", "--bcc", "refused2@far.test", "--subject", "blind", "--body", "two"});
  ASSERT_TRUE(Eventually(180, [&] {
    return OfForm(Box("mail.box"), "NonDelivery Report").size() >= 2 && Box("smtp.box").empty();
  })) << ReadFile(dir + "/log.txt");
  const auto ndrs = OfForm(Box("mail.box"), "NonDelivery Report");
  ASSERT_EQ(ndrs.size(), 2u);
  std::set<std::string> named;
  for (const Doc& d : ndrs) {
    ASSERT_EQ(d.lists.at("IntendedRecipient").size(), 1u);
    named.insert(d.lists.at("IntendedRecipient")[0]);
    EXPECT_EQ(d.text.at("FailureReason"), "The mailbox is unavailable");
    ASSERT_EQ(d.lists.at("Recipients").size(), 1u);
    EXPECT_NE(d.lists.at("Recipients")[0].find("Bob User"), std::string::npos);
    EXPECT_EQ(d.text.at("RoutingState"), "Pending");
  }
  EXPECT_EQ(named, (std::set<std::string>{"refused1@far.test", "refused2@far.test"}));
  // The other recipients were delivered, each once.
  const std::string delivered = ReadFile(peerOut);
  EXPECT_NE(delivered.find("ok1@far.test"), std::string::npos);
  EXPECT_NE(delivered.find("ok2@far.test"), std::string::npos);
  EXPECT_EQ(delivered.find("refused"), std::string::npos);
  const std::string stats = Stats();
  // Only message B's shared copy was sent whole; the two copies with a
  // refused recipient count as failures.
  EXPECT_EQ(StatOf(stats, "Smtp.TransferFailures"), 2) << stats;
  EXPECT_EQ(StatOf(stats, "Smtp.Transferred"), 1) << stats;
  EXPECT_EQ(StatOf(stats, "Smtp.Dead"), 0) << stats;
  EXPECT_EQ(StatOf(stats, "Smtp.Waiting"), 0) << stats;
}

TEST_F(RptRelay, DeliveryReportFlagsOfEachCopy) {
  // "C": a delivery report per copy (the shared copy and the blind one);
  // "T": a trace report; "B": none.
  Send({"--to", "c1@far.test", "--bcc", "c2@far.test", "--subject", "confirm", "--delivery-report", "C"});
  Send({"--to", "t1@far.test", "--subject", "trace", "--delivery-report", "T"});
  Send({"--to", "b1@far.test", "--subject", "basic", "--delivery-report", "B"});
  ASSERT_TRUE(Eventually(180, [&] { return Box("smtp.box").empty(); })) << ReadFile(dir + "/log.txt");
  ASSERT_TRUE(Eventually(30, [&] { return OfForm(Box("mail.box"), "Delivery Report").size() >= 2; }));
  const auto docs = Box("mail.box");
  const auto delivery = OfForm(docs, "Delivery Report");
  const auto trace = OfForm(docs, "Trace Report");
  EXPECT_EQ(delivery.size(), 2u);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].text.at("Subject"), "trace");
  for (const Doc& d : delivery) {
    EXPECT_EQ(d.text.at("Subject"), "confirm");
    ASSERT_EQ(d.lists.at("Recipients").size(), 1u);
    EXPECT_NE(d.lists.at("Recipients")[0].find("Bob User"), std::string::npos);
  }
  EXPECT_EQ(docs.size(), 3u);
}

// SIGKILL of rpt at random moments while its sweeps work through many
// messages of every state, each time followed by a console "Start".  Every
// report, bounce and administrator message is made once, and once more at
// most for the message in flight at each kill; no copy count is lowered
// twice, so no source message leaves SMTP.BOX before its last copy.
class RptKill : public RptRelay {
 protected:
  struct Queued {
    WORD state;
    DWORD originator;
    std::string from;
    WORD reason;   // recipient reason (0: sent)
    DWORD source;
    DWORD flags;
  };
  WQSQueue outq{}, inq{};

  void Open() {
    OSSetDataDirectory(dir.c_str());
    if (!OSSharedArenaAttached()) OSSharedArenaCreateForTest();
    ASSERT_EQ(WQInit(), NOERROR);
    ASSERT_EQ(WQOutbOpenMessageQueue(&outq), NOERROR);
    ASSERT_EQ(WQInbOpenMessageQueue(&inq), NOERROR);
  }
  void Close() {
    WQOutbCloseMessageQueue(&outq);
    WQInbCloseMessageQueue(&inq);
  }
  NOTEID SourceDoc(HANDLE box, int copies) {
    seed::Doc d(box);
    d.Text("Form", "Memo").List("From", {"CN=Bob User/O=ACME"}).List("FromDomain", {"ACME"});
    d.List("Recipients", {"a@far.test"}).Text("Subject", "kill test").Number("$MAILRELAYOCHState", 4);
    if (copies > 0) d.Number("OCHQueueMsgCopies", copies);
    EXPECT_EQ(d.Save(), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(d.note(), _NOTE_ID, &id);
    return id;
  }
  void Put(const WQSQueue* q, bool inbound, const Queued& m) {
    WQMsg w{};
    ASSERT_EQ(WQCreateMessage(q, inbound ? WQ_MSGTYPE_SIMPLE : WQ_MSGTYPE_EXTENDED, m.originator, m.state, &w), NOERROR);
    char* id = nullptr;
    ASSERT_EQ(WQOutbSetMsgIDStr(&w, &id), NOERROR);
    ASSERT_EQ(WQOutbAddFromItem(&w, m.from.data(), static_cast<WORD>(m.from.size())), NOERROR);
    const std::string rcpt = "a@far.test", hop = "far.test";
    if (inbound) {
      ASSERT_EQ(WQInbAppendRecipientsList(&w, rcpt.data(), static_cast<WORD>(rcpt.size())), NOERROR);
      w.wqs.image.info.ndrReason = m.reason;
    } else {
      ASSERT_EQ(WQInbOutbSetMessageInfo(&w, m.source, 0, 0, 0, 3, m.flags), NOERROR);
      w.wqs.image.info.originator = m.originator;
      if (m.state == WQ_MSG_FAILED) w.wqs.image.info.ndrReason = m.reason;
      ASSERT_EQ(WQOutbAppendRecipientsList(&w, rcpt.data(), static_cast<WORD>(rcpt.size()), hop.data(),
                                           static_cast<WORD>(hop.size()), rcpt.data(), static_cast<WORD>(rcpt.size()),
                                           WQ_NEXTHOP_DOMAIN, m.state == WQ_OUTB_SOMEFAILED ? m.reason : 0),
                NOERROR);
    }
    std::string text = "Subject: kill\r\n\r\n";
    for (int i = 0; i < 30; ++i) text += std::string(70, 'k') + "\r\n";
    ASSERT_EQ(WQOutbAppendSMTPBody(&w, text.data(), static_cast<DWORD>(text.size())), NOERROR);
    ASSERT_EQ(WQOutbCloseMessage(&w), NOERROR);
  }
  // Messages of a queue in the given states.
  long InStates(const char* db, std::set<long> states) {
    long n = 0;
    for (const Doc& d : Box(db))
      if (d.text.count("WQMsgStatus") && states.count(std::atol(d.text.at("WQMsgStatus").c_str()))) ++n;
    return n;
  }
};

TEST_F(RptKill, KilledAtRandomMomentsEveryReportIsMadeOnceOrOnceMoreForTheMessageInFlight) {
  QuitServer();
  Open();
  HANDLE box = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("smtp.box", &box), NOERROR);
  const int kShared = 10, kCopies = 3, kFailed = 8, kRequests = 6, kConverted = 30, kBounces = 8, kDaemons = 3;
  for (int i = 0; i < kShared; ++i) {
    const NOTEID src = SourceDoc(box, kCopies);
    for (int c = 0; c < kCopies; ++c) Put(&outq, false, {WQ_OUTB_SENT, WQ_ORIG_OUTBOUND, "bob@relay.test", 0, src, 1});
  }
  for (int i = 0; i < kFailed; ++i)
    Put(&outq, false, {WQ_OUTB_SOMEFAILED, WQ_ORIG_OUTBOUND, "bob@relay.test", TXT_RSN_MAILBOX.number, SourceDoc(box, 1), 0});
  for (int i = 0; i < kRequests; ++i)
    Put(&outq, false, {WQ_MSG_FAILED, WQ_ORIG_OUTBOUND, "", TXT_DELIVERY_FAILED.number, SourceDoc(box, 0), 0});
  for (int i = 0; i < kConverted; ++i) Put(&inq, true, {WQ_INB_CONVERTED, WQ_ORIG_SMTP, "x@far.test", 0, 0, 0});
  for (int i = 0; i < kBounces; ++i) Put(&inq, true, {WQ_MSG_FAILED, WQ_ORIG_SMTP, "x@far.test", TXT_DELIVERY_FAILED.number, 0, 0});
  for (int i = 0; i < kDaemons; ++i)
    Put(&inq, true, {WQ_MSG_FAILED, WQ_ORIG_SMTP, "Mailer-Daemon@far.test", TXT_DELIVERY_FAILED.number, 0, 0});
  ZDBDbClose(box);
  Close();

  server.Start({Bin("tavorn"), "server", dir}, log, false, false,
               {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                "SMTP_OPORT=" + std::to_string(peerPort)});
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("kill moments drawn with seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int kills = 0;
  for (int round = 0; round < 6; ++round) {
    pid_t rpt = 0;
    if (!Eventually(60, [&] {
          const auto v = Descendants(server.pid(), "rpt");
          rpt = v.empty() ? 0 : v[0];
          return rpt != 0;
        }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 6000)(random)));
    if (kill(rpt, SIGKILL) == 0) ++kills;
    Eventually(10, [&] { return Descendants(server.pid(), "rpt").empty(); });
    EXPECT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start"}, log), 0);
  }
  ASSERT_GT(kills, 0);
  ASSERT_TRUE(Eventually(300, [&] {
    return InStates("smtpobwq.zdb", {1, 2, 3, 4, 5, 9, 10, 12}) == 0 && InStates("smtpibwq.zdb", {8, 9, 10}) == 0;
  })) << ReadFile(dir + "/log.txt");

  const auto docs = Box("mail.box");
  const long delivery = static_cast<long>(OfForm(docs, "Delivery Report").size());
  const long ndrs = static_cast<long>(OfForm(docs, "NonDelivery Report").size());
  const long admins = static_cast<long>(OfForm(docs, "Memo").size());
  long bounces = 0;
  std::istringstream peerLines(ReadFile(peerOut));
  for (std::string l; std::getline(peerLines, l);)
    if (l.rfind("<>\t", 0) == 0) ++bounces;  // the empty sender of a bounce
  EXPECT_GE(delivery, kShared * kCopies);
  EXPECT_LE(delivery, kShared * kCopies + kills);
  EXPECT_GE(ndrs, kFailed + kRequests);
  EXPECT_LE(ndrs, kFailed + kRequests + kills);
  EXPECT_GE(bounces, kBounces);
  EXPECT_LE(bounces, kBounces + kills);
  EXPECT_GE(admins, kDaemons);
  EXPECT_LE(admins, kDaemons + kills);
  // Every source message ended with its last copy, none before it.
  EXPECT_TRUE(Box("smtp.box").empty());
  EXPECT_EQ(InStates("smtpobwq.zdb", {11}), 0);
  EXPECT_EQ(InStates("smtpibwq.zdb", {11}), kDaemons);
}

}  // namespace
