// Databases and notes: names and files, information text, modified times,
// note ids, special notes, copies inside and between databases, objects
// and attachments, MacBinary extraction and compaction.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "oscrc.h"
#include "timedate.h"
#include "zdb_test_util.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, so a
// missing file shows up in the caller's size or content check.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

// Joins four bytes with the most significant first, as the MacBinary header stores its numbers.
// Bytes 00 00 00 C8 give 200. The casts widen each byte before the shift, so a high first byte
// does not run into the sign bit of an int.
DWORD BE32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }

}  // namespace

TEST_F(ZdbTest, NamesMatchFilesCaseInsensitivelyAndFilesArePrivate) {
  // The first create fixes the spelling of the file name. Later calls may use another case and
  // still mean the same file, so the second create has to collide.
  ASSERT_EQ(ZDBDbCreate("SMTP.BOX", 0xFF01, 0), NOERROR);
  EXPECT_EQ(ZDBDbCreate("smtp.box", 0xFF01, 0), ERR_ZDB_EXISTS);
  HANDLE db;
  ASSERT_EQ(ZDBDbOpen("smtp.box", &db), NOERROR);
  char path[512];
  ASSERT_EQ(ZDBDbPathGet(db, path, sizeof path), NOERROR);
  // The path comes back in the spelling used at creation, not in the lower case passed to open.
  EXPECT_EQ(std::string(path), dir_ + "/SMTP.BOX");
  // Saving while the handle is open makes SQLite write its "-wal" file, which the loop then checks
  // beside the main file. SQLite normally removes it when the last connection closes.
  SaveDoc(db, "X", 1);
  for (const char* f : {"/SMTP.BOX", "/SMTP.BOX-wal"}) {
    struct stat st;
    ASSERT_EQ(stat((dir_ + f).c_str(), &st), 0) << f;
    // The mask drops the file type bits from the mode, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  ZDBDbClose(db);
  EXPECT_EQ(ZDBDbOpen("missing.zdb", &db), ERR_ZDB_NOEXIST);
  // The variable still held the value of the closed handle, so this shows that a failed open
  // overwrites it with NULLHANDLE.
  EXPECT_EQ(db, NULLHANDLE);
  // An absolute path works as well; a file that is not a database is refused.
  ASSERT_EQ(ZDBDbOpen((dir_ + "/smtp.BOX").c_str(), &db), NOERROR);
  ZDBDbClose(db);
  std::ofstream(dir_ + "/junk.zdb") << "this is not a database file at all, not even close............";
  EXPECT_EQ(ZDBDbOpen("junk.zdb", &db), ERR_ZDB_CORRUPT);
  // Force replaces an existing file with an empty database.
  ASSERT_EQ(ZDBDbCreate("Smtp.Box", 0xFF01, 1), NOERROR);
  ASSERT_EQ(ZDBDbOpen("SMTP.BOX", &db), NOERROR);
  std::vector<NOTEID> none;
  // The callback returns a nonzero status for a match, so NOERROR stands for a search that found
  // no note, including the "X" document saved before the forced create.
  EXPECT_EQ(ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_ALL, nullptr,
                      [](void*, const SEARCH_MATCH*) -> STATUS { return 1; }, nullptr, nullptr),
            NOERROR);
  ZDBDbClose(db);
  EXPECT_EQ(ZDBDbDelete("smtp.box"), NOERROR);
  EXPECT_EQ(ZDBDbDelete("smtp.box"), ERR_ZDB_NOEXIST);
  // The handle was closed before the file was deleted. Its old value must be refused, not closed
  // twice.
  EXPECT_EQ(ZDBDbClose(db), ERR_ZDB_BAD_HANDLE);
}

