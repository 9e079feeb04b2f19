// The task-level calls as the tasks use them: inbound conversion and its
// closing states, outbound sending over a DomainRecord with the chained
// read, copies into the outbound queue, house-keeping, and the order of
// the selection lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_sync_watch.h"
#include "wq_test_env.h"
#include "wqs_internal.h"

namespace {

using wqtest::WQEnv;

class FlowTest : public WQEnv {
 protected:
  // Opens the first listed inbound message for conversion.
  void OpenForConversion(NOTEID id, WQSMsgList* list, WQMsg* m) {
    // Searches by id instead of taking entry 0, because a message requeued by an earlier case may
    // still be listed. The function returns void because the ASSERT macros leave their function
    // with a bare return. The list stays open for the caller, who frees it after closing m.
    WORD count = 0;
    ASSERT_EQ(WQInbCreateMessageList(&inq_, list, &count), NOERROR);
    WORD idx = 0;
    while (idx < count && list->table[idx] != id) ++idx;
    ASSERT_LT(idx, count);
    ASSERT_EQ(WQInbOpenIndexedMessage(list, idx, m), NOERROR);
  }

  // The create argument is the selection call under test, so different lists can be compared in
  // the same way. The ids are copied out before the list is closed, since the table belongs to the
  // list. EXPECT is used here because ASSERT cannot be used in a function that returns a value.
  std::vector<NOTEID> ListIDs(STATUS (*create)(const WQSQueue*, WQSMsgList*, WORD*), const WQSQueue& q) {
    WQSMsgList list{};
    WORD count = 0;
    EXPECT_EQ(create(&q, &list, &count), NOERROR);
    std::vector<NOTEID> ids(list.table, list.table + count);
    WQSCloseMsgList(&list);
    return ids;
  }
};

TEST_F(FlowTest, InboundCloseStates) {
  struct Case {
    const char* what;
    WORD retries;
    // Left empty for the unfinished rows: no recipient is then purged before the close and none is
    // checked after it.
    std::vector<WORD> reasons;  // per recipient, 0 converted
    BOOL finished;
    WORD reason;
    const char* text;
    long state;
  };
  // A finished message with a reason or a text ends in 9 even though both recipients converted.
  // Without these, one failed recipient gives 10 and none gives 8. An unfinished message goes back
  // to 7 while retries remain and to 10 when there are none, even if a reason such as 14003 is
  // passed.
  const Case cases[] = {
      {"all converted", 0, {0, 0}, TRUE_, 0, nullptr, 8},
      {"a recipient failed", 0, {0, 14001}, TRUE_, 0, nullptr, 10},
      {"message failed with a reason", 0, {0, 0}, TRUE_, 14002, nullptr, 9},
      {"message failed with a text", 0, {0, 0}, TRUE_, 0, "bad MIME", 9},
      {"unfinished with retries left", 2, {}, FALSE_, 0, nullptr, 7},
      {"unfinished without retries", 0, {}, FALSE_, 14003, nullptr, 10},
  };
  for (const Case& c : cases) {
    const NOTEID id = MakeInbound({"a@x.test", "b@x.test"}, "body");
    // The retries must be stored before the list is made, because the list may keep the notes it
    // opened, and the conversion then works on the kept note and not on a later save.
    if (c.retries) {
      WQSMsg s{};
      ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &s), NOERROR);
      s.image.info.retriesLeft = c.retries;
      ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
    }
    WQSMsgList list{};
    WQMsg m{};
    OpenForConversion(id, &list, &m);
    WORD n = 0;
    WQInbGetRecipientCount(&m, &n);
    ASSERT_EQ(n, 2) << c.what;
    for (WORD i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(WQInbPurgeRecipient(&m, i, c.reasons[i]), NOERROR);
    ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, c.finished, c.reason, c.text), NOERROR) << c.what;
    WQInbFreeMessageList(&list);
    EXPECT_EQ(StoredState(inq_, id), c.state) << c.what;

    // Opened again by id so that the checks see what the close stored and not what m held in
    // memory.
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &s), NOERROR);
    // The close does not count an attempt (WQInbBeginAttempt does).
    EXPECT_EQ(s.image.info.retriesLeft, c.retries) << c.what;
    // For the row that fails with a text only, the expected reason is 0.
    if (c.state == 9) {
      EXPECT_EQ(s.image.info.ndrReason, c.reason) << c.what;
    }
    for (WORD i = 0; i < c.reasons.size(); ++i) {
      WQRecipient r{};
      ASSERT_EQ(WQSGetRecipient(&s, i, &r), NOERROR);
      EXPECT_EQ(r.data.state, c.reasons[i] ? 9u : 8u) << c.what;
      EXPECT_EQ(r.data.reason, c.reasons[i]) << c.what;
    }
    WQSCloseMsg(&s);
  }
}

// The queue's log syncs seen while a message is converted: the databases
// are opened after the watching VFS is installed.
class AttemptSyncTest : public FlowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logsync::Install());
    FlowTest::SetUp();
  }
  // Undoes SetUp in reverse, so the base fixture is torn down while the watching VFS is still
  // installed.
  void TearDown() override {
    FlowTest::TearDown();
    logsync::Remove();
  }
};

// The stored sequence number of a note: raised by every rewrite.
DWORD StoredSequence(const WQSQueue& q, NOTEID id) {
  // Gives 0 if the note cannot be opened. The number is read from the note's originator id, and
  // the note is closed again without being saved, so the reading itself does not raise it.
  HANDLE note = NULLHANDLE;
  if (ZDBNoteOpen(q.hDB, id, 0, &note) != NOERROR) return 0;
  ORIGINATORID oid{};
  ZDBNoteGetInfo(note, _NOTE_OID, &oid);
  ZDBNoteClose(note);
  return oid.Sequence;
}

