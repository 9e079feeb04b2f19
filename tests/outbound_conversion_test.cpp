// Outbound mail end to end: a message deposited by the router stand-in
// (`tavorn mail send`) is converted by xlateout, sent by sendcontrol and
// its workers through dnsmasq on loopback to an smtp-sink that keeps every
// transaction; Python's email parser reads every kept message with no
// defect, every copy carries one Message-ID, only the blind copy a Bcc,
// and the copies differ in nothing else but their Received lines.
#include <regex>
#include <set>

#include "relay_fixture.h"

namespace {

using namespace relaytest;

// What Python's email parser makes of a kept message (xlateout/tests/eml_check.py).
struct Parsed {
  std::string defects;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
  int maxLine = 0;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class OutboundConversion : public RelayFixture {
 protected:
  Process sink, dns;
  std::string dump;
  unsigned short sinkPort = 0, dnsPort = 0;

  void SetUp() override {
    if (access("/usr/sbin/smtp-sink", X_OK) != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0)
      GTEST_SKIP() << "needs smtp-sink (postfix) and dnsmasq";
    if (geteuid() != 0) GTEST_SKIP() << "smtp-sink and dnsmasq run here as root only";
    MakeDataDirectory();
    SetServerTasks("mailrelay Start Outbound");
    sinkPort = FreePort();
    dnsPort = FreePort();
    dump = dir + ".dump";
    fs::create_directories(dump);
    fs::permissions(dump, fs::perms::all);
    sink.Start({"/usr/sbin/smtp-sink", "-u", "postfix", "-d", dump + "/%M.", "127.0.0.2:" + std::to_string(sinkPort), "64"},
               log);
    dns.Start(DnsmasqArgs(dnsPort, {"--mx-host=hop0.test,mx.test,10",
                                     "--mx-host=hop1.test,mx.test,10",
                                     "--host-record=mx.test,127.0.0.2"}),
              log);
  }

  void TearDown() override {
    RelayFixture::TearDown();
    sink.Stop();
    dns.Stop();
    std::error_code ec;
    fs::remove_all(dump, ec);
  }

  void Start(const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"SMTP_IPORT=" + std::to_string(port), "SMTP_RESOLVER=127.0.0.1:" + std::to_string(dnsPort),
                                  "SMTP_OPORT=" + std::to_string(sinkPort)};
    e.insert(e.end(), env.begin(), env.end());
    server.Start({Bin("tavorn"), "server", dir}, log, false, false, e);
  }

  void Send(const std::vector<std::string>& args) {
    std::vector<std::string> w = {Bin("tavorn"), "mail", dir, "send", "--from", "alice"};
    w.insert(w.end(), args.begin(), args.end());
    ASSERT_EQ(RunTool(w, log), 0) << ReadFile(log);
  }

  // The kept messages, each without the sink's own lines in front.
  std::vector<std::string> Kept() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dump, ec)) {
      if (!e.is_regular_file()) continue;
      const std::string text = ReadFile(e.path().string());
      size_t at = 0;
      while (at < text.size() && text.compare(at, 2, "X-") == 0) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        at = nl + 1;
      }
      out.push_back(text.substr(at));
    }
    return out;
  }

  Parsed Parse(const std::string& text) {
    const std::string file = dir + ".eml";
    std::ofstream(file, std::ios::binary) << text;
    Parsed r;
    FILE* pipe = popen(("/usr/bin/python3 " + Source("xlateout/tests/eml_check.py") + " " + file).c_str(), "r");
    if (pipe == nullptr) return r;
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 2) continue;
      const std::string rest = line.substr(2);
      if (line[0] == 'D') r.defects += rest + ";";
      if (line[0] == 'H') {
        const size_t sp = rest.find(' ');
        r.headers[FromHex(rest.substr(0, sp))].push_back(FromHex(sp == std::string::npos ? "" : rest.substr(sp + 1)));
      }
      if (line[0] == 'B') r.body = FromHex(rest);
      if (line[0] == 'M') r.maxLine = std::atoi(rest.c_str());
    }
    return r;
  }

  // Sends one message to two domains with a cc and a bcc and checks what
  // the sink kept; returns the parsed messages.
  std::vector<Parsed> RoundTrip(const std::vector<std::string>& extra, const std::string& subject,
                                const std::vector<std::string>& env = {}) {
    const std::string body = dir + ".body";
    std::ofstream(body) << "First line of the body.\nSecond line.\n";
    std::vector<std::string> args = {"--to", "a@hop0.test", "--to", "b@hop1.test", "--cc", "c@hop0.test",
                                     "--bcc", "d@hop1.test", "--subject", subject, "--body-file", body};
    args.insert(args.end(), extra.begin(), extra.end());
    Send(args);
    Start(env);
    // Three transactions: the shared copy to each domain, the blind copy.
    EXPECT_TRUE(Eventually(120, [&] { return Kept().size() >= 3 && OutboundCount(3) >= 2; }))
        << ReadFile(dir + "/log.txt");
    const std::vector<std::string> kept = Kept();
    EXPECT_EQ(kept.size(), 3u);
    std::vector<Parsed> parsed;
    std::set<std::string> ids;
    int withBcc = 0;
    static const std::regex perCopy("(Received|Bcc|Message-ID): [^\r\n]*(\r?\n[ \t][^\r\n]*)*\r?\n");
    std::set<std::string> common;
    for (const std::string& k : kept) {
      Parsed p = Parse(k);
      EXPECT_EQ(p.defects, "") << k;
      EXPECT_EQ(p.headers["message-id"].size(), 1u) << k;
      if (!p.headers["message-id"].empty()) ids.insert(p.headers["message-id"][0]);
      withBcc += static_cast<int>(p.headers["bcc"].size());
      EXPECT_EQ(p.headers["subject"].size(), 1u);
      if (!p.headers["subject"].empty()) { EXPECT_EQ(p.headers["subject"][0], subject); }
      EXPECT_NE(p.body.find("First line of the body."), std::string::npos) << k;
      EXPECT_NE(p.body.find("Second line."), std::string::npos) << k;
      EXPECT_LE(p.maxLine, 998);
      common.insert(std::regex_replace(k, perCopy, ""));
      parsed.push_back(std::move(p));
    }
    EXPECT_EQ(ids.size(), 2u);  // the shared copy (kept twice) and the blind copy
    EXPECT_EQ(withBcc, 1);
    EXPECT_EQ(common.size(), 1u);
    return parsed;
  }
};

TEST_F(OutboundConversion, MIMEMessageToTwoDomainsWithCcAndBcc) {
  const auto parsed = RoundTrip({}, "Hello from the relay");
  for (const Parsed& p : parsed) EXPECT_EQ(p.headers.count("mime-version"), 1u);
}

TEST_F(OutboundConversion, PlainRFC822Message) {
  const auto parsed = RoundTrip({"--mailformat", "A"}, "Plain text only");
  for (const Parsed& p : parsed) EXPECT_EQ(p.headers.count("mime-version"), 0u);
}

TEST_F(OutboundConversion, LongSubjectWithoutTheI18nLayer) {
  std::ofstream(dir + "/tavorn.ini", std::ios::app) << "SMTP_ENABLE_I18N=0\n";
  std::string subject;
  while (subject.size() < 2000) subject += "word" + std::to_string(subject.size()) + " ";
  subject.pop_back();
  RoundTrip({}, subject);
}

}  // namespace
