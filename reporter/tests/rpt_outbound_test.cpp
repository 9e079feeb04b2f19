// Outbound house-keeping on queued copies and SMTP.BOX documents written
// directly: the decision table over state, originator, source and report
// flags, the copy counts, and the non-delivery reports.
#include "rpt_fixture.h"
#include "wq_internal.h"

namespace {

// Gone: the source was deleted by somebody else; GoneReported: by rpt after
// the entry's report was posted and marked (a sweep stopped short of the purge).
enum class Src { Open, Gone, GoneReported, None, Automated, LoopStop, NoRecipients };

// The first five fields build the copy and its source, and the others say what one outbound pass
// must leave behind. The four report counts are documents in MAIL.BOX by Form, admins being those
// with Form Memo. The last two are changes in the statistics, not totals.
struct OutCase {
  const char* name;
  WORD state;
  DWORD originator;
  Src source;
  DWORD flags;
  int queueAfter;          // state of the copy afterwards, -1 purged
  int ndrs, deliveries, traces, admins;
  const char* smtpBoxRouting;  // RoutingState of the source afterwards ("" none, "<gone>")
  int transferred, failures;
};

// The same condition can end differently by state. With the source gone and no report marked,
// state 5 becomes 11, state 9 stays 9, and state 10 becomes 11 with a notice to the administrator.
// With an open source, states 9 and 10 both give one report, but only 9 removes the source.
const OutCase kCases[] = {
    {"sent plain", 3, 1, Src::Open, 0, -1, 0, 0, 0, 0, "<gone>", 1, 0},
    {"sent delivery report", 3, 1, Src::Open, WQ_REPORT_DELIVERY, -1, 0, 1, 0, 0, "<gone>", 1, 0},
    {"sent trace report", 3, 1, Src::Open, WQ_REPORT_TRACE, -1, 0, 0, 1, 0, "<gone>", 1, 0},
    {"sent both reports", 3, 1, Src::Open, WQ_REPORT_DELIVERY | WQ_REPORT_TRACE, -1, 0, 1, 1, 0, "<gone>", 1, 0},
    {"sent automated asks nothing", 3, 1, Src::Automated, WQ_REPORT_DELIVERY, -1, 0, 0, 0, 0, "<gone>", 1, 0},
    {"sent relayed", 3, 3, Src::None, 0, -1, 0, 0, 0, 0, "", 1, 0},
    {"sent source gone", 3, 1, Src::Gone, 0, -1, 0, 0, 0, 0, "<gone>", 1, 0},
    {"failed copy gives one NDR", 5, 1, Src::Open, 0, -1, 1, 0, 0, 0, "<gone>", 0, 1},
    {"failed automated is dead", 5, 1, Src::Automated, 0, -1, 0, 0, 0, 1, "Dead", 0, 0},
    {"failed loop-stop: dead, no admin", 5, 1, Src::LoopStop, 0, -1, 0, 0, 0, 0, "Dead", 0, 0},
    // A source is removed after its last copy's report is marked: a marked
    // copy found without it is one whose purge a stopped task did not reach;
    // an unmarked one lost its source elsewhere and is kept, dead.
    {"failed source gone", 5, 1, Src::Gone, 0, 11, 0, 0, 0, 0, "<gone>", 0, 0},
    {"failed source gone after its report", 5, 1, Src::GoneReported, 0, -1, 0, 0, 0, 0, "<gone>", 0, 0},
    {"failed copy without Recipients", 5, 1, Src::NoRecipients, 0, 11, 0, 0, 0, 1, "Dead", 0, 0},
    {"whole failure NDR", 4, 1, Src::Open, 0, -1, 1, 0, 0, 0, "<gone>", 0, 1},
    {"request whole", 9, 1, Src::Open, 0, -1, 1, 0, 0, 0, "<gone>", 0, 1},
    {"request whole automated", 9, 1, Src::Automated, 0, 11, 0, 0, 0, 0, "Dead", 0, 0},
    {"request whole source gone", 9, 1, Src::Gone, 0, 9, 0, 0, 0, 0, "<gone>", 0, 0},
    {"request whole source gone after its report", 9, 1, Src::GoneReported, 0, -1, 0, 0, 0, 0, "<gone>", 0, 0},
    {"request recipients", 10, 1, Src::Open, 0, -1, 1, 0, 0, 0, "", 0, 1},
    {"request recipients automated", 10, 1, Src::Automated, 0, -1, 0, 0, 0, 0, "", 0, 0},
    {"request recipients source gone", 10, 1, Src::Gone, 0, 11, 0, 0, 0, 1, "<gone>", 0, 0},
    {"dead stays dead", 11, 1, Src::Open, 0, 11, 0, 0, 0, 0, "", 0, 0},
    {"pending untouched", 1, 1, Src::Open, 0, 1, 0, 0, 0, 0, "", 0, 0},
};

// Each row runs in a fixture of its own, so MAIL.BOX holds nothing from another row and the
// document counts can be compared as totals.
class OutboundTable : public RptTest, public ::testing::WithParamInterface<OutCase> {};

TEST_P(OutboundTable, OutcomeDocumentsAndStatistics) {
  const OutCase& c = GetParam();
  NOTEID src = 0;
  // Automated and LoopStop share the form Trace Report and differ only in the loop-stop item. Gone
  // and GoneReported prepare the same deleted source; what separates them is the reported mark
  // given to Outbound below.
  switch (c.source) {
    case Src::Open: src = Source(); break;
    case Src::Automated: src = Source("Trace Report"); break;
    case Src::LoopStop: src = Source("Trace Report", 1, true); break;
    case Src::NoRecipients: src = Source("Memo", 1, false, false); break;
    case Src::Gone:
    case Src::GoneReported:
      src = Source();
      // src keeps the ID of the deleted document, so the copy points at a source that no longer
      // opens. That differs from None, where the copy carries source 0.
      ASSERT_EQ(ZDBNoteDelete(b->hSmtpBox, src, UPDATE_DELETED), NOERROR);
      break;
    case Src::None: break;
  }
  // A failure sits in one of two places. States 5 and 10 give Carol a reason and leave the
  // message's own at 0; states 4 and 9 do the reverse. Dave has no reason in any row, so a state 5
  // copy has one failed recipient out of two.
  const std::vector<RptRecip> recips = {{"carol@far.example", c.state == 5 || c.state == 10 ? WORD(TXT_MESSAGE_COULD_NOT_DELIVERED.number) : WORD(0), "CN=Carol Tester/O=Acme"},
                                        {"dave@far.example", 0, "dave@far.example"}};
  const WORD ndr = c.state == 4 || c.state == 9 ? TXT_DELIVERY_FAILED.number : 0;
  const NOTEID q = Outbound(c.state, c.originator, "bob@relay.example.test", recips, src, c.flags, ndr,
                            c.state == 10 ? "conversion failed" : nullptr, "Subject: x\r\n\r\nbody\r\n",
                            c.source == Src::GoneReported);
  // Taken after all the set-up and just before the pass, so only what the pass adds is compared.
  const LONG transferred = Stat("Smtp.Transferred"), failures = Stat("Smtp.TransferFailures");
  ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);

