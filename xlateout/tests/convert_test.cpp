// The conversion of messages with the task's state in this process: one
// pass at a time over SMTP.BOX, then the queue, the states and the text
// read back.  Envelope, copies, blind copies, non-delivery requests, the
// size limit, the message switches, headers and the invariant between
// SMTP.BOX states and the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "mta_ctx.h"
#include "oc.h"
#include "xo_fixture.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbobject.h"
#include "zdbview.h"

namespace xotest {
namespace {

// Fixture for tests that convert real deposits in this process. The usual order is Prepare, then
// the deposits, then Run, then reading back by note ID with State and Queued. Tests that need
// several passes, or steps between start and pass, call StartInProcess and Pass themselves.
class Convert : public XlateoutTest {
 protected:
  // Deposits have to be in the box before this call, because it makes a single pass. The assertion
  // returns from this helper alone, so a test carries on after a failed pass and its own checks
  // then fail as well.
  void Run(const std::function<void(Config&)>& configure = {}) {
    StartInProcess(configure);
    ASSERT_EQ(Pass(), NOERROR) << Log();
  }
  // The copies (state 1) and requests (states 9, 10) of a note.
  static std::vector<QueuedMessage> Of(const std::vector<QueuedMessage>& q, std::initializer_list<DWORD> states) {
    // The queue's order is kept, so the first element is the first matching document that Queued
    // returned.
    std::vector<QueuedMessage> out;
    for (const QueuedMessage& m : q)
      if (std::find(states.begin(), states.end(), m.state) != states.end()) out.push_back(m);
    return out;
  }
  // A message text without the lines that may differ between its copies.
  static std::string Common(const std::string& text) {
    static const std::regex perCopy("(Received|Bcc|Message-ID): [^\r]*\r\n");
    return std::regex_replace(text, perCopy, "");
  }
};

TEST_F(Convert, BlindCopiesGetCopiesOfTheirOwn) {
  Prepare();
  const NOTEID id = DepositMail({"a@example.com", "b@example.org", "x@example.net", "y@example.net"}, "Blind",
                                {{"CopyTo", {"c@example.com"}},
                                 {"BlindCopyTo", {"x@example.net", "y@example.net @ ACME"}}});
  Run();
  EXPECT_EQ(State(id), 4);
  const auto copies = Of(Queued(id), {1});
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(Copies(id), 3);
  // Made in the order of the recipients: the shared copy first, then one
  // copy per blind-copy recipient; indexes 0, 1, 2.
  const std::regex msgid("Message-ID: <[0-9A-F]{8}\\.[0-9A-F]{8}\\.(\\d\\d)@relay\\.mailrelay\\.test>");
  std::vector<std::string> indexes;
  for (const QueuedMessage& m : copies) {
    std::smatch sm;
    ASSERT_TRUE(std::regex_search(m.text, sm, msgid)) << m.text;
    indexes.push_back(sm[1]);
    // The search above stops at the first match, so this separately proves that the copy has no
    // second Message-ID line.
    EXPECT_EQ(HeaderLines(m.text, "Message-ID: ").size(), 1u);
    const ParsedMessage p = Parse(m.text);
    EXPECT_EQ(p.defects, "") << m.text;
    // With the per-copy lines taken out, the other headers and the body must be identical byte for
    // byte to those of the first copy.
    EXPECT_EQ(Common(m.text), Common(copies[0].text));
  }
  // Sorted first, because the order in which the queue returns the copies is not part of what is
  // tested; the indexes only have to be distinct and without gaps.
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<std::string>{"00", "01", "02"}));
  int blind = 0;
  for (const QueuedMessage& m : copies) {
    const auto bcc = HeaderLines(m.text, "Bcc: ");
    // The number of recipients tells the copies apart: two means the shared one. It must have no
    // Bcc line, which would show the blind recipients to the others.
    if (m.recips.size() == 2) {
      EXPECT_TRUE(bcc.empty());
      EXPECT_EQ(m.recips[0].addr, "a@example.com");
      EXPECT_EQ(m.recips[1].addr, "b@example.org");
    } else {
      ASSERT_EQ(m.recips.size(), 1u);
      ASSERT_EQ(bcc.size(), 1u);
      // The Bcc line names the one recipient the copy is for.
      EXPECT_NE(bcc[0].find(m.recips[0].addr), std::string::npos) << bcc[0];
      ++blind;
    }
  }
  EXPECT_EQ(blind, 2);
  CheckInvariant(id);
}

TEST_F(Convert, UnroutableRecipientsGoIntoOneRequest) {
  Prepare();
  // 1,100 letters plus the 12 characters of "@example.com" make 1,112, which is over the address
  // limit. This recipient therefore fails for another reason than ghost@ACME, and the request has
  // to hold two different error texts.
  const std::string tooLong = std::string(1100, 'a') + "@example.com";
  const NOTEID id = Deposit({{"Form", {"Memo"}},
                             {"From", {"CN=Alice Admin/O=ACME"}},
                             {"SendTo", {"someone@example.com"}},
                             {"Recipients", {"ghost@ACME", tooLong, "someone@example.com"}},
                             {"Subject", {"Some unroutable"}}});
  Run();
  // One good recipient is enough for the note to end in state 4. The request for the others is
  // then in state 10 with reason 0, since the reasons stand with the recipients; a message that
  // fails as a whole gives state 3 and a request in state 9 with its own reason.
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  const auto copies = Of(q, {1});
  const auto requests = Of(q, {9, 10});
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_EQ(requests.size(), 1u);
  const QueuedMessage& r = requests[0];
  EXPECT_EQ(r.state, 10u);
  EXPECT_EQ(r.ndrReason, 0u);
  ASSERT_EQ(r.recips.size(), 2u);
  EXPECT_EQ(r.recips[0].orig, "ghost@ACME");
  EXPECT_EQ(r.recips[1].orig, tooLong);
  // The address as given survives in orig, while addr stays empty because routing produced nothing
  // to put there.
  for (const QueuedRecipient& x : r.recips) {
    EXPECT_EQ(x.reason, OC_STS_UNROUTABLE);
    EXPECT_EQ(x.state, 9u);
    EXPECT_EQ(x.addr, "");
  }
  // The texts of both, in order, joined by "; ".
  const size_t sep = r.errStr.find("; ");
  ASSERT_NE(sep, std::string::npos) << r.errStr;
  EXPECT_GT(sep, 0u);
  EXPECT_EQ(r.errStr.substr(sep + 2), "The recipient address is too long");
  EXPECT_NE(Log().find("cannot be routed"), std::string::npos);
  CheckInvariant(id);
}

