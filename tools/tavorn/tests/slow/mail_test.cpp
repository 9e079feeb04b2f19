// `tavorn mail`: a deposit read back item by item from SMTP.BOX (texts in
// the server's character set, the body's paragraphs, images and icons,
// ordinary and Macintosh attachments, a stored form), bad invocations
// refused with nothing deposited, every deposit changing the mailbox's
// data-modification time, and the outbound queue and a queued message's
// text as the tool shows them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formlayout.h"
#include "osenv.h"
#include "osmem.h"
#include "test_files.h"
#include "test_processes.h"
#include "timedate.h"
#include "wq_api.h"
#include "zdb.h"

namespace {

using Strings = std::vector<std::string>;

// Runs the built `tavorn` as a child process against a data directory made afresh for each test,
// then checks what it printed and what it stored. The stored side is read in the test process
// itself through the ZDB and work queue calls, so SetUp has to point the library at the same
// directory that the tool gets as an argument. Send turns the tool's output into a note id, a
// Deposit opens that note for item checks, and BodyLines and Count pick the body records out of a
// `db dump` run. The queue test goes the other way: it writes messages through the library and
// checks how the tool prints them.
struct Result {
  int rc;
  std::string out, err;
};

class MailToolTest : public ::testing::Test {
 protected:
  // The order matters: Tavorn keeps its redirect files in dir_, so dir_ must be set before the
  // first run, and the library is pointed at data_ after `init` has succeeded on it.
  void SetUp() override {
    char tmpl[] = "/tmp/tavornmail.XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ + "/data";
    ASSERT_EQ(Tavorn({"init", data_}).rc, 0);
    ASSERT_EQ(OSSetDataDirectory(data_.c_str()), NOERROR);
  }
  // The error_code overload reports a failed removal without throwing, so leftovers do not turn a
  // passed test into a failure.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs the tool with its words; its output and errors apart.
  Result Tavorn(const Strings& words) {
    // Both files are reused and truncated by each run, so runs must follow one another; Result
    // holds copies, which stay valid after the next run.
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    const pid_t pid = fork();
    // The child must not return into the test runner. Each way out is execv or _exit, and _exit
    // skips the exit handlers inherited from the parent.
    if (pid == 0) {
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
      std::vector<std::string> all = {testsupport::Bin("tavorn")};
      all.insert(all.end(), words.begin(), words.end());
      // The pointers refer to the strings inside `all`, so they are collected after the last
      // insert; a later growth of `all` would leave them dangling.
      std::vector<char*> argv;
      for (auto& w : all) argv.push_back(w.data());
      argv.push_back(nullptr);
      // execv does no PATH search and returns only on failure, so an exit code of 127 points to a
      // child that could not redirect its output or start the tool.
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The wait comes before the reads, so the files hold the finished output.
    int rc = testsupport::WaitExit(pid, 120);
    return {rc, testsupport::ReadFile(out), testsupport::ReadFile(err)};
  }
  // Puts the subcommand and the data directory before the words: Mail({"queue"}) runs `tavorn mail
  // <data_> queue`. A test that needs another directory has to call Tavorn directly.
  Result Mail(const Strings& words) {
    Strings all = {"mail", data_};
    all.insert(all.end(), words.begin(), words.end());
    return Tavorn(all);
  }
  // Sends and gives the new note's id.
  NOTEID Send(const Strings& words) {
    Strings all = {"send"};
    all.insert(all.end(), words.begin(), words.end());
    Result r = Mail(all);
    // A refused send is recorded but does not stop the test here. strtoul gives 0 when the output
    // does not start with a number, which is why callers assert that the id is not 0 before they
    // open the note.
    EXPECT_EQ(r.rc, 0) << r.err;
    return static_cast<NOTEID>(std::strtoul(r.out.c_str(), nullptr, 10));
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before its path reaches the tool. The length comes from the string, which lets the
    // bytes include NULs.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Counts the documents by a search whose callback adds one per match. The lambda captures
  // nothing so that it converts to a plain function pointer; the counter travels through the void
  // pointer instead.
  std::size_t Documents() {
    HANDLE db;
    EXPECT_EQ(ZDBDbOpen("SMTP.BOX", &db), NOERROR);
    std::size_t n = 0;
    ZDBSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* p, const SEARCH_MATCH*) -> STATUS {
          ++*static_cast<std::size_t*>(p);
          return NOERROR;
        },
        &n, nullptr);
    ZDBDbClose(db);
    return n;
  }
  std::string dir_, data_;
};

// A stored note of SMTP.BOX, open while the reader lives.
class Deposit {
 public:
  // gtest's ASSERT macros contain a return statement and cannot be used in a constructor, so
  // failures to open are recorded with EXPECT and the test runs on.
  explicit Deposit(NOTEID id) {
    EXPECT_EQ(ZDBDbOpen("SMTP.BOX", &db_), NOERROR);
    EXPECT_EQ(ZDBNoteOpen(db_, id, 0, &note_), NOERROR);
  }
  ~Deposit() {
    // The note is closed before the database it belongs to. The handle starts as NULLHANDLE, which
    // is what the check relies on when the note was not opened.
    if (note_) ZDBNoteClose(note_);
    ZDBDbClose(db_);
  }
  Strings List(const char* item) const {
    Strings out;
    char buf[1024];
    // Each entry is built from the returned length, not up to a terminator.
    for (WORD i = 0; i < ZDBItemGetTextListEntries(note_, item); ++i) {
      WORD n = ZDBItemGetTextListEntry(note_, item, i, buf, sizeof buf);
      out.emplace_back(buf, n);
    }
    return out;
  }
  WORD Type(const char* item) const {
    WORD type = 0;
    ZDBItemInfo(note_, item, 0xFFFF, nullptr, &type, nullptr, nullptr);
    return type;
  }
  std::string Text(const char* item) const {
    char buf[1024];
    WORD n = ZDBItemGetText(note_, item, buf, sizeof buf);
    return std::string(buf, n);
  }
  bool Has(const char* item) const { return ZDBItemIsPresent(note_, item, 0xFFFF); }
  // The "$FILE" items, decoded (their names point into the note).
  std::vector<ZDBFILEINFO> Files() const {
    std::vector<ZDBFILEINFO> out;
    BLOCKID item, value;
    DWORD len;
    // `item` is both the position to continue from and the place for the next item found, so it
    // must not be changed inside the loop. The 5 is the length of "$FILE"; the first status other
    // than NOERROR ends the walk.
    for (STATUS s = ZDBItemInfo(note_, "$FILE", 5, &item, nullptr, &value, &len); s == NOERROR;
         s = ZDBItemInfoNext(note_, item, "$FILE", 5, &item, nullptr, &value, &len)) {
      ZDBFILEINFO fi;
      EXPECT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &fi), NOERROR);
      out.push_back(fi);
    }
    return out;
  }
  HANDLE note() const { return note_; }

 private:
  HANDLE db_ = NULLHANDLE, note_ = NULLHANDLE;
};

