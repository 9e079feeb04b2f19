// Charset conversion of whole bodies: empty bodies, flags, translation
// into memory (reserved for the worst case, then shrunk) and into work
// files, file inputs, unchanged copies, conversion in place, and the
// translation between buffer files with a target too small.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cvs_session_fixture.h"
#include "cvscharsets.h"
#include "cvsconvert.h"
#include "cvsobject.h"

namespace {

// Binary mode keeps line ends and control bytes as they were written. A file that cannot be opened
// yields an empty string, which then fails the caller's comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CvsConvert : public CvsWorkDirTest {
 protected:
  // The descriptor borrows the string's storage, so the string must outlive it and stay unchanged
  // in the meantime; callers therefore pass a named string, not a temporary.
  static BFDesc Memory(const std::string& bytes) {
    return BFDesc{kBFDescMemory, static_cast<std::uint32_t>(bytes.size()), const_cast<char*>(bytes.data())};
  }
  // The bytes of a converted body (memory or file) through its object.
  std::string Converted(std::uint32_t h, std::uint16_t* kind = nullptr) {
    BFDesc* v = nullptr;
    EXPECT_EQ(wpCVSObjectLock(h, reinterpret_cast<void**>(&v)), 0u);
    if (!v) return "<none>";
    if (kind) *kind = v->kind;
    // For a file, data holds the terminated path; for memory it holds the bytes, taken by size
    // because they may contain zeros. The copy is made before the unlock, after which v is no
    // longer used.
    std::string out = v->kind == kBFDescFile ? ReadFile(static_cast<char*>(v->data))
                                             : std::string(static_cast<char*>(v->data), v->size);
    EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
    return out;
  }
};

TEST_F(CvsConvert, EmptyBodyAndFlags) {
  BFDesc empty{kBFDescMemory, 0, nullptr};
  std::uint32_t h = 0;
  // Nothing is translated although the charsets differ: success still gives an object to free,
  // holding a memory descriptor without data.
  ASSERT_EQ(wpCVSConvertCharSet(session_, &empty, CSID_ASCII, CSID_8859_1, 0, &h), 0u);
  BFDesc* v = nullptr;
  ASSERT_EQ(wpCVSObjectLock(h, reinterpret_cast<void**>(&v)), 0u);
  EXPECT_EQ(v->kind, 0);
  EXPECT_EQ(v->size, 0u);
  EXPECT_EQ(v->data, nullptr);
  wpCVSObjectUnlock(h);
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
  std::string text = "abc";
  BFDesc in = Memory(text);
  // At this point h still has the value of the freed object, so the check for 0 proves that a
  // refused call clears it. Flag 0x02 gives 7, while 0x04 gives 11.
  EXPECT_EQ(wpCVSConvertCharSet(session_, &in, CSID_ASCII, CSID_8859_1, 0x02, &h), 7u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(wpCVSConvertCharSet(session_, &in, CSID_ASCII, CSID_8859_1, 0x04, &h), 11u);
  EXPECT_EQ(wpCVSConvertCharSet(session_, &in, CSID_ASCII, CSID_8859_1, 0, nullptr), 6u);
  EXPECT_EQ(wpCVSConvertCharSet(session_, nullptr, CSID_ASCII, CSID_8859_1, 0, &h), 6u);
}

TEST_F(CvsConvert, TranslationIntoMemoryIsShrunkToTheOutput) {
  std::string digits = "0123456789";
  BFDesc in = Memory(digits);
  cvsBFDesc out{};
  ASSERT_EQ(cvsConvertCharSet(session_, &in, CSID_ASCII, CSID_8859_1, 0, &out), 0u);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.size, 10u);
  // In a cvsBFDesc the data is a memory handle, not a pointer as in BFDesc, so it has to be locked
  // to be read and unlocked before it is freed.
  EXPECT_EQ(std::string(static_cast<char*>(cvsHandleLock(out.data)), out.size), digits);
  cvsHandleUnlock(out.data);
  EXPECT_EQ(cvsBuffFileDescFree(session_, &out), 0u);
  // ISO 8859-2 (CSID_8859_2) into UCS-2: "ą" is U+0105, "Ł" U+0141.
  std::string latin2 = "\xB1\xA3";
  in = Memory(latin2);
  // Here the output outgrows the input: two bytes become two units, 4 bytes.
  ASSERT_EQ(cvsConvertCharSet(session_, &in, CSID_8859_2, CSID_UCS2, 0, &out), 0u);
  ASSERT_EQ(out.size, 4u);
  char16_t units[2];
  std::memcpy(units, cvsHandleLock(out.data), 4);
  cvsHandleUnlock(out.data);
  EXPECT_EQ(units[0], u'\u0105');
  EXPECT_EQ(units[1], u'\u0141');
  EXPECT_EQ(cvsBuffFileDescFree(session_, &out), 0u);
}