TEST_F(Convert, MessagesThatFailAsAWhole) {
  Prepare();
  struct Case {
    const char* name;
    std::vector<Item> items;
    DWORD reason;
    size_t requestRecips;
  };
  // The last number is how many recipients the request lists. It is 0 where the fault lies in the
  // message itself, even when a good address stands beside the empty entry, and 2 where both
  // recipients failed routing one by one.
  const std::vector<Case> cases = {
      {"no Recipients", {{"From", {"CN=Alice Admin/O=ACME"}}, {"SendTo", {"a@example.com"}}}, 14200, 0},
      {"empty Recipients entry",
       {{"From", {"CN=Alice Admin/O=ACME"}}, {"Recipients", {"a@example.com", ""}}},
       14200,
       0},
      {"every recipient unroutable",
       {{"From", {"CN=Alice Admin/O=ACME"}}, {"Recipients", {"ghost@ACME", "nobody@ACME"}}},
       14200,
       2},
      {"no From", {{"Recipients", {"a@example.com"}}}, 14200, 0},
  };
  std::vector<NOTEID> ids;
  // Everything is deposited before the single pass, so the cases also show that one failed message
  // does not keep the next from being handled.
  for (const Case& c : cases) ids.push_back(Deposit(c.items));
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(State(ids[i]), 3);
    const auto q = Queued(ids[i]);
    // The request is the only document queued: no copy may remain of a message that failed as a
    // whole.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].state, 9u);
    EXPECT_EQ(q[0].ndrReason, cases[i].reason);
    EXPECT_EQ(q[0].recips.size(), cases[i].requestRecips);
    EXPECT_EQ(q[0].msgID, "");
    CheckInvariant(ids[i]);
  }
}

TEST_F(Convert, AttachmentsAreConverted) {
  Prepare();
  const std::string file = dir_ + "/a.txt";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("attached\n", f);
  std::fclose(f);
  // The hook gets the open note while DepositMail builds it, which is how an attachment comes in.
  // The 5 is the length of "$FILE". It is reset after the deposit so that later notes do not get
  // the file too.
  depositHook_ = [&](HANDLE note) { ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 5, file.c_str(), "a.txt", 0), NOERROR); };
  const NOTEID id = DepositMail({"a@example.com"});
  depositHook_ = nullptr;
  Run();
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].state, 1u);
  const ParsedMessage p = Parse(q[0].text);
  EXPECT_EQ(p.defects, "");
  // Leaf 0 is the text of the body and leaf 1 the attachment, which must come back with its name
  // and exact bytes.
  ASSERT_EQ(p.leaves.size(), 2u) << q[0].text;
  EXPECT_EQ(p.leaves[1].fileName, "a.txt");
  EXPECT_EQ(p.leaves[1].payload, "attached\n");
  CheckInvariant(id);
}

TEST_F(Convert, SizeLimitCountsEveryCopyAndDividesByTheirNumber) {
  Prepare();
  // A small message under a 1 KB limit: counting starts with the first
  // copy's Received line, before which there is no copy to divide by.
  const NOTEID small = DepositMail({"a@example.com"}, "small");
  // 3,000 bytes are well over the limit of 1,024 even in one copy. The spaces at 70, 141, 212 and
  // so on leave runs of 70 letters, so the text has places where a line can be broken.
  std::string big(3000, 'x');
  for (size_t i = 70; i < big.size(); i += 71) big[i] = ' ';
  const NOTEID large = Deposit({{"Form", {"Memo"}},
                                {"From", {"CN=Alice Admin/O=ACME"}},
                                {"Recipients", {"ghost@ACME", "a@example.com"}},
                                {"Subject", {"large"}}},
                               big.c_str());
  Run([](Config& c) { c.SMTPMaxOutbMsgSize = 1; });
  EXPECT_EQ(State(small), 4);
  EXPECT_EQ(State(large), 3);
  const auto q = Queued(large);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].state, 9u);
  EXPECT_EQ(q[0].ndrReason, OC_STS_TOOBIG);
  // The recipient that failed routing before the limit was reached.
  ASSERT_EQ(q[0].recips.size(), 1u);
  EXPECT_EQ(q[0].recips[0].orig, "ghost@ACME");
  CheckInvariant(small);
  CheckInvariant(large);
}

