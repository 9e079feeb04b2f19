// Message encapsulation: a mail document packed into a one-document
// database and opened again shows the same items and attachments under a
// new identity; the post callback changes the copy only; any failure
// leaves no file behind, the second class is tried after the first fails;
// NoteSetOrigin gives a copied note its new database.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "encapsulate.h"
#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "test_files.h"
#include "zdb.h"

namespace {

// One item as stored: flags, type and the value bytes after the type word.
struct StoredItem {
  WORD flags;
  WORD type;
  std::string value;
};

// The value block begins with the two-byte type word, which valueLen includes: a valueLen of 6
// gives 4 value bytes, and anything below 2 would wrap. The bytes are copied by length, so
// embedded zeros survive, and before the block is unlocked.
STATUS CollectItem(void* param, BLOCKID, const char* name, WORD nameLen, WORD flags, WORD type, BLOCKID value,
                   DWORD valueLen) {
  auto* items = static_cast<std::multimap<std::string, StoredItem>*>(param);
  const char* p = static_cast<const char*>(OSLockBlock(value));
  StoredItem item{flags, type, std::string(p + 2, valueLen - 2)};
  OSUnlockBlock(value);
  if (type == TYPE_OBJECT) item.value.clear();  // object ids differ between databases; compared by content
  // The name comes with its length and is not taken to be terminated. A multimap is needed because
  // a note can hold several items of one name, such as the two "$FILE" items of the test mail.
  items->emplace(std::string(name, nameLen), item);
  return NOERROR;
}

std::multimap<std::string, StoredItem> Items(HANDLE note) {
  std::multimap<std::string, StoredItem> items;
  ZDBItemScan(note, CollectItem, &items);
  return items;
}

// Every attachment of a note: its name and content.
std::map<std::string, std::string> Attachments(HANDLE note, const std::string& scratch) {
  std::map<std::string, std::string> files;
  BLOCKID item, value;
  DWORD len = 0;
  STATUS s = ZDBItemInfo(note, "$FILE", 0xFFFF, &item, nullptr, &value, &len);
  // The loop runs until a lookup returns something other than NOERROR, which is also how the end
  // of the "$FILE" items shows itself.
  while (s == NOERROR) {
    ZDBFILEINFO info{};
    EXPECT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &info), NOERROR);
    // Built from pointer and length while the value is still locked, since the name may lie inside
    // the locked block.
    const std::string name(info.FileName, info.FileNameLength);
    OSUnlockBlock(value);
    EXPECT_EQ(ZDBNoteExtractFile(note, item, scratch.c_str(), nullptr), NOERROR);
    // The scratch file is used again for each attachment, so its content has to be read before the
    // next extraction. Two attachments of one name would leave only the later in the map.
    files[name] = testsupport::ReadFile(scratch);
    // The current item goes in as the place to continue from, and the same variable receives the
    // next one.
    s = ZDBItemInfoNext(note, item, "$FILE", 0xFFFF, &item, nullptr, &value, &len);
  }
  return files;
}

STATUS CollectNoteId(void* param, const SEARCH_MATCH* match) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

std::vector<NOTEID> Documents(HANDLE db) {
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectNoteId, &ids, nullptr);
  return ids;
}

// Each test gets its own temporary data directory with a mail box and one stored mail document,
// open as `mail`. Tests may add databases there, as the whole directory is removed at the end.
class EncapsulateTest : public ::testing::Test {
 protected:
  std::string dir;
  HANDLE source = NULLHANDLE;
  HANDLE mail = NULLHANDLE;  // the open mail document

