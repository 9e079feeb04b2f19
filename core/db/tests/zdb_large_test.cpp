// Large notes and attachments: a note whose items pass the size that is
// stored in one piece (a queued message's text in chunk items, one long
// value), and an attachment file of several pieces, come back byte for
// byte; an update of such a note frees only the objects it no longer names;
// a loaded one is read in place, saved over itself and copied whole; a
// cut or lying stored blob is reported as corrupt, never read past.
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zdb_test_util.h"

namespace {

// Bytes that differ from item to item and from place to place.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string ValueOf(HANDLE note, const char* name) {
  BLOCKID value;
  DWORD len = 0;
  if (ZDBItemInfo(note, name, 0xFFFF, nullptr, nullptr, &value, &len) != NOERROR) return "<none>";
  const char* p = static_cast<const char*>(OSLockBlock(value));
  return std::string(p + 2, len - 2);   // without the type word
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

constexpr int kChunks = 40;              // 40 chunk items of 60,000 bytes
constexpr std::size_t kChunk = 60000;
constexpr std::size_t kBig = 3u << 20;   // and one value of 3 MB

std::string ChunkName(int i) { return "WQBody" + std::to_string(i); }

}  // namespace

TEST_F(ZdbTest, LargeNoteAndAttachmentComeBackByteForByte) {
  HANDLE db = MakeDb("big.zdb");
  std::string file = dir_ + "/attach.bin";
  const std::string attached = Pattern(200000 + 12345, 99);   // several copy pieces, the last one short
  std::ofstream(file, std::ios::binary) << attached;

  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "Subject", "large", 0xFFFF), NOERROR);
  for (int i = 0; i < kChunks; ++i) {
    const std::string v = Pattern(kChunk, i);
    ASSERT_EQ(ZDBItemAppend(note, 0, ChunkName(i).c_str(), 0xFFFF, TYPE_TEXT, v.data(), kChunk), NOERROR);
  }
  const std::string big = Pattern(kBig, 1000);
  ASSERT_EQ(ZDBItemAppend(note, 0, "Big", 0xFFFF, TYPE_TEXT, big.data(), kBig), NOERROR);
  ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 5, file.c_str(), "attach.bin", 1), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "Last", "after the attachment", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteClose(note);

  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(ValueOf(note, "Subject"), "large");
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(ValueOf(note, ChunkName(i).c_str()), Pattern(kChunk, i)) << i;
  EXPECT_TRUE(ValueOf(note, "Big") == big);
  EXPECT_EQ(ValueOf(note, "Last"), "after the attachment");
  BLOCKID item;
  ASSERT_EQ(ZDBItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr), NOERROR);
  const std::string out = dir_ + "/out.bin";
  ASSERT_EQ(ZDBNoteExtractFile(note, item, out.c_str(), nullptr), NOERROR);
  EXPECT_TRUE(ReadAll(out) == attached);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, UpdatingALargeNoteFreesOnlyTheObjectsItDropped) {
  HANDLE db = MakeDb("big.zdb");
  std::string keepFile = dir_ + "/keep.bin", dropFile = dir_ + "/drop.bin";
  std::ofstream(keepFile, std::ios::binary) << Pattern(70000, 1);
  std::ofstream(dropFile, std::ios::binary) << Pattern(90000, 2);
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 5, keepFile.c_str(), "keep.bin", 1), NOERROR);
  const std::string big = Pattern(kBig, 7);
  ASSERT_EQ(ZDBItemAppend(note, 0, "Big", 0xFFFF, TYPE_TEXT, big.data(), kBig), NOERROR);
  ASSERT_EQ(ZDBNoteAttachFile(note, "Dropped", 0xFFFF, dropFile.c_str(), "drop.bin", 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  auto objectOf = [&](const char* name) {
    BLOCKID value;
    DWORD len = 0;
    EXPECT_EQ(ZDBItemInfo(note, name, 0xFFFF, nullptr, nullptr, &value, &len), NOERROR);
    ZDBFILEINFO fi{};
    EXPECT_EQ(ZDBFileInfoRead(OSLockBlock(value), len, &fi), NOERROR);
    return fi.ObjectID;
  };
  const DWORD kept = objectOf("$FILE"), dropped = objectOf("Dropped");

  // The second save reads the large old version for its objects alone.
  ASSERT_EQ(ZDBItemDelete(note, "Dropped", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "Subject", "second", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  DWORD size = 0;
  EXPECT_EQ(ZDBDbGetObjectSize(db, kept, &size, nullptr, nullptr), NOERROR);
  EXPECT_EQ(size, 70000u);
  EXPECT_EQ(ZDBDbGetObjectSize(db, dropped, &size, nullptr, nullptr), ERR_ZDB_NO_OBJECT);
  NOTEID id = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteClose(note);

  // Shrunk below the one-piece size and grown past it again.
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_EQ(ValueOf(note, "Subject"), "second");
  EXPECT_TRUE(ValueOf(note, "Big") == big);
  ASSERT_EQ(ZDBItemDelete(note, "Big", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  const std::string bigger = Pattern(kBig + 1, 8);
  ASSERT_EQ(ZDBItemAppend(note, 0, "Big", 0xFFFF, TYPE_TEXT, bigger.data(), kBig + 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  EXPECT_TRUE(ValueOf(note, "Big") == bigger);
  EXPECT_EQ(ZDBDbGetObjectSize(db, kept, &size, nullptr, nullptr), NOERROR);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, ACutOrLyingLargeItemsBlobIsCorrupt) {
  // Serialised form: count (4), then per item name length (2), flags (2),
  // value length (4), name, value.  "Big" is the first item.
  const struct {
    const char* what;
    const char* sql;
  } cases[] = {
      {"cut inside the long value", "UPDATE notes SET items = substr(items, 1, 2000000) WHERE id = ?"},
      {"value length past the end",
       "UPDATE notes SET items = substr(items, 1, 8) || x'ffffff7f' || substr(items, 13) WHERE id = ?"},
      {"more items than stored", "UPDATE notes SET items = x'05000000' || substr(items, 5) WHERE id = ?"},
  };
  HANDLE db = MakeDb("big.zdb");
  ZDBDbClose(db);
  const std::string big = Pattern(kBig, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ZDBDbOpen("big.zdb", &db), NOERROR);
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(ZDBItemAppend(note, 0, "Big", 0xFFFF, TYPE_TEXT, big.data(), kBig), NOERROR);
    ASSERT_EQ(ZDBItemSetText(note, "Subject", "after", 0xFFFF), NOERROR);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ZDBNoteClose(note);
    ZDBDbClose(db);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/big.zdb").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, c.sql, -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_int64(st, 1, id);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(raw);

    ASSERT_EQ(ZDBDbOpen("big.zdb", &db), NOERROR);
    EXPECT_EQ(ZDBNoteOpen(db, id, 0, &note), ERR_ZDB_CORRUPT);
    ZDBDbClose(db);
  }
}

TEST_F(ZdbTest, ALoadedLargeNoteIsSavedOverItselfReadInPlaceAndCopied) {
  HANDLE db = MakeDb("big.zdb");
  HANDLE other = MakeDb("other.zdb");
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  for (int i = 0; i < kChunks; ++i) {
    const std::string v = Pattern(kChunk, i);
    ASSERT_EQ(ZDBItemAppend(note, 0, ChunkName(i).c_str(), 0xFFFF, TYPE_TEXT, v.data(), kChunk), NOERROR);
  }
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteClose(note);

  // Opened again, its values are read in place and it is saved over its
  // own stored row with only a small item changed, as a queue's state is.
  ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
  for (int i = 0; i < kChunks; i += 13) {
    const std::string want = Pattern(kChunk, i);
    char piece[100];
    WORD type = 0;
    DWORD dataLen = 0;
    ASSERT_EQ(ZDBItemReadData(note, ChunkName(i).c_str(), 0xFFFF, 54321, piece, sizeof piece, &type, &dataLen),
              NOERROR);
    EXPECT_EQ(type, TYPE_TEXT);
    EXPECT_EQ(dataLen, kChunk);
    EXPECT_EQ(std::string(piece, sizeof piece), want.substr(54321, sizeof piece)) << i;
    EXPECT_EQ(ZDBItemReadData(note, ChunkName(i).c_str(), 0xFFFF, kChunk - 10, piece, 11, nullptr, nullptr),
              ERR_ZDB_BAD_ARG);
  }
  ASSERT_EQ(ZDBItemSetNumber(note, "WQMsgStatus", 8), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);

  // A copy into another database carries the same text.
  HANDLE copy;
  ASSERT_EQ(ZDBNoteCopy(note, &copy), NOERROR);
  ZDBNoteClose(note);
  ZDBNoteSetInfo(copy, _NOTE_ID, nullptr);
  ZDBNoteSetInfo(copy, _NOTE_DB, &other);
  ORIGINATORID oid;
  ASSERT_EQ(ZDBDbGenerateOID(other, &oid), NOERROR);
  ZDBNoteSetInfo(copy, _NOTE_OID, &oid);
  ASSERT_EQ(ZDBNoteUpdate(copy, 0), NOERROR);
  NOTEID copyId = 0;
  ZDBNoteGetInfo(copy, _NOTE_ID, &copyId);
  ZDBNoteClose(copy);

  for (HANDLE where : {db, other}) {
    ASSERT_EQ(ZDBNoteOpen(where, where == db ? id : copyId, 0, &note), NOERROR);
    for (int i = 0; i < kChunks; ++i) ASSERT_EQ(ValueOf(note, ChunkName(i).c_str()), Pattern(kChunk, i)) << i;
    ZDBNoteClose(note);
  }
  ZDBDbClose(other);
  ZDBDbClose(db);
}
