// The storing layer over the real inbound work queue: a dialogue over a
// loopback socket leaves exactly the queued messages the client was told
// were received, in state 6, with the Received line first in their body.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogue_util.h"
#include "ish_store.h"
#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "wq_api.h"
#include "wq_hk.h"
#include "zdbdatabase.h"

namespace {

// A detached copy of one queue entry, so a test can still look at it after queued() has closed the
// message, the list and the queue.
struct Queued {
  std::string id;
  std::string from;
  std::vector<std::string> recipients;
  std::string body;
};

class QueueStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the whole suite: the shared arena is made before the first text is registered
    // and before a test's SetUp opens a queue.
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    // The queue names of the server's string table (numbers the table
    // already knows keep their own text).
    static const struct OSStatusText texts[] = {
        {13284, "smtpibwq.zdb"}, {13285, "smtpobwq.zdb"},   {13286, "smtpibwq.ztf"},
        {13287, "smtpobwq.ztf"}, {13288, "Outbound queue"}, {13289, "Inbound queue"},
    };
    OSRegisterStatusTexts(texts, sizeof texts / sizeof texts[0]);
  }

  // The order counts: the data directory is set before the two databases are created under their
  // bare names, and both exist before WQInit and the opening of the inbound queue. The session
  // then gets a queue that is already open, with the flag to match.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/smtpinq.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    ASSERT_EQ(ZDBDbCreate("smtpibwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbCreate("smtpobwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(WQInit(), NOERROR);
    ASSERT_EQ(WQInbOpenMessageQueue(&ts_.session.wqQueue), NOERROR);
    ts_.session.queueOpen = ISH_QUEUE_OPEN;
  }

  void TearDown() override {
    WQInbCloseMessageQueue(&ts_.session.wqQueue);
    std::error_code ec;
    // With the error_code argument a failed removal does not throw out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Every message waiting for conversion (state 6 or 7).
  std::vector<Queued> queued() {
    std::vector<Queued> out;
    // A second handle beside the one the session holds, so what is read here comes from the queue
    // itself and not from the session's own message.
    WQSQueue q{};
    EXPECT_EQ(WQInbOpenMessageQueue(&q), NOERROR);
    WQSMsgList list{};
    WORD count = 0;
    EXPECT_EQ(WQInbCreateMessageList(&q, &list, &count), NOERROR);
    for (WORD i = 0; i < count; ++i) {
      WQMsg m{};
      EXPECT_EQ(WQInbOpenIndexedMessage(&list, i, &m), NOERROR);
      Queued e;
      char* id = nullptr;
      if (WQInbGetMsgIDStr(&m, &id) == NOERROR && id) e.id = id;
      char from[1024];
      WORD fromLen = 0;
      EXPECT_EQ(WQInbGetFromItem(&m, from, sizeof from, &fromLen), NOERROR);
      // Copied by length, without relying on a closing null. A length of 0 gives the empty string
      // that the null sender test looks for.
      e.from.assign(from, fromLen);
      WORD n = 0;
      EXPECT_EQ(WQInbGetRecipientCount(&m, &n), NOERROR);
      for (WORD r = 0; r < n; ++r) {
        const char* a = nullptr;
        WORD len = 0;
        EXPECT_EQ(WQInbGetMessageRecipient(&m, r, &a, &len), NOERROR);
        e.recipients.emplace_back(a, len);
      }
      // The same variable goes by address into each read, starting at 1 for each message. A read
      // of 0 bytes ends the body; the guard ends the loop if that never comes.
      WORD state = 1;
      char buf[5000];
      for (int guard = 0; guard < 100000; ++guard) {
        DWORD got = 0;
        if (WQInbGetSMTPBody(&m, &state, buf, sizeof buf, &got) != NOERROR) {
          ADD_FAILURE() << "body read failed";
          break;
        }
        if (got == 0) break;
        e.body.append(buf, got);
      }
      WQInbCloseIndexedMessageExt(&m, FALSE_, 0, nullptr);
      out.push_back(e);
    }
    WQInbFreeMessageList(&list);
    WQInbCloseMessageQueue(&q);
    return out;
  }

  std::string dir_;
  TestSession ts_;
};

// "Received: from <helo> by mx.test (Korvel SMTP MTA ...) with SMTP id <id>; <date>\r\n"
void ExpectReceivedLine(const std::string& body, const std::string& helo, const std::string& id) {
  std::size_t eol = body.find("\r\n");
  ASSERT_NE(eol, std::string::npos);
  std::string line = body.substr(0, eol);
  std::string head = "Received: from " + helo + " by mx.test (Korvel SMTP MTA ";
  // A line shorter than the expected head compares unequal instead of throwing, and is then
  // printed.
  EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
  std::string idPart = ") with SMTP id " + id + "; ";
  std::size_t at = line.find(idPart);
  ASSERT_NE(at, std::string::npos) << line;
  std::string date = line.substr(at + idPart.size());
  // "Thu, 17 Dec 2026 03:04:05 +0000"
  EXPECT_GE(date.size(), 29u) << date;
  // In the sample date of 31 characters the comma stands at index 3 and the sign of the zone at
  // index 31 - 5 = 26.
  EXPECT_EQ(date[3], ',') << date;
  EXPECT_TRUE(date[date.size() - 5] == '+' || date[date.size() - 5] == '-') << date;
}