  void SetUp() override {
    char tmpl[] = "/tmp/i18nencXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    ASSERT_EQ(ZDBDbCreate("SMTP.BOX", 0xFF01, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbOpen("SMTP.BOX", &source), NOERROR);
    // Comes last because it creates the note in the open source database.
    MakeMail();
  }
  void TearDown() override {
    // The note is closed before the database it belongs to. Both handles start as NULLHANDLE, so a
    // setup that stopped halfway closes only what it had opened.
    if (mail) ZDBNoteClose(mail);
    if (source) ZDBDbClose(source);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string Path(const char* name) const { return dir + "/" + name; }

  // The files of the data directory whose names begin with `prefix`.
  std::vector<std::string> FilesNamed(const std::string& prefix) const {
    std::vector<std::string> names;
    // Looks at the top level of the directory only, not into subdirectories.
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }

  void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so it is complete when it is attached next. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // A stored mail document with text, list, number, time and rich-text
  // items and two attachments, opened again as a task would find it.
  void MakeMail() {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(source, &note), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, "Form", "Memo", 0xFFFF), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, "Subject", "Quarterly figures", 0xFFFF), NOERROR);
    ASSERT_EQ(ZDBItemCreateTextList(note, "SendTo", "Ann Example/Acme@Acme", 0xFFFF), NOERROR);
    ASSERT_EQ(ZDBItemAppendTextList(note, "SendTo", "bob@example.com", 0xFFFF, FALSE_), NOERROR);
    ASSERT_EQ(ZDBItemSetNumber(note, "Importance", 2), NOERROR);
    TIMEDATE posted{{3600 * 100, 2461024}};
    ASSERT_EQ(ZDBItemSetTime(note, "PostedDate", &posted), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, "RoutingState", "internal", 0xFFFF), NOERROR);
    // Ten bytes with a zero and 0xFF among them: a copy that treated the value as a terminated
    // string would stop after three.
    const BYTE richText[] = {1, 2, 3, 0, 0xFF, 'H', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(ZDBItemAppend(note, 0, "Body", 0xFFFF, TYPE_COMPOSITE, richText, sizeof richText), NOERROR);
    // The fixed seed gives the same content on each run. At 150000 bytes the attachment is larger
    // than a 16-bit length can express (65535), while the second one is tiny.
    std::mt19937 rng(108);
    std::string big(150000, '\0');
    for (char& c : big) c = static_cast<char>(rng());
    WriteFile(Path("report.bin"), big);
    WriteFile(Path("note.txt"), "a short text attachment\r\n");
    ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 0xFFFF, Path("report.bin").c_str(), "report.bin", 0), NOERROR);
    ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 0xFFFF, Path("note.txt").c_str(), "note.txt", 0), NOERROR);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    // The id is read while the note is still open, as it is needed to open the stored document
    // again after the close. The tests thus work on what was stored, not on the note as built in
    // memory.
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ZDBNoteClose(note);
    ASSERT_EQ(ZDBNoteOpen(source, id, 0, &mail), NOERROR);
  }
};

// A post callback that removes the routing item from the copy and
// remembers what it was given.
struct PostSeen {
  int calls = 0;
  HANDLE db = NULLHANDLE;
  HANDLE note = NULLHANDLE;
};
// `arg` carries the address of a PostSeen, which must outlive the call. The item is deleted
// without a note update here; the test still expects it gone from the stored copy, so the callback
// has to run before the copy is stored. The status of the deletion becomes the callback's result.
STATUS DropRouting(ADDRWORD arg, HANDLE db, HANDLE note) {
  auto* seen = reinterpret_cast<PostSeen*>(arg);
  ++seen->calls;
  seen->db = db;
  seen->note = note;
  return ZDBItemDelete(note, "RoutingState", 0xFFFF);
}

}  // namespace

