// Encapsulated documents: a one-document database file made as the
// outbound conversion makes it becomes the message, without the recipient
// and routing items it carried; files that are not such databases, hold no
// document or miss an attachment leave the message as it was.  The file is
// read without anything made beside it and is removed at the message's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "encapsulate.h"
#include "ic_fixture.h"
#include "icencap.h"
#include "mailmsg.h"
#include "osmem.h"
#include "zdbobject.h"

namespace {

using ictest::ICTaskTest;

class Decap : public ICTaskTest {
 protected:
  HANDLE mailbox = NULLHANDLE;
  HANDLE note = NULLHANDLE;

  void SetUp() override {
    ICTaskTest::SetUp();
    Begin();
    ASSERT_EQ(MailOpenMessageFile("MAIL.BOX", &mailbox), NOERROR);
    ASSERT_EQ(MailCreateMessage(mailbox, &note), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, "Subject", "built so far", 0xFFFF), NOERROR);
  }
  void TearDown() override {
    ICState(task)->ms.tempDb = NULLHANDLE;
    if (note) MailCloseMessage(note);
    if (mailbox) MailCloseMessageFile(mailbox);
    ICTaskTest::TearDown();
  }

  std::string Path(const std::string& name) { return dir + "/" + name; }

  // An encapsulated document as the outbound conversion writes it: a
  // mail document with its own recipient and routing items and a file.
  std::string Encapsulated(const std::string& name, bool dropObject = false) {
    HANDLE src = NULLHANDLE;
    EXPECT_EQ(MailCreateMessage(mailbox, &src), NOERROR);
    ZDBItemSetText(src, "Subject", "encapsulated", 0xFFFF);
    ZDBItemCreateTextList(src, "Recipients", "intruder@elsewhere.example", 0xFFFF);
    ZDBItemSetText(src, "SMTPOriginator", "spoofed@elsewhere.example", 0xFFFF);
    ZDBItemSetText(src, "RoutingState", "x", 0xFFFF);
    ZDBItemSetText(src, "RouteServers", "CN=Evil", 0xFFFF);
    ZDBItemSetText(src, "RouteTimes", "x", 0xFFFF);
    std::ofstream(Path("inner.txt"), std::ios::binary) << std::string(3000, 'i');
    EXPECT_EQ(ZDBNoteAttachFile(src, "$FILE", 5, Path("inner.txt").c_str(), "inner.txt", 1), NOERROR);
    const std::string path = Path(name);
    EXPECT_EQ(Encapsulate2(src, path.c_str(), nullptr, 0), NOERROR);
    MailCloseMessage(src);
    if (dropObject) {
      // The document keeps its "$FILE" item, the object goes.
      HANDLE db = NULLHANDLE;
      EXPECT_EQ(ZDBDbOpen(path.c_str(), &db), NOERROR);
      for (NOTEID id : Ids(db)) {
        HANDLE n = NULLHANDLE;
        ZDBNoteOpen(db, id, 0, &n);
        BLOCKID value{};
        DWORD len = 0;
        if (ZDBItemInfo(n, "$FILE", 5, nullptr, nullptr, &value, &len) == NOERROR) {
          ZDBFILEINFO info;
          ZDBFileInfoRead(OSLockBlock(value), len, &info);
          OSUnlockBlock(value);
          EXPECT_EQ(ZDBDbFreeObject(db, info.ObjectID), NOERROR);
        }
        ZDBNoteClose(n);
      }
      ZDBDbClose(db);
    }
    // Only the file travels.
    for (const char* side : {"-wal", "-shm", "-lock"}) ::unlink((path + side).c_str());
    return path;
  }

  std::string Text(const char* item) {
    char buffer[256] = {};
    ZDBItemGetText(note, item, buffer, sizeof buffer);
    return buffer;
  }

  static bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
};

TEST_F(Decap, DocumentBecomesTheMessageWithoutItsRoutingItems) {
  const std::string path = Encapsulated("encap2.qzd");
  HANDLE tempDb = NULLHANDLE;
  const HANDLE before = note;
  ASSERT_EQ(Decapsulate2(path.c_str(), &note, mailbox, &tempDb), NOERROR);
  EXPECT_NE(note, before);
  EXPECT_NE(tempDb, NULLHANDLE);
  EXPECT_EQ(Text("Subject"), "encapsulated");
  for (int i = 0; i < aDecapStrippedItemsRows; ++i)
    EXPECT_FALSE(ZDBItemIsPresent(note, aDecapStrippedItems[i], 0xFFFF)) << aDecapStrippedItems[i];
  for (const char* side : {"-wal", "-shm", "-lock", "-journal"}) EXPECT_FALSE(Exists(path + side)) << side;

  // Stored in the mailbox, the document owns its attachment.
  ASSERT_EQ(ZDBItemSetText(note, "Form", "Memo", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  BLOCKID item{};
  ASSERT_EQ(ZDBItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(ZDBNoteExtractFile(note, item, Path("out.txt").c_str(), nullptr), NOERROR);
  std::ifstream in(Path("out.txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(3000, 'i'));

  // The end of the message closes the database and removes its file.
  ICState(task)->ms.tempDb = tempDb;
  EXPECT_EQ(ICCloseTempDb(task), NOERROR);
  EXPECT_EQ(ICState(task)->ms.tempDb, NULLHANDLE);
  EXPECT_FALSE(Exists(path));
  for (const char* side : {"-wal", "-shm", "-lock", "-journal"}) EXPECT_FALSE(Exists(path + side)) << side;
}

TEST_F(Decap, FilesThatAreNotEncapsulatedDocumentsLeaveTheMessage) {
  std::ofstream(Path("junk.qzd"), std::ios::binary) << std::string(8192, 'j');
  HANDLE empty = NULLHANDLE;
  ASSERT_EQ(ZDBDbCreate(Path("empty.qzd").c_str(), 0xFF0D, FALSE_), NOERROR);
  struct Case {
    const char* what;
    std::string path;
    STATUS status;
  } cases[] = {
      {"not a database", Path("junk.qzd"), ERR_ZDB_CORRUPT},
      {"missing", Path("none.qzd"), ERR_ZDB_NOEXIST},
      {"no document", Path("empty.qzd"), ERR_ZDB_INVALID_NOTE},
      {"an attachment missing", Encapsulated("dangling.qzd", true), ERR_ZDB_NO_OBJECT},
  };
  (void)empty;
  for (const Case& c : cases) {
    const HANDLE before = note;
    HANDLE tempDb = 1;
    EXPECT_EQ(Decapsulate2(c.path.c_str(), &note, mailbox, &tempDb), c.status) << c.what;
    EXPECT_EQ(note, before) << c.what;
    EXPECT_EQ(tempDb, NULLHANDLE) << c.what;
    EXPECT_EQ(Text("Subject"), "built so far") << c.what;
  }
}

}  // namespace