// The attempts of three messages are counted in one unsynced write that
// rewrites none of them; a reader that opens them afresh (the next run,
// after a kill) sees each attempt; the close syncs, stores the lowered
// retries in the message and drops its record.
TEST_F(AttemptSyncTest, AttemptsAreRecordedUnsyncedBesideTheMessagesAndTheCloseSyncsThem) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(MakeInbound({"a@x.test"}, "body"));
  {
    // The last one was requeued before, with two retries left.
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, ids[2], &s), NOERROR);
    s.image.info.retriesLeft = 2;
    ASSERT_EQ(WQSReplaceStatus(&s, WQ_INB_RETRY), NOERROR);
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  // Taken after the requeue above, because that save raises the number of ids[2]. The attempts
  // begun below must leave all three numbers as they are here.
  std::vector<DWORD> sequences;
  for (NOTEID id : ids) sequences.push_back(StoredSequence(inq_, id));
  WQSMsgList list{};
  WORD count = 0;
  ASSERT_EQ(WQInbCreateMessageList(&inq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 3);
  WQMsg msgs[3] = {};
  // Entry i is ids[i], because the list puts the least recently modified first and ids[2] was both
  // created last and saved last. The loops below rely on this order.
  for (WORD i = 0; i < 3; ++i) ASSERT_EQ(WQInbOpenIndexedMessage(&list, i, &msgs[i]), NOERROR);
  WQMsg* all[] = {&msgs[0], &msgs[1], &msgs[2]};
  // Preset to TRUE_ so that a call which left the flags alone would fail the check for FALSE_
  // below.
  BOOL spent[3] = {TRUE_, TRUE_, TRUE_};
  WORD last[3] = {9, 9, 9};
  // Clears the count of syncs caused by creating the messages, so that what follows is counted
  // from zero.
  logsync::g_watch = logsync::Watch{};
  ASSERT_EQ(WQInbBeginAttempts(all, 3, spent, last), NOERROR);
  EXPECT_EQ(std::vector<BOOL>(spent, spent + 3), std::vector<BOOL>(3, FALSE_));
  EXPECT_EQ(logsync::g_watch.logSyncs, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(StoredSequence(inq_, ids[i]), sequences[i]) << i;
    // Seen by a fresh open: an attempt begun, the retries it leaves.
    WQSMsgList again{};
    WQMsg fresh{};
    ASSERT_EQ(WQInbCreateMessageList(&inq_, &again, &count), NOERROR);
    ASSERT_EQ(WQInbOpenIndexedMessage(&again, static_cast<WORD>(i), &fresh), NOERROR);
    // The open alone gives the stored message; this call adds the attempt recorded beside it,
    // which the next two checks read.
    ASSERT_EQ(WQInbReadAttempt(&fresh), NOERROR);
    EXPECT_TRUE(WQInbAttemptedBefore(&fresh)) << i;
    // The requeued message had 2 retries and spends one on this attempt, leaving 1. The first
    // attempt of a new message costs no retry, so for the other two the recorded figure equals the
    // stored one.
    EXPECT_EQ(fresh.attemptRetries, i == 2 ? 1 : fresh.wqs.image.info.retriesLeft) << i;
    // Abandoned and not closed: a close would drop the attempt's record, which must still be there
    // when msgs is closed below.
    WQInbAbandonIndexedMessage(&fresh);
    WQInbFreeMessageList(&again);
  }
  BOOL waiting = FALSE_;
  ASSERT_EQ(WQInbAttemptsWaiting(&inq_, &waiting), NOERROR);
  EXPECT_TRUE(waiting);
  // The three closes share one update section, and a single log sync covers them. The counter has
  // been running since before the attempts began, so the 1 below also shows that the fresh opens
  // in between caused no sync.
  ASSERT_EQ(ZDBDbBeginUpdateSection(inq_.hDB), NOERROR);
  EXPECT_EQ(WQInbPurgeRecipient(&msgs[0], 0, 0), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&msgs[0], TRUE_, 0, nullptr), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&msgs[1], FALSE_, 0, nullptr), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&msgs[2], FALSE_, 0, nullptr), NOERROR);
  ASSERT_EQ(ZDBDbEndUpdateSection(inq_.hDB, TRUE_), NOERROR);
  EXPECT_EQ(logsync::g_watch.logSyncs, 1);
  WQInbFreeMessageList(&list);
  EXPECT_EQ(StoredState(inq_, ids[0]), 8);
  EXPECT_EQ(StoredState(inq_, ids[1]), 10);  // no retries
  EXPECT_EQ(StoredState(inq_, ids[2]), 7);
  WQSMsg s{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, ids[2], &s), NOERROR);
  // InboundCloseStates sees the retries unchanged because it begins no attempt. Here one was
  // begun, so the close stores 2 - 1 = 1, and that remaining retry is why the state is 7 and not
  // 10.
  EXPECT_EQ(s.image.info.retriesLeft, 1);
  WQSCloseMsg(&s);
  ASSERT_EQ(WQInbAttemptsWaiting(&inq_, &waiting), NOERROR);
  EXPECT_FALSE(waiting);
}

// A message whose attempts never close (each run that tries it is killed
// before the close: only what it stored is left) uses one retry per
// attempt and is set aside when none is left: as many attempts as when
// each attempt ended in a requeue.  An attempt taken back (the task had
// to quit before converting it) uses nothing.
TEST_F(FlowTest, AttemptsOfKilledRunsCountUntilTheBudgetIsSpent) {
  struct Case {
    WORD state, retries;
    int attempts;  // begun before the budget is spent
  };
  // A new message gets its first attempt free and then one per retry: 0 retries give 1 attempt, 2
  // give 3. A requeued message has had its free attempt, so 2 retries give 2 attempts and 0 give
  // none: its first run already finds the budget spent.
  const Case cases[] = {{WQ_INB_NEW, 0, 1}, {WQ_INB_NEW, 2, 3}, {WQ_INB_RETRY, 2, 2}, {WQ_INB_RETRY, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.retries));
    const NOTEID id = MakeInbound({"a@x.test"}, "body");
    {
      WQSMsg s{};
      ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &s), NOERROR);
      s.image.info.retriesLeft = c.retries;
      ASSERT_EQ(WQSReplaceStatus(&s, c.state), NOERROR);
      ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
    }
    // A run's start: the message opened afresh and its record read.
    auto start = [&](WQSMsgList* list, WQMsg* m) {
      // Opening afresh in every run stands for a new process: nothing in memory is carried over,
      // so the count can only come from what the queue stores.
      OpenForConversion(id, list, m);
      ASSERT_EQ(WQInbReadAttempt(m), NOERROR);
    };
    int begun = 0;
    // The longest row needs 4 runs, three attempts and one that finds the budget spent. The limit
    // of 8 ends the loop if the budget is never reported as spent, and the count of attempts then
    // fails.
    for (int run = 0; run < 8; ++run) {
      WQSMsgList list{};
      WQMsg m{};
      start(&list, &m);
      BOOL spent = FALSE_;
      WORD last = 0;
      WQMsg* one = &m;
      if (run == 1) {
        // Counted, then taken back: the next count is the same.
        ASSERT_EQ(WQInbBeginAttempts(&one, 1, &spent, &last), NOERROR);
        // Only an attempt that was really begun is taken back. With a new message without retries
        // the budget is already spent in this run, so there is nothing to withdraw and the count
        // below reports it spent again.
        if (!spent) {
          ASSERT_EQ(WQInbWithdrawAttempts(&one, 1), NOERROR);
        }
      }
      ASSERT_EQ(WQInbBeginAttempts(&one, 1, &spent, &last), NOERROR);
      if (spent) {
        // A spent message is closed as unfinished, with the reason handed back in last. The killed
        // runs never rewrote the message, so it still holds its starting retries; that it ends in
        // 10 and not in 7 comes from the attempts counted beside it.
        ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, FALSE_, last, nullptr), NOERROR);
        WQInbFreeMessageList(&list);
        break;
      }
      ++begun;
      WQInbAbandonIndexedMessage(&m);  // killed: nothing more is stored
      WQInbFreeMessageList(&list);
    }
    EXPECT_EQ(begun, c.attempts);
    EXPECT_EQ(StoredState(inq_, id), 10);
    // Starts as TRUE_ so that the check fails if the call does not write it. The close of the
    // spent message must have dropped the record of its attempts.
    BOOL waiting = TRUE_;
    ASSERT_EQ(WQInbAttemptsWaiting(&inq_, &waiting), NOERROR);
    EXPECT_FALSE(waiting);
  }
}