// The lines of `tavorn db dump` for one note's Body item.
std::vector<std::string> BodyLines(const std::string& dump) {
  // Gives an empty list when the dump has no composite Body, so a count of 0 may also mean that
  // the item is absent.
  std::vector<std::string> out;
  std::size_t at = dump.find("  Body: COMPOSITE");
  if (at == std::string::npos) return out;
  at = dump.find('\n', at) + 1;
  // The item's records are the lines indented by four spaces; the first line indented less ends
  // them. The indent is cut off: for "    TEXT" starting at 0 with its newline at 8, substr(4, 4)
  // gives "TEXT".
  while (at < dump.size() && dump.compare(at, 4, "    ") == 0) {
    std::size_t end = dump.find('\n', at);
    out.push_back(dump.substr(at + 4, end - at - 4));
    at = end + 1;
  }
  return out;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t n = 0;
  // rfind with position 0 tries a match at the start of the line alone, so this counts lines by
  // prefix, and each comparison adds 0 or 1.
  for (const std::string& l : lines) n += l.rfind(start, 0) == 0;
  return n;
}

TEST_F(MailToolTest, ADepositCarriesEveryItemTheRouterWrites) {
  // Mixes CRLF and LF endings, has an empty line and ends in a newline. Three paragraphs are
  // expected below, so neither the final newline nor a CR may add anything.
  const std::string body = File("body.txt", "First line\r\n\r\nThird line: \xC3\xBC\n");
  // The length is given because the data starts with a NUL, where a plain literal would end: two
  // control bytes, a space and "report" make 9.
  const std::string attached = File("report.bin", std::string("\x00\x01 report", 9));
  NOTEID id = Send({"--from", "alice", "--to", "bob@example.org", "--to", "carol@example.net", "--cc", "dave@example.org",
                    "--cc", "bob@example.org", "--bcc", "eve@example.com", "--subject", "Gr\xC3\xBC\xC3\x9F" "e",
                    "--reply-to", "replies@example.org", "--from-domain", "@Local", "--smtp-originator",
                    "bounce@example.org", "--return-receipt", "--form", "Reply", "--delivery-report", "C",
                    "--mailformat", "E", "--encoding", "Q", "--body-file", body, "--attach", attached + "=Q3.bin"});
  ASSERT_NE(id, 0u);
  Deposit d(id);
  // The short name given to --from is stored as the user's full hierarchical name.
  EXPECT_EQ(d.List("From"), (Strings{"CN=Alice Admin/O=Local"}));
  EXPECT_EQ(d.List("SendTo"), (Strings{"bob@example.org", "carol@example.net"}));
  EXPECT_EQ(d.List("CopyTo"), (Strings{"dave@example.org", "bob@example.org"}));
  EXPECT_EQ(d.List("BlindCopyTo"), (Strings{"eve@example.com"}));
  // Each recipient once, in the order of the three lists.
  EXPECT_EQ(d.List("Recipients"),
            (Strings{"bob@example.org", "carol@example.net", "dave@example.org", "eve@example.com"}));
  EXPECT_EQ(d.List("ReplyTo"), (Strings{"replies@example.org"}));
  EXPECT_EQ(d.List("FromDomain"), (Strings{"@Local"}));
  EXPECT_EQ(d.List("SMTPOriginator"), (Strings{"bounce@example.org"}));
  EXPECT_EQ(d.List("ReturnReceipt"), (Strings{"1"}));
  // These items are text lists even when they hold a single value, while the four in the next loop
  // are plain text. List alone would not show a wrong type.
  for (const char* list : {"From", "SendTo", "CopyTo", "BlindCopyTo", "Recipients", "Subject", "ReplyTo", "FromDomain",
                           "SMTPOriginator", "ReturnReceipt"})
    EXPECT_EQ(d.Type(list), TYPE_TEXT_LIST) << list;
  for (auto [item, value] : {std::pair{"Form", "Reply"}, std::pair{"DeliveryReport", "C"}, std::pair{"MailFormat", "E"},
                             std::pair{"SMTPEncoding", "Q"}}) {
    EXPECT_EQ(d.Type(item), TYPE_TEXT) << item;
    EXPECT_EQ(d.Text(item), value) << item;
  }
  // The subject is stored in the server's character set: its characters
  // of code page 850 as bytes of that page (Python: "Grüße".encode("cp850")).
  EXPECT_EQ(d.List("Subject"), (Strings{"Gr\x81\xE1" "e"}));
  // Posted a moment ago.
  TIMEDATE posted, now;
  // An ASSERT, because `posted` has no value to compare if the item cannot be read.
  ASSERT_TRUE(ZDBItemGetTime(d.note(), "PostedDate", &posted));
  OSCurrentTIMEDATE(&now);
  // The current time is taken after the deposit, so the difference of now minus posted must not be
  // negative.
  EXPECT_GE(TimeDateDifference(&now, &posted), 0);
  EXPECT_LT(TimeDateDifference(&now, &posted), 600);
  // Nothing the conversion writes.
  EXPECT_FALSE(d.Has("$MAILRELAYOCHState"));
  EXPECT_FALSE(d.Has("$Body"));
  std::vector<ZDBFILEINFO> files = d.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].HostType, HOST_MSDOS);
  // The name after "=" replaces the file's own name, report.bin. It is compared by its length
  // since it points into the note's data.
  EXPECT_EQ(std::string(files[0].FileName, files[0].FileNameLength), "Q3.bin");
  EXPECT_EQ(files[0].FileSize, 9u);

  // The list shows the subject back in UTF-8.
  Result list = Mail({"list", "SMTP.BOX"});
  ASSERT_EQ(list.rc, 0) << list.err;
  // The whole output is compared, so any second document in the mailbox would fail this too. The
  // bytes 81 E1 stored for the subject must come back as C3 BC C3 9F.
  EXPECT_EQ(list.out, "NOTE\tCONVERSION\tCOPIES QUEUED\tFROM\tSUBJECT\n" + std::to_string(id) +
                          "\t-\t-\tCN=Alice Admin/O=Local\tGr\xC3\xBC\xC3\x9F" "e\n");
  // The body: a paragraph per line (the empty one too), then the icon.
  Result dump = Tavorn({"db", data_, "dump", "SMTP.BOX", std::to_string(id)});
  ASSERT_EQ(dump.rc, 0) << dump.err;
  std::vector<std::string> lines = BodyLines(dump.out);
  EXPECT_EQ(Count(lines, "PARAGRAPH"), 3u) << dump.out;
  // Each length is the text's bytes plus 8: 10 + 8 = 18 here, 0 + 8 for the empty line, and 13 + 8
  // = 21 for the third, whose last letter is one byte in the stored character set. The text
  // records stand three lines apart, and at() throws if the body is shorter than expected.
  EXPECT_EQ(lines.at(3), "TEXT length=18 FontID=0x0A000000 \"First line\"");
  EXPECT_EQ(lines.at(6), "TEXT length=8 FontID=0x0A000000 \"\"");
  EXPECT_EQ(lines.at(9), "TEXT length=21 FontID=0x0A000000 \"Third line: \x81\"");
  // The data is the name twice, each with its NUL: 7 + 7 = 14. The doubled backslashes match the
  // dump's printed form of a NUL, whereas the \x81 above is the raw byte.
  EXPECT_EQ(Count(lines, "HOTSPOT_BEGIN length=30 Type=4 Flags=0x00000009 DataLength=14 \"Q3.bin\\x00Q3.bin\\x00\""), 1u)
      << dump.out;
}

