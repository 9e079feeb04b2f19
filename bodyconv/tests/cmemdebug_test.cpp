// The memory layer's debug facilities: guarded blocks and their bounds
// check, the dictionary's answers for changed, overrun and unknown
// objects, the blocks' description, the error messages with each kind of
// detail, the output to a file or standard error, and the warning of a
// process that ends with the output still open.
#include "cmemdebug.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct StringStream : fwStream {
  bool isGood() const override { return true; }
  bool flush() override { return true; }
  bool write(std::string_view t) override {
    text += t;
    return true;
  }
  std::string text;
};

// A tracked object whose fields a test can change.
struct Changeable : DebugCommon {
  Changeable() : DebugCommon("c.cpp", 1, 0, kSigHandleAlloc, 8, kDebugTypeHandle) {}
  // Alters a field behind the dictionary's back: size 8 becomes 9, which the dictionary must
  // notice the next time it looks.
  void Grow() { ++size_; }
};

TEST(CMemDebug, GuardedBlockAndItsBoundsCheck) {
  DebugPointer* p = DebugPointer::create(13, "f.cpp", 12, kMemZeroInit, kSigAlloc);
  ASSERT_NE(p, nullptr);
  auto* client = static_cast<unsigned char*>(p->clientPointer());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(client) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(DebugPointer::fromClientPointer(client), p);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(client[i], 0);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(client[-i], DebugCommon::ucGuardByte);
    EXPECT_EQ(client[12 + i], DebugCommon::ucGuardByte);
  }
  EXPECT_EQ(p->checkArrayBounds(), 0);
  EXPECT_TRUE(p->isValid());
  struct Case {
    // 13 and 16 are the first and last byte of the trailing guard, -1 and -4 the nearest and
    // farthest of the leading one, so a check that skips an end of either guard is caught.
    int offset;
  } overruns[] = {{13}, {16}, {-1}, {-4}};
  for (const Case& c : overruns) {
    SCOPED_TRACE(c.offset);
    client[c.offset] = 0;
    EXPECT_EQ(p->checkArrayBounds(), kMemArrayBound);
    EXPECT_FALSE(p->isValid());
    client[c.offset] = DebugCommon::ucGuardByte;
  }
  // The verdict is read from the bytes at each call and not remembered: with the guards whole
  // again the block passes.
  EXPECT_EQ(p->checkArrayBounds(), 0);
  delete p;
}

TEST(CMemDebug, DictionaryNoticesChangedOverrunAndUnknownObjects) {
  DebugDictionary dict;
  // Both are built from the same arguments, so equal fields must not be enough to make unknown
  // count as present.
  Changeable changeable, unknown;
  DebugPointer* block = DebugPointer::create(4, "g.cpp", 3, 0, kSigRealloc);
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(dict.insert(&changeable));
  ASSERT_TRUE(dict.insert(block));
  EXPECT_EQ(dict.entries(), 2u);
  EXPECT_EQ(dict.containsValid(&changeable), 0);
  EXPECT_EQ(dict.containsValid(block), 0);
  EXPECT_EQ(dict.containsValid(&unknown), kMemUnallocated);
  EXPECT_EQ(dict.status(), 0);
  // Index 4 is the first byte past the 4 requested, so this damages the guard but none of the
  // object's own fields.
  static_cast<unsigned char*>(block->clientPointer())[4] = 0;
  EXPECT_EQ(dict.status(), kMemArrayBound);
  EXPECT_EQ(dict.containsValid(block), 0) << "an overrun leaves the record's hash";
  changeable.Grow();
  EXPECT_EQ(dict.containsValid(&changeable), kMemCorrupted);
  // Taking the overrun block out first shows that status() looks at what remains: it goes from
  // kMemArrayBound to kMemCorrupted for the changed object, then to 0 when the dictionary is
  // empty.
  EXPECT_TRUE(dict.remove(block));
  EXPECT_FALSE(dict.remove(block));
  EXPECT_EQ(dict.status(), kMemCorrupted);
  EXPECT_TRUE(dict.remove(&changeable));
  EXPECT_EQ(dict.status(), 0);
  // Deleted after its removal, since the dictionary looks at the objects themselves and would
  // otherwise be left with a dangling pointer.
  delete block;
  EXPECT_EQ(PlatformMemory::status(), 0);
  EXPECT_EQ(PlatformMemory::isNullOverwritten(), 0);
}

