// Outcomes of single recipients and messages at real servers: a server
// that rejects one recipient, one that defers every recipient, a message
// in the middle of a list that the server refuses at MAIL, and the one
// reply rule at every stage of the transaction.
#include "delivery_fixture.h"
#include "smtp_codes.h"

namespace {

using deliverytest::DeliveryTest;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(DeliveryTest, RejectedRecipientFailsAloneAndDeferredRecipientsWait) {
  AddHop("reject.test", "127.0.0.2");
  AddHop("defer.test", "127.0.0.3");
  StartScripted("127.0.0.2", R"({"replies": {"RCPT": ["250 ok", "550 5.1.1 no such user", "250 ok"]}})");
  StartSink("127.0.0.3", {"-r", "RCPT"});
  StartDns();
  const NOTEID rejected = Queue({"r0@reject.test", "r1@reject.test", "r2@reject.test"});
  const NOTEID deferred = Queue({"d0@defer.test", "d1@defer.test"});
  TIMEDATE before;
  OSCurrentTIMEDATE(&before);
  StartControl(2);

  ASSERT_TRUE(WaitFor([&] { return State(rejected) == WQ_OUTB_SOMEFAILED; })) << Log();
  auto r = Recips(rejected);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].state, WQ_RCPT_DONE);
  EXPECT_EQ(r[1].state, WQ_RCPT_FAILED) << "exactly the rejected recipient failed";
  EXPECT_NE(r[1].reason, 0u);
  EXPECT_EQ(r[2].state, WQ_RCPT_DONE);

  ASSERT_TRUE(WaitFor([&] {
    auto d = Recips(deferred);
    return d.size() == 2 && d[0].state == 2 && d[1].state == 2;
  })) << Log();
  EXPECT_EQ(State(deferred), WQ_OUTB_HELD) << "held until its retry time";
  for (const auto& d : Recips(deferred)) {
    EXPECT_NE(d.reason, 0u);
    // The retry interval is 15 minutes.
    EXPECT_GE(TimeDateDifference(&d.retryTime, &before), 14 * 60);
  }
  CheckInvariant({rejected, deferred});
}

TEST_F(DeliveryTest, MessageRefusedAtMailDoesNotStopTheOthers) {
  AddHop("poison.test", "127.0.0.2");
  const std::string log =
      StartScripted("127.0.0.2", R"({"replies": {"MAIL": ["250 ok", "553 5.7.1 sender refused", "250 ok"]}})");
  StartDns();
  std::vector<NOTEID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Queue({"u" + std::to_string(i) + "@poison.test"}));
  StartControl(1);
  ASSERT_TRUE(WaitFor([&] {
    int finished = 0;
    for (NOTEID id : ids) finished += State(id) == WQ_OUTB_SENT || State(id) == WQ_OUTB_SOMEFAILED;
    return finished == 3;
  })) << Log();
  int sent = 0, failed = 0;
  for (NOTEID id : ids) {
    sent += State(id) == WQ_OUTB_SENT;
    failed += State(id) == WQ_OUTB_SOMEFAILED;
  }
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(failed, 1);
  const std::string session = testsupport::ReadFile(log);
  EXPECT_EQ(Count(session, "HELO"), 1) << "all three on one connection:\n" << session;
  EXPECT_EQ(Count(session, "RSET"), 1) << session;
  EXPECT_EQ(Count(session, "DATA"), 2) << session;
  CheckInvariant(ids);
}