TEST_F(MailToolTest, ImagesIconsMacintoshFilesAndAStoredForm) {
  // The sample image is made with Python's PIL, so a machine without it skips the test instead of
  // failing it.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3-pil";
  const std::string pcx = dir_ + "/scan.pcx";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; Image.new('1', (10, 2), 1).save('" + pcx +
                         "')\"")
                            .c_str()),
            0);
  // The forks have different lengths, 10 and 200, so that swapped forks would show in the checks
  // below.
  const std::string data = File("fork.data", "0123456789"), rsrc = File("fork.rsrc", std::string(200, 'R'));
  const std::string plain = File("plain.txt", "text");
  struct Case {
    const char* what;
    Strings extra;
    std::size_t images, icons;
  } cases[] = {
      {"icons", {}, 1, 2},
      {"no icons", {"--no-icons"}, 1, 0},
  };
  for (const Case& c : cases) {
    // The Macintosh name "Read, me" has a comma of its own. As it must come back whole, the type
    // and creator are the parts after the last two commas.
    Strings words = {"--from", "Bob User", "--to", "x@example.org", "--body", "See the scan.", "--image", pcx,
                     "--attach", plain, "--attach-mac", data + "," + rsrc + "=Read, me,TEXT,ttxt", "--stored-form",
                     "NonDelivery Report"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    NOTEID id = Send(words);
    ASSERT_NE(id, 0u) << c.what;
    {
      // The inner block closes the note and the mailbox before the tool is run on them again for
      // the dump.
      Deposit d(id);
      EXPECT_EQ(d.List("From"), (Strings{"CN=Bob User/O=Local"}));
      std::vector<ZDBFILEINFO> files = d.Files();
      ASSERT_EQ(files.size(), 2u);
      EXPECT_EQ(std::string(files[0].FileName, files[0].FileNameLength), "plain.txt");
      EXPECT_EQ(files[1].HostType, HOST_MAC);
      EXPECT_EQ(std::string(files[1].FileName, files[1].FileNameLength), "Read, me");
      ASSERT_TRUE(files[1].HasMacInfo);
      // Type and creator are four characters without a terminator, hence the explicit length.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(files[1].FileType), 4), "TEXT");
      EXPECT_EQ(std::string(reinterpret_cast<char*>(files[1].Creator), 4), "ttxt");
      EXPECT_EQ(files[1].DataForkLength, 10u);
      EXPECT_EQ(files[1].ResourceForkLength, 200u);
      // The stored form is the named form's layout.
      FORMFIELD f;
      ASSERT_EQ(FormLayoutFieldCount(d.note()), 9);
      ASSERT_EQ(FormLayoutGetField(d.note(), 5, &f), NOERROR);
      EXPECT_STREQ(f.Item, "FailureReason");
    }
    Result dump = Tavorn({"db", data_, "dump", "SMTP.BOX", std::to_string(id)});
    std::vector<std::string> lines = BodyLines(dump.out);
    EXPECT_EQ(Count(lines, "BITMAP_HEADER length=38 Width=10 Height=2"), c.images) << c.what << dump.out;
    // Icons are bitmaps too, so the unqualified prefix counts both kinds: 1 + 2 = 3 with icons and
    // 1 + 0 = 1 without. The line above picks out the scan by its 10 by 2 size.
    EXPECT_EQ(Count(lines, "BITMAP_HEADER"), c.images + c.icons) << c.what;
    EXPECT_EQ(Count(lines, "HOTSPOT_BEGIN"), c.icons) << c.what;
    EXPECT_EQ(lines.at(3), "TEXT length=21 FontID=0x0A000000 \"See the scan.\"");
  }
}

