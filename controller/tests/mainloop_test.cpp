// MTAServiceIPCs in one process: the pending notices are routed to the
// task that handles them through the queue handle it stored, a request to
// stop is answered, and messages from unknown senders are passed over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mainloop.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"

namespace {

// Runs the controller's message loop against task contexts that have real queues but no processes
// behind them. SetUp builds a private data directory, the shared arena, the global context and a
// root task, in that order. A test then adds tasks under the root, puts messages on the root's
// queue with SendToRoot, calls MTAServiceIPCs once and uses Next to see what arrived on which
// queue. Without the root's quit flag the tests expect 1119 from that call, and with it 413.
class ServiceIPCs : public ::testing::Test {
 protected:
  std::string dir;
  MTATaskCookie root = NULLTASKCONTEXT;

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mtaloopXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    const char* pairs[] = {"Directory", dir.c_str(), "Domain", "test.example"};
    // The array alternates names and values, and the count is of pairs, not of strings.
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 2), NOERROR);
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    root = AddTask(NULLTASKCONTEXT, "MAILRELAY");
    ASSERT_EQ(MTAIPCInit(root), NOERROR);
    SMLSInit(root);
  }

  void TearDown() override {
    // NULLTASKCONTEXT both starts the walk and ends it. The queues are closed before the global
    // context is destroyed because their handles are read through the task cookies.
    for (MTATaskCookie c = mtaGetTaskSuccessor(NULLTASKCONTEXT); c != NULLTASKCONTEXT;
         c = mtaGetTaskSuccessor(c))
      if (MQHANDLE q = mtaGetTaskMQhandle(c)) MQClose(q, 0);
    MTADestroyGlobal(pGlobCtx);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A started task with its own queue, as a child leaves it after start-up.
  MTATaskCookie AddTask(MTATaskCookie parent, const char* name) {
    MTATaskCookie c = NULLTASKCONTEXT;
    // The checks in this helper are EXPECT because gtest's ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    EXPECT_EQ(MTACreateCTX(parent, name, &c), NOERROR);
    MTATaskCtx* t = mtaInternalize(c);
    // The queue is named after the task, so "rpt" gets "rptQ". Two tasks of the same name in one
    // test would ask for the same queue.
    std::snprintf(t->queueName, sizeof t->queueName, "%sQ", name);
    EXPECT_EQ(MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0), NOERROR);
    EXPECT_EQ(MQOpen(t->queueName, 0, &t->ownQueue), NOERROR);
    t->abort_child = 0;
    t->startup = 1;
    return c;
  }

  void SendToRoot(MTATaskCookie from, DWORD qcmd) {
    // The sender is only a number carried in the message, which lets a test pass a cookie that
    // belongs to no task.
    ASSERT_EQ(MTAPutMsg(from, mtaGetTaskMQhandle(root), qcmd, 0, nullptr), NOERROR);
  }

  // The next message on a task's queue: its code, or 0 when none waits.
  DWORD Next(MTATaskCookie task, MTATaskCookie* sender = nullptr) {
    MTATaskCookie from;
    DWORD code = 0;
    WORD len;
    char buf[8];
    // Reading takes the message off the queue, so a second call shows whether another one
    // followed.
    const STATUS st =
        MTAMultiWait(0, mtaGetTaskMQhandle(task), &from, nullptr, &code, sizeof buf, buf, &len);
    if (sender) *sender = from;
    return st == NOERROR ? code : 0;
  }
};

