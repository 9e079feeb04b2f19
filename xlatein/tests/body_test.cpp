// MIME bodies converted into MAIL.BOX: multipart levels, text parts in
// "Body", attachments with their bytes, labels and file names, the
// transfer decoders (strict base64 and quoted-printable, uuencode), the
// bounds on hostile bodies and the temporary files of the attachments.
#include <dirent.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ic_fixture.h"

namespace {

using ictest::B64;
using ictest::ICTaskTest;
using ictest::MailDoc;
using ictest::QueuedMsg;
using ictest::QueuedState;
using ictest::RunCommand;
namespace fs = std::filesystem;

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

class Body : public ICTaskTest {
 protected:
  void SetUp() override {
    ICTaskTest::SetUp();
    // Only the body in "Body": part headers and names never reach it.
    Cfg().SMTP822HeaderOption = 3;
  }

  // Queues one message, runs a pass and gives the queued message's state.
  QueuedState Convert(const std::string& text) {
    QueuedMsg q{"s@x.org", {"bob@mailrelay.test"}, text};
    Queue(q);
    EXPECT_EQ(Pass(), NOERROR) << ServerLog();
    auto in = Queued(true);
    return in.empty() ? QueuedState{} : in.back();
  }

  MailDoc Only() {
    auto docs = MailBox();
    EXPECT_EQ(docs.size(), 1u) << ServerLog();
    return docs.empty() ? MailDoc{} : docs[0];
  }

  static std::string Mime(const std::string& type, const std::string& body) {
    return "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "\r\n\r\n" + body;
  }
};

TEST_F(Body, TwoPartMixedWithPreambleAndEpilogue) {
  Begin();
  const std::string data = AllBytes() + AllBytes();
  const QueuedState s = Convert(Mime("multipart/mixed; boundary=\"XX\"",
                                     Crlf("preamble text\n--XX\nContent-Type: text/plain\n\nHello text part.\n"
                                          "--XX\nContent-Type: application/msword; name=\"report.doc\"\n"
                                          "Content-Transfer-Encoding: base64\n\n") +
                                         B64(data) + Crlf("--XX--\nepilogue text\n")));
  EXPECT_EQ(s.state, 8) << ServerLog();
  const MailDoc d = Only();
  const std::string body = d.Text();
  EXPECT_NE(body.find("Hello text part."), std::string::npos);
  EXPECT_EQ(body.find("preamble text"), std::string::npos);
  EXPECT_EQ(body.find("epilogue text"), std::string::npos);
  EXPECT_NE(body.find("report.doc"), std::string::npos);
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].first, "att1.doc");
  EXPECT_EQ(d.files[0].second, data);
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Body, NestedMultipartWithoutCloseDelimiter) {
  Begin();
  const QueuedState s = Convert(Mime("multipart/mixed; boundary=outer",
                                     Crlf("--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
                                          "--inner\nContent-Type: text/plain\n\ninner one\n"
                                          "--outer\nContent-Type: text/plain\n\nouter two\n--outer--\n")));
  EXPECT_EQ(s.state, 8) << ServerLog();
  const std::string body = Only().Text();
  EXPECT_NE(body.find("inner one"), std::string::npos);
  EXPECT_NE(body.find("outer two"), std::string::npos);
}

// A part header that does not parse is logged and read over, whichever
// reason it gives: an empty charset or an empty access-type parameter.
TEST_F(Body, PartHeadersThatDoNotParseAreReadOver) {
  Begin();
  const QueuedState s = Convert(Mime("multipart/mixed; boundary=XX",
                                     Crlf("--XX\nContent-Type: text/plain; charset=\n\nfirst part\n"
                                          "--XX\nContent-Type: text/plain; access-type=\n\nsecond part\n--XX--\n")));
  EXPECT_EQ(s.state, 8) << ServerLog();
  const std::string body = Only().Text();
  EXPECT_NE(body.find("first part"), std::string::npos);
  EXPECT_NE(body.find("second part"), std::string::npos);
}

