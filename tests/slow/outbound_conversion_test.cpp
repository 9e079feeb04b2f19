// Outbound mail end to end: a message deposited by the router stand-in
// (`tavorn mail send`) is converted by xlateout, sent by sendcontrol and
// its workers through dnsmasq on loopback to an smtp-sink that keeps every
// transaction; Python's email parser reads every kept message with no
// defect, every copy carries one Message-ID, only the blind copy a Bcc,
// and the copies differ in nothing else but their Received lines.  Images
// of the body decode to the pixels of the image deposited (PIL), and an
// encapsulated message to a database the core opens as one document.
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "encap_doc.h"
#include "relay_fixture.h"

namespace {

using namespace relaytest;

// A part of a kept message that is not a multipart, decoded.
struct Part {
  std::string type, fileName, description, payload;
  std::string image;  // "FORMAT WxH SHA" when PIL opens it (SHA-256 of its RGB pixels)
};

// What Python's email parser makes of a kept message (xlateout/tests/eml_check.py).
struct Parsed {
  std::string defects;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
  std::string contentType;
  std::map<std::string, std::string> params;
  int maxLine = 0;
  std::vector<Part> parts;
  // Every leaf part: (get_filename(), bytes) of the named ones, (charset,
  // text) of the text ones; without MIME the uuencoded blocks; where 8-bit
  // bytes stand that do not belong there.
  std::vector<std::pair<std::string, std::string>> files, texts;
  std::vector<std::string> uu;
  std::string eightBit;
};

// SHA-256 of the RGB pixels of an image file, as PIL reads it.
std::string PixelDigest(const std::string& file) {
  const std::string cmd = "/usr/bin/python3 -c \"import hashlib,sys; from PIL import Image; "
                          "print(hashlib.sha256(Image.open(sys.argv[1]).convert('RGB').tobytes()).hexdigest())\" " +
                          file;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "";
  char buf[128] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  pclose(pipe);
  std::string out(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A grey PCX of w x h pixels, noisy (so that it compresses badly) or not.
void MakePCX(const std::string& file, int w, int h, bool noise) {
  const std::string cmd = "/usr/bin/python3 -c \"import random,sys; from PIL import Image; random.seed(7); "
                          "w,h=" + std::to_string(w) + "," + std::to_string(h) +
                          "; im=Image.new('L',(w,h)); im.putdata([random.randrange(256) if " +
                          (noise ? "True" : "False") + " else (i*7)%256 for i in range(w*h)]); im.save(sys.argv[1])\" " +
                          file;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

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
    const std::string partDir = dir + ".parts";
    std::ofstream(file, std::ios::binary) << text;
    std::error_code ec;
    fs::remove_all(partDir, ec);
    fs::create_directories(partDir);
    Parsed r;
    FILE* pipe = popen(("/usr/bin/python3 " + Source("xlateout/tests/eml_check.py") + " " + file + " " + partDir).c_str(),
                       "r");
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
      if (line[0] == 'C') r.contentType = rest;
      if (line[0] == 'A') {
        const size_t sp = rest.find(' ');
        r.params[FromHex(rest.substr(0, sp))] = FromHex(sp == std::string::npos ? "" : rest.substr(sp + 1));
      }
      if (line[0] == 'P') {
        std::istringstream f(rest);
        size_t n = 0;
        std::string type, name, desc;
        f >> n >> type >> name >> desc;
        Part p;
        p.type = type;
        p.fileName = name == "-" ? "" : FromHex(name);
        p.description = desc == "-" ? "" : FromHex(desc);
        p.payload = ReadFile(partDir + "/part" + std::to_string(n));
        r.parts.push_back(p);
      }
      if (line[0] == 'F') {
        std::istringstream f(rest);
        std::string type, cte, charset, name, payload;
        f >> type >> cte >> charset >> name >> payload;
        if (name != "-") r.files.emplace_back(FromHex(name), payload == "-" ? "" : FromHex(payload));
      }
      if (line[0] == 'T') {
        const size_t sp = rest.find(' ');
        r.texts.emplace_back(rest.substr(0, sp), sp == std::string::npos || rest.substr(sp + 1) == "-" ? "" : FromHex(rest.substr(sp + 1)));
      }
      if (line[0] == 'U') {
        const size_t sp = rest.find(' ');
        r.uu.push_back(sp == std::string::npos || rest.substr(sp + 1) == "-" ? "" : FromHex(rest.substr(sp + 1)));
      }
      if (line[0] == '8') r.eightBit += rest + ";";
      if (line[0] == 'I') {
        const size_t sp = rest.find(' ');
        const size_t n = std::stoul(rest.substr(0, sp));
        if (n < r.parts.size()) r.parts[n].image = rest.substr(sp + 1);
      }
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

// The encapsulated message alone (with a blind copy) and beside a text
// with an image: each copy parses, the image decodes to the pixels sent,
// the encapsulated part to one document without the envelope.
TEST_F(OutboundConversion, EncapsulatedMessagesAndImages) {
  const std::string small = dir + ".small.pcx", noisy = dir + ".noisy.pcx", body = dir + ".body";
  MakePCX(small, 120, 80, false);
  MakePCX(noisy, 300, 200, true);
  std::ofstream(body) << "First line of the body.\nSecond line.\n";
  Send({"--to", "a@hop0.test", "--bcc", "d@hop1.test", "--subject", "Encapsulated", "--body-file", body,
        "--mailformat", "E"});
  Send({"--to", "b@hop0.test", "--subject", "Both", "--body-file", body, "--image", noisy, "--mailformat", "B",
        "--from-domain", "Sales"});
  Send({"--to", "c@hop1.test", "--subject", "Uuencoded", "--body-file", body, "--image", small, "--mailformat", "A"});
  // A text beyond ASCII as the only part of the first alternative: its
  // charset and transfer encoding label the alternative.
  SetServerText("SMTPLanguageParam", "lt");
  const std::string latin = dir + ".latin";
  std::ofstream(latin) << "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, = und \xc3\xa9t\xc3\xa9.\n";
  Send({"--to", "e@hop1.test", "--subject", "Latin", "--body-file", latin, "--mailformat", "B"});
  Start();
  ASSERT_TRUE(Eventually(120, [&] { return Kept().size() >= 5 && OutboundCount(3) >= 4; }))
      << ReadFile(dir + "/log.txt");
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 5u);
  std::string host;
  std::vector<std::string> encapsulated;
  int seen = 0;
  for (const std::string& kept1 : kept) {
    Parsed p = Parse(kept1);
    // The text with LF line ends, however the sink kept them.
    std::string k = kept1;
    k.erase(std::remove(k.begin(), k.end(), '\r'), k.end());
    EXPECT_EQ(p.defects, "") << k;
    EXPECT_LE(p.maxLine, 998);
    ASSERT_EQ(p.headers["subject"].size(), 1u);
    const std::string subject = p.headers["subject"][0];
    SCOPED_TRACE(subject);
    if (subject == "Encapsulated") {
      ++seen;
      EXPECT_EQ(p.contentType, "application/x-korvel-encap2");
      EXPECT_EQ(p.params.count("x-korvel-encap"), 0u);
      ASSERT_EQ(p.parts.size(), 1u);
      EXPECT_EQ(p.parts[0].fileName, "encap2.qzd");
      encapsulated.push_back(p.parts[0].payload);
      const testsupport::EncapsulatedDoc e = testsupport::ReadEncapsulated(p.parts[0].payload, dir + ".qzd");
      EXPECT_EQ(e.documents, 1);
      EXPECT_EQ(e.forms, 0);
      EXPECT_EQ(e.subject, "Encapsulated");
      EXPECT_TRUE(e.present.at("Body"));
      EXPECT_FALSE(e.present.at("Recipients"));
      EXPECT_FALSE(e.present.at("BlindCopyTo"));
      EXPECT_FALSE(e.present.at("$MAILRELAYOCHState"));
      // Without a FromDomain of its own: the host's domain.
      EXPECT_NE(e.fromDomain.find(".mailrelay.test"), std::string::npos) << e.fromDomain;
      EXPECT_EQ(e.fromDomain.find(' '), std::string::npos) << e.fromDomain;
      host = e.fromDomain;
    } else if (subject == "Both") {
      ++seen;
      EXPECT_EQ(p.contentType, "multipart/alternative");
      EXPECT_EQ(p.params["x-korvel-encap"], "encap3");
      // The text alternative holds the text and the image: a nested multipart.
      EXPECT_NE(k.find("Boundary=\"1__="), std::string::npos);
      ASSERT_EQ(p.parts.size(), 3u);
      EXPECT_EQ(p.parts[0].type, "text/plain");
      EXPECT_NE(p.body.find("First line of the body."), std::string::npos);
      // The PCX type is not in the seeded tables.
      EXPECT_EQ(p.parts[1].type, "application/octet-stream");
      EXPECT_EQ(p.parts[1].description, "");
      EXPECT_EQ(p.parts[1].fileName.rfind(".pcx"), p.parts[1].fileName.size() - 4) << p.parts[1].fileName;
      ASSERT_NE(p.parts[1].image, "");
      EXPECT_EQ(p.parts[1].image.substr(p.parts[1].image.rfind(' ') + 1), PixelDigest(noisy));
      // Larger than one chunk: its base64 text runs on, every line full but the last.
      EXPECT_GT(p.parts[1].payload.size(), 32768u);
      const size_t name = k.find("name=\"" + p.parts[1].fileName);
      ASSERT_NE(name, std::string::npos);
      const size_t from = k.find("\n\n", name) + 2, to = k.find("\n--", from);
      std::istringstream lines(k.substr(from, to - from));
      std::vector<size_t> lengths;
      for (std::string l; std::getline(lines, l);) lengths.push_back(l.size());
      while (!lengths.empty() && lengths.back() == 0) lengths.pop_back();
      ASSERT_GT(lengths.size(), 600u);
      for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], 76u) << i;
      EXPECT_EQ(p.parts[2].type, "application/x-korvel-encap2");
      EXPECT_EQ(p.parts[2].fileName, "encap2.qzd");
      const testsupport::EncapsulatedDoc e = testsupport::ReadEncapsulated(p.parts[2].payload, dir + ".qzd");
      EXPECT_EQ(e.documents, 1);
      EXPECT_EQ(e.forms, 1);  // the form it was rendered with
      EXPECT_EQ(e.subject, "Both");
      encapsulated.push_back("Both " + e.fromDomain);
    } else if (subject == "Latin") {
      ++seen;
      EXPECT_EQ(p.contentType, "multipart/alternative");
      ASSERT_EQ(p.parts.size(), 2u);
      EXPECT_EQ(p.parts[0].type, "text/plain");
      EXPECT_NE(p.body.find("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, = und \xc3\xa9t\xc3\xa9."), std::string::npos) << k;
    } else if (subject == "Uuencoded") {
      ++seen;
      EXPECT_EQ(p.headers.count("mime-version"), 0u);
      const std::regex intro("\\(uuencoded file (cvpc[0-9]+\\.pcx) follows\\)\n\nbegin 644 ([^\n]+)\n");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(k, m, intro)) << k.substr(0, 2000);
      EXPECT_EQ(m[1], m[2]);
      // The block after the begin line decodes (binascii) to the image sent.
      const std::string uu = dir + ".uu", out = dir + ".uu.pcx";
      std::ofstream(uu, std::ios::binary) << k.substr(m.position(0) + m.length(0));
      const std::string cmd = "/usr/bin/python3 -c \"import binascii,sys\nd=b''\nfor l in open(sys.argv[1],'rb').read().split(b'\\n'):\n"
                              "  if l in (b'end', b'\\x60'): break\n  d+=binascii.a2b_uu(l)\nopen(sys.argv[2],'wb').write(d)\" " +
                              uu + " " + out;
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_EQ(PixelDigest(out), PixelDigest(small));
    }
  }
  EXPECT_EQ(seen, 5);
  // Both copies of the message with a blind copy carry the same part.
  ASSERT_EQ(encapsulated.size(), 3u);
  std::sort(encapsulated.begin(), encapsulated.end());
  EXPECT_EQ(encapsulated[0], "Both Sales @ " + host);
  EXPECT_EQ(encapsulated[1], encapsulated[2]);
}