  EXPECT_EQ(QueueState(b->outbQueue.hDB, q), c.queueAfter);
  const auto docs = Docs(b->hMailBox);
  EXPECT_EQ(CountForm(docs, "NonDelivery Report"), c.ndrs);
  EXPECT_EQ(CountForm(docs, "Delivery Report"), c.deliveries);
  EXPECT_EQ(CountForm(docs, "Trace Report"), c.traces);
  EXPECT_EQ(CountForm(docs, "Memo"), c.admins);
  // The total catches a document of some other form, which the four counts above would miss.
  EXPECT_EQ(docs.size(), static_cast<std::size_t>(c.ndrs + c.deliveries + c.traces + c.admins));
  // The row with source None has no document to read, so its routing value is not compared.
  if (src) { EXPECT_EQ(ItemText(b->hSmtpBox, src, "RoutingState"), c.smtpBoxRouting); }
  EXPECT_EQ(Stat("Smtp.Transferred") - transferred, c.transferred);
  EXPECT_EQ(Stat("Smtp.TransferFailures") - failures, c.failures);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutboundTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutCase>& i) {
                           // The framework accepts only letters, digits and underscores in these
                           // names, so "failed loop-stop: dead, no admin" becomes
                           // failed_loop_stop__dead__no_admin. Two rows must not become equal this
                           // way, as test names have to be unique. The cast is there because
                           // isalnum is undefined for a negative char.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(RptTest, CopyCountsThreeTwoOneThenTheSourceIsDeleted) {
  // The count is a number in the source, not tied to how many copies are queued, so the three
  // copies can be written and processed one at a time.
  const NOTEID src = Source("Memo", 3);
  for (int left = 2; left >= 0; --left) {
    const NOTEID q = Outbound(3, 1, "bob@relay.example.test", {{"carol@far.example"}}, src, 0);
    ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);
    EXPECT_EQ(QueueState(b->outbQueue.hDB, q), -1);
    // Counts 2 and 1 are read back from the item. At 0 the source itself must be gone, so there is
    // no item left to read.
    if (left > 0)
      EXPECT_EQ(ItemText(b->hSmtpBox, src, MAIL_OCHCOPIES_ITEM), std::to_string(left));
    else
      EXPECT_FALSE(Exists(b->hSmtpBox, src));
  }
}