// A delimiter followed by blanks is one (RFC 2046 5.1.1), and a line
// after it that is no header starts the part's body; a close delimiter
// before any delimiter is read over with the preamble; an empty part
// between two delimiters is no part; a part with only a transfer encoding
// has no type and is an attachment; the CR LF before a delimiter belongs
// to the delimiter.
TEST_F(Body, BoundaryEdges) {
  Begin();
  Convert(Mime("multipart/mixed; boundary=b",
               Crlf("--b\nContent-Type: text/plain\n\nfirst\n--b \t\nstill first\n--b\n--b\n"
                    "Content-Transfer-Encoding: 7bit\n\nno type\nline two\n--b-- \n")));
  Convert(Mime("multipart/mixed; boundary=b", Crlf("--b--\n--b\nContent-Type: text/plain\n\nafter close\n")));
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 2u) << ServerLog();
  const std::string body = docs[0].Text();
  EXPECT_NE(body.find("first"), std::string::npos);
  EXPECT_NE(body.find("still first"), std::string::npos);
  ASSERT_EQ(docs[0].files.size(), 1u);
  EXPECT_EQ(docs[0].files[0].second, "no type\r\nline two");
  EXPECT_NE(docs[1].Text().find("after close"), std::string::npos);
}

// One bad byte does not bounce the message: base64 with a stray character
// or without its padding and a quoted-printable escape that does not decode
// are decoded as far as they can be, and the message is logged with a
// warning naming the part instead of as converted successfully.
TEST_F(Body, TransferEncodings) {
  Begin();
  const std::string qpText = "Content-Transfer-Encoding: quoted-printable\r\n";
  Convert("From: s@x.org\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n" + qpText +
          Crlf("\nsoft=\nbreak trailing   \n=4A=4a done\n"));
  const QueuedState star = Convert(Mime("multipart/mixed; boundary=b",
                                        "--b\r\nContent-Type: application/octet-stream; name=star.bin\r\n"
                                        "Content-Transfer-Encoding: base64\r\n\r\nQUJD*RA\r\n--b--\r\n"));
  const QueuedState badQP = Convert("From: s@x.org\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n" + qpText +
                                    "\r\nend =4\r\n");
  EXPECT_EQ(star.state, 8) << ServerLog();
  EXPECT_EQ(badQP.state, 8) << ServerLog();
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_NE(docs[0].Text().find("softbreak trailing"), std::string::npos);
  EXPECT_NE(docs[0].Text().find("JJ done"), std::string::npos);
  ASSERT_EQ(docs[1].files.size(), 1u);
  EXPECT_EQ(docs[1].files[0].second, "ABCD");
  EXPECT_NE(docs[2].Text().find("end =4"), std::string::npos);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("part 1 (application/octet-stream; name=star.bin, \"star.bin\"): base64 data that does not decode"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("body (text/plain): quoted-printable escapes that do not decode"), std::string::npos) << log;
  EXPECT_EQ(log.find("converted successfully"), log.rfind("converted successfully")) << log;
  EXPECT_TRUE(TempFiles().empty());
}