// The client says HELO twice before MAIL; the Received line is expected to carry the first name,
// client.test.
TEST_F(QueueStore, MessageIsQueuedWithItsEnvelopeAndReceivedLine) {
  DialogueResult r = RunDialogue(ts_, {{"HELO client.test\r\nHELO other.test\r\nMAIL FROM:<a@x.test>\r\n"
                                        "RCPT TO:<b@y.test>\r\nRCPT TO:<c@z.test>\r\nDATA\r\nSubject: hi\r\n\r\n"
                                        "..dot\r\n.\r\nQUIT\r\n"}});
  EXPECT_EQ(CountReplies(r.replies, "250 Message received OK."), 1);
  std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].id.size(), 17u);
  EXPECT_EQ(q[0].from, "a@x.test");
  std::vector<std::string> rc = {"b@y.test", "c@z.test"};
  EXPECT_EQ(q[0].recipients, rc);
  ExpectReceivedLine(q[0].body, "client.test", q[0].id);
  // Skipping the first line end (+2) leaves the client's own text: "..dot" has lost its doubled
  // dot and the closing dot line is not stored.
  std::string text = q[0].body.substr(q[0].body.find("\r\n") + 2);
  EXPECT_EQ(text, "Subject: hi\r\n\r\n.dot\r\n");
}

// The HELO name holds a bare CR and a tab. Each is expected as "?", for a CR that stayed could let
// "X-Injected" pass for a header of its own.
TEST_F(QueueStore, ControlCharactersOfTheHeloDomainNeverSplitTheReceivedLine) {
  RunDialogue(ts_, {{"HELO evil\rX-Injected: yes\tx\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\n"
                     "DATA\r\ntext\r\n.\r\nQUIT\r\n"}});
  std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 1u);
  ExpectReceivedLine(q[0].body, "evil?X-Injected: yes?x", q[0].id);
  std::string line = q[0].body.substr(0, q[0].body.find("\r\n"));
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST_F(QueueStore, NullSenderLeavesNoFromAndTwoMessagesTwoEntries) {
  RunDialogue(ts_, {{"HELO c\r\nMAIL FROM:<>\r\nRCPT TO:<b@y.test>\r\nDATA\r\none\r\n.\r\n"
                     "MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n"}});
  std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 2u);
  int nulls = 0;
  // The order of the list is not relied on: the entry without a sender is recognised by its empty
  // from and must hold the text "one".
  for (const Queued& m : q) {
    if (m.from.empty()) {
      ++nulls;
      EXPECT_NE(m.body.find("\r\none\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(nulls, 1);
  EXPECT_NE(q[0].id, q[1].id);
}

TEST_F(QueueStore, BodyOfExactBlocksAndLargeBodiesComeBackWhole) {
  // Received line plus text of exactly 16384 bytes, then a large body.
  char line[1024];
  // The same name as in the dialogue's HELO, so that the trial Received line is as long as the
  // real one.
  std::strcpy(ts_.session.heloDomain, "c");
  // Size 0 is only the mark for the exact-fit case; 300000 is the least size of the large text.
  for (std::size_t textSize : {std::size_t(0), std::size_t(300000)}) {
    std::string text;
    if (textSize == 0) {
      // Fill up to two blocks once the Received line's length is known:
      // its length does not depend on the text.
      WQMsg tmp{};
      ts_.session.wqMsg = tmp;
      ASSERT_EQ(smtp_encode_originator("a@x.test", &ts_.session), 0);
      ASSERT_EQ(ISHGenerateRecvLine(&ts_.session, line), 0);
      // Resets what the trial originator began, before the dialogue starts its own message on the
      // same session.
      smtp_encode_reset(&ts_.session);
      // With a Received line of 120 bytes, rest is 16264: 162 lines of 100 bytes make 16200, and
      // the last line takes 62 letters and its CRLF, 16384 in all.
      std::size_t rest = 16384 - std::strlen(line);
      while (text.size() + 100 <= rest) text += std::string(98, 'q') + "\r\n";
      text += std::string(rest - text.size() - 2, 'r') + "\r\n";
    } else {
      while (text.size() < textSize) text += std::string(70, 'w') + "\r\n";
    }
    RunDialogue(ts_, {{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" + text + ".\r\nQUIT\r\n"}});
    std::vector<Queued> q = queued();
    ASSERT_FALSE(q.empty());
    // In the second round the queue still holds the first message, so the right one is found by
    // its tail. The size test comes first because the subtraction would wrap on a shorter body.
    const Queued* found = nullptr;
    for (const Queued& m : q)
      if (m.body.size() > text.size() && m.body.compare(m.body.size() - text.size(), text.size(), text) == 0)
        found = &m;
    ASSERT_NE(found, nullptr) << textSize;
    if (textSize == 0) {
      EXPECT_EQ(found->body.size(), 16384u);
    }
  }
}

TEST_F(QueueStore, NothingQueuedForAbandonedOrRefusedMessages) {
  // The 2000 letters of the first message exceed this limit; the second is dropped by RSET and the
  // third by QUIT before DATA.
  ts_.session.maxMessageSize = 1000;
  RunDialogue(ts_, {{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" + std::string(2000, 'x') +
                     "\r\n.\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nRSET\r\n"
                     "MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nQUIT\r\n"}});
  // This client stops inside the text, so the closing dot never comes.
  ClientScript cut{{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\nhalf a message\r\n"}, true};
  RunDialogue(ts_, cut);
  EXPECT_TRUE(queued().empty());
}

}  // namespace
