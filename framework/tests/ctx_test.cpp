// Task contexts: the slot-count clamp, cookies and slot reuse, the finders
// and the i18n flags.
#include <gtest/gtest.h>

#include <string>

#include "ctx_test_fixture.h"
#include "mta_ctx.h"
#include "osenv.h"
#include "osprog.h"

using CtxTest = FrameworkEnv;

TEST_F(CtxTest, MaxTasksIsClampedTo8Through500) {
  struct Case {
    const char* value;  // null: variable absent
    // Zero counts as no setting and gives the default of 22, while other values are pulled into
    // the range: 3 and -5 rise to 8, and 1000 drops to 500.
    DWORD slots;
  } cases[] = {{nullptr, 22}, {"0", 22}, {"3", 8}, {"8", 8}, {"30", 30},
               {"500", 500}, {"1000", 500}, {"-5", 8}};
  // The absent case has to run first. A null value leaves the environment as it is, so after any
  // other case the variable would still be set.
  for (const Case& c : cases) {
    if (c.value) OSSetEnvironmentVariable("MAILRELAY_MAX_TASKS", c.value);
    EXPECT_EQ(MTAReadMaxTasks(), c.slots) << (c.value ? c.value : "absent");
  }
}

TEST_F(CtxTest, BlockHoldsGlobalContextAndSlots) {
  CreateBlock(3);
  // Asking for 3 slots yields 8, so code that walks the slots has to use slotCount and not the
  // number requested.
  EXPECT_EQ(pGlobCtx->slotCount, 8u);
  EXPECT_EQ(pGlobCtx->rootCookie, NULLTASKCONTEXT);
  EXPECT_STREQ(pGlobCtx->addinName, "mailrelay");
  // The slots start right behind the global context in the same block. The size of MTAGlobalCtx
  // therefore decides their alignment, which the next check guards when a field is added there.
  EXPECT_EQ(reinterpret_cast<char*>(pTaskCtx),
            reinterpret_cast<char*>(pGlobCtx) + sizeof(MTAGlobalCtx));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pTaskCtx) % alignof(MTATaskCtx), 0u);
}

TEST_F(CtxTest, CookiesNameSlotsAndFreedSlotsAreReusedLowestFirst) {
  CreateBlock(8);
  MTATaskCookie root;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  // A cookie is 9876 plus the slot index. The root takes slot 0, and the seven children take slots
  // 1 to 7, cookies 9877 to 9883.
  EXPECT_EQ(root, 9876);
  EXPECT_EQ(pGlobCtx->rootCookie, 9876);
  EXPECT_EQ(mtaGetTaskGSMsig(root), 0x3300);

  MTATaskCookie kids[7];
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(MTACreateCTX(root, ("task" + std::to_string(i)).c_str(), &kids[i]), NOERROR);
    EXPECT_EQ(kids[i], 9877 + i);
    EXPECT_EQ(mtaGetParentContext(kids[i]), 9876);
    EXPECT_EQ(mtaGetChildAbortFlag(kids[i]), 1u);
  }
  // Preset to a value that is no result, so the check below proves that a failed create overwrites
  // the cookie with NULLTASKCONTEXT.
  MTATaskCookie none = 1234;
  // The root and seven children fill all 8 slots, so the ninth create has nowhere to go and
  // returns 13076.
  EXPECT_EQ(MTACreateCTX(root, "one-too-many", &none), 13076);
  EXPECT_EQ(none, NULLTASKCONTEXT);

  // Slot 5 is freed before slot 3, yet slot 3 is handed out first, so reuse does not follow the
  // order of freeing.
  MTAFreeSlot(kids[4]);  // slot 5
  MTAFreeSlot(kids[2]);  // slot 3
  EXPECT_FALSE(mtaIsValidTask(kids[2]));
  MTATaskCookie again;
  ASSERT_EQ(MTACreateCTX(root, "again", &again), NOERROR);
  EXPECT_EQ(again, 9876 + 3);
  EXPECT_STREQ(mtaGetTaskName(again), "again");
  // A reused slot must start with its quit flag clear, or the new task would take itself as
  // already told to stop.
  EXPECT_EQ(mtaGetQuitNowFlag(again), 0u);
  ASSERT_EQ(MTACreateCTX(root, "later", &again), NOERROR);
  EXPECT_EQ(again, 9876 + 5);
}

