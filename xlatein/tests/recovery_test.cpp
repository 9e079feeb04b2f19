// The reader on long lines and fill boundaries, and what a storage failure
// does: a read-only mailbox or outbound queue requeues the message with
// back-off, nothing is lost or delivered twice, and a spent budget fails
// the recipients left.  Also split delivery and truncation.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "ic_fixture.h"
#include "mta_ctx.h"
#include "mta_msg.h"
#include "osmq.h"
#include "timedate.h"
#include "wqs_internal.h"

namespace {

using ictest::ICTaskTest;
using ictest::MailDoc;
using ictest::QueuedMsg;

class Reader : public ICTaskTest {};

// A physical line longer than the line buffer's limit is read in pieces,
// in a header as in the body; nothing of the message is lost after it.
TEST_F(Reader, LongPhysicalLines) {
  Begin();
  std::string text = "Subject: long\r\nX-Long: " + std::string(40000, 'h') + "\r\nTo: bob@mailrelay.test\r\n\r\n" +
                     std::string(70000, 'b') + "\r\nEND-MARK\r\n";
  Queue({"s@x.org", {"bob@mailrelay.test"}, text});
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_EQ(Queued(true)[0].state, 8) << ServerLog();
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_NE(docs[0].BodyText().find("END-MARK"), std::string::npos);
  EXPECT_EQ(docs[0].items["SendTo"].size(), 1u);  // the header after the long one was read
}

// A CR LF split across two fills ends its line; a header block that ends
// exactly at the end of the first fill still has its body converted.
TEST_F(Reader, FillBoundaries) {
  Begin();
  const std::string head = "Subject: split\r\n\r\n";
  std::string body = std::string(IC_FILL_SIZE - head.size() - 1 - 20, 'x') + "\r\nSECOND-LINE\r\n";
  body.insert(body.size() - 15, std::string(20, 'y'));  // the first line's CR is the fill's last byte
  Queue({"s@x.org", {"bob@mailrelay.test"}, head + body});
  std::string header = "Subject: boundary\r\nX-Pad: ";
  header += std::string(IC_FILL_SIZE - header.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(header.size(), IC_FILL_SIZE);
  Queue({"s@x.org", {"bob@mailrelay.test"}, header + "LATE-BODY\r\n"});
  ASSERT_EQ(Pass(), NOERROR);
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[0].BodyText().find("SECOND-LINE"), std::string::npos);
  EXPECT_EQ(docs[0].BodyText().find("\r\r"), std::string::npos);
  EXPECT_NE(docs[1].BodyText().find("LATE-BODY"), std::string::npos);
}

// Makes a database file read-only: by its mode, or for root (whom modes do
// not stop) by a read-only bind mount of the file.
class Recovery : public ICTaskTest {
 protected:
  void ReadOnly(const std::string& file, bool on) {
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n != file) continue;
      const std::string path = e.path().string();
      if (geteuid() != 0) {
        chmod(path.c_str(), on ? 0444 : 0600);
      } else if (on) {
        ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        mounted_.push_back(path);
      } else {
        umount2(path.c_str(), MNT_DETACH);
        mounted_.erase(std::remove(mounted_.begin(), mounted_.end(), path), mounted_.end());
      }
    }
  }
  // MAIL.BOX on a small memory file system of its own (root only), which
  // Full() fills up and empties again.
  bool MailboxOnSmallDisk() {
    if (geteuid() != 0) return false;
    tiny_ = dir + "/tiny";
    std::filesystem::create_directory(tiny_);
    if (mount("tmpfs", tiny_.c_str(), "tmpfs", 0, "size=2m") != 0) return false;
    mounted_.push_back(tiny_);
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n == "mail.box") {
        const std::string target = tiny_ + "/MAIL.BOX";
        std::filesystem::copy_file(e.path(), target);
        std::filesystem::remove(e.path());
        std::filesystem::create_symlink(target, e.path());
        return true;
      }
    }
    return false;
  }
  // Fills the small disk up to `leave` bytes of room.
  void Full(bool on, long long leave = kLeave) {
    const std::string filler = tiny_ + "/filler";
    if (!on) {
      std::filesystem::remove(filler);
      return;
    }
    // Room for the mailbox to be opened (its shared-memory index), not for
    // a message to be stored.
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(tiny_.c_str(), &vfs), 0);
    const long long room = static_cast<long long>(vfs.f_bavail) * vfs.f_frsize - leave;
    FILE* f = std::fopen(filler.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(4096, 'f');
    for (long long n = 0; n + 4096 <= room; n += 4096) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    ICTaskTest::TearDown();
    for (const std::string& p : mounted_) umount2(p.c_str(), MNT_DETACH);
  }
  // The retry time of every inbound message comes now.
  void Backdate() {
    WQSQueue q{};
    ASSERT_EQ(WQInbOpenMessageQueue(&q), NOERROR);
    for (NOTEID id : Ids(q.hDB)) {
      WQSMsg m{};
      ASSERT_EQ(WQSOpenMsgByMsgID(&q, id, &m), NOERROR);
      TIMEDATE past{};
      OSCurrentTIMEDATE(&past);
      TimeDateAdjust(&past, 0, -1, 0, 0, 0, 0);
      WQSDeleteItem(m.hNote, "WQMsgNextEventTime");
      ASSERT_EQ(WQSAddTIMEDATE(&m, TRUE_, "WQMsgNextEventTime", &past), NOERROR);
      ASSERT_EQ(WQSCloseMsgAndUpdate(&m), NOERROR);
    }
    WQInbCloseMessageQueue(&q);
  }
  static constexpr long long kLeave = 48 * 1024;
  std::vector<std::string> mounted_;
  std::string tiny_;
};

