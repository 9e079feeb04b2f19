// Objects, sessions and access locks: session open and close, client lock,
// unlock and free of a client object, class checks, stale handles, the
// lock time-out against another thread, and nested locks of one thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "cvs_session_fixture.h"
#include "cvsdesc.h"
#include "cvsobject.h"
#include "cvssession.h"

namespace {

using Clock = std::chrono::steady_clock;

// A memory handle holding a copy of the text.
std::uint32_t Text(const char* s) {
  std::uint32_t h = 0;
  // The terminator is allocated and copied along with the text, so the views can be compared as C
  // strings. The handle belongs to the caller.
  EXPECT_EQ(cnMemHandleAlloc(static_cast<std::uint32_t>(std::strlen(s) + 1), &h, 0), 0);
  void* p = nullptr;
  cnMemHandleLock(&h, &p);
  std::memcpy(p, s, std::strlen(s) + 1);
  cnMemHandleUnlock(&h);
  return h;
}

class CvsObjectTest : public CvsSessionTest {
 protected:
  // Makes a client object to lock and free. The caller has to free it with wpCVSObjectFree.
  std::uint32_t NewPartDesc() {
    cvsBPDesc d{};
    // The defaults are filled in first and then partly overwritten. The description stays as set
    // here, and the view later shows it as null.
    cvsCDGetInitDefaultDesc(CSID_ASCII, &d);
    d.title = Text("Title");
    d.fileName = Text("a.txt");
    d.displayName = d.fileName;  // one handle for both: freed once
    std::uint32_t h = 0;
    EXPECT_EQ(cvsAPIBodyPartDescCreate(session_, &d, &h), 0u);
    return h;
  }
};

// Uses no fixture, as it opens its own sessions and expects the memory layer to be down in
// between.
TEST(CvsSessionOpen, NullOutputAndMissingTablesFailWithoutLeftovers) {
  EXPECT_EQ(wpCVSOpenSession(nullptr), 6u);
  const char* bin = std::getenv("MAILRELAY_BIN");
  ASSERT_NE(bin, nullptr);
  setenv("LD_LIBRARY_PATH", bin, 1);
  // The resets come after the path is set and before the open, so that the open does not work from
  // what earlier tests left behind.
  dosres::ResetForTest();
  wpSTRIResetTLBForTests();
  // The list ends with a null pointer. With kTLBSearchUserOnly only this missing file is tried, so
  // the open cannot find its tables elsewhere.
  const char* missing[] = {"/nonexistent/krvcsx13.tlb", nullptr};
  ASSERT_EQ(wpSTRSetTLBPath(missing, kTLBSearchUserOnly), 0u);
  // A recognisable value, to show that a failed open does not write to its output.
  std::uint32_t session = 12345;
  EXPECT_EQ(wpCVSOpenSession(&session), 14u);
  EXPECT_EQ(session, 12345u);
  // Every object made on the way is gone with the memory layer's count.
  EXPECT_EQ(cMemIsInitialized(), 0);
  // Drops the missing path again. The open that follows shows that the failed one left nothing in
  // the way of a good one.
  wpSTRIResetTLBForTests();
  ASSERT_EQ(wpCVSOpenSession(&session), 0u);
  EXPECT_EQ(wpCVSCloseSession(session), 0u);
}

TEST(CvsSessionOpen, UnreadableResourceFileFailsTheOpenWithoutLeftovers) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/cvsopen_res_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/res/C");
  std::ofstream(dir + "/libbodyconv.so") << "x";
  std::ofstream(dir + "/res/C/wpcvs.res") << "";
  // The library finds its resources beside the first copy of itself; the
  // character set services still find their tables in the program directory.
  setenv("LD_LIBRARY_PATH", (dir + ":" + std::getenv("MAILRELAY_BIN")).c_str(), 1);
  dosres::ResetForTest();
  std::uint32_t session = 0;
  EXPECT_EQ(wpCVSOpenSession(&session), 1u);
  EXPECT_EQ(session, 0u);
  EXPECT_EQ(cMemIsInitialized(), 0);
  // The real path is put back before the reset, so later tests in this process find the proper
  // resources again.
  setenv("LD_LIBRARY_PATH", std::getenv("MAILRELAY_BIN"), 1);
  dosres::ResetForTest();
  std::filesystem::remove_all(dir);
}

