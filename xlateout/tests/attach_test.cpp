// Attached files through the conversion, read back with Python's email
// parser (binascii.a2b_uu for uuencoded blocks, crc_hqx for MacBinary):
// every attachment's bytes and name under each message format and
// encoding, the parts the body shows as icons and those it does not,
// names that need escaping or another charset, a message whose only part
// is an attachment, the attachment table, short reads and temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "charsets.h"
#include "chhelpers.h"
#include "compound.h"
#include "mta_ctx.h"
#include "zdbtypes.h"
#include "oc.h"
#include "wpcvs.h"
#include "xo_fixture.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbobject.h"

namespace xotest {
namespace {

namespace fs = std::filesystem;

// One attachment of a test message: its name (server character set), its
// name as a reader decodes it (UTF-8), its bytes; a Macintosh file has a
// resource fork.
struct File {
  File(std::string n, std::string s, std::string d, bool m = false, std::string r = {}, std::string mn = {})
      : name(std::move(n)), shown(std::move(s)), data(std::move(d)), mac(m), resource(std::move(r)),
        macName(mn.empty() ? name : std::move(mn)) {}
  std::string name, shown, data;
  bool mac;
  std::string resource;
  std::string macName;  // the name in the MacBinary header (network charset)
};

std::string Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() & 0xFF);
  return s;
}

class Attach : public XlateoutTest {
 protected:
  // The ISO 8859 language module beside the built-in one, so that Latin
  // names have a charset.
  void Run(const std::function<void(Config&)>& configure = {}) {
    StartInProcess([&](Config& c) {
      std::strcpy(c.lang_params[0], "lt");
      c.lang_param_count = 1;
      if (configure) configure(c);
    });
    ASSERT_EQ(Pass(), NOERROR) << Log();
  }

  // Writes the files and attaches them to every deposited note.
  void AttachToDeposits(const std::vector<File>& files) {
    int i = 0;
    for (const File& f : files) {
      const std::string path = dir_ + "/in" + std::to_string(i++);
      std::ofstream(path, std::ios::binary) << f.data;
      if (f.mac) std::ofstream(path + ".r", std::ios::binary) << f.resource;
      paths_.push_back(path);
    }
    depositHook_ = [this, files](HANDLE note) {
      const BYTE type[4] = {'T', 'E', 'X', 'T'}, creator[4] = {'t', 't', 'x', 't'};
      for (size_t k = 0; k < files.size(); ++k) {
        const File& f = files[k];
        const std::string res = paths_[k] + ".r";
        ASSERT_EQ(f.mac ? ZDBNoteAttachMacFile(note, "$FILE", 5, paths_[k].c_str(), res.c_str(), f.name.c_str(), type,
                                               creator, 0)
                        : ZDBNoteAttachFile(note, "$FILE", 5, paths_[k].c_str(), f.name.c_str(), 0),
                  NOERROR);
      }
    };
  }