// The stream decoders read over what does not decode (base64) or keep it
// as it stands (quoted-printable) and say so; only a full output is an
// error.  The base64 rows agree with Python's lenient decoding, except
// that data after a padded group goes on (concatenated encodings) and a
// lone character at the end is dropped; "=" and blanks before a line end
// are a soft line break with transport padding (RFC 2045 6.7 (3)).
TEST_F(Body, StreamDecoders) {
  struct {
    bool qp;
    std::string in;
    std::string out;
    int repaired;
  } rows[] = {
      {false, "QUJD\r\nRA==", "ABCD", 0},
      {false, "QUJDRA=\r\n=", "ABCD", 0},
      {false, "QQ===", "A", 0},
      {false, "QU*JD", "ABC", 1},
      {false, "QUJDRA", "ABCD", 1},
      {false, "QUJDRAE", "ABCD\x01", 1},
      {false, "QUJ", "AB", 1},
      {false, "QUJDR", "ABC", 1},
      {false, "=QUJD", "ABC", 1},
      {false, "QQ==QUI=", "AAB", 0},
      {true, "a  \r\nb", "a\r\nb", 0},
      {true, "a=\r\nb", "ab", 0},
      {true, "a= \t\r\nb", "ab", 0},
      {true, "=4A=4a", "JJ", 0},
      {true, "x=4", "x=4", 1},
      {true, "x=4\r\ny", "x=4\r\ny", 1},
      {true, "=G1", "=G1", 1},
      {true, "a= b", "a= b", 1},
      {true, "a=", "a", 0},
      {true, std::string(100, ' ') + "x", std::string(76, ' ') + "x", 0},
      {true, "tail \t", "tail", 0},
  };
  for (auto& r : rows) {
    ICStreamDecState st{};
    char out[512];
    DWORD room = sizeof out;
    int error = 0;
    // One call per byte: the state carries over from call to call.
    std::string got;
    int flags = 1;
    for (char c : r.in) {
      room = sizeof out;
      (r.qp ? smtp_dec_qp : smtp_dec_base64)(&st, &c, 1, out, &room, flags, &error);
      flags = 0;
      got.append(out, room);
      ASSERT_EQ(error, 0) << r.in;
    }
    room = sizeof out;
    (r.qp ? smtp_dec_qp : smtp_dec_base64)(&st, "", 0, out, &room, flags | 2, &error);
    got.append(out, room);
    EXPECT_EQ(error, 0) << r.in;
    EXPECT_EQ(got, r.out) << r.in;
    EXPECT_EQ(st.repaired, r.repaired) << r.in;
  }
  // A full output is the one error left.
  ICStreamDecState st{};
  char out[2];
  DWORD room = sizeof out;
  int error = 0;
  smtp_dec_base64(&st, "QUJD", 4, out, &room, 1, &error);
  EXPECT_EQ(error, -203);
}

TEST_F(Body, BinHexRuns) {
  // 0x41 0x90 0x05 gives five 0x41; 0x90 0x00 one 0x90; a run first is an error.
  auto encode = [](const std::vector<int>& bytes) {
    static const char a[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string s;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                         (i + 2 < bytes.size() ? bytes[i + 2] : 0);
      for (int k = 3; k >= 0; --k) s += a[v >> (6 * k) & 63];
    }
    return s;
  };
  struct {
    std::vector<int> in;
    std::string out;
    STATUS status;
  } rows[] = {{{0x41, 0x90, 0x05}, "AAAAA", NOERROR},
              {{0x41, 0x90, 0x00}, "A\x90", NOERROR},
              {{0x90, 0x05, 0x41}, "", IC_STS_BINHEX}};
  for (auto& r : rows) {
    ICBinHexState st{};
    smtp_init_binhex_dec_state(&st);
    const std::string line = encode(r.in);
    char out[16];
    DWORD consumed = 0, produced = 0;
    // Room for two bytes at a time: the run goes on in the next call.
    std::string got;
    STATUS err = NOERROR;
    DWORD at = 0;
    for (int guard = 0; guard < 20 && err == NOERROR; ++guard) {
      err = binhexdecode(task, line.data() + at, static_cast<DWORD>(line.size() - at), &consumed, out, 2, &produced, &st);
      got.append(out, produced);
      at += consumed;
      if (at == line.size() && st.pendingRun == 0 && st.queuedN == 0) break;
    }
    EXPECT_EQ(err, r.status);
    if (r.status == NOERROR) {
      EXPECT_EQ(got, r.out);
    }
  }
}