TEST_F(Convert, MessageSwitchesChooseMIMEAndEncoding) {
  Prepare();
  struct Case {
    const char* name;
    std::vector<Item> items;
    bool mime;
  };
  // The fourth case matters most: it asks for MIME with MailFormat T and for uuencode with
  // SMTPEncoding U, and the encoding wins, so no MIME header is written.
  const std::vector<Case> cases = {
      {"server default", {}, true},
      {"MailFormat T", {{"MailFormat", {"T"}}}, true},
      {"MailFormat A", {{"MailFormat", {"A"}}}, false},
      {"SMTPEncoding U", {{"MailFormat", {"T"}}, {"SMTPEncoding", {"U"}}}, false},
      {"SMTPEncoding Q", {{"SMTPEncoding", {"Q"}}}, true},
  };
  std::vector<NOTEID> ids;
  for (const Case& c : cases) ids.push_back(DepositMail({"a@example.com"}, c.name, c.items));
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(State(ids[i]), 4);
    const auto q = Queued(ids[i]);
    ASSERT_EQ(q.size(), 1u);
    const std::string& t = q[0].text;
    EXPECT_EQ(HeaderLines(t, "Mime-Version: ").size(), cases[i].mime ? 1u : 0u) << t;
    const ParsedMessage p = Parse(t);
    EXPECT_EQ(p.defects, "") << t;
    EXPECT_NE(p.body.find("Hello world."), std::string::npos) << t;
    // The case name was deposited as the subject, so this also proves that the text belongs to
    // this case's note.
    EXPECT_EQ(p.headers.at("subject")[0], cases[i].name);
  }
}

TEST_F(Convert, FromDomainRestriction) {
  Prepare();
  // With the restriction on, "acme" passes in lower case, while "Acme OTHER" fails although its
  // first word is the same: one foreign domain in the list is enough to refuse. A note without the
  // item is not restricted.
  const NOTEID own = DepositMail({"a@example.com"}, "own", {{"FromDomain", {"acme"}}});
  const NOTEID foreign = DepositMail({"a@example.com"}, "foreign", {{"FromDomain", {"Acme OTHER"}}});
  const NOTEID none = DepositMail({"a@example.com"}, "none");
  Run([](Config& c) { c.SMTPOutbMailRestriction = 1; });
  EXPECT_EQ(State(own), 4);
  EXPECT_EQ(State(none), 4);
  EXPECT_EQ(State(foreign), 3);
  const auto q = Queued(foreign);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].ndrReason, OC_STS_INVALID);
  EXPECT_EQ(HeaderLines(Queued(own)[0].text, "X-Korvel-FromDomain: ").size(), 1u);
}

TEST_F(Convert, TavornNonDeliveryReportGoesBackToTheSMTPOriginator) {
  Prepare();
  // SendTo, CopyTo and Recipients all name someone other than SMTPOriginator. The checks can then
  // show that the originator replaces them in the envelope and in the To line, and that no cc line
  // is left.
  const NOTEID id = Deposit({{"Form", {"NonDelivery Report"}},
                             {"From", {"CN=Alice Admin/O=ACME"}},
                             {"SendTo", {"CN=Bob User/O=ACME"}},
                             {"CopyTo", {"c@example.com"}},
                             {"Recipients", {"CN=Bob User/O=ACME"}},
                             {"SMTPOriginator", {"sender@remote.example"}},
                             {"Subject", {"Undeliverable"}}});
  Run();
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  ASSERT_EQ(q[0].recips.size(), 1u);
  EXPECT_EQ(q[0].recips[0].addr, "sender@remote.example");
  // By mail convention a delivery report carries no return address, so that a report that cannot
  // be delivered does not cause another one.
  EXPECT_EQ(q[0].from, "<none>");
  const std::string& t = q[0].text;
  // HeaderLines cuts at the line feed and keeps the carriage return, hence the "\r" at the end of
  // the expected lines.
  EXPECT_EQ(HeaderLines(t, "From: "), std::vector<std::string>{"From: postmaster@relay.mailrelay.test\r"});
  EXPECT_EQ(HeaderLines(t, "Reply-To: "), std::vector<std::string>{"Reply-To: postmaster@relay.mailrelay.test\r"});
  EXPECT_EQ(HeaderLines(t, "To: ").size(), 1u);
  EXPECT_NE(HeaderLines(t, "To: ")[0].find("sender@remote.example"), std::string::npos);
  EXPECT_TRUE(HeaderLines(t, "cc: ").empty());
  EXPECT_EQ(Parse(t).defects, "") << t;
}

TEST_F(Convert, HeaderOrderAndListDelimiters) {
  Prepare();
  // The empty second entry of SendTo must be dropped without leaving a doubled comma. SendTo has
  // three addresses and Recipients one, so the To line is shown to come from SendTo and not from
  // the envelope.
  const NOTEID id = Deposit({{"Form", {"Memo"}},
                             {"From", {"CN=Alice Admin/O=ACME"}},
                             {"SendTo", {"a@example.com", "", "b@example.org", "c@example.net"}},
                             {"Recipients", {"a@example.com"}},
                             {"Subject", {"Order"}},
                             {"ReplyTo", {"CN=Bob User/O=ACME"}},
                             {"ReturnReceipt", {"1"}}});
  Run();
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  const std::string head = HeaderBlock(q[0].text);
  std::vector<std::string> names;
  const std::regex name("(^|\r\n)([A-Za-z-]+): ");
  for (auto it = std::sregex_iterator(head.begin(), head.end(), name); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[2]);
  // The whole list is compared, so a header too many or too few fails the test just as a wrong
  // order does.
  EXPECT_EQ(names, (std::vector<std::string>{"Received", "Return-Receipt-To", "From", "Reply-To", "To",
                                             "Message-ID", "Date", "Subject", "Mime-Version", "Content-type"}))
      << head;
  EXPECT_NE(head.find("To: a@example.com,\r\n\tb@example.org,\r\n\tc@example.net\r\n"), std::string::npos) << head;
  EXPECT_EQ(Parse(q[0].text).defects, "");
}

