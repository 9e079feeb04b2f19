// The domain list in one process: loading from the outbound queue, the
// choice of a next hop, a simulated worker filing outcomes through the work
// queue's send calls, and the write-back with its final message states.
// After every write-back no recipient of a message in state 3 or 5 may be
// waiting (state 1 or 2).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wq_test_env.h"
#include "osc_domainlist.h"
#include "timedate.h"
#include "zdbitem.h"
#include "zdbnote.h"

namespace {

// What the simulated worker does with one recipient entry.
using Outcome = std::function<void(WQMsg* m, WORD i, const std::string& addr)>;

class DomainListTest : public wqtest::WQEnv {
 protected:
  void SetUp() override {
    WQEnv::SetUp();
    ASSERT_EQ(WQOutbInitDomainList(&outq_, &list_), NOERROR);
    inited_ = true;
  }
  void TearDown() override {
    if (inited_) {
      EXPECT_EQ(WQOutbTermDomainList(&list_), NOERROR);
    }
    WQEnv::TearDown();
  }

  // An outbound message whose recipients name their next hop directly.
  NOTEID Make(const std::vector<std::pair<std::string, std::string>>& recips, WORD retries = 3) {
    WQMsg m{};
    EXPECT_EQ(WQOutbCreateMessage(&outq_, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQOutbSetMsgIDStr(&m, &id), NOERROR);
    EXPECT_EQ(WQOutbAddFromItem(&m, "from@example.test", 17), NOERROR);
    EXPECT_EQ(WQInbOutbSetMessageInfo(&m, 77, 0, 0, 0, retries, 0), NOERROR);
    for (const auto& [addr, hop] : recips)
      EXPECT_EQ(WQOutbAppendRecipientsList(&m, addr.data(), static_cast<WORD>(addr.size()), hop.data(),
                                           static_cast<WORD>(hop.size()), addr.data(), static_cast<WORD>(addr.size()),
                                           WQ_NEXTHOP_DOMAIN, 0),
                NOERROR);
    EXPECT_EQ(WQOutbAppendSMTPBody(&m, "Subject: x\r\n\r\nhello\r\n", 21), NOERROR);
    EXPECT_EQ(WQOutbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  // Chooses the next hop and sends it as a worker would, applying the
  // outcome to every entry.  Returns the chosen next-hop name ("" for none).
  std::string Dispatch(const Outcome& outcome, bool closeList = true, HANDLE* chosen = nullptr) {
    HANDLE h = NULLHANDLE;
    char* name = nullptr;
    WORD len = 0;
    if (WQOutbGetSafeMessageListHandle(&list_, &h, &name, &len) != NOERROR) return "";
    std::string hop(name, len);
    if (chosen) *chosen = h;
    OutbHandlerSlot slot{};
    slot.hDomainRecord = h;
    WORD count = 0;
    char* n2 = nullptr;
    WORD l2 = 0;
    DWORD kind = 0;
    EXPECT_EQ(WQOutbOpenMessageList(&slot, &count, &n2, &l2, &kind), NOERROR);
    for (WORD k = 0; k < count; ++k) {
      WQMsg m{};
      EXPECT_EQ(WQOutbOpenIndexedMessage(&outq_, &slot, k, &m), NOERROR);
      WORD rc = 0;
      WQOutbGetRecipientCount(&m, &rc);
      for (WORD i = 0; i < rc; ++i) {
        const char* a = nullptr;
        WORD al = 0;
        EXPECT_EQ(WQOutbGetMessageRecipient(&m, i, &a, &al, nullptr), NOERROR);
        outcome(&m, i, std::string(a, al));
      }
      EXPECT_EQ(WQOutbCloseIndexedMessage(&m), NOERROR);
    }
    if (closeList) {
      EXPECT_EQ(WQOutbCloseMessageList(&slot), NOERROR);
    }
    return hop;
  }

  static MsgRecipEntry* E(WQMsg* m, WORD i) { return static_cast<MsgRecipEntry*>(DAGetEntry(m->recipIndex, i)); }
  static Outcome Sent() {
    return [](WQMsg* m, WORD i, const std::string&) { E(m, i)->RecipData.state = WQ_RCPT_DONE; };
  }

  STATUS Refresh() { return WQOutbUpdateDomainList(&list_); }

  std::vector<WQSRecipData> Recips(NOTEID id) {
    std::vector<WQSRecipData> out;
    WQSMsg s{};
    EXPECT_EQ(WQSOpenMsgByMsgID(&outq_, id, &s), NOERROR);
    for (WORD i = 0; i < WQSGetRecipientCount(&s); ++i) {
      WQSRecipData* rd = nullptr;
      WQSGetRecipientData(&s, i, &rd);
      out.push_back(*rd);
    }
    WQSCloseMsg(&s);
    return out;
  }

  // No recipient of a finished message is still waiting.
  void CheckInvariant(NOTEID id) {
    const long st = StoredState(outq_, id);
    if (st != WQ_OUTB_SENT && st != WQ_OUTB_SOMEFAILED) return;
    for (const WQSRecipData& r : Recips(id)) {
      EXPECT_NE(r.state, WQ_RCPT_OUTB_NEW) << "message " << id << " in state " << st;
      EXPECT_NE(r.state, WQ_RCPT_RETRY) << "message " << id << " in state " << st;
    }
  }

  DomainList list_{};
  bool inited_ = false;
};

TEST_F(DomainListTest, TwoNextHopsFinishAfterBoth) {
  const NOTEID id = Make({{"a@one.test", "one.test"}, {"b@two.test", "two.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_HELD);
  EXPECT_EQ(WQDomainRecordCount(&list_), 2u);
  EXPECT_FALSE(Dispatch(Sent()).empty());
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_HELD) << "one next hop is still waiting";
  EXPECT_FALSE(Dispatch(Sent()).empty());
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SENT);
  for (const WQSRecipData& r : Recips(id)) EXPECT_EQ(r.state, WQ_RCPT_DONE);
  EXPECT_EQ(WQDomainRecordCount(&list_), 0u) << "finished records are dropped";
  EXPECT_EQ(WQLoadedMsgCount(&list_), 0u) << "finished messages leave the table";
}

TEST_F(DomainListTest, OutcomesPerRecipient) {
  // One message, three recipients on one next hop: sent, failed, deferred.
  const NOTEID id = Make({{"ok@h.test", "h.test"}, {"bad@h.test", "h.test"}, {"later@h.test", "h.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  TIMEDATE later;
  OSCurrentTIMEDATE(&later);
  TimeDateIncrement(&later, 360000);
  ASSERT_EQ(Dispatch([&](WQMsg* m, WORD i, const std::string& a) {
              if (a == "ok@h.test") E(m, i)->RecipData.state = WQ_RCPT_DONE;
              if (a == "bad@h.test") WQOutbFailRecipient(m, i, 13227);
              if (a == "later@h.test") WQOutbRequeueRecipientExt(m, i, &later, 13226, TRUE_);
            }),
            "h.test");
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING) << "the deferred record waits for its time";
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_HELD);
  auto r = Recips(id);
  EXPECT_EQ(r[0].state, WQ_RCPT_DONE);
  EXPECT_EQ(r[1].state, WQ_RCPT_FAILED);
  EXPECT_EQ(r[1].reason, 13227u);
  EXPECT_EQ(r[2].state, WQ_RCPT_RETRY);
  EXPECT_EQ(r[2].reason, 13226u);
  EXPECT_EQ(TimeDateCompare(&r[2].retryTime, &later), 0);
  EXPECT_EQ(Dispatch(Sent()), "") << "nothing eligible before the retry time";

  // A new message for the same next hop takes the deferred one along; the
  // retry sends only to the deferred recipient.
  const NOTEID id2 = Make({{"new@h.test", "h.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  std::vector<std::string> tried;
  ASSERT_EQ(Dispatch([&](WQMsg* m, WORD i, const std::string& a) {
              if (E(m, i)->RecipData.state != OSC_RCPT_HELD) return;
              tried.push_back(a);
              E(m, i)->RecipData.state = WQ_RCPT_DONE;
            }),
            "h.test");
  EXPECT_EQ(tried, (std::vector<std::string>{"new@h.test", "later@h.test"}));
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SOMEFAILED);
  EXPECT_EQ(StoredState(outq_, id2), WQ_OUTB_SENT);
  r = Recips(id);
  EXPECT_EQ(r[0].state, WQ_RCPT_DONE);
  EXPECT_EQ(r[1].state, WQ_RCPT_FAILED);
  EXPECT_EQ(r[2].state, WQ_RCPT_DONE);
  CheckInvariant(id);
  CheckInvariant(id2);
}

TEST_F(DomainListTest, DeferredThenDeliveredEndsAllSent) {
  const NOTEID id = Make({{"a@h.test", "h.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  Dispatch([&](WQMsg* m, WORD i, const std::string&) { WQOutbRequeueRecipientExt(m, i, &now, 13226, TRUE_); });
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING) << "retry time reached";
  Dispatch(Sent());
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SENT);
}

TEST_F(DomainListTest, UntriedRecipientsAreHeldWithoutCountingARetry) {
  const NOTEID id = Make({{"a@h.test", "h.test"}, {"b@h.test", "h.test"}}, 2);
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  // The worker sent nothing (its list ended early): nothing is delivered.
  Dispatch([](WQMsg*, WORD, const std::string&) {});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING) << "untried mail is eligible again at once";
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_HELD);
  for (const WQSRecipData& r : Recips(id)) {
    EXPECT_EQ(r.state, WQ_RCPT_OUTB_NEW);
    EXPECT_EQ(r.retriesLeft, 2u);
  }
  Dispatch(Sent());
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SENT);
}

TEST_F(DomainListTest, InFlightRecipientsOfALostWorkerAreRetriedCounted) {
  const NOTEID id = Make({{"a@h.test", "h.test"}, {"b@h.test", "h.test"}}, 2);
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  HANDLE h = NULLHANDLE;
  // The worker died after RCPT of a was accepted; it never closed its list.
  Dispatch([](WQMsg* m, WORD i, const std::string& a) {
    if (a == "a@h.test") E(m, i)->RecipData.state = OSC_RCPT_INFLIGHT;
  }, false, &h);
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING) << "a marked next hop is not chosen again";
  ASSERT_EQ(WQOutbReleaseDomainRecord(&list_, h), NOERROR);
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  auto r = Recips(id);
  EXPECT_EQ(r[0].state, WQ_RCPT_RETRY);
  EXPECT_EQ(r[0].retriesLeft, 1u);
  EXPECT_EQ(r[1].state, WQ_RCPT_OUTB_NEW);
  std::vector<std::string> tried;
  Dispatch([&](WQMsg* m, WORD i, const std::string& a) {
    tried.push_back(a);
    E(m, i)->RecipData.state = WQ_RCPT_DONE;
  });
  EXPECT_EQ(tried.size(), 2u);
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SENT);
}

TEST_F(DomainListTest, MessageFailureAndExhaustedRetries) {
  struct Case {
    const char* what;
    WORD retries;
    Outcome outcome;
  };
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  const Case cases[] = {
      {"whole message failed", 3, [](WQMsg* m, WORD, const std::string&) { WQOutbFailIndexedMessage(m, 13161); }},
      {"deferred without retries left", 1,
       [&](WQMsg* m, WORD i, const std::string&) { WQOutbRequeueRecipientExt(m, i, &now, 13226, TRUE_); }},
  };
  for (const Case& c : cases) {
    const NOTEID id = Make({{"a@h.test", "h.test"}, {"b@h.test", "h.test"}}, c.retries);
    ASSERT_EQ(Refresh(), WQ_MAIL_PENDING) << c.what;
    Dispatch(c.outcome);
    EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING) << c.what;
    EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SOMEFAILED) << c.what;
    for (const WQSRecipData& r : Recips(id)) EXPECT_EQ(r.state, WQ_RCPT_FAILED) << c.what;
    CheckInvariant(id);
  }
}

TEST_F(DomainListTest, InvalidRecipientFailsTheMessageWithoutHoldingIt) {
  const NOTEID id = Make({{"a@h.test", "h.test"}, {"b@nowhere.test", ""}});
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SOMEFAILED);
  for (const WQSRecipData& r : Recips(id)) {
    EXPECT_EQ(r.reason, 13301u);
    EXPECT_EQ(r.state, WQ_RCPT_FAILED);
  }
  EXPECT_EQ(WQDomainRecordCount(&list_), 0u);
}

TEST_F(DomainListTest, RecipientsFinishedBeforeLoadDoNotKeepTheMessageOpen) {
  // A message back in state 1 with one recipient delivered and one failed
  // earlier and one still new: only the new one is loaded and counted.
  const NOTEID id = Make({{"a@h.test", "h.test"}, {"b@h.test", "h.test"}, {"c@h.test", "h.test"}});
  {
    WQSMsg s{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&outq_, id, &s), NOERROR);
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&s, 0, &rd);
    rd->state = WQ_RCPT_DONE;
    WQSGetRecipientData(&s, 1, &rd);
    rd->state = WQ_RCPT_FAILED;
    s.recipsChanged = TRUE_;
    ASSERT_EQ(WQSCloseMsgAndUpdate(&s), NOERROR);
  }
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  std::vector<std::string> tried;
  Dispatch([&](WQMsg* m, WORD i, const std::string& a) {
    tried.push_back(a);
    E(m, i)->RecipData.state = WQ_RCPT_DONE;
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"c@h.test"}));
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SOMEFAILED) << "the earlier failure shows in the final state";
  CheckInvariant(id);
}