// uuencode of sharutils: a uuencoded MIME part and a block in a plain body
// between two texts give the original bytes and name; a block whose data
// line is broken stays text.
TEST_F(Body, Uuencode) {
  Begin();
  const std::string data = AllBytes() + "tail";
  const std::string src = dir + "/payload.bin";
  std::ofstream(src, std::ios::binary) << data;
  const std::string encoded = dir + "/payload.uue";
  ASSERT_EQ(std::system(("/usr/bin/uuencode " + src + " picture.png > " + encoded).c_str()), 0);
  std::string uue;
  {
    std::ifstream f(encoded);
    std::string line;
    while (std::getline(f, line)) uue += line + "\r\n";
  }
  Convert(Mime("multipart/mixed; boundary=b", Crlf("--b\nContent-Type: application/octet-stream\n"
                                                   "Content-Transfer-Encoding: x-uuencode\n\n") +
                                                  uue + Crlf("trailing data\n--b--\n")));
  Convert(Crlf("From: s@x.org\nSubject: plain\n\nfirst text\n") + uue + Crlf("second text\n"));
  Convert(Crlf("From: s@x.org\nSubject: broken\n\nbefore\nbegin 644 x.bin\n~bad\nend\nafter\n"));
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 3u) << ServerLog();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(docs[i].files.size(), 1u) << i;
    EXPECT_EQ(docs[i].files[0].first, "att1.png");
    EXPECT_EQ(docs[i].files[0].second, data);
    EXPECT_NE(docs[i].Text().find("picture.png"), std::string::npos);
  }
  const std::string plain = docs[1].Text();
  ASSERT_NE(plain.find("first text"), std::string::npos);
  EXPECT_LT(plain.find("first text"), plain.find("picture.png"));
  EXPECT_LT(plain.find("picture.png"), plain.find("second text"));
  EXPECT_TRUE(docs[2].files.empty());
  EXPECT_NE(docs[2].Text().find("begin 644 x.bin"), std::string::npos);
  EXPECT_NE(docs[2].Text().find("after"), std::string::npos);
  EXPECT_TRUE(TempFiles().empty());
}

// Attachments arrive byte for byte as Python's email decodes them:
// quoted-printable parts without the CR LF before the next delimiter,
// base64 with delimiters padded by blanks, without its padding and cut
// short; and the text parts around them.  Python writes the well-formed messages; the
// malformed ones are edited by hand from them.
TEST_F(Body, AttachmentsAsPythonDecodesThem) {
  Begin();
  const std::string script = dir + "/att.py";
  std::ofstream(script) << R"PY(
import base64, email, email.message, email.policy, re
data = bytes(range(256)) * 3 + b'tail'
def make(parts):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m['From'] = 's@x.org'
    m['Subject'] = 'parts'
    m.set_content('text first\n')
    for ct, cte, body in parts:
        maintype, subtype = ct.split('/')
        if isinstance(body, str):
            m.add_attachment(body, subtype=subtype, cte=cte, filename='t.txt')
        else:
            m.add_attachment(body, maintype=maintype, subtype=subtype, cte=cte, filename='f.bin')
    return m.as_bytes()
msgs = [
    make([('text/plain', '7bit', 'seven bit\nlines\n'), ('text/plain', '8bit', 'acht Bit: Grüße\n'),
          ('text/plain', 'quoted-printable', 'qp = text\n ends in a blank \n'),
          ('application/octet-stream', 'base64', data), ('application/octet-stream', 'quoted-printable', data)]),
]
raw = msgs[0]
# Delimiters padded with blanks and tabs.
b = re.search(rb'boundary="([^"]+)"', raw).group(1)
msgs.append(raw.replace(b'--' + b + b'\r\n', b'--' + b + b' \t \r\n').replace(b'--' + b + b'--', b'--' + b + b'--  '))
# Base64 without its padding, and cut short (two characters of a group).
one = make([('application/octet-stream', 'base64', b'AAAA' + data[:10])])
msgs.append(re.sub(rb'=+(\r\n\r\n--)', rb'\1', one))
enc = base64.b64encode(data).decode()
cut = enc[:len(enc) // 4 * 4 - 2]
msgs.append(one.replace(base64.encodebytes(b'AAAA' + data[:10]).replace(b'\n', b'\r\n'), cut.encode() + b'\r\n'))
for raw in msgs:
    m = email.message_from_bytes(raw, policy=email.policy.default)
    files = [p.get_payload(decode=True) for p in m.walk() if p.get_filename() and p.get_content_maintype() != 'text']
    print(base64.b64encode(raw).decode() + '\t' + ' '.join(base64.b64encode(f).decode() for f in files))
)PY";
  const std::string lines = RunCommand("/usr/bin/python3 " + script);
  std::vector<std::vector<std::string>> want;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::ofstream(dir + "/m.b64") << line.substr(0, tab);
    Queue({"s@x.org", {"bob@mailrelay.test"}, RunCommand("base64 -d " + dir + "/m.b64")});
    std::vector<std::string> files;
    std::istringstream f(line.substr(tab + 1));
    std::string one;
    while (f >> one) {
      std::ofstream(dir + "/f.b64") << one;
      files.push_back(RunCommand("base64 -d " + dir + "/f.b64"));
    }
    want.push_back(files);
  }
  ASSERT_EQ(want.size(), 4u) << lines;
  ASSERT_EQ(Pass(), NOERROR);
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), want.size()) << ServerLog();
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_EQ(docs[i].files.size(), want[i].size()) << i << "\n" << docs[i].Text();
    for (size_t k = 0; k < want[i].size(); ++k) EXPECT_TRUE(docs[i].files[k].second == want[i][k]) << i << " " << k;
    EXPECT_NE(docs[i].Text().find("text first"), std::string::npos) << i;
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(docs[i].Text().find("seven bit\nlines"), std::string::npos) << i << docs[i].Text();
    EXPECT_NE(docs[i].Text().find("qp = text\nends in a blank"), std::string::npos) << i << docs[i].Text();
  }
  // The two damaged messages are delivered with a warning each.
  const std::string log = ServerLog();
  size_t warnings = 0;
  for (size_t at = log.find("damaged part(s)"); at != std::string::npos; at = log.find("damaged part(s)", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 2u) << log;
}