TEST_F(Convert, APassTakesAHundredAndTheNextTheRest) {
  Prepare();
  std::vector<NOTEID> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(DepositMail({"a@example.com"}, "m" + std::to_string(i)));
  // Run is not used here because the task must start once and then make three passes over the same
  // box: 100 notes, the remaining 50, and none.
  StartInProcess();
  ASSERT_EQ(Pass(), NOERROR);
  int done = 0;
  // Each comparison adds 1 when true, so done is the number of notes in state 4. Which notes the
  // first pass takes is left open.
  for (NOTEID id : ids) done += State(id) == 4;
  EXPECT_EQ(done, 100);
  ASSERT_EQ(Pass(), NOERROR);
  done = 0;
  for (NOTEID id : ids) done += State(id) == 4;
  EXPECT_EQ(done, 150);
  // An unchanged SMTP.BOX: the next pass converts nothing.
  ASSERT_EQ(Pass(), NOERROR);
  // Counted over the whole queue, 150 documents for 150 notes also prove that no note was
  // converted twice.
  EXPECT_EQ(Queued().size(), 150u);
}

TEST_F(Convert, NoticesAfterEveryIntervalAndAtTheEnd) {
  // The numbers fit a notice after every fifth message and one at the end if messages remain since
  // the last. 23 gives notices at 5, 10, 15 and 20 and a final one, so 5; 20 gives 4, as the end
  // falls on an interval; 3 gives the final one alone.
  const struct {
    int pending;
    int notices;
  } cases[] = {{23, 5}, {20, 4}, {3, 1}};
  Prepare();
  StartInProcess();
  AddSendControl();
  // The rounds share one started task. Notes of earlier rounds are already converted, so a pass
  // sees only the new ones, and the expected counts are for each round and not running totals.
  for (const auto& c : cases) {
    for (int i = 0; i < c.pending; ++i) DepositMail({"a@example.com"});
    ASSERT_EQ(Pass(), NOERROR);
    EXPECT_EQ(Notices(), c.notices) << c.pending;
  }
}

TEST_F(Convert, LongToListIsAppendedInPieces) {
  Prepare();
  std::vector<std::string> to;
  // Starting at 100000 keeps the addresses equally long: 27 characters each, so 1,300 of them make
  // 35,100 before any separators. Recipients has a single entry, which leaves the To header as the
  // only long part.
  for (int i = 0; i < 1300; ++i) to.push_back("recipient" + std::to_string(100000 + i) + "@example.com");
  const NOTEID id = Deposit({{"Form", {"Memo"}},
                             {"From", {"CN=Alice Admin/O=ACME"}},
                             {"SendTo", to},
                             {"Recipients", {"a@example.com"}},
                             {"Subject", {"many"}}});
  Run();
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  const ParsedMessage p = Parse(q[0].text);
  EXPECT_EQ(p.defects, "");
  // The last address is present only if the list was appended to its end; a list cut short at a
  // buffer's size would lose it first.
  EXPECT_NE(p.headers.at("to")[0].find(to.back()), std::string::npos);
}

TEST_F(Convert, LongSubjectWithoutTheLayerIsFolded) {
  // Set before Prepare and the start, so that the task comes up with the layer off and the subject
  // takes the plain folding path.
  Ini({"SMTP_ENABLE_I18N", "0"});
  Prepare();
  std::string subject;
  while (subject.size() < 2000) subject += "word" + std::to_string(subject.size()) + " ";
  // The trailing space goes because the subject is compared exactly below, and a space at the end
  // of a header value may not survive parsing.
  subject.pop_back();
  const NOTEID id = DepositMail({"a@example.com"}, subject, {{"Comment", {"x"}}});
  Run();
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  const ParsedMessage p = Parse(q[0].text);
  EXPECT_EQ(p.defects, "") << q[0].text;
  // 998 characters, not counting CR LF, is the longest line the Internet message format allows.
  // The exact comparison after it shows that folding neither adds nor loses a space between words.
  EXPECT_LE(p.maxLine, 998);
  EXPECT_EQ(p.headers.at("subject")[0], subject);
}

TEST_F(Convert, ARecoveryRecordCompletesItsNote) {
  Prepare();
  // Two notes with the same kind of record but different states: one still unconverted, the other
  // given state 3 by hand. Recovery must complete the first and leave the second as it is,
  // although its record says 4.
  const NOTEID interrupted = DepositMail({"a@example.com"});
  const NOTEID finished = DepositMail({"a@example.com"});
  {
    HANDLE n = NULLHANDLE;
    ASSERT_EQ(ZDBNoteOpen(box_, finished, 0, &n), NOERROR);
    ZDBItemSetNumber(n, "$MAILRELAYOCHState", 3);
    ASSERT_EQ(ZDBNoteUpdate(n, 0), NOERROR);
    ZDBNoteClose(n);
  }
  // Records as an interrupted commit leaves them.
  WQSQueue wq{};
  ASSERT_EQ(WQOutbOpenMessageQueue(&wq), NOERROR);
  for (NOTEID id : {interrupted, finished}) {
    HANDLE rec = NULLHANDLE;
    ASSERT_EQ(ZDBNoteCreate(wq.hDB, &rec), NOERROR);
    ZDBItemSetNumber(rec, "OCHRecoveryNoteID", id);
    ZDBItemSetNumber(rec, "OCHRecoveryState", 4);
    ZDBItemSetNumber(rec, "OCHRecoveryCopies", 2);
    ASSERT_EQ(ZDBNoteUpdate(rec, 0), NOERROR);
    ZDBNoteClose(rec);
  }
  // The queue is closed before the start, so that the task finds the two records as documents left
  // over from an earlier run.
  WQOutbCloseMessageQueue(&wq);
  EXPECT_EQ(OtherQueueDocuments(), 2);
  StartInProcess();
  // No pass has been made yet, so these states come from the start itself. Both records must be
  // gone afterwards, including the one whose note needed nothing.
  EXPECT_EQ(State(interrupted), 4);
  EXPECT_EQ(Copies(interrupted), 2);
  EXPECT_EQ(State(finished), 3);
  EXPECT_EQ(OtherQueueDocuments(), 0);
  // Completed notes are not converted again.
  ASSERT_EQ(Pass(), NOERROR);
  // The records were written without any queued copies, so a document in the queue now could only
  // come from converting one of the notes again.
  EXPECT_TRUE(Queued().empty());
}