// Attachments and text in every charset plug-in through the running relay,
// under each message format and transfer encoding: every kept message
// parses without a defect, with short lines, 8-bit bytes only in
// parts without a transfer encoding (or in text-only messages); every file
// arrives whole under its name (uuencoded blocks through binascii.a2b_uu),
// the Macintosh file as MacBinary II whose name and CRC (crc_hqx) match;
// texts decode with Python's codecs to the text sent, Latin and Japanese
// as two parts.
TEST_F(OutboundConversion, AttachmentsAndCharsetsOfEveryPlugIn) {
  SetServerText("SMTPLanguageParam", "lt,jp,kr,tw,cn,un");
  std::string random(100000, '\0');
  unsigned x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  const std::string muller = "M\xC3\xBCller.txt";
  struct File {
    std::string path, name, data;
  };
  const std::vector<File> files = {{dir + ".random", "random.bin", random},
                                   {dir + ".empty", "empty.txt", ""},
                                   {dir + ".muller", muller, "Gr\xC3\xBC\xC3\x9F" "e\n"},
                                   {dir + ".one", "same.txt", "the first of two\n"},
                                   {dir + ".two", "same.txt", "the second of two\n"}};
  for (const File& f : files) std::ofstream(f.path, std::ios::binary) << f.data;
  std::ofstream(dir + ".macdata", std::ios::binary) << std::string(300, 'D');
  std::ofstream(dir + ".macres", std::ios::binary) << std::string(50, 'R');
  std::vector<std::string> attach;
  for (const File& f : files) attach.insert(attach.end(), {"--attach", f.path + "=" + f.name});
  attach.insert(attach.end(), {"--attach-mac", dir + ".macdata," + dir + ".macres=mac.txt,TEXT,ttxt"});
  struct Mail {
    std::string subject;
    std::vector<std::string> args;
    bool mime, files, icons;
    std::string body;
  };
  const std::string latin = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87";
  const std::vector<Mail> mails = {
      {"files T", {"--mailformat", "T", "--no-icons"}, true, true, false, latin},
      {"files B icons", {"--encoding", "B"}, true, true, true, latin},
      {"files Q", {"--encoding", "Q", "--no-icons"}, true, true, false, latin},
      {"files U", {"--encoding", "U", "--no-icons"}, false, true, false, latin},
      {"files A", {"--mailformat", "A", "--no-icons"}, false, true, false, latin},
      {"latin japanese", {}, true, false, false, latin + "\n" + japanese},
      {"scripts", {}, true, false, false,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\n"
       "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87\n\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const Mail& m : mails) {
    std::ofstream(dir + ".body") << m.body << "\n";
    std::vector<std::string> args = {"--to", "a@hop0.test", "--subject", m.subject, "--body-file", dir + ".body"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    if (m.files) {
      std::vector<std::string> a = attach;
      // Icons find their files by name: one of the two of one name.
      if (m.icons) a.erase(a.begin() + 8, a.begin() + 10);
      args.insert(args.end(), a.begin(), a.end());
    }
    Send(args);
  }
  Start();
  EXPECT_TRUE(Eventually(180, [&] { return Kept().size() >= mails.size(); })) << ReadFile(dir + "/log.txt");
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), mails.size());
  for (const std::string& k : kept) {
    const Parsed p = Parse(k);
    const std::string subject = p.headers.count("subject") ? p.headers.at("subject")[0] : "";
    const auto m = std::find_if(mails.begin(), mails.end(), [&](const Mail& x) { return x.subject == subject; });
    ASSERT_NE(m, mails.end()) << k;
    SCOPED_TRACE(subject);
    EXPECT_EQ(p.defects, "") << k;
    // (The sink keeps lines with LF alone: the CR LF of the queued copies
    // is checked where they are queued.)
    EXPECT_LE(p.maxLine, 998);
    EXPECT_EQ(p.eightBit, "");
    EXPECT_EQ(p.headers.count("mime-version"), m->mime ? 1u : 0u);
    // The text sent, line by line (MIME: as Python's codecs decode each part).
    std::string text;
    for (const auto& t : p.texts) text += t.second;
    if (m->mime) {
      for (size_t at = 0, nl = 0; at < m->body.size(); at = nl + 1) {
        nl = std::min(m->body.find('\n', at), m->body.size());
        EXPECT_NE(text.find(m->body.substr(at, nl - at)), std::string::npos) << m->body.substr(at, nl - at) << k;
      }
    } else {
      EXPECT_NE(k.find("Gr\xFC\xDF" "e aus K\xF6ln."), std::string::npos) << k;
    }
    if (subject == "latin japanese") {
      std::set<std::string> charsets;
      for (const auto& t : p.texts) if (t.first != "us-ascii") charsets.insert(t.first);
      EXPECT_EQ(charsets.size(), 2u) << k;
    }
    if (!m->files) continue;
    // Every file whole, the Macintosh one as MacBinary II.
    std::multiset<std::string> got, want;
    for (const File& f : files)
      if (!(m->icons && f.path == dir + ".two")) want.insert(m->mime ? f.name + "|" + f.data : f.data);
    std::string mac;
    if (m->mime) {
      for (const auto& [name, bytes] : p.files) {
        if (name == "mac.txt") mac = bytes;
        else got.insert(name + "|" + bytes);
      }
    } else {
      for (const std::string& bytes : p.uu) {
        if (bytes.size() >= 128 && bytes.compare(2, 7, "mac.txt") == 0) mac = bytes;
        else got.insert(bytes);
      }
    }
    EXPECT_TRUE(got == want) << got.size() << " parts for " << want.size();
    ASSERT_GE(mac.size(), 128u + 384 + 128);
    EXPECT_EQ(mac[1], 7);
    EXPECT_EQ(mac.substr(128, 300), std::string(300, 'D'));
    EXPECT_EQ(mac.substr(512, 50), std::string(50, 'R'));
    const std::string hdr = dir + ".machdr";
    std::ofstream(hdr, std::ios::binary) << mac.substr(0, 128);
    FILE* crc = popen(("/usr/bin/python3 -c \"import sys, binascii; d = open(sys.argv[1], 'rb').read(); "
                       "print(binascii.crc_hqx(d[:124], 0) == (d[124] << 8 | d[125]))\" " + hdr).c_str(), "r");
    char answer[16] = {};
    ASSERT_NE(crc, nullptr);
    std::fgets(answer, sizeof answer, crc);
    pclose(crc);
    EXPECT_EQ(std::string(answer), "True\n");
  }
}

TEST_F(OutboundConversion, LongSubjectWithoutTheI18nLayer) {
  std::ofstream(dir + "/tavorn.ini", std::ios::app) << "SMTP_ENABLE_I18N=0\n";
  std::string subject;
  while (subject.size() < 2000) subject += "word" + std::to_string(subject.size()) + " ";
  subject.pop_back();
  RoundTrip({}, subject);
}

// Subjects, display names, attachment names and bodies in every script,
// one relay for the whole table of cases in tests/peers/scripts_matrix.py:
// the script deposits every case and then reads every kept message with
// Python's email package.
TEST_F(OutboundConversion, EveryScriptThroughOneRelay) {
  const std::string work = dir + ".matrix";
  fs::create_directories(work);
  const std::string matrix = "/usr/bin/python3 " + Source("tests/peers/scripts_matrix.py");
  ASSERT_EQ(std::system((matrix + " send " + Bin("tavorn") + " " + dir + " " + work + " >>" + log + " 2>&1").c_str()), 0)
      << ReadFile(log);
  Start();
  const std::string report = dir + ".report";
  const int rc = std::system((matrix + " check " + dump + " 240 >" + report + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << ReadFile(report);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove(report, ec);
}

}  // namespace