// Multiparts that cannot be read as such keep their text: one without a
// boundary parameter, one whose body holds no delimiter (only a close
// delimiter), and parts whose header block ends in a line of blanks or
// without its empty line.  The first two are logged with a warning, not as
// converted successfully.
TEST_F(Body, UnreadableMultipartsKeepTheirText) {
  Begin();
  Convert(Mime("multipart/mixed", Crlf("no boundary text\n--x\nmore words\n")));
  Convert(Mime("multipart/mixed; boundary=b", Crlf("preamble words\n--b--\nafter the close\n")));
  Convert(Mime("multipart/mixed; boundary=b", Crlf("--b\nContent-Type: text/plain\n \t\nblank ended\n"
                                                   "--b\nContent-Type: text/plain\nno empty line\n--b--\n")));
  Convert(Crlf("From: s@x.org\nSubject: blank end\n   \nthe plain body\n"));
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 4u) << ServerLog();
  EXPECT_NE(docs[0].Text().find("no boundary text"), std::string::npos) << docs[0].Text();
  EXPECT_NE(docs[0].Text().find("more words"), std::string::npos) << docs[0].Text();
  EXPECT_NE(docs[1].Text().find("preamble words"), std::string::npos) << docs[1].Text();
  EXPECT_NE(docs[1].Text().find("after the close"), std::string::npos) << docs[1].Text();
  EXPECT_NE(docs[2].Text().find("blank ended"), std::string::npos) << docs[2].Text();
  EXPECT_NE(docs[2].Text().find("no empty line"), std::string::npos) << docs[2].Text();
  EXPECT_NE(docs[3].Text().find("the plain body"), std::string::npos) << docs[3].Text();
  const std::string log = ServerLog();
  EXPECT_NE(log.find("a multipart without a boundary parameter is kept as text"), std::string::npos) << log;
  EXPECT_NE(log.find("no delimiter of the multipart was found"), std::string::npos) << log;
  size_t damaged = 0;
  for (size_t at = log.find("damaged part(s)"); at != std::string::npos; at = log.find("damaged part(s)", at + 1)) ++damaged;
  EXPECT_EQ(damaged, 2u) << log;
}