TEST_F(Convert, CommitsLeaveNoRecordBehind) {
  Prepare();
  // One note that converts and one that fails for want of Recipients, because both ways of
  // committing must remove their recovery record.
  const NOTEID ok = DepositMail({"a@example.com"});
  const NOTEID bad = Deposit({{"From", {"CN=Alice Admin/O=ACME"}}});
  Run();
  EXPECT_EQ(State(ok), 4);
  EXPECT_EQ(State(bad), 3);
  EXPECT_EQ(OtherQueueDocuments(), 0);
}

TEST_F(Convert, RenderingOverAMegabyteThroughAFile) {
  Prepare();
  std::string body;
  // The body grows past 1,248,576 bytes. Each line carries its own number, so a lost, doubled or
  // misplaced piece makes the texts differ.
  for (int i = 0; body.size() < (1u << 20) + 200000; ++i) body += "Line number " + std::to_string(i) + " of a long body.\n";
  const NOTEID id = Deposit({{"Form", {"Memo"}},
                             {"From", {"CN=Alice Admin/O=ACME"}},
                             {"Recipients", {"a@example.com"}},
                             {"Subject", {"big"}}},
                            body.c_str());
  Run();
  EXPECT_EQ(State(id), 4);
  const auto q = Queued(id);
  ASSERT_EQ(q.size(), 1u);
  const ParsedMessage p = Parse(q[0].text);
  EXPECT_EQ(p.defects, "");
  // Every line once, in order: the text parts form one stream.
  std::string expected = body;
  std::string got = p.body;
  // The message ends its lines with CR LF and the deposited body with LF alone. Line feeds at the
  // end are cut from both sides, since their number depends on the rendering.
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
  // The body begins with an empty line after the MIME header.
  if (!got.empty() && got[0] == '\n') got.erase(0, 1);
  while (!got.empty() && got.back() == '\n') got.pop_back();
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of over a
  // megabyte.
  EXPECT_TRUE(got == expected) << got.size() << " vs " << expected.size();

}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// A fixture without helpers of its own: it gives this test its own name in the results.
class Poison : public XlateoutTest {};

// Documents whose items are damaged or of the wrong kind: each fails or
// converts alone, and the pass goes on to the good message after them.
TEST_F(Poison, EachFailsOrConvertsAloneAndThePassGoesOn) {
  Prepare();
  struct Case {
    const char* name;
    std::function<void(HANDLE)> damage;
  };
  // Each function changes the note while it is being deposited. The text cases put a single text,
  // or line breaks inside a list entry, where the conversion meets lists or plain values
  // elsewhere; the number cases give it a type that holds no text at all.
  const std::vector<Case> cases = {
      {"Recipients a number", [](HANDLE n) { ZDBItemSetNumber(n, "Recipients", 7); }},
      {"From a text", [](HANDLE n) { ZDBItemSetText(n, "From", "CN=Alice Admin/O=ACME", 0xFFFF); }},
      {"SendTo a number", [](HANDLE n) { ZDBItemSetNumber(n, "SendTo", 1); }},
      {"PostedDate a text", [](HANDLE n) { ZDBItemSetText(n, "PostedDate", "yesterday", 0xFFFF); }},
      {"BlindCopyTo a number", [](HANDLE n) { ZDBItemSetNumber(n, "BlindCopyTo", 2); }},
      {"Subject with line breaks",
       [](HANDLE n) { ZDBItemCreateTextList(n, "Subject", "one\r\nBcc: x@evil.example\r\n\r\nbody", 0xFFFF); }},
      {"FromDomain a number", [](HANDLE n) { ZDBItemSetNumber(n, "FromDomain", 3); }},
      {"Body a text", [](HANDLE n) {
         ZDBItemDelete(n, "Body", 0xFFFF);
         ZDBItemSetText(n, "Body", "plain", 0xFFFF);
       }},
      {"Body damaged records", [](HANDLE n) {
         // The deposited Body is deleted first, so that the damaged item is the only one. The
         // bytes contain zeros, so the length comes from sizeof, which gives 14 with the closing
         // NUL.
         ZDBItemDelete(n, "Body", 0xFFFF);
         const char junk[] = "\x01\x00\xff\xff\x10\x00garbage";
         ZDBItemAppend(n, 0, "Body", 0xFFFF, TYPE_COMPOSITE, junk, sizeof junk);
       }},
      {"NonDelivery Report without SMTPOriginator",
       [](HANDLE n) { ZDBItemSetText(n, "Form", "NonDelivery Report", 0xFFFF); }},
      {"ReturnReceipt a number", [](HANDLE n) { ZDBItemSetNumber(n, "ReturnReceipt", 1); }},
  };
  std::vector<NOTEID> ids;
  for (const Case& c : cases) {
    // Set anew for each case and cleared before the good message, which has to be deposited
    // undamaged and last to show that the pass got beyond the others.
    depositHook_ = c.damage;
    ids.push_back(DepositMail({"a@example.com"}, c.name));
  }
  depositHook_ = nullptr;
  const NOTEID good = DepositMail({"a@example.com"}, "good");
  StartInProcess();
  ASSERT_EQ(Pass(), NOERROR) << Log();
  EXPECT_EQ(State(good), 4);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int s = State(ids[i]);
    // Either result is accepted, but the note must be finished. State 0 would mean that the pass
    // stopped or skipped it, and the next pass would meet the same note again.
    EXPECT_TRUE(s == 3 || s == 4) << s;
    CheckInvariant(ids[i]);
    for (const QueuedMessage& m : Queued(ids[i])) {
      // Requests are passed over, since only the copies in state 1 carry a message text to parse.
      if (m.state != 1) continue;
      const ParsedMessage p = Parse(m.text);
      EXPECT_EQ(p.defects, "") << m.text;
      // No header was made out of the subject's line breaks.
      EXPECT_EQ(p.headers.count("bcc"), 0u) << m.text;
    }
  }
}