TEST_F(RptTest, MissingCopyCountMarksTheSourceDeadAndPurges) {
  // -1 makes Source leave the count item out. The sent copy is purged all the same, while the
  // source must still exist to be read as Dead.
  const NOTEID src = Source("Memo", -1);
  const NOTEID q = Outbound(3, 1, "bob@relay.example.test", {{"carol@far.example"}}, src, 0);
  ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);
  EXPECT_EQ(QueueState(b->outbQueue.hDB, q), -1);
  EXPECT_EQ(ItemText(b->hSmtpBox, src, "RoutingState"), "Dead");
}

// A copy whose purge was cut short by a kill is seen again: it must not
// lower the count a second time, or the source would go while another
// copy is still queued.
TEST_F(RptTest, ACopyLowersTheCountOnceEvenWhenItsPurgeIsCutShort) {
  // Two copies are counted but only one is queued. The first round lowers 2 to 1, and the second
  // must leave 1; lowering it again would use up the share of the other copy.
  const NOTEID src = Source("Memo", 2);
  const NOTEID q = Outbound(3, 1, "bob@relay.example.test", {{"carol@far.example"}}, src, 0);
  WQSMsgList list{};
  WORD count = 0;
  ASSERT_EQ(WQOutbHKCreateMsgList(&b->outbQueue, &list, &count), NOERROR);
  ASSERT_EQ(count, 1);
  // Both rounds open entry 0 of the same list. RPTProcessOutbMsg is called directly because it
  // only returns the verdict, whereas RPTMainLoop would go on and carry out the purge.
  for (int round = 0; round < 2; ++round) {
    WQMsg m{};
    ASSERT_EQ(WQOutbHKOpenMessage(&list, 0, &m), NOERROR);
    WORD st = 0;
    NOTEID nid = 0;
    EXPECT_EQ(RPTProcessOutbMsg(task, &m, &st, &nid), RPT_OUT_PURGE);
    // The purge never happens: the process died before it.
    EXPECT_EQ(WQOutbHKReQueueMessage(&m, WQ_OUTB_SENT), NOERROR);
    EXPECT_EQ(ItemText(b->hSmtpBox, src, MAIL_OCHCOPIES_ITEM), "1");
  }
  WQOutbHKFreeMsgList(&list);
  // The requeue has put the copy back in state 3, so a later sweep would find it as before.
  EXPECT_EQ(QueueState(b->outbQueue.hDB, q), 3);
  EXPECT_TRUE(Exists(b->hSmtpBox, src));
}