TEST_F(FlowTest, ConversionIndexesOnlyNewRecipientsAndReadsTheBody) {
  const std::string body = Pattern(130000);
  const NOTEID id = MakeInbound({"a@x.test", "b@x.test", "c@x.test"}, body);
  {
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &s), NOERROR);
    // The call yields a pointer into the open message, so writing through rd changes the recipient
    // in place and the close with update stores it.
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&s, 0, &rd);
    rd->state = WQ_RCPT_CONVERTED;
    WQSGetRecipientData(&s, 1, &rd);
    rd->state = WQ_RCPT_FAILED_REASON;
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  WQSMsgList list{};
  WQMsg m{};
  OpenForConversion(id, &list, &m);
  WORD n = 0;
  WQInbGetRecipientCount(&m, &n);
  ASSERT_EQ(n, 1);
  const char* addr = nullptr;
  WORD len = 0;
  ASSERT_EQ(WQInbGetMessageRecipient(&m, 0, &addr, &len), NOERROR);
  EXPECT_EQ(std::string(addr, len), "c@x.test");
  EXPECT_NE(WQInbGetMessageRecipient(&m, 1, &addr, &len), NOERROR);

  char from[64];
  WORD fromLen = 0;
  ASSERT_EQ(WQInbGetFromItem(&m, from, sizeof from, &fromLen), NOERROR);
  EXPECT_EQ(std::string(from, fromLen), "sender@example.test");
  DWORD size = 0;
  WQInbGetBodySize(&m, &size);
  EXPECT_EQ(size, body.size());
  std::string read;
  std::vector<char> buf(8192);
  // Reading starts with state 1, and the same variable goes into every call. The bytes are
  // appended before the state is tested, because the call that reports the end may still deliver
  // some: 130000 bytes in pieces of 8192 need at least 16 calls, and the sixteenth brings the last
  // 7120.
  WORD state = 1;
  for (int guard = 0; guard < 100 && state != WQ_READ_END; ++guard) {
    DWORD got = 0;
    ASSERT_EQ(WQInbGetSMTPBody(&m, &state, buf.data(), 8192, &got), NOERROR);
    read.append(buf.data(), got);
  }
  EXPECT_EQ(read, body);
  // The stream was just read to its end, so this also shows that a finished read can be positioned
  // again.
  ASSERT_EQ(WQInbBodySeek(&m, 10, WQ_SEEK_SET), NOERROR);
  DWORD pos = 0;
  WQInbGetBodyReadPos(&m, &pos);
  EXPECT_EQ(pos, 10u);

  ASSERT_EQ(WQInbPurgeRecipient(&m, 0, 0), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, TRUE_, 0, nullptr), NOERROR);
  WQInbFreeMessageList(&list);
  // Recipient 1 failed in an earlier pass and is not indexed in this one;
  // it still counts at the final close.
  EXPECT_EQ(StoredState(inq_, id), 10);
}

// Builds sendcontrol's shared records for one next hop with one message.
struct SharedDomain {
  // The records refer to each other by handle: the domain record to its name and its first
  // message, the message record to the array of recipient entries. dr and mr are the locked
  // addresses of two of these blocks and are valid only until Free.
  HANDLE hDomain = 0, hName = 0, hMsg = 0;
  DomainRecord* dr = nullptr;
  MsgRecord* mr = nullptr;
  OutbHandlerSlot slot{};

  void Build(NOTEID msgID, WORD recipients) {
    ASSERT_EQ(OSMemAlloc(MEMTYPE_DOMAINRECORD, sizeof(DomainRecord), &hDomain), NOERROR);
    ASSERT_EQ(OSMemAlloc(MEMTYPE_DOMAINRECORD, 6, &hName), NOERROR);
    ASSERT_EQ(OSMemAlloc(MEMTYPE_DOMAINRECORD, sizeof(MsgRecord), &hMsg), NOERROR);
    dr = static_cast<DomainRecord*>(OSLockObject(hDomain));
    // Exactly six bytes without a terminating zero, so the name is only usable together with
    // DomainNameLen.
    std::memcpy(OSLockObject(hName), "x.test", 6);
    mr = static_cast<MsgRecord*>(OSLockObject(hMsg));
    dr->Handle = hDomain;
    // Stands for the lock taken on the domain record just above. WQOutbCloseMessageList is
    // expected to bring it down to 0.
    dr->OSHLock = 1;
    dr->hDomainName = hName;
    dr->DomainNameLen = 6;
    dr->Flags = WQ_NEXTHOP_DOMAIN;
    dr->hFirstMsg = hMsg;
    mr->Handle = hMsg;
    mr->TryXmit = 1;
    mr->MsgID = msgID;
    DynArray* entries = DACreate(sizeof(MsgRecipEntry), 20);
    ASSERT_NE(entries, nullptr);
    for (WORD i = 0; i < recipients; ++i) {
      MsgRecipEntry e{};
      e.RecipNum = i;
      // A state that the requeue and fail calls tested below do not set, so any state they leave
      // can be told from this starting value.
      e.RecipData.state = WQ_RCPT_DONE;
      e.RecipData.retriesLeft = 2;
      ASSERT_TRUE(DAAddEntry(&entries, &e));
    }
    // The handle is read only after the last entry is added, because DAAddEntry takes the address
    // of the pointer and so may replace the array.
    mr->hRecipEntries = entries->hSelf;
    slot.hDomainRecord = hDomain;
  }
  // Points straight into the shared array, so a test sees at once what a call on the opened
  // message wrote there.
  MsgRecipEntry* Entry(WORD i) {
    return static_cast<MsgRecipEntry*>(DAGetEntry(static_cast<DynArray*>(OSLockObject(mr->hRecipEntries)), i));
  }
  void Free() {
    // This must come first: the handle of the entries is kept in the message record, which the
    // next line frees.
    OSMemFree(mr->hRecipEntries);
    OSMemFree(hMsg);
    OSMemFree(hName);
    OSMemFree(hDomain);
  }
};

