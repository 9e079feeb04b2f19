// The Macintosh readers and attachments over decoded files built from the
// published layouts by macfiles.py: forks, names, dates, Finder type and
// creator in the object and the "$FILE" item; and hostile headers whose
// forks or entries run past what was decoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ic_fixture.h"
#include "icmac.h"
#include "mailmsg.h"
#include "osmem.h"
#include "timedate.h"
#include "wpcvs.h"
#include "zdbobject.h"

namespace {

using ictest::ICTaskTest;

// MAILRELAY_SOURCE must be set to the root of the source tree before the tests run, because the
// script's path is built from it.
std::string Script() { return std::string(std::getenv("MAILRELAY_SOURCE")) + "/xlatein/tests/macfiles.py"; }

// The stream is a temporary, so it is closed by the end of the statement and the bytes can be read
// by the script or reader that runs next. An existing file is replaced, which lets a test use one
// path again.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A run of distinct bytes, so that a fork at the wrong offset shows.
std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  // The step 7 is odd, so the values repeat only after 256 bytes. Seed 1 gives 1, 8, 15 and so on;
  // another seed starts elsewhere in the cycle, which tells the two forks apart.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

// What an attachment left on the note: the "$FILE" fields, its object's
// bytes and the number of "Body" items.
struct Attached {
  // Stays false when the note has no "$FILE" item or its value can't be read; the tests of refused
  // files rely on that.
  bool present = false;
  ZDBFILEINFO info{};
  std::string fileName;
  std::string object;
  DWORD valueLen = 0;
};

// Gives each test a running task, an open message file and one new message in it. The attachment
// is written through MacAttachFile and read back from the note and the mailbox, so the tests check
// what was stored.
class MacFiles : public ICTaskTest {
 protected:
  HANDLE mailbox = NULLHANDLE;
  HANDLE note = NULLHANDLE;

  void SetUp() override {
    ICTaskTest::SetUp();
    Begin();
    ASSERT_EQ(MailOpenMessageFile("MAIL.BOX", &mailbox), NOERROR);
    ASSERT_EQ(MailCreateMessage(mailbox, &note), NOERROR);
    // The task must have begun by now, since its state is written here; the state and Attach then
    // use the same note.
    ICState(task)->ms.note = note;
  }
  void TearDown() override {
    // The state lets go of the note before it is closed, so the base class's teardown, which runs
    // last, finds no closed handle there. The null checks below cover a SetUp that stopped
    // halfway.
    ICState(task)->ms.note = NULLHANDLE;
    if (note) MailCloseMessage(note);
    if (mailbox) MailCloseMessageFile(mailbox);
    ICTaskTest::TearDown();
  }

  std::string Path(const std::string& name) { return dir + "/" + name; }