TEST_F(MailToolTest, BadInvocationsAreRefusedAndDepositNothing) {
  const std::string ok = File("ok.txt", "fine");
  const std::string notPcx = File("notpcx.pcx", "this is no image");
  // In UTF-8 the byte E9 opens a three-byte sequence, which the newline after it cannot continue.
  const std::string latin1 = File("latin1.txt", "caf\xE9\n");
  // `says` needs to be just a part of the error text, so a message may be reworded around it.
  // Among the rows, the subject ED A0 80 has the shape of a UTF-8 sequence but encodes the
  // surrogate D800, which UTF-8 does not allow.
  struct Case {
    Strings words;
    const char* says;
  } cases[] = {
      {{"send", "--to", "a@example.org"}, "--from NAME and at least one --to"},
      {{"send", "--from", "alice"}, "--from NAME and at least one --to"},
      {{"send", "--from", "nobody", "--to", "a@example.org"}, "no such local user"},
      {{"send", "--from", "alice", "--to"}, "--to needs a value"},
      {{"send", "--from", "alice", "--to", ""}, "not empty"},
      {{"send", "--from", "alice", "--from", "bob", "--to", "a@example.org"}, "--from is given twice"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--colour", "red"}, "unknown option --colour"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--mailformat", "X"}, "--mailformat takes one of"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--encoding", "BQ"}, "--encoding takes one of"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--delivery-report", ""}, "--delivery-report takes one of"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--body", "x", "--body-file", ok}, "exclude each other"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--body-file", dir_ + "/missing"}, "cannot be read"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--body-file", latin1}, "is not UTF-8"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--subject", "caf\xE9"}, "is not UTF-8"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--subject", "\xED\xA0\x80"}, "is not UTF-8"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--attach", dir_ + "/missing"}, "no such file"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--attach", ok + "="}, "the name is empty"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--attach", ok + "=same", "--attach", ok + "=same"},
       "two attachments are named \"same\""},
      {{"send", "--from", "alice", "--to", "a@example.org", "--attach-mac", ok + "=Name,TEXT"}, "DATA[,RESOURCE]"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--attach-mac", ok + "=Name,TXT,ttxt"}, "four printable"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--attach-mac", ok + "," + dir_ + "/missing=N,TEXT,ttxt"},
       "no such file"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--image", notPcx}, "not a PCX image"},
      {{"send", "--from", "alice", "--to", "a@example.org", "--stored-form", "No Such Form"}, "no form of that name"},
      {{"list"}, "usage"},
      {{"list", "../SMTP.BOX"}, "not the file name"},
      {{"list", "missing.zdb"}, "missing.zdb"},
      {{"eml"}, "eml NOTEID"},
      {{"eml", "12x"}, "eml NOTEID"},
      {{"eml", "0"}, "eml NOTEID"},
      {{"frobnicate"}, "usage"},
  };
  for (const Case& c : cases) {
    Result r = Mail(c.words);
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    EXPECT_NE(r.rc, 0) << words;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << words << ": " << r.err;
    // Standard output must stay empty, since a caller such as Send reads a note id from it.
    EXPECT_EQ(r.out, "") << words;
  }
  // Checked once after all the cases, so a deposit left by any of them shows here.
  EXPECT_EQ(Documents(), 0u);
  Result noDir = Tavorn({"mail", dir_ + "/nothing", "queue"});
  EXPECT_NE(noDir.rc, 0);
}