TEST_F(Convert, RenderedNoteKeepsNoHideMailHeader) {
  Prepare();
  const NOTEID id = DepositMail({"a@example.com"}, "form");
  Run();
  EXPECT_EQ(State(id), 4);
  // Opened afresh from the box, so the check sees what was stored and not what the task held in
  // memory while rendering.
  HANDLE n = NULLHANDLE;
  ASSERT_EQ(ZDBNoteOpen(box_, id, 0, &n), NOERROR);
  EXPECT_FALSE(ZDBItemIsPresent(n, "$HideMailHeader", 0xFFFF));
  ZDBNoteClose(n);
  // The form's mail-header fields are hidden: the body holds the text alone.
  const ParsedMessage p = Parse(Queued(id)[0].text);
  EXPECT_EQ(p.body.find("Alice"), std::string::npos) << p.body;
}

TEST_F(Convert, FileOpenGivesUpAndStopsOnQuit) {
  Prepare();
  StartInProcess();
  std::FILE* f = nullptr;
  // A directory cannot be opened for update: a few tries, then this
  // message fails (the task goes on).
  EXPECT_EQ(OCFileOpen(task_, dir_.c_str(), "r+b", &f), OCMsgFail(OC_STS_TEMPFILE));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(OCFileOpen(task_, (dir_ + "/missing").c_str(), "rb", &f), OCMsgFail(OC_STS_TEMPFILE));
  // With the stop order set, the same failing open must end with the plain quit status and not as
  // a failure of this message, because the message is to be kept for later. The flag is cleared at
  // the end so that the teardown does not find it.
  mtaPutQuitNowFlag(task_, 1);
  EXPECT_EQ(OCFileOpen(task_, dir_.c_str(), "r+b", &f), OC_STS_QUIT);
  mtaPutQuitNowFlag(task_, 0);
}