TEST_F(EncapsulateTest, OpenedAgainItShowsTheSameItemsAndAttachments) {
  const std::string path = Path("encap.zdb");
  PostSeen seen;
  ASSERT_EQ(Encapsulate2(mail, path.c_str(), DropRouting, reinterpret_cast<ADDRWORD>(&seen)), NOERROR);
  EXPECT_EQ(seen.calls, 1);

  HANDLE db;
  ASSERT_EQ(ZDBDbOpen(path.c_str(), &db), NOERROR);
  WORD dbClass = 0;
  ZDBDbClassGet(db, &dbClass);
  // No attempt failed, so the file has the class that is tried first.
  EXPECT_EQ(dbClass, ENCAPS_CLASS_FIRST);
  char info[ZDB_INFO_SIZE];
  ASSERT_EQ(ZDBDbInfoGet(db, info), NOERROR);
  char title[ZDB_INFO_SIZE];
  ZDBDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
  // The title holds the path exactly as it was passed in, directory included.
  EXPECT_EQ(std::string(title), "Encapsulated Note " + path);

  const std::vector<NOTEID> docs = Documents(db);
  ASSERT_EQ(docs.size(), 1u);
  HANDLE copy;
  ASSERT_EQ(ZDBNoteOpen(db, docs[0], 0, &copy), NOERROR);
  auto want = Items(mail);
  // DropRouting removed this item from the copy, so it is taken out of the expectation too.
  want.erase("RoutingState");
  EXPECT_EQ(Items(copy).size(), want.size());
  for (const auto& [name, item] : Items(copy)) {
    // Several items can share a name, so an item passes if one of that name agrees in type, flags
    // and value. Attachment items had their values emptied by CollectItem and match on type and
    // flags; their contents are compared through Attachments below.
    auto range = want.equal_range(name);
    bool found = false;
    for (auto it = range.first; it != range.second && !found; ++it)
      found = it->second.type == item.type && it->second.flags == item.flags && it->second.value == item.value;
    EXPECT_TRUE(found) << name;
  }
  const auto files = Attachments(copy, Path("out.tmp"));
  EXPECT_EQ(files, Attachments(mail, Path("out.tmp")));
  ASSERT_EQ(files.size(), 2u);
  // Checks against the file that was attached, so that an error common to reading both notes would
  // still show.
  EXPECT_EQ(files.at("report.bin"), testsupport::ReadFile(Path("report.bin")));

  // The copy is a new document; the source is left as it was.
  ORIGINATORID copyOid, mailOid;
  ZDBNoteGetInfo(copy, _NOTE_OID, &copyOid);
  ZDBNoteGetInfo(mail, _NOTE_OID, &mailOid);
  // The File part of the originator id must differ, which makes the copy a document of its own.
  EXPECT_NE(std::memcmp(&copyOid.File, &mailOid.File, sizeof copyOid.File), 0);
  HANDLE mailDb;
  ZDBNoteGetInfo(mail, _NOTE_DB, &mailDb);
  EXPECT_EQ(mailDb, source);
  EXPECT_TRUE(ZDBItemIsPresent(mail, "RoutingState", 0xFFFF));
  ZDBNoteClose(copy);
  ZDBDbClose(db);
}

namespace {

// Copy and post callbacks that fail as told: `failures` lists the status of
// each call in turn (0: succeed).
struct Script {
  // The note to copy, despite the plain HANDLE type. The test fills the first three fields by
  // position, so their order matters.
  HANDLE source;
  std::vector<STATUS> copyResults;
  std::vector<STATUS> postResults;
  std::size_t copyCalls = 0;
  std::size_t postCalls = 0;
};
// The call number picks the status, and calls past the end of the list succeed. With {1201} the
// first call returns 1201 without touching *note, and the second makes a real copy through
// EncapsulateCopyNote. The count goes up before the return, so failed calls are counted too.
STATUS ScriptedCopy(HANDLE db, ADDRWORD arg, HANDLE* note) {
  auto* s = reinterpret_cast<Script*>(arg);
  const STATUS r = s->copyCalls < s->copyResults.size() ? s->copyResults[s->copyCalls] : NOERROR;
  ++s->copyCalls;
  if (r != NOERROR) return r;
  return EncapsulateCopyNote(db, s->source, note);
}
// Works like ScriptedCopy with a counter of its own, and leaves the database and the note alone.
STATUS ScriptedPost(ADDRWORD arg, HANDLE, HANDLE) {
  auto* s = reinterpret_cast<Script*>(arg);
  const STATUS r = s->postCalls < s->postResults.size() ? s->postResults[s->postCalls] : NOERROR;
  ++s->postCalls;
  return r;
}

}  // namespace