TEST_F(CtxTest, InvalidCookiesAreNotTasks) {
  CreateBlock(8);
  MTATaskCookie root;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  // With only the root in use, 9877 is inside the block but its slot is free. 9875 and 9884 lie
  // just below and just above the cookies of 8 slots.
  for (MTATaskCookie c : {NULLTASKCONTEXT, 0, 9875, 9877, 9876 + 8, 123456})
    EXPECT_FALSE(mtaIsValidTask(c)) << c;
  EXPECT_TRUE(mtaIsValidTask(root));
  // The getter stops the process on a bad cookie and returns no error, so a caller that is unsure
  // has to ask mtaIsValidTask first.
  EXPECT_DEATH(mtaGetTaskName(9877), "Forcing access violation crash");
}

TEST_F(CtxTest, FindChildReturnsChildrenInSlotOrderButNeverTheRoot) {
  CreateBlock(10);
  MTATaskCookie root, a, b, c, grandchild;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "xlateout", &a), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "sendcontrol", &b), NOERROR);
  // Created between two of the root's children on purpose: it takes slot 3, between sendcontrol in
  // slot 2 and rpt in slot 4, so the search under the root has to step over it.
  ASSERT_EQ(MTACreateCTX(b, "sendworker1", &grandchild), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "rpt", &c), NOERROR);

  char name[32];
  // The cookie is the search position. NULLTASKCONTEXT starts from the beginning, and each hit
  // moves it to the child found, so it must be reset before searching under another parent.
  MTATaskCookie it = NULLTASKCONTEXT;
  std::vector<std::string> seen;
  while (MTAFindChildCTX(root, name, &it)) seen.push_back(name);
  EXPECT_EQ(seen, (std::vector<std::string>{"xlateout", "sendcontrol", "rpt"}));

  it = NULLTASKCONTEXT;
  ASSERT_EQ(MTAFindChildCTX(b, name, &it), 1);
  EXPECT_STREQ(name, "sendworker1");
  EXPECT_EQ(MTAFindChildCTX(b, name, &it), 0);

  // The successor walk sees every task in use, the root first.
  std::vector<MTATaskCookie> all;
  // NULLTASKCONTEXT both starts this walk and ends it. Unlike the child search, it ignores
  // parentage, so the grandchild appears in slot order before rpt.
  for (MTATaskCookie s = mtaGetTaskSuccessor(NULLTASKCONTEXT); s != NULLTASKCONTEXT;
       s = mtaGetTaskSuccessor(s))
    all.push_back(s);
  EXPECT_EQ(all, (std::vector<MTATaskCookie>{root, a, b, grandchild, c}));
}