TEST_F(FlowTest, OutboundSendOverADomainRecord) {
  const NOTEID id = MakeOutbound({"a@x.test", "b@x.test"}, std::string(500, 'h'), "");
  SharedDomain d;
  d.Build(id, 2);

  WORD count = 0;
  char* name = nullptr;
  WORD nameLen = 0;
  DWORD kind = 0;
  ASSERT_EQ(WQOutbOpenMessageList(&d.slot, &count, &name, &nameLen, &kind), NOERROR);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(name, nameLen), "x.test");
  EXPECT_EQ(kind, WQ_NEXTHOP_DOMAIN);
  // Opening the list resolves the handle in the slot to the locked address, the same one that
  // Build holds.
  EXPECT_EQ(d.slot.pDomainRecord, d.dr);

  WQMsg m{};
  ASSERT_EQ(WQOutbOpenIndexedMessage(&outq_, &d.slot, 0, &m), NOERROR);
  WORD n = 0;
  WQOutbGetRecipientCount(&m, &n);
  ASSERT_EQ(n, 2);
  const char* addr = nullptr;
  WORD len = 0;
  WQSRecipData rec{};
  ASSERT_EQ(WQOutbGetMessageRecipient(&m, 1, &addr, &len, &rec), NOERROR);
  EXPECT_EQ(std::string(addr, len), "b@x.test");
  // This record comes from the queued message and not from the shared entry, which Build set to
  // WQ_RCPT_DONE.
  EXPECT_EQ(rec.state, WQ_RCPT_OUTB_NEW);

  // Empty pre-header, 500 header bytes, empty body, buffer 4096.
  std::vector<char> buf(4096);
  WORD state = 1;
  DWORD got = 0;
  ASSERT_EQ(WQOutbGetSMTPBody(&m, &state, buf.data(), 4096, &got), NOERROR);
  EXPECT_EQ(got, 500u);
  // All 500 bytes are delivered, yet the state says there is more to come, and only the next call,
  // with 0 bytes, reports the end. A caller must go by the state and not by the number of bytes.
  EXPECT_EQ(state, 2);
  ASSERT_EQ(WQOutbGetSMTPBody(&m, &state, buf.data(), 4096, &got), NOERROR);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(state, 3);
  DWORD size = 0;
  WQOutbGetBodySize(&m, &size);
  // The size covers the header as well: 500 header bytes and an empty body.
  EXPECT_EQ(size, 500u);

  // Requeue table: decrement flag and retries left.
  TIMEDATE retry{{123, 456}};
  struct Case {
    WORD retries;
    BOOL decrement;
    WORD retriesAfter;
    DWORD state;
  };
  // The state follows from the retries left after the call: none gives 4, some give 2. Counting
  // down stops at 0, so the second row stays at 0 where an unsigned 0 - 1 would wrap to 65535.
  // Without the decrement flag the 2 retries stay as they are.
  for (const Case c : {Case{1, 1, 0, 4}, Case{0, 1, 0, 4}, Case{2, 0, 2, 2}, Case{2, 1, 1, 2}}) {
    d.Entry(0)->RecipData.retriesLeft = c.retries;
    ASSERT_EQ(WQOutbRequeueRecipientExt(&m, 0, &retry, 13156, c.decrement), NOERROR);
    EXPECT_EQ(d.Entry(0)->RecipData.retriesLeft, c.retriesAfter);
    EXPECT_EQ(d.Entry(0)->RecipData.state, c.state);
    EXPECT_EQ(d.Entry(0)->RecipData.reason, 13156u);
    EXPECT_EQ(d.Entry(0)->RecipData.retryTime.Innards[1], 456u);
  }
  // Failing a recipient also clears its retries; Build had given it 2.
  ASSERT_EQ(WQOutbFailRecipient(&m, 1, 14100), NOERROR);
  EXPECT_EQ(d.Entry(1)->RecipData.state, WQ_RCPT_FAILED);
  EXPECT_EQ(d.Entry(1)->RecipData.retriesLeft, 0);
  // Only the indexes 0 and 1 exist, so the call must refuse index 2.
  EXPECT_NE(WQOutbFailRecipient(&m, 2, 1), NOERROR);
  // A failure of the whole message is noted in the message record, not in the recipients' entries.
  ASSERT_EQ(WQOutbFailIndexedMessage(&m, 14101), NOERROR);
  EXPECT_EQ(d.mr->ErrorCode, 14101u);

  ASSERT_EQ(WQOutbCloseIndexedMessage(&m), NOERROR);
  EXPECT_EQ(d.mr->Done, 1u);
  // No message left to open.
  WQMsg m2{};
  EXPECT_NE(WQOutbOpenIndexedMessage(&outq_, &d.slot, 1, &m2), NOERROR);
  ASSERT_EQ(WQOutbCloseMessageList(&d.slot), NOERROR);
  EXPECT_EQ(d.dr->OSHLock, 0u);
  // The queued document itself is unchanged: sendcontrol writes back.
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_NEW);
  d.Free();
}

