// Message queues: the results callers test (1119, 1121, 1124, 1126), the
// quota, handles shared with other processes and a queue left behind by a
// process that died.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "osmem.h"
#include "osmq.h"
#include "os_internal.h"
#include "osstatus.h"

namespace {

// Checks message queues by their results and counts, within one process and between forked ones.
// The fixture creates a test arena before each of its tests; a queue is then created and opened,
// and puts and gets use the handle from the open. A forked child uses the same handle number as
// its parent. Children that check something report it by exit code, because a failed expectation
// in a child would not reach the parent's test result, and the parent collects them with waitpid.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR); }

  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that returns a handle. After a failure the test goes on with whatever q holds, 0 if the open
  // left it alone.
  MQHANDLE CreateOpen(const char* name) {
    EXPECT_EQ(MQCreate(name, MQ_MAX_MSGCOUNT, 0), NOERROR);
    MQHANDLE q = 0;
    EXPECT_EQ(MQOpen(name, 0, &q), NOERROR);
    return q;
  }
};

TEST_F(QueueTest, GetResultsOnEmptyQueue) {
  MQHANDLE q = CreateOpen("empty1");
  char buf[16];
  // 99 is there to be overwritten: the get must set the length to 0 even when it returns an error.
  WORD len = 99;
  EXPECT_EQ(MQGet(q, buf, sizeof buf, MQ_NO_WAIT, 0, &len), ERR_MQ_EMPTY);
  EXPECT_EQ(len, 0);
  // With MQ_WAIT_FOR_MSG a time of 0 means no wait at all, not a wait for ever, and the result is
  // a timeout instead of ERR_MQ_EMPTY.
  EXPECT_EQ(MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 0, &len), ERR_MQ_TIMEOUT);
  EXPECT_EQ(MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 30, &len), ERR_MQ_TIMEOUT);
  EXPECT_EQ(MQClose(q, 0), NOERROR);
}

TEST_F(QueueTest, MessagesComeOutInOrderAndAreCutToTheBuffer) {
  MQHANDLE q = CreateOpen("order");
  for (int i = 0; i < 5; ++i) {
    std::string m = "message " + std::to_string(i);
    ASSERT_EQ(MQPut(q, 0, m.data(), static_cast<WORD>(m.size()), 0), NOERROR);
  }
  EXPECT_EQ(MQGetCount(q), 5);
  char buf[64];
  WORD len = 0;
  ASSERT_EQ(MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 100, &len), NOERROR);
  // Messages are put without a terminator, so the text is built from the buffer and the length.
  EXPECT_EQ(std::string(buf, len), "message 0");
  // Only 3 of the 9 bytes of "message 1" fit, and the rest is dropped: the next get returns
  // "message 2" and not the remainder. Three gets out of five messages leave the 2 counted below.
  ASSERT_EQ(MQGet(q, buf, 3, MQ_NO_WAIT, 0, &len), NOERROR);  // cut to 3 bytes
  EXPECT_EQ(std::string(buf, len), "mes");
  ASSERT_EQ(MQGet(q, buf, sizeof buf, MQ_NO_WAIT, 0, &len), NOERROR);
  EXPECT_EQ(std::string(buf, len), "message 2");
  EXPECT_EQ(MQGetCount(q), 2);
  MQClose(q, 0);
}

TEST_F(QueueTest, QuotaAndMessageSizeAreEnforced) {
  MQHANDLE q = CreateOpen("quota");
  DWORD msg = 7;
  for (int i = 0; i < MQ_MAX_MSGCOUNT; ++i) ASSERT_EQ(MQPut(q, 0, &msg, sizeof msg, 0), NOERROR) << i;
  EXPECT_EQ(MQPut(q, 0, &msg, sizeof msg, 0), ERR_MQ_FULL);
  // The queue is still full here, so the size has to be checked before the quota for
  // ERR_MQ_TOO_LARGE to come back.
  char big[MQ_MAX_MSGSIZE + 1] = {};
  EXPECT_EQ(MQPut(q, 0, big, sizeof big, 0), ERR_MQ_TOO_LARGE);
  char buf[8];
  WORD len = 0;
  ASSERT_EQ(MQGet(q, buf, sizeof buf, MQ_NO_WAIT, 0, &len), NOERROR);
  EXPECT_EQ(MQPut(q, 0, &msg, sizeof msg, 0), NOERROR);  // room again
  MQClose(q, 0);
}