// A task killed with its children still running: the next task in its
// slot gets the same cookie, and must not take the old children for its
// own (it would hand them work that nobody takes).  The orphans' slots are
// taken again once their processes are gone.
TEST_F(CtxTest, ChildrenOfAFreedSlotAreOrphansNotTheNextTasksChildren) {
  CreateBlock(8);
  MTATaskCookie root, control, gone, running;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "recvcontrol", &control), NOERROR);
  ASSERT_EQ(MTACreateCTX(control, "recvworker0", &gone), NOERROR);
  ASSERT_EQ(MTACreateCTX(control, "recvworker1", &running), NOERROR);
  mtaInternalize(gone)->setup.type = MTA_TASKTYPE_PROCESS;   // no such process: pid 0
  mtaInternalize(running)->setup.type = MTA_TASKTYPE_PROCESS;
  // The test's own process id stands for a worker that is certainly still alive, in contrast to
  // the one left at pid 0.
  mtaInternalize(running)->setup.processId = OSGetProcessID();

  MTAFreeSlot(control);
  MTATaskCookie again;
  ASSERT_EQ(MTACreateCTX(root, "recvcontrol", &again), NOERROR);
  // Slot 1 is the lowest free one, so the new recvcontrol gets cookie 9877 again. Only the changed
  // parent field can now tell the old children from its own.
  ASSERT_EQ(again, control);
  char name[32];
  MTATaskCookie it = NULLTASKCONTEXT;
  EXPECT_EQ(MTAFindChildCTX(again, name, &it), 0) << name;
  EXPECT_EQ(mtaGetParentContext(gone), MTA_ORPHAN_PARENT);
  EXPECT_EQ(mtaGetParentContext(running), MTA_ORPHAN_PARENT);
  MTATaskCookie found;
  // An orphan is not found by name either, so nobody can look up the old recvworker0 and treat it
  // as a working task.
  EXPECT_EQ(MTAFindCTXByName("recvworker0", &found), 13077);

  // The ended orphan's slot is free again; the running one keeps its own.
  MTATaskCookie worker;
  // Slots 4 to 7 are free as well, but the ended orphan in slot 2 counts as free and is lower, so
  // the new worker gets cookie 9878.
  ASSERT_EQ(MTACreateCTX(again, "recvworker0", &worker), NOERROR);
  EXPECT_EQ(worker, gone);
  EXPECT_EQ(mtaGetParentContext(worker), again);
  EXPECT_TRUE(mtaIsValidTask(running));
  EXPECT_STREQ(mtaGetTaskName(running), "recvworker1");
  it = NULLTASKCONTEXT;
  ASSERT_EQ(MTAFindChildCTX(again, name, &it), 1);
  // Just the new worker is listed. The orphan in slot 3 keeps its slot and name but belongs to no
  // parent that can be searched.
  EXPECT_EQ(it, worker);
  EXPECT_EQ(MTAFindChildCTX(again, name, &it), 0);
}

TEST_F(CtxTest, FindByNameIgnoresCase) {
  CreateBlock(8);
  MTATaskCookie root, x, found;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "xlateout", &x), NOERROR);
  EXPECT_EQ(MTAFindCTXByName("XLATEOUT", &found), NOERROR);
  EXPECT_EQ(found, x);
  // The search by name also finds the root, which the search for children never returns.
  EXPECT_EQ(MTAFindCTXByName("mailrelay", &found), NOERROR);
  EXPECT_EQ(found, root);
  // found still holds the root's cookie from the call before, so the next check shows that a miss
  // clears it.
  EXPECT_EQ(MTAFindCTXByName("xlatein", &found), 13077);
  EXPECT_EQ(found, NULLTASKCONTEXT);
}

TEST_F(CtxTest, I18nFlagForEverythingCoversEachPart) {
  CreateBlock(8);
  MTATaskCookie root, t;
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
  ASSERT_EQ(MTACreateCTX(root, "xlatein", &t), NOERROR);
  EXPECT_FALSE(mtaIsi18nDisabledHdr(t));
  // The general flag answers for envelope, header and body at once, without any of the three being
  // set.
  mtaPutI18nDisabled(t, 1);
  EXPECT_TRUE(mtaIsi18nDisabled(t));
  EXPECT_TRUE(mtaIsi18nDisabledEnv(t));
  EXPECT_TRUE(mtaIsi18nDisabledHdr(t));
  EXPECT_TRUE(mtaIsi18nDisabledBdy(t));
  mtaPutI18nDisabled(t, 0);
  // The reverse does not hold: disabling the body alone leaves the general flag and the header as
  // they were.
  mtaPutI18nDisabledBdy(t, 1);
  EXPECT_FALSE(mtaIsi18nDisabled(t));
  EXPECT_FALSE(mtaIsi18nDisabledHdr(t));
  EXPECT_TRUE(mtaIsi18nDisabledBdy(t));
}