TEST_F(FlowTest, ChainedReadOfThreeStreams) {
  // Pre-header from a clone, header and body across chunk boundaries.
  const std::string header = Pattern(70000, 3), body = Pattern(130000, 5), pre = "NDR text\r\n";
  const NOTEID src = MakeOutbound({"a@x.test"}, header, body);
  WQSMsgList list{};
  WORD count = 0;
  {
    // The message is marked as sent so that the house-keeping list below selects it;
    // WQCloneOutbMessage needs it opened from that list.
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, src, &s), NOERROR);
    ASSERT_EQ(WQSReplaceStatus(&s, WQ_OUTB_SENT), NOERROR);
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  ASSERT_EQ(WQOutbHKCreateMsgList(&outq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 1);
  WQMsg hk{}, clone{};
  ASSERT_EQ(WQOutbHKOpenMessage(&list, 0, &hk), NOERROR);
  ASSERT_EQ(WQCloneOutbMessage(&outq_, &hk, &clone), NOERROR);
  ASSERT_EQ(WQOutbHKAppendNDRHeader(&clone, pre.data(), static_cast<DWORD>(pre.size())), NOERROR);
  ASSERT_EQ(WQOutbAppendRecipientsList(&clone, "s@y.test", 8, "y.test", 6, "s@y.test", 8, 2, 0), NOERROR);
  ASSERT_EQ(WQCloseClonedMessage(&clone), NOERROR);
  const NOTEID cloneID = clone.wqs.image.info.noteID;
  // The source is deleted before the clone is read, so the comparison below also shows that the
  // clone has its own copy of the header and body.
  ASSERT_EQ(WQOutbHKPurgeMessage(&hk), NOERROR);
  WQOutbHKFreeMsgList(&list);

  SharedDomain d;
  d.Build(cloneID, 1);
  ASSERT_EQ(WQOutbOpenMessageList(&d.slot, &count, nullptr, nullptr, nullptr), NOERROR);
  WQMsg m{};
  ASSERT_EQ(WQOutbOpenIndexedMessage(&outq_, &d.slot, 0, &m), NOERROR);
  // The pre-header is exactly 10 bytes, so the smallest buffer is just filled by it. The whole
  // message has 10 + 70000 + 130000 = 200010 bytes, which takes at least 20001 calls with that
  // buffer, well under the loop's limit of 100000.
  for (DWORD bufSize : {DWORD(10), DWORD(4096), DWORD(65536)}) {
    std::string all;
    std::vector<char> buf(bufSize);
    WORD state = 1;
    int calls = 0;
    for (; calls < 100000; ++calls) {
      DWORD got = 0;
      ASSERT_EQ(WQOutbGetSMTPBody(&m, &state, buf.data(), bufSize, &got), NOERROR);
      all.append(buf.data(), got);
      if (state == 3) break;
      ASSERT_EQ(state, 2);
    }
    EXPECT_EQ(all, pre + header + body) << bufSize;
    // Each pass leaves all streams at their end, so every one is set back to its start before the
    // next buffer size is tried.
    for (auto& dsb : m.streams) WQSDSBSeek(&dsb, 0, WQ_SEEK_SET);
  }
  WQOutbCloseIndexedMessage(&m);
  WQOutbCloseMessageList(&d.slot);
  d.Free();
}

TEST_F(FlowTest, MoveToOutboundKeepsIdAndDeletesTheSourceOnlyAfterTheSave) {
  std::string msgID;
  const std::string body = Pattern(90000);
  const NOTEID id = MakeInbound({"a@x.test"}, body, &msgID);
  {
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &s), NOERROR);
    // An unusual value, checked in the copy at the end to show that the move carries the retries
    // over.
    s.image.info.retriesLeft = 4;
    ASSERT_EQ(WQSReplaceStatus(&s, WQ_MSG_FAILED), NOERROR);
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  WQSMsgList list{};
  WORD count = 0;
  ASSERT_EQ(WQInbHKCreateMessageList(&inq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 1);

  // A failed save of the copy leaves the inbound message where it was.
  {
    WQMsg src{}, copy{};
    ASSERT_EQ(WQInbHKOpenMessage(&list, 0, &src), NOERROR);
    ASSERT_EQ(WQMoveInbMsgToOutbQueue(&inq_, &outq_, &src, &copy), NOERROR);
    ASSERT_EQ(ZDBDbClose(outq_.hDB), NOERROR);  // the save cannot reach its database
    EXPECT_NE(WQCloseMovedMessage(&copy), NOERROR);
    EXPECT_EQ(WQDiscardMovedMessage(&copy), NOERROR);
    // Discarding the copy also closes the source's note without deleting it, which is why the same
    // list entry can be opened again for the second try.
    EXPECT_EQ(src.wqs.hNote, NULLHANDLE);
    EXPECT_EQ(StoredState(inq_, id), WQ_MSG_FAILED);
    // The queue was closed to force the failure and must be open again before the second move.
    ASSERT_EQ(WQOutbOpenMessageQueue(&outq_), NOERROR);
  }
  // A successful move: the copy is saved, then the source deleted.
  WQMsg src{}, copy{};
  ASSERT_EQ(WQInbHKOpenMessage(&list, 0, &src), NOERROR);
  ASSERT_EQ(WQMoveInbMsgToOutbQueue(&inq_, &outq_, &src, &copy), NOERROR);
  EXPECT_EQ(StoredState(inq_, id), WQ_MSG_FAILED);  // not yet deleted
  ASSERT_EQ(WQOutbAppendRecipientsList(&copy, "s@y.test", 8, "y.test", 6, "s@y.test", 8, 2, 0), NOERROR);
  ASSERT_EQ(WQOutbAddFromItem(&copy, "", 0), NOERROR);
  ASSERT_EQ(WQCloseMovedMessage(&copy), NOERROR);
  // StoredState gives -1 for a message that is no longer in the queue. The move alone left the
  // source in place; closing the copy is the step that deletes it.
  EXPECT_EQ(StoredState(inq_, id), -1);
  WQInbHKFreeMessageList(&list);

  const NOTEID moved = copy.wqs.image.info.noteID;
  EXPECT_EQ(StoredState(outq_, moved), WQ_OUTB_NEW);
  WQSMsg s{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, moved, &s), NOERROR);
  EXPECT_EQ(s.image.msgType, WQ_MSGTYPE_EXTENDED);
  EXPECT_EQ(s.image.info.originator, WQ_ORIG_SMTP);
  EXPECT_EQ(s.image.info.retriesLeft, 4);
  // The source had one recipient and one was appended to the copy, so a count of 1 shows that
  // inbound recipients are not carried over and must be added by the caller.
  EXPECT_EQ(s.image.info.recipCount, 1);
  char idText[64] = {};
  WORD len = 0;
  WQSGetDataBlock(&s, WQ_ITEM_MSGID, idText, 63, &len);
  EXPECT_EQ(std::string(idText, len), msgID);
  WQSDataStreamBlock dsb{};
  ASSERT_EQ(WQSOpenDataStreamBlock(&s, WQ_STREAM_BODY, &dsb), NOERROR);
  EXPECT_EQ(WQSGetSizeOfDataStreamBlock(&dsb), body.size());
  WQSCloseDataStreamBlock(&dsb);
  WQSCloseMsg(&s);
}