// A failed copy or request whose report is posted and marked, then cut
// short by a kill before its purge, is seen again with its source still
// there: it is finished (count lowered once, source removed where its
// report does that) and purged, never reported twice nor marked dead.
TEST_F(RptTest, AReportedEntryWhosePurgeIsCutShortIsFinishedNotReportedAgainNorDead) {
  struct Row {
    WORD state;
    const char* source;  // OCHQueueMsgCopies of the source afterwards, "<gone>" when removed
  };
  // The source starts with a count of 2. States 4 and 5 use up one copy and leave 1, state 9
  // removes the source whatever the count, and state 10 leaves it at 2.
  for (const Row& r : {Row{4, "1"}, Row{5, "1"}, Row{9, "<gone>"}, Row{10, "2"}}) {
    SCOPED_TRACE("state " + std::to_string(r.state));
    const NOTEID src = Source("Memo", 2);
    const WORD reason = r.state == 5 || r.state == 10 ? TXT_MESSAGE_COULD_NOT_DELIVERED.number : 0;
    const WORD ndr = r.state == 4 || r.state == 9 ? TXT_DELIVERY_FAILED.number : 0;
    const NOTEID q = Outbound(r.state, 1, "bob@relay.example.test", {{"carol@far.example", reason}}, src, 0, ndr);
    // The four rows share one MAIL.BOX, so the reports of earlier rows are subtracted.
    const std::size_t before = Docs(b->hMailBox).size();
    for (int round = 0; round < 2; ++round) {
      // A new list in each round stands for the sweep of a restarted task. A count of 1 in the
      // second round shows that the entry outlived the first. It also shows that the row before
      // left nothing in the queue.
      WQSMsgList list{};
      WORD count = 0;
      ASSERT_EQ(WQOutbHKCreateMsgList(&b->outbQueue, &list, &count), NOERROR);
      ASSERT_EQ(count, 1);
      WQMsg m{};
      ASSERT_EQ(WQOutbHKOpenMessage(&list, 0, &m), NOERROR);
      WORD st = 0;
      NOTEID nid = 0;
      // The verdict is the same in both rounds, but the first posts the report and the second must
      // find it already marked.
      EXPECT_EQ(RPTProcessOutbMsg(task, &m, &st, &nid), RPT_OUT_PURGE);
      if (round == 0) {
        // Killed before the purge: nothing more of the entry is written.
        WQReleaseMsgExtras(&m);
        WQSCloseMsg(&m.wqs);
      } else {
        // The second round carries the purge out, which is why the copy is expected to be gone
        // below.
        EXPECT_EQ(WQOutbHKPurgeMessage(&m), NOERROR);
      }
      WQOutbHKFreeMsgList(&list);
    }
    EXPECT_EQ(QueueState(b->outbQueue.hDB, q), -1);
    const auto docs = Docs(b->hMailBox);
    EXPECT_EQ(docs.size() - before, 1u);  // the one report, no administrator notice
    EXPECT_EQ(ItemText(b->hSmtpBox, src, MAIL_OCHCOPIES_ITEM), r.source);
    // For state 9 the text read is "<gone>", which passes as well.
    EXPECT_NE(ItemText(b->hSmtpBox, src, "RoutingState"), "Dead");
  }
}

TEST_F(RptTest, StateFiveReportNamesTheCopysOwnFailedRecipientByItsOriginalAddress) {
  // A blind copy: its one recipient is the message's third.
  const NOTEID src = Source();
  // Erin is not among the source's Recipients, which are Carol and Dave, so her name can reach the
  // report only from the queued copy.
  Outbound(5, 1, "bob@relay.example.test", {{"erin@far.example", TXT_MESSAGE_COULD_NOT_DELIVERED.number, "CN=Erin Blind/O=Acme"}}, src, 0);
  ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);
  std::vector<std::vector<std::string>> recips;
  const auto docs = Docs(b->hMailBox, &recips);
  ASSERT_EQ(docs.size(), 1u);
  const auto& d = docs[0];
  EXPECT_EQ(d.text.at("Form"), "NonDelivery Report");
  EXPECT_EQ(d.text.at("IntendedRecipient"), "CN=Erin Blind/O=Acme");
  EXPECT_EQ(d.text.at("FailureReason"), "The message could not be delivered to this recipient");
  // The report goes back to the sender: the source's From value with @Acme appended.
  EXPECT_EQ(recips[0], std::vector<std::string>{"CN=Bob User/O=Acme@Acme"});
  EXPECT_EQ(d.text.at("From"), "CN=relay1/O=Acme");
  EXPECT_EQ(d.type.at("FromDomain"), TYPE_TEXT_LIST);
  EXPECT_EQ(d.text.at("OriginalForm"), "Memo");
  EXPECT_EQ(d.text.at("OriginalSubject"), "Quarterly figures");
  EXPECT_EQ(d.text.at("RoutingState"), "Pending");
  EXPECT_EQ(d.type.at("RouteTimes"), TYPE_TIME_RANGE);
  // The two house-keeping items belong to the source's own copies and must not be carried into the
  // report, which is a new document with routing still ahead of it.
  EXPECT_EQ(d.text.count(MAIL_OCHCOPIES_ITEM), 0u);
  EXPECT_EQ(d.text.count(MAIL_OCHSTATE_ITEM), 0u);
}