TEST_F(ZdbTest, InformationTextReplicaFlagsAndBuild) {
  HANDLE db = MakeDb("info.zdb");
  char info[ZDB_INFO_SIZE];
  ASSERT_EQ(ZDBDbInfoGet(db, info), NOERROR);
  EXPECT_STREQ(info, "");
  // These calls edit only the caller's buffer. The database changes when the buffer is passed to
  // ZDBDbInfoSet.
  ZDBDbInfoModify(info, INFOPARSE_TITLE, "Outbound queue");
  ZDBDbInfoModify(info, INFOPARSE_DESIGN_CLASS, "StdR4Mail");
  ASSERT_EQ(ZDBDbInfoSet(db, info), NOERROR);
  char back[ZDB_INFO_SIZE], field[64];
  ASSERT_EQ(ZDBDbInfoGet(db, back), NOERROR);
  // The text has one line per part: the title, two parts left empty here, and the design class on
  // the fourth line. Setting a later part therefore fills in the newlines before it.
  EXPECT_STREQ(back, "Outbound queue\n\n\nStdR4Mail");
  ZDBDbInfoParse(back, INFOPARSE_DESIGN_CLASS, field, sizeof field);
  EXPECT_STREQ(field, "StdR4Mail");
  ZDBDbInfoParse(back, INFOPARSE_CATEGORIES, field, sizeof field);
  // The field buffer still held "StdR4Mail", so the empty result proves that an absent part clears
  // the output.
  EXPECT_STREQ(field, "");
  // The information note holds the text as "$TITLE".
  HANDLE note;
  ASSERT_EQ(ZDBNoteOpen(db, ZDB_NOTEID_INFO, 0, &note), NOERROR);
  char title[ZDB_INFO_SIZE];
  ZDBItemGetText(note, "$TITLE", title, sizeof title);
  EXPECT_STREQ(title, back);
  // The length 0xFFFF makes the call measure the terminated string itself. Updating the note
  // changes what ZDBDbInfoGet returns, because both work on the same stored text.
  ZDBItemSetText(note, "$TITLE", "Renamed", 0xFFFF);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
  ASSERT_EQ(ZDBDbInfoGet(db, back), NOERROR);
  EXPECT_STREQ(back, "Renamed");
  // A long title is cut to fit.
  std::string longTitle(300, 't');
  ZDBDbInfoModify(info, INFOPARSE_TITLE, longTitle.c_str());
  // 300 characters do not fit the buffer. The title fills it up to the last byte, which holds the
  // terminator, and the design class that followed is pushed out.
  EXPECT_EQ(std::strlen(info), ZDB_INFO_SIZE - 1u);

  DBREPLICAINFO r;
  ASSERT_EQ(ZDBDbReplicaInfoGet(db, &r), NOERROR);
  // The flags are changed in a structure that was read first, so writing it back carries the
  // existing ID along. The comparison below checks that the ID survives.
  r.Flags = 0x0100;
  ASSERT_EQ(ZDBDbReplicaInfoSet(db, &r), NOERROR);
  DBREPLICAINFO r2;
  ASSERT_EQ(ZDBDbReplicaInfoGet(db, &r2), NOERROR);
  EXPECT_EQ(r2.Flags, 0x0100);
  EXPECT_EQ(std::memcmp(&r.ID, &r2.ID, sizeof r.ID), 0);
  WORD build = 0;
  ASSERT_EQ(ZDBDbGetBuildVersion(db, &build), NOERROR);
  EXPECT_GE(build, 136);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, ModifiedTimeIsStrictlyIncreasingAndIdsAreNeverReused) {
  HANDLE db = MakeDb("mod.zdb");
  TIMEDATE last, now;
  ASSERT_EQ(ZDBDbModifiedTime(db, &last, nullptr), NOERROR);
  std::vector<NOTEID> ids;
  for (int i = 0; i < 20; ++i) {  // far faster than one write per hundredth
    ids.push_back(SaveDoc(db, "N", i));
    ASSERT_EQ(ZDBDbModifiedTime(db, &now, nullptr), NOERROR);
    // A result of 1 means the first time is later. Several saves can fall into the same hundredth
    // of a second, so reading the clock alone would give equal times and fail here.
    EXPECT_EQ(TimeDateCompare(&now, &last), 1) << i;
    last = now;
  }
  // Deletes the note with the newest id on purpose. If new ids were taken as the highest live id
  // plus one, the next save would get this id again.
  ASSERT_EQ(ZDBNoteDelete(db, ids[19], 0), NOERROR);
  ASSERT_EQ(ZDBDbModifiedTime(db, &now, nullptr), NOERROR);
  EXPECT_EQ(TimeDateCompare(&now, &last), 1);
  HANDLE note;
  // A deleted note keeps its own error, distinct from ids that never existed, such as 999999 and 0
  // below.
  EXPECT_EQ(ZDBNoteOpen(db, ids[19], 0, &note), ERR_ZDB_NOTE_DELETED);
  EXPECT_EQ(ZDBNoteDelete(db, ids[19], 0), ERR_ZDB_NOTE_DELETED);
  EXPECT_EQ(ZDBNoteOpen(db, 999999, 0, &note), ERR_ZDB_INVALID_NOTE);
  EXPECT_EQ(ZDBNoteOpen(db, 0, 0, &note), ERR_ZDB_INVALID_NOTE);
  NOTEID next = SaveDoc(db, "N", 99);
  EXPECT_GT(next, ids[19]);
  // Updating a note that another handle deleted meanwhile fails and keeps nothing.
  ASSERT_EQ(ZDBNoteOpen(db, ids[0], 0, &note), NOERROR);
  // The note is deleted by id while the handle opened above still holds its items in memory, so
  // the update below works from stale data.
  ASSERT_EQ(ZDBNoteDelete(db, ids[0], 0), NOERROR);
  ZDBItemSetText(note, "Late", "x", 1);
  EXPECT_EQ(ZDBNoteUpdate(note, 0), ERR_ZDB_NOTE_DELETED);
  NOTEID same;
  ZDBNoteGetInfo(note, _NOTE_ID, &same);
  // The failed update leaves the id in the handle as it was, so the note was not quietly stored
  // under a new one.
  EXPECT_EQ(same, ids[0]);
  ZDBNoteClose(note);
  // Originator ids: the note part is unique in the database.
  std::set<std::pair<DWORD, DWORD>> parts;
  for (int i = 0; i < 200; ++i) {
    ORIGINATORID oid;
    ASSERT_EQ(ZDBDbGenerateOID(db, &oid), NOERROR);
    // The second member of the insert result is false when the pair is already in the set, so a
    // repeated note part fails at once.
    EXPECT_TRUE(parts.insert({oid.Note.Innards[0], oid.Note.Innards[1]}).second);
  }
  ZDBDbClose(db);
}

