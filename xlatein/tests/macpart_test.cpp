// Macintosh parts converted into MAIL.BOX: with the Mac switch on, a BinHex
// file made by macutils' binhex (a MIME part or a block of a plain body),
// an AppleSingle part and a multipart/appledouble give one attachment with
// both forks and the Finder type and creator in the Macintosh "$FILE"
// layout; with the switch off they stay text or plain attachments.  No
// temporary file is left either way.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ic_fixture.h"
#include "osenv.h"
#include "osmem.h"
#include "zdbobject.h"

namespace {

using ictest::B64;
using ictest::ICTaskTest;
using ictest::MailDoc;
using ictest::QueuedMsg;
using ictest::QueuedState;

// A "$FILE" item of MAIL.BOX with its Macintosh fields.
struct FileItem {
  // The fields below keep these defaults when the item's value can't be read, and the fork and
  // Finder fields also keep them when the item has no Macintosh information. A plain attachment
  // therefore shows empty type and creator and zero fork lengths.
  std::string name;
  std::string bytes;
  WORD host = 0;
  std::string type, creator;
  DWORD dataLen = 0, rsrcLen = 0;
  // Length of the whole item value as stored in the note, which is not the size of the attached
  // file.
  DWORD valueLen = 0;
};

// Makes n bytes that repeat every 256 and take every byte value, since 13 is odd: seed 1 gives 1,
// 14, 27 and so on. Zero, CR, LF and 8-bit bytes all occur, so a conversion that treats a fork as
// text shows up. Different seeds tell the two forks apart.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

class MacParts : public ICTaskTest {
 protected:
  // The setting is changed after the base SetUp has run, and again on each SetUp() that a test
  // calls itself.
  void SetUp() override {
    ICTaskTest::SetUp();
    Cfg().SMTP822HeaderOption = 3;
  }
  // Puts the switch back to 0 so that a test which turned it on does not affect the next one.
  void TearDown() override {
    OSSetEnvironmentInt("SMTP_ENABLE_MAC", 0);
    ICTaskTest::TearDown();
  }

  void MacSwitch(int on) { OSSetEnvironmentInt("SMTP_ENABLE_MAC", on); }

  std::string Path(const std::string& name) { return dir + "/" + name; }

  // A Macintosh file of the data and resource forks built by macfiles.py.
  std::string Make(const std::string& kind, const std::string& args, const std::string& data,
                   const std::string& rsrc) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the script reads it. Each call overwrites both fork files.
    std::ofstream(Path("fork.data"), std::ios::binary) << data;
    std::ofstream(Path("fork.rsrc"), std::ios::binary) << rsrc;
    const std::string out = Path(kind + ".out");
    // MAILRELAY_SOURCE has to be set, because a std::string can't be built from a null pointer.
    // The command goes through the shell, so a name with a space in args needs its own quotes, as
    // in --name 'Budget 96'.
    const std::string cmd = "/usr/bin/python3 " + std::string(std::getenv("MAILRELAY_SOURCE")) +
                            "/xlatein/tests/macfiles.py " + kind + " " + out + " " + args + " --data " +
                            Path("fork.data") + " --rsrc " + Path("fork.rsrc");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Queues the text as one message for a local recipient, runs one pass and returns the last
  // message of the inbound queue. An empty queue gives a default QueuedState, so the caller's
  // check of the state decides.
  QueuedState Convert(const std::string& text) {
    QueuedMsg q{"s@x.org", {"bob@mailrelay.test"}, text};
    Queue(q);
    EXPECT_EQ(Pass(), NOERROR) << ServerLog();
    auto in = Queued(true);
    return in.empty() ? QueuedState{} : in.back();
  }

  // The blank line follows the type at once, so a message that needs a further header, such as a
  // transfer encoding, is written out by its test.
  static std::string Mime(const std::string& type, const std::string& body) {
    return "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "\r\n\r\n" + body;
  }