TEST_F(Convert, MacintoshAttachmentHeaderIsSealed) {
  Prepare();
  StartInProcess();
  const std::string data = dir_ + "/data.bin", res = dir_ + "/res.bin";
  // Both streams are temporaries: they are flushed and closed at the end of their statements, so
  // the files are complete before they are attached.
  std::ofstream(data, std::ios::binary) << std::string(300, 'D');
  std::ofstream(res, std::ios::binary) << std::string(50, 'R');
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteCreate(box_, &note), NOERROR);
  const BYTE type[4] = {'T', 'E', 'X', 'T'}, creator[4] = {'t', 't', 'x', 't'};
  ASSERT_EQ(ZDBNoteAttachMacFile(note, "$FILE", 5, data.c_str(), res.c_str(), "original.txt", type, creator, 0), NOERROR);
  ASSERT_EQ(ZDBNoteAttachFile(note, "$FILE", 5, data.c_str(), "plain.bin", 0), NOERROR);
  BLOCKID mac{}, plain{};
  // Both attachments are items named "$FILE", so they are told apart by order alone: the first
  // found is the Macintosh file because it was attached first.
  ASSERT_EQ(ZDBItemInfo(note, "$FILE", 5, &mac, nullptr, nullptr, nullptr), NOERROR);
  ASSERT_EQ(ZDBItemInfoNext(note, mac, "$FILE", 5, &plain, nullptr, nullptr, nullptr), NOERROR);
  const std::string out = dir_ + "/out.bin";
  ASSERT_EQ(OCExtractMacFile(task_, note, mac, "sixlet", out.c_str()), NOERROR);
  std::ifstream in(out, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(file.size(), 128u);
  // A MacBinary header is 128 bytes long, with the length of the name in byte 1 and the name from
  // byte 2 on. "original.txt" filled bytes 2 to 13; "sixlet" overwrites 2 to 7, which leaves
  // "al.txt" in 8 to 13.
  EXPECT_EQ(file[1], 6);
  EXPECT_EQ(file.substr(2, 6), "sixlet");
  // Name bytes past the new name keep what the extraction wrote.
  EXPECT_EQ(file.substr(8, 6), "al.txt");  // of "original.txt"
  // The CRC of bytes 0-123, high byte first, as binascii.crc_hqx computes it.
  const std::string script = dir_ + "/crc.py";
  // Changing the name changes bytes that the CRC covers, so it has to be computed again
  // afterwards. The script prints the computed value, a space and the stored bytes, four hex
  // digits each, which is why the comparison takes positions 0 to 3 and 5 to 8.
  std::ofstream(script) << "import sys, binascii\nd = open(sys.argv[1], 'rb').read()\n"
                           "sys.stdout.write('%04x %02x%02x' % (binascii.crc_hqx(d[:124], 0), d[124], d[125]))\n";
  FILE* p = popen(("/usr/bin/python3 " + script + " " + out).c_str(), "r");
  char buf[32] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  EXPECT_EQ(std::string(buf).substr(0, 4), std::string(buf).substr(5, 4)) << buf;
  // An ordinary file goes through as extracted.
  const std::string out2 = dir_ + "/out2.bin";
  // The new name is passed here too but must have no effect: the result is the 300 data bytes,
  // with no header in front.
  ASSERT_EQ(OCExtractMacFile(task_, note, plain, "sixlet", out2.c_str()), NOERROR);
  std::ifstream in2(out2, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>()), std::string(300, 'D'));
  ZDBNoteClose(note);
}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// A display name outside ASCII (here in the server's character set) goes
// out as encoded words, or, without MIME, not at all.
TEST_F(Convert, DisplayNamesOutsideASCII) {
  Prepare();
  const std::string name = "J\x94rg M\x81ller";  // "Jörg Müller" in the server's character set
  const NOTEID mime = Deposit({{"Form", {"Memo"}},
                               {"From", {"CN=Alice Admin/O=ACME"}},
                               {"SendTo", {name + " <a@example.com>", "\"" + name + "\" <b@example.com>"}},
                               {"Recipients", {"a@example.com"}},
                               {"Subject", {"names"}}});
  const NOTEID plain = Deposit({{"Form", {"Memo"}},
                                {"From", {"CN=Alice Admin/O=ACME"}},
                                {"SendTo", {name + " <a@example.com>"}},
                                {"Recipients", {"a@example.com"}},
                                {"MailFormat", {"A"}},
                                {"Subject", {"names"}}});
  // The ISO 8859 language module knows these letters.
  Run([](Config& c) {
    std::strcpy(c.lang_params[0], "lt");
    c.lang_param_count = 1;
  });
  for (NOTEID id : {mime, plain}) {
    const auto q = Queued(id);
    ASSERT_EQ(q.size(), 1u);
    const std::string head = HeaderBlock(q[0].text);
    // The cast matters where char is signed: byte 0x94 would be negative there and the comparison
    // would never find it.
    EXPECT_TRUE(std::none_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << head;
    const ParsedMessage p = Parse(q[0].text);
    EXPECT_EQ(p.defects, "") << head;
    ASSERT_EQ(p.headers.count("to"), 1u) << q[0].text;
    const std::string to = p.headers.at("to")[0];
    // The expected names are UTF-8, as the parser returns decoded headers: "\xc3\xb6" stands for
    // the single byte "\x94" of the input. Without MIME only the address is required.
    if (id == mime) {
      EXPECT_NE(to.find("J\xc3\xb6rg M\xc3\xbcller <a@example.com>"), std::string::npos) << to;
      EXPECT_NE(to.find("J\xc3\xb6rg M\xc3\xbcller <b@example.com>"), std::string::npos) << to;
    } else {
      EXPECT_NE(to.find("a@example.com"), std::string::npos) << to;
    }
  }
}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// The note is rendered through its stored form, else the form its "Form"
// names, else the forms database's default form, else its Body alone.
TEST_F(Convert, RenderedThroughStoredNamedDefaultOrNoForm) {
  Prepare();
  // The marker for the form that was used: only the Delivery Report layout displays this field, so
  // the address turns up in the body just when that layout rendered the note.
  const std::vector<Item> report = {{"IntendedRecipient", {"intended@example.org"}}};
  const NOTEID named = DepositMail({"a@example.com"}, "named", {{"Form", {"Delivery Report"}}, report[0]});
  const NOTEID memo = DepositMail({"a@example.com"}, "memo", report);
  const NOTEID unknown = DepositMail({"a@example.com"}, "unknown", {{"Form", {"No Such Form"}}, report[0]});
  // A stored form: the Delivery Report's layout carried by a Memo.
  HANDLE forms = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("mtaforms.zdb", &forms), NOERROR);
  NOTEID formID = 0;
  ASSERT_EQ(ZCXFindDesignNote(forms, "Delivery Report", NOTE_CLASS_FORM, &formID), NOERROR);
  HANDLE form = NULLHANDLE;
  ASSERT_EQ(ZDBNoteOpen(forms, formID, 0, &form), NOERROR);
  BLOCKID layout{};
  ASSERT_EQ(ZDBItemInfo(form, "$Body", 0xFFFF, &layout, nullptr, nullptr, nullptr), NOERROR);
  // The layout is a reference into the open form note, so that note may be closed only after the
  // deposit has copied the item.
  depositHook_ = [&](HANDLE n) { ASSERT_EQ(ZDBItemCopy(n, layout), NOERROR); };
  const NOTEID stored = DepositMail({"a@example.com"}, "stored", report);
  depositHook_ = nullptr;
  ZDBNoteClose(form);
  Run();
  const struct {
    NOTEID id;
    bool shows;
  } cases[] = {{named, true}, {memo, false}, {unknown, false}, {stored, true}};
  for (const auto& c : cases) {
    const auto q = Queued(c.id);
    ASSERT_EQ(q.size(), 1u);
    const ParsedMessage p = Parse(q[0].text);
    EXPECT_EQ(p.defects, "");
    EXPECT_EQ(p.body.find("intended@example.org") != std::string::npos, c.shows) << q[0].text;
    EXPECT_NE(p.body.find("Hello world."), std::string::npos) << p.body;
  }
  ZDBDbClose(forms);
}