TEST_F(RptTest, StateTenReportListsOriginalAddressesAndTheConversionText) {
  const NOTEID src = Source("Memo", 2);
  // The conversion text is given as an empty string rather than null, so the report has to fall
  // back to the general wording checked below.
  const NOTEID q = Outbound(10, 1, "", {{"x@far.example", TXT_MESSAGE_COULD_NOT_DELIVERED.number, "CN=X One/O=Acme"}, {"y@far.example", TXT_MESSAGE_COULD_NOT_DELIVERED.number, "CN=Y Two/O=Acme"}},
                            src, 0, 0, "");
  ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);
  EXPECT_EQ(QueueState(b->outbQueue.hDB, q), -1);
  const auto docs = Docs(b->hMailBox);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].text.at("IntendedRecipient"), "CN=X One/O=Acme");
  EXPECT_EQ(docs[0].text.at("FailureReason"), "Delivery failed");  // empty conversion text
  EXPECT_EQ(ItemText(b->hSmtpBox, src, MAIL_OCHCOPIES_ITEM), "2");    // the source stays
}

TEST_F(RptTest, RelayedFailureFromAMailerDaemonIsDeadWithoutBounce) {
  // Originator 3 with source 0 is a relayed message, for which a failure would normally be bounced
  // to the sender. Here the sender is itself a mailer daemon, so the copy ends in state 11 with
  // one notice to the administrator.
  const NOTEID q = Outbound(5, 3, "Mailer-Daemon@far.example", {{"x@far.example", TXT_MESSAGE_COULD_NOT_DELIVERED.number}}, 0, 0);
  ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);
  EXPECT_EQ(QueueState(b->outbQueue.hDB, q), 11);
  EXPECT_EQ(CountForm(Docs(b->hMailBox), "Memo"), 1);
  WQSMsgList list{};
  WORD n = 0;
  // The failed copy is in state 11 and does not show in the waiting list, so any entry found here
  // would be a bounce.
  ASSERT_EQ(WQOutbHKCreateWaitingMsgList(&b->outbQueue, &list, &n), NOERROR);
  WQOutbHKFreeMsgList(&list);
  EXPECT_EQ(n, 0);  // no bounce queued
}

TEST_F(RptTest, RelayedFailureIsBouncedByCloneToTheSendersDomain) {
  const NOTEID q = Outbound(5, 3, "someone@a@origin.example", {{"x@far.example", TXT_MESSAGE_COULD_NOT_DELIVERED.number, "x@far.example"}}, 0, 0);
  ASSERT_EQ(RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0), NOERROR);
  EXPECT_EQ(QueueState(b->outbQueue.hDB, q), -1);
  WQSMsgList list{};
  WORD n = 0;
  ASSERT_EQ(WQOutbHKCreateWaitingMsgList(&b->outbQueue, &list, &n), NOERROR);
  ASSERT_EQ(n, 1);
  WQMsg m{};
  ASSERT_EQ(WQOutbHKOpenMessage(&list, 0, &m), NOERROR);
  WQHKRecipientInfo info{};
  ASSERT_EQ(WOutbHKGetRecipientInfo(&m, 0, &info), NOERROR);
  // Text and hop come as pointer and length, so the strings are built with both.
  EXPECT_EQ(std::string(info.text, info.textLen), "someone@a@origin.example");
  WQRecipient r{};
  ASSERT_EQ(WQSGetRecipient(&m.wqs, 0, &r), NOERROR);
  EXPECT_EQ(std::string(r.nextHop, r.nextHopLen), "origin.example");
  // Ends the use of the opened message before the list it came from is freed.
  WQOutbHKPurgeMessage(&m);
  WQOutbHKFreeMsgList(&list);
}