TEST_F(ZdbTest, SpecialNotesDesignNotesAndDefaultForm) {
  HANDLE db = MakeDb("forms.zdb");
  NOTEID id;
  EXPECT_EQ(ZDBDbGetSpecialNoteID(db, ZDB_SPECIAL_DEFAULT_FORM, &id), ERR_ZDB_SPECIAL_ID);
  EXPECT_EQ(ZCXFindDesignNote(db, "Memo", NOTE_CLASS_ALL, &id), ERR_ZDB_NOT_FOUND);
  // "Memo|Mail" carries a name and an alias separated by a bar, and either must find the note. It
  // is saved second and is alone in having "$DefaultForm", so being first cannot make a form the
  // default.
  for (const char* title : {"Reply", "Memo|Mail"}) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    // ZDBNoteSetInfo takes the value through a pointer, so the class needs a variable of its exact
    // type.
    WORD cls = NOTE_CLASS_FORM;
    ZDBNoteSetInfo(note, _NOTE_CLASS, &cls);
    ZDBItemSetText(note, "$TITLE", title, 0xFFFF);
    if (std::strcmp(title, "Reply") != 0) ZDBItemSetText(note, "$DefaultForm", "1", 1);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);
  }
  NOTEID memo, mail, dflt;
  ASSERT_EQ(ZCXFindDesignNote(db, "memo", NOTE_CLASS_ALL, &memo), NOERROR);
  ASSERT_EQ(ZCXFindDesignNote(db, "MAIL", 0xC, &mail), NOERROR);
  EXPECT_EQ(memo, mail);
  // The name matches but the class does not, so the class argument must narrow the search and not
  // be ignored.
  EXPECT_EQ(ZCXFindDesignNote(db, "Memo", NOTE_CLASS_VIEW, &id), ERR_ZDB_NOT_FOUND);
  ASSERT_EQ(ZDBDbGetSpecialNoteID(db, ZDB_SPECIAL_DEFAULT_FORM, &dflt), NOERROR);
  EXPECT_EQ(dflt, memo);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, CopyIntoAnotherDatabaseBecomesANewDocumentWithItsAttachment) {
  HANDLE a = MakeDb("a.zdb");
  HANDLE b = MakeDb("b.zdb");
  std::string file = dir_ + "/payload.bin";
  std::string payload(100000, '\0');
  // The cast keeps the low byte, so the content repeats every 256 bytes and runs through all byte
  // values: index 37 gives 259, stored as 3. Zero bytes and line ends inside would expose any
  // handling of the payload as text.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << payload;
  HANDLE src;
  ASSERT_EQ(ZDBNoteCreate(a, &src), NOERROR);
  ZDBItemSetText(src, "Subject", "hello", 0xFFFF);
  // The path-like name is kept as plain data in the item. Extraction below writes to the path its
  // caller gives and takes nothing from this name.
  ASSERT_EQ(ZDBNoteAttachFile(src, "$FILE", 5, file.c_str(), "../../etc/passwd", 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(src, 0), NOERROR);
  ORIGINATORID srcOid;
  NOTEID srcId;
  ZDBNoteGetInfo(src, _NOTE_OID, &srcOid);
  ZDBNoteGetInfo(src, _NOTE_ID, &srcId);

  // As the conversion tasks do it: copy, new OID of the destination, no id.
  HANDLE copy;
  ASSERT_EQ(ZDBNoteCopy(src, &copy), NOERROR);
  ORIGINATORID oid;
  ASSERT_EQ(ZDBDbGenerateOID(b, &oid), NOERROR);
  ZDBNoteSetInfo(copy, _NOTE_OID, &oid);
  // A null value clears the id carried over from the source. The update then makes a new note and
  // assigns an id, where the old number could name an unrelated note in the destination.
  ZDBNoteSetInfo(copy, _NOTE_ID, nullptr);
  // The database is passed as a pointer to the handle. It must be switched before the update,
  // which is the step that stores the note and its object in the destination.
  ZDBNoteSetInfo(copy, _NOTE_DB, &b);
  ASSERT_EQ(ZDBNoteUpdate(copy, UPDATE_FORCE), NOERROR);
  NOTEID copyId;
  ZDBNoteGetInfo(copy, _NOTE_ID, &copyId);
  EXPECT_NE(copyId, 0u);
  ZDBNoteClose(copy);
  // The source goes away entirely; the copy keeps its own object.
  ZDBNoteClose(src);
  // The source note and then its whole database are removed before the copy is read. The
  // extraction below can succeed only if the object itself was copied, not just a reference to it.
  ASSERT_EQ(ZDBNoteDelete(a, srcId, 0), NOERROR);
  ZDBDbClose(a);
  ASSERT_EQ(ZDBDbDelete("a.zdb"), NOERROR);

  ASSERT_EQ(ZDBNoteOpen(b, copyId, 0, &copy), NOERROR);
  char subject[16];
  ZDBItemGetText(copy, "Subject", subject, sizeof subject);
  EXPECT_STREQ(subject, "hello");
  ORIGINATORID got;
  ZDBNoteGetInfo(copy, _NOTE_OID, &got);
  // The note part must be the one generated for the destination, unchanged by the update. The
  // eight bytes compared are the two DWORDs of that part.
  EXPECT_EQ(std::memcmp(&got.Note, &oid.Note, 8), 0);
  EXPECT_NE(std::memcmp(&got.File, &srcOid.File, 8), 0);  // a document of the other database
  BLOCKID item, value;
  DWORD len;
  ASSERT_EQ(ZDBItemInfo(copy, "$FILE", 5, &item, nullptr, &value, &len), NOERROR);
  ZDBFILEINFO fi;
  ASSERT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &fi), NOERROR);
  EXPECT_EQ(std::string(fi.FileName, fi.FileNameLength), "../../etc/passwd");  // stored as given
  EXPECT_EQ(fi.FileSize, payload.size());
  std::string out = dir_ + "/extracted";
  ASSERT_EQ(ZDBNoteExtractFile(copy, item, out.c_str(), nullptr), NOERROR);
  std::vector<BYTE> back = ReadFile(out);
  EXPECT_EQ(std::string(back.begin(), back.end()), payload);
  // A second copy in the same database owns its own object too.
  HANDLE twin;
  // The same independence is checked inside one database: the first copy is deleted before the
  // twin is extracted, so a shared object would be gone by then.
  ASSERT_EQ(ZDBNoteCopy(copy, &twin), NOERROR);
  ZDBNoteSetInfo(twin, _NOTE_ID, nullptr);
  ASSERT_EQ(ZDBDbGenerateOID(b, &oid), NOERROR);
  ZDBNoteSetInfo(twin, _NOTE_OID, &oid);
  ASSERT_EQ(ZDBNoteUpdate(twin, 0), NOERROR);
  ZDBNoteClose(copy);
  ASSERT_EQ(ZDBNoteDelete(b, copyId, 0), NOERROR);
  ASSERT_EQ(ZDBItemInfo(twin, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(ZDBNoteExtractFile(twin, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out).size(), payload.size());
  ZDBNoteClose(twin);
  ZDBDbClose(b);
}

TEST_F(ZdbTest, DatabaseCopyFromTemplateKeepsDesignDocumentsAndAccessList) {
  HANDLE tmpl = MakeDb("tmpl.ztf");
  HANDLE view;
  ASSERT_EQ(ZDBNoteCreate(tmpl, &view), NOERROR);
  WORD cls = NOTE_CLASS_VIEW;
  ZDBNoteSetInfo(view, _NOTE_CLASS, &cls);
  ZDBItemSetText(view, "$TITLE", "Messages", 0xFFFF);
  ASSERT_EQ(ZDBNoteUpdate(view, 0), NOERROR);
  ZDBNoteClose(view);
  SaveDoc(tmpl, "Seed", 1);
  char info[ZDB_INFO_SIZE] = "Template title";
  ASSERT_EQ(ZDBDbInfoSet(tmpl, info), NOERROR);
  HANDLE acl;
  ASSERT_EQ(ZDBDbReadACL(tmpl, &acl), NOERROR);
  ASSERT_EQ(ACLAddEntry(acl, "Admin/Org", ACL_LEVEL_MANAGER, nullptr, 0), NOERROR);
  // Entry names are compared without regard to case, and the refused add must not alter the first
  // entry. The lookup further down still finds the manager level.
  EXPECT_EQ(ACLAddEntry(acl, "admin/org", ACL_LEVEL_READER, nullptr, 0), ERR_ZDB_ACL_EXISTS);
  // The list read above is a copy in memory. The new entry reaches the database only through this
  // call, and the caller still has to free the copy.
  ASSERT_EQ(ZDBDbStoreACL(tmpl, acl, 0, 0), NOERROR);
  OSMemFree(acl);

  HANDLE q = MakeDb("queue.zdb");
  ASSERT_EQ(ZDBDbCopyACL(tmpl, q), NOERROR);
  TIMEDATE since;
  // The wildcard time sets no lower limit, so notes are copied whatever their modified time.
  TimeConstant(TIMEDATE_WILDCARD, &since);
  ASSERT_EQ(ZDBDbCopy(tmpl, q, since, NOTE_CLASS_ALL), NOERROR);
  // The buffer still holds the template's text and is changed for the queue alone. Reading both
  // databases afterwards shows that the copy shares no information text with its template.
  ZDBDbInfoModify(info, INFOPARSE_TITLE, "Inbound queue");
  ASSERT_EQ(ZDBDbInfoSet(q, info), NOERROR);
  NOTEID id;
  EXPECT_EQ(ZCXFindDesignNote(q, "Messages", NOTE_CLASS_VIEW, &id), NOERROR);
  ASSERT_EQ(ZDBDbInfoGet(q, info), NOERROR);
  EXPECT_STREQ(info, "Inbound queue");
  ASSERT_EQ(ZDBDbInfoGet(tmpl, info), NOERROR);
  EXPECT_STREQ(info, "Template title");
  std::vector<NOTEID> docs;
  ZDBSearch(q, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, const SEARCH_MATCH* m) -> STATUS {
              // The untyped pointer given to the search is the vector to fill. Returning 0 lets
              // the search go on to the next match.
              static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
              return 0;
            },
            &docs, nullptr);
  // Only the "Seed" document counts. The view was copied too, but the class argument of the search
  // leaves it out.
  EXPECT_EQ(docs.size(), 1u);
  ASSERT_EQ(ZDBDbReadACL(q, &acl), NOERROR);
  WORD level = 0;
  EXPECT_EQ(ACLLookupAccess(acl, "ADMIN/ORG", &level), NOERROR);
  EXPECT_EQ(level, ACL_LEVEL_MANAGER);
  OSMemFree(acl);
  // Design only: documents stay behind.
  HANDLE d = MakeDb("design.zdb");
  // Here the class mask 0x7FFE stands in place of NOTE_CLASS_ALL, and it is what keeps the
  // document from being copied.
  ASSERT_EQ(ZDBDbCopyExtended(tmpl, d, since, 0x7FFE, 3, 0), NOERROR);
  // Without this the id found in the queue would remain in the vector and the check for no
  // documents would fail.
  docs.clear();
  ZDBSearch(d, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, const SEARCH_MATCH* m) -> STATUS {
              static_cast<std::vector<NOTEID>*>(p)->push_back(m->NoteID);
              return 0;
            },
            &docs, nullptr);
  EXPECT_TRUE(docs.empty());
  ZDBDbClose(d);
  ZDBDbClose(q);
  ZDBDbClose(tmpl);
}