TEST_F(Convert, ContentOptionsAndEncodingsMakeTheSwitches) {
  Prepare();
  StartInProcess();
  OC_CONTEXT* oc = OCContext(task_);
  // The first four columns are the input: the server's content and encoding, then the message's,
  // where 0 means that it names none. The last four are the switches expected. Encodings are 1
  // base64, 2 quoted-printable, 3 uuencode and 4 none.
  const struct {
    DWORD serverContent, serverEncoding;
    WORD content, encoding;
    DWORD mime, full;
    WORD encap, result;
  } cases[] = {
      {1, 1, 0, 0, 1, 1, 0, 1},  // server defaults
      {1, 4, 0, 0, 1, 1, 0, 1},  // "none" becomes base64 with MIME
      {2, 1, 0, 0, 0, 1, 0, 3},  // no MIME: uuencode
      {1, 1, 0, 3, 1, 1, 0, 3},  // encoding alone under option 1 keeps option 1
      {3, 1, 0, 2, 1, 1, 0, 2},  // server option 3, a "Q": option 1
      {3, 1, 0, 3, 0, 1, 0, 3},  // server option 3, a "U": option 2
      {1, 1, 3, 0, 1, 0, 2, 1},  // "E": encapsulated, the server encoding
      {1, 3, 3, 0, 1, 0, 2, 1},  // "E" with server uuencode: base64
      {1, 2, 4, 0, 1, 1, 3, 2},  // "B": both forms
      {1, 1, 5, 3, 1, 1, 1, 1},  // option 5 with uuencode: base64
  };
  for (const auto& c : cases) {
    oc->cfg.SMTPMessageContent = c.serverContent;
    oc->cfg.SMTPEncodingScheme = c.serverEncoding;
    // The order matters: the server's values are interpreted anew after each change, and the
    // message's choices are then applied on top of them. Without this call a row would be judged
    // by the settings of the row before.
    OCInterpretConfig(task_);
    OCSetConversionFlags(task_, c.content, c.encoding);
    const std::string row = std::to_string(c.serverContent) + "/" + std::to_string(c.serverEncoding) + " " +
                            std::to_string(c.content) + "/" + std::to_string(c.encoding);
    EXPECT_EQ(oc->sw.mime, c.mime) << row;
    EXPECT_EQ(oc->sw.full, c.full) << row;
    EXPECT_EQ(oc->sw.encap, c.encap) << row;
    EXPECT_EQ(oc->sw.encoding, c.result) << row;
  }
}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// A stop order that arrives while a message is written: the message keeps
// state 0 with nothing of it queued, and is converted by a later pass.
TEST_F(Convert, StopDuringAnAppendLeavesTheMessageForLater) {
  Prepare();
  // b is a blind recipient, so the message needs two copies, one shared and one for b alone. The
  // stop therefore has to clear away more than a single document.
  const NOTEID id = DepositMail({"a@example.com", "b@example.org"}, "stopped", {{"BlindCopyTo", {"b@example.org"}}});
  StartInProcess();
  // Pass is bypassed so that the order can be given at a fixed point. The test has to set up the
  // buffers and the message state itself before the call, and frees the buffers before the real
  // pass.
  ASSERT_EQ(OCAllocConversionBuffs(task_), NOERROR);
  OCClearMsgState(task_);
  // The order comes after the message was opened: the headers are written,
  // the first append of the body sees it.
  mtaPutQuitNowFlag(task_, 1);
  BOOL endPass = FALSE_;
  // Stopping is not an error: the call returns NOERROR and says through endPass that the pass is
  // to end.
  EXPECT_EQ(OCConvertOneMsg(task_, id, &endPass), NOERROR);
  EXPECT_TRUE(endPass);
  OCFreeConversionBuffs(task_);
  // Cleared before the next pass, which would otherwise obey the same order and leave the note in
  // state 0.
  mtaPutQuitNowFlag(task_, 0);
  EXPECT_EQ(State(id), 0);
  EXPECT_TRUE(Queued(id).empty());
  EXPECT_EQ(OtherQueueDocuments(), 0);
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_EQ(State(id), 4);
  EXPECT_EQ(Copies(id), 2);
  CheckInvariant(id);
}

}  // namespace
}  // namespace xotest

namespace xotest {
namespace {

// A forms database without a default form: the task starts (and says so),
// and a note whose form is unknown is rendered from its Body alone.
TEST_F(Convert, WithoutADefaultFormTheBodyAlone) {
  Prepare();
  // After Prepare, which sets up the databases, and before Run, whose start looks for the default
  // form and logs that it is absent.
  RemoveDefaultForm();
  // A failed assertion inside the helper returns only from the helper, so the test checks here
  // that the form was really removed before relying on it.
  ASSERT_FALSE(HasFailure());
  const NOTEID id = DepositMail({"a@example.com"}, "no form",
                                {{"Form", {"No Such Form"}}, {"IntendedRecipient", {"intended@example.org"}}});
  Run();
  EXPECT_NE(Log().find("has no default form"), std::string::npos) << Log();
  EXPECT_EQ(State(id), 4);
  const ParsedMessage p = Parse(Queued(id)[0].text);
  EXPECT_NE(p.body.find("Hello world."), std::string::npos) << p.body;
  // The field is in the note but not in its Body. Its absence from the text shows that no form
  // took part in the rendering.
  EXPECT_EQ(p.body.find("intended@example.org"), std::string::npos) << p.body;
}

}  // namespace
}  // namespace xotest