TEST_F(ServiceIPCs, PendingNoticesAreRoutedToTheirTasks) {
  const MTATaskCookie xlateout = AddTask(root, "xlateout");
  const MTATaskCookie sendcontrol = AddTask(root, "sendcontrol");
  const MTATaskCookie xlatein = AddTask(root, "xlatein");
  const MTATaskCookie recvcontrol = AddTask(root, "recvcontrol");

  SendToRoot(xlateout, QCMD_XLATEOUT_MARK | QCMD_OUTBOUND_PENDING);
  SendToRoot(recvcontrol, QCMD_SEND(QCMD_INBOUND_PENDING));
  SendToRoot(recvcontrol, QCMD_SEND(QCMD_INBOUND_PENDING));
  // One call works through all three waiting messages. The two inbound notices are passed on
  // separately, not merged, and they arrive as bare codes with the root as sender instead of the
  // original task.
  EXPECT_EQ(MTAServiceIPCs(pGlobCtx), 1119);

  MTATaskCookie from;
  EXPECT_EQ(Next(sendcontrol, &from), QCMD_OUTBOUND_PENDING);
  EXPECT_EQ(from, root);
  EXPECT_EQ(Next(sendcontrol), 0u);
  EXPECT_EQ(Next(xlatein, &from), QCMD_INBOUND_PENDING);
  EXPECT_EQ(from, root);
  EXPECT_EQ(Next(xlatein), QCMD_INBOUND_PENDING);
  EXPECT_EQ(Next(xlateout), 0u);
  EXPECT_EQ(Next(recvcontrol), 0u);
}

TEST_F(ServiceIPCs, NoticeForATaskThatIsNotRunningIsDropped) {
  const MTATaskCookie xlateout = AddTask(root, "xlateout");
  // No sendcontrol task was added here, so the notice has no receiver. It must neither return to
  // xlateout nor stay on the root's queue.
  SendToRoot(xlateout, QCMD_XLATEOUT_MARK | QCMD_OUTBOUND_PENDING);
  SendToRoot(xlateout, QCMD_SEND(QCMD_RPT_POLL));  // unknown to the controller
  EXPECT_EQ(MTAServiceIPCs(pGlobCtx), 1119);
  EXPECT_EQ(Next(xlateout), 0u);
  EXPECT_EQ(Next(root), 0u);
}

TEST_F(ServiceIPCs, QuitRequestIsAnsweredAndStrangersAreIgnored) {
  const MTATaskCookie rpt = AddTask(root, "rpt");
  SendToRoot(rpt, QCMD_SEND(QCMD_QUIT_REQUEST));
  SendToRoot(9876 + 17, QCMD_SEND(QCMD_CHILD_EXIT));  // no such task
  // A quit request is normally answered, so this one shows that an unknown sender is passed over
  // even for a command the controller handles.
  SendToRoot(9876 + 17, QCMD_SEND(QCMD_QUIT_REQUEST));
  EXPECT_EQ(MTAServiceIPCs(pGlobCtx), 1119);
  EXPECT_EQ(Next(rpt), QCMD_ASYNC_SHUTDOWN);
  EXPECT_EQ(Next(rpt), 0u);
  // Answering the request does not free the slot; the task is still valid after the shutdown
  // message is sent.
  EXPECT_TRUE(mtaIsValidTask(rpt));
}

TEST_F(ServiceIPCs, ChildExitOfAnotherTasksChildIsLeftToItsParent) {
  const MTATaskCookie sendcontrol = AddTask(root, "sendcontrol");
  const MTATaskCookie worker = AddTask(sendcontrol, "sendworker1");
  // The worker's parent is sendcontrol, so the root must leave the context alone even though the
  // exit message reached its own queue.
  SendToRoot(worker, QCMD_SEND(QCMD_CHILD_EXIT));
  EXPECT_EQ(MTAServiceIPCs(pGlobCtx), 1119);
  EXPECT_TRUE(mtaIsValidTask(worker));
}

TEST_F(ServiceIPCs, RootQuitHaltsEveryChildAndFreesItsSlot) {
  const MTATaskCookie a = AddTask(root, "xlateout");
  const MTATaskCookie b = AddTask(root, "rpt");
  // The children have already ended (no process behind them here).
  mtaInternalize(a)->ended = 1;
  mtaInternalize(b)->ended = 1;
  // The flag is set on the root itself and no message is sent, so the halt comes from the flag
  // alone.
  mtaPutQuitNowFlag(root, 1);
  EXPECT_EQ(MTAServiceIPCs(pGlobCtx), 413);
  EXPECT_FALSE(mtaIsValidTask(a));
  EXPECT_FALSE(mtaIsValidTask(b));
  char name[32];
  MTATaskCookie c = NULLTASKCONTEXT;
  // Starting from NULLTASKCONTEXT, the search returns 0 when the root has no child left, which
  // confirms the two cookie checks from the parent's side.
  EXPECT_EQ(MTAFindChildCTX(root, name, &c), 0);
}

}  // namespace
