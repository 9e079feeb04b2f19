// Inter-task messages between two processes: command codes, data parts,
// the large-payload form, quit handling and draining a queue.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "ctx_test_fixture.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osmq.h"

// Exercises the framework's message calls against a real named queue. The fixture builds a shared
// block with a root task and a child task, creates and opens the queue and initialises IPC for the
// root. Tests send with MTAPutMsg, either here or in a forked process through FromOtherProcess,
// and read back with MTAMultiWait. Messages arrive in the order they were sent, so the reads in a
// test must mirror its sends.
class MsgTest : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie child = NULLTASKCONTEXT;
  MQHANDLE queue = 0;

  void SetUp() override {
    FrameworkEnv::SetUp();
    CreateBlock(8);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlateout", &child), NOERROR);
    ASSERT_EQ(MQCreate("MSGTESTQ", MTA_QUEUE_MESSAGES, 0), NOERROR);
    ASSERT_EQ(MQOpen("MSGTESTQ", 0, &queue), NOERROR);
    ASSERT_EQ(MTAIPCInit(root), NOERROR);
  }
  void TearDown() override {
    // SetUp may stop at a failed assertion before the queue is open; the handle is then still 0
    // and is not closed.
    if (queue) MQClose(queue, 0);
    FrameworkEnv::TearDown();
  }

  // Runs `send` in a child process that opened the queue by name.
  template <class F>
  void FromOtherProcess(F send) {
    // The child reports only through its exit status: 2 when it cannot open the queue, otherwise
    // what `send` returns. A `send` must therefore return 0 for success; a gtest check failing
    // inside it would be recorded in the child's memory only.
    const pid_t pid = fork();
    if (pid == 0) {
      MQHANDLE q = 0;
      if (MQOpen("MSGTESTQ", 0, &q) != NOERROR) _exit(2);
      const int rc = send(q);
      MQClose(q, 0);
      _exit(rc);
    }
    int status = 0;
    // Waiting for the child's end means that all its messages are queued before the test goes on.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
};

TEST_F(MsgTest, MessagesCrossProcessesWithCodeSenderAndData) {
  const MTATaskCookie sender = child;
  FromOtherProcess([&](MQHANDLE q) {
    const DWORD four = 0x11223344;
    const char ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    if (MTAPutMsg(sender, q, 0x071C0000, 0, nullptr) != NOERROR) return 1;
    if (MTAPutMsg(sender, q, QCMD_SEND(QCMD_RPT_POLL), 4, &four) != NOERROR) return 1;
    if (MTAPutMsg(sender, q, QCMD_SEND(QCMD_CONN_REQ), 4, &four) != NOERROR) return 1;
    if (MTAPutMsg(sender, q, QCMD_SEND(QCMD_CONFIG_REFRESH), sizeof ten, ten) != NOERROR)
      return 1;
    if (MTAPutMsg(sender, q, QCMD_SEND(QCMD_CONFIG_REFRESH), sizeof ten, ten) != NOERROR)
      return 1;
    return 0;
  });

  MTATaskCookie from;
  DWORD when = 0, code = 0;
  WORD len = 99;
  char buf[64];
  ASSERT_EQ(MTAMultiWait(1000, queue, &from, &when, &code, sizeof buf, buf, &len), NOERROR);
  EXPECT_EQ(from, child);
  EXPECT_EQ(code, 0x1C0000u);  // the sender mark 0x07 is not part of the code
  EXPECT_NE(when, 0u);
  // Sent with length 0 and no data, this message still arrives with a 4-byte data part.
  EXPECT_EQ(len, 4);

  ASSERT_EQ(MTAMultiWait(1000, queue, &from, nullptr, &code, sizeof buf, buf, &len), NOERROR);
  EXPECT_EQ(code, QCMD_RPT_POLL);
  ASSERT_EQ(len, 4);
  DWORD value;
  std::memcpy(&value, buf, 4);
  EXPECT_EQ(value, 0x11223344u);

  // A 2-byte buffer takes the first 2 bytes of the data part.
  ASSERT_EQ(MTAMultiWait(1000, queue, &from, nullptr, &code, 2, buf, &len), NOERROR);
  EXPECT_EQ(code, QCMD_CONN_REQ);
  EXPECT_EQ(len, 2);
  // Comparing with the bytes of `value` itself keeps the check independent of byte order.
  EXPECT_EQ(std::memcmp(buf, &value, 2), 0);

  // More than 4 bytes travel in a shared block, which the receiver frees;
  // the receiver gets the block's whole (rounded-up, zero-filled) size.
  ASSERT_EQ(MTAMultiWait(1000, queue, &from, nullptr, &code, sizeof buf, buf, &len), NOERROR);
  EXPECT_EQ(code, QCMD_CONFIG_REFRESH);
  ASSERT_GE(len, 10);
  for (int i = 10; i < len; ++i) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(std::memcmp(buf, "0123456789", 10), 0);
  // Cut to a smaller buffer: 13118.
  EXPECT_EQ(MTAMultiWait(1000, queue, &from, nullptr, &code, 4, buf, &len), 13118);
  // The length is the number of bytes copied, not the size of the block.
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::memcmp(buf, "0123", 4), 0);

  // Nothing left: a wait of 0 ms returns at once.
  EXPECT_EQ(MTAMultiWait(0, queue, &from, nullptr, &code, sizeof buf, buf, &len), 1119);
  EXPECT_EQ(from, NULLTASKCONTEXT);
  EXPECT_EQ(len, 0);
}