  // The task's temporary files left in the work directory.
  int TempFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("xlateout-", 0) == 0) ++n;
    return n;
  }

  // The CRC of a MacBinary header as binascii.crc_hqx computes it, and the
  // one the header holds (high byte first), as "xxxx xxxx".
  std::string MacCRCs(const std::string& header) {
    const std::string file = dir_ + "/mac.hdr", script = dir_ + "/crc.py";
    std::ofstream(file, std::ios::binary) << header;
    std::ofstream(script) << "import sys, binascii\nd = open(sys.argv[1], 'rb').read()\n"
                             "sys.stdout.write('%04x %02x%02x' % (binascii.crc_hqx(d[:124], 0), d[124], d[125]))\n";
    FILE* p = popen(("/usr/bin/python3 " + script + " " + file).c_str(), "r");
    char buf[32] = {};
    if (p == nullptr || std::fgets(buf, sizeof buf, p) == nullptr) buf[0] = '\0';
    if (p) pclose(p);
    return buf;
  }

  // What every copy must be: parsed without defects, CR LF only, short
  // lines, 8-bit bytes only where no transfer encoding is declared.
  ParsedMessage CheckSound(const std::string& text) {
    ParsedMessage p = Parse(text);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.defects, "") << text.substr(0, 3000);
    EXPECT_EQ(p.bareLineEnds, 0);
    EXPECT_LE(p.maxLine, 998);
    EXPECT_EQ(p.eightBit, "");
    return p;
  }

  // Checks that the attachments arrived whole: (name, bytes) of the named
  // parts (MIME) or of the uuencoded blocks (without MIME).
  void CheckFiles(const ParsedMessage& p, bool mime, const std::vector<File>& files) {
    std::vector<std::pair<std::string, std::string>> got, want;
    if (mime) {
      for (const LeafPart& part : p.leaves)
        if (part.named) got.emplace_back(part.fileName, part.payload);
    } else {
      for (const auto& [name, bytes] : p.uu) got.emplace_back("", bytes);
    }
    for (const File& f : files) {
      std::string bytes = f.data;
      if (f.mac) {
        // MacBinary II: a 128-byte header, then each fork padded to 128 bytes.
        const std::string* mac = nullptr;
        for (const auto& g : got)
          if (g.second.size() >= 128 && g.second.compare(128, f.data.size(), f.data) == 0) mac = &g.second;
        if (mac == nullptr) {
          ADD_FAILURE() << "no MacBinary part for " << f.shown;
          continue;
        }
        EXPECT_EQ((*mac)[0], 0);
        EXPECT_EQ(static_cast<size_t>((*mac)[1]), f.macName.size());
        EXPECT_EQ(mac->substr(2, f.macName.size()), f.macName);
        const std::string crcs = MacCRCs(mac->substr(0, 128));
        EXPECT_EQ(crcs.substr(0, 4), crcs.substr(5, 4)) << crcs;
        bytes = *mac;
      }
      want.emplace_back(mime ? f.shown : "", bytes);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first);
      EXPECT_EQ(got[i].second.size(), want[i].second.size()) << want[i].first;
      EXPECT_TRUE(got[i].second == want[i].second) << want[i].first;
    }
  }

  // A mail whose body shows an icon for each of `icons` (names of the
  // server's character set) after its text, as the router stand-in makes it.
  NOTEID DepositWithIcons(const std::vector<std::string>& icons, const std::string& subject) {
    HANDLE note = NULLHANDLE;
    EXPECT_EQ(ZDBNoteCreate(box_, &note), NOERROR);
    for (const Item& it : std::vector<Item>{{"Form", {"Memo"}},
                                            {"From", {"CN=Alice Admin/O=ACME"}},
                                            {"Recipients", {"a@example.com"}},
                                            {"Subject", {subject}}})
      EXPECT_EQ(ZDBItemAppendTextList(note, it.first.c_str(), it.second[0].c_str(),
                                      static_cast<WORD>(it.second[0].size()), TRUE_),
                NOERROR);
    HANDLE ct = NULLHANDLE;
    EXPECT_EQ(CompoundTextCreate(note, "Body", &ct), NOERROR);
    const char text[] = "Icons below.";
    EXPECT_EQ(CompoundTextAddText(ct, 0, 0, text, sizeof text - 1, "\n", 0, nullptr), NOERROR);
    std::uint32_t session = 0;
    EXPECT_EQ(wpCVSOpenSession(&session), wpkCVSOK);
    const std::uint16_t kmbcs = CSID_KMBCS;
    wpCVSSetConfig(session, wpkCVSSELCharSetApp, sizeof kmbcs, &kmbcs);
    for (std::string name : icons) {
      BPDesc desc{kBPTypeAttachedFile, 0, kBPCharsetNone, 0, nullptr, nullptr, name.data(), name.data()};
      std::uint32_t object = 0;
      EXPECT_EQ(wpCVSEmbedFileIcon(session, nullptr, &desc, 2, &object), wpkCVSOK);
      void* view = nullptr;
      EXPECT_EQ(wpCVSObjectLock(object, &view), wpkCVSOK);
      const BFDesc* d = static_cast<const BFDesc*>(view);
      const auto* p = static_cast<const BYTE*>(d->data);
      const size_t word = (p[0] | (p[1] << 8)) == TYPE_COMPOSITE ? 0 : 2;
      std::vector<BYTE> value(word + d->size, 0);
      value[0] = static_cast<BYTE>(TYPE_COMPOSITE);
      std::memcpy(value.data() + word, p, d->size);
      EXPECT_EQ(CompoundTextAssimilateBuffer(ct, value.data(), static_cast<DWORD>(value.size()), 0), NOERROR);
      wpCVSObjectUnlock(object);
      wpCVSObjectFree(object);
    }
    wpCVSCloseSession(session);
    EXPECT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
    if (depositHook_) depositHook_(note);
    EXPECT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ZDBNoteClose(note);
    return id;
  }

  // A message of an unknown form (no default form) whose only part is the
  // file, with the item beside its usual ones, converted; its queued text
  // ("" with a failure when it was not converted).
  std::string ConvertAlone(const File& file, const Item& item, const std::string& subject) {
    Prepare();
    RemoveDefaultForm();
    AttachToDeposits({file});
    const NOTEID id = Deposit({{"Form", {"No Such Form"}},
                               {"From", {"CN=Alice Admin/O=ACME"}},
                               {"Recipients", {"a@example.com"}},
                               item,
                               {"Subject", {subject}}},
                              nullptr);
    depositHook_ = nullptr;
    Run();
    EXPECT_EQ(State(id), 4) << Log();
    const std::vector<QueuedMessage> queued = Queued(id);
    if (queued.empty()) {
      ADD_FAILURE() << "nothing queued";
      return "";
    }
    return queued[0].text;
  }

  std::vector<std::string> paths_;
};

