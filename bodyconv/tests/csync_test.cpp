// The support layer's locks: recursion, misuse, time-outs with their extra
// second, semaphore counts, the read-write semaphore's group of readers
// and its re-entry by the thread that holds it, owners named by the
// kernel's thread ids, and the same rules in a forked child.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "csync.h"
#include "cthread.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(CSync, MutexIsRecursiveForItsOwner) {
  cMutex m;
  ASSERT_EQ(cMutexInit(&m), 0);
  EXPECT_EQ(cMutexLock(&m, -1), 0);
  EXPECT_EQ(cMutexLock(&m, -1), 0);
  EXPECT_EQ(cMutexUnlock(&m), 0);
  EXPECT_EQ(cMutexUnlock(&m), 0);
  EXPECT_EQ(cMutexUnlock(&m), kSyncFailed);
  EXPECT_EQ(m.owner, -1);
  cMutexFree(&m);
}

// A time-out of 0 is expected to last about 1 s and one of 500 ms about 1.5 s; the tolerance of
// 0.4 s still tells both from a wait without the added second.
TEST(CSync, TimedWaitsLastTheirTimeOutAndOneSecondMore) {
  cMutex m;
  cRWSem rw;
  ASSERT_EQ(cMutexInit(&m), 0);
  ASSERT_EQ(cRWSemInit(&rw), 0);
  std::atomic<bool> held{false}, done{false};
  // The locks are held by a second thread, because both would let their own holder in again at
  // once.
  std::thread other([&] {
    cMutexLock(&m, -1);
    cRWSemLockWrite(&rw, -1);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cRWSemUnlockWrite(&rw);
    cMutexUnlock(&m);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Only EXPECT is used until join(): an ASSERT would leave the function with the thread still
  // running, and destroying a joinable std::thread ends the process.
  Clock::time_point t = Clock::now();
  EXPECT_EQ(cMutexLock(&m, 0), kSyncTimeout);
  EXPECT_NEAR(SecondsSince(t), 1.0, 0.4);
  EXPECT_EQ(cMutexUnlock(&m), kSyncFailed) << "not the owner";
  t = Clock::now();
  EXPECT_EQ(cRWSemLockRead(&rw, 500), kSyncTimeout);
  EXPECT_NEAR(SecondsSince(t), 1.5, 0.4);
  done = true;
  other.join();
  EXPECT_EQ(cMutexLock(&m, 0), 0);
  EXPECT_EQ(cMutexUnlock(&m), 0);
  cRWSemFree(&rw);
  cMutexFree(&m);
}

TEST(CSync, NestedReadLocksReleaseTheWriterWhenAllAreGivenBack) {
  cRWSem rw;
  ASSERT_EQ(cRWSemInit(&rw), 0);
  EXPECT_EQ(cRWSemUnlockRead(&rw), kSyncFailed) << "no readers";
  ASSERT_EQ(cRWSemLockRead(&rw, -1), 0);
  ASSERT_EQ(cRWSemLockRead(&rw, -1), 0);
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    EXPECT_EQ(cRWSemLockWrite(&rw, -1), 0);
    wrote = true;
    cRWSemUnlockWrite(&rw);
  });
  // Time for the writer to reach its lock. If it is slower the check proves less, but it cannot
  // fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote);
  EXPECT_EQ(cRWSemUnlockRead(&rw), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(wrote) << "one read lock is still held";
  EXPECT_EQ(cRWSemUnlockRead(&rw), 0);
  writer.join();
  EXPECT_TRUE(wrote);
  cRWSemFree(&rw);
}

TEST(CSync, TheWriterMayTakeItsLockAgainInEitherMode) {
  // As closing a session does: a write lock held, the object locked again
  // for reading and for writing, all given back in order.
  cRWSem rw;
  ASSERT_EQ(cRWSemInit(&rw), 0);
  ASSERT_EQ(cRWSemLockWrite(&rw, 0), 0);
  // 0 and not -1: a lock that refused its own holder would end in kSyncTimeout here rather than
  // hang the test.
  EXPECT_EQ(cRWSemLockRead(&rw, 0), 0);
  EXPECT_EQ(cRWSemLockWrite(&rw, 0), 0);
  EXPECT_EQ(cRWSemUnlockWrite(&rw), 0);
  EXPECT_EQ(cRWSemUnlockRead(&rw), 0);
  EXPECT_EQ(cRWSemUnlockWrite(&rw), 0);
  // Asked from another thread, since a lock left over would still let this one in.
  std::thread other([&] {
    EXPECT_EQ(cRWSemLockWrite(&rw, 0), 0) << "everything was given back";
    cRWSemUnlockWrite(&rw);
  });
  other.join();
  cRWSemFree(&rw);
}

TEST(CSync, SemaphoreCountsItsUnitsAndConditionStaysSet) {
  cSem s;
  // Two units let the first two waits through; the third thread blocks until cSemPost() adds a
  // unit.
  ASSERT_EQ(cSemInit(&s, 2), 0);
  EXPECT_EQ(cSemWait(&s, 0), 0);
  EXPECT_EQ(cSemWait(&s, 0), 0);
  std::atomic<bool> passed{false};
  std::thread third([&] {
    EXPECT_EQ(cSemWait(&s, -1), 0);
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(passed);
  EXPECT_EQ(cSemPost(&s), 0);
  third.join();
  EXPECT_TRUE(passed);
  cSemFree(&s);

  cCondition c;
  ASSERT_EQ(cConditionInit(&c, 0), 0);
  EXPECT_EQ(cConditionSet(&c), 0);
  EXPECT_EQ(cConditionWait(&c, 0), 0);
  EXPECT_EQ(cConditionWait(&c, 0), 0) << "manual reset";
  EXPECT_EQ(cConditionReset(&c), 0);
  cConditionFree(&c);
}

// Asks the kernel on every call, to have a value independent of any id that cThreadGetID() keeps.
std::int32_t KernelId() { return static_cast<std::int32_t>(::syscall(SYS_gettid)); }

TEST(CSync, OwnersAreTheKernelThreadIdsOfTheHolders) {
  cMutex m;
  cRWSem rw;
  ASSERT_EQ(cMutexInit(&m), 0);
  ASSERT_EQ(cRWSemInit(&rw), 0);
  std::int32_t id = 0;
  ASSERT_EQ(cThreadGetID(&id), 0);
  EXPECT_EQ(id, KernelId());
  ASSERT_EQ(cMutexLock(&m, -1), 0);
  EXPECT_EQ(m.owner, KernelId());
  ASSERT_EQ(cRWSemLockRead(&rw, -1), 0);
  EXPECT_EQ(rw.groupOwner, KernelId());
  std::thread other([&] {
    // Asked twice in the thread: the id it keeps is its own, not the
    // first thread's.
    for (int round = 0; round < 2; ++round) {
      std::int32_t its = 0;
      cThreadGetID(&its);
      EXPECT_EQ(its, KernelId());
      EXPECT_NE(its, m.owner);
      EXPECT_EQ(cMutexUnlock(&m), kSyncFailed) << "not the owner";
      EXPECT_EQ(m.count, 1);
      cMutex own;
      ASSERT_EQ(cMutexInit(&own), 0);
      EXPECT_EQ(cMutexLock(&own, -1), 0);
      EXPECT_EQ(own.owner, KernelId());
      EXPECT_EQ(cMutexUnlock(&own), 0);
      cMutexFree(&own);
    }
  });
  other.join();
  EXPECT_EQ(cRWSemUnlockRead(&rw), 0);
  EXPECT_EQ(rw.groupOwner, -1);
  EXPECT_EQ(cMutexUnlock(&m), 0);
  cRWSemFree(&rw);
  cMutexFree(&m);
}

// What a forked child checks: its thread has an id of its own (not the
// one its parent's thread kept), takes and retakes its locks under it, and
// does not own what the parent's thread held at the fork.
enum ChildCheck : unsigned {
  // Each check has a bit of its own, and the six together reach 63 at most, which fits the 8 bits
  // of an exit status.
  kChildIdIsItsOwn = 1u << 0,
  kChildOwnsItsLock = 1u << 1,
  kChildRecursion = 1u << 2,
  kChildNotOwnerOfParentsLock = 1u << 3,
  kChildReadGroupOwner = 1u << 4,
  kChildThreadHasItsOwnId = 1u << 5,
};
// Indexed by bit number, so the order must follow the enum.
const char* const kChildCheckNames[] = {
    "its id is its own",          "it owns the lock it took",
    "its lock is recursive",      "it does not own the lock held at the fork",
    "it owns its read group",     "a thread of the child has an id of its own",
};

// Returns the failed checks as a mask instead of using EXPECT, because a failure recorded in a
// forked child does not reach the parent's test results. 0 means that all passed.
unsigned ChildChecks(cMutex* heldAtFork, std::int32_t parentId) {
  unsigned failed = 0;
  const std::int32_t me = KernelId();
  std::int32_t id = 0;
  cThreadGetID(&id);
  if (id != me || id == parentId) failed |= kChildIdIsItsOwn;
  cMutex m;
  cMutexInit(&m);
  if (cMutexLock(&m, -1) != 0 || m.owner != me) failed |= kChildOwnsItsLock;
  // The calls run from left to right and stop at the first surprise: the second lock brings the
  // count to 2, two unlocks give it back, the third must fail and leave owner at -1.
  if (cMutexLock(&m, 0) != 0 || m.count != 2 || cMutexUnlock(&m) != 0 || cMutexUnlock(&m) != 0 ||
      cMutexUnlock(&m) != kSyncFailed || m.owner != -1)
    failed |= kChildRecursion;
  // The fork copied this lock with the parent's id as owner and a count of 1; the refused unlock
  // must leave that count alone.
  if (cMutexUnlock(heldAtFork) != kSyncFailed || heldAtFork->count != 1) failed |= kChildNotOwnerOfParentsLock;
  cRWSem rw;
  cRWSemInit(&rw);
  // The thread is the one reader, so it may take the write lock on top of its read lock;
  // groupOwner returns to -1 after both are given back.
  if (cRWSemLockRead(&rw, 0) != 0 || rw.groupOwner != me || cRWSemLockWrite(&rw, 0) != 0 ||
      cRWSemUnlockWrite(&rw) != 0 || cRWSemUnlockRead(&rw) != 0 || rw.groupOwner != -1)
    failed |= kChildReadGroupOwner;
  cRWSemFree(&rw);
  cMutexLock(&m, -1);
  std::thread other([&] {
    std::int32_t its = 0;
    cThreadGetID(&its);
    if (its != KernelId() || its == me || cMutexUnlock(&m) != kSyncFailed) failed |= kChildThreadHasItsOwnId;
  });
  other.join();
  cMutexUnlock(&m);
  cMutexFree(&m);
  return failed;
}

TEST(CSync, AForkedChildUsesItsOwnThreadIdForEveryLock) {
  // The parent's thread has asked for its id (and holds a lock) before the
  // fork; a second fork from the child checks the same one level further.
  cMutex held;
  ASSERT_EQ(cMutexInit(&held), 0);
  ASSERT_EQ(cMutexLock(&held, -1), 0);
  const std::int32_t parentId = KernelId();
  ASSERT_EQ(held.owner, parentId);
  // fork() duplicates the calling thread along with its memory, so any id kept for the thread is
  // at first the parent's.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsigned failed = ChildChecks(&held, parentId);
    pid_t grandchild = fork();
    // _exit() leaves without running the test program's exit handlers or flushing buffers copied
    // from the parent.
    if (grandchild == 0) _exit(static_cast<int>(ChildChecks(&held, parentId)));
    int status = 0;
    // A grandchild that could not be started or awaited, or that died from a signal, is reported
    // under the id check; otherwise its mask joins the child's.
    if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status))
      failed |= kChildIdIsItsOwn;
    else
      failed |= static_cast<unsigned>(WEXITSTATUS(status));
    _exit(static_cast<int>(failed));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const unsigned failed = static_cast<unsigned>(WEXITSTATUS(status));
  // A mask of 5, for example, has bits 0 and 2 set and fails the id and recursion checks by name.
  for (unsigned bit = 0; bit < std::size(kChildCheckNames); ++bit)
    EXPECT_EQ(failed & (1u << bit), 0u) << "in the child: " << kChildCheckNames[bit];
  EXPECT_EQ(held.owner, parentId) << "the parent still owns its lock";
  EXPECT_EQ(cMutexUnlock(&held), 0);
  cMutexFree(&held);
}

}  // namespace