// Both sessions use one memory layer, which must outlast the first close: cMemIsInitialized is
// still 1 after a is closed and 0 only after b.
TEST(CvsSessionOpen, TwoSessionsCountTheMemoryLayer) {
  setenv("LD_LIBRARY_PATH", std::getenv("MAILRELAY_BIN"), 1);
  dosres::ResetForTest();
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(wpCVSOpenSession(&a), 0u);
  ASSERT_EQ(wpCVSOpenSession(&b), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(wpCVSCloseSession(a), 0u);
  EXPECT_EQ(cMemIsInitialized(), 1);
  EXPECT_EQ(wpCVSCloseSession(b), 0u);
  EXPECT_EQ(cMemIsInitialized(), 0);
}

TEST_F(CvsObjectTest, EncapsulationPlaceholdersSucceed) {
  EXPECT_EQ(wpCVSEncapsulateItem(), 0u);
  EXPECT_EQ(wpCVSUnencapsulateItem(), 0u);
  EXPECT_EQ(wpCVSIsItemEncapsulated(), 0u);
}

TEST_F(CvsObjectTest, ClientCallsOnNonClientObjectsAndBadHandles) {
  // Starts as a non-null value, so the null expected after the failed lock shows that the call
  // cleared it.
  void* view = reinterpret_cast<void*>(1);
  // The session is a live object but not of a client class, which gives 3. A handle that leads to
  // no object at all gives 1.
  EXPECT_EQ(wpCVSObjectLock(session_, &view), 3u);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(wpCVSObjectUnlock(session_), 3u);
  EXPECT_EQ(wpCVSObjectFree(session_), 3u);
  EXPECT_EQ(wpCVSObjectLock(0, &view), 1u);
  // A memory block that is no object (zero-filled: no class tag).
  std::uint32_t plain = 0;
  ASSERT_EQ(cnMemHandleAlloc(64, &plain, kMemZeroInit), 0);
  EXPECT_EQ(wpCVSObjectLock(plain, &view), 1u);
  EXPECT_EQ(wpCVSObjectFree(plain), 1u);
  // The refused free left the block allocated, so it is released here through the memory layer.
  cnMemHandleFree(&plain);
}

TEST_F(CvsObjectTest, SubObjectWhereSessionExpectedGives2) {
  std::uint32_t cache = 0, ms = 0;
  // Borrows one of the session's own objects: a valid handle of the wrong class, which the session
  // calls answer with 2. A zero handle gives 3 instead.
  ASSERT_EQ(cvsSessionGetObjectHandle(session_, kCVSClassCharSets, &cache), 0u);
  ASSERT_NE(cache, 0u);
  EXPECT_EQ(cvsSessionGetMemRWTimeout(cache, &ms), 2u);
  cvsSessionBody* body = nullptr;
  EXPECT_EQ(SessionLock(cache, kCVSLockRead, &body), 2u);
  EXPECT_EQ(SessionLock(0, kCVSLockRead, &body), 3u);
  EXPECT_EQ(wpCVSCloseSession(cache), 2u);
  std::uint32_t h = 0;
  // The session keeps no reader object, so asking for one fails, while asking for the session
  // class returns the session's own handle.
  EXPECT_EQ(cvsSessionGetObjectHandle(session_, kCVSClassRTReader, &h), 1u);
  EXPECT_EQ(cvsSessionGetObjectHandle(session_, kCVSClassSession, &h), 0u);
  EXPECT_EQ(h, session_);
  // A class lock that expects another internal class gives 1.
  void* p = nullptr;
  EXPECT_EQ(cvsObjectLock(kCVSClassConfig, cache, kCVSLockRead, &p), 1u);
  EXPECT_EQ(cvsObjectLock(kCVSClassBuffFileDesc, cache, kCVSLockRead, &p), 3u);
  EXPECT_EQ(cvsObjectLock(0x12345678, cache, kCVSLockRead, &p), 1u);
}

// Locks are counted: two locks need two unlocks, and a third unlock gives 27, the same as one
// without a lock.
TEST_F(CvsObjectTest, ClientLockCountsAndViews) {
  std::uint32_t h = NewPartDesc();
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(wpCVSObjectUnlock(h), 27u);
  ASSERT_EQ(wpCVSObjectLock(h, &first), 0u);
  ASSERT_EQ(wpCVSObjectLock(h, &second), 0u);
  EXPECT_EQ(first, second);
  // In the view the text handles have become pointers. The file name and display name were given
  // as one handle, so they come back as one address.
  auto* v = static_cast<BPDesc*>(first);
  EXPECT_EQ(v->type, 10u);
  EXPECT_EQ(v->charset, CSID_ASCII);
  EXPECT_STREQ(v->title, "Title");
  EXPECT_EQ(v->description, nullptr);
  EXPECT_STREQ(v->fileName, "a.txt");
  EXPECT_EQ(v->displayName, v->fileName);
  // Refused while locked, and still usable afterwards.
  EXPECT_EQ(wpCVSObjectFree(h), 26u);
  EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
  EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
  EXPECT_EQ(wpCVSObjectUnlock(h), 27u);
  ASSERT_EQ(wpCVSObjectLock(h, &first), 0u);
  EXPECT_STREQ(static_cast<BPDesc*>(first)->title, "Title");
  EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
  // The freed handle is never taken for a live object.
  EXPECT_EQ(wpCVSObjectLock(h, &first), 1u);
  EXPECT_EQ(wpCVSObjectFree(h), 1u);
  // A new object must not get the freed handle's value, or the old handle would silently reach it.
  std::uint32_t again = NewPartDesc();
  EXPECT_NE(again, h);
  EXPECT_EQ(wpCVSObjectLock(h, &first), 1u);
  EXPECT_EQ(wpCVSObjectFree(again), 0u);
}

// The holder must be another thread, because a second lock from the same thread is granted, as the
// nested lock test shows.
TEST_F(CvsObjectTest, LockOfAnObjectHeldByAnotherThreadTimesOut) {
  std::uint32_t h = NewPartDesc();
  // 0 ms: the wait is the semaphore's extra second.
  ASSERT_EQ(cvsSessionSetMemRWTimeout(session_, 0), 0u);
  // held tells this thread that the lock has been taken; done tells the holder to let go. Without
  // the first, the calls below could run before the object is locked.
  std::promise<void> held, done;
  std::shared_future<void> finished = done.get_future().share();
  std::thread holder([&] {
    void* body = nullptr;
    ASSERT_EQ(cvsObjectLock(kCVSClassBodyPartDesc, h, kCVSLockWrite, &body), 0u);
    held.set_value();
    finished.wait();
    EXPECT_EQ(cvsObjectUnlock(h, body), 0u);
  });
  held.get_future().wait();
  auto start = Clock::now();
  void* view = reinterpret_cast<void*>(1);
  EXPECT_EQ(wpCVSObjectLock(h, &view), 28u);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(wpCVSObjectFree(h), 28u);
  // Covers the two refused calls together. The bound lies a little under the one extra second, so
  // small timing differences do not fail the test.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  // Must come before the join: the holder waits for this signal, and joining first would never
  // return.
  done.set_value();
  holder.join();
  // The object is as it was.
  ASSERT_EQ(wpCVSObjectLock(h, &view), 0u);
  EXPECT_STREQ(static_cast<BPDesc*>(view)->title, "Title");
  EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
}

TEST_F(CvsObjectTest, NestedLocksOfOneThreadEachReleaseTheirOwnMode) {
  std::uint32_t h = NewPartDesc();
  // With no time-out a lock left behind would block the other thread for good. With 0 it comes
  // back as an error that the test can report.
  ASSERT_EQ(cvsSessionSetMemRWTimeout(session_, 0), 0u);
  void* outer = nullptr;
  void* inner = nullptr;
  ASSERT_EQ(cvsObjectLock(kCVSClassBodyPartDesc, h, kCVSLockWrite, &outer), 0u);
  // A read lock inside the thread's own write lock is granted and gives the same body. Each unlock
  // then gives up one of the two, the inner first.
  ASSERT_EQ(cvsObjectLock(kCVSClassBodyPartDesc, h, kCVSLockRead, &inner), 0u);
  EXPECT_EQ(inner, outer);
  EXPECT_EQ(cvsObjectUnlock(h, inner), 0u);
  EXPECT_EQ(cvsObjectUnlock(h, outer), 0u);
  // Released completely: another thread takes it at once.
  auto other = std::async(std::launch::async, [h] {
    void* body = nullptr;
    // Asked from a second thread, since this one would be granted the lock even if it still held
    // one. The unlock is done by the thread that took it.
    wpkCVSResult r = cvsObjectLock(kCVSClassBodyPartDesc, h, kCVSLockWrite, &body);
    if (r == 0) cvsObjectUnlock(h, body);
    return r;
  });
  EXPECT_EQ(other.get(), 0u);
  EXPECT_EQ(wpCVSObjectFree(h), 0u);
}

// A new session waits without limit, which is why the tests that expect a time-out set their own
// value first.
TEST_F(CvsObjectTest, SessionTimeoutStartsWithoutLimit) {
  std::uint32_t ms = 0;
  ASSERT_EQ(cvsSessionGetMemRWTimeout(session_, &ms), 0u);
  EXPECT_EQ(ms, kCVSWaitForever);
  EXPECT_EQ(cvsSessionGetMemRWTimeout(0, &ms), 3u);
}

// The valid tags are checked at the ends of their ranges: 0x43565308 is accepted and 0x43565309 is
// not. The client check is wider: it accepts 0x415049FF, although 0x41504904 is already no valid
// class.
TEST(CvsObjectModel, ClassTags) {
  EXPECT_TRUE(cvsObjectClassIsValid(0x43565301));
  EXPECT_TRUE(cvsObjectClassIsValid(0x43565308));
  EXPECT_FALSE(cvsObjectClassIsValid(0x43565309));
  EXPECT_TRUE(cvsObjectClassIsValid(0x41504903));
  EXPECT_FALSE(cvsObjectClassIsValid(0x41504904));
  EXPECT_FALSE(cvsObjectClassIsValid(0));
  EXPECT_TRUE(cvsObjectClassIsClient(0x41504901));
  EXPECT_TRUE(cvsObjectClassIsClient(0x415049FF));
  EXPECT_FALSE(cvsObjectClassIsClient(0x43565301));
  EXPECT_EQ(MapRWSemError(0), 0u);
  EXPECT_EQ(MapRWSemError(kSyncTimeout), 28u);
  EXPECT_EQ(MapRWSemError(kSyncFailed), 1u);
}

TEST(CvsObjectModel, ObjectInitChecksTheTagAndFreesOnCallbackFailure) {
  // No session is opened here, so the test starts the memory layer itself and ends it with
  // cnMemDeinit on its last line.
  ASSERT_EQ(cnMemInit(), 0);
  // Starts non-zero, so the 0 expected after each failed init shows that the handle was cleared.
  std::uint32_t h = 77;
  EXPECT_EQ(cvsObjectInit(0, 0x12345678, 8, nullptr, nullptr, &h), 1u);
  EXPECT_EQ(h, 0u);
  // The callback's own code, 24, must come back unchanged, and the handle must be 0, so the caller
  // has nothing to free.
  auto fail = [](void*, void*) -> wpkCVSResult { return 24; };
  EXPECT_EQ(cvsObjectInit(0, kCVSClassColorText, 8, fail, nullptr, &h), 24u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(cvsObjectDeinit(0x12345678, 5, nullptr, nullptr), 1u);
  EXPECT_EQ(cvsObjectDeinit(kCVSClassColorText, 0, nullptr, nullptr), 1u);
  // Per-call objects: only the memory is locked.
  ASSERT_EQ(cvsObjectInit(0, kCVSClassColorText, 8, nullptr, nullptr, &h), 0u);
  void* body = nullptr;
  EXPECT_EQ(cvsObjectMemLock(0, &body), 3u);
  EXPECT_EQ(cvsObjectMemLock(h, &body), 0u);
  EXPECT_NE(body, nullptr);
  EXPECT_EQ(cvsObjectMemUnlock(h), 0u);
  // Without a session there is no lock time-out to wait with: the block
  // is freed all the same.
  EXPECT_EQ(cvsObjectDeinit(kCVSClassColorText, h, nullptr, nullptr), 3u);
  void* gone = nullptr;
  // Locking the old handle shows that the block is gone even though the deinit returned 3.
  EXPECT_EQ(cnMemHandleLock(&h, &gone), kMemUnallocated);
  cnMemDeinit();
}

}  // namespace