TEST_F(MailToolTest, EveryDepositChangesTheMailboxsDataTime) {
  // Opens the mailbox anew for each reading, because the change is made by another process.
  auto dataTime = [] {
    HANDLE db;
    TIMEDATE data{}, other{};
    EXPECT_EQ(ZDBDbOpen("SMTP.BOX", &db), NOERROR);
    EXPECT_EQ(ZDBDbModifiedTime(db, &data, &other), NOERROR);
    ZDBDbClose(db);
    return data;
  };
  TIMEDATE before = dataTime();
  for (int i = 0; i < 3; ++i) {
    Send({"--from", "carol", "--to", "a@example.org", "--body", "n" + std::to_string(i)});
    TIMEDATE after = dataTime();
    // Each time is compared with that of the deposit just before, not with the first one, so three
    // sends in quick succession must still give a new time each.
    EXPECT_NE(TimeDateCompare(&before, &after), 0) << i;
    before = after;
  }
  EXPECT_EQ(Documents(), 3u);
}

TEST_F(MailToolTest, TheQueueAndAQueuedMessagesTextAsTheToolShowsThem) {
  // A fresh data directory has no queue yet: nothing is queued.
  Result empty = Mail({"queue"});
  // An empty queue is a success without even the header rows, and it is checked before this test
  // sets up the queue itself.
  EXPECT_EQ(empty.rc, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  ASSERT_EQ(WQInit(), NOERROR);
  WQSQueue queue{};
  ASSERT_EQ(WQOutbOpenMessageQueue(&queue), NOERROR);
  // A message of two recipients whose text spans chunks and holds every
  // byte value, and a non-delivery request.
  std::string header = "From: alice@example.org\r\nSubject: big\r\n\r\n";
  std::string body;
  // 7 is odd, so any 256 bytes in a row that share the same i / 256 take every value once. The
  // added i / 256 shifts each such run by one, byte 0 being 0 and byte 256 being 1, so a lost or
  // repeated run would show.
  for (int i = 0; i < 130000; ++i) body += static_cast<char>(i * 7 + i / 256);
  WQMsg m{};
  ASSERT_EQ(WQOutbCreateMessage(&queue, &m), NOERROR);
  char* idText = nullptr;
  ASSERT_EQ(WQOutbSetMsgIDStr(&m, &idText), NOERROR);
  ASSERT_EQ(WQOutbAddFromItem(&m, "alice@example.org", 17), NOERROR);
  // The 42 is the SMTP.BOX note id that the listing prints as 42 (0000002A).
  ASSERT_EQ(WQInbOutbSetMessageInfo(&m, 42, 0, 0, 0, 3, 0), NOERROR);
  ASSERT_EQ(WQOutbAppendRecipientsList(&m, "bob@example.org", 15, "example.org", 11, "Bob User", 8, WQ_NEXTHOP_DOMAIN, 0),
            NOERROR);
  ASSERT_EQ(WQOutbAppendRecipientsList(&m, "x@relay.test", 12, "relay.test", 10, "x@relay.test", 12, WQ_NEXTHOP_RELAY,
                                       0),
            NOERROR);
  ASSERT_EQ(WQOutbAppendSMTPBodyHeader(&m, header.data(), static_cast<DWORD>(header.size())), NOERROR);
  // The queue takes at most a chunk per append.
  for (std::size_t at = 0; at < body.size(); at += WQ_MAX_CHUNK) {
    // The last piece is what remains. The type is spelled out for std::min because it needs both
    // arguments to be of one type.
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(WQ_MAX_CHUNK, body.size() - at));
    ASSERT_EQ(WQOutbAppendSMTPBody(&m, body.data() + at, n), NOERROR);
  }
  // What administrator messages name a queued message by: the last eight
  // digits of its own message id (its originator id's first word).
  const std::string bigAdminId = std::string(idText).substr(9);
  ASSERT_EQ(WQOutbCloseMessage(&m), NOERROR);
  const NOTEID big = m.wqs.image.info.noteID;
  WQMsg r{};
  ASSERT_EQ(WQOutbCreateMessage(&queue, &r), NOERROR);
  char* requestIdText = nullptr;
  ASSERT_EQ(WQOutbSetMsgIDStr(&r, &requestIdText), NOERROR);
  ASSERT_EQ(WQOutbAddFromItem(&r, "alice@example.org", 17), NOERROR);
  // This recipient has a reason and no next hop, so the listing shows it as failed with an empty
  // next hop column.
  ASSERT_EQ(WQOutbAppendRecipientsList(&r, "nobody@nowhere.test", 19, "", 0, "nobody@nowhere.test", 19, 0, 14173),
            NOERROR);
  // The error text contains a tab on purpose. The listing separates its columns by tabs, so it has
  // to print the text as "A; B".
  ASSERT_EQ(WQOutbSetNDRInfoExt(&r, 43, 14173, "A;\tB", FALSE_), NOERROR);
  ASSERT_EQ(WQOutbCloseMessage(&r), NOERROR);
  const NOTEID request = r.wqs.image.info.noteID;
  const std::string requestAdminId = std::string(requestIdText).substr(9);
  // The queue is closed here before the tool opens it from its own process.
  WQOutbCloseMessageQueue(&queue);

  Result q = Mail({"queue"});
  ASSERT_EQ(q.rc, 0) << q.err;
  const std::string b = std::to_string(big), n = std::to_string(request);
  // Under the header rows, states and reasons by number and text, and the
  // SMTP.BOX note ids in hexadecimal as administrator messages name them.
  EXPECT_EQ(q.out, "NOTE\tMESSAGE ID\tSTATE\tSMTP.BOX NOTE (NOTE ID)\tFROM\tREASON\tERROR\n"
                   "\tRECIPIENT\tSTATE\tNEXT HOP\tORIGINAL ADDRESS\tREASON\n" +
                       b + "\t" + bigAdminId + "\t1 new\t42 (0000002A)\talice@example.org\t-\t\n"
                       "\tbob@example.org\t1 new\texample.org\tBob User\t-\n"
                       "\tx@relay.test\t1 new\trelay.test\tx@relay.test\t-\n" +
                       n + "\t" + requestAdminId + "\t10 non-delivery request for recipients\t43 (0000002B)\t"
                       "alice@example.org\t14173 The recipient cannot be routed\tA; B\n"
                       "\tnobody@nowhere.test\t9 failed with a reason\t\tnobody@nowhere.test\t"
                       "14173 The recipient cannot be routed\n");
  Result eml = Mail({"eml", b});
  ASSERT_EQ(eml.rc, 0) << eml.err;
  // Compared with == inside EXPECT_TRUE so that a mismatch prints a size and not 130000 bytes of
  // binary text twice.
  EXPECT_TRUE(eml.out == header + body) << "the text differs, " << eml.out.size() << " bytes";
  // The id is well formed but names no message, which is a different refusal from the malformed
  // ids among the bad invocations.
  Result missing = Mail({"eml", "999999"});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("is no queued message"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");
}

}  // namespace
