// Embedded and encapsulated messages converted into MAIL.BOX: the header
// block of a message/rfc822 part in "Body" and its body converted as MIME
// only with its own MIME-Version; a header block cut by the end of its part;
// external-body references as URL texts; an encapsulated document that
// becomes the message without its own recipients, and one that is not a
// database kept as an attachment; no temporary file left.
#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "encapsulate.h"
#include "ic_fixture.h"
#include "mailmsg.h"

namespace {

using ictest::B64;
using ictest::ICTaskTest;
using ictest::MailDoc;
using ictest::QueuedMsg;
using ictest::QueuedState;

class Embedded : public ICTaskTest {
 protected:
  void SetUp() override {
    ICTaskTest::SetUp();
    Cfg().SMTP822HeaderOption = 3;
  }

  QueuedState Convert(const std::string& text, const std::vector<std::string>& to = {"bob@mailrelay.test"}) {
    QueuedMsg q{"s@x.org", to, text};
    Queue(q);
    EXPECT_EQ(Pass(), NOERROR) << ServerLog();
    auto in = Queued(true);
    return in.empty() ? QueuedState{} : in.back();
  }

  static std::string Mime(const std::string& type, const std::string& body) {
    return "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: outer\r\nMIME-Version: 1.0\r\nContent-Type: " +
           type + "\r\n\r\n" + body;
  }

  MailDoc Only() {
    auto docs = MailBox();
    EXPECT_EQ(docs.size(), 1u) << ServerLog();
    return docs.empty() ? MailDoc{} : docs[0];
  }

  static bool InOrder(const std::string& text, const std::vector<std::string>& words) {
    size_t at = 0;
    for (const std::string& w : words) {
      at = text.find(w, at);
      if (at == std::string::npos) return false;
      at += w.size();
    }
    return true;
  }
};

const char kEmbeddedPlain[] =
    "From: Alice <alice@example.org>\r\nSubject: the embedded one\r\n\r\n"
    "Embedded plain body.\r\nbegin 644 inner.bin\r\n#86)C\r\n`\r\nend\r\nAfter the block.\r\n";

const char kEmbeddedMime[] =
    "From: Carol <carol@example.org>\r\nSubject: embedded MIME\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=inner\r\n\r\n"
    "--inner\r\nContent-Type: text/plain\r\n\r\nInner text part.\r\n"
    "--inner\r\nContent-Type: application/octet-stream; name=\"inner.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "SGVsbG8=\r\n--inner--\r\n";

// One row per shape of embedded message; the header text, the text of its
// body and its attachments, and what follows it in the enclosing multipart.
TEST_F(Embedded, HeadersAndBodies) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> inOrder;
    std::vector<std::string> absent;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"plain body, uuencode detected",
       Mime("message/rfc822", kEmbeddedPlain),
       {"MESSAGE/RFC822 Headers", "Subject: the embedded one", "Embedded plain body.", "After the block."},
       {"begin 644"},
       {{"att1.bin", "abc"}}},
      {"own MIME-Version and a multipart",
       Mime("message/rfc822", kEmbeddedMime),
       {"Subject: embedded MIME", "Inner text part."},
       {"--inner"},
       {{"att1.dat", "Hello"}}},
      {"in a mixed, followed by a text part",
       Mime("multipart/mixed; boundary=outer",
            std::string("--outer\r\nContent-Type: text/plain\r\n\r\nBefore.\r\n--outer\r\nContent-Type: message/rfc822\r\n\r\n") +
                kEmbeddedMime + "--outer\r\nContent-Type: text/plain\r\n\r\nAfter the message.\r\n--outer--\r\n"),
       {"Before.", "Subject: embedded MIME", "Inner text part.", "After the message."},
       {},
       {{"att1.dat", "Hello"}}},
      {"plain body in a mixed, followed by a part",
       Mime("multipart/mixed; boundary=outer",
            std::string("--outer\r\nContent-Type: message/rfc822\r\n\r\n") + kEmbeddedPlain +
                "--outer\r\nContent-Type: text/plain\r\n\r\nLast part.\r\n--outer--\r\n"),
       {"Subject: the embedded one", "After the block.", "Last part."},
       {"--outer"},
       {{"att1.bin", "abc"}}},
      {"a digest's parts without headers",
       Mime("multipart/digest; boundary=d",
            "--d\r\n\r\nSubject: first digest message\r\n\r\nFirst body.\r\n"
            "--d\r\n\r\nSubject: second digest message\r\n\r\nSecond body.\r\n--d--\r\n"),
       {"Subject: first digest message", "First body.", "Subject: second digest message", "Second body."},
       {},
       {}},
      {"header cut by the end of its part",
       Mime("multipart/mixed; boundary=outer",
            "--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: cut short\r\nX-Note: no blank line\r\n"
            "--outer\r\nContent-Type: text/plain\r\n\r\nStill converted.\r\n--outer--\r\n"),
       {"Subject: cut short", "X-Note: no blank line", "Still converted."},
       {},
       {}},
      {"header cut by the end of the body",
       Mime("message/rfc822", "Subject: only a header\r\nX-Last: line\r\n"),
       {"Subject: only a header", "X-Last: line"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Begin();
    EXPECT_EQ(Convert(c.text).state, 8) << ServerLog();
    const MailDoc d = Only();
    const std::string text = d.Text();
    EXPECT_TRUE(InOrder(text, c.inOrder)) << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
    EXPECT_EQ(d.files, c.files);
    EXPECT_TRUE(TempFiles().empty());
  }
}

