// Line ends on the wire, end to end.  Mail holding bare CRs and LFs, a
// second transaction hidden behind "<CR>.<CR>" and the other forms of a
// false end of the text is sent raw into the running relay; it leaves as
// relayed mail and as a bounce that carries it to a next hop that keeps
// every byte it receives (scripted_smtp.py).  There every line ends in
// CR LF, every line that starts with a dot is stuffed, and each message is
// the one transaction it was here.  Run with the text stored repaired (the
// default) and stored as received (strict syntax, as text stored before
// the repair was).  A message too large gets 552 and its session is still
// logged as completed.
#include "relay_fixture.h"

namespace {

using namespace relaytest;

// One transaction as the next hop received it.
struct Transaction {
  std::string mailFrom;   // the MAIL command line
  std::string text;       // the message text, dot-stuffed, up to its end line
};

// The transactions of a stream of sessions: command lines end at CR LF, a
// message text at CR LF "." CR LF.
std::vector<Transaction> Transactions(const std::string& raw) {
  std::vector<Transaction> out;
  std::string mailFrom;
  std::size_t at = 0;
  for (;;) {
    const std::size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::string line = raw.substr(at, eol - at);
    at = eol + 2;
    if (line.rfind("MAIL FROM:", 0) == 0) mailFrom = line;
    if (line != "DATA") continue;
    const std::size_t end = raw.find("\r\n.\r\n", at);
    if (end == std::string::npos) break;
    out.push_back({mailFrom, raw.substr(at, end + 2 - at)});
    at = end + 5;
  }
  return out;
}

// Offsets of CRs not followed by LF and of LFs not preceded by CR.
std::vector<std::size_t> BareLineEnds(const std::string& raw) {
  std::vector<std::size_t> bare;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if ((raw[i] == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n')) ||
        (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')))
      bare.push_back(i);
  return bare;
}

// The text with the stuffed dots removed; "!" first when a line starts
// with a single dot (an end of the text for any reader).
std::string Unstuffed(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find("\r\n", at);
    eol = eol == std::string::npos ? text.size() : eol + 2;
    std::string line = text.substr(at, eol - at);
    if (!line.empty() && line[0] == '.') {
      if (line.size() < 2 || line[1] != '.') return "!" + out;
      line.erase(0, 1);
    }
    out += line;
    at = eol;
  }
  return out;
}

class LineEnds : public RelayFixture, public ::testing::WithParamInterface<bool> {
 protected:
  Process hop, dns;
  unsigned short hopPort = 0, dnsPort = 0;
  std::string hopLog;

  void SetUp() override {
    if (access("/usr/sbin/dnsmasq", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
      GTEST_SKIP() << "needs dnsmasq and /usr/bin/python3";
    if (geteuid() != 0) GTEST_SKIP() << "dnsmasq runs here as root only";
    MakeDataDirectory();
    SetServerNumber("SMTPPollingPeriod", 1);
    {
      std::ofstream ini(dir + "/tavorn.ini", std::ios::app);
      ini << "MAILRELAY_MAX_MESSAGE_SIZE=65536\n";
      if (GetParam()) ini << "MAILRELAY_STRICT_821LINE_SYNTAX=1\n";
    }
    hopPort = FreePort(2);
    dnsPort = FreePort();
    hopLog = dir + ".hop";
    std::ofstream(dir + ".hop.json") << "{\"raw\": true}";
    hop.Start({"/usr/bin/python3", Source("smtpout/tests/scripted_smtp.py"), "127.0.0.2", std::to_string(hopPort),
               dir + ".hop.json", hopLog},
              log);
    dns.Start(DnsmasqArgs(dnsPort, {"--mx-host=far.test,mx.far.test,10", "--host-record=mx.far.test,127.0.0.2"}), log);
    ASSERT_TRUE(Eventually(30, [&] { return Listening(hopPort, "127.0.0.2"); }));
    StartServer({"SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort), "SMTP_OPORT=" + std::to_string(hopPort)});
  }

  void TearDown() override {
    RelayFixture::TearDown();
    hop.Stop();
    dns.Stop();
    std::error_code ec;
    for (const char* s : {".hop", ".hop.json", ".hop.raw", ".hop.data"}) fs::remove(dir + s, ec);
  }
};

TEST_P(LineEnds, OnlyCrLfLeavesAndEveryMessageStaysOne) {
  // A second transaction behind "<CR>.<CR>", ended the same way.
  const std::string smuggled =
      "hello\r.\rMAIL FROM:<ceo@mailrelay.test>\r\nRCPT TO:<victim@far.test>\r\nDATA\r\n"
      "Subject: forged\r\n\r\nforged\r.\rQUIT\r\n";
  struct Message {
    std::string token, from, to, text;
  };
  std::vector<Message> messages = {
      {"tksmuggled", "sender@origin.test", "r@far.test",
       "Subject: tksmuggled\r\nX-Bare: one\rtwo\nthree\r\n\r\n" + smuggled},
      {"tkbounced", "victim@far.test", "nobody@mailrelay.test", "Subject: tkbounced\r\n\r\n" + smuggled},
  };
  const char* forms[] = {"\n.\n", "\r.\r", "\n.\r\n", "\r\n.\n", "\r.\r\n"};
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const std::string token = "tkform" + std::to_string(i);
    messages.push_back({token, "sender@origin.test", "r@far.test",
                        "Subject: " + token + "\r\n\r\na" + forms[i] + "MAIL FROM:<ceo@mailrelay.test>\r\n"});
  }
  std::string session = "HELO client.test\r\n";
  for (const Message& m : messages)
    session += "MAIL FROM:<" + m.from + ">\r\nRCPT TO:<" + m.to + ">\r\nDATA\r\n" + m.text + ".\r\n";
  const std::string replies = Converse(port, session + "QUIT\r\n");
  int received = 0;
  for (std::size_t at = 0; (at = replies.find("250 Message received OK.", at)) != std::string::npos; ++at)
    ++received;
  EXPECT_EQ(received, static_cast<int>(messages.size())) << replies;

  // Too large: 552, and the session goes on to its QUIT.
  const std::string big = "HELO client.test\r\nMAIL FROM:<sender@origin.test>\r\nRCPT TO:<r@far.test>\r\nDATA\r\n" +
                          std::string(100, 'x') + "\r\n" + std::string(70000, 'y') + "\r\n.\r\nNOOP\r\nQUIT\r\n";
  const std::string refused = Converse(port, big);
  EXPECT_NE(refused.find("552 Message size exceeds fixed maximum message size\r\n250 OK\r\n221"), std::string::npos)
      << refused;

  // Every message once at the hop: each relayed, and the bounce (from the
  // null sender) carrying the original.
  std::vector<Transaction> got;
  const bool all = Eventually(120, [&] {
    got = Transactions(ReadFile(hopLog + ".raw"));
    return got.size() >= messages.size();
  });
  ASSERT_TRUE(all) << got.size() << " transactions\n" << ReadFile(dir + "/log.txt");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string raw = ReadFile(hopLog + ".raw");
  got = Transactions(raw);
  ASSERT_EQ(got.size(), messages.size()) << raw;

  const std::vector<std::size_t> bare = BareLineEnds(raw);
  EXPECT_TRUE(bare.empty()) << bare.size() << " bare CR or LF, the first at " << bare[0] << ": "
                            << raw.substr(bare[0] > 40 ? bare[0] - 40 : 0, 80);
  for (const Message& m : messages) {
    int found = 0;
    for (const Transaction& t : got) {
      const std::string text = Unstuffed(t.text);
      if (text.find("Subject: " + m.token + "\r\n") == std::string::npos) continue;
      ++found;
      EXPECT_NE(text[0], '!') << m.token << ": a line with a single dot\n" << t.text;
      EXPECT_EQ(t.mailFrom, m.to == "nobody@mailrelay.test" ? "MAIL FROM:<>" : "MAIL FROM:<" + m.from + ">")
          << m.token;
      // What followed the false end is text of this message.
      EXPECT_NE(text.find("MAIL FROM:<ceo@mailrelay.test>\r\n"), std::string::npos) << m.token << "\n" << text;
    }
    EXPECT_EQ(found, 1) << m.token;
  }
  for (const Transaction& t : got) EXPECT_EQ(t.mailFrom.find("ceo@"), std::string::npos) << t.mailFrom;

  // Both sessions completed, the one with the 552 too (the listener's
  // probes at the start send nothing and are failed sessions).
  const std::string serverLog = ReadFile(dir + "/log.txt");
  int completed = 0;
  for (std::size_t at = 0; (at = serverLog.find("SMTP session has completed.", at)) != std::string::npos; ++at)
    ++completed;
  EXPECT_EQ(completed, 2) << serverLog;
}

INSTANTIATE_TEST_SUITE_P(StoredText, LineEnds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "AsReceived" : "Repaired"; });

}  // namespace