// A full disk under MAIL.BOX requeues the message with back-off; once
// there is room it converts once.  (A read-only MAIL.BOX cannot be opened
// at all: the pass ends and the message waits untouched.)
TEST_F(Recovery, FullMailboxRequeues) {
  if (!MailboxOnSmallDisk()) GTEST_SKIP() << "needs root to mount a memory file system";
  Begin();
  QueuedMsg q{"s@x.org", {"bob@mailrelay.test"}, Crlf("Subject: retry\n\n" + std::string(300000, 'z') + "\n")};
  q.retries = 3;
  Queue(q);
  Full(true);
  Pass();
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].state, 7) << ServerLog();
  EXPECT_EQ(in[0].recipStates, std::vector<DWORD>{6});
  // Not due yet: the next pass leaves it alone.
  Full(false);
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_EQ(Queued(true)[0].state, 7);
  EXPECT_TRUE(MailBox().empty());
  // Once its retry time has come, it converts once.
  Backdate();
  ASSERT_EQ(Pass(), NOERROR);
  in = Queued(true);
  EXPECT_EQ(in[0].state, 8) << ServerLog();
  EXPECT_EQ(in[0].retriesLeft, 2);
  EXPECT_EQ(MailBox().size(), 1u);
}

// A requeue after a relay failure neither loses the relay nor repeats the
// local delivery.
TEST_F(Recovery, RelayFailureKeepsLocalDeliveryOnce) {
  Begin();
  WQInbSetRetryInterval(0);
  QueuedMsg q{"s@x.org", {"bob@mailrelay.test", "far@remote.example"}, Crlf("Subject: mixed\n\nbody\n")};
  q.retries = 3;
  Queue(q);
  ReadOnly("smtpobwq.zdb", true);
  Pass();
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].state, 7);
  EXPECT_EQ(in[0].recipStates, (std::vector<DWORD>{8, 6})) << in[0].recipReasons[1];
  EXPECT_EQ(MailBox().size(), 1u);
  ReadOnly("smtpobwq.zdb", false);
  ASSERT_EQ(Pass(), NOERROR);
  in = Queued(true);
  EXPECT_EQ(in[0].state, 8) << ServerLog();
  EXPECT_EQ(in[0].recipStates, (std::vector<DWORD>{8, 8}));
  EXPECT_EQ(MailBox().size(), 1u);
  auto out = Queued(false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].recipAddrs, std::vector<std::string>{"far@remote.example"});
}