// External-body references: the FTP URL, or an empty text when the access
// type has no URL or the URL would pass its 1,024 bytes.
TEST_F(Embedded, ExternalBodyReferences) {
  const std::string longName(1100, 'n');
  struct Case {
    const char* params;
    const char* url;  // null: no URL in "Body"
    WORD state;
  } cases[] = {
      {"access-type=anon-ftp; site=ftp.example.org; directory=pub/docs; name=file.txt", "ftp://ftp.example.org/pub/docs/file.txt", 8},
      {"access-type=ftp; site=ftp.example.org; name=file.txt", "ftp://ftp.example.org/file.txt", 8},
      {"access-type=url; url=\"http://example.org/x\"", nullptr, 8},
      {"access-type=anon-ftp; site=ftp.example.org", nullptr, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    TearDown();
    SetUp();
    Begin();
    const QueuedState s = Convert(Mime(std::string("message/external-body; ") + c.params,
                                       "Content-Type: text/plain\r\n\r\nignored phantom body\r\n"));
    EXPECT_EQ(s.state, c.state) << ServerLog();
    if (c.state != 8) continue;
    const std::string text = Only().Text();
    if (c.url) {
      EXPECT_NE(text.find(c.url), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("ftp://"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("phantom"), std::string::npos) << text;
  }
  TearDown();
  SetUp();
  Begin();
  EXPECT_EQ(Convert(Mime("message/external-body; access-type=anon-ftp; site=ftp.example.org; name=" + longName,
                         "\r\n"))
                .state,
            8)
      << ServerLog();
  EXPECT_EQ(Only().Text().find("ftp://"), std::string::npos);
  EXPECT_NE(ServerLog().find("longer than 1023 bytes"), std::string::npos);
}

// An encapsulated document from the Internet becomes the message, but its
// recipients come from the envelope only: the "Recipients" and routing items
// it carried are gone.  A part that is no database is an attachment.
// A one-document database file whose document carries a Subject, a
// Recipients list and routing items of its own.
std::string Capsule(const std::string& dir) {
  HANDLE mailbox = NULLHANDLE, src = NULLHANDLE;
  EXPECT_EQ(MailOpenMessageFile("MAIL.BOX", &mailbox), NOERROR);
  EXPECT_EQ(MailCreateMessage(mailbox, &src), NOERROR);
  ZDBItemSetText(src, "Subject", "from inside the capsule", 0xFFFF);
  ZDBItemSetText(src, "Form", "Memo", 0xFFFF);
  ZDBItemCreateTextList(src, "Recipients", "intruder@elsewhere.example", 0xFFFF);
  ZDBItemSetText(src, "SMTPOriginator", "spoofed@elsewhere.example", 0xFFFF);
  ZDBItemSetText(src, "RouteServers", "CN=Evil/O=Elsewhere", 0xFFFF);
  const std::string path = dir + "/capsule.qzd";
  EXPECT_EQ(Encapsulate2(src, path.c_str(), nullptr, 0), NOERROR);
  MailCloseMessage(src);
  MailCloseMessageFile(mailbox);
  std::ifstream in(path, std::ios::binary);
  const std::string capsule((std::istreambuf_iterator<char>(in)), {});
  ::unlink(path.c_str());
  for (const char* side : {"-wal", "-shm", "-lock"}) ::unlink((path + side).c_str());
  return capsule;
}

TEST_F(Embedded, EncapsulatedDocuments) {
  Begin();
  const std::string capsule = Capsule(dir);
  const std::string encap2 = "Content-Type: application/x-korvel-encap2; name=\"encap2.qzd\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" + B64(capsule);
  EXPECT_EQ(Convert(Mime("multipart/alternative; boundary=a; x-korvel-encap=encap3",
                         "--a\r\nContent-Type: text/plain\r\n\r\nThe readable rendering.\r\n--a\r\n" + encap2 +
                             "--a--\r\n"))
                .state,
            8)
      << ServerLog();
  const MailDoc d = Only();
  EXPECT_EQ(d.First("Subject"), "from inside the capsule");
  ASSERT_TRUE(d.Has("Recipients"));
  // The envelope's one recipient, as the address book names it.
  EXPECT_EQ(d.items.at("Recipients"), std::vector<std::string>{"CN=Bob User/O=Local"});
  EXPECT_NE(d.First("SMTPOriginator"), "spoofed@elsewhere.example");
  EXPECT_FALSE(d.Has("RouteServers"));
  EXPECT_EQ(d.Text().find("The readable rendering."), std::string::npos);
  EXPECT_TRUE(TempFiles().empty());

  // A later part that fails the message (its header block passes the
  // bound): the database of the document is closed and removed all the same.
  TearDown();
  SetUp();
  Begin();
  std::string failing = "--m\r\nContent-Type: application/octet-stream\r\n";
  for (int i = 0; i < 2000; ++i) failing += "Content-Description: " + std::string(60, 'd') + "\r\n";
  EXPECT_EQ(Convert(Mime("multipart/mixed; boundary=m", "--m\r\n" + encap2 + failing + "\r\nQUJD\r\n--m--\r\n")).state, 9)
      << ServerLog();
  EXPECT_TRUE(MailBox().empty());
  EXPECT_TRUE(TempFiles().empty());

  // Not a database: an ordinary attachment of the decoded bytes.
  TearDown();
  SetUp();
  Begin();
  EXPECT_EQ(Convert(Mime("application/x-korvel-encap2; name=\"encap2.qzd\"", "Content-Transfer-Encoding: 7bit\r\n")
                        .substr(0, 0) +
                    "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: junk\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: application/x-korvel-encap2\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    B64(std::string(5000, 'j')))
                .state,
            8)
      << ServerLog();
  const MailDoc junk = Only();
  EXPECT_EQ(junk.First("Subject"), "junk");
  ASSERT_EQ(junk.files.size(), 1u);
  EXPECT_EQ(junk.files[0].second, std::string(5000, 'j'));
  EXPECT_TRUE(TempFiles().empty());
}

// From a peer outside the relay networks an encapsulated document never
// takes the place of the message: the message stays as received, with its
// own From and Subject, its readable alternative and the document as an
// attachment of the bytes sent.
TEST_F(Embedded, EncapsulatedDocumentsFromUntrustedPeersStayAttachments) {
  Begin();
  const std::string capsule = Capsule(dir);
  const std::string encap2 = "Content-Type: application/x-korvel-encap2; name=\"encap2.qzd\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" + B64(capsule);
  const std::string head = "From: CN=Alice Admin/O=Local <ec01@example.org>\r\nTo: bob@mailrelay.test\r\n"
                           "Subject: from outside\r\nMIME-Version: 1.0\r\n";
  const std::string messages[] = {
      head + "Content-Type: multipart/alternative; boundary=a; x-korvel-encap=encap3\r\n\r\n"
             "--a\r\nContent-Type: text/plain\r\n\r\nThe readable rendering.\r\n--a\r\n" + encap2 + "--a--\r\n",
      head + "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
             "--m\r\nContent-Type: text/plain\r\n\r\nThe readable rendering.\r\n--m\r\n" + encap2 + "--m--\r\n",
      head + "Content-Type: application/x-korvel-encap2; name=\"encap2.qzd\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" + B64(capsule),
  };
  for (const std::string& text : messages) {
    QueuedMsg q{"ec01@example.org", {"bob@mailrelay.test"}, text};
    q.trusted = false;
    Queue(q);
  }
  EXPECT_EQ(Pass(), NOERROR) << ServerLog();
  const auto docs = MailBox();
  ASSERT_EQ(docs.size(), std::size(messages)) << ServerLog();
  for (size_t i = 0; i < docs.size(); ++i) {
    const MailDoc& d = docs[i];
    EXPECT_EQ(d.First("Subject"), "from outside") << i;
    EXPECT_EQ(d.First("From"), "ec01@example.org") << i;
    EXPECT_FALSE(d.Has("RouteServers")) << i;
    if (i < 2) {
      EXPECT_NE(d.Text().find("The readable rendering."), std::string::npos) << i << d.Text();
    }
    ASSERT_EQ(d.files.size(), 1u) << i;
    EXPECT_EQ(d.files[0].second, capsule) << i;
    EXPECT_NE(d.Text().find(" encap2.qzd ]"), std::string::npos) << i << d.Text();
  }
  EXPECT_NE(ServerLog().find("from a peer outside the relay networks"), std::string::npos);
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