TEST_F(EncapsulateTest, FailuresLeaveNoFileAndTheSecondClassIsTried) {
  // Two lists script the attempts. For {1101, 1102} in the post list, the first class fails with
  // 1101, the second with 1102, and the caller gets 1102 and no file.
  struct Case {
    const char* what;
    std::vector<STATUS> copyResults;
    std::vector<STATUS> postResults;
    STATUS result;
    WORD dbClass;  // of the file made; 0: no file
  } cases[] = {
      {"post fails twice: the last status", {}, {1101, 1102}, 1102, 0},
      {"copy fails twice", {1201, 1202}, {}, 1202, 0},
      {"copy fails once: the second class", {1201}, {}, NOERROR, ENCAPS_CLASS_SECOND},
      {"post fails once: the second class", {}, {1101}, NOERROR, ENCAPS_CLASS_SECOND},
      {"all succeed: the first class", {}, {}, NOERROR, ENCAPS_CLASS_FIRST},
  };
  for (const Case& c : cases) {
    const std::string path = Path("part.zdb");
    // Made anew for each case, so both counters start at 0.
    Script script{mail, c.copyResults, c.postResults};
    const auto arg = reinterpret_cast<ADDRWORD>(&script);
    EXPECT_EQ(BuildEncapsulatedDatabase(path.c_str(), ScriptedCopy, arg, ScriptedPost, arg), c.result) << c.what;
    if (c.dbClass == 0) {
      // The prefix search also catches files whose names merely begin with the database name.
      EXPECT_TRUE(FilesNamed("part.zdb").empty()) << c.what;
      continue;
    }
    HANDLE db;
    ASSERT_EQ(ZDBDbOpen(path.c_str(), &db), NOERROR) << c.what;
    WORD dbClass = 0;
    ZDBDbClassGet(db, &dbClass);
    EXPECT_EQ(dbClass, c.dbClass) << c.what;
    // One document, even when the first attempt had already copied the note before its post
    // callback failed.
    EXPECT_EQ(Documents(db).size(), 1u) << c.what;
    ZDBDbClose(db);
    // All cases use the same path, so a successful file must go before the next case, which may
    // expect that none is there.
    ZDBDbDelete(path.c_str());
  }
  // A file that cannot be created is the creation's status, and no file.
  const std::string nowhere = Path("missing/dir/encap.zdb");
  // The parent directories do not exist, so the creation itself fails.
  EXPECT_NE(Encapsulate2(mail, nowhere.c_str(), nullptr, 0), NOERROR);
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  // The argument is 0, which ScriptedCopy would dereference as a Script, so the null path has to
  // be refused before any callback is called.
  EXPECT_EQ(BuildEncapsulatedDatabase(nullptr, ScriptedCopy, 0, nullptr, 0), ERR_BAD_PARAMETER);
  EXPECT_EQ(BuildEncapsulatedDatabase(Path("x.zdb").c_str(), nullptr, 0, nullptr, 0), ERR_BAD_PARAMETER);
}

TEST_F(EncapsulateTest, NoteSetOriginMakesACopyANewDocumentOfTheDatabase) {
  ASSERT_EQ(ZDBDbCreate("other.zdb", 0xFF0A, FALSE_), NOERROR);
  HANDLE other;
  ASSERT_EQ(ZDBDbOpen("other.zdb", &other), NOERROR);
  HANDLE copy;
  ASSERT_EQ(EncapsulateCopyNote(other, mail, &copy), NOERROR);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  NOTEID id = 1;
  HANDLE db = NULLHANDLE;
  ORIGINATORID oid{};
  TIMEDATE otherId{};
  ZDBNoteGetInfo(copy, _NOTE_ID, &id);
  ZDBNoteGetInfo(copy, _NOTE_DB, &db);
  ZDBNoteGetInfo(copy, _NOTE_OID, &oid);
  ASSERT_EQ(ZDBDbIDGet(other, &otherId), NOERROR);
  // The copy has no id in the new database until ZDBNoteUpdate stores it.
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(db, other);
  // The File part of the originator id is the id of the database that now holds the note.
  EXPECT_EQ(std::memcmp(&oid.File, &otherId, sizeof otherId), 0);
  ASSERT_EQ(ZDBNoteUpdate(copy, UPDATE_FORCE), NOERROR);
  ZDBNoteClose(copy);
  EXPECT_EQ(Documents(other).size(), 1u);
  EXPECT_EQ(Documents(source).size(), 1u);
  // A database that is not open: the generation's status, nothing open.
  ZDBDbClose(other);
  // A value other than NULLHANDLE, to show that a failed copy clears the caller's handle.
  copy = 7;
  EXPECT_EQ(EncapsulateCopyNote(other, mail, &copy), ERR_ZDB_BAD_HANDLE);
  EXPECT_EQ(copy, NULLHANDLE);
  EXPECT_EQ(NoteSetOrigin(mail, other), ERR_ZDB_BAD_HANDLE);
}
