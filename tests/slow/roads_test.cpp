// The roads of the running relay end to end, with real peers on loopback:
// outbound from SMTP.BOX to smtp-sinks (one refusing every recipient),
// inbound from swaks, Python's smtplib and a raw client, in every charset
// the plug-ins carry, for local users, unknown users and remote domains,
// from a trusted client and from one outside the relay networks.  Each
// message carries its own token, and at the end every token is found
// exactly where its message must have ended, once per recipient (the road
// ledger), with no queued message left in a state of work in progress.
#include <algorithm>
#include <cctype>
#include <set>
#include <sys/mount.h>
#include <tuple>

#include "road_ledger.h"

namespace {

using namespace relaytest;

using Expected = std::map<std::string, std::vector<End>>;

class Roads : public RelayFixture {
 protected:
  // Seconds the outbound client waits for a greeting (set for the test).
  static constexpr int kGreetingTimeOut = 15;
  std::string dataBase;   // where the data directory is made ("": a scratch directory)
  Process sink, refusing, dns;
  std::string dump;
  unsigned short sinkPort = 0, dnsPort = 0;

  void SetUp() override {
    if (access("/usr/sbin/smtp-sink", X_OK) != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0 ||
        access("/usr/bin/swaks", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "needs smtp-sink (postfix), dnsmasq, swaks and /usr/bin/python3";
    if (geteuid() != 0) GTEST_SKIP() << "smtp-sink and dnsmasq run here as root only";
    MakeDataDirectory(dataBase);
    // 127.0.0.2 and beyond are outside the relay networks.
    std::ofstream(dir + "/tavorn.ini", std::ios::app) << "MAILRELAY_RELAY_NETWORKS=127.0.0.1/32\n";
    SetServerNumber("SMTPPollingPeriod", 1);
    sinkPort = FreePort(6);
    dnsPort = FreePort();
    dump = dir + ".dump";
    fs::create_directories(dump);
    fs::permissions(dump, fs::perms::all);
    // far.test and origin.test: a sink that keeps every message;
    // refused.test: one that refuses every recipient with 5xx; hang.test,
    // drop.test and pf.test are served by the tests that use them.
    sink.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-d", dump + "/%M.", "127.0.0.2:" + std::to_string(sinkPort), "64"},
               log);
    refusing.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-f", "RCPT", "127.0.0.3:" + std::to_string(sinkPort), "64"},
                   log);
    std::vector<std::string> records = {"--mx-host=far.test,mx.far.test,10", "--mx-host=origin.test,mx.far.test,10",
                                        "--host-record=mx.far.test,127.0.0.2",
                                        "--mx-host=refused.test,mx.refused.test,10",
                                        "--host-record=mx.refused.test,127.0.0.3",
                                        "--mx-host=hang.test,mx.hang.test,10",
                                        "--host-record=mx.hang.test,127.0.0.4",
                                        "--mx-host=drop.test,mx.drop.test,10",
                                        "--host-record=mx.drop.test,127.0.0.5",
                                        "--mx-host=pf.test,mx.pf.test,10",
                                        "--host-record=mx.pf.test,127.0.0.6"};
    for (const std::string& d : LoopbackDomains()) records.push_back("--mx-host=" + d + ",mx.loopback.test,10");
    records.push_back("--host-record=mx.loopback.test,127.0.0.1");
    dns.Start(DnsmasqArgs(dnsPort, records), log);
    ASSERT_TRUE(Eventually(30, [&] { return Listening(sinkPort, "127.0.0.2") && Listening(sinkPort, "127.0.0.3"); }));
  }

  void TearDown() override {
    RelayFixture::TearDown();
    sink.Stop();
    refusing.Stop();
    dns.Stop();
    std::error_code ec;
    fs::remove_all(dump, ec);
  }

  // Domains whose mail goes to 127.0.0.1 (the relays of a test with two).
  virtual std::vector<std::string> LoopbackDomains() { return {}; }

  void Start(const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                                  "SMTP_OPORT=" + std::to_string(sinkPort)};
    e.insert(e.end(), env.begin(), env.end());
    StartServer(e);
  }

  // A token unique to this test run.
  std::string Token(const std::string& name) { return "tk" + name + "x" + std::to_string(getpid()) + "k"; }

  // Deposits a message from alice into SMTP.BOX, the token as its Subject and first body line.
  void Deposit(const std::string& token, const std::vector<std::string>& args) {
    std::vector<std::string> w = {Bin("tavorn"), "mail", dir, "send", "--from", "alice", "--subject", token,
                                  "--body", token + " is the body"};
    w.insert(w.end(), args.begin(), args.end());
    ASSERT_EQ(RunTool(w, log), 0) << ReadFile(log);
  }

  // One session of the raw client from `source`; its "RCPT nnn" and "DATA nnn" lines.
  std::vector<std::string> Session(const std::string& source, const std::string& from, const std::string& file,
                                   const std::vector<std::string>& rcpts) {
    std::vector<std::string> w = {"/usr/bin/python3", Source("tests/peers/roads_client.py"), "send", "127.0.0.1",
                                  std::to_string(port), source, from, file};
    w.insert(w.end(), rcpts.begin(), rcpts.end());
    Process p;
    p.Start(w, log, true);
    std::vector<std::string> lines;
    for (std::string l; p.ReadLine(&l);) lines.push_back(l);
    p.Wait(60);
    return lines;
  }