TEST_F(ZdbTest, MacintoshAttachmentExtractsInMacBinaryForm) {
  HANDLE db = MakeDb("mac.zdb");
  const std::string dataFork = "0123456789";
  const std::string rsrcFork(200, 'R');
  DWORD obj;
  // One object holds both forks back to back: 10 data bytes and 200 resource bytes make 210.
  ASSERT_EQ(ZDBDbAllocObject(db, 210, 1, 0, &obj), NOERROR);
  HANDLE buf;
  ASSERT_EQ(OSMemAlloc(0x4000, 16384, &buf), NOERROR);
  std::memcpy(OSLockObject(buf), dataFork.data(), 10);
  ASSERT_EQ(ZDBDbWriteObject(db, obj, buf, 0, 10), NOERROR);
  std::memcpy(OSLockObject(buf), rsrcFork.data(), 200);
  ASSERT_EQ(ZDBDbWriteObject(db, obj, buf, 10, 200), NOERROR);
  // Offset 100 plus 200 bytes would end at 300, beyond the 210 allocated. An object does not grow
  // on write, and the refused write must leave the resource fork intact for the checks below.
  EXPECT_EQ(ZDBDbWriteObject(db, obj, buf, 100, 200), ERR_ZDB_BAD_ARG);  // past the end
  OSMemFree(buf);

  // The "$FILE" value as the inbound conversion builds it.
  const std::string name = "Read Me";
  const WORD L = static_cast<WORD>(name.size());
  HANDLE vb;
  ASSERT_EQ(OSMemAlloc(0x4000, 67 + L, &vb), NOERROR);
  BYTE* v = static_cast<BYTE*>(OSLockObject(vb));
  // Numbers in the item value are stored low byte first, the reverse of the MacBinary header that
  // is read with BE32 later.
  auto w16 = [&](int at, WORD x) { v[at] = BYTE(x); v[at + 1] = BYTE(x >> 8); };
  auto w32 = [&](int at, DWORD x) { for (int i = 0; i < 4; ++i) v[at + i] = BYTE(x >> (8 * i)); };
  w16(0, TYPE_OBJECT);
  w32(6, obj);
  w16(10, L);
  w16(12, HOST_MAC);
  w16(18, 2);
  // The file size covers both forks together, while the length of each fork is stored separately
  // after the name.
  w32(22, 210);
  TIMEDATE t;
  TimeConstruct(OSJulianFromDate(2000, 1, 1), 0, &t);  // 2000-01-01 00:00 UTC
  w32(26, t.Innards[0]); w32(30, t.Innards[1]); w32(34, t.Innards[0]); w32(38, t.Innards[1]);
  // The fields after the name move with its length. With L = 7 the name takes bytes 42 to 48, the
  // creator starts at 49, the type at 53, and the fork lengths at 57 and 61. The whole value is 66
  // + 7 = 73 bytes.
  std::memcpy(v + 42, name.data(), L);
  std::memcpy(v + 42 + L, "CRTR", 4);
  std::memcpy(v + 46 + L, "TYPE", 4);
  w32(50 + L, 10);
  w32(54 + L, 200);
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBItemAppendObject(note, 3, "$FILE", 5, BLOCKID{vb, 0}, 66 + L, TRUE_), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  BLOCKID item;
  ASSERT_EQ(ZDBItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  std::string out = dir_ + "/mac.bin";
  ASSERT_EQ(ZDBNoteExtractFileExt(note, item, out.c_str(), nullptr, EXTRACT_MACBINARY), NOERROR);
  std::vector<BYTE> f = ReadFile(out);
  // A 128-byte header comes first, then each fork padded to a multiple of 128: 10 bytes become 128
  // and 200 become 256, so 512 in all.
  ASSERT_EQ(f.size(), 128u + 128u + 256u);
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[1], L);
  EXPECT_EQ(std::string(f.begin() + 2, f.begin() + 2 + L), name);
  // The header has the type before the creator, while the item value has the creator first. A
  // plain copy of those eight bytes would swap them.
  EXPECT_EQ(std::string(f.begin() + 65, f.begin() + 69), "TYPE");
  EXPECT_EQ(std::string(f.begin() + 69, f.begin() + 73), "CRTR");
  EXPECT_EQ(BE32(&f[83]), 10u);
  EXPECT_EQ(BE32(&f[87]), 200u);
  // From 1904 to 2000 there are 96 years with 24 leap days, which is 35064 days. Times 86400 that
  // gives 3029529600, too large for a signed 32-bit number.
  EXPECT_EQ(BE32(&f[91]), 3029529600u);  // 2000-01-01 in seconds since 1904
  EXPECT_EQ(BE32(&f[95]), 3029529600u);
  EXPECT_EQ(f[122], 129);
  EXPECT_EQ(f[123], 129);
  // The checksum covers the 124 bytes before it and is stored high byte first, so it can be
  // computed only after the other header fields are filled in.
  EXPECT_EQ((f[124] << 8) | f[125], OSCrc16(f.data(), 124, 0));
  EXPECT_EQ(std::string(f.begin() + 128, f.begin() + 138), dataFork);
  EXPECT_EQ(f[138], 0);  // padding
  // The resource fork starts on the next 128-byte boundary after the padded data fork, at 128 +
  // 128 = 256, not directly after its tenth byte.
  EXPECT_EQ(std::string(f.begin() + 256, f.begin() + 456), rsrcFork);
  // Plain extraction gives the two forks one after the other.
  ASSERT_EQ(ZDBNoteExtractFile(note, item, out.c_str(), nullptr), NOERROR);
  f = ReadFile(out);
  EXPECT_EQ(std::string(f.begin(), f.end()), dataFork + rsrcFork);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, TheMacintoshAttachCallStoresBothForksAndTheirFields) {
  HANDLE db = MakeDb("macattach.zdb");
  const std::string data = dir_ + "/data.bin", rsrc = dir_ + "/rsrc.bin";
  std::ofstream(data, std::ios::binary) << "0123456789";
  std::ofstream(rsrc, std::ios::binary) << std::string(200, 'R');
  // The second case passes no resource file, which is allowed: the object then holds the data fork
  // alone and the resource length is 0.
  struct Case {
    const char* resource;
    DWORD rsrcLength;
    std::string object;
  } cases[] = {{rsrc.c_str(), 200, "0123456789" + std::string(200, 'R')}, {nullptr, 0, "0123456789"}};
  for (const Case& c : cases) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    // The call takes the file type before the creator, so "TEXT" must come back as FileType and
    // "ttxt" as Creator.
    ASSERT_EQ(ZDBNoteAttachMacFile(note, "$FILE", 0xFFFF, data.c_str(), c.resource, "Read Me",
                                   reinterpret_cast<const BYTE*>("TEXT"), reinterpret_cast<const BYTE*>("ttxt"), 0),
              NOERROR);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    BLOCKID item, value;
    DWORD len = 0;
    ASSERT_EQ(ZDBItemInfo(note, "$FILE", 5, &item, nullptr, &value, &len), NOERROR);
    // The fixed fields take 66 bytes and "Read Me" takes 7. The length does not depend on whether
    // a resource fork was given.
    ASSERT_EQ(len, 66u + 7u);
    ZDBFILEINFO fi;
    ASSERT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &fi), NOERROR);
    EXPECT_EQ(fi.HostType, HOST_MAC);
    EXPECT_EQ(std::string(fi.FileName, fi.FileNameLength), "Read Me");
    ASSERT_TRUE(fi.HasMacInfo);
    // These fields are four bytes without a terminator, so the length must be given when making a
    // string of them.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fi.Creator), 4), "ttxt");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fi.FileType), 4), "TEXT");
    EXPECT_EQ(fi.DataForkLength, 10u);
    EXPECT_EQ(fi.ResourceForkLength, c.rsrcLength);
    EXPECT_EQ(fi.FileSize, c.object.size());
    std::string out = dir_ + "/out.bin";
    ASSERT_EQ(ZDBNoteExtractFile(note, item, out.c_str(), nullptr), NOERROR);
    std::vector<BYTE> got = ReadFile(out);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.object);
    ZDBNoteClose(note);
  }
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  const BYTE* four = reinterpret_cast<const BYTE*>("TEXT");
  // A resource path that cannot be read is an error, unlike a null path, which means there is no
  // resource fork.
  EXPECT_EQ(ZDBNoteAttachMacFile(note, "$FILE", 5, data.c_str(), (dir_ + "/none").c_str(), "x", four, four, 0),
            ERR_ZDB_FILE);
  EXPECT_EQ(ZDBNoteAttachMacFile(note, "$FILE", 5, data.c_str(), nullptr, "x", nullptr, four, 0), ERR_ZDB_BAD_ARG);
  // Neither failed call may leave a partly built item on the note.
  EXPECT_FALSE(ZDBItemIsPresent(note, "$FILE", 5));
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, CompactionReportsSizesAndBusyDatabases) {
  HANDLE db = MakeDb("compact.zdb");
  // The length is passed as a WORD, so the text must stay below 65535. Twenty such notes hold
  // about a million bytes, enough for a clear difference in size.
  std::string big(50000, 'x');
  std::vector<NOTEID> ids;
  for (int i = 0; i < 20; ++i) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    ZDBItemSetText(note, "Body", big.c_str(), static_cast<WORD>(big.size()));
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ids.push_back(id);
    ZDBNoteClose(note);
  }
  // Deleting the notes leaves unused space inside the file, which is what compaction gives back.
  for (NOTEID id : ids) ASSERT_EQ(ZDBNoteDelete(db, id, 0), NOERROR);
  DWORD sizes[2] = {0, 0};
  ASSERT_EQ(ZDBDbCompact("compact.zdb", 0, sizes), NOERROR);
  // The first size is from before the compaction and the second from after it.
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], 0u);
  // The handle opened before still works after the compaction.
  SaveDoc(db, "After", 1);

  // Another process in the middle of a write: a failed try, not a wait.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  // The lock is held by a real second process, because a connection in this process would share
  // its state with the code under test. The pipes make the order certain without any sleep.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toChild[1]);  // so that the read below ends when the parent closes its end
    sqlite3* raw = nullptr;
    sqlite3_open((dir_ + "/compact.zdb").c_str(), &raw);
    // BEGIN IMMEDIATE takes SQLite's write lock at once. The insert stays uncommitted, so the lock
    // is held until the rollback below.
    sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO meta(key, value) VALUES('x', 1);", nullptr, nullptr, nullptr);
    // This byte tells the parent that the lock is held. Without it the parent could try to compact
    // before the child has begun.
    char c = 1;
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);  // until the parent has tried
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    // Ends the child without running exit handlers or destructors, which belong to the test
    // program it was forked from.
    _exit(0);
  }
  close(toChild[0]);
  // With its own write end closed, the parent's read returns 0 if the child dies early, where it
  // would otherwise block for good.
  close(toParent[1]);
  char c;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(ZDBDbCompact("compact.zdb", 0, sizes), ERR_ZDB_BUSY);
  // Closing the last write end makes the child's read return, and that is its signal to roll back.
  close(toChild[1]);
  int status;
  // The child must be gone before the second try, or its lock could still make the compaction
  // report a busy database.
  waitpid(pid, &status, 0);
  EXPECT_EQ(ZDBDbCompact("compact.zdb", 0, sizes), NOERROR);
  close(toParent[0]);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, FailedSaveLeavesTheStoredDocumentAsItWas) {
  HANDLE a = MakeDb("src.zdb");
  HANDLE b = MakeDb("dst.zdb");
  std::string file = dir_ + "/f.txt";
  std::ofstream(file) << "attachment";
  HANDLE src;
  ASSERT_EQ(ZDBNoteCreate(a, &src), NOERROR);
  ASSERT_EQ(ZDBNoteAttachFile(src, "$FILE", 5, file.c_str(), "f.txt", 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(src, 0), NOERROR);
  // A copy of it is already stored in the destination.
  HANDLE copy;
  ASSERT_EQ(ZDBNoteCopy(src, &copy), NOERROR);
  // Clearing the id makes this first save a new note in the destination. Its id is kept in
  // "stored" so that the second save can aim at the same note.
  ZDBNoteSetInfo(copy, _NOTE_ID, nullptr);
  ZDBNoteSetInfo(copy, _NOTE_DB, &b);
  ZDBItemSetText(copy, "Version", "old", 0xFFFF);
  ASSERT_EQ(ZDBNoteUpdate(copy, 0), NOERROR);
  NOTEID stored;
  ZDBNoteGetInfo(copy, _NOTE_ID, &stored);
  ZDBNoteClose(copy);
  // A second save whose attachment can no longer be read fails as a whole.
  BLOCKID item, value;
  DWORD len;
  ASSERT_EQ(ZDBItemInfo(src, "$FILE", 5, &item, nullptr, &value, &len), NOERROR);
  ZDBFILEINFO fi;
  ASSERT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &fi), NOERROR);
  // The object is freed directly, while the open source note still has the item that refers to it.
  // Copies of that note now name an object that does not exist.
  ASSERT_EQ(ZDBDbFreeObject(a, fi.ObjectID), NOERROR);
  ASSERT_EQ(ZDBNoteCopy(src, &copy), NOERROR);
  // Setting the stored id makes this update replace the existing note, so a save that stopped
  // halfway could damage it.
  ZDBNoteSetInfo(copy, _NOTE_ID, &stored);
  ZDBNoteSetInfo(copy, _NOTE_DB, &b);
  ZDBItemSetText(copy, "Version", "new", 0xFFFF);
  // The failure comes from fetching the object out of the source database, a step the update needs
  // to carry the attachment over.
  EXPECT_EQ(ZDBNoteUpdate(copy, 0), ERR_ZDB_NO_OBJECT);
  ZDBNoteClose(copy);
  HANDLE back;
  ASSERT_EQ(ZDBNoteOpen(b, stored, 0, &back), NOERROR);
  char version[8];
  ZDBItemGetText(back, "Version", version, sizeof version);
  // The old text shows that the new items were not kept, and the extraction below shows that the
  // old attachment was not removed ahead of the failure.
  EXPECT_STREQ(version, "old");
  ASSERT_EQ(ZDBItemInfo(back, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  std::string out = dir_ + "/out.txt";
  ASSERT_EQ(ZDBNoteExtractFile(back, item, out.c_str(), nullptr), NOERROR);
  std::vector<BYTE> got = ReadFile(out);
  EXPECT_EQ(std::string(got.begin(), got.end()), "attachment");
  ZDBNoteClose(back);
  ZDBNoteClose(src);
  ZDBDbClose(a);
  ZDBDbClose(b);
}

// A database file from outside is read through a read-only, immutable
// connection with SQLite's defensive settings: its document and objects
// can be copied out, nothing can be written into it, nothing is made
// beside it, and files that are not plain store files are refused.
TEST_F(ZdbTest, UntrustedDatabaseIsReadOnlyAndChecked) {
  HANDLE made = MakeDb("received.zdb");
  std::string file = dir_ + "/payload.bin";
  std::ofstream(file, std::ios::binary) << std::string(5000, 'p');
  HANDLE src;
  ASSERT_EQ(ZDBNoteCreate(made, &src), NOERROR);
  ZDBItemSetText(src, "Subject", "inside", 0xFFFF);
  ASSERT_EQ(ZDBNoteAttachFile(src, "$FILE", 5, file.c_str(), "p.bin", 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(src, 0), NOERROR);
  NOTEID id = 0;
  ZDBNoteGetInfo(src, _NOTE_ID, &id);
  ZDBNoteClose(src);
  ZDBDbClose(made);
  const std::string path = dir_ + "/received.zdb";
  // Side files left by the writable handle are removed first, so those looked for at the end could
  // only come from the untrusted open. Unlinking a file that is not there does no harm.
  for (const char* side : {"-wal", "-shm", "-lock"}) ::unlink((path + side).c_str());

  HANDLE db = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpenUntrusted(path.c_str(), &db), NOERROR);
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  // Changing the item in memory is allowed. The refusal is expected at the update, where the note
  // would be written.
  ZDBItemSetText(note, "Subject", "changed", 0xFFFF);
  EXPECT_NE(ZDBNoteUpdate(note, 0), NOERROR);
  HANDLE fresh = NULLHANDLE;
  // Creating a note may succeed or be refused, and either is accepted. What must fail is storing
  // it.
  if (ZDBNoteCreate(db, &fresh) == NOERROR) {
    EXPECT_NE(ZDBNoteUpdate(fresh, 0), NOERROR);
    ZDBNoteClose(fresh);
  }
  // A copy stored in another database takes its object along.
  HANDLE b = MakeDb("b.zdb");
  HANDLE copy;
  ASSERT_EQ(ZDBNoteCopy(note, &copy), NOERROR);
  ORIGINATORID oid;
  ASSERT_EQ(ZDBDbGenerateOID(b, &oid), NOERROR);
  ZDBNoteSetInfo(copy, _NOTE_OID, &oid);
  ZDBNoteSetInfo(copy, _NOTE_ID, nullptr);
  ZDBNoteSetInfo(copy, _NOTE_DB, &b);
  // The object is read through the read-only connection and written into the other database, so
  // both handles must stay open until this is done.
  ASSERT_EQ(ZDBNoteUpdate(copy, 0), NOERROR);
  BLOCKID item;
  ASSERT_EQ(ZDBItemInfo(copy, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  std::string out = dir_ + "/extracted";
  ASSERT_EQ(ZDBNoteExtractFile(copy, item, out.c_str(), nullptr), NOERROR);
  EXPECT_EQ(ReadFile(out).size(), 5000u);
  ZDBNoteClose(copy);
  ZDBNoteClose(note);
  ZDBDbClose(b);
  ZDBDbClose(db);
  for (const char* side : {"-wal", "-shm", "-lock", "-journal"})
    EXPECT_NE(::access((path + side).c_str(), F_OK), 0) << side;

  // Files that are not plain store files.
  auto withSql = [&](const char* name, const char* sql) {
    // Builds an SQLite file from the given statements and returns its path. An old file of that
    // name is removed first, since CREATE TABLE would fail on tables that already exist.
    const std::string p = dir_ + "/" + name;
    ::unlink(p.c_str());
    sqlite3* s = nullptr;
    EXPECT_EQ(sqlite3_open(p.c_str(), &s), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(s, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(s);
    sqlite3_close(s);
    return p;
  };
  // The "objects" table is left out here on purpose. Each case below adds it in its own way or,
  // for the missing table, not at all.
  const char* kTables =
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value);"
      "CREATE TABLE notes(id INTEGER PRIMARY KEY, class, deleted, oid, unid_file, unid_note, modified, added,"
      " wqstatus, summary, items);";
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"objects as a view", withSql("view.zdb", (std::string(kTables) +
                                                  "CREATE TABLE o(id, class, privileges, data);"
                                                  "CREATE VIEW objects AS SELECT * FROM o;").c_str())},
      {"a trigger", withSql("trigger.zdb", (std::string(kTables) +
                                             "CREATE TABLE objects(id INTEGER PRIMARY KEY, class, privileges, data);"
                                             "CREATE TRIGGER t AFTER INSERT ON meta BEGIN DELETE FROM notes; END;")
                                                .c_str())},
      {"a missing table", withSql("missing.zdb", kTables)},
      {"a foreign table", withSql("foreign.zdb", (std::string(kTables) +
                                                   "CREATE TABLE objects(id INTEGER PRIMARY KEY, class, privileges, data);"
                                                   "CREATE TABLE extra(x);").c_str())},
  };
  for (const Case& c : cases) {
    HANDLE h = NULLHANDLE;
    // These are valid SQLite files, so opening them as databases would work. They are refused for
    // their schema: a view in place of a table, a trigger, a table too few or one too many.
    EXPECT_EQ(ZDBDbOpenUntrusted(c.path.c_str(), &h), ERR_ZDB_CORRUPT) << c.what;
    EXPECT_EQ(h, NULLHANDLE);
  }
  const std::string junk = dir_ + "/junk.zdb";
  // 4096 equal bytes do not begin with the SQLite file header, so this file fails earlier than the
  // schema cases but gives the same error.
  std::ofstream(junk, std::ios::binary) << std::string(4096, 'j');
  HANDLE h = NULLHANDLE;
  EXPECT_EQ(ZDBDbOpenUntrusted(junk.c_str(), &h), ERR_ZDB_CORRUPT);
  EXPECT_EQ(ZDBDbOpenUntrusted((dir_ + "/none.zdb").c_str(), &h), ERR_ZDB_NOEXIST);
  // A directory exists, so it is reported as corrupt and not as missing like the path above.
  EXPECT_EQ(ZDBDbOpenUntrusted(dir_.c_str(), &h), ERR_ZDB_CORRUPT);
}