  // The "$FILE" items of the one mailbox message.
  std::vector<FileItem> Files() {
    // Walks the "$FILE" items of each note and copies what the tests compare into FileItem, so
    // nothing returned depends on the note or database, which are closed here.
    std::vector<FileItem> out;
    HANDLE db = NULLHANDLE;
    if (ZDBDbOpen("MAIL.BOX", &db) != NOERROR) return out;
    const std::vector<NOTEID> ids = Ids(db);
    EXPECT_EQ(ids.size(), 1u);
    for (NOTEID id : ids) {
      HANDLE note = NULLHANDLE;
      if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
      BLOCKID item{}, value{};
      DWORD len = 0;
      STATUS s = ZDBItemInfo(note, "$FILE", 5, &item, nullptr, &value, &len);
      while (s == NOERROR) {
        FileItem f;
        ZDBFILEINFO fi{};
        // The value block is locked for the read and stays locked while the fields are copied; the
        // unlock after the if covers a failed read as well.
        if (ZDBFileInfoRead(OSLockBlock(value), len, &fi) == NOERROR) {
          f.name.assign(fi.FileName, fi.FileNameLength);
          f.host = fi.HostType;
          f.valueLen = len;
          if (fi.HasMacInfo) {
            // Finder codes are exactly four characters, so the length is given and no terminating
            // zero is expected.
            f.type.assign(reinterpret_cast<const char*>(fi.FileType), 4);
            f.creator.assign(reinterpret_cast<const char*>(fi.Creator), 4);
            f.dataLen = fi.DataForkLength;
            f.rsrcLen = fi.ResourceForkLength;
          }
          HANDLE h = NULLHANDLE;
          // The file's bytes are in a database object that the item refers to, not in the item
          // value. A file of size 0 is not read and leaves bytes empty.
          if (fi.FileSize && ZDBDbReadObject(db, fi.ObjectID, 0, fi.FileSize, &h) == NOERROR) {
            f.bytes.assign(static_cast<const char*>(OSLockObject(h)), fi.FileSize);
            OSUnlockObject(h);
            OSMemFree(h);
          }
        }
        OSUnlockBlock(value);
        // An item that could not be read is still added, with default fields, so the number of
        // items the tests check stays true.
        out.push_back(f);
        // The search goes on from the item just handled, and item, value and len are replaced by
        // those of the next one. Any status other than NOERROR ends the loop.
        s = ZDBItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &len);
      }
      ZDBNoteClose(note);
    }
    ZDBDbClose(db);
    return out;
  }

  std::string BodyText() {
    // Gives an empty text unless there is exactly one document, so a search for expected words
    // fails in that case.
    auto docs = MailBox();
    return docs.size() == 1 ? docs[0].Text() : "";
  }
};