// Every name that reaches a label or a file name is a safe last path
// element; RFC 2231 names are decoded first.
TEST_F(Body, AttachmentNames) {
  Begin();
  struct {
    std::string param;
    std::string label;
    std::string file;
  } rows[] = {
      {"name=\"report.doc\"", "report.doc", "att1.doc"},
      {"name=\"../../etc/passwd\"", "passwd", "att1.unk"},
      {"name=\"a/b\\\\c:d.txt\"", "d.txt", "att1.txt"},
      {"name=\"..\"", "att1.unk", "att1.unk"},
      {"name=\"=?utf-8?q?=2E=2E=2Fevil=2Esh?=\"", "evil.sh", "att1.sh"},
      {"name=\"x\x01y.bin\"", "xy.bin", "att1.bin"},
      {"name=\"" + std::string(300, 'n') + ".dat\"", std::string(255, 'n'), "att1.unk"},
      {"name*=us-ascii''%2E%2E%2Fcv%20draft.pdf", "cv draft.pdf", "att1.pdf"},
      {"name*0*=utf-8''long%20; name*1=\"name.zip\"", "long name.zip", "att1.zip"},
  };
  for (auto& r : rows)
    Convert(Mime("multipart/mixed; boundary=b", Crlf("--b\nContent-Type: application/octet-stream; ") + r.param +
                                                    Crlf("\n\ndata\n--b--\n")));
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), std::size(rows)) << ServerLog();
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_EQ(docs[i].files.size(), 1u) << rows[i].param;
    EXPECT_EQ(docs[i].files[0].first, rows[i].file) << rows[i].param;
    // The icon carries the attachment file name and the label.
    EXPECT_NE(docs[i].Text().find("[attachment " + rows[i].file + " " + rows[i].label + " ]"), std::string::npos)
        << rows[i].param << "\n" << docs[i].Text();
  }
}

// The file name of a part's or an embedded message's Content-Disposition
// names the attachment; a Content-Type name comes first whichever header
// comes first; a message part other than an embedded message keeps its own
// name; a text part named so becomes a file when text attachments are on.
TEST_F(Body, DispositionNames) {
  Begin();
  OSSetEnvironmentInt("SMTP_TEXTATTACHMENT", 1);
  struct {
    std::string part;
    std::string label;
    std::string file;
  } rows[] = {
      {"Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"scan.pdf\"\n", "scan.pdf",
       "att1.pdf"},
      {"Content-Type: application/octet-stream\nContent-Disposition: attachment;\n filename*=us-ascii''cv%20draft.pdf\n",
       "cv draft.pdf", "att1.pdf"},
      {"Content-Type: application/octet-stream; name=type.bin\nContent-Disposition: attachment; filename=disp.doc\n",
       "type.bin", "att1.bin"},
      {"Content-Disposition: attachment; filename=disp.doc\nContent-Type: application/octet-stream; name=type.bin\n",
       "type.bin", "att1.bin"},
      {"Content-Type: message/delivery-status\nContent-Disposition: attachment; filename=status.txt\n", "status.txt",
       "att1.txt"},
      {"Content-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt\n", "notes.txt", "att1.txt"},
      {"Content-Type: message/rfc822\n\nSubject: inner\nMIME-Version: 1.0\nContent-Type: application/pdf\n"
       "Content-Disposition: attachment; filename=inner.pdf\n",
       "inner.pdf", "att1.pdf"},
  };
  for (auto& r : rows)
    Convert(Mime("multipart/mixed; boundary=b", Crlf("--b\n" + r.part + "\ndata\n--b--\n")));
  OSSetEnvironmentInt("SMTP_TEXTATTACHMENT", 0);
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), std::size(rows)) << ServerLog();
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_EQ(docs[i].files.size(), 1u) << rows[i].part << docs[i].Text();
    EXPECT_EQ(docs[i].files[0].first, rows[i].file) << rows[i].part;
    EXPECT_NE(docs[i].Text().find("[attachment " + rows[i].file + " " + rows[i].label + " ]"), std::string::npos)
        << rows[i].part << "\n" << docs[i].Text();
  }
}

