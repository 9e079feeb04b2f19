// Descriptors and body-part lists: buffer-file descriptor objects of both
// kinds (a file's work file deleted with it), body-part descriptor copies
// and frees, list growth, part numbers, appending one list to another,
// list views, and the body-part type table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "cvsbplist.h"
#include "cvsdesc.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"

namespace {

// Copies the data into a newly allocated memory handle and returns it unlocked. The handle belongs
// to the caller until an object or list takes it over, so a test that keeps it has to free it
// itself.
std::uint32_t Bytes(const void* data, std::uint32_t size) {
  std::uint32_t h = 0;
  EXPECT_EQ(cnMemHandleAlloc(size, &h, 0), 0);
  void* p = nullptr;
  cnMemHandleLock(&h, &p);
  std::memcpy(p, data, size);
  cnMemHandleUnlock(&h);
  return h;
}

// Counts the terminating zero, so "f.bin" takes 6 bytes and the stored text can be read back as a
// C string.
std::uint32_t Text(const char* s) { return Bytes(s, static_cast<std::uint32_t>(std::strlen(s) + 1)); }

class CvsDesc : public CvsSessionTest {
 protected:
  // Starts from the defaults for ASCII and gives the descriptor a title handle of its own, so no
  // two descriptors made here share one.
  cvsBPDesc PartDesc(const char* title) {
    cvsBPDesc d{};
    cvsCDGetInitDefaultDesc(CSID_ASCII, &d);
    d.title = Text(title);
    return d;
  }
  cvsBFDesc Memory(const char* text) {
    // The size leaves out the terminating zero: "hello" gives 5. Readers of such data must
    // therefore use the size and not look for a zero.
    return cvsBFDesc{kBFDescMemory, static_cast<std::uint32_t>(std::strlen(text)), Bytes(text, std::strlen(text))};
  }
  // Builds a list whose entries are titled e0, e1 and so on. The first `parts` entries are put
  // with a last argument of 1, which makes each begin a new part; the others share the part before
  // them. Entries with an odd index carry the data "x", those with an even index none. List(5, 4)
  // gives four parts and a fifth entry in the last of them.
  std::uint32_t List(int entries, int parts) {
    std::uint32_t h = 0;
    EXPECT_EQ(cvsBodyPartListCreate(session_, &h), 0u);
    for (int i = 0; i < entries; ++i) {
      cvsBPDesc d = PartDesc(("e" + std::to_string(i)).c_str());
      cvsBFDesc data = Memory("x");
      EXPECT_EQ(cvsBodyPartListPutDesc(h, &d, i % 2 ? &data : nullptr, i < parts ? 1 : 0), 0u);
      // An even entry was put without its data, so the handle still belongs to this function. The
      // handles of odd entries have gone to the list and must not be freed here.
      if (!(i % 2)) cnMemHandleFree(&data.data);
    }
    return h;
  }
  // Copies the list's header while it is locked and unlocks before returning. A list left locked
  // would refuse later changes with 26.
  cvsBodyPartListBody Body(std::uint32_t h) {
    void* p = nullptr;
    EXPECT_EQ(cvsObjectMemLock(h, &p), 0u);
    cvsBodyPartListBody b = *static_cast<cvsBodyPartListBody*>(p);
    cvsObjectMemUnlock(h);
    return b;
  }
};

TEST_F(CvsDesc, BuffFileDescriptorOfMemory) {
  cvsBFDesc d = Memory("hello");
  std::uint32_t h = 0;
  ASSERT_EQ(cvsAPIBuffFileDescCreate(session_, &d, &h), 0u);
  BFDesc* v = nullptr;
  ASSERT_EQ(cvsAPIBuffFileDescLock(h, &v), 0u);
  EXPECT_EQ(v->kind, 0);
  EXPECT_EQ(v->size, 5u);
  EXPECT_EQ(std::string(static_cast<char*>(v->data), 5), "hello");
  EXPECT_EQ(cvsAPIBuffFileDescUnlock(h), 0u);
  EXPECT_EQ(cvsAPIBuffFileDescFree(h), 0u);
  // A descriptor without data shows kind 0, size 0 and no data.
  cvsBFDesc none{kBFDescFile, 17, 0};
  ASSERT_EQ(cvsAPIBuffFileDescCreate(session_, &none, &h), 0u);
  ASSERT_EQ(cvsAPIBuffFileDescLock(h, &v), 0u);
  EXPECT_EQ(v->kind, 0);
  EXPECT_EQ(v->size, 0u);
  EXPECT_EQ(v->data, nullptr);
  EXPECT_EQ(cvsAPIBuffFileDescUnlock(h), 0u);
  // The generic free works as well as the descriptor's own free call used for the first object.
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
}

TEST_F(CvsDesc, FreeingAFileDescriptorDeletesItsWorkFile) {
  char tmpl[] = "/tmp/cvsdesc_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The work path has to be set before the unique file is made, so that the file lands in the
  // directory removed at the end.
  ASSERT_EQ(wpCVSSetConfig(session_, 20, 0, tmpl), 0u);
  char name[1100];
  ASSERT_EQ(cvsFileCreateUnique(session_, 3, name, sizeof name, nullptr), 0u);
  ASSERT_TRUE(std::filesystem::exists(name));
  // For a file descriptor the data is the file's name, and its size includes the terminating zero.
  auto size = static_cast<std::uint32_t>(std::strlen(name) + 1);
  cvsBFDesc d{kBFDescFile, size, Bytes(name, size)};
  std::uint32_t h = 0;
  ASSERT_EQ(cvsAPIBuffFileDescCreate(session_, &d, &h), 0u);
  BFDesc* v = nullptr;
  ASSERT_EQ(cvsAPIBuffFileDescLock(h, &v), 0u);
  EXPECT_EQ(v->kind, 1);
  EXPECT_STREQ(static_cast<char*>(v->data), name);
  // A locked object cannot be freed: the call gives 26 and leaves both object and file alone. The
  // same call after the unlock succeeds and deletes the file.
  EXPECT_EQ(wpCVSObjectFree(h), 26u);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(cvsAPIBuffFileDescUnlock(h), 0u);
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
  EXPECT_FALSE(std::filesystem::exists(name));
  std::filesystem::remove_all(tmpl);
}

TEST_F(CvsDesc, BodyPartDescriptorCopyAndSharedNameHandle) {
  cvsBPDesc d = PartDesc("T");
  d.reserved1 = 7;
  d.reserved2 = 0x01020304;
  d.fileName = Text("f.bin");
  // Two fields now hold one handle. A copy must get a new handle for them but keep the sharing, or
  // the free could not tell that there is only one to release.
  d.displayName = d.fileName;
  cvsBPDesc copy{};
  ASSERT_EQ(cvsBodyPartDescCopy(session_, &d, &copy), 0u);
  EXPECT_NE(copy.title, d.title);
  EXPECT_NE(copy.fileName, d.fileName);
  EXPECT_EQ(copy.displayName, copy.fileName);
  EXPECT_EQ(copy.reserved2, 0x01020304u);
  // The shared handle is freed once (a second free would fail).
  EXPECT_EQ(cvsBodyPartDescFree(&d), 0u);
  // The free also clears the fields, so the descriptor holds no stale handles afterwards.
  EXPECT_EQ(d.fileName, 0u);
  std::uint32_t h = 0;
  // The object takes over the handles in `copy`, which is why only the object is freed below.
  ASSERT_EQ(cvsAPIBodyPartDescCreate(session_, &copy, &h), 0u);
  BPDesc* v = nullptr;
  ASSERT_EQ(cvsAPIBodyPartDescLock(h, &v), 0u);
  EXPECT_STREQ(v->title, "T");
  EXPECT_STREQ(v->displayName, "f.bin");
  EXPECT_EQ(v->reserved1, 7);
  EXPECT_EQ(cvsAPIBodyPartDescUnlock(h), 0u);
  EXPECT_EQ(cvsAPIBodyPartDescFree(h), 0u);
  EXPECT_EQ(cvsAPIBodyPartDescCreate(session_, nullptr, &h), 1u);
}

TEST_F(CvsDesc, EmptyListView) {
  std::uint32_t h = 0;
  ASSERT_EQ(cvsBodyPartListCreate(session_, &h), 0u);
  BodyPartList* v = nullptr;
  ASSERT_EQ(cvsBodyPartListLock(h, &v), 0u);
  EXPECT_EQ(v->parts, 0);
  EXPECT_EQ(v->entries, 0);
  EXPECT_EQ(v->entry, nullptr);
  EXPECT_EQ(cvsBodyPartListUnlock(h), 0u);
  EXPECT_EQ(cvsBodyPartListFree(h), 0u);
}

TEST_F(CvsDesc, ListGrowsByTwentyAndNumbersParts) {
  std::uint32_t h = List(20, 20);
  // Twenty entries just fill the first block. The 21st raises the capacity to 40 and the 41st, the
  // last one put below, to 60.
  EXPECT_EQ(Body(h).capacity, 20);
  cvsBPDesc d = PartDesc("21st");
  ASSERT_EQ(cvsBodyPartListPutDesc(h, &d, nullptr, 0), 0u);
  EXPECT_EQ(Body(h).capacity, 40);
  for (int i = 0; i < 20; ++i) {
    cvsBPDesc more = PartDesc("more");
    ASSERT_EQ(cvsBodyPartListPutDesc(h, &more, nullptr, 1), 0u);
  }
  EXPECT_EQ(Body(h).capacity, 60);
  BodyPartList* v = nullptr;
  ASSERT_EQ(cvsBodyPartListLock(h, &v), 0u);
  EXPECT_EQ(v->entries, 41);
  // 20 + 20 entries began a part; the 21st was put with 0 and is not counted. Part numbers start
  // at 0, so the last is 39.
  EXPECT_EQ(v->parts, 40);
  EXPECT_EQ(v->entry[19].partNumber, 19);
  EXPECT_EQ(v->entry[20].partNumber, 19);  // shares the part before it
  EXPECT_STREQ(v->entry[20].desc->title, "21st");
  EXPECT_EQ(v->entry[20].data, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(v->entry[1].data->data), 1), "x");
  EXPECT_EQ(v->entry[40].partNumber, 39);
  EXPECT_EQ(cvsBodyPartListUnlock(h), 0u);
  EXPECT_EQ(cvsBodyPartListFree(h), 0u);
}