TEST(CMemDebug, BlockDescription) {
  DebugPointer* p = DebugPointer::create(16, "f.cpp", 12, kMemZeroInit, kSigHandleLock);
  ASSERT_NE(p, nullptr);
  StringStream out;
  p->prettyPrint(out);
  EXPECT_EQ(out.text,
            "DebugPointer: DebugCommon: \nType: pointer\nSize: 16\nFile: f.cpp\nLine: 12\n"
            "Signature: cMemHandleLock()\nMemory Attribute: 1\n");
  delete p;
}

TEST(CMemDebug, ErrorMessages) {
  EXPECT_STREQ(Error::aSignature[kSigUnknown], "Unknown function");
  EXPECT_STREQ(Error::aSignature[kSigHandleUnlock], "cMemHandleUnlock()");
  struct Case {
    const ErrorInfo* info;
    const char* message;
  };
  const ErrorInfoArrayBound bound("f.cpp", 12, kSigAlloc, 16);
  // 42 must come out in hexadecimal, as 0x2a, for a handle; the same class with kDebugTypePointer
  // words the detail as a pointer.
  const ErrorInfoNotFreed handle("f.cpp", 3, kSigHandleAlloc, 8, kDebugTypeHandle, 42);
  const ErrorInfoNotFreed pointer("f.cpp", 3, kSigAlloc, 8, kDebugTypePointer, 0x1000);
  const ErrorInfo plain(kMemNotInit, "g.cpp", 1, kSigInit);
  // Neither value has a text of its own: status 7 is quoted by number and signature 99 falls back
  // to the name of kSigUnknown.
  const ErrorInfo unknown(7, "g.cpp", 2, static_cast<CMEMSIGNATURE>(99));
  const Case cases[] = {
      {&bound, "cMem detects error in cMemAlloc():\nArray bounds overrun on allocation of 16 bytes in f.cpp line 12."},
      {&handle, "cMem detects error in cMemHandleAlloc():\n8 bytes not freed.  Handle value: 0x2a in f.cpp line 3."},
      {&pointer, "cMem detects error in cMemAlloc():\n8 bytes not freed.  Pointer: 0x1000 in f.cpp line 3."},
      {&plain, "cMem detects error in cMemInit():\nAttempt to use cMem library before initialization in g.cpp line 1."},
      {&unknown, "cMem detects error in Unknown function:\nUnknown status code: 7 in g.cpp line 2."},
  };
  for (const Case& c : cases) EXPECT_EQ(Error::message(*c.info), c.message);
  int marker = 0;
  const ErrorInfoCorrupted corrupted("h.cpp", 5, kSigFree, &marker);
  std::ostringstream address;
  address << static_cast<const void*>(&marker);
  EXPECT_EQ(Error::message(corrupted),
            "cMem detects error in cMemFree():\nCorrupted pointer or handle at address: " + address.str() +
                " in h.cpp line 5.");
}

TEST(CMemDebug, MessagesGoToTheFileWhileItIsOpenElseToStandardError) {
  char dir[] = "/tmp/cmemdebug_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cmem.log";
  Output& output = Output::instance();
  // A failed open leaves nothing open, which is why the close() after it returns false.
  EXPECT_FALSE(output.open((std::string(dir) + "/missing/cmem.log").c_str()));
  EXPECT_FALSE(output.close());
  ASSERT_TRUE(output.open(path.c_str()));
  Error::printMessage(ErrorInfo(kMemOutOfMemory, "f.cpp", 9, kSigHandleAlloc));
  EXPECT_TRUE(output.close());
  testing::internal::CaptureStderr();
  Error::printMessage(ErrorInfo(kMemFailed, "f.cpp", 10, kSigFree));
  std::string stderrText = testing::internal::GetCapturedStderr();
  // Puts the instance away, so that this process does not end with it and draw the warning tested
  // below.
  Output::end();
  std::ifstream in(path);
  std::string fileText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fileText, "cMem detects error in cMemHandleAlloc():\nOut of memory in f.cpp line 9.\n");
  EXPECT_EQ(stderrText, "cMem detects error in cMemFree():\nFunction failed  in f.cpp line 10.\n");
  std::filesystem::remove_all(dir);
}

TEST(CMemDebugDeathTest, ProcessEndingWithTheOutputOpenSaysSo) {
  // This style runs the test program anew for the child, so no Output left by an earlier test can
  // affect it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit() runs the handlers and static destructors of a normal ending, where the warning can
  // appear; _exit() would skip them.
  EXPECT_EXIT(
      {
        Output::instance();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "cMem error: Process exiting without cMemDeinit\\(\\) being called");
  // The anchors require standard error to hold this word alone, so a warning after Output::end()
  // fails the test.
  EXPECT_EXIT(
      {
        Output::instance();
        Output::end();
        std::fputs("ended", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^ended$");
}

}  // namespace