  // A file of `size` pseudo-random bytes (every byte value); its SHA-256.
  std::string RandomFile(const std::string& path, std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(seed >> 16);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return Sha256(path);
  }

  std::string Sha256(const std::string& path) {
    const std::string out = dir + ".sha";
    RunTool({"/usr/bin/sha256sum", path}, out);
    const std::string line = ReadFile(out);
    std::error_code ec;
    fs::remove(out, ec);
    return line.substr(0, line.find(' '));
  }

  // What Python's email package makes of a dumped message (peers/roads_parse.py).
  std::string Parse(const std::string& path) {
    const std::string out = dir + ".parsed";
    std::error_code ec;
    fs::remove(out, ec);
    RunTool({"/usr/bin/python3", Source("tests/peers/roads_parse.py"), path}, out);
    std::string text = ReadFile(out);
    fs::remove(out, ec);
    return text;
  }

  // A plain message file holding the token.
  std::string PlainFile(const std::string& token, const std::string& to) {
    const std::string file = dir + "." + token;
    std::ofstream(file, std::ios::binary) << "From: sender@origin.test\r\nTo: " << to << "\r\nSubject: " << token
                                          << "\r\nMessage-ID: <" << token << "@origin.test>\r\n\r\n"
                                          << token << " travels\r\n";
    return file;
  }

  // Waits until every token has ended as expected and nothing is in
  // progress; then checks that it is so.  With several relays, each
  // ledger's places are named with its prefix ("A:mailbox").  Up to
  // `duplicates` ends in all may repeat an expected one (the messages in
  // flight at a kill).
  void ExpectEnds(const std::vector<std::pair<std::string, RoadLedger*>>& ledgers, const Expected& expected,
                  double seconds, int duplicates = 0) {
    std::vector<std::string> tokens;
    for (const auto& [t, e] : expected) tokens.push_back(t);
    Expected found;
    std::vector<std::string> inFlight;
    // The ends of a token without repeats, and the repeats counted.
    auto unique = [](std::vector<End> v, int* repeats) {
      const std::size_t all = v.size();
      v.erase(std::unique(v.begin(), v.end()), v.end());
      *repeats += static_cast<int>(all - v.size());
      return v;
    };
    auto matches = [&](int* repeats) {
      *repeats = 0;
      bool all = true;
      for (const auto& [t, e] : expected) {
        std::vector<End> want = e;
        std::sort(want.begin(), want.end());
        int wantRepeats = 0;
        const std::vector<End> wantUnique = unique(want, &wantRepeats);
        int got = 0;
        const bool same = duplicates ? unique(found[t], &got) == wantUnique && got >= wantRepeats : found[t] == want;
        *repeats += got - wantRepeats;
        all = all && same;
      }
      return all;
    };
    int repeats = 0;
    Eventually(seconds, [&] {
      inFlight.clear();
      found.clear();
      for (const auto& [prefix, ledger] : ledgers)
        for (auto& [t, ends] : ledger->Ends(tokens, &inFlight))
          for (End e : ends) {
            e.place = prefix + e.place;
            found[t].push_back(e);
          }
      for (auto& [t, v] : found) std::sort(v.begin(), v.end());
      if (!matches(&repeats)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return inFlight.empty();
    });
    matches(&repeats);
    EXPECT_LE(repeats, duplicates);
    for (const auto& [t, e] : expected) {
      std::vector<End> want = e;
      std::sort(want.begin(), want.end());
      if (duplicates) {
        int r = 0;
        EXPECT_EQ(Describe(unique(found[t], &r)), Describe(unique(want, &r))) << t << ": " << Describe(found[t]);
      } else {
        EXPECT_EQ(Describe(found[t]), Describe(want)) << t;
      }
    }
    for (const std::string& f : inFlight) ADD_FAILURE() << "still in progress: " << f;
  }
};

// Text in every charset the plug-ins carry (and UTF-8), with the token.
const struct {
  const char* charset;
  const char* text;
} kCharsetTexts[] = {
    {"iso-2022-jp", "日本語のテキスト"}, {"shift_jis", "日本語のテキスト"}, {"euc-jp", "日本語のテキスト"},
    {"euc-kr", "한국어 텍스트"},         {"iso-2022-kr", "한국어 텍스트"},    {"big5", "中文測試"},
    {"euc-tw", "中文測試"},              {"gbk", "简体中文"},                {"iso-8859-1", "café déjà vu"},
    {"iso-8859-2", "Příliš žluťoučký kůň"}, {"iso-8859-3", "Ħaġar ċar"},    {"iso-8859-4", "Ķēniņš Ģirts"},
    {"iso-8859-5", "Привет мир"},        {"iso-8859-6", "مرحبا"},            {"iso-8859-7", "Καλημέρα κόσμε"},
    {"iso-8859-8", "שלום עולם"},         {"iso-8859-9", "Türkçe ğış"},       {"koi8-r", "Привет мир"},
    {"utf-7", "Grüße €"},                {"utf-8", "Grüße € 日本"},
};

// Outbound and inbound plain mail on every road that ends in one relay:
// deposited mail to a sink with a blind copy; a recipient refused by its
// hop (a non-delivery report); a delivery report asked for; inbound mail
// for local users from swaks and the raw client in every charset; an
// unknown local user (a bounce to the sender's sink, and one whose bounce
// the sender's hop refuses: dead, with one administrator message);
// relaying for a trusted client; and from a client outside the relay
// networks, 550 at RCPT for an unknown user and every relay form, with only
// its local recipient delivered.
TEST_F(Roads, PlainMailEndsOnceOnEveryRoad) {
  Start();
  RoadLedger ledger(dir, {dump}, dir);
  Expected expect;

  // Outbound.
  const std::string out1 = Token("out1"), out2 = Token("out2");
  Deposit(out1, {"--to", "a@far.test", "--cc", "b@far.test", "--bcc", "c@far.test"});
  expect[out1] = {{"sink", 2}, {"sink", 1}};
  Deposit(out2, {"--to", "d@far.test", "--to", "e@refused.test"});
  expect[out2] = {{"sink", 1}, {"mailbox:NonDelivery Report", 1}};
  // Attachments: binary bytes of every value, and a name beyond ASCII.
  const std::string out3 = Token("out3"), binFile = dir + ".bin", txtFile = dir + ".txt";
  const std::string binSha = RandomFile(binFile, 150000, 7);
  std::ofstream(txtFile) << "notes\nin two lines\n";
  const std::string txtSha = Sha256(txtFile);
  Deposit(out3, {"--to", "att@far.test", "--attach", binFile + "=data file.bin", "--attach", txtFile + "=notes.txt",
                 "--attach", txtFile + "=Grüße.txt"});
  expect[out3] = {{"sink", 1}};

  // Inbound MIME from Python's email package: a UTF-8 text part and two
  // attachments, one named beyond ASCII.  Their names are given in the
  // Content-Type too: a part's Content-Disposition is not read.
  const std::string in2 = Token("in2"), mimeFile = dir + ".mime";
  ASSERT_EQ(RunTool({"/usr/bin/python3", Source("tests/peers/roads_client.py"), "mime", in2, "Grüße aus 日本", mimeFile,
                     binFile + "=report.bin", txtFile + "=résumé.txt"},
                    log),
            0)
      << ReadFile(log);
  EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", mimeFile, {"<bob@mailrelay.test>"}),
            (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  expect[in2] = {{"mailbox", 1}};

  // Inbound for local users, from swaks and in every charset.
  const std::string in1 = Token("in1");
  ASSERT_EQ(RunTool({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port), "--from", "sender@origin.test",
                     "--to", "bob@mailrelay.test,carol@mailrelay.test", "--header", "Subject: " + in1, "--body",
                     in1 + " body", "--timeout", "30"},
                    log),
            0)
      << ReadFile(log);
  expect[in1] = {{"mailbox", 2}};
  std::map<std::string, std::string> charsetOf;
  for (const auto& c : kCharsetTexts) {
    const std::string t = Token(std::string("cs") + std::to_string(charsetOf.size()));
    charsetOf[t] = c.charset;
    const std::string file = dir + "." + t;
    ASSERT_EQ(RunTool({"/usr/bin/python3", Source("tests/peers/roads_client.py"), "charset", c.charset, t, c.text, file},
                      log),
              0)
        << c.charset << ReadFile(log);
    EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", file, {"<bob@mailrelay.test>"}),
              (std::vector<std::string>{"RCPT 250", "DATA 250"}))
        << c.charset;
    expect[t] = {{"mailbox", 1}};
  }

