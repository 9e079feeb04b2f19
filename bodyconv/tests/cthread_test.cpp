// The thread registry: calls before it exists, named threads and the
// unique names drawn for '*', signals to one thread and to a name prefix
// with their data cut to the buffer, alarms dropped, status letters and
// the report, the main thread's waits, and what only it may do.  Every
// wait is bounded.
#include "cthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t kWaitMs = 5000;

// Polls `done` for up to five seconds.
template <typename F>
bool Eventually(F done) {
  // 500 rounds of 10 ms make the five seconds; the last look after the loop counts a condition
  // that came true during the final sleep.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The lambda captures nothing: the vector reaches it as the user pointer and gains one entry for
// each reported line.
std::vector<std::string> Report() {
  std::vector<std::string> lines;
  _cThreadDebugReport([](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                      &lines);
  return lines;
}

// The report line of a thread, or "".
std::string ReportLine(const std::string& name) {
  // The blank after the name keeps main from matching a longer name that starts with it.
  for (const std::string& line : Report())
    if (line.rfind("name=" + name + " ", 0) == 0) return line;
  return {};
}

// A registered thread's view of itself, and the signal it waited for.
struct Worker {
  char name[kThreadNameSize] = {};
  // Stays -1 until the thread has run, so 0 means both started and not the main thread.
  std::atomic<int> isMain{-1};
  std::int32_t id = 0;
  char sender[kThreadNameSize] = {};
  std::int32_t type = 0;
  char data[8] = {};
  std::int32_t length = -1;
  std::atomic<int> received{-99};
  std::atomic<int> mainOnly[3] = {0, 0, 0};
};

void WaitForOneSignal(void* p) {
  auto* w = static_cast<Worker*>(p);
  cThreadGetName(w->name);
  cThreadGetID(&w->id);
  // Stored after name and id: a test that sees isMain change may read those two plain fields.
  w->isMain = cThreadIsMain();
  w->mainOnly[0] = cThreadWaitUntilQuit("x", 0);
  w->mainOnly[1] = cThreadWaitForAllToQuit(0);
  w->mainOnly[2] = _cThreadKill("main");
  // A first argument of 1 waits for a signal, where 0 would return at once with kThreadFailed if
  // none is queued. The thread ends when this call returns.
  w->received = cThreadReceiveSignal(1, w->sender, &w->type, w->data, sizeof w->data, &w->length);
}

class CThreadTest : public ::testing::Test {
 protected:
  // In a whole run the registry outlives each test, so a repeated cThreadTableInit() has to return
  // 0 too.
  void SetUp() override { ASSERT_EQ(cThreadTableInit("main"), 0); }
};

// Runs first in its own process under CTest; in a whole run it only
// counts when no other test has made the registry yet.
TEST(CThreadBeforeInit, CallsSayTheRegistryIsMissing) {
  if (cThreadCount() != 0) GTEST_SKIP() << "the registry exists already in this process";
  char name[kThreadNameSize];
  EXPECT_EQ(cThreadGetName(name), 0);
  EXPECT_STREQ(name, "?");
  EXPECT_EQ(cThreadIsMain(), 0);
  EXPECT_EQ(cThreadCreate("t", [](void*) {}, nullptr, 0, -1, nullptr), kThreadNotInitialised);
  EXPECT_EQ(cThreadSendSignal("t", 1, nullptr, 0), kThreadNotInitialised);
  EXPECT_EQ(cThreadWaitUntilQuit("t", 0), kThreadNotInitialised);
  EXPECT_EQ(Report(), std::vector<std::string>{"Thread status not initialized"});
}

TEST_F(CThreadTest, ThreadRunsRegisteredTakesItsSignalAndQuits) {
  EXPECT_EQ(cThreadIsMain(), 1);
  const int before = cThreadCount();
  Worker w;
  // Static: the ending thread may still be inside its post when the wait returns.
  static cSem done;
  ASSERT_EQ(cSemInit(&done, 0), 0);
  ASSERT_EQ(cThreadCreate("worker", WaitForOneSignal, &w, -5, -1, &done), 0);
  // The first worker cannot have quit by now, as it waits for the signal sent further down; its
  // name is therefore still taken.
  EXPECT_EQ(cThreadCreate("worker", WaitForOneSignal, &w, 0, 0, nullptr), kThreadFailed) << "a name is taken once";
  ASSERT_TRUE(Eventually([] { return ReportLine("worker").find("status=W") != std::string::npos; }));
  std::string line = ReportLine("worker");
  // The -5 passed to cThreadCreate() does not show up: the report must say pri=0.
  EXPECT_NE(line.find(" pri=0 status=W sigs=0 "), std::string::npos) << line;
  EXPECT_EQ(cThreadCount(), before + 1);
  std::int32_t native = 0;
  EXPECT_EQ(cThreadGetNative("worker", &native), 0);
  EXPECT_EQ(native, w.id);
  EXPECT_EQ(_cThreadKill("worker"), kThreadFailed) << "a thread is not stopped from outside";
  EXPECT_EQ(_cThreadKill("nobody"), kThreadNotFound);

  // Length 8 is the seven letters and the closing zero, which fills Worker's data exactly and lets
  // it be compared as a string.
  ASSERT_EQ(cThreadSendSignal("worker", 7, "payload", 8), 0);
  // The worker writes to w, which lives in this stack frame, until it ends; what it received is
  // read only after this wait.
  EXPECT_EQ(cThreadWaitUntilQuit("worker", kWaitMs), 0);
  EXPECT_EQ(cSemWait(&done, kWaitMs), 0) << "the caller's semaphore is posted at the end";
  EXPECT_EQ(cThreadCount(), before);
  EXPECT_EQ(cThreadGetNative("worker", &native), kThreadNotFound);
  EXPECT_STREQ(w.name, "worker");
  EXPECT_EQ(w.isMain, 0);
  for (auto& r : w.mainOnly) EXPECT_EQ(r, kThreadNotMain);
  EXPECT_EQ(w.received, 0);
  EXPECT_STREQ(w.sender, "main");
  EXPECT_EQ(w.type, 7);
  EXPECT_EQ(w.length, 8);
  EXPECT_STREQ(w.data, "payload");
}

TEST_F(CThreadTest, StarNamesDrawUniqueNamesAndPrefixSignalsReachEach) {
  Worker a, b;
  ASSERT_EQ(cThreadCreate("bc*", WaitForOneSignal, &a, 0, -1, nullptr), 0);
  ASSERT_EQ(cThreadCreate("bc*", WaitForOneSignal, &b, 0, -1, nullptr), 0);
  ASSERT_TRUE(Eventually([&] { return a.isMain == 0 && b.isMain == 0; }));
  EXPECT_EQ(std::string(a.name).rfind("bc", 0), 0u);
  EXPECT_EQ(std::string(b.name).rfind("bc", 0), 0u);
  EXPECT_STRNE(a.name, b.name);
  EXPECT_GT(std::strlen(a.name), 2u);
  EXPECT_EQ(cThreadSendSignal("nobody", 1, nullptr, 0), kThreadNotFound);
  // One call reaches both workers: the star makes bc a prefix, and neither thread would end
  // without its own copy.
  ASSERT_EQ(cThreadSendSignal("bc*", 3, "hi", 3), 0);
  EXPECT_EQ(cThreadWaitUntilQuit(a.name, kWaitMs), 0);
  EXPECT_EQ(cThreadWaitUntilQuit(b.name, kWaitMs), 0);
  for (Worker* w : {&a, &b}) {
    EXPECT_EQ(w->received, 0);
    EXPECT_EQ(w->type, 3);
    EXPECT_STREQ(w->data, "hi");
  }
}

TEST_F(CThreadTest, SignalsQueueInOrderAreCutToTheBufferAndAlarmsAreDropped) {
  char sender[kThreadNameSize] = {};
  std::int32_t type = 0, length = 0;
  char data[4] = {};
  EXPECT_EQ(cThreadReceiveSignal(0, sender, &type, data, sizeof data, &length), kThreadFailed) << "nothing queued";
  ASSERT_EQ(cThreadSendSignal("main", kThreadSignalAlarm, "a1", 2), 0);
  ASSERT_EQ(cThreadSendSignal("main", 1, "abcdef", 6), 0);
  ASSERT_EQ(cThreadSendSignal("main", kThreadSignalAlarm, nullptr, 0), 0);
  EXPECT_NE(ReportLine("main").find(" sigs=3 "), std::string::npos);
  // An unknown name is no error and touches no other queue; main then drops its two alarms and
  // keeps 1 of 3 signals.
  EXPECT_EQ(_cThreadRemoveAlarms("someone else"), 0);
  EXPECT_NE(ReportLine("main").find(" sigs=3 "), std::string::npos);
  EXPECT_EQ(_cThreadRemoveAlarms("main"), 0);
  EXPECT_NE(ReportLine("main").find(" sigs=1 "), std::string::npos);
  // Only 3 bytes are offered for the 6 sent: the data is cut to abc, and length reports the 3
  // copied, not the 6. With no room for a closing zero, data is compared by count.
  ASSERT_EQ(cThreadReceiveSignal(1, sender, &type, data, 3, &length), 0);
  EXPECT_STREQ(sender, "main");
  EXPECT_EQ(type, 1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(data, 3), "abc");
  // The dropped alarms left units behind; they do not make a signal up.
  EXPECT_EQ(cThreadReceiveSignal(0, nullptr, nullptr, nullptr, 0, nullptr), kThreadFailed);
  ASSERT_EQ(cThreadSendSignal("main", 5, nullptr, 0), 0);
  // Outputs the caller does not want may be null; a signal without data gives length 0.
  EXPECT_EQ(cThreadReceiveSignal(1, nullptr, &type, nullptr, 0, &length), 0);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(length, 0);
}

TEST_F(CThreadTest, StatusLettersAndTheReport) {
  EXPECT_EQ(_cThreadSetStatusBeginSleep(), 0);
  EXPECT_NE(ReportLine("main").find(" status=S "), std::string::npos);
  EXPECT_EQ(_cThreadSetStatusEndSleep(), 0);
  std::vector<std::string> lines = Report();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "------ Thread Status Table: ------");
  EXPECT_EQ(lines.back(), "---- End of Thread Status Table ----");
  std::int32_t id = 0;
  cThreadGetID(&id);
  char expected[64];
  // The id passes through an unsigned 32-bit type so that a negative one would print without sign
  // extension. The text stops at sigTime=, whose value varies, so the line is compared as a
  // prefix.
  std::snprintf(expected, sizeof expected, "name=main id=%lx pri=0 status=A sigs=0 sigTime=",
                static_cast<unsigned long>(static_cast<std::uint32_t>(id)));
  EXPECT_EQ(ReportLine("main").rfind(expected, 0), 0u) << ReportLine("main");

  // A thread the registry does not know.
  std::atomic<int> sleep{0}, send{0};
  char name[kThreadNameSize] = {};
  // Started directly with std::thread and so absent from the registry; its calls get
  // kThreadNotFound and its name reads as a question mark.
  std::thread stranger([&] {
    sleep = _cThreadSetStatusBeginSleep();
    send = cThreadSendSignal("main", 1, nullptr, 0);
    cThreadGetName(name);
  });
  stranger.join();
  EXPECT_EQ(sleep, kThreadNotFound);
  EXPECT_EQ(send, kThreadNotFound);
  EXPECT_STREQ(name, "?");
}

TEST_F(CThreadTest, WaitForAllToQuitReturnsWhenOnlyTheMainThreadIsLeft) {
  // The 30 ms make it likely that the threads are still alive when the wait begins. The count of 1
  // afterwards is the main thread's own.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(cThreadCreate("brief*", [](void*) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
                            nullptr, 0, 100000, nullptr),
              0);
  EXPECT_EQ(cThreadWaitForAllToQuit(kWaitMs), 0);
  EXPECT_EQ(cThreadCount(), 1);
}

}  // namespace
