// The delivery report task in the running relay, with real peers: mail
// deposited into SMTP.BOX by `tavorn mail send` goes out through xlateout
// and sendworker to a next hop (aiosmtpd, reached through dnsmasq's MX
// records on loopback) that refuses some recipients with 550; rpt then
// posts one non-delivery report per failed copy into MAIL.BOX, naming
// exactly the refused recipient, removes the SMTP.BOX document after its
// last copy, and sends delivery or trace reports as asked.
#include <map>
#include <set>
#include <sstream>

#include "osenv.h"
#include "osmem.h"
#include "relay_fixture.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace {

using namespace relaytest;

// Runs the real relay server as a child process and judges it from outside, by the mailbox
// documents, the peer's output file and the statistics it leaves behind. Each test deposits mail
// with the command line tool, polls until the queue mailbox is empty and the expected reports
// exist, then reads the documents into plain maps of item name to text and compares them. The
// fixture brings up the peer, the name server and the relay in that order, because the relay is
// given the ports of the other two when it starts.
struct Doc {
  std::map<std::string, std::string> text;             // first entry of each item
  std::map<std::string, std::vector<std::string>> lists;  // every entry of list items
};

class RptRelay : public RelayFixture {
 protected:
  Process peer, dns;
  std::string peerOut;
  unsigned short peerPort = 0, dnsPort = 0;

  // A skip returns from here before any process is started, yet TearDown still runs, so it has to
  // cope with an empty peerOut and processes that never ran.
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
    // Blocks until the peer reports itself ready, so no delivery attempt can meet a port that is
    // not open yet.
    std::string ready;
    ASSERT_TRUE(peer.ReadLine(&ready));
    ASSERT_EQ(ready, "ready");
    dns.Start({"/usr/sbin/dnsmasq", "--no-daemon", "--port=" + std::to_string(dnsPort), "--listen-address=127.0.0.1",
               "--bind-interfaces", "--no-resolv", "--no-hosts", "--local=/test/", "--user=root", "--pid-file=",
               "--mx-host=far.test,mx.far.test,10", "--host-record=mx.far.test,127.0.0.2"},
              log);
    // An MX record carries no port, so the peer's port reaches the relay through SMTP_OPORT.
    server.Start({Bin("tavorn"), "server", dir}, log, false, false,
                 {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                  "SMTP_OPORT=" + std::to_string(peerPort)});
    ASSERT_TRUE(Eventually(60, [&] { return Listening(port); })) << ReadFile(dir + "/log.txt");
  }
  // The base teardown runs while the peer and the name server are still up. peerOut is named after
  // dir but lies beside it, so it is removed separately; the error_code form keeps a missing file
  // from throwing.
  void TearDown() override {
    RelayFixture::TearDown();
    peer.Stop();
    dns.Stop();
    std::error_code ec;
    fs::remove(peerOut, ec);
  }

  // A failed ASSERT leaves only this function, so the calling test carries on and fails later at
  // its own checks.
  void Send(const std::vector<std::string>& args) {
    std::vector<std::string> w{Bin("tavorn"), "mail", dir, "send", "--from", "Bob User"};
    w.insert(w.end(), args.begin(), args.end());
    ASSERT_EQ(RunTool(w, log), 0) << ReadFile(log);
  }

  // Every document of a mailbox of the running relay.
  std::vector<Doc> Box(const char* name) {
    // The test process opens the databases itself while the server runs, so it needs the same data
    // directory and an attached shared arena first.
    OSSetDataDirectory(dir.c_str());
    if (!OSSharedArenaAttached()) OSSharedArenaCreateForTest();
    std::vector<Doc> out;
    HANDLE db = NULLHANDLE;
    // A mailbox that cannot be opened gives the same empty result as one without documents.
    if (ZDBDbOpen(name, &db) != NOERROR) return out;
    // The callbacks are captureless lambdas passed as plain functions, so their state travels
    // through the void pointer.
    struct Ctx {
      HANDLE db;
      std::vector<Doc>* out;
    } ctx{db, &out};
    ZDBSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, const SEARCH_MATCH* m) -> STATUS {
          auto* c = static_cast<Ctx*>(p);
          HANDLE note = NULLHANDLE;
          // A document that cannot be opened is left out and the search goes on, since the relay
          // may delete it between the match and this open.
          if (ZDBNoteOpen(c->db, m->NoteID, 0, &note) != NOERROR) return NOERROR;
          Doc d;
          std::pair<HANDLE, Doc*> self(note, &d);
          ZDBItemScan(
              note,
              [](void* q, BLOCKID, const char* nm, WORD len, WORD, WORD, BLOCKID, DWORD) -> STATUS {
                auto* s = static_cast<std::pair<HANDLE, Doc*>*>(q);
                // The name arrives with a length, and the copy supplies the terminator that the
                // c_str calls below rely on.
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
  // Documents without a Form item are passed over; the count test keeps at() from throwing on
  // them.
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
  // The 7 is "MTA." (4) plus " = " (3): for Smtp.Dead, 9 characters long, the number starts 16
  // past the match. A missing statistic gives -1, so it cannot pass for a zero.
  static long StatOf(const std::string& stats, const std::string& name) {
    const auto p = stats.find("MTA." + name + " = ");
    return p == std::string::npos ? -1 : std::atol(stats.c_str() + p + name.size() + 7);
  }
};

TEST_F(RptRelay, RefusedRecipientsOfOrdinaryAndBlindCopiesGetOneReportEach) {
  Send({"--to", "ok1@far.test", "--to", "refused1@far.test", "--subject", "ordinary", "--body", "one"});
  Send({"--to", "ok2@far.test", "--bcc", "refused2@far.test", "--subject", "blind", "--body", "two"});
  // Both conditions are needed: reports can exist while a source document still waits for its last
  // copy. The wait accepts two or more, and the exact count afterwards catches a surplus.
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
  // A set hides duplicates, so two reports naming the same recipient would leave one name here and
  // fail.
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
  // An empty queue mailbox means every copy is finished, including those that ask for no report.
  ASSERT_TRUE(Eventually(180, [&] { return Box("smtp.box").empty(); })) << ReadFile(dir + "/log.txt");
  ASSERT_TRUE(Eventually(30, [&] { return OfForm(Box("mail.box"), "Delivery Report").size() >= 2; }));
  // One snapshot serves all the counts below, so they describe the same moment.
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
  // Two delivery reports and one trace report make three, which shows that the "B" message
  // produced no document and that nothing was reported as failed.
  EXPECT_EQ(docs.size(), 3u);
}

}  // namespace