// The relays of a pass are announced to sendcontrol (through the parent,
// the controller) once per list; a pass without relays announces nothing.
TEST_F(Recovery, RelaysOfAPassAreAnnouncedOnceAndLocalMailIsNot) {
  ASSERT_EQ(MQCreate("xlateinparentq", 100, 0), NOERROR);
  MQHANDLE parent = 0;
  ASSERT_EQ(MQOpen("xlateinparentq", 0, &parent), NOERROR);
  mtaInternalize(task)->parentQueue = parent;
  auto notices = [&] {
    int n = 0;
    MTAMsg m{};
    WORD len = 0;
    while (MQGet(parent, &m, sizeof m, MQ_NO_WAIT, 0, &len) == NOERROR) {
      EXPECT_EQ(m.qcmd & QCMD_CODE_MASK, QCMD_OUTBOUND_PENDING);
      ++n;
    }
    return n;
  };
  Begin();
  Queue({"s@x.org", {"bob@mailrelay.test"}, Crlf("Subject: local\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_EQ(notices(), 0);
  for (int i = 0; i < 3; ++i)
    Queue({"s@x.org", {"bob@mailrelay.test", "far@remote.example"}, Crlf("Subject: mixed\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(Queued(false).size(), 3u);
  EXPECT_EQ(MailBox().size(), 4u);
  mtaInternalize(task)->parentQueue = 0;
  MQClose(parent, 0);
}

// Each attempt lowers the budget when it starts; when it is spent, the
// recipients left fail and the message ends in 10.
TEST_F(Recovery, SpentBudgetFailsTheRecipientsLeft) {
  if (!MailboxOnSmallDisk()) GTEST_SKIP() << "needs root to mount a memory file system";
  Begin();
  WQInbSetRetryInterval(0);
  QueuedMsg q{"s@x.org", {"bob@mailrelay.test"}, Crlf("Subject: doomed\n\n" + std::string(300000, 'z') + "\n")};
  q.retries = 1;
  Queue(q);
  Full(true);
  Pass();  // attempt 1: requeued, one retry left
  EXPECT_EQ(Queued(true)[0].state, 7);
  EXPECT_EQ(Queued(true)[0].retriesLeft, 1);
  Pass();  // attempt 2 uses the retry and is requeued with none left: fails
  auto in = Queued(true);
  EXPECT_EQ(in[0].state, 10);
  EXPECT_EQ(in[0].recipStates, std::vector<DWORD>{9});
  EXPECT_NE(in[0].recipReasons[0], 0u);
  Full(false);
  EXPECT_TRUE(MailBox().empty());
}

// A message whose attempt never closed (the task was killed) counts that
// attempt, whether the attempt left the message in state 7 or only its
// attempt record: with no retries left it fails at its next start, with
// one left it is converted, alone, and stores the retries it used.
TEST_F(Recovery, InterruptedAttemptsCount) {
  struct Case {
    const char* name;
    bool record;  // the killed attempt left its record, not state 7
    WORD retries;
    long state;
    WORD retriesAfter;
  };
  const Case cases[] = {{"state 7, spent", false, 0, 10, 0},
                        {"record, spent", true, 0, 10, 0},
                        {"record, one retry left", true, 1, 8, 0}};
  Begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueuedMsg q{"s@x.org", {"bob@mailrelay.test"}, Crlf(std::string("Subject: ") + c.name + "\n\nbody\n")};
    q.retries = c.retries;
    const NOTEID id = Queue(q);
    WQSQueue inq{};
    ASSERT_EQ(WQInbOpenMessageQueue(&inq), NOERROR);
    if (c.record) {
      // As a killed run leaves it: the attempt of the new message counted,
      // then the task gone; the message itself is not rewritten.
      WQSMsgList list{};
      WORD count = 0;
      ASSERT_EQ(WQInbCreateMessageList(&inq, &list, &count), NOERROR);
      WQMsg m{};
      ASSERT_EQ(WQInbOpenIndexedMessage(&list, static_cast<WORD>(count - 1), &m), NOERROR);
      BOOL spent = TRUE_;
      WORD last = 0;
      ASSERT_EQ(WQInbBeginAttempt(&m, &spent, &last), NOERROR);
      ASSERT_FALSE(spent);
      WQInbAbandonIndexedMessage(&m);
      WQInbFreeMessageList(&list);
      EXPECT_EQ(Queued(true).back().state, 6);
    } else {
      WQSMsg m{};
      ASSERT_EQ(WQSOpenMsgByMsgID(&inq, id, &m), NOERROR);
      ASSERT_EQ(WQSReplaceStatus(&m, 7), NOERROR);
      ASSERT_EQ(WQSCloseMsgAndUpdate(&m), NOERROR);
    }
    WQInbCloseMessageQueue(&inq);
    const size_t docs = MailBox().size();
    ASSERT_EQ(Pass(), NOERROR);
    auto in = Queued(true);
    EXPECT_EQ(in.back().state, c.state) << ServerLog();
    EXPECT_EQ(in.back().retriesLeft, c.retriesAfter);
    if (c.state == 10) {
      EXPECT_EQ(in.back().recipReasons, std::vector<DWORD>{14254});
      EXPECT_EQ(MailBox().size(), docs);
    } else {
      EXPECT_EQ(MailBox().size(), docs + 1);
    }
  }
}

// Split delivery that runs out of room after its first group: a message's
// documents are stored together or not at all, so none is stored, the
// message is requeued with every recipient waiting, and every mailbox
// message made is closed.  The retry delivers every recipient once.
TEST_F(Recovery, SplitThatRunsOutOfRoomStoresNothingAndTheRetryDeliversAll) {
  if (!MailboxOnSmallDisk()) GTEST_SKIP() << "needs root to mount a memory file system";
  Begin();
  WQInbSetRetryInterval(0);
  // Three groups (645, 645 and 210 names), each document about 290 KB.
  constexpr size_t kRecipients = 1500;
  QueuedMsg q{"s@x.org", std::vector<std::string>(kRecipients, "bob@mailrelay.test"),
              Crlf("To: x@y.org\nSubject: many\n\n" + std::string(200000, 'z') + "\n")};
  q.retries = 3;
  Queue(q);
  Full(true, 450 * 1024);  // room for one document, not for two
  Pass();
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].state, 7) << ServerLog();
  EXPECT_TRUE(MailBox().empty());
  ASSERT_EQ(in[0].recipStates.size(), kRecipients);
  EXPECT_EQ(static_cast<size_t>(std::count(in[0].recipStates.begin(), in[0].recipStates.end(), 6u)), kRecipients);

  Full(false);
  ASSERT_EQ(Pass(), NOERROR);
  in = Queued(true);
  EXPECT_EQ(in[0].state, 8) << ServerLog();
  EXPECT_EQ(static_cast<size_t>(std::count(in[0].recipStates.begin(), in[0].recipStates.end(), 8u)), kRecipients);
  size_t total = 0;
  const auto docs = MailBox();
  for (const MailDoc& d : docs) total += d.items.at("Recipients").size();
  EXPECT_EQ(docs.size(), 3u);
  EXPECT_EQ(total, kRecipients);
}

class Summary : public ICTaskTest {};

// Local recipients whose names pass the summary budget are delivered as
// several mailbox messages, each with its group and no header recipient
// items; the body starts with the truncation note.
TEST_F(Summary, SplitDelivery) {
  Begin();
  QueuedMsg q{"s@x.org", std::vector<std::string>(1500, "bob@mailrelay.test"), Crlf("To: x@y.org\nSubject: many\n\nbody\n")};
  Queue(q);
  ASSERT_EQ(Pass(), NOERROR);
  auto docs = MailBox();
  ASSERT_GE(docs.size(), 2u);
  size_t total = 0;
  for (const MailDoc& d : docs) {
    total += d.items.at("Recipients").size();
    EXPECT_FALSE(d.Has("SendTo"));
    EXPECT_EQ(d.First("Subject"), "many");
    EXPECT_NE(d.BodyText().find("truncated"), std::string::npos);
  }
  EXPECT_EQ(total, 1500u);
  EXPECT_EQ(Queued(true)[0].state, 8);
}

// A long To header passes the budget while the envelope fits: the items
// are cut where the running total passes the budget.
TEST_F(Summary, Truncation) {
  Begin();
  std::string to = "To: ";
  for (int i = 0; i < 700; ++i) to += (i ? ", " : "") + std::string("someone") + std::to_string(i) + "@example.org";
  Queue({"s@x.org", {"bob@mailrelay.test"}, Crlf(to + "\nCc: c@x.org\nSubject: cut\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR);
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 1u);
  const size_t sendTo = docs[0].items["SendTo"].size();
  EXPECT_GT(sendTo, 0u);
  EXPECT_LT(sendTo, 700u);
  EXPECT_FALSE(docs[0].Has("CopyTo"));
  EXPECT_NE(docs[0].BodyText().find("truncated"), std::string::npos);
}

}  // namespace

namespace {

using ictest::ICTaskTest;

class Budget : public ICTaskTest {};

// A summary of exactly 12,288 bytes is neither split nor truncated; one
// byte more is truncated while the envelope fits the budget, else split.
TEST_F(Budget, SummaryLimit) {
  Begin();
  MsgState& ms = ICState(task)->ms;
  struct {
    DWORD total;
    DWORD envelope;
    int split, truncate;
  } rows[] = {
      {12288, 100, 0, 0},
      {12289, 100, 0, 1},
      {12289, 12288 - 7, 1, 0},  // the budget is 12,288 - 8 with no subject and no originator
      {50000, 12288 - 8, 0, 1},
  };
  for (auto& r : rows) {
    ms.summaryTotal = r.total;
    ms.envelope.total = r.envelope;
    ms.subject = nullptr;
    ms.from = ms.apparentlyFrom = ms.originator = nullptr;
    ASSERT_EQ(ICCheckMsgSplit(task), NOERROR);
    EXPECT_EQ(ms.split, r.split) << r.total << " " << r.envelope;
    EXPECT_EQ(ms.truncate, r.truncate) << r.total << " " << r.envelope;
    EXPECT_EQ(ms.budget, 12288u - 8u);
  }
  // A subject that fills the summary by itself leaves no budget (rather
  // than one wrapped round): the message is split.
  std::string subject(13000, 's');
  ms.subject = subject.data();
  ms.summaryTotal = 20000;
  ms.envelope.total = 100;
  ASSERT_EQ(ICCheckMsgSplit(task), NOERROR);
  EXPECT_EQ(ms.budget, 0u);
  EXPECT_EQ(ms.split, 1);
  ms.subject = nullptr;
  ms.envelope.total = 0;
  ms.summaryTotal = 0;
}

}  // namespace

namespace {

using ictest::ICTaskTest;
using ictest::QueuedMsg;

class LeakTracking : public ICTaskTest {};

// With MAILRELAY_TRACK_IBLEAKS on, a task that frees all it allocated
// writes no dump; a block left behind is dumped with its type and a text
// cut at 70 characters.
TEST_F(LeakTracking, DumpHoldsExactlyWhatLeaked) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  OSSetEnvironmentVariable("MAILRELAY_TRACK_IBLEAKS", "1");
  Begin();
  ASSERT_EQ(ICState(task)->trackLeaks, 1);
  Queue({"s@x.org", {"bob@mailrelay.test", "far@remote.example"}, Crlf("Subject: tracked\nContent-Type: text/plain; charset=us-ascii\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR);
  ICTaskEnd(task);
  begun = false;
  EXPECT_FALSE(std::filesystem::exists(dir + "/xlatein.dmp"));

  Begin();
  char* leak = ICAllocString(SUBJECT, task, std::string(100, 'L').c_str());
  ASSERT_NE(leak, nullptr);
  ICTaskEnd(task);
  begun = false;
  const std::string dump = testsupport::ReadFile(dir + "/xlatein.dmp");
  EXPECT_NE(dump.find("SUBJECT"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" SUBJECT:" + std::string(70, 'L') + "\n"), std::string::npos) << dump;
  OSSetEnvironmentVariable("MAILRELAY_TRACK_IBLEAKS", "0");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
