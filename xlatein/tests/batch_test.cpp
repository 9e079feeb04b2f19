// Messages converted in batches: the documents, relay copies and queue
// states of a list go to disk with one sync of each database, and the
// marks a run leaves between those commits (it was killed there) make the
// next run mark the recipients done instead of storing them again.
#include "ic_fixture.h"
#include "log_sync_watch.h"
#include "zdbmark.h"

namespace {

using ictest::ICTaskTest;
using ictest::QueuedMsg;

class BatchTest : public ICTaskTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logsync::Install());
    ICTaskTest::SetUp();
  }
  void TearDown() override {
    ICTaskTest::TearDown();
    logsync::Remove();
  }

  // The universal id of a queued message, as stored.
  static ORIGINATORID QueuedOid(NOTEID id) {
    WQSQueue q{};
    EXPECT_EQ(WQInbOpenMessageQueue(&q), NOERROR);
    HANDLE note = NULLHANDLE;
    EXPECT_EQ(ZDBNoteOpen(q.hDB, id, 0, &note), NOERROR);
    ORIGINATORID oid{};
    ZDBNoteGetInfo(note, _NOTE_OID, &oid);
    ZDBNoteClose(note);
    WQInbCloseMessageQueue(&q);
    return oid;
  }

  // The mark key of a queued message: its universal id (File, then Note).
  static std::vector<BYTE> Key(NOTEID id) {
    const ORIGINATORID oid = QueuedOid(id);
    std::vector<BYTE> key(sizeof oid.File + sizeof oid.Note);
    std::memcpy(key.data(), &oid.File, sizeof oid.File);
    std::memcpy(key.data() + sizeof oid.File, &oid.Note, sizeof oid.Note);
    return key;
  }

  // A mark in a database ("MAIL.BOX", "smtpobwq.zdb") naming the
  // recipients (by number) as stored, or the number of its marks.
  static void PutMark(const char* db, NOTEID id, BYTE recipientBits) {
    HANDLE h = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen(db, &h), NOERROR);
    const std::vector<BYTE> key = Key(id);
    EXPECT_EQ(ZDBMarkPut(h, key.data(), static_cast<WORD>(key.size()), &recipientBits, 1), NOERROR);
    ZDBDbClose(h);
  }
  // The stored sequence number of a queued message: raised by each rewrite.
  static DWORD Sequence(NOTEID id) {
    return QueuedOid(id).Sequence;
  }
  static DWORD Marks(const char* db) {
    HANDLE h = NULLHANDLE;
    EXPECT_EQ(ZDBDbOpen(db, &h), NOERROR);
    DWORD n = 99;
    EXPECT_EQ(ZDBMarkCount(h, &n), NOERROR);
    ZDBDbClose(h);
    return n;
  }
};

// Thirty messages, half of them relayed too: every document and copy is
// stored once, with one log sync for each of the three databases, not two
// or three per message, and each queued message is written once, by its
// close (its attempt is counted beside it, not in it).  (A message first, and the databases held open, so
// that every log exists: SQLite syncs a new log's header once.)
TEST_F(BatchTest, AListIsStoredWithOneSyncOfEachDatabase) {
  Begin();
  HANDLE mailbox = NULLHANDLE, outbound = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("MAIL.BOX", &mailbox), NOERROR);
  ASSERT_EQ(ZDBDbOpen("smtpobwq.zdb", &outbound), NOERROR);
  Queue({"s@x.org", {"bob@mailrelay.test", "far@remote.example"}, Crlf("Subject: first\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR);
  constexpr int kMessages = 30;
  std::vector<std::pair<NOTEID, DWORD>> sequences;
  for (int i = 0; i < kMessages; ++i) {
    std::vector<std::string> to = {"bob@mailrelay.test"};
    if (i % 2) to.push_back("far@remote.example");
    const NOTEID id = Queue({"s@x.org", to, Crlf("Subject: batch " + std::to_string(i) + "\n\nbody\n")});
    sequences.emplace_back(id, Sequence(id));
  }
  logsync::g_watch = logsync::Watch{};
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_EQ(logsync::g_watch.logSyncs, 3) << ServerLog();
  ZDBDbClose(mailbox);
  ZDBDbClose(outbound);
  EXPECT_EQ(MailBox().size(), static_cast<size_t>(kMessages) + 1);
  EXPECT_EQ(Queued(false).size(), static_cast<size_t>(kMessages / 2) + 1);
  for (const auto& q : Queued(true)) EXPECT_EQ(q.state, 8);
  for (const auto& [id, sequence] : sequences) EXPECT_EQ(Sequence(id), sequence + 1) << id;
  EXPECT_EQ(Marks("MAIL.BOX"), 0u);
  EXPECT_EQ(Marks("smtpobwq.zdb"), 0u);
  EXPECT_EQ(Marks("smtpibwq.zdb"), 0u);  // no attempt records left
}

// A run that ended after the documents (or the relay copies too) were
// stored left marks: the recipients they name are done and stored no
// more, the others are converted; a message without marks beside them is
// converted as ever; the marks go once the states are stored.
TEST_F(BatchTest, MarksOfAnEarlierRunAreNotStoredAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> to;
    BYTE mailboxBits, outboundBits;  // 0: no mark
    size_t docs, copies;             // stored by the pass
  };
  const Case cases[] = {
      {"local, documents stored", {"bob@mailrelay.test"}, 0x01, 0, 0, 0},
      {"local and relay, documents stored", {"bob@mailrelay.test", "far@remote.example"}, 0x01, 0, 0, 1},
      {"local and relay, both stored", {"bob@mailrelay.test", "far@remote.example"}, 0x01, 0x02, 0, 0},
      {"relay only, copy stored", {"far@remote.example"}, 0, 0x01, 0, 0},
      {"no marks", {"bob@mailrelay.test", "far@remote.example"}, 0, 0, 1, 1},
  };
  Begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t docsBefore = MailBox().size(), copiesBefore = Queued(false).size();
    const NOTEID id = Queue({"s@x.org", c.to, Crlf(std::string("Subject: ") + c.name + "\n\nbody\n")});
    if (c.mailboxBits) PutMark("MAIL.BOX", id, c.mailboxBits);
    if (c.outboundBits) PutMark("smtpobwq.zdb", id, c.outboundBits);
    ASSERT_EQ(Pass(), NOERROR);
    const auto in = Queued(true);
    EXPECT_EQ(in.back().state, 8) << ServerLog();
    EXPECT_EQ(in.back().recipStates, std::vector<DWORD>(c.to.size(), 8));
    EXPECT_EQ(MailBox().size() - docsBefore, c.docs);
    const auto out = Queued(false);
    ASSERT_EQ(out.size() - copiesBefore, c.copies);
    if (c.copies) {
      EXPECT_EQ(out.back().recipAddrs, std::vector<std::string>{"far@remote.example"});
    }
    EXPECT_EQ(Marks("MAIL.BOX"), 0u);
    EXPECT_EQ(Marks("smtpobwq.zdb"), 0u);
  }
}

}  // namespace