// A body of several MB (its chunks then kept out of memory): read back in
// odd pieces and from the middle, after a conversion pass saved the message
// over itself, and from its copy in the outbound queue.  Every 16 bytes
// name their own offset, so a misplaced piece shows.
TEST_F(FlowTest, ALargeBodyReadsBackWholeAfterItsMessageIsSavedAndMoved) {
  std::string body;
  char line[17];
  for (std::size_t at = 0; body.size() < 3'000'000; at += 16) {
    // Fifteen digits and a newline make the 16 bytes; the seventeenth place in the buffer holds
    // the terminating zero. The loop ends after 187500 lines with exactly 3000000 bytes.
    std::snprintf(line, sizeof line, "%015zu\n", at);
    body += line;
  }
  auto readAll = [&](auto read) {
    std::string got;
    // With 8191 bytes per piece the cuts fall at changing places within the 16-byte lines. The
    // body needs at least 367 calls, well within the guard of 1000.
    std::vector<char> buf(8191);
    WORD state = 1;
    for (int guard = 0; guard < 1000 && state != WQ_READ_END; ++guard) {
      DWORD n = 0;
      EXPECT_EQ(read(&state, buf.data(), static_cast<DWORD>(buf.size()), &n), NOERROR);
      got.append(buf.data(), n);
    }
    return got;
  };
  const NOTEID id = MakeInbound({"a@x.test"}, body);
  WQSMsgList list{};
  {
    WQMsg m{};
    OpenForConversion(id, &list, &m);
    auto inb = [&](WORD* st, char* b, DWORD n, DWORD* got) { return WQInbGetSMTPBody(&m, st, b, n, got); };
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MB.
    EXPECT_TRUE(readAll(inb) == body);
    // The offset is not a multiple of 16: it lies 7 bytes into the line that starts at 1234560.
    // readAll begins again with state 1, which does not rewind the stream, so the read goes on
    // from the place set here.
    ASSERT_EQ(WQInbBodySeek(&m, 1'234'567, WQ_SEEK_SET), NOERROR);
    EXPECT_TRUE(readAll(inb) == body.substr(1'234'567));
    ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, TRUE_, 0, nullptr), NOERROR);
    WQInbFreeMessageList(&list);
  }
  WORD count = 0;
  ASSERT_EQ(WQInbHKCreateMessageList(&inq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 1);
  WQMsg src{}, copy{};
  ASSERT_EQ(WQInbHKOpenMessage(&list, 0, &src), NOERROR);
  ASSERT_EQ(WQMoveInbMsgToOutbQueue(&inq_, &outq_, &src, &copy), NOERROR);
  ASSERT_EQ(WQOutbAppendRecipientsList(&copy, "s@y.test", 8, "y.test", 6, "s@y.test", 8, 2, 0), NOERROR);
  ASSERT_EQ(WQOutbAddFromItem(&copy, "", 0), NOERROR);
  ASSERT_EQ(WQCloseMovedMessage(&copy), NOERROR);
  WQInbHKFreeMessageList(&list);

  WQSMsg s{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, copy.wqs.image.info.noteID, &s), NOERROR);
  WQSDataStreamBlock dsb{};
  ASSERT_EQ(WQSOpenDataStreamBlock(&s, WQ_STREAM_BODY, &dsb), NOERROR);
  auto outb = [&](WORD* st, char* b, DWORD n, DWORD* got) { return WQSGetDataStreamBlock(&s, &dsb, st, b, n, got); };
  EXPECT_TRUE(readAll(outb) == body);
  WQSCloseDataStreamBlock(&dsb);
  WQSCloseMsg(&s);
}

TEST_F(FlowTest, RelayWithoutPurgeKeepsTheSourceOpen) {
  const NOTEID id = MakeInbound({"far@other.test"}, "body");
  WQSMsgList list{};
  WQMsg m{}, copy{};
  OpenForConversion(id, &list, &m);
  // With these flags, closing the copy neither deletes nor closes the source, unlike
  // WQMoveInbMsgToOutbQueue. The conversion can therefore go on with m, settle its recipient and
  // close it in the usual way.
  ASSERT_EQ(WQMoveInbMsgToOutbQueueExt(&inq_, &outq_, &m, FALSE_, TRUE_, &copy), NOERROR);
  ASSERT_EQ(WQOutbAppendRecipientsList(&copy, "far@other.test", 14, "other.test", 10, "far@other.test", 14, 2, 0),
            NOERROR);
  ASSERT_EQ(WQCloseMovedMessage(&copy), NOERROR);
  EXPECT_NE(m.wqs.hNote, NULLHANDLE);
  ASSERT_EQ(WQInbPurgeRecipient(&m, 0, 0), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, TRUE_, 0, nullptr), NOERROR);
  WQInbFreeMessageList(&list);
  EXPECT_EQ(StoredState(inq_, id), WQ_INB_CONVERTED);
  EXPECT_EQ(StoredState(outq_, copy.wqs.image.info.noteID), WQ_OUTB_NEW);
}