// Attachments are numbered in order within their message; a work
// directory whose path leaves no room for the file name fails the message
// with 14250 and makes no file.
TEST_F(Body, AttachmentNumbersAndWorkDirectory) {
  std::string deep = dir;
  for (char c : {'a', 'b', 'c'}) {
    deep += "/" + std::string(90, c);
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  Begin();
  const std::string three = Mime("multipart/mixed; boundary=n",
                                 Crlf("--n\nContent-Type: image/gif; name=a.gif\n\none\n"
                                      "--n\nContent-Type: text/plain\n\ntext between\n"
                                      "--n\nContent-Type: application/pdf; name=b.pdf\n\ntwo\n"
                                      "--n\nContent-Type: audio/basic; name=c.au\n\nthree\n--n--\n"));
  EXPECT_EQ(Convert(three).state, 8) << ServerLog();
  std::snprintf(ICState(task)->cfg->SMTPWork, sizeof ICState(task)->cfg->SMTPWork, "%s/", deep.c_str());
  const QueuedState s = Convert(three);
  EXPECT_EQ(s.state, 9);
  EXPECT_EQ(s.reason, IC_STS_TEMPFILE);
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].files.size(), 3u);
  EXPECT_EQ(docs[0].files[0].first, "att1.gif");
  EXPECT_EQ(docs[0].files[1].first, "att2.pdf");
  EXPECT_EQ(docs[0].files[2].first, "att3.au");
  EXPECT_EQ(docs[0].files[2].second, "three");
  EXPECT_TRUE(fs::is_empty(deep));
}

// Hostile bodies convert or fail their one message with their own reason,
// and leave no temporary file.
TEST_F(Body, Bounds) {
  Begin();
  std::string deep;
  for (int i = 0; i < IC_MAX_MIME_DEPTH + 8; ++i)
    deep += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
            "\r\n\r\n";
  deep += "--b" + std::to_string(IC_MAX_MIME_DEPTH + 8) + "\r\n\r\ntext\r\n";
  const QueuedState deepState = Convert(Mime("multipart/mixed; boundary=b0", deep));
  std::string many;
  for (DWORD i = 0; i <= IC_MAX_PARTS; ++i) many += "--m\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n";
  const QueuedState manyState = Convert(Mime("multipart/mixed; boundary=m", many + "--m--\r\n"));
  std::string header = "--h\r\nContent-Type: text/plain\r\n";
  for (int i = 0; i < 2000; ++i) header += "Content-Description: " + std::string(60, 'd') + "\r\n";
  const QueuedState headerState = Convert(Mime("multipart/mixed; boundary=h", header + "\r\nx\r\n--h--\r\n"));
  const std::string longLine(20 * 1024, 'L');
  const QueuedState longState = Convert(Mime("multipart/mixed; boundary=l",
                                             "--l\r\nContent-Type: text/plain\r\n\r\n" + longLine +
                                                 "\r\n--l\r\nContent-Type: application/octet-stream\r\n\r\n" + longLine +
                                                 "\r\n--l--\r\n"));
  EXPECT_EQ(deepState.state, 9);
  EXPECT_EQ(deepState.reason, IC_STS_TOO_DEEP);
  EXPECT_EQ(manyState.state, 9);
  EXPECT_EQ(manyState.reason, IC_STS_TOO_MANY_PARTS);
  EXPECT_EQ(headerState.state, 9);
  EXPECT_EQ(headerState.reason, IC_STS_PART_HEADER);
  EXPECT_EQ(longState.state, 8) << ServerLog();
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 1u);
  ASSERT_EQ(docs[0].files.size(), 1u);
  EXPECT_EQ(docs[0].files[0].second, longLine);
  EXPECT_NE(docs[0].Text().find(std::string(1000, 'L')), std::string::npos);
  EXPECT_TRUE(TempFiles().empty());
}

// Decoded bytes are counted per message up to the bound, without a wrap.
TEST_F(Body, DecodedBytesBound) {
  Begin();
  MsgState& ms = ICState(task)->ms;
  ms.decodedTotal = IC_MAX_DECODED - 10;
  EXPECT_EQ(ICCountDecoded(task, 10), NOERROR);
  EXPECT_EQ(ICCountDecoded(task, 1), IC_STS_DECODED);
  ms.decodedTotal = 5;
  EXPECT_EQ(ICCountDecoded(task, 0xFFFFFFFFu), IC_STS_DECODED);
}