TEST_F(CvsDesc, EntryBeforeAnyPartHasNoPartNumber) {
  std::uint32_t h = List(1, 0);
  BodyPartList* v = nullptr;
  ASSERT_EQ(cvsBodyPartListLock(h, &v), 0u);
  EXPECT_EQ(v->parts, 0);
  // With no part begun yet there is no number to share, and 0xFFFF stands for that. It must not be
  // used as an index.
  EXPECT_EQ(v->entry[0].partNumber, 0xFFFF);
  EXPECT_EQ(cvsBodyPartListUnlock(h), 0u);
  EXPECT_EQ(cvsBodyPartListFree(h), 0u);
  cvsBPDesc d{};
  EXPECT_EQ(cvsBodyPartListPutDesc(session_, &d, nullptr, 1), 1u);  // not a list
}

TEST_F(CvsDesc, AppendingAListRenumbersItsParts) {
  std::uint32_t first = List(5, 4);
  std::uint32_t second = List(3, 2);
  ASSERT_EQ(cvsBodyPartListAppendDelete(first, &second), 0u);
  EXPECT_EQ(second, 0u);
  // The joined list is sized to exactly 5 + 3 entries, not rounded up to a block of twenty.
  EXPECT_EQ(Body(first).capacity, 8);
  BodyPartList* v = nullptr;
  ASSERT_EQ(cvsBodyPartListLock(first, &v), 0u);
  EXPECT_EQ(v->entries, 8);
  EXPECT_EQ(v->parts, 6);
  std::vector<std::uint16_t> numbers;
  for (int i = 0; i < v->entries; ++i) numbers.push_back(v->entry[i].partNumber);
  // The first list keeps 0 1 2 3 3. The second had 0 1 1, and each number is raised by the first
  // list's 4 parts to 4 5 5.
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0, 1, 2, 3, 3, 4, 5, 5}));
  EXPECT_STREQ(v->entry[5].desc->title, "e0");
  // A locked list is not changed.
  std::uint32_t third = List(1, 1);
  EXPECT_EQ(cvsBodyPartListAppendDelete(first, &third), 26u);
  // After a refusal the caller still owns the second list, so its handle is kept and used again
  // below.
  EXPECT_NE(third, 0u);
  EXPECT_EQ(cvsBodyPartListUnlock(first), 0u);
  EXPECT_EQ(cvsBodyPartListAppendDelete(first, &first), 1u);
  std::uint32_t empty = 0;
  ASSERT_EQ(cvsBodyPartListCreate(session_, &empty), 0u);
  // Appending an empty list adds no entry but still consumes it, so `empty` needs no free of its
  // own.
  ASSERT_EQ(cvsBodyPartListAppendDelete(third, &empty), 0u);
  EXPECT_EQ(Body(third).capacity, 1);
  EXPECT_EQ(cvsBodyPartListFree(third), 0u);
  EXPECT_EQ(cvsBodyPartListFree(first), 0u);
}

TEST(CvsBodyPartType, WorkFileTypes) {
  struct Case {
    std::uint32_t bodyPart;
    std::uint32_t file;
  };
  // The last two values, 0 and 99, check the result for body-part types outside the other cases:
  // file type 1.
  for (Case c : {Case{1, 1}, Case{10, 3}, Case{11, 1}, Case{12, 1}, Case{13, 1}, Case{14, 4}, Case{20, 5},
                 Case{30, 5}, Case{31, 6}, Case{0, 1}, Case{99, 1}})
    EXPECT_EQ(cvsBodyPartTypeToFileType(c.bodyPart), c.file) << c.bodyPart;
}

}  // namespace