TEST_F(RptTest, AdministratorMessageSubjectAndMissingAdministrator) {
  // The first number appears in the subject as eight hexadecimal digits, 000000AB.
  const DWORD id[2] = {0xAB, 0};
  std::string first(400, 'f');
  ASSERT_EQ(RPTSndAdminMsg(task, "MESSAGE FATAL ERROR", nullptr, id, nullptr, first.c_str(), "body text"), NOERROR);
  std::vector<std::vector<std::string>> recips;
  auto docs = Docs(b->hMailBox, &recips);
  ASSERT_EQ(docs.size(), 1u);
  const std::string subject = docs[0].text.at("Subject");
  // The fixed part up to the first f takes 47 characters, so a limit of 255 leaves room for 208 of
  // the 400.
  EXPECT_EQ(subject.size(), 255u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(subject.rfind("MESSAGE FATAL ERROR Error Message ID: 000000AB f", 0), 0u);
  // The table above shows what this item is for: a failed message with it goes dead without
  // another notice, so notices cannot breed notices.
  EXPECT_EQ(docs[0].text.at(RPT_ITEM_LOOPSTOP), "1");
  EXPECT_EQ(docs[0].text.at("Logo"), "StdTavornLtrGateway");
  EXPECT_EQ(docs[0].type.at("Body"), TYPE_COMPOSITE);
  ASSERT_EQ(recips[0].size(), 1u);
  EXPECT_NE(recips[0][0].find("Alice Admin"), std::string::npos);

  // Start-up has already run, so the count is cleared in the control block and not in the
  // configuration. The call must fail before it posts anything, and the one document from above
  // stays the only one.
  b->adminCount = 0;
  EXPECT_EQ(RPTSndAdminMsg(task, "T", nullptr, nullptr, nullptr, "a", "b"), RPT_ERR_NO_ADMIN);
  EXPECT_EQ(Docs(b->hMailBox).size(), 1u);
}

TEST_F(RptTest, RouteTimesGainsAPairFromThePreviousUpperTime) {
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(MailCreateMessage(b->hMailBox, &note), NOERROR);
  // The first append meets a note without the item and has to create it. The item is then deleted
  // and replaced by one with known times, so that the second append can be checked exactly.
  ASSERT_EQ(MTAItemAppendTDRange(task, note, "RouteTimes", nullptr, nullptr), NOERROR);
  TIMEDATE t1{{100, 2460000}}, t2{{200, 2460000}};
  ASSERT_EQ(ZDBItemDelete(note, "RouteTimes", 0xFFFF), NOERROR);
  // The value is built by hand: a 4-byte header saying no single entries and one range, then the
  // two 8-byte times of that range, 20 bytes in all.
  std::string v(4, '\0');
  const ZDB_RANGE r{0, 1};
  std::memcpy(v.data(), &r, 4);
  v.append(reinterpret_cast<const char*>(&t1), 8).append(reinterpret_cast<const char*>(&t2), 8);
  ASSERT_EQ(ZDBItemAppend(note, ITEM_SUMMARY, "RouteTimes", 0xFFFF, TYPE_TIME_RANGE, v.data(), 20), NOERROR);
  ASSERT_EQ(MTAItemAppendTDRange(task, note, "RouteTimes", nullptr, nullptr), NOERROR);
  BLOCKID value{};
  DWORD len = 0;
  ASSERT_EQ(ZDBItemInfo(note, "RouteTimes", 0xFFFF, nullptr, nullptr, &value, &len), NOERROR);
  // The length counts a 2-byte type word, the 4-byte header and two pairs of 16 bytes, 38 in all.
  // The type word is also why p starts 2 bytes into the block.
  ASSERT_EQ(len, 2u + 4 + 32);
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block + 2;
  ZDB_RANGE got;
  std::memcpy(&got, p, 4);
  EXPECT_EQ(got.RangeEntries, 2);
  TIMEDATE lower2;
  // Skipping the header and the first pair (4 + 16) reaches the lower time of the new pair. It
  // must equal t2, the upper time of the pair before, so its first number is 200. memcpy is used
  // because the address need not be aligned.
  std::memcpy(&lower2, p + 4 + 16, 8);
  EXPECT_EQ(lower2.Innards[0], t2.Innards[0]);
  // The item's memory is unlocked before the note that holds it is closed.
  OSUnlockObject(value.pool);
  MailCloseMessage(note);
}

}  // namespace