TEST_F(FlowTest, HouseKeepingIndexStateViewPurgeAndRequeue) {
  // A message whose recipients are in states 3, 4 and 9.
  const NOTEID id = MakeOutbound({"a@x.test", "b@x.test", "c@x.test"}, "H: v\r\n", "b");
  // A non-delivery request with three recipients.
  WQMsg ndr{};
  ASSERT_EQ(WQOutbCreateMessage(&outq_, &ndr), NOERROR);
  const std::string longText(600, 'e');
  ASSERT_EQ(WQOutbSetNDRInfoExt(&ndr, 55, 14050, longText.c_str(), TRUE_), NOERROR);
  for (const char* r : {"p@x.test", "q@x.test", "r@x.test"})
    ASSERT_EQ(WQOutbAppendRecipientsList(&ndr, r, 8, "x.test", 6, r, 8, 0, 14050), NOERROR);
  ASSERT_EQ(WQOutbCloseMessage(&ndr), NOERROR);
  const NOTEID ndrID = ndr.wqs.image.info.noteID;
  {
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &s), NOERROR);
    // The state view counts 4 and 9 as failed but not 3, so the index expected below is 1 and 2.
    const DWORD states[3] = {3, 4, 9};
    for (WORD i = 0; i < 3; ++i) {
      WQSRecipData* rd = nullptr;
      WQSGetRecipientData(&s, i, &rd);
      rd->state = states[i];
      rd->reason = 100 + i;
    }
    ASSERT_EQ(WQSReplaceStatus(&s, WQ_OUTB_SOMEFAILED), NOERROR);
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  WQSMsgList list{};
  WORD count = 0;
  ASSERT_EQ(WQOutbHKCreateMsgList(&outq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 2);
  for (WORD i = 0; i < count; ++i) {
    WQMsg m{};
    ASSERT_EQ(WQOutbHKOpenMessage(&list, i, &m), NOERROR);
    msg_state_block_t st{};
    ASSERT_EQ(WQOutbHKGetMessageState(&m, &st), NOERROR);
    std::vector<WORD> index;
    for (WORD k = 0; k < st.failedCount; ++k) index.push_back(*static_cast<WORD*>(DAGetEntry(st.failedIndex, k)));
    // The two messages are told apart by id, so the loop does not depend on their order in the
    // list.
    if (list.table[i] == ndrID) {
      EXPECT_EQ(st.state, WQ_MSG_FAILED);
      EXPECT_EQ(st.wOriginator, WQ_ORIG_OUTBOUND);
      EXPECT_EQ(st.ndrReason, 14050);
      EXPECT_EQ(st.origNoteID, 55u);
      EXPECT_FALSE(st.deliveryReport);
      // The text of 600 characters is cut to 511.
      EXPECT_EQ(std::strlen(st.errText), 511u);
      EXPECT_EQ(index, (std::vector<WORD>{0, 1, 2}));
      WQHKRecipientInfo ri{};
      ASSERT_EQ(WOutbHKGetRecipientInfo(&m, 2, &ri), NOERROR);
      EXPECT_EQ(std::string(ri.text, ri.textLen), "r@x.test");
      EXPECT_EQ(ri.state, WQ_RCPT_FAILED_REASON);
      ASSERT_EQ(WQOutbHKPurgeMessage(&m), NOERROR);
    } else {
      EXPECT_EQ(st.state, WQ_OUTB_SOMEFAILED);
      EXPECT_TRUE(st.traceReport);
      EXPECT_EQ(st.errText[0], '\0');
      EXPECT_EQ(index, (std::vector<WORD>{1, 2}));
      WQHKRecipientInfo ri{};
      ASSERT_EQ(WOutbHKGetRecipientInfo(&m, 1, &ri), NOERROR);
      EXPECT_EQ(std::string(ri.text, ri.textLen), "orig-b@x.test");
      EXPECT_EQ(ri.reason, 101);
      ASSERT_EQ(WOutbHKSetRecipientState(&m, 1, WQ_RCPT_DONE), NOERROR);
      // Stores the recipient state set just before together with the new message state. The checks
      // further down reopen the message and find both, with the recipient's reason 101 and its
      // next hop kind unchanged.
      ASSERT_EQ(WQOutbHKReQueueMessage(&m, WQ_MSG_DEAD), NOERROR);
    }
  }
  WQOutbHKFreeMsgList(&list);
  EXPECT_EQ(StoredState(outq_, ndrID), -1);
  EXPECT_EQ(StoredState(outq_, id), WQ_MSG_DEAD);
  WQSMsg s{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &s), NOERROR);
  WQRecipient r{};
  ASSERT_EQ(WQSGetRecipient(&s, 1, &r), NOERROR);
  EXPECT_EQ(r.data.state, WQ_RCPT_DONE);
  EXPECT_EQ(r.data.reason, 101u);
  EXPECT_EQ(r.data.nextHopKind, WQ_NEXTHOP_DOMAIN);
  EXPECT_EQ(s.image.info.retriesLeft, 0);
  WQSCloseMsg(&s);

  ASSERT_EQ(WQOutbHKCreateDeadMsgList(&outq_, &list, &count), NOERROR);
  EXPECT_EQ(count, 1);
  WQOutbHKFreeMsgList(&list);
  // An empty selection: count 0, no table, freeing is harmless.
  ASSERT_EQ(WQOutbHKCreateWaitingMsgList(&outq_, &list, &count), NOERROR);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list.hTable, NULLHANDLE);
  EXPECT_EQ(WQOutbHKFreeMsgList(&list), NOERROR);
}

TEST_F(FlowTest, InboundNextHopItem) {
  const NOTEID id = MakeInbound({"a@x.test"}, "b");
  WQSMsgList list{};
  WORD count = 0;
  WQMsg m{};
  OpenForConversion(id, &list, &m);
  ASSERT_EQ(WQInbPurgeRecipient(&m, 0, 14001), NOERROR);
  ASSERT_EQ(WQInbAppendNextHop(&m, "back.test", 9), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, TRUE_, 0, nullptr), NOERROR);
  WQInbFreeMessageList(&list);
  ASSERT_EQ(WQInbHKCreateMessageList(&inq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(WQInbHKOpenMessage(&list, 0, &m), NOERROR);
  // WQInbHKGetNHE is given no buffer size, so the caller must provide enough room for the stored
  // name.
  char buf[256];
  WORD len = 0;
  ASSERT_EQ(WQInbHKGetNHE(&m, buf, &len), NOERROR);
  EXPECT_EQ(std::string(buf, len), "back.test");
  WQHKRecipientInfo ri{};
  ASSERT_EQ(WInbHKGetRecipientInfo(&m, 0, &ri), NOERROR);
  EXPECT_EQ(std::string(ri.text, ri.textLen), "a@x.test");
  EXPECT_EQ(ri.state, WQ_RCPT_FAILED_REASON);
  ASSERT_EQ(WQInbHKPurgeMessage(&m), NOERROR);
  WQInbHKFreeMessageList(&list);
}

TEST_F(FlowTest, SelectionKeepsTheLeastRecentlyModifiedFirst) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(MakeInbound({"a@x.test"}, "b"));
  EXPECT_EQ(ListIDs(WQInbCreateMessageList, inq_), ids);
  // Requeueing the first in the same state moves it behind the others, so
  // it cannot starve them.
  WQSMsgList list{};
  WQMsg m{};
  WORD count = 0;
  ASSERT_EQ(WQInbCreateMessageList(&inq_, &list, &count), NOERROR);
  ASSERT_EQ(WQInbOpenIndexedMessage(&list, 0, &m), NOERROR);
  ASSERT_EQ(WQInbCloseIndexedMessageExt(&m, FALSE_, 0, nullptr), NOERROR);  // 10: no retries
  WQInbFreeMessageList(&list);
  EXPECT_EQ(ListIDs(WQInbCreateMessageList, inq_), (std::vector<NOTEID>{ids[1], ids[2]}));
  {
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, ids[1], &s), NOERROR);
    // Nothing was changed, but the save alone counts as a modification and puts ids[1] behind
    // ids[2].
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  EXPECT_EQ(ListIDs(WQInbCreateMessageList, inq_), (std::vector<NOTEID>{ids[2], ids[1]}));
}

