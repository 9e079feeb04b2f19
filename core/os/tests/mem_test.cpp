// Memory by handle: private blocks, shared blocks reached by the same
// handle in a forked child and in a started program, and resizing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os_internal.h"
#include "osenv.h"
#include "osmq.h"
#include "osmem.h"
#include "osprog.h"
#include "osstatus.h"
#include "os_test_util.h"

namespace {

// Follows blocks of memory by their handles through allocation, locking, resizing and freeing. The
// private test stays within one process; the shared ones create an arena first and then reach a
// block from a forked child or a started program by the same handle. The parent waits for the
// other process to end before it looks at the block again. The last test leaves locks held by a
// dead child and then makes the memory and queue calls that need them.
TEST(PrivateMemory, AllocLockResizeFree) {
  HANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0x3300 | 0x4000, 100, &h), NOERROR);
  EXPECT_EQ(h & MEM_SHARED_HANDLE, 0);
  auto* p = static_cast<unsigned char*>(OSLockObject(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0) << "not zero-filled at " << i;
  // The 8 bytes include the terminator, which the string comparison after the resize relies on.
  std::memcpy(p, "keep me", 8);
  OSUnlockObject(h);
  ASSERT_EQ(OSMemRealloc(h, 100000), NOERROR);
  DWORD size = 0;
  ASSERT_EQ(OSMemGetSize(h, &size), NOERROR);
  EXPECT_EQ(size, 100000u);
  // The block may have moved when it grew, so it is locked again for its current address and p is
  // not used any more.
  EXPECT_STREQ(static_cast<char*>(OSLockObject(h)), "keep me");
  WORD type = 0;
  EXPECT_EQ(OSMemGetType(h, &type), NOERROR);
  // 0x3300 | 0x4000 is 0x7300: the type comes back with all the bits given to OSMemAlloc.
  EXPECT_EQ(type, 0x7300);
  EXPECT_EQ(OSMemFree(h), NOERROR);
  // A freed handle has to be recognised as such: the lock gives null, and a second free gives an
  // error just as handle 0 does.
  EXPECT_EQ(OSLockObject(h), nullptr);
  EXPECT_EQ(OSMemFree(h), ERR_BAD_HANDLE);
  EXPECT_EQ(OSMemFree(0), ERR_BAD_HANDLE);
}

class SharedMemory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR); }
};

TEST_F(SharedMemory, SharedBlockIsReachableByHandleInAForkedChild) {
  HANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0xB300, 64, &h), NOERROR);
  EXPECT_NE(h & MEM_SHARED_HANDLE, 0);
  // The child inherits h as a plain number. Ordinary memory is copied on write after a fork, so
  // the parent sees the child's text only if the block is truly shared.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // the child writes through the handle
    char* p = static_cast<char*>(OSLockObject(h));
    if (!p) _exit(1);
    std::strcpy(p, "written by the child");
    OSUnlockObject(h);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(static_cast<char*>(OSLockObject(h)), "written by the child");
  EXPECT_EQ(OSMemFree(h), NOERROR);
}

TEST_F(SharedMemory, ResizeKeepsHandleAndContentAndActualSizeIsReported) {
  HANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0xC000, 100, &h), NOERROR);
  DWORD size = 0;
  ASSERT_EQ(OSMemGetSize(h, &size), NOERROR);
  // The size may be rounded up, so only the lower bound is checked here.
  EXPECT_GE(size, 100u);
  std::memcpy(OSLockObject(h), "abc", 4);
  // Fill the arena behind the block so that the resize has to move it.
  HANDLE other = 0;
  ASSERT_EQ(OSMemAlloc(0xC000, 16, &other), NOERROR);
  // The block grows from 100 bytes to 1048576. Its handle must stay valid wherever the content
  // ends up, since other processes may hold the same number.
  ASSERT_EQ(OSMemRealloc(h, 1 << 20), NOERROR);
  ASSERT_EQ(OSMemGetSize(h, &size), NOERROR);
  EXPECT_EQ(size, 1u << 20);
  EXPECT_STREQ(static_cast<char*>(OSLockObject(h)), "abc");
  ASSERT_EQ(OSMemRealloc(h, 8), NOERROR);  // shrinking keeps the first bytes
  EXPECT_STREQ(static_cast<char*>(OSLockObject(h)), "abc");
  EXPECT_EQ(OSMemFree(h), NOERROR);
  EXPECT_EQ(OSMemFree(other), NOERROR);
}