TEST_F(DomainListTest, MarkedNextHopGetsASecondRecordAndRestartReleasesHeldMessages) {
  const NOTEID id1 = Make({{"a@h.test", "h.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  HANDLE h = NULLHANDLE;
  char* name = nullptr;
  WORD len = 0;
  ASSERT_EQ(WQOutbGetSafeMessageListHandle(&list_, &h, &name, &len), NOERROR);
  const NOTEID id2 = Make({{"b@h.test", "h.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(WQDomainRecordCount(&list_), 2u) << "new mail for a dispatched next hop forms a second record";
  EXPECT_EQ(StoredState(outq_, id1), WQ_OUTB_HELD);
  EXPECT_EQ(StoredState(outq_, id2), WQ_OUTB_HELD);
  // A new controller (this one never ended) finds both held and resets them.
  DomainList other{};
  ASSERT_EQ(WQOutbInitDomainList(&outq_, &other), NOERROR);
  EXPECT_EQ(StoredState(outq_, id1), WQ_OUTB_NEW);
  EXPECT_EQ(StoredState(outq_, id2), WQ_OUTB_NEW);
  EXPECT_EQ(WQOutbTermDomainList(&other), NOERROR);
  ASSERT_EQ(WQOutbReleaseDomainRecord(&list_, h), NOERROR);
}

TEST_F(DomainListTest, NextHopsThatNoWorkerHoldsAreChosenFirst) {
  // h1.test's bucket comes before h2.test's (byte sums 647 and 648).
  ASSERT_LT(WQHashString("h1.test", 7), WQHashString("h2.test", 7));
  Make({{"a@h1.test", "h1.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  HANDLE held = NULLHANDLE;
  char* name = nullptr;
  WORD len = 0;
  ASSERT_EQ(WQOutbGetSafeMessageListHandle(&list_, &held, &name, &len), NOERROR);
  EXPECT_EQ(std::string(name, len), "h1.test");
  Make({{"b@h1.test", "h1.test"}});
  Make({{"c@h2.test", "h2.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  // h1.test's second record waits while a worker holds h1.test and
  // h2.test has none; with every other hop held it is chosen too.
  std::vector<HANDLE> marked{held};
  for (const char* want : {"h2.test", "h1.test"}) {
    HANDLE h = NULLHANDLE;
    ASSERT_EQ(WQOutbGetSafeMessageListHandle(&list_, &h, &name, &len), NOERROR);
    EXPECT_EQ(std::string(name, len), want);
    marked.push_back(h);
  }
  HANDLE none = NULLHANDLE;
  EXPECT_EQ(WQOutbGetSafeMessageListHandle(&list_, &none, &name, &len), WQ_NOTHING_TO_DISPATCH);
  for (HANDLE h : marked) ASSERT_EQ(WQOutbReleaseDomainRecord(&list_, h), NOERROR);
}

TEST_F(DomainListTest, AMessageThatCannotBeOpenedIsNotCountedAsTaken) {
  // sendcontrol refreshes again at once only after a load that took all it
  // listed: a message it cannot open stays waiting and must not count.
  const NOTEID bad = Make({{"a@h.test", "h.test"}});
  Make({{"b@h.test", "h.test"}});
  Make({{"c@h.test", "h.test"}});
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteOpen(outq_.hDB, bad, 0, &note), NOERROR);
  ASSERT_EQ(ZDBItemDelete(note, WQ_ITEM_MSGINFO, static_cast<WORD>(std::strlen(WQ_ITEM_MSGINFO))), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, WQ_ITEM_MSGINFO, "x", 1), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ASSERT_EQ(ZDBNoteClose(note), NOERROR);
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(list_.lastTaken, 2u);
  EXPECT_EQ(WQLoadedMsgCount(&list_), 2u);
}

TEST_F(DomainListTest, AWholeMessageRecordedAsSentIsStoredByItsWorkerAndNotAgain) {
  const NOTEID whole = Make({{"a@h.test", "h.test"}, {"b@h.test", "h.test"}});
  const NOTEID split = Make({{"c@h.test", "h.test"}, {"d@k.test", "k.test"}});
  auto retries = [&](NOTEID id) {
    WQSMsg m{};
    EXPECT_EQ(WQSOpenMsgByMsgID(&outq_, id, &m), NOERROR);
    const WORD r = m.image.info.retriesLeft;
    WQSCloseMsg(&m);
    return r;
  };
  const WORD before = retries(whole);
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  auto record = [](WQMsg* m, WORD i, const std::string&) {
    E(m, i)->RecipData.state = WQ_RCPT_DONE;
    EXPECT_EQ(WQOutbRecordSentRecipients(m), NOERROR);
  };
  while (!Dispatch(record).empty()) {
  }
  // Every recipient of `whole` was in one record and is sent: stored as the
  // write-back would store it.  `split` has a record per next hop: the
  // write-back finishes it.
  EXPECT_EQ(StoredState(outq_, whole), WQ_OUTB_SENT);
  EXPECT_EQ(retries(whole), before - 1);
  EXPECT_EQ(StoredState(outq_, split), WQ_OUTB_HELD);
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, whole), WQ_OUTB_SENT);
  EXPECT_EQ(retries(whole), before - 1) << "the write-back did not store it again";
  EXPECT_EQ(StoredState(outq_, split), WQ_OUTB_SENT);
  EXPECT_EQ(retries(split), before - 1);
  EXPECT_EQ(WQLoadedMsgCount(&list_), 0u);
  EXPECT_EQ(WQDomainRecordCount(&list_), 0u);
  CheckInvariant(whole);
  CheckInvariant(split);
}

TEST_F(DomainListTest, HashIsTheSignedByteSumModuloTheBucketCount) {
  EXPECT_EQ(WQHashString("a", 1), 97u);
  const char high[] = {'\xC1', 'A'};   // -63 + 65
  EXPECT_EQ(WQHashString(high, 2), 2u);
  const char neg[] = {'\xFF'};         // -1 as an unsigned 32-bit sum
  EXPECT_EQ(WQHashString(neg, 1), 0xFFFFFFFFu % 2039u);
}

TEST_F(DomainListTest, ManyMessagesAreLoadedAHundredAtATime) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 130; ++i) ids.push_back(Make({{"r" + std::to_string(i) + "@h" + std::to_string(i % 3) + ".test",
                                                     "h" + std::to_string(i % 3) + ".test"}}));
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(WQLoadedMsgCount(&list_), 100u);
  for (int round = 0; round < 20; ++round) {
    while (!Dispatch(Sent()).empty()) {
    }
    if (Refresh() == WQ_NO_MAIL_PENDING) break;
  }
  for (NOTEID id : ids) EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SENT);
  EXPECT_EQ(WQLoadedMsgCount(&list_), 0u);
  EXPECT_EQ(WQDomainRecordCount(&list_), 0u);
}

}  // namespace

// The queue on a small memory file system that fills up (needs root to
// mount it): a refresh whose held states cannot be stored loads nothing, so
// that nothing is loaded twice; once there is space again every message is
// loaded and sent once.
class DomainListFullDisk : public DomainListTest {
 protected:
  std::string mount_;
  bool mounted_ = false;

  std::string NewDataDirectory() override {
    mount_ = wqtest::MakeTempDir();
    if (mount_.empty() || mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=8m") != 0) return wqtest::MakeTempDir();
    mounted_ = true;
    const std::string data = mount_ + "/data";
    mkdir(data.c_str(), 0700);
    return data;
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a memory file system";
    DomainListTest::SetUp();
    if (!mounted_) GTEST_SKIP() << "cannot mount a memory file system here";
  }
  void TearDown() override {
    DomainListTest::TearDown();
    if (mounted_) umount2(mount_.c_str(), MNT_DETACH);
    if (!mount_.empty()) rmdir(mount_.c_str());
  }
  void Fill() {
    const int fd = open((mount_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'f');
    for (int i = 0; i < 100000 && write(fd, block.data(), block.size()) > 0; ++i) {
    }
    for (int i = 0; i < 100000 && write(fd, block.data(), 64) > 0; ++i) {
    }
    close(fd);
  }
  void Free() { unlink((mount_ + "/filler").c_str()); }
};

TEST_F(DomainListFullDisk, UnstoredLoadIsForgottenAndMailGoesOutOnceSpaceReturns) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(Make({{"a" + std::to_string(i) + "@h.test", "h.test"}}));
  Fill();
  EXPECT_NE(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(WQDomainRecordCount(&list_), 0u);
  EXPECT_EQ(WQLoadedMsgCount(&list_), 0u);
  Free();
  for (NOTEID id : ids) EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_NEW) << id;

  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(WQLoadedMsgCount(&list_), ids.size());
  int sent = 0;
  Dispatch([&](WQMsg* m, WORD i, const std::string&) {
    ++sent;
    E(m, i)->RecipData.state = WQ_RCPT_DONE;
  });
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(sent, static_cast<int>(ids.size()));
  for (NOTEID id : ids) EXPECT_EQ(StoredState(outq_, id), WQ_OUTB_SENT) << id;
}

TEST_F(DomainListFullDisk, LostWriteBackIsGivenBackAndRecordedRecipientsStaySent) {
  const NOTEID recorded = Make({{"a@h.test", "h.test"}});
  const NOTEID unrecorded = Make({{"b@h.test", "h.test"}});
  ASSERT_EQ(Refresh(), WQ_MAIL_PENDING);
  // Both are delivered; the worker records the first one in the queue at
  // once, the second only through the write-back.
  Dispatch([&](WQMsg* m, WORD i, const std::string& a) {
    E(m, i)->RecipData.state = WQ_RCPT_DONE;
    if (a == "a@h.test") {
      EXPECT_EQ(WQOutbRecordSentRecipients(m), NOERROR);
    }
  });
  Fill();
  EXPECT_NE(Refresh(), WQ_MAIL_PENDING);
  // The record held the whole message: the worker stored it as sent itself.
  EXPECT_EQ(StoredState(outq_, recorded), WQ_OUTB_SENT) << "stored by the worker's record";
  EXPECT_EQ(StoredState(outq_, unrecorded), WQ_OUTB_HELD);
  Free();
  // Given back to waiting and loaded again: the recorded message finishes
  // without a send, the other is sent again (its outcome was lost).
  EXPECT_EQ(Refresh(), WQ_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, recorded), WQ_OUTB_SENT);
  std::vector<std::string> again;
  Dispatch([&](WQMsg* m, WORD i, const std::string& a) {
    again.push_back(a);
    E(m, i)->RecipData.state = WQ_RCPT_DONE;
  });
  EXPECT_EQ(again, std::vector<std::string>{"b@h.test"});
  EXPECT_EQ(Refresh(), WQ_NO_MAIL_PENDING);
  EXPECT_EQ(StoredState(outq_, unrecorded), WQ_OUTB_SENT);
  EXPECT_EQ(WQLoadedMsgCount(&list_), 0u);
}