const std::vector<File>& Files() {
  static const std::vector<File> files = {
      {"random.bin", "random.bin", Random(100000, 7)},
      {"empty.txt", "empty.txt", ""},
      {"M\x81ller.txt", "M\xC3\xBCller.txt", "Gr\xFC\xDF" "e\n"},  // "Müller.txt", in the server's character set
      {"same.txt", "same.txt", "the first of two\n"},
      {"same.txt", "same.txt", "the second of two\n"},
      {"mac.txt", "mac.txt", std::string(300, 'D'), true, Random(50, 9)},
  };
  return files;
}

// Each message format and transfer encoding letter: every attachment
// arrives whole under its name; the temporary files are gone.
TEST_F(Attach, EveryFileArrivesWholeUnderEachFormatAndEncoding) {
  Prepare();
  struct Case {
    const char* name;
    std::vector<Item> items;
    bool mime;
    const char* cte;
  };
  const std::vector<Case> cases = {
      {"server default", {}, true, "base64"},
      {"MailFormat T", {{"MailFormat", {"T"}}}, true, "base64"},
      {"MailFormat A", {{"MailFormat", {"A"}}}, false, ""},
      {"SMTPEncoding B", {{"SMTPEncoding", {"B"}}}, true, "base64"},
      {"SMTPEncoding Q", {{"SMTPEncoding", {"Q"}}}, true, "quoted-printable"},
      {"SMTPEncoding U", {{"SMTPEncoding", {"U"}}}, false, ""},
  };
  AttachToDeposits(Files());
  std::vector<NOTEID> ids;
  for (const Case& c : cases) ids.push_back(DepositMail({"a@example.com"}, c.name, c.items));
  depositHook_ = nullptr;
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(State(ids[i]), 4) << Log();
    const auto q = Queued(ids[i]);
    ASSERT_EQ(q.size(), 1u);
    const ParsedMessage p = CheckSound(q[0].text);
    EXPECT_NE(p.body.find("Hello world."), std::string::npos);
    CheckFiles(p, cases[i].mime, Files());
    if (cases[i].mime) {
      EXPECT_EQ(p.contentType, "multipart/mixed");
      for (const LeafPart& part : p.leaves)
        if (part.named) { EXPECT_EQ(part.cte, cases[i].cte) << part.fileName; }
    } else {
      // The introduction line names each file.
      EXPECT_NE(q[0].text.find("(uuencoded file random.bin follows)\r\n"), std::string::npos);
      EXPECT_NE(q[0].text.find("begin 644 empty.txt\r\n`\r\nend\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(TempFiles(), 0);
}

// Icons in the body: each finds its item by name and the part goes out
// where the icon is; an icon naming no item is dropped; two items of one
// name shown by one icon are each sent once; the items no icon shows
// follow.
TEST_F(Attach, IconsFindTheirItemsAndEachItemGoesOnce) {
  Prepare();
  const std::vector<File> files = {
      {"shown.txt", "shown.txt", "shown\n"},
      {"twice.txt", "twice.txt", "first\n"},
      {"twice.txt", "twice.txt", "second\n"},
      {"unshown.txt", "unshown.txt", "not shown\n"},
  };
  AttachToDeposits(files);
  const NOTEID id = DepositWithIcons({"shown.txt", "nothing.txt", "twice.txt"}, "icons");
  depositHook_ = nullptr;
  Run();
  ASSERT_EQ(State(id), 4) << Log();
  const std::string text = Queued(id)[0].text;
  const ParsedMessage p = CheckSound(text);
  CheckFiles(p, true, files);
  // The parts the icons stand for come first, in the body's order.
  std::vector<std::string> order;
  for (const LeafPart& part : p.leaves)
    if (part.named) order.push_back(part.fileName);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "shown.txt");
  EXPECT_EQ(order[1], "twice.txt");
  EXPECT_NE(p.body.find("Icons below."), std::string::npos) << p.body;
}

// Names that need escaping, continuation or blanks: get_filename() gives
// each as sent, with a blank for a control byte.
TEST_F(Attach, NamesAreEscapedContinuedAndCleaned) {
  Prepare();
  const std::string longName = std::string(300, 'n') + ".txt";
  const std::string longLatin = std::string(100, '\x81') + ".txt";
  std::string longLatinShown;
  for (int i = 0; i < 100; ++i) longLatinShown += "\xC3\xBC";
  const std::vector<File> files = {
      {"a\"b\\c.txt", "a\"b\\c.txt", "quote"},
      {longName, longName, "long"},
      {"ctl\t\r\nname.txt", "ctl   name.txt", "control"},
      {longLatin, longLatinShown + ".txt", "latin"},
      {"M\x81" "c.txt", "M\xC3\xBC" "c.txt", "Macintosh data", true, "resource", "M\xFC" "c.txt"},
  };
  AttachToDeposits(files);
  const NOTEID id = DepositMail({"a@example.com"}, "names");
  const NOTEID plain = DepositMail({"a@example.com"}, "names", {{"MailFormat", {"A"}}});
  depositHook_ = nullptr;
  Run();
  ASSERT_EQ(State(id), 4) << Log();
  const std::string text = Queued(id)[0].text;
  CheckFiles(CheckSound(text), true, files);
  ASSERT_EQ(State(plain), 4) << Log();
  const std::string ptext = Queued(plain)[0].text;
  CheckFiles(CheckSound(ptext), false, files);
  // No control byte in a line of the body: the introduction and begin lines.
  EXPECT_NE(ptext.find("(uuencoded file ctl   name.txt follows)\r\n"), std::string::npos);
  EXPECT_NE(ptext.find("begin 644 ctl   name.txt\r\n"), std::string::npos);
}

// A message whose only part is an attachment: the message header carries
// its type, name and transfer encoding; the body holds only its data.
TEST_F(Attach, AnAttachmentAloneLabelsTheMessage) {
  const std::vector<File> files = {{"only.bin", "only.bin", Random(5000, 3)}};
  const std::string text = ConvertAlone(files[0], {"SMTPEncoding", {"Q"}}, "alone");
  ASSERT_FALSE(HasFailure());
  const ParsedMessage p = CheckSound(text);
  EXPECT_EQ(p.contentType, "application/octet-stream") << text.substr(0, 2000);
  ASSERT_EQ(p.leaves.size(), 1u);
  EXPECT_EQ(p.leaves[0].cte, "quoted-printable");
  EXPECT_EQ(p.leaves[0].fileName, "only.bin");
  EXPECT_TRUE(p.leaves[0].payload == files[0].data);
  // Nothing of a header in the body.
  EXPECT_EQ(text.find("Content-type", text.find("\r\n\r\n")), std::string::npos);
}

// Beside the encapsulated message (content option 4) an attachment alone
// is the first alternative, labelled with its own type, name and encoding.
TEST_F(Attach, AnAttachmentAloneBesideTheEncapsulatedMessage) {
  const std::vector<File> files = {{"only.bin", "only.bin", Random(3000, 4)}};
  const std::string text = ConvertAlone(files[0], {"MailFormat", {"B"}}, "alone beside");
  ASSERT_FALSE(HasFailure());
  const ParsedMessage p = CheckSound(text);
  EXPECT_EQ(p.contentType, "multipart/alternative") << text.substr(0, 2000);
  ASSERT_GE(p.leaves.size(), 2u) << text.substr(0, 2000);
  EXPECT_EQ(p.leaves[0].type, "application/octet-stream");
  EXPECT_EQ(p.leaves[0].fileName, "only.bin");
  EXPECT_EQ(p.leaves[0].cte, "base64");
  EXPECT_TRUE(p.leaves[0].payload == files[0].data);
}

// The attachment table: two names in one bucket are found by name; a name
// not in the table is not found even where its bucket holds one entry.
TEST_F(Attach, TableFindsNamesThatShareABucket) {
  Prepare();
  StartInProcess();
  OC_CONTEXT* oc = OCContext(task_);
  // "ab" and "ba" have the same sum of bytes.
  ASSERT_EQ(OCFileGetHashValue("ab", 2), OCFileGetHashValue("ba", 2));
  OC_ATTACH_ENTRY a{}, b{}, c{};
  char na[] = "ab", nb[] = "ba", nc[] = "zz";
  a.name = na, a.nameLen = 2;
  b.name = nb, b.nameLen = 2;
  c.name = nc, c.nameLen = 2;
  oc->m.attach = OC_ATTACH_TABLE{};
  ASSERT_EQ(OCFileLoadNodeToHashTable(task_, &a), NOERROR);
  ASSERT_EQ(OCFileLoadNodeToHashTable(task_, &b), NOERROR);
  ASSERT_EQ(OCFileLoadNodeToHashTable(task_, &c), NOERROR);
  OC_ATTACH_ENTRY* e = nullptr;
  EXPECT_EQ(OCFileGetFileDescFromHashTable(task_, "ab", 2, FALSE_, &e), NOERROR);
  EXPECT_EQ(e, &a);
  EXPECT_EQ(OCFileGetFileDescFromHashTable(task_, "ba", 2, FALSE_, &e), NOERROR);
  EXPECT_EQ(e, &b);
  // "yy" falls where "zz" alone is: not found.
  ASSERT_NE(OCFileGetHashValue("yy", 2), OCFileGetHashValue("ab", 2));
  EXPECT_EQ(OCFileGetFileDescFromHashTable(task_, "zy", 2, FALSE_, &e), OC_STS_NOATTACH);
  EXPECT_EQ(OCFileGetFileDescFromHashTable(task_, "a", 1, FALSE_, &e), OC_STS_NOATTACH);
  // Taken entries are passed over when asked.
  a.referred = 1;
  EXPECT_EQ(OCFileGetFileDescFromHashTable(task_, "ab", 2, TRUE_, &e), OC_STS_NOATTACH);
  oc->m.attach = OC_ATTACH_TABLE{};
}

// A temporary file that ends before its size is read (a read error or a
// file cut short under the task): the part ends, the message fails, and
// the file is gone.
TEST_F(Attach, ShortReadFailsTheMessageAndLeavesNoFile) {
  Prepare();
  StartInProcess();
  OC_CONTEXT* oc = OCContext(task_);
  ASSERT_EQ(OCAllocConversionBuffs(task_), NOERROR);
  oc->sw.mime = 1;
  oc->sw.encoding = OC_ENC_BASE64;
  oc->m.chunkLimit = OCChunkLimit(OC_ENC_BASE64);
  OC_FILE_STATE& f = oc->file;
  f = OC_FILE_STATE{};
  ASSERT_EQ(OCTempFileCreate(task_, f.tempName, sizeof f.tempName), NOERROR);
  std::ofstream(f.tempName, std::ios::binary) << std::string(40000, 'x');
  f.file = std::fopen(f.tempName, "rb");
  ASSERT_NE(f.file, nullptr);
  f.size = 100000;
  f.hdrName = "cut.bin";
  f.hdrNameLen = 7;
  EXPECT_EQ(OCRunFileMachine(task_), OCMsgFail(OC_STS_SHORTREAD));
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_EQ(f.file, nullptr);
  OCFreeConversionBuffs(task_);
}

// Temporary files: created exclusively, mode 0600, each under a new name;
// a file of that name already there is never opened; those a killed run
// left behind are removed at the next start.
TEST_F(Attach, TemporaryFilesAreOwnAndSweptAtStart) {
  Prepare();
  StartInProcess();
  char a[OC_TEMP_NAME_SIZE], b[OC_TEMP_NAME_SIZE];
  ASSERT_EQ(OCTempFileCreate(task_, a, sizeof a), NOERROR);
  ASSERT_EQ(OCTempFileCreate(task_, b, sizeof b), NOERROR);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(dir_));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A link planted under the next name is passed over, its target untouched.
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "keep";
  OC_CONTEXT* oc = OCContext(task_);
  const DWORD next = oc->tempCounter + 1;
  const std::string planted = dir_ + "/xlateout-" + std::to_string(getpid()) + "-" + std::to_string(next) + ".tmp";
  fs::create_symlink(target, planted);
  char c[OC_TEMP_NAME_SIZE];
  ASSERT_EQ(OCTempFileCreate(task_, c, sizeof c), NOERROR);
  EXPECT_NE(std::string(c), planted);
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_EQ(OCTempFileRemove(task_, c), NOERROR);
  EXPECT_EQ(c[0], '\0');
  // a, b and the planted link are what a killed run leaves: swept.
  EXPECT_EQ(TempFiles(), 3);
  EXPECT_EQ(OCTempFilesSweep(task_), NOERROR);
  EXPECT_EQ(TempFiles(), 0);
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace xotest
