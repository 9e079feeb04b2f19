// Framework utilities: joining command words, case-insensitive comparisons,
// identifiers as text and the task-charged shared-memory allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ctx_test_fixture.h"
#include "mta_util.h"

namespace {
// Checks the helpers for command text, comparisons, identifiers and shared memory. Assemble passes
// a word list to the joining function as argc and argv and returns both its result and its text.
// The comparison and identifier tests call their helpers directly on fixed input. The last test
// follows one block charged to a task through allocation, a read by a forked process, reallocation
// and release, and expects the task's usage to end where it began.
int Assemble(std::vector<std::string> words, int max, std::string* out) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `words`, which must stay unchanged during the call. No
  // null pointer closes the array; the count alone bounds it.
  for (auto& w : words) argv.push_back(w.data());
  char buffer[600];
  // The buffer starts without a terminator, so the empty text expected for no words or too many
  // characters must be written by the call itself.
  std::memset(buffer, 'x', sizeof buffer);
  const int n = MTAAssembleCmdLine(static_cast<int>(argv.size()), argv.data(), max, buffer);
  *out = buffer;
  return n;
}
}  // namespace

TEST(AssembleCmdLine, JoinsWordsWithinTheLimit) {
  std::string text;
  EXPECT_EQ(Assemble({"start", "outbound"}, 255, &text), 14);
  EXPECT_EQ(text, "start outbound");
  EXPECT_EQ(Assemble({}, 255, &text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Assemble({"Start"}, 255, &text), 5);
  EXPECT_EQ(text, "Start");

  // 252 characters fit; 253 do not (the text and its blank reach max - 1).
  EXPECT_EQ(Assemble({std::string(100, 'a'), std::string(151, 'b')}, 255, &text), 252);
  EXPECT_EQ(text.size(), 252u);
  // 100 + 1 + 152 = 253 characters, and one more blank makes 254, which is max - 1 and refused.
  // The case above reaches only 253.
  EXPECT_EQ(Assemble({std::string(100, 'a'), std::string(152, 'b')}, 255, &text), -1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Assemble({std::string(253, 'a')}, 255, &text), -1);
}

TEST(CaseInsensitiveCompare, StricmpAndStrnicmp) {
  EXPECT_EQ(MTAstricmp("MailBox", "mailbox"), 0);
  EXPECT_EQ(MTAstricmp(nullptr, nullptr), 0);
  // A null pointer sorts before any text and equals only another null.
  EXPECT_EQ(MTAstricmp(nullptr, "a"), -1);
  EXPECT_EQ(MTAstricmp("a", nullptr), 1);
  EXPECT_EQ(MTAstricmp("a", "ab"), -1);
  EXPECT_NE(MTAstricmp("ab", "a"), 0);
  EXPECT_NE(MTAstricmp("abc", "abd"), 0);

  EXPECT_EQ(MTAstrnicmp("Inbound", "inb", 3), 0);
  // The limit of 7 goes past the end of "inb", so the shorter text sorts first.
  EXPECT_EQ(MTAstrnicmp("Inbound", "inb", 7), 1);
  EXPECT_EQ(MTAstrnicmp("inb", "Inbound", 7), -1);
  EXPECT_EQ(MTAstrnicmp("x", "y", 0), 0);
  EXPECT_EQ(MTAstrnicmp("b", "A", 1), 1);
  EXPECT_EQ(MTAstrnicmp("a", "B", 1), -1);

  // Both functions change the text in place and return it, so this must be an array, not a
  // literal.
  char text[] = "Mixed Case 1";
  EXPECT_STREQ(strupr(text), "MIXED CASE 1");
  EXPECT_STREQ(strlwr(text), "mixed case 1");
  EXPECT_EQ(strupr(nullptr), nullptr);
}

TEST(Identifiers, MessageAndNoteIdsAsText) {
  const DWORD id[2] = {0x1234, 0xABCDEF01};
  char buf[32];
  // The second DWORD is printed first: 8 digits, a colon and 8 digits make 17 characters.
  EXPECT_EQ(MTATavornMsgID2Text(id, buf, sizeof buf), 17);
  EXPECT_STREQ(buf, "ABCDEF01:00001234");
  char small[10];
  // Ten bytes cannot hold the full text, so only the first half is written.
  EXPECT_EQ(MTATavornMsgID2Text(id, small, sizeof small), 8);
  EXPECT_STREQ(small, "ABCDEF01");
  char note[9];
  EXPECT_EQ(MTANoteID2Text(0x2A, note), 8);
  EXPECT_STREQ(note, "0000002A");
  WORD w = 7;
  // A value above 0xFFFF returns 0 and leaves the target at 7.
  EXPECT_EQ(MTAuInt2Word(0x10000, &w), 0);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(MTAuInt2Word(0xFFFF, &w), 1);
  EXPECT_EQ(w, 0xFFFF);
  EXPECT_EQ(MTAuInt2Word(1, nullptr), 0);
}

using GsmTest = FrameworkEnv;

TEST_F(GsmTest, AllocationIsChargedAndFreedAndSeenByAnotherProcess) {
  CreateBlock(8);
  MTATaskCookie root, task;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "xlateout", &task), NOERROR);
  mtaPutTaskGSMsig(task, 14144);

  const DWORD before = MTAGetTaskGSMUsage(task);
  auto* p = static_cast<char*>(MTAMalloc(100, task, MTA_GSM_SHARED));
  ASSERT_NE(p, nullptr);
  EXPECT_GE(MTAGetTaskGSMUsage(task), before + 100);
  // The charge is the block's actual size, which may exceed the 100 bytes asked for.
  EXPECT_EQ(MTAGetTaskGSMUsage(task), before + MTAGetGSMSize(p));
  EXPECT_EQ(MTAGetGlobGSMUsage(), MTAGetTaskGSMUsage(task));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  WORD type = 0;
  ASSERT_EQ(OSMemGetType(MTAGetGSMHandle(p), &type), NOERROR);
  // The task's signature becomes part of the block type: 14144 is 0x3740, and with 0xC000 it gives
  // 0xF740.
  EXPECT_EQ(type, 14144 | 0xC000);
  std::strcpy(p, "shared text");

  // A child process reaches the block by its handle.
  const HANDLE h = MTAGetGSMHandle(p);
  const pid_t pid = fork();
  if (pid == 0) {
    const char* q = static_cast<const char*>(MTALockGSMHandle(h));
    _exit(q != nullptr && std::strcmp(q, "shared text") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The block may move, so the old pointer is replaced by the result.
  p = static_cast<char*>(MTAReallocGSM(p, 5000, task));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "shared text");
  EXPECT_GE(MTAGetTaskGSMUsage(task), before + 5000);
  EXPECT_EQ(MTAFreeGSM(p, task), 1);
  EXPECT_EQ(MTAGetTaskGSMUsage(task), before);
  EXPECT_EQ(MTAReallocGSM(nullptr, 0, task), nullptr);
}