  // An unknown local user from a trusted client: a bounce at the sender's sink.
  const std::string unknown = Token("unknown");
  EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", PlainFile(unknown, "nobody@mailrelay.test"),
                    {"<nobody@mailrelay.test>"}),
            (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  expect[unknown] = {{"bounce", 1}};

  // Relaying for a trusted client.
  const std::string relayed = Token("relayed");
  EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", PlainFile(relayed, "r@far.test"), {"<r@far.test>"}),
            (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  expect[relayed] = {{"sink", 1}};

  // A bounce that the sender's own hop refuses ends dead, with one
  // administrator message.
  const std::string deadBounce = Token("deadbounce");
  EXPECT_EQ(Session("127.0.0.1", "sender@refused.test", PlainFile(deadBounce, "nobody@mailrelay.test"),
                    {"<nobody@mailrelay.test>"}),
            (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  expect[deadBounce] = {{"dead-out", 1}};

  // A delivery report asked for: the report in the sender's mail beside the
  // delivered copy.
  const std::string confirmed = Token("confirmed");
  Deposit(confirmed, {"--to", "conf@far.test", "--delivery-report", "C"});
  expect[confirmed] = {{"sink", 1}, {"mailbox:Delivery Report", 1}};

  // From outside the relay networks: an unknown user alone is refused at
  // RCPT, and nothing is sent; every relay form is refused beside a local
  // recipient, who alone gets the message.
  const std::string refused = Token("refused");
  EXPECT_EQ(Session("127.0.0.2", "sender@origin.test", PlainFile(refused, "nobody@mailrelay.test"),
                    {"<nobody@mailrelay.test>"}),
            (std::vector<std::string>{"RCPT 550"}));
  expect[refused] = {};
  const std::string forms = Token("forms");
  const std::vector<std::string> relayForms = {
      "<b@elsewhere.test>", "<nobody@mailrelay.test>", "<bob@mailrelay.test@evil.example>",
      "<victim@\xe9vil.example>", "<" + std::string(1100, 'v') + "@evil.example>",
      "<victim@evil.example> <bob@mailrelay.test>", "<victim%evil.example@mailrelay.test>",
      "<@mailrelay.test:victim@evil.example>", "<evil.example!victim@mailrelay.test>",
      "<victim@evil.example@mailrelay.test>", "<r@far.test>"};
  std::vector<std::string> rcpts = relayForms;
  rcpts.push_back("<carol@mailrelay.test>");
  const auto replies = Session("127.0.0.2", "sender@origin.test", PlainFile(forms, "carol@mailrelay.test"), rcpts);
  ASSERT_EQ(replies.size(), rcpts.size() + 1);
  for (std::size_t i = 0; i < relayForms.size(); ++i) EXPECT_EQ(replies[i], "RCPT 550") << relayForms[i].substr(0, 80);
  EXPECT_EQ(replies[relayForms.size()], "RCPT 250");
  EXPECT_EQ(replies.back(), "DATA 250");
  expect[forms] = {{"mailbox", 1}};

  ExpectEnds({{"", &ledger}}, expect, 240);

  // What arrived in MAIL.BOX is the text as Python decodes it.
  for (const auto& c : kCharsetTexts) {
    std::string t;
    for (const auto& [token, cs] : charsetOf)
      if (cs == c.charset) t = token;
    const auto texts = ledger.MailBoxTexts(t);
    ASSERT_EQ(texts.size(), 1u) << c.charset;
    EXPECT_NE(texts[0].find(c.text), std::string::npos) << c.charset << "\n" << texts[0];
  }
  // The attachments left with their names and bytes, beside the text.
  {
    const auto dumped = ledger.Dumped(out3);
    ASSERT_EQ(dumped.size(), 1u);
    const std::string parsed = Parse(dumped[0]);
    EXPECT_NE(parsed.find("defects: \n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("subject: " + out3 + "\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(out3 + " is the body"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("file: data file.bin 150000 " + binSha + "\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("file: notes.txt " + std::to_string(fs::file_size(txtFile)) + " " + txtSha + "\n"),
              std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("file: Grüße.txt " + std::to_string(fs::file_size(txtFile)) + " " + txtSha + "\n"),
              std::string::npos)
        << parsed;
  }
  // The inbound attachments arrived as files with their bytes, labelled
  // with their names, the text in Body.
  {
    const auto texts = ledger.MailBoxTexts(in2);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Grüße aus 日本"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(" 150000 " + binSha + "\n"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(" " + std::to_string(fs::file_size(txtFile)) + " " + txtSha + "\n"), std::string::npos)
        << texts[0];
    EXPECT_NE(texts[0].find(" report.bin ]"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(" résumé.txt ]"), std::string::npos) << texts[0];
  }
  // The blind copy and nothing else names c@far.test.
  for (const std::string& path : ledger.Dumped(out1)) {
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("X-Rcpt-Args: <c@far.test>") != std::string::npos,
              text.find("\nBcc:") != std::string::npos || text.find("\nBCC:") != std::string::npos)
        << text;
  }
  // One administrator message, about the dead bounce; and every deposited
  // message left SMTP.BOX with its last copy.
  EXPECT_EQ(ledger.OtherDocuments("Memo", {}), 1);
  {
    const std::string out = dir + ".smtpbox";
    RunTool({Bin("tavorn"), "mail", dir, "list", "SMTP.BOX"}, out);
    EXPECT_EQ(ReadFile(out), "");
    std::error_code ec;
    fs::remove(out, ec);
  }
}

// SIGKILL of every task in turn while mail flows both ways: deposited mail
// to a sink and SMTP mail for local users.  A killed task is started again
// with the console's "Start" (a worker by its controller, on demand), the
// controller by a restart of the server.  Every message that was deposited
// or got its 250 ends once per recipient; only a message in flight at a
// kill may end twice.
TEST_F(Roads, EveryTaskKilledInTurnWhileMailFlowsBothWaysLosesNothing) {
  Start();
  RoadLedger ledger(dir, {dump}, dir);
  Expected expect;
  int kills = 0;
  const char* tasks[] = {"xlateout", "sendcontrol", "sendworker", "xlatein", "recvcontrol", "recvworker", "rpt", "mailrelay"};
  for (const char* task : tasks) {
    SCOPED_TRACE(task);
    const std::string name = task;
    for (int i = 0; i < 2; ++i) {
      const std::string out = Token(name + "out" + std::to_string(i));
      Deposit(out, {"--to", "k" + std::to_string(i) + "@far.test"});
      expect[out] = {{"sink", 1}};
    }
    std::vector<std::string> inbound;
    for (int i = 0; i < 2; ++i) inbound.push_back(Token(name + "in" + std::to_string(i)));
    // The inbound mail goes in while the task dies: the first message
    // before the kill, the second after it (tried again until it is taken).
    auto sendIn = [&](const std::string& t) {
      const std::string file = PlainFile(t, "bob@mailrelay.test");
      for (int attempt = 0; attempt < 60; ++attempt) {
        const auto r = Session("127.0.0.1", "sender@origin.test", file, {"<bob@mailrelay.test>"});
        if (!r.empty() && r.back() == "DATA 250") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      return false;
    };
    ASSERT_TRUE(sendIn(inbound[0]));
    expect[inbound[0]] = {{"mailbox", 1}};
    // The task's process: a worker only while it has work, so waited for.
    pid_t victim = 0;
    Eventually(20, [&] {
      const auto v = name == "mailrelay" ? std::vector<pid_t>{Relay()} : Descendants(server.pid(), name);
      victim = v.empty() ? 0 : v[0];
      return victim != 0;
    });
    if (victim == 0) {
      std::fprintf(stderr, "no %s process came up to be killed\n", task);
    } else {
      ASSERT_EQ(kill(victim, SIGKILL), 0);
      ++kills;
      const std::string ended = "(process " + std::to_string(victim) + ") ended";
      if (name == "mailrelay") {
        // The tasks end by themselves once the controller is gone.
        EXPECT_TRUE(Eventually(60, [&] { return Descendants(server.pid(), "").size() <= 1; }));
        QuitServer();
        Start();
      } else if (name != "sendworker" && name != "recvworker") {
        EXPECT_TRUE(Eventually(60, [&] { return ReadFile(dir + "/log.txt").find(ended) != std::string::npos; }))
            << task << " " << victim;
        EXPECT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start"}, log), 0);
      }
    }
    ASSERT_TRUE(sendIn(inbound[1]));
    expect[inbound[1]] = {{"mailbox", 1}};
  }
  ASSERT_GT(kills, 4);
  // At most one duplicate per kill and direction.
  ExpectEnds({{"", &ledger}}, expect, 280, 2 * kills);
}

// Next hops that hang after the connection (never a greeting) and that
// drop the connection after the text (no reply to it), and poison messages
// coming in: the hops' mail is requeued and delivered once they answer
// (one duplicate allowed after the drop), each poison message ends alone
// in one place, and the mail beside and behind them flows.
TEST_F(Roads, HangingAndDroppingHopsAndPoisonMessagesHoldNothingElseUp) {
  // A failed hop is tried again after a minute: time to make it answer.
  SetServerNumber("SMTPRetryInterval", 1);
  // hang.test: the kernel takes the connection, nobody ever speaks.
  const int hanging = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(hanging, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(sinkPort);
  inet_pton(AF_INET, "127.0.0.4", &a.sin_addr);
  ASSERT_EQ(bind(hanging, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(hanging, 8), 0);
  // drop.test: a sink that disconnects at the end of the text, unanswered.
  Process dropping, hangSink, dropSink;
  dropping.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-q", ".", "127.0.0.5:" + std::to_string(sinkPort), "64"}, log);
  ASSERT_TRUE(Eventually(30, [&] { return Listening(sinkPort, "127.0.0.5"); }));
  Start({"MAILRELAY_TEST_GREETING_TIMEOUT=" + std::to_string(kGreetingTimeOut)});
  RoadLedger ledger(dir, {dump}, dir);
  Expected expect;
  const std::string hang = Token("hang"), drop = Token("drop"), beside = Token("beside");
  Deposit(hang, {"--to", "h@hang.test"});
  expect[hang] = {{"sink", 1}};
  Deposit(drop, {"--to", "d@drop.test"});
  expect[drop] = {{"sink", 1}};
  Deposit(beside, {"--to", "n@far.test"});
  expect[beside] = {{"sink", 1}};

  // Poison: a header line of 200 KB, MIME nested 300 deep without ends,
  // base64 that is no base64, NUL bytes, and more Received lines than the
  // hop limit; each followed by ordinary mail.
  std::vector<std::string> poison;
  const std::vector<std::string> bodies = {
      "X-Long: " + std::string(200000, 'x') + "\r\n\r\nbody\r\n",
      [] {
        std::string m = "MIME-Version: 1.0\r\n";
        for (int i = 0; i < 300; ++i)
          m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
        return m + "Content-Type: text/plain\r\n\r\ndeep\r\n";
      }(),
      "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n!!!!====****\r\nQUJD\r\n=QQ\r\n",
      std::string("Content-Type: text/plain\r\n\r\nnul\0here\0\0\r\n", 38),
      [] {
        std::string m;
        for (int i = 0; i < 40; ++i) m += "Received: from h" + std::to_string(i) + ".test by x.test; Thu, 1 Jan 2026 00:00:00 +0000\r\n";
        return m + "\r\nhops\r\n";
      }(),
  };
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string t = Token("poison" + std::to_string(i)), after = Token("after" + std::to_string(i));
    poison.push_back(t);
    const std::string file = dir + "." + t;
    {
      std::ofstream(file, std::ios::binary) << "Subject: " << t << "\r\nFrom: sender@origin.test\r\n" << bodies[i];
    }
    const auto r = Session("127.0.0.1", "sender@origin.test", file, {"<bob@mailrelay.test>"});
    EXPECT_FALSE(r.empty()) << t;
    if (r.empty() || r.back() != "DATA 250") poison.pop_back();  // refused at the door: nothing to find
    EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", PlainFile(after, "bob@mailrelay.test"), {"<bob@mailrelay.test>"}),
              (std::vector<std::string>{"RCPT 250", "DATA 250"}));
    expect[after] = {{"mailbox", 1}};
  }

  // The relay gives up on the silent hop after its greeting time-out, and
  // on the dropping one after the text; then both hops answer.
  ASSERT_TRUE(Eventually(kGreetingTimeOut + 90, [&] {
    const std::string l = ReadFile(dir + "/log.txt");
    return l.find("Bad response from host [hang.test]") != std::string::npos &&
           l.find("Connection failed to host") != std::string::npos;
  })) << ReadFile(dir + "/log.txt");
  close(hanging);
  dropping.Stop();
  hangSink.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-d", dump + "/%M.", "127.0.0.4:" + std::to_string(sinkPort), "64"},
                 log);
  dropSink.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-d", dump + "/%M.", "127.0.0.5:" + std::to_string(sinkPort), "64"},
                 log);
  ExpectEnds({{"", &ledger}}, expect, 240, 1);
  // Each poison message ended in one place, once.
  for (const auto& [t, ends] : ledger.Ends(poison)) {
    EXPECT_EQ(ends.size(), 1u) << t << ": " << Describe(ends);
    std::fprintf(stderr, "poison message %s ended: %s\n", t.c_str(), Describe(ends).c_str());
  }
  EXPECT_EQ(ledger.Ends(poison).size(), poison.size());
  QuitServer();
  hangSink.Stop();
  dropSink.Stop();
}

// A private Postfix beside the relay: the relay's next hop for pf.test
// (delivered into a Maildir) and a relay into the relay for local users.
class RoadsBesidePostfix : public Roads {
 protected:
  std::string pf;
  bool pfUp = false;

  void SetUp() override {
    if (access("/usr/sbin/postfix", X_OK) != 0) GTEST_SKIP() << "needs postfix";
    Roads::SetUp();
  }

  void StartPostfix() {
    pf = dir + ".postfix";
    Process p;
    p.Start({"/bin/sh", Source("tests/peers/postfix_peer.sh"), "start", pf, "127.0.0.6", std::to_string(sinkPort), "pf.test",
             std::to_string(port)},
            log, true);
    std::string line;
    ASSERT_TRUE(p.ReadLine(&line)) << ReadFile(log);
    ASSERT_EQ(line, "ready");
    p.Wait(30);
    pfUp = true;
  }

  void TearDown() override {
    RelayFixture::QuitServer();
    if (pfUp) RunTool({"/bin/sh", Source("tests/peers/postfix_peer.sh"), "stop", pf}, log);
    std::error_code ec;
    if (!pf.empty()) fs::remove_all(pf, ec);
    Roads::TearDown();
  }
};

// Deposited mail with an attachment reaches Postfix's Maildir through the
// relay, whole; plain and MIME mail that Postfix relays to the relay
// arrives in MAIL.BOX.
TEST_F(RoadsBesidePostfix, PostfixAsNextHopAndAsTheSendingRelay) {
  Start();
  StartPostfix();
  RoadLedger ledger(dir, {dump, pf + "/maildir"}, dir);
  Expected expect;
  const std::string out = Token("topf"), binFile = dir + ".bin";
  const std::string sha = RandomFile(binFile, 80000, 5);
  Deposit(out, {"--to", "pat@pf.test", "--cc", "lee@pf.test", "--attach", binFile + "=figures.bin"});
  // Postfix delivers a copy into the Maildir per recipient.
  expect[out] = {{"sink", 1}, {"sink", 1}};

  const std::string plain = Token("viapf"), mime = Token("mimeviapf"), mimeFile = dir + ".mime";
  ASSERT_EQ(RunTool({"/usr/bin/swaks", "--server", "127.0.0.6:" + std::to_string(sinkPort), "--from",
                     "sender@origin.test", "--to", "bob@mailrelay.test", "--header", "Subject: " + plain, "--body",
                     plain + " came through Postfix", "--timeout", "30"},
                    log),
            0)
      << ReadFile(log);
  expect[plain] = {{"mailbox", 1}};
  ASSERT_EQ(RunTool({"/usr/bin/python3", Source("tests/peers/roads_client.py"), "mime", mime, "Grüße über Postfix",
                     mimeFile, binFile + "=figures.bin"},
                    log),
            0);
  ASSERT_EQ(RunTool({"/usr/bin/swaks", "--server", "127.0.0.6:" + std::to_string(sinkPort), "--from",
                     "sender@origin.test", "--to", "bob@mailrelay.test", "--data", "@" + mimeFile, "--timeout", "30"},
                    log),
            0)
      << ReadFile(log);
  expect[mime] = {{"mailbox", 1}};
  ExpectEnds({{"", &ledger}}, expect, 240);
  EXPECT_EQ(RunTool({"/bin/sh", Source("tests/peers/postfix_peer.sh"), "idle", pf}, log), 0);

  const auto kept = ledger.Dumped(out);
  ASSERT_EQ(kept.size(), 2u);
  for (const std::string& k : kept) {
    const std::string parsed = Parse(k);
    EXPECT_NE(parsed.find("defects: \n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("subject: " + out + "\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(out + " is the body"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("file: figures.bin 80000 " + sha + "\n"), std::string::npos) << parsed;
  }
  const auto arrived = ledger.MailBoxTexts(mime);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_NE(arrived[0].find("Grüße über Postfix"), std::string::npos) << arrived[0];
  EXPECT_NE(arrived[0].find(" 80000 " + sha + "\n"), std::string::npos) << arrived[0];
  EXPECT_NE(arrived[0].find(" figures.bin ]"), std::string::npos) << arrived[0];
}

// The data directory on a small memory file system that fills up (needs
// root to mount it).
class RoadsOnASmallDisk : public Roads {
 protected:
  std::string mountPoint;
  bool mounted = false;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a memory file system";
    char tmpl[] = "/tmp/mrroadXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mountPoint = tmpl;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64m") != 0) {
      rmdir(mountPoint.c_str());
      GTEST_SKIP() << "cannot mount a memory file system here";
    }
    mounted = true;
    dataBase = mountPoint + "/data";
    Roads::SetUp();
  }

  void TearDown() override {
    Roads::TearDown();
    if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
    rmdir(mountPoint.c_str());
  }

  // Fills the file system with one file until a write fails.
  void Fill() {
    const int fd = open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 16, 'f');
    for (int i = 0; i < 100000; ++i)
      if (write(fd, block.data(), block.size()) <= 0) break;
    for (int i = 0; i < 100000; ++i)
      if (write(fd, block.data(), 512) <= 0) break;
    close(fd);
  }
};

// While the disk is full, the SMTP side answers 4xx and the conversion
// tasks leave their messages waiting (xlateout ends on the storage
// failure); once space is back and outbound conversion is started again,
// every deposited or accepted message ends once, and nothing was bounced
// for the full disk.
TEST_F(RoadsOnASmallDisk, AFullDiskDelaysMailAndLosesNothing) {
  SetServerNumber("SMTPRetryInterval", 0);
  Start();
  RoadLedger ledger(dir, {dump}, dir);
  Expected expect;
  // Deposited just before the disk fills, so that xlateout meets it full.
  for (int i = 0; i < 3; ++i) {
    const std::string t = Token("before" + std::to_string(i));
    Deposit(t, {"--to", "f" + std::to_string(i) + "@far.test"});
    expect[t] = {{"sink", 1}};
  }
  // Accepted just before the disk fills, and converted only once it is
  // full: xlatein is held meanwhile.
  const auto xlatein = Descendants(server.pid(), "xlatein");
  ASSERT_EQ(xlatein.size(), 1u);
  kill(xlatein[0], SIGSTOP);
  const std::string held = Token("held");
  EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", PlainFile(held, "bob@mailrelay.test"), {"<bob@mailrelay.test>"}),
            (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  expect[held] = {{"mailbox", 1}};
  Fill();
  kill(xlatein[0], SIGCONT);
  int refused = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string t = Token("full" + std::to_string(i));
    const std::string file = dir + ".full" + std::to_string(i);
    {
      // The message file itself lives beside the data directory's disk.
      std::ofstream(file, std::ios::binary) << "Subject: " << t << "\r\n\r\n" << t << "\r\n";
    }
    const auto r = Session("127.0.0.1", "sender@origin.test", file, {"<bob@mailrelay.test>"});
    if (!r.empty() && r.back() == "DATA 250") {
      expect[t] = {{"mailbox", 1}};
    } else {
      ++refused;
      for (const std::string& line : r) EXPECT_EQ(line.find(" 5"), std::string::npos) << line;
      EXPECT_FALSE(r.empty());
    }
    std::vector<std::string> w = {Bin("tavorn"), "mail", dir, "send", "--from", "alice", "--subject", t + "out",
                                  "--body", t, "--to", "g@far.test"};
    if (RunTool(w, log) == 0) expect[t + "out"] = {{"sink", 1}};
  }
  EXPECT_GT(refused, 0) << "every message was taken on a full disk";
  // The tasks meet the full disk for a while: at least 10 s, and until the
  // xlateout that met it has ended (a slow machine takes longer to get there).
  const auto xlateout = Descendants(server.pid(), "xlateout");
  ASSERT_EQ(xlateout.size(), 1u);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  EXPECT_TRUE(Eventually(120, [&] { return Descendants(server.pid(), "xlateout") != xlateout; }))
      << "xlateout never ended on the full disk";
  ASSERT_EQ(unlink((mountPoint + "/filler").c_str()), 0);
  EXPECT_EQ(RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Outbound Conversion"}, log), 0);
  const std::string after = Token("after");
  EXPECT_EQ(Session("127.0.0.1", "sender@origin.test", PlainFile(after, "bob@mailrelay.test"), {"<bob@mailrelay.test>"}),
            (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  expect[after] = {{"mailbox", 1}};
  ExpectEnds({{"", &ledger}}, expect, 240);
  EXPECT_EQ(ledger.OtherDocuments("NonDelivery Report", {}), 0);
  // xlateout ended on the full disk and was started again.  The server's
  // line on its end may itself be lost to the full disk, so its second
  // start is the evidence.
  const std::string serverLog = ReadFile(dir + "/log.txt");
  size_t starts = 0;
  for (size_t at = serverLog.find("xlateout Outbound conversion started"); at != std::string::npos;
       at = serverLog.find("xlateout Outbound conversion started", at + 1))
    ++starts;
  EXPECT_GE(starts, 2u) << serverLog;
}

// A second relay beside the fixture's own, on its own data directory.
struct OtherRelay : RelayFixture {
  void TestBody() override {}
  using RelayFixture::dir, RelayFixture::port, RelayFixture::MakeDataDirectory, RelayFixture::RenameInternetDomain,
      RelayFixture::SetServerNumber, RelayFixture::SetServerText, RelayFixture::StartServer, RelayFixture::TearDown;
};

std::string ShortHostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "localhost";
  std::string h = host;
  h = h.substr(0, h.find('.'));
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return h;
}

// Two relays, each the other's next hop: A (the fixture's, local domain
// mailrelay.test) and B (local domain other.test).  Mail for loop.test,
// local to neither, circles between them.
class TwoRelays : public Roads {
 protected:
  // Received lines a looping message carries when it first comes in.
  static constexpr int kEarlierHops = 11;

  OtherRelay b;

  std::vector<std::string> LoopbackDomains() override {
    const std::string host = ShortHostName();
    return {"mailrelay.test", host + ".mailrelay.test", "other.test", host + ".other.test", "loop.test"};
  }

  void SetUp() override {
    Roads::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    b.MakeDataDirectory();
    b.RenameInternetDomain("mailrelay.test", "other.test");
    b.SetServerNumber("SMTPPollingPeriod", 1);
    SetServerText("SMTP822HeaderOption", "3");
    b.SetServerText("SMTP822HeaderOption", "3");
  }

  void TearDown() override {
    b.TearDown();
    Roads::TearDown();
  }

  void StartBoth() {
    StartServer({"SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort), "SMTP_OPORT=" + std::to_string(b.port)});
    b.StartServer({"SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort), "SMTP_OPORT=" + std::to_string(port)});
  }

  void DepositAt(const std::string& at, const std::string& from, const std::string& token, const std::vector<std::string>& args) {
    std::vector<std::string> w = {Bin("tavorn"), "mail", at, "send", "--from", from, "--subject", token,
                                  "--body-file", BodyFile(token)};
    w.insert(w.end(), args.begin(), args.end());
    ASSERT_EQ(RunTool(w, log), 0) << ReadFile(log);
  }

  std::string BodyFile(const std::string& token) {
    const std::string file = dir + "." + token + ".body";
    std::ofstream(file) << token << " first line\nThe second line of the text.\n";
    return file;
  }
};

// A message from each relay to a user of the other arrives with its
// Subject and text, also encapsulated; a message for loop.test circles
// until its Received lines pass the hop limit, and its sender gets one
// bounce in MAIL.BOX; afterwards nothing circles.
TEST_F(TwoRelays, RoundTripKeepsTheTextAndALoopEndsAtTheHopLimitWithOneBounce) {
  StartBoth();
  RoadLedger a(dir, {dump}, dir), other(b.dir, {}, b.dir);
  Expected expect;
  const std::string toB = Token("toB"), toA = Token("toA"), loop = Token("loop");
  const std::string file = dir + ".bin";
  const std::string sha = RandomFile(file, 70000, 11);
  DepositAt(dir, "alice", toB, {"--to", "bob@other.test", "--attach", file + "=Jahresbericht 2026.bin"});
  expect[toB] = {{"B:mailbox", 1}};
  // The message encapsulated alone (content option 3) and beside its text
  // (option 4): the other relay makes the document of the part (or reads
  // the text) its mail message.
  const std::string encapB = Token("encapB"), bothB = Token("bothB");
  DepositAt(dir, "alice", encapB, {"--to", "bob@other.test", "--mailformat", "E"});
  expect[encapB] = {{"B:mailbox:Memo", 1}};  // the document sent, with its form
  DepositAt(dir, "alice", bothB, {"--to", "bob@other.test", "--mailformat", "B"});
  expect[bothB] = {{"B:mailbox:Memo", 1}};
  DepositAt(b.dir, "carol", toA, {"--to", "bob@mailrelay.test", "--cc", "carol@mailrelay.test"});
  expect[toA] = {{"A:mailbox", 2}};
  // The looping message comes from alice through A's SMTP side, carrying
  // the Received lines of earlier hops already, so that it reaches the
  // limit (more than 15) after a few turns rather than after sixteen.
  {
    std::string text;
    for (int i = 0; i < kEarlierHops; ++i)
      text += "Received: from hop" + std::to_string(i) + ".loop.test by relay.loop.test; Thu, 17 Dec 2026 10:00:0" +
              std::to_string(i % 10) + " +0000\r\n";
    text += "From: alice@mailrelay.test\r\nTo: someone@loop.test\r\nSubject: " + loop + "\r\nMessage-ID: <" + loop +
            "@mailrelay.test>\r\n\r\n" + loop + " circles\r\n";
    const std::string file = dir + "." + loop;
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(Session("127.0.0.1", "alice@" + ShortHostName() + ".mailrelay.test", file, {"<someone@loop.test>"}),
              (std::vector<std::string>{"RCPT 250", "DATA 250"}));
  }
  // The bounce, with the message behind it, in alice's mail.
  expect[loop] = {{"A:mailbox", 1}};
  ExpectEnds({{"A:", &a}, {"B:", &other}}, expect, 280);

  for (auto [ledger, token, subject] : {std::tuple{&other, toB, toB}, std::tuple{&a, toA, toA},
                                        std::tuple{&other, encapB, encapB}, std::tuple{&other, bothB, bothB}}) {
    const auto texts = ledger->MailBoxTexts(token);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(RoadLedger::Item(texts[0], "Subject"), subject);
    EXPECT_NE(texts[0].find(token + " first line\nThe second line of the text."), std::string::npos) << texts[0];
  }
  // The attachment crossed with its bytes and display name; its file name
  // is numbered anew.
  const auto arrived = other.MailBoxTexts(toB);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_NE(arrived[0].find("[attachment att1.bin Jahresbericht 2026.bin ]"), std::string::npos) << arrived[0];
  EXPECT_NE(arrived[0].find("$FILE: att1.bin 70000 " + sha + "\n"), std::string::npos) << arrived[0];
  const auto bounce = a.MailBoxTexts(loop);
  ASSERT_EQ(bounce.size(), 1u);
  EXPECT_NE(RoadLedger::Item(bounce[0], "Recipients").find("Alice Admin"), std::string::npos) << bounce[0];
  EXPECT_EQ(RoadLedger::Item(bounce[0], "From").find("alice"), std::string::npos) << bounce[0];
  // Nothing circles any more: both outbound queues stay empty of work.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::vector<std::string> inFlight;
  a.Ends({loop}, &inFlight);
  other.Ends({loop}, &inFlight);
  EXPECT_TRUE(inFlight.empty()) << inFlight[0];
}

}  // namespace