  // Runs macfiles.py with the data and resource forks given.
  std::string Make(const std::string& kind, const std::string& args, const std::string& data,
                   const std::string& rsrc) {
    // Both fork files are rewritten on each call, and the output is named by kind alone. A second
    // call with the same kind in one test replaces the first result, so read that first if it is
    // still needed.
    WriteFile(Path("fork.data"), data);
    WriteFile(Path("fork.rsrc"), rsrc);
    const std::string out = Path(kind + ".bin");
    // The command goes through the shell, so an argument with spaces, or an empty one, has to come
    // with its own quotes, as in --name 'Read Me'.
    const std::string cmd = "/usr/bin/python3 " + Script() + " " + kind + " " + out + " " + args + " --data " +
                            Path("fork.data") + " --rsrc " + Path("fork.rsrc");
    // EXPECT, because ASSERT can't be used in a function that returns a value. The test goes on
    // after a failure, with the command in the message.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  STATUS Attach(MacKind kind, const std::string& path, const std::string& dataPath = "",
                const char* partName = nullptr, int number = 1) {
    BPDesc desc{1, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
    // An empty dataPath becomes null, meaning there is no data part, while an empty path is passed
    // on as an empty string. A path to a file that doesn't exist is a different case and gives an
    // open error.
    return MacAttachFile(task, kind, mailbox, note, path.c_str(), dataPath.empty() ? nullptr : dataPath.c_str(),
                         partName, number, "application/applefile", &desc);
  }

  Attached FileItem() {
    Attached a;
    BLOCKID value{};
    DWORD len = 0;
    // The name's length, 5, is passed without the terminating NUL.
    if (ZDBItemInfo(note, "$FILE", 5, nullptr, nullptr, &value, &len) != NOERROR) return a;
    const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
    a.present = ZDBFileInfoRead(p, len, &a.info) == NOERROR;
    a.valueLen = len;
    // The name is counted, not terminated, and is copied while the block is still locked.
    if (a.present) a.fileName.assign(a.info.FileName, a.info.FileNameLength);
    OSUnlockBlock(value);
    HANDLE h = NULLHANDLE;
    if (a.present && ZDBDbReadObject(mailbox, a.info.ObjectID, 0, 0xFFFFFFFF, &h) == NOERROR) {
      DWORD size = 0;
      DWORD objSize = 0;
      ZDBDbGetObjectSize(mailbox, a.info.ObjectID, &objSize, nullptr, nullptr);
      OSMemGetSize(h, &size);
      // The object's own size sets how much is copied, not the size of the memory block that holds
      // it.
      a.object.assign(static_cast<const char*>(OSLockObject(h)), objSize);
      OSUnlockObject(h);
      // The handle filled by ZDBDbReadObject is freed here, after the bytes are copied.
      OSMemFree(h);
    }
    return a;
  }

  int BodyItems() {
    int n = 0;
    BLOCKID item{};
    if (ZDBItemInfo(note, "Body", 4, &item, nullptr, nullptr, nullptr) != NOERROR) return 0;
    // The first item is already counted, so n starts at 1. Each step goes on from the item just
    // found and overwrites it with the next, until the lookup fails.
    for (n = 1; ZDBItemInfoNext(note, item, "Body", 4, &item, nullptr, nullptr, nullptr) == NOERROR;) ++n;
    return n;
  }
};

// Finder type and creator are four bytes without a NUL, so the length is fixed here and four zero
// bytes compare as such.
std::string Four(const BYTE* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

TEST_F(MacFiles, BinHexForksTypeAndCreator) {
  const std::string data = Bytes(10, 1), rsrc = Bytes(20, 2);
  const std::string f = Make("binhex", "--name 'Read Me' --type TEXT --creator ttxt", data, rsrc);
  ASSERT_EQ(Attach(MacKind::BinHex, f, "", nullptr, 3), NOERROR);
  const Attached a = FileItem();
  ASSERT_TRUE(a.present);
  EXPECT_EQ(a.object, data + rsrc);  // data fork first
  EXPECT_EQ(a.fileName, "Read Me.3");
  // The value is 66 bytes and the name: "Read Me.3" has 9, which makes 75.
  EXPECT_EQ(a.valueLen, 66u + a.fileName.size());
  EXPECT_EQ(a.info.HostType, HOST_MAC);
  EXPECT_EQ(a.info.Flags, 2);
  // The size covers both forks, 10 + 20.
  EXPECT_EQ(a.info.FileSize, 30u);
  ASSERT_TRUE(a.info.HasMacInfo);
  EXPECT_EQ(Four(a.info.FileType), "TEXT");
  EXPECT_EQ(Four(a.info.Creator), "ttxt");
  EXPECT_EQ(a.info.DataForkLength, 10u);
  EXPECT_EQ(a.info.ResourceForkLength, 20u);
  EXPECT_EQ(BodyItems(), 1);  // the icon
}

TEST_F(MacFiles, ForksLargerThanOneCopyChunk) {
  // Three whole chunks and 5 bytes, then one chunk and 1 byte: both forks need several copies and
  // end in a partial one, and the resource fork doesn't start on a chunk boundary of the object.
  const std::string data = Bytes(IC_MAC_COPY_CHUNK * 3 + 5, 3), rsrc = Bytes(IC_MAC_COPY_CHUNK + 1, 4);
  const std::string f = Make("binhex", "--name big --type BINA --creator CWIE", data, rsrc);
  ASSERT_EQ(Attach(MacKind::BinHex, f), NOERROR);
  EXPECT_EQ(FileItem().object, data + rsrc);
}

// Names: the Macintosh name, else the part's name, reduced to a safe last
// path element; the file name carries the attachment number.
TEST_F(MacFiles, Names) {
  // Colon, slash and backslash all separate path elements, and the last element is kept. In the
  // final case the backslash drops "a" and the control bytes are removed, leaving "bc". An empty
  // name or ".." counts as no name.
  struct Case {
    const char* macName;   // null: no name entry
    const char* partName;
    const char* label;
    // The number is appended to a real name only; "att2" already contains it and is the same in
    // both fields.
    const char* file;
  } cases[] = {
      {"Report", "other.txt", "Report", "Report.2"},
      {nullptr, "from-part.doc", "from-part.doc", "from-part.doc.2"},
      {nullptr, nullptr, "att2", "att2"},
      {"", nullptr, "att2", "att2"},
      {"..", nullptr, "att2", "att2"},
      {"Disk:Folder:Letter", nullptr, "Letter", "Letter.2"},
      {"../../etc/passwd", nullptr, "passwd", "passwd.2"},
      {"a\\b\x01\x1b" "c", nullptr, "bc", "bc.2"},
  };
  for (const Case& c : cases) {
    char label[IC_NAME_MAX + 1], file[IC_NAME_MAX + 1];
    MacGetNames(c.macName, c.partName, 2, label, file);
    EXPECT_STREQ(label, c.label) << (c.macName ? c.macName : "(none)");
    EXPECT_STREQ(file, c.file) << (c.macName ? c.macName : "(none)");
  }
  // A name of 300 bytes is cut to the field, and the number stays whole.
  const std::string longName(300, 'n');
  char label[IC_NAME_MAX + 1], file[IC_NAME_MAX + 1];
  MacGetNames(longName.c_str(), nullptr, 17, label, file);
  // The label fills its field, while the file name gives up three characters to make room for
  // ".17".
  EXPECT_EQ(std::string(label), std::string(IC_NAME_MAX, 'n'));
  EXPECT_EQ(std::string(file), std::string(IC_NAME_MAX - 3, 'n') + ".17");
  // The cut never falls inside a character of the server's text: a
  // two-byte character (a group byte and its character) at the cut goes whole.
  const std::string twoByte = std::string(252, 'n') + "\x01\xE9";
  // The name is 254 bytes and fits the label. With ".2" added it no longer fits the file name, so
  // both bytes of the last character go. Here \x01 is kept in the label because \xE9 follows it;
  // in the table above, before \x1b, it was dropped as a control byte.
  MacGetNames(twoByte.c_str(), nullptr, 2, label, file);
  EXPECT_EQ(std::string(label), twoByte);
  EXPECT_EQ(std::string(file), std::string(252, 'n') + ".2");
}

TEST_F(MacFiles, BinHexEmptyNameTakesTheNumberedName) {
  const std::string f = Make("binhex", "--name '' --type TEXT --creator ttxt", "abc", "");
  ASSERT_EQ(Attach(MacKind::BinHex, f, "", nullptr, 4), NOERROR);
  const Attached a = FileItem();
  EXPECT_EQ(a.fileName, "att4");
  EXPECT_EQ(a.object, "abc");
  EXPECT_EQ(a.info.ResourceForkLength, 0u);
}

TEST_F(MacFiles, AppleSingleEntries) {
  const std::string data = Bytes(100, 5), rsrc = Bytes(7, 6);
  const std::string f = Make("single", "--name Letter --type WDBN --creator MSWD --dates 0,-1", data, rsrc);
  // The part's name is given too, to show that the name in the file wins.
  ASSERT_EQ(Attach(MacKind::AppleSingle, f, "", "part.doc", 1), NOERROR);
  const Attached a = FileItem();
  ASSERT_TRUE(a.present);
  EXPECT_EQ(a.object, data + rsrc);
  EXPECT_EQ(a.fileName, "Letter.1");
  EXPECT_EQ(Four(a.info.FileType), "WDBN");
  EXPECT_EQ(Four(a.info.Creator), "MSWD");
  // Creation 0 is 2000-01-01 00:00 GMT; modification -1 the second before.
  const DWORD base = OSJulianFromDate(2000, 1, 1);
  EXPECT_EQ(TimeExtractJulianDate(&a.info.FileCreated), base);
  EXPECT_EQ(TimeExtractTicks(&a.info.FileCreated), 0u);
  EXPECT_EQ(TimeExtractJulianDate(&a.info.FileModified), base - 1);
  // A tick is a hundredth of a second, so one second before midnight is 100 ticks short of a full
  // day.
  EXPECT_EQ(TimeExtractTicks(&a.info.FileModified), TICKS_PER_DAY - 100);
}

TEST_F(MacFiles, AppleSingleWithoutOptionalEntries) {
  const std::string f = Make("single", "", "plain", "");
  ASSERT_EQ(Attach(MacKind::AppleSingle, f, "", "memo.txt", 5), NOERROR);
  const Attached a = FileItem();
  EXPECT_EQ(a.fileName, "memo.txt.5");
  EXPECT_EQ(a.object, "plain");
  EXPECT_EQ(Four(a.info.FileType), std::string(4, '\0'));
  // No dates entry: the time of the conversion, not the 2000 base.
  EXPECT_GT(TimeExtractJulianDate(&a.info.FileCreated), OSJulianFromDate(2020, 1, 1));
}

TEST_F(MacFiles, LongEntriesAreReadUpToTheirField) {
  // The second name entry is longer than its field, and the dates and Finder entries carry extra
  // bytes at their end. The extra bytes must not disturb the values read from the front.
  const std::string f = Make("single",
                             "--name first --repeat-name " + std::string(300, 'x') +
                                 " --type APPL --creator ABCD --dates 86400,86400 --dates-extra 40 --finder-extra 64",
                             "d", "r");
  ASSERT_EQ(Attach(MacKind::AppleSingle, f), NOERROR);
  const Attached a = FileItem();
  // The last name entry wins and is cut to the field.
  EXPECT_EQ(a.fileName, std::string(IC_NAME_MAX - 2, 'x') + ".1");
  EXPECT_EQ(Four(a.info.FileType), "APPL");
  // 86400 seconds are one day after the 2000 base.
  EXPECT_EQ(TimeExtractJulianDate(&a.info.FileCreated), OSJulianFromDate(2000, 1, 2));
}

TEST_F(MacFiles, AppleDoubleDataFileWhole) {
  // 70000 is more than 16 bits can hold, so a length cut to a WORD would show.
  const std::string data = Bytes(70000, 7), rsrc = Bytes(300, 8);
  const std::string hdr = Make("double", "--name Picture --type PICT --creator ttxt", "", rsrc);
  WriteFile(Path("apple.data"), data);
  ASSERT_EQ(Attach(MacKind::AppleDouble, hdr, Path("apple.data")), NOERROR);
  const Attached a = FileItem();
  EXPECT_EQ(a.object, data + rsrc);
  EXPECT_EQ(a.fileName, "Picture.1");
  EXPECT_EQ(a.info.DataForkLength, 70000u);
  EXPECT_EQ(Four(a.info.FileType), "PICT");
}

TEST_F(MacFiles, AppleDoubleWithAnUnreadableHeaderKeepsItsData) {
  WriteFile(Path("bad.hdr"), "short");
  WriteFile(Path("apple.data"), "the data");
  // Five bytes are too few for a header, yet the call succeeds because the data is in a file of
  // its own. The name then comes from the part.
  ASSERT_EQ(Attach(MacKind::AppleDouble, Path("bad.hdr"), Path("apple.data"), "data.txt"), NOERROR);
  const Attached a = FileItem();
  EXPECT_EQ(a.object, "the data");
  EXPECT_EQ(a.fileName, "data.txt.1");
}

// A pair missing its header part or its data part is attached with what
// it has.
TEST_F(MacFiles, AppleDoubleMissingAPart) {
  WriteFile(Path("apple.data"), "only data");
  ASSERT_EQ(Attach(MacKind::AppleDouble, "", Path("apple.data"), "only.txt", 1), NOERROR);
  Attached a = FileItem();
  EXPECT_EQ(a.object, "only data");
  EXPECT_EQ(a.fileName, "only.txt.1");
  // The old item is deleted so that FileItem can find only the one from the next attachment.
  ZDBItemDelete(note, "$FILE", 5);
  const std::string hdr = Make("double", "--name Icon --type ICON --creator ttxt", "", "resource");
  ASSERT_EQ(Attach(MacKind::AppleDouble, hdr, "", nullptr, 2), NOERROR);
  a = FileItem();
  EXPECT_EQ(a.object, "resource");
  EXPECT_EQ(a.info.DataForkLength, 0u);
  EXPECT_EQ(a.fileName, "Icon.2");
  ZDBItemDelete(note, "$FILE", 5);
  // With neither part there is nothing to attach, and the status is the one for the data file.
  EXPECT_EQ(Attach(MacKind::AppleDouble, "", ""), IC_STS_MAC_APPLED_DATA_OPEN);
}

TEST_F(MacFiles, MissingFiles) {
  EXPECT_EQ(Attach(MacKind::BinHex, Path("none")), IC_STS_MAC_BINHEX_OPEN);
  EXPECT_EQ(Attach(MacKind::AppleSingle, Path("none")), IC_STS_MAC_APPLES_OPEN);
  // Both files are missing, and the header's status is the one returned; the data file's status
  // shows only once the header opens, as in the last case.
  EXPECT_EQ(Attach(MacKind::AppleDouble, Path("none"), Path("none")), IC_STS_MAC_APPLED_HDR_OPEN);
  const std::string hdr = Make("double", "--name x", "", "r");
  EXPECT_EQ(Attach(MacKind::AppleDouble, hdr, Path("none")), IC_STS_MAC_APPLED_DATA_OPEN);
  EXPECT_FALSE(FileItem().present);
  EXPECT_EQ(BodyItems(), 0);
}

// Headers whose forks or entries run past what was decoded, also when
// their sum wraps in 32 bits, are refused before anything is allocated.
TEST_F(MacFiles, HostileHeadersAreRefused) {
  const std::string good = ReadAll(Make("binhex", "--name n --type TEXT --creator ttxt", "0123456789", "rsrc"));
  // Comes to 13 for the one-byte name "n": the data fork's length is at bytes 13 to 16 and the
  // resource fork's at 17 to 20, high byte first. Another name length would move them.
  const size_t lens = 1 + 1 + 1 + 4 + 4 + 2;  // name length, name, version, type, creator, flags
  // Only the lengths change; the file still holds 10 data and 4 resource bytes, so 11 or 5 is one
  // byte too many.
  auto withLengths = [&](DWORD data, DWORD rsrc) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) {
      s[lens + i] = static_cast<char>(data >> (24 - 8 * i));
      s[lens + 4 + i] = static_cast<char>(rsrc >> (24 - 8 * i));
    }
    return s;
  };
  const std::string single = ReadAll(Make("single", "--name n", "data", "rsrc"));
  auto withEntry = [&](int index, DWORD offset, DWORD length) {
    std::string s = single;
    for (int i = 0; i < 4; ++i) {
      // Descriptors start at byte 26 and take 12 bytes each, with the offset at 4 and the length
      // at 8. For index 1 these are bytes 42 and 46.
      s[26 + 12 * index + 4 + i] = static_cast<char>(offset >> (24 - 8 * i));
      s[26 + 12 * index + 8 + i] = static_cast<char>(length >> (24 - 8 * i));
    }
    return s;
  };
  auto withCount = [&](WORD count) {
    std::string s = single;
    // The descriptor count is the two bytes just before the first descriptor. A count of 60000
    // would need 720000 bytes of descriptors.
    s[24] = static_cast<char>(count >> 8);
    s[25] = static_cast<char>(count);
    return s;
  };
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a check on the plain sum would accept it.
  // 0xFFFFFFFF with an empty resource fork wraps only when the fork's offset is added.
  struct Case {
    const char* what;
    MacKind kind;
    std::string bytes;
  } cases[] = {
      {"data fork past the end", MacKind::BinHex, withLengths(11, 4)},
      {"resource fork past the end", MacKind::BinHex, withLengths(10, 5)},
      {"fork lengths that wrap", MacKind::BinHex, withLengths(0xFFFFFFF0u, 0x20)},
      {"data fork that wraps with its offset", MacKind::BinHex, withLengths(0xFFFFFFFFu, 0)},
      {"header cut short", MacKind::BinHex, good.substr(0, 10)},
      {"empty file", MacKind::BinHex, ""},
      {"name entry past the end", MacKind::AppleSingle, withEntry(0, 60, 1000)},
      {"entry whose offset and length wrap", MacKind::AppleSingle, withEntry(1, 0xFFFFFFF0u, 0x20)},
      {"data entry past the end", MacKind::AppleSingle, withEntry(1, 0, 0x7FFFFFFF)},
      {"more descriptors than the file holds", MacKind::AppleSingle, withCount(60000)},
      {"header cut short", MacKind::AppleSingle, single.substr(0, 20)},
  };
  for (const Case& c : cases) {
    WriteFile(Path("hostile"), c.bytes);
    EXPECT_EQ(Attach(c.kind, Path("hostile")), IC_STS_MAC_READ) << c.what;
  }
  // One check after the loop is enough, as all cases share the note and anything left by one of
  // them would still be there.
  EXPECT_FALSE(FileItem().present);
  EXPECT_EQ(BodyItems(), 0);
}

}  // namespace