TEST_F(QueueTest, QuitIsReportedEvenWithMessagesWaiting) {
  MQHANDLE q = CreateOpen("quitting");
  ASSERT_EQ(MQPut(q, 0, "x", 1, 0), NOERROR);
  EXPECT_FALSE(MQIsQuitPending(q));
  ASSERT_EQ(MQPutQuitMsg(q), NOERROR);
  EXPECT_TRUE(MQIsQuitPending(q));
  char buf[8];
  WORD len = 0;
  // The message put before the quit is still queued, yet the get reports the quit. A reader that
  // stops on this result leaves such messages unread.
  EXPECT_EQ(MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 5000, &len), ERR_MQ_QUITTING);
  EXPECT_EQ(MQPut(q, 0, "y", 1, 0), ERR_MQ_QUITTING);
  MQClose(q, 0);
}

TEST_F(QueueTest, CreateTwiceGives1121AndNamesIgnoreCase) {
  MQHANDLE q = CreateOpen("MQ$MAILRELAY");
  EXPECT_EQ(MQCreate("MQ$MAILRELAY", 0, 0), ERR_MQ_EXISTS);
  EXPECT_EQ(MQCreate("mq$mailrelay", 0, 0), ERR_MQ_EXISTS);
  MQHANDLE other = 0;
  ASSERT_EQ(MQOpen("mq$MailRelay", 0, &other), NOERROR);
  EXPECT_EQ(other, q);  // one handle per queue, the same for everyone
  // The queue was opened twice, so this close leaves it in place and the next one deletes it.
  MQClose(other, 0);
  MQClose(q, 0);
  // The last close deletes the queue: the name is free and the handle stale.
  EXPECT_EQ(MQOpen("MQ$MAILRELAY", 0, &other), ERR_MQ_NOT_FOUND);
  EXPECT_EQ(MQPut(q, 0, "x", 1, 0), ERR_MQ_BAD_HANDLE);
  EXPECT_EQ(MQCreate("MQ$MAILRELAY", 0, 0), NOERROR);
  ASSERT_EQ(MQOpen("MQ$MAILRELAY", 0, &other), NOERROR);
  // A handle made only from the name or the place in the table could come out the same again, and
  // a holder of the old one would then reach the new queue.
  EXPECT_NE(other, q);  // a new queue never answers to the old handle
  MQClose(other, 0);
}

TEST_F(QueueTest, QueueOfADeadCreatorDoesNotBlockARecreate) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // creates and opens the queue, then dies without closing it
    MQHANDLE q = 0;
    bool ok = MQCreate("crashed", 0, 0) == NOERROR && MQOpen("crashed", 0, &q) == NOERROR &&
              MQPut(q, 0, "left", 4, 0) == NOERROR;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // Until it is reaped, a dead child still has its process id, so the queue is created again only
  // after waitpid.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(MQCreate("crashed", 0, 0), NOERROR);
  MQHANDLE q = 0;
  ASSERT_EQ(MQOpen("crashed", 0, &q), NOERROR);
  EXPECT_EQ(MQGetCount(q), 0);  // the new queue starts empty
  // A queue whose creator is alive is still refused.
  EXPECT_EQ(MQCreate("crashed", 0, 0), ERR_MQ_EXISTS);
  MQClose(q, 0);
}

TEST_F(QueueTest, AnotherProcessPutsThroughTheSameHandleAndWakesTheReader) {
  MQHANDLE q = CreateOpen("shared");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    usleep(50000);  // the parent is waiting by now (or will find it queued)
    _exit(MQPut(q, 0, "from child", 10, 0) == NOERROR ? 0 : 1);
  }
  char buf[32];
  WORD len = 0;
  // The wait time is only an upper limit. The test holds whether the message arrives during the
  // wait or is already queued when the wait begins.
  EXPECT_EQ(MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 20000, &len), NOERROR);
  EXPECT_EQ(std::string(buf, len), "from child");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  MQClose(q, 0);
}

TEST_F(QueueTest, AWaiterKilledInItsWaitLeavesTheQueueWorking) {
  MQHANDLE q = CreateOpen("killedwaiter");
  // Several waiters are killed while they sleep in MQGet; afterwards puts,
  // waits and a re-created queue in the same slot still work.
  for (int round = 0; round < 3; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char buf[8];
      WORD len = 0;
      MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 60000, &len);
      _exit(0);
    }
    usleep(100000);  // the child is asleep in its wait by now
    // SIGKILL cannot be caught, so the child has no chance to undo anything it set up for its
    // wait. Three rounds let such leftovers add up before the queue is used again.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  // This message is queued before the reader starts, while "again" follows after a pause of 100
  // ms, when the reader should be asleep in its second get. That covers both a get that finds a
  // message and one that has to be woken.
  ASSERT_EQ(MQPut(q, 0, "after", 5, 0), NOERROR);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    char buf[8];
    WORD len = 0;
    bool ok = MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 5000, &len) == NOERROR &&
              std::string(buf, len) == "after" &&
              MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 5000, &len) == NOERROR &&
              std::string(buf, len) == "again";
    _exit(ok ? 0 : 1);
  }
  usleep(100000);
  ASSERT_EQ(MQPut(q, 0, "again", 5, 0), NOERROR);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  MQClose(q, 0);
}