TEST_F(DeliveryTest, UnreadableTextIsNeverEndedAndTheNextMessageGoesOnANewConnection) {
  AddHop("broken.test", "127.0.0.2");
  const std::string log = StartScripted("127.0.0.2", R"({"greeting": "220 scripted"})");
  StartDns();
  const NOTEID good1 = Queue({"g1@broken.test"});
  const NOTEID broken = Queue({"x@broken.test"});
  const NOTEID good2 = Queue({"g2@broken.test"});
  {
    // The body's first chunk goes missing: the header can be sent, the
    // body cannot be read.
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&queue_, broken, &m), NOERROR);
    ASSERT_EQ(WQSDeleteMsgObject(&m, "WQBody0"), NOERROR);
    ASSERT_EQ(WQSCloseMsgAndUpdate(&m), NOERROR);
  }
  StartControl(1);
  const std::vector<NOTEID> ids{good1, broken, good2};
  ASSERT_TRUE(WaitFor([&] {
    int finished = 0;
    for (NOTEID id : ids) finished += State(id) == WQ_OUTB_SENT || State(id) == WQ_OUTB_SOMEFAILED;
    return finished == 3;
  })) << Log();
  EXPECT_EQ(State(good1), WQ_OUTB_SENT);
  EXPECT_EQ(State(good2), WQ_OUTB_SENT);
  EXPECT_EQ(State(broken), WQ_OUTB_SOMEFAILED);
  ASSERT_EQ(Recips(broken).size(), 1u);
  EXPECT_EQ(Recips(broken)[0].state, WQ_RCPT_FAILED);
  EXPECT_EQ(Recips(broken)[0].reason, 13161u);
  const std::string session = testsupport::ReadFile(log);
  EXPECT_EQ(Count(session, "\"DATA"), 3) << session;
  EXPECT_EQ(Count(session, "\"data\""), 2) << "the broken text was never ended:\n" << session;
  EXPECT_EQ(Count(session, "HELO"), 2) << "a new connection after the dropped one:\n" << session;
  CheckInvariant(ids);
}