TEST_F(MsgTest, QuitNowEndsALongWaitAndDropsWaitingMessages) {
  ASSERT_EQ(MTAPutMsg(child, queue, QCMD_SEND(QCMD_OUTBOUND_PENDING), 0, nullptr), NOERROR);
  mtaPutQuitNowFlag(root, 1);
  MTATaskCookie from;
  DWORD code;
  WORD len;
  char buf[8];
  // The quit flag wins over the message already queued; otherwise this call would return NOERROR
  // and that message's code.
  EXPECT_EQ(MTAMultiWait(300000, queue, &from, nullptr, &code, sizeof buf, buf, &len), 1126);
  EXPECT_EQ(len, 0);
}

TEST_F(MsgTest, QuitPendingAndMissingQueue) {
  MTATaskCookie from;
  DWORD code;
  WORD len;
  char buf[8];
  EXPECT_EQ(MTAPutMsg(child, 0, QCMD_SEND(QCMD_SHUTDOWN), 0, nullptr), 413);
  EXPECT_EQ(MTAMultiWait(10, 0, &from, nullptr, &code, sizeof buf, buf, &len), 413);
  // The queue is frozen by another process, yet the wait here ends with 1126 as it does for the
  // quit flag, long before its 300 seconds are over.
  FromOtherProcess([](MQHANDLE q) { return MTAFreezeMQ(q) == NOERROR ? 0 : 1; });
  EXPECT_EQ(MTAMultiWait(300000, queue, &from, nullptr, &code, sizeof buf, buf, &len), 1126);
}

TEST_F(MsgTest, FlushEmptiesTheQueue) {
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(MTAPutMsg(child, queue, QCMD_SEND(QCMD_INBOUND_PENDING), 0, nullptr), NOERROR);
  // 8 bytes exceed the 4 that fit in a message, so this one uses a shared block; it still counts
  // as one message, 5 + 1 = 6.
  const char big[8] = "payload";
  ASSERT_EQ(MTAPutMsg(child, queue, QCMD_SEND(QCMD_INBOUND_PENDING), sizeof big, big), NOERROR);
  EXPECT_EQ(MQGetCount(queue), 6);
  EXPECT_EQ(MTAFlushMsgs(queue), NOERROR);
  EXPECT_EQ(MQGetCount(queue), 0);
  EXPECT_EQ(MTAFlushMsgs(queue), NOERROR);
}