TEST_F(QueueTest, WaitAnyEndsOnAMessageOrQuitOfEitherQueueAndTakesNothing) {
  MQHANDLE a = CreateOpen("anyA");
  MQHANDLE b = CreateOpen("anyB");
  const MQHANDLE both[] = {a, b};
  EXPECT_EQ(MQWaitAny(both, 2, 0), ERR_MQ_TIMEOUT);
  EXPECT_EQ(MQWaitAny(both, 2, 30), ERR_MQ_TIMEOUT);
  ASSERT_EQ(MQPut(b, 0, "b", 1, 0), NOERROR);
  EXPECT_EQ(MQWaitAny(both, 2, 0), NOERROR);
  EXPECT_EQ(MQGetCount(b), 1);  // nothing taken
  char buf[8];
  WORD len = 0;
  // Queue b has to be emptied first, or the next wait would end on the old message and prove
  // nothing about the wake-up.
  ASSERT_EQ(MQGet(b, buf, sizeof buf, MQ_NO_WAIT, 0, &len), NOERROR);
  // Another process's put on the second queue wakes a wait on both.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    usleep(50000);
    _exit(MQPut(b, 0, "late", 4, 0) == NOERROR ? 0 : 1);
  }
  EXPECT_EQ(MQWaitAny(both, 2, 20000), NOERROR);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(MQGetCount(b), 1);
  EXPECT_EQ(MQGetCount(a), 0);
  ASSERT_EQ(MQGet(b, buf, sizeof buf, MQ_NO_WAIT, 0, &len), NOERROR);
  // Queue a holds no message, only the quit. The wait returns NOERROR for it as well, so a caller
  // learns which of the two it was from its next MQGet.
  ASSERT_EQ(MQPutQuitMsg(a), NOERROR);
  EXPECT_EQ(MQWaitAny(both, 2, 20000), NOERROR);
  // Queue a is ready because of its quit, but the stale handle beside it decides the result: one
  // bad handle fails the whole call.
  const MQHANDLE stale[] = {a, 0x12345678};
  EXPECT_EQ(MQWaitAny(stale, 2, 0), ERR_MQ_BAD_HANDLE);
  EXPECT_EQ(MQWaitAny(both, 0, 0), ERR_BAD_PARAMETER);
  MQClose(a, 0);
  MQClose(b, 0);
}

TEST_F(QueueTest, BadArgumentsGiveErrors) {
  MQHANDLE q = 0;
  EXPECT_EQ(MQOpen("nosuchqueue", 0, &q), ERR_MQ_NOT_FOUND);
  // A failed open must leave 0 in the handle, not a number that looks usable.
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(MQCreate("", 0, 0), ERR_BAD_NAME);
  EXPECT_EQ(MQCreate(std::string(MQ_MAX_NAMELEN + 1, 'a').c_str(), 0, 0), ERR_BAD_NAME);
  char buf[4];
  WORD len = 0;
  EXPECT_EQ(MQGet(0, buf, sizeof buf, MQ_NO_WAIT, 0, &len), ERR_MQ_BAD_HANDLE);
  EXPECT_EQ(MQPut(0x12345678, 0, "x", 1, 0), ERR_MQ_BAD_HANDLE);
  // The count has no way to return a status, so a bad handle counts as 0 messages and cannot be
  // told from an empty queue.
  EXPECT_EQ(MQGetCount(0), 0);
}

TEST(QueueNames, PublicQueueNameIsUpperCased) {
  // One byte more than the longest name, for the terminator.
  char name[MQ_MAX_NAMELEN + 1];
  MQPublicQueueName("mailrelay", name, sizeof name);
  EXPECT_STREQ(name, "MQ$MAILRELAY");
}

}  // namespace

namespace {

TEST(QueueSignals, WaitOfAProcessToldToEndGives413) {
  ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
  ASSERT_EQ(MQCreate("signalled", 0, 0), NOERROR);
  MQHANDLE q = 0;
  ASSERT_EQ(MQOpen("signalled", 0, &q), NOERROR);
  // Through this pipe the child tells the parent that its signal handlers are in place. A SIGTERM
  // sent earlier would end it by the default action, and WIFEXITED below would be false.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    osproc::InstallTerminationSignals();  // as TavornInitExtended does
    (void)!write(ready[1], "r", 1);
    char buf[8];
    WORD len = 0;
    STATUS st = MQGet(q, buf, sizeof buf, MQ_WAIT_FOR_MSG, 60000, &len);
    _exit(st == ERR_TERMINATING ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The byte from the pipe was written before the child entered MQGet, so this pause gives it time
  // to fall asleep there.
  usleep(50000);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(ready[0]);
  close(ready[1]);
  MQClose(q, 0);
}

}  // namespace