// One row per way a BinHex file travels; the Mac switch decides between
// the Macintosh attachment and text or a plain attachment.
TEST_F(MacParts, BinHexFromMacutils) {
  const std::string data = Bytes(3000, 1), rsrc = Bytes(700, 2);
  // binhex ends its lines with LF alone; mail has CR LF.
  const std::string hqx = Crlf(Make("hqx", "--name 'Budget 96' --type XLS5 --creator XCEL", data, rsrc));
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"MIME part", Mime("multipart/mixed; boundary=b",
                         "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\n"
                         "Content-Type: application/mac-binhex40; name=\"budget.hqx\"\r\n\r\n" +
                             hqx + "\r\n--b--\r\n")},
      {"whole body", Mime("application/mac-binhex40", hqx)},
      {"plain body", "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: t\r\n\r\nSee the file.\r\n" + hqx +
                         "After the file.\r\n"},
  };
  for (const Case& c : cases) {
    for (int mac : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (mac ? " with Macintosh formats" : " without"));
      // The framework has already called SetUp() once, so it is undone and repeated to give each
      // of the six combinations a fresh environment. The framework's own TearDown() then closes
      // the last one.
      TearDown();
      SetUp();
      // Has to come after TearDown(), which sets the switch to 0.
      MacSwitch(mac);
      Begin();
      EXPECT_EQ(Convert(c.text).state, 8) << ServerLog();
      const std::vector<FileItem> files = Files();
      const std::string text = BodyText();
      if (mac) {
        // Guards the files[0] accesses below; a failure here leaves the whole test, not just this
        // case.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].host, HOST_MAC);
        // The object holds the data fork directly followed by the resource fork, 3000 + 700 = 3700
        // bytes. Comparing inside EXPECT_TRUE prints the size on failure instead of the binary
        // content.
        EXPECT_TRUE(files[0].bytes == data + rsrc) << files[0].bytes.size() << " bytes\n" << ServerLog();
        EXPECT_EQ(files[0].dataLen, data.size());
        EXPECT_EQ(files[0].rsrcLen, rsrc.size());
        EXPECT_EQ(files[0].type, "XLS5");
        EXPECT_EQ(files[0].creator, "XCEL");
        // The name comes from the BinHex header, not from the part's name parameter "budget.hqx".
        EXPECT_EQ(files[0].name, "Budget 96.1");
        // The value is 66 bytes plus the name: "Budget 96.1" has 11 characters, so 77.
        EXPECT_EQ(files[0].valueLen, 66u + files[0].name.size());
        EXPECT_NE(text.find("[attachment Budget 96"), std::string::npos) << text;
        EXPECT_EQ(text.find("BinHex 4.0"), std::string::npos) << text;
      } else if (std::string(c.what) == "plain body") {
        // Without the switch a block inside a plain body is ordinary text: no attachment is made
        // and its first line stays in the body.
        EXPECT_TRUE(files.empty());
        EXPECT_NE(text.find("(This file must be converted with BinHex 4.0)"), std::string::npos) << text;
      } else {
        // A plain attachment of the encoded text.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].host, HOST_MSDOS);
        EXPECT_EQ(files[0].bytes.substr(0, 45), "(This file must be converted with BinHex 4.0)") << ServerLog();
      }
      // The whole body case has no text around the encoded file, so there is nothing to look for.
      if (std::string(c.what) != "whole body") {
        EXPECT_NE(text.find("See the file."), std::string::npos) << text;
      }
      if (std::string(c.what) == "plain body") {
        EXPECT_NE(text.find("After the file."), std::string::npos) << text;
      }
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

TEST_F(MacParts, AppleSingleAndAppleDouble) {
  const std::string data = Bytes(20000, 3), rsrc = Bytes(500, 4);
  const std::string single = Make("single", "--name Letter --type WDBN --creator MSWD --dates 0,0", data, rsrc);
  // The data fork is left empty here because in an AppleDouble pair it travels as the second part;
  // this file carries the resource fork and the Finder information.
  const std::string header = Make("double", "--name Letter --type WDBN --creator MSWD", "", rsrc);
  // The boundary lines are appended straight to the result of B64, so that result has to end with
  // a line break.
  const std::string appleDouble =
      "--d\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64(header) +
      "--d\r\nContent-Type: application/msword\r\nContent-Transfer-Encoding: base64\r\n\r\n" + B64(data) +
      "--d--\r\n";
  struct Case {
    const char* what;
    std::string text;
    bool textAfter;
  } cases[] = {
      {"AppleSingle", Mime("application/applefile; name=\"letter\"", "") , false},
      {"AppleDouble", Mime("multipart/appledouble; boundary=d", appleDouble), false},
      {"AppleDouble in a mixed", Mime("multipart/mixed; boundary=m",
                                       "--m\r\nContent-Type: multipart/appledouble; boundary=d\r\n\r\n" + appleDouble +
                                           "--m\r\nContent-Type: text/plain\r\n\r\nText after.\r\n--m--\r\n"),
       true},
  };
  // Replaces the empty text set in the table: this message needs a Content-Transfer-Encoding
  // header, for which Mime() has no argument.
  cases[0].text = "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: t\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: application/applefile; name=\"letter\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  B64(single);
  for (const Case& c : cases) {
    for (int mac : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (mac ? " with Macintosh formats" : " without"));
      TearDown();
      SetUp();
      MacSwitch(mac);
      Begin();
      EXPECT_EQ(Convert(c.text).state, 8) << ServerLog();
      const std::vector<FileItem> files = Files();
      if (mac) {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].host, HOST_MAC);
        // For the pair, the two parts must be joined in one object, 20000 data bytes followed by
        // 500 resource bytes.
        EXPECT_TRUE(files[0].bytes == data + rsrc) << files[0].bytes.size() << " bytes\n" << ServerLog();
        EXPECT_EQ(files[0].type, "WDBN");
        EXPECT_EQ(files[0].creator, "MSWD");
        // The capital L shows that the name was taken from the Macintosh header and not from the
        // parameter name="letter". What follows the dot is left open.
        EXPECT_EQ(files[0].name.substr(0, 7), "Letter.");
      } else {
        // Plain attachments of the parts as they were decoded.
        ASSERT_FALSE(files.empty());
        // Only the host type is fixed, since the number of attachments differs between the single
        // file and the pair.
        for (const FileItem& f : files) EXPECT_EQ(f.host, HOST_MSDOS);
      }
      if (c.textAfter) {
        EXPECT_NE(BodyText().find("Text after."), std::string::npos) << BodyText();
      }
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

// A BinHex or AppleSingle file whose header lies about its forks is kept
// as a plain attachment of what was decoded.
TEST_F(MacParts, UnreadableMacintoshFilesAreAttachedAsTheyAre) {
  std::string single = Make("single", "--name x", "data", "rsrc");
  // An AppleSingle header has 26 bytes and each entry 12: id, offset and length of 4 bytes.
  // Skipping one entry and 8 bytes of the second gives offset 46, the high byte of its big-endian
  // length, which becomes at least 0x7F000000.
  single[26 + 12 + 8] = '\x7F';  // the data entry's length far past the end
  MacSwitch(1);
  Begin();
  EXPECT_EQ(Convert(Mime("application/applefile", "") .substr(0, 0) +
                    "From: s@x.org\r\nTo: bob@mailrelay.test\r\nSubject: t\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    B64(single))
                .state,
            8)
      << ServerLog();
  const std::vector<FileItem> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].host, HOST_MSDOS);
  // The attachment is the decoded file with the altered byte still in it, not the forks that could
  // have been cut out of it.
  EXPECT_TRUE(files[0].bytes == single) << files[0].bytes.size() << " bytes";
  EXPECT_TRUE(TempFiles().empty());
}

// A pair whose data part fails (its header block passes the bound) fails
// the message and leaves neither of its two files.
TEST_F(MacParts, AppleDoubleFailingPartLeavesNoFile) {
  const std::string header = Make("double", "--name Letter --type WDBN --creator MSWD", "", "rsrc");
  MacSwitch(1);
  Begin();
  std::string failing = "--d\r\nContent-Type: application/msword\r\nContent-Transfer-Encoding: base64\r\n";
  // Each line has 21 + 60 + 2 = 83 bytes, so the part's headers come to about 166,000 bytes.
  for (int i = 0; i < 2000; ++i) failing += "Content-Description: " + std::string(60, 'd') + "\r\n";
  // The first part is complete and the second part's body, QUJD, is valid base64, so the oversized
  // headers are what makes the message fail, after the header file has been handled.
  const QueuedState s = Convert(Mime("multipart/appledouble; boundary=d",
                                     "--d\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                         B64(header) + failing + "\r\nQUJD\r\n--d--\r\n"));
  EXPECT_EQ(s.state, 9) << ServerLog();
  EXPECT_TRUE(TempFiles().empty());
}

}  // namespace
