// The support layer's locks: recursion, misuse, time-outs with their extra
// second, semaphore counts, and the read-write semaphore's group of readers
// and its re-entry by the thread that holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "csync.h"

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

TEST(CSync, TimedWaitsLastTheirTimeOutAndOneSecondMore) {
  cMutex m;
  cRWSem rw;
  ASSERT_EQ(cMutexInit(&m), 0);
  ASSERT_EQ(cRWSemInit(&rw), 0);
  std::atomic<bool> held{false}, done{false};
  std::thread other([&] {
    cMutexLock(&m, -1);
    cRWSemLockWrite(&rw, -1);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cRWSemUnlockWrite(&rw);
    cMutexUnlock(&m);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  EXPECT_EQ(cRWSemLockRead(&rw, 0), 0);
  EXPECT_EQ(cRWSemLockWrite(&rw, 0), 0);
  EXPECT_EQ(cRWSemUnlockWrite(&rw), 0);
  EXPECT_EQ(cRWSemUnlockRead(&rw), 0);
  EXPECT_EQ(cRWSemUnlockWrite(&rw), 0);
  std::thread other([&] {
    EXPECT_EQ(cRWSemLockWrite(&rw, 0), 0) << "everything was given back";
    cRWSemUnlockWrite(&rw);
  });
  other.join();
  cRWSemFree(&rw);
}

TEST(CSync, SemaphoreCountsItsUnitsAndConditionStaysSet) {
  cSem s;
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

}  // namespace