// A BinHex run bomb: a small stream whose runs decode to more bytes than a
// message may decode fails its message with 14258 and leaves no file.
TEST_F(Body, BinHexRunBomb) {
  OSSetEnvironmentInt("SMTP_ENABLE_MAC", 1);
  Begin();
  auto crc16 = [](const std::string& b) {
    unsigned crc = 0;
    for (unsigned char c : b) {
      crc ^= c << 8;
      for (int k = 0; k < 8; ++k) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return crc & 0xFFFF;
  };
  auto be = [](DWORD v, int n) {
    std::string s;
    for (int k = n - 1; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
    return s;
  };
  // Header: name "bomb", version 0, type, creator, flags, forks.
  std::string header = std::string(1, 4) + "bomb" + std::string(1, 0) + "TEXTttxt" + be(0, 2) + be(1000, 4) + be(0, 4);
  header += be(crc16(header + be(0, 2)), 2);
  // The stream escapes a literal 0x90; the data: one byte and runs of 255.
  std::string stream;
  for (char c : header) stream += c == '\x90' ? std::string("\x90\x00", 2) : std::string(1, c);
  stream += 'A';
  const DWORD runs = IC_MAX_DECODED / 254 + 16;
  for (DWORD i = 0; i < runs; ++i) stream += "\x90\xff";
  static const char a[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string hqx = "(This file must be converted with BinHex 4.0)\r\n:";
  size_t col = 1;
  for (size_t i = 0; i < stream.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(stream[i]) << 16 |
                       (i + 1 < stream.size() ? static_cast<unsigned char>(stream[i + 1]) << 8 : 0) |
                       (i + 2 < stream.size() ? static_cast<unsigned char>(stream[i + 2]) : 0);
    for (int k = 3; k >= 0; --k) {
      hqx += a[v >> (6 * k) & 63];
      if (++col == 64) {
        hqx += "\r\n";
        col = 0;
      }
    }
  }
  hqx += ":\r\n";
  const QueuedState s = Convert(Mime("multipart/mixed; boundary=b",
                                     "--b\r\nContent-Type: application/mac-binhex40; name=bomb.hqx\r\n\r\n" + hqx +
                                         "--b--\r\n"));
  OSSetEnvironmentInt("SMTP_ENABLE_MAC", 0);
  EXPECT_EQ(s.state, 9) << ServerLog();
  EXPECT_EQ(s.reason, IC_STS_DECODED);
  EXPECT_TRUE(MailBox().empty());
  EXPECT_TRUE(TempFiles().empty());
}

// An encapsulation of type 1 is read over and the parts after it are
// converted; a multipart/alternative marked encap1 converts its readable
// alternative and logs 14209.
TEST_F(Body, Encap1ReadOver) {
  Begin();
  Convert(Mime("multipart/mixed; boundary=e", Crlf("--e\nContent-Type: application/x-korvel-encap1; name=encap1.qzd\n"
                                                   "Content-Transfer-Encoding: base64\n\nAAAA\n"
                                                   "--e\nContent-Type: text/plain\n\nafter encap1\n--e--\n")));
  Convert(Mime("multipart/alternative; boundary=a; x-korvel-encap=encap1",
               Crlf("--a\nContent-Type: text/plain\n\nreadable alternative\n"
                    "--a\nContent-Type: application/x-korvel-encap1\n\nAAAA\n--a--\n")));
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].state, 8);
  EXPECT_EQ(in[1].state, 8);
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[0].Text().find("after encap1"), std::string::npos);
  EXPECT_TRUE(docs[0].files.empty());
  EXPECT_NE(docs[1].Text().find("readable alternative"), std::string::npos);
  EXPECT_NE(ServerLog().find(std::string(TXT_ENCAP1_ALTERNATIVE.wording)), std::string::npos) << ServerLog();
}

// Temporary files a killed run left are removed at the next start; other
// files of the work directory stay.
TEST_F(Body, StaleTempFilesRemovedAtStart) {
  const std::string work = Cfg().SMTPWork;
  const std::string stale = work + "/" + IC_TEMP_PREFIX + "1234-5.tmp";
  const std::string other = work + "/" + IC_TEMP_PREFIX + "keep-me";
  std::ofstream(stale) << "left";
  std::ofstream(other) << "mine";
  Begin();
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(access(other.c_str(), F_OK), 0);
}

}  // namespace