// One reply rule at MAIL, RCPT, DATA and the end of text (smtp_replies.h),
// held against a real server that gives each reply: 4xx requeues, 5xx
// fails for good with a permanent reason (552 to RCPT waits), anything
// else requeues the message; the message's recipients p and q end as the
// table says, and a failed message gets exactly one RSET.
TEST_F(DeliveryTest, OneReplyRuleAtMailRcptDataAndEndOfText) {
  constexpr DWORD WAIT = WQ_RCPT_RETRY, SENT = WQ_RCPT_DONE, FAILED = WQ_RCPT_FAILED;
  struct Case {
    const char* hop;
    const char* address;
    const char* script;
    long messageState;
    std::vector<DWORD> recipStates;
    std::vector<DWORD> reasons;
    int resets;
  };
  const Case cases[] = {
      {"mail4.test", "127.0.0.2", R"({"replies": {"MAIL": "451 4.3.0 try later"}})", WQ_OUTB_HELD, {WAIT, WAIT},
       {RSN_TEMP_REPLY, RSN_TEMP_REPLY}, 1},
      {"mail5.test", "127.0.0.3", R"({"replies": {"MAIL": "553 5.7.1 sender refused"}})", WQ_OUTB_SOMEFAILED,
       {FAILED, FAILED}, {RSN_REFUSED, RSN_REFUSED}, 1},
      {"rcpt5.test", "127.0.0.4", R"({"replies": {"RCPT": ["503 5.5.1 bad sequence", "250 ok"]}})",
       WQ_OUTB_SOMEFAILED, {FAILED, SENT}, {RSN_REFUSED, 0}, 0},
      {"rcptall5.test", "127.0.0.5", R"({"replies": {"RCPT": "550 5.1.1 no such user"}})", WQ_OUTB_SOMEFAILED,
       {FAILED, FAILED}, {RSN_MAILBOX, RSN_MAILBOX}, 1},
      {"full.test", "127.0.0.6", R"({"replies": {"RCPT": ["552 4.2.2 mailbox full", "250 ok"]}})", WQ_OUTB_HELD,
       {WAIT, SENT}, {RSN_REJECTED, 0}, 0},
      {"rcptodd.test", "127.0.0.7", R"({"replies": {"RCPT": "354 odd"}})", WQ_OUTB_HELD, {WAIT, WAIT},
       {RSN_BAD_REPLY, RSN_BAD_REPLY}, 1},
      {"data5.test", "127.0.0.8", R"({"replies": {"DATA": "554 5.5.1 no valid recipients"}})", WQ_OUTB_SOMEFAILED,
       {FAILED, FAILED}, {RSN_REJECTED, RSN_REJECTED}, 1},
      {"data4.test", "127.0.0.9", R"({"replies": {"DATA": "451 4.3.0 try later"}})", WQ_OUTB_HELD, {WAIT, WAIT},
       {RSN_TEMP_REPLY, RSN_TEMP_REPLY}, 1},
      {"refuse.test", "127.0.0.10", R"({"replies": {".": "554 5.7.1 message refused"}})", WQ_OUTB_SOMEFAILED,
       {FAILED, FAILED}, {RSN_REJECTED, RSN_REJECTED}, 1},
      {"dot550.test", "127.0.0.11", R"({"replies": {".": "550 5.7.0 policy"}})", WQ_OUTB_SOMEFAILED,
       {FAILED, FAILED}, {RSN_REFUSED, RSN_REFUSED}, 1},
      {"later.test", "127.0.0.12", R"({"replies": {".": "451 4.3.0 try later"}})", WQ_OUTB_HELD, {WAIT, WAIT},
       {RSN_TEMP_REPLY, RSN_TEMP_REPLY}, 1},
  };
  for (const Case& c : cases) AddHop(c.hop, c.address);
  std::vector<std::string> logs;
  for (const Case& c : cases) logs.push_back(StartScripted(c.address, c.script));
  StartDns();
  std::vector<NOTEID> ids;
  for (const Case& c : cases) ids.push_back(Queue({std::string("p@") + c.hop, std::string("q@") + c.hop}));
  StartControl(4);
  for (size_t i = 0; i < ids.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.hop) + ": " + c.script);
    const bool done = WaitFor([&] {
      if (State(ids[i]) != c.messageState) return false;
      std::vector<DWORD> states;
      for (const auto& r : Recips(ids[i])) states.push_back(r.state);
      return states == c.recipStates;
    });
    EXPECT_TRUE(done) << Log();
    std::vector<DWORD> reasons;
    for (const auto& r : Recips(ids[i])) reasons.push_back(r.reason);
    EXPECT_EQ(reasons, c.reasons);
    const std::string session = testsupport::ReadFile(logs[i]);
    EXPECT_EQ(Count(session, "\"cmd\": \"RSET"), c.resets) << session;
  }
  CheckInvariant(ids);
}

TEST_F(DeliveryTest, LostConnectionCountsARetryOnlyForTheMessageBeingSent) {
  AddHop("drop.test", "127.0.0.2");
  // The second MAIL of the connection gets no answer: the server closes.
  StartScripted("127.0.0.2", R"({"replies": {"MAIL": ["250 ok", "CLOSE"]}})");
  StartDns();
  std::vector<NOTEID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Queue({"m" + std::to_string(i) + "@drop.test"}));
  StartControl(1);
  // Sent most recently loaded first: the third is delivered, the second
  // meets the closed connection, the first is never tried.
  auto retriesLeft = [&](NOTEID id) {
    WQSMsg m{};
    if (WQSOpenMsgByMsgID(&queue_, id, &m) != NOERROR) return -1;
    WQSRecipData* rd = nullptr;
    WQSGetRecipientData(&m, 0, &rd);
    const int n = rd->retriesLeft;
    WQSCloseMsg(&m);
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return State(ids[2]) == 3 && Recips(ids[1])[0].state == 2 && Recips(ids[0])[0].state == 2; }))
      << Log();
  EXPECT_EQ(retriesLeft(ids[1]), 2) << "the message being sent counts a retry";
  EXPECT_EQ(retriesLeft(ids[0]), 3) << "a message never tried does not";
  CheckInvariant(ids);
}

}  // namespace