// The conversion list keeps the notes it opened for the time test, and the
// conversion's open takes them instead of reading them again: a change
// stored after the list was made is not seen through a kept note, and is
// seen through an entry whose note was not kept (queued text beyond
// WQ_LIST_OPEN_BYTES) or was taken already (an open after a requeue).
// Notes not taken are closed with the list.
TEST_F(FlowTest, ConversionListKeepsTheNotesItOpenedForTheConversion) {
  // Counting the bodies alone, "small 1" takes 7 bytes and this one all but 10 of the limit, which
  // leaves 3. That is too little for the 7 bytes of "small 2".
  const std::string big(WQ_LIST_OPEN_BYTES - 10, 'x');
  const std::vector<NOTEID> ids = {MakeInbound({"a@x.test"}, "small 1"), MakeInbound({"a@x.test"}, big),
                                   MakeInbound({"a@x.test"}, "small 2"), MakeInbound({"a@x.test"}, "small 3")};
  WQSMsgList list{};
  WORD count = 0;
  ASSERT_EQ(WQInbCreateMessageList(&inq_, &list, &count), NOERROR);
  ASSERT_EQ(count, 4);
  ASSERT_NE(list.notes, nullptr);
  // The big one fits alone; the small one after it no more.
  EXPECT_EQ(std::vector<bool>({list.notes[0] != 0, list.notes[1] != 0, list.notes[2] != 0, list.notes[3] != 0}),
            std::vector<bool>({true, true, false, false}));
  for (NOTEID id : ids) {
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &s), NOERROR);
    // Stored after the list was made, so a 9 read below means the message came from the queue, and
    // any other value that it came from a kept note.
    s.image.info.retriesLeft = 9;
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  // Each call opens the entry and abandons it. A kept note is used up by this, so a second call
  // for the same index has to read the queue.
  auto retriesOf = [&](WORD index) {
    WQMsg m{};
    EXPECT_EQ(WQInbOpenIndexedMessage(&list, index, &m), NOERROR);
    const WORD r = m.wqs.image.info.retriesLeft;
    EXPECT_EQ(WQInbAbandonIndexedMessage(&m), NOERROR);
    return r;
  };
  const WORD before = retriesOf(0);
  // The whole test rests on this: if the original value were 9 too, a kept note could not be told
  // from a fresh read.
  EXPECT_NE(before, 9);
  EXPECT_EQ(list.notes[0], NULLHANDLE);
  EXPECT_EQ(retriesOf(0), 9);  // taken already: read from the queue
  EXPECT_EQ(retriesOf(1), before);
  EXPECT_EQ(retriesOf(2), 9);
  // Entry 3 was never opened: its note is closed with the list.
  EXPECT_EQ(WQInbFreeMessageList(&list), NOERROR);
  EXPECT_EQ(list.notes, nullptr);
}

TEST_F(FlowTest, SelectionKeepsAtMostOneHundred) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(MakeOutbound({"a@x.test"}, "h", "b"));
  const auto listed = ListIDs(WQOutbHKCreateWaitingMsgList, outq_);
  ASSERT_EQ(listed.size(), 100u);
  // The hundred kept are the oldest of the 150, in the order they were made.
  EXPECT_EQ(listed, std::vector<NOTEID>(ids.begin(), ids.begin() + 100));
  // sendcontrol's own selection with a larger maximum.
  WQSMsgList list{};
  WORD count = 0;
  // The limit of one hundred belongs to the house-keeping call and not to the selection itself:
  // with a larger maximum all 150 are listed.
  ASSERT_EQ(WQSCreateMsgList(&outq_, 65406, WQS_SELECT_FORMULA, WQ_FORMULA_OUTB_WAITING, &list, &count), NOERROR);
  EXPECT_EQ(count, 150);
  WQSCloseMsgList(&list);
}

}  // namespace

namespace {

class ViewSelectionTest : public wqtest::WQEnv {};

TEST_F(ViewSelectionTest, SelectionByViewTakesItsFirstEntries) {
  // A view over the new inbound messages, keyed by message id.
  HANDLE view = NULLHANDLE;
  ASSERT_EQ(ZDBNoteCreate(inq_.hDB, &view), NOERROR);
  const WORD viewClass = NOTE_CLASS_VIEW;
  ZDBNoteSetInfo(view, _NOTE_CLASS, &viewClass);
  // The title holds a name and an alias separated by a bar. The calls below find the view by
  // either one, first by "($New)" and then by "New".
  ASSERT_EQ(ZDBItemSetText(view, "$TITLE", "New|($New)", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBItemSetText(view, "$SelectionFormula", "WQMsgStatus = 6", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBItemCreateTextList(view, "$KeyItems", "WQMsgID", 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(view, 0), NOERROR);
  ZDBNoteClose(view);

  WQSMsgList list{};
  WORD count = 0;
  // An empty view is reported as an error of its own, while an empty selection by formula succeeds
  // with a count of 0. In both cases no table is allocated.
  EXPECT_EQ(WQSCreateMsgList(&inq_, 2, WQS_SELECT_VIEW, "($New)", &list, &count), ERR_WQ_VIEW_EMPTY);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list.hTable, NULLHANDLE);

  std::vector<NOTEID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(MakeInbound({"a@x.test"}, "b"));
  // The messages were stored after the view was created and still appear in it. The maximum of 2
  // cuts the three entries short.
  ASSERT_EQ(WQSCreateMsgList(&inq_, 2, WQS_SELECT_VIEW, "New", &list, &count), NOERROR);
  ASSERT_EQ(count, 2);
  // The view is sorted by message id and not by creation, so the test does not fix which two are
  // taken, only that they are different and among the three.
  for (WORD i = 0; i < count; ++i) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), list.table[i]), ids.end());
  }
  EXPECT_NE(list.table[0], list.table[1]);
  WQSCloseMsgList(&list);
  EXPECT_NE(WQSCreateMsgList(&inq_, 2, WQS_SELECT_VIEW, "NoSuchView", &list, &count), NOERROR);
}

}  // namespace