TEST_F(CvsConvert, QFormatRoundTrip) {
  // The literal is split because a hexadecimal escape takes every hexadecimal digit after it, and
  // "b" and "e" would join the FC.
  std::string latin1 = "caf\xE9 \xFC" "ber";
  BFDesc in = Memory(latin1);
  std::uint32_t q = 0, back = 0;
  ASSERT_EQ(wpCVSConvertCharSetToQFormat(session_, &in, CSID_8859_1, 0, &q), 0u);
  std::string kmbcs = Converted(q);
  EXPECT_NE(kmbcs, "<none>");
  BFDesc again = Memory(kmbcs);
  ASSERT_EQ(wpCVSConvertCharSetFromQFormat(session_, &again, CSID_8859_1, 0, &back), 0u);
  EXPECT_EQ(Converted(back), latin1);
  EXPECT_EQ(wpCVSObjectFree(q), 0u);
  EXPECT_EQ(wpCVSObjectFree(back), 0u);
}

TEST_F(CvsConvert, WorkFileOutputsAndInputs) {
  std::string latin2 = "\xB1\xA3 z";
  BFDesc in = Memory(latin2);
  std::uint32_t h = 0;
  ASSERT_EQ(wpCVSConvertCharSet(session_, &in, CSID_8859_2, CSID_UCS2, kCVSConvertToFile, &h), 0u);
  std::uint16_t kind = 9;
  std::string units = Converted(h, &kind);
  EXPECT_EQ(kind, 1);
  // The explicit length 8 keeps the zero bytes, where a plain literal would end at the first of
  // them. Units are stored low byte first, so U+0105 is 05 01.
  EXPECT_EQ(units, std::string("\x05\x01\x41\x01\x20\x00\x7A\x00", 8));
  EXPECT_EQ(WorkFiles(), 1u);
  // A file input gives a file output.
  BFDesc* v = nullptr;
  // The first result's own descriptor is the input of the second conversion, so its object stays
  // locked until that call returns.
  ASSERT_EQ(wpCVSObjectLock(h, reinterpret_cast<void**>(&v)), 0u);
  std::uint32_t back = 0;
  ASSERT_EQ(wpCVSConvertCharSet(session_, v, CSID_UCS2, CSID_8859_2, 0, &back), 0u);
  wpCVSObjectUnlock(h);
  EXPECT_EQ(Converted(back, &kind), latin2);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(WorkFiles(), 2u);
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
  EXPECT_EQ(wpCVSObjectFree(back), 0u);
  EXPECT_EQ(WorkFiles(), 0u);
  // A file that cannot be read leaves nothing behind.
  std::string missing = dir_ + "/missing.txt";
  // The size of a file descriptor counts the path's terminator.
  BFDesc gone{kBFDescFile, static_cast<std::uint32_t>(missing.size() + 1), missing.data()};
  EXPECT_EQ(wpCVSConvertCharSet(session_, &gone, CSID_8859_2, CSID_UCS2, 0, &h), 16u);
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(CvsConvert, SameCharsetCopiesTheBytes) {
  std::string bytes(100000, '\0');
  // As 7 is odd, the products run through all 256 byte values, zeros and line ends included, so a
  // copy that stops at a zero or alters line ends would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  BFDesc in = Memory(bytes);
  std::uint32_t mem = 0, file = 0;
  ASSERT_EQ(wpCVSConvertCharSet(session_, &in, CSID_8859_1, CSID_8859_1, 0, &mem), 0u);
  std::uint16_t kind = 9;
  EXPECT_EQ(Converted(mem, &kind), bytes);
  EXPECT_EQ(kind, 0);
  ASSERT_EQ(wpCVSConvertCharSet(session_, &in, CSID_8859_1, CSID_8859_1, kCVSConvertToFile, &file), 0u);
  EXPECT_EQ(Converted(file, &kind), bytes);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(wpCVSObjectFree(mem), 0u);
  EXPECT_EQ(wpCVSObjectFree(file), 0u);
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(CvsConvert, InPlaceReplacesTheData) {
  std::string latin2 = "\xB1";
  std::uint32_t data = 0;
  ASSERT_EQ(cnMemHandleAlloc(1, &data, 0), 0);
  std::memcpy(cvsHandleLock(data), latin2.data(), 1);
  cvsHandleUnlock(data);
  cvsBFDesc d{kBFDescMemory, 1, data};
  // With equal charsets the call succeeds and the descriptor keeps its handle; the translation
  // below puts a new handle in its place.
  EXPECT_EQ(cvsConvertCharSetInPlace(session_, CSID_8859_2, CSID_8859_2, 0, &d), 0u);
  EXPECT_EQ(d.data, data);
  ASSERT_EQ(cvsConvertCharSetInPlace(session_, CSID_8859_2, CSID_UCS2, 0, &d), 0u);
  EXPECT_NE(d.data, data);
  EXPECT_EQ(d.size, 2u);
  EXPECT_EQ(cvsConvertCharSetInPlace(session_, CSID_8859_2, CSID_UCS2, 0x04, &d), 11u);
  // A refused call leaves the descriptor usable with its 2 bytes, so the single free below still
  // applies.
  EXPECT_EQ(d.size, 2u);
  EXPECT_EQ(cvsBuffFileDescFree(session_, &d), 0u);
}

TEST_F(CvsConvert, MemoryTargetTooSmall) {
  std::uint32_t latin2 = 0, ucs2 = 0;
  ASSERT_EQ(cvsCharSetGet(session_, CSID_8859_2, &latin2), 0u);
  ASSERT_EQ(cvsCharSetGet(session_, CSID_UCS2, &ucs2), 0u);
  std::string text = "abcd";
  BFDesc in = Memory(text);
  char small[6];
  BFDesc target{kBFDescMemory, sizeof small, small};
  std::uint32_t written = 99;
  // Four characters need 8 bytes in UCS-2. The 6 bytes given would hold three of them, yet the
  // count reported is 0, not 6.
  EXPECT_EQ(cvsStrCpyXlateBuffFile(session_, latin2, ucs2, &in, &target, &written), 24u);
  EXPECT_EQ(written, 0u);
  char room[8];
  target = BFDesc{kBFDescMemory, sizeof room, room};
  EXPECT_EQ(cvsStrCpyXlateBuffFile(session_, latin2, ucs2, &in, &target, &written), 0u);
  EXPECT_EQ(written, 8u);
  BFDesc none{kBFDescMemory, 0, nullptr};
  // An empty source gives 1 here, unlike the conversion of a whole body, where an empty one
  // succeeds.
  EXPECT_EQ(cvsStrCpyXlateBuffFile(session_, latin2, ucs2, &none, &target, &written), 1u);
  cvsCharSetFree(session_, latin2);
  cvsCharSetFree(session_, ucs2);
}

}  // namespace