TEST_F(SharedMemory, FullArenaFailsCleanlyAndFreedSpaceIsReused) {
  DWORD used0 = 0, free0 = 0;
  ASSERT_EQ(OSSharedArenaUsage(&used0, &free0), NOERROR);
  HANDLE huge = 0;
  // One byte more than is free cannot fit, and the handle must stay 0 after the failure.
  EXPECT_EQ(OSMemAlloc(0x8000, free0 + 1, &huge), ERR_SHARED_MEMORY_FULL);
  EXPECT_EQ(huge, 0);
  // Many blocks freed in a scattered order coalesce back into one.
  HANDLE hs[64];
  for (auto& h : hs) ASSERT_EQ(OSMemAlloc(0x8000, 4000, &h), NOERROR);
  // Freeing the even blocks first leaves gaps between blocks still in use. Each odd block freed
  // afterwards then has a free neighbour to join with.
  for (int i = 0; i < 64; i += 2) ASSERT_EQ(OSMemFree(hs[i]), NOERROR);
  for (int i = 1; i < 64; i += 2) ASSERT_EQ(OSMemFree(hs[i]), NOERROR);
  DWORD used1 = 0, free1 = 0;
  ASSERT_EQ(OSSharedArenaUsage(&used1, &free1), NOERROR);
  EXPECT_EQ(used1, used0);
  // A single request for nearly all the free space succeeds only if the freed pieces have become
  // one block again.
  ASSERT_EQ(OSMemAlloc(0x8000, free1 - 64, &huge), NOERROR);
  EXPECT_EQ(OSMemFree(huge), NOERROR);
}

TEST(SharedArena, StartedProgramLocksABlockByHandleAndNothingIsLeftBehind) {
  ostest::TempDir dir;
  ASSERT_EQ(OSSetDataDirectory(dir.path().c_str()), NOERROR);
  ASSERT_EQ(OSSharedArenaCreate(dir.path().c_str()), NOERROR);
  EXPECT_EQ(OSSharedArenaCreate(dir.path().c_str()), ERR_NO_SHARED_ARENA);  // we are alive
  char shm[64];
  // The name starts with a slash, as names for shm_open do, so it can be put straight after
  // /dev/shm for the access checks below.
  OSSharedArenaName(dir.path().c_str(), shm, sizeof shm);
  HANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0xB300, 32, &h), NOERROR);
  std::strcpy(static_cast<char*>(OSLockObject(h)), "shared text");

  std::string program = ostest::BinDir() + "/os_test_addin";
  std::string data = "TAVORN_DATA=" + dir.path();
  // The variable is set only around the start, for the new program to inherit, and does not stay
  // behind for later tests.
  setenv("TAVORN_DATA", dir.path().c_str(), 1);
  // A started program has no copy of this process's variables, so the handle goes to it as decimal
  // text among its arguments.
  DWORD pid = OSLoadProgram(program.c_str(), nullptr, ("lock " + std::to_string(h)).c_str(), 0);
  unsetenv("TAVORN_DATA");
  ASSERT_NE(pid, 0u) << program;
  int status = 0;
  ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), static_cast<pid_t>(pid));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The capitals show that the program wrote into this very block and not into a copy.
  EXPECT_STREQ(static_cast<char*>(OSLockObject(h)), "SHARED TEXT");
  EXPECT_EQ(access(("/dev/shm" + std::string(shm)).c_str(), F_OK), 0);  // the child left it
  OSSharedArenaDetach();
  EXPECT_NE(access(("/dev/shm" + std::string(shm)).c_str(), F_OK), 0);
}

}  // namespace

namespace {

TEST(SharedArenaLock, LockLeftByADeadProcessIsRecovered) {
  ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
  osarena::Header* arena = osarena::Get(false);
  ASSERT_NE(arena, nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // dies holding the arena's lock and a queue's lock
    // A pthread mutex in shared memory stays locked when its owner ends. Without a recovery of
    // both locks the calls below would wait for ever or fail.
    pthread_mutex_lock(&arena->lock);
    pthread_mutex_lock(&arena->queues[0].lock);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  HANDLE h = 0;
  EXPECT_EQ(OSMemAlloc(0x8000, 10, &h), NOERROR);
  EXPECT_EQ(OSMemFree(h), NOERROR);
  ASSERT_EQ(MQCreate("after.crash", 0, 0), NOERROR);  // takes table slot 0 and its lock
  MQHANDLE q = 0;
  ASSERT_EQ(MQOpen("after.crash", 0, &q), NOERROR);
  EXPECT_EQ(MQPut(q, 0, "ok", 2, 0), NOERROR);
  EXPECT_EQ(MQGetCount(q), 1);
  MQClose(q, 0);
}

}  // namespace
