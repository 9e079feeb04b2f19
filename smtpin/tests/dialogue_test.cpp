// The SMTP server dialogue over a loopback socket: a table of client
// scripts with the exact replies and the bytes handed to the storing layer.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "dialogue_util.h"
#include "ish_relay.h"

namespace {

// Kept out of the table: the replies of a Case start after the greeting, and the table test checks
// this line separately. The name mx.test comes back in the 250 reply to HELO.
const char* const GREETING = "220 mx.test Korvel SMTP MTA Service Ready";

// One script with its complete outcome. The replies are compared as a whole list, so an extra or
// missing one fails the case, and an empty messages list demands that nothing was saved.
struct Case {
  const char* name;
  bool strict;
  // Nearly all cases put the whole dialogue into one string, so the commands arrive without
  // waiting for replies. The case with two strings separates DATA from the text and what follows
  // it.
  std::vector<std::string> sends;
  std::vector<std::string> replies;           // exact, in order, after the greeting
  std::vector<RecordedMessage> messages;      // what was stored
};

// The total counts the ending: line(60, 'a', "\r\n") is 58 letters plus CR LF. It must not be
// smaller than the ending, since the unsigned subtraction would wrap to a huge length.
std::string line(std::size_t total, char fill, const char* ending) {
  std::string e(ending);
  return std::string(total - e.size(), fill) + e;
}

// Builds the table that the Scripts instantiation turns into one test per entry. A new entry needs
// a name that stays unique once its punctuation and blanks have become underscores, because the
// test names are made from it.
std::vector<Case> cases() {
  std::vector<Case> t;
  // Fourteen commands, fourteen replies. DATA before HELO is answered with the missing recipients,
  // not the missing HELO. The second MAIL is refused while the first stays in force, so the RCPT
  // lines after it fail for their arguments and not for a missing MAIL. As neither of them adds a
  // recipient, the later DATA is refused too.
  t.push_back({"command order errors",
               false,
               {"MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\nHELO client.test\r\n"
                "RCPT TO:<b@y.test>\r\nMAIL\r\nMAIL TO:<a@x.test>\r\nMAIL FROM:<a@x.test>\r\n"
                "MAIL FROM:<c@x.test>\r\nRCPT TO:<>\r\nRCPT b@y.test\r\nDATA\r\nFOO bar\r\nQUIT\r\n"},
               {"503 Expecting a HELO command", "503 Expecting a HELO command",
                "503 No recipients have been specified.", "250 mx.test",
                "503 You must give a MAIL command first", "501 No Argument to supplied", "501 No sender named",
                "250 OK", "503 MAIL command already accepted", "501 No recipient named.",
                "501 No recipient named.", "503 No recipients have been specified.",
                "500 Command unknown or not implemented", "221 GoodBye"},
               {}});
  // A comma separates the command word from its argument just as a blank does, and both the
  // command words and the FROM: keyword are matched without regard to case.
  t.push_back({"comma separator and mixed case",
               false,
               {"hElO,client.test\r\nMaIl,FrOm:<a@x.test>\r\nrcpt,TO:<b@y.test>\r\nData\r\nhi\r\n.\r\nQuit\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "hi\r\n"}}});
  // EHLO gets a 500 and the session goes on, so a client can fall back to HELO. Whatever follows
  // the closing '>' is dropped, and blanks inside the brackets are removed. An empty sender is
  // accepted and stored as an empty originator, whereas an empty recipient gets 501 in the first
  // case of the table.
  t.push_back({"ESMTP parameters, EHLO and the null sender",
               false,
               {"EHLO client.test\r\nHELO client.test\r\nMAIL FROM:<> SIZE=100 BODY=8BITMIME\r\n"
                "RCPT TO:< b@y.test > NOTIFY=NEVER\r\nDATA\r\nx\r\n.\r\nQUIT\r\n"},
               {"500 Command not implemented: EHLO", "250 mx.test", "250 OK", "250 OK",
                "354 Enter Mail, end by a line with only '.'", "250 Message received OK.", "221 GoodBye"},
               {{"", {"b@y.test"}, "x\r\n"}}});
  // Repeating the name in another case is accepted with 250. A different name gets 500 but does
  // not end the session, and the reply quotes the first name in its original spelling, which shows
  // that the repeat did not replace it.
  t.push_back({"second HELO",
               false,
               {"HELO First.Test\r\nhelo first.test\r\nHELO other.test\r\nQUIT\r\n"},
               {"250 mx.test", "250 mx.test",
                "500 Session already established. The domain name [other.test] passed in with HELO will be "
                "ignored. The current domain name of sending SMTP is [First.Test].",
                "221 GoodBye"},
               {}});
  // One leading dot is removed whatever follows it: "..x" becomes ".x", ".y" becomes "y" and "..."
  // becomes "..". The empty line is kept, and only the line holding a single dot ends the text.
  t.push_back({"dot-unstuffing and the end of the text",
               false,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n"
                "..x\r\n.y\r\n...\r\n\r\nz\r\n.\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, ".x\r\ny\r\n..\r\n\r\nz\r\n"}}});
  t.push_back({"two messages on one connection, RSET between",
               false,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\none\r\n.\r\n"
                "MAIL FROM:<q@x.test>\r\nRSET\r\nMAIL FROM:<c@x.test>\r\nRCPT TO:<d@y.test>\r\n"
                "RCPT TO:<e@y.test>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "250 OK", "250 OK", "250 OK", "250 OK", "250 OK",
                "354 Enter Mail, end by a line with only '.'", "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "one\r\n"}, {"c@x.test", {"d@y.test", "e@y.test"}, "two\r\n"}}});
  // Commands ended by LF alone are obeyed, and the body line "x\n" is stored as "x\r\n". The last
  // body line has to end with CR LF here, because a dot line after a bare LF would count as text.
  t.push_back({"bare LF with strict syntax off",
               false,
               {"HELO c\nNOOP\nMAIL FROM:<a@x.test>\nRCPT TO:<b@y.test>\nDATA\nx\ny\r\n.\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "x\r\ny\r\n"}}});
  // The NOOP ended by LF gets one reply of five lines, which appear as five entries in the list.
  // The QUIT after it is not answered: the refusal ends the dialogue.
  t.push_back({"bare LF with strict syntax on",
               true,
               {"HELO c\r\nNOOP\nQUIT\r\n"},
               {"250 mx.test", "500-Syntax error, command unrecognized.",
                "500-The receiving SMTP MTA is set for strict SMTP compliance and has",
                "500-detected that the sending SMTP MTA is generating nonstandard",
                "500-SMTP command syntax by terminating commands with only",
                "500 a linefeed character. Please refer to RFC821 section 4.1.1."},
               {}});
  // Strict mode refuses a bare LF in commands only. In the text the line is accepted and stored
  // unchanged, without the CR that lenient mode would insert.
  t.push_back({"strict syntax keeps body lines as received",
               true,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\nx\ny\r\n.\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "x\ny\r\n"}}});
  // Only CR LF "." CR LF ends the text: a dot line ended by a bare LF, or
  // following a line ended by a bare LF, is text.
  t.push_back({"no smuggling past a bare-LF end",
               false,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n"
                "a\r\n.\nMAIL FROM:<evil@x.test>\r\nb\n.\r\nc\r\n.\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "a\r\n\r\nMAIL FROM:<evil@x.test>\r\nb\r\n\r\nc\r\n"}}});
  // A bare CR is stored as CR LF like a bare LF; none of the forms that
  // other MTAs may take for the end of the text ends it here.
  t.push_back({"bare CR stored as CR LF",
               false,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n"
                "a\r.\rMAIL FROM:<evil@x.test>\r\nX-Bare: one\rtwo\r\r\n.\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "a\r\n.\r\nMAIL FROM:<evil@x.test>\r\nX-Bare: one\r\ntwo\r\n\r\n"}}});
  {
    // The two arrays are paired by index. After an LF the dot starts a line and is removed as a
    // stuffed dot, so "a\n.\n" is stored as "a\r\n\r\n". After a bare CR it does not start a line
    // and stays, so "a\r.\r" is stored as "a\r\n.\r\n".
    const char* forms[] = {"\n.\n", "\r.\r", "\n.\r\n", "\r\n.\n", "\r.\r\n"};
    const char* stored[] = {"a\r\n\r\n", "a\r\n.\r\n", "a\r\n\r\n", "a\r\n\r\n", "a\r\n.\r\n"};
    // Starts with the HELO exchange alone; the loop adds one transaction per form, so all five run
    // on the same session and a wrong end in one would disturb the replies of those after it.
    Case c{"other ends of the text are text", false, {"HELO c\r\n"}, {"250 mx.test"}, {}};
    for (std::size_t i = 0; i < std::size(forms); ++i) {
      // The MAIL line behind the form is the probe. If the form ended the text, that line would be
      // answered as a command and the list of replies would no longer match; as text it must turn
      // up in the stored body.
      c.sends[0] += std::string("MAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\na") + forms[i] +
                    "MAIL FROM:<e@x.test>\r\n.\r\n";
      // Four replies per transaction: for MAIL, RCPT, DATA and the end of the text. With HELO and
      // QUIT the case expects 22 in all.
      for (const char* r :
           {"250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'", "250 Message received OK."})
        c.replies.push_back(r);
      c.messages.push_back({"a@x.test", {"b@y.test"}, std::string(stored[i]) + "MAIL FROM:<e@x.test>\r\n"});
    }
    c.sends[0] += "QUIT\r\n";
    c.replies.push_back("221 GoodBye");
    t.push_back(c);
  }
  // The receiving call returns once a message is stored, so the QUIT that came in together with
  // the text must still be there for the next call. The two NOOPs behind it get no reply.
  t.push_back({"QUIT and more bytes in the packet of the text",
               false,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n",
                "text\r\n.\r\nQUIT\r\nNOOP\r\nNOOP\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "354 Enter Mail, end by a line with only '.'",
                "250 Message received OK.", "221 GoodBye"},
               {{"a@x.test", {"b@y.test"}, "text\r\n"}}});
  // Sender and recipient have been accepted, but without DATA nothing may be saved. The table test
  // also checks that no message is left open.
  t.push_back({"QUIT during a transaction discards it",
               false,
               {"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nQUIT\r\n"},
               {"250 mx.test", "250 OK", "250 OK", "221 GoodBye"},
               {}});
  // HELP needs no HELO first. The list without an argument is a single reply of two lines, hence
  // five entries for four commands. The argument is matched without regard to case, as RCPT is
  // answered with the text for rcpt.
  t.push_back({"HELP",
               false,
               {"HELP\r\nHELP RCPT\r\nhelp bogus\r\nQUIT\r\n"},
               {"214-The following commands are accepted:", "214 data helo help mail noop quit rcpt rset",
                "214 The rcpt command is used to identify a recipient of the mail data.",
                "214 Sorry...the specified help argument is not recognized. Just enter <help> with no arguments "
                "for the list of supported commands.",
                "221 GoodBye"},
               {}});
  return t;
}

// Test values print as their names (CTest shows them).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DialogueTable : public ::testing::TestWithParam<Case> {};

TEST_P(DialogueTable, RepliesAndStoredBytes) {
  const Case& c = GetParam();
  // Declared before the session, so it is destroyed after it.
  RecordingScope scope;
  TestSession ts;
  ts.session.strict = c.strict ? 1 : 0;
  DialogueResult r = RunDialogue(ts, {c.sends});
  // Must stop the test here: the next lines take the first element and the range behind it, which
  // an empty list does not have.
  ASSERT_FALSE(r.replies.empty());
  EXPECT_EQ(r.replies[0], GREETING);
  std::vector<std::string> got(r.replies.begin() + 1, r.replies.end());
  EXPECT_EQ(got, c.replies);
  const auto& saved = Recorder().saved;
  // Equal sizes are required before the loop, which uses one index for both lists.
  ASSERT_EQ(saved.size(), c.messages.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(saved[i].originator, c.messages[i].originator) << i;
    EXPECT_EQ(saved[i].recipients, c.messages[i].recipients) << i;
    EXPECT_EQ(saved[i].body, c.messages[i].body) << i;
  }
  ASSERT_FALSE(r.results.empty());
  // The last result is the same whether the client said QUIT or the strict refusal ended the
  // connection.
  EXPECT_EQ(r.results.back(), -7);
  EXPECT_FALSE(Recorder().open) << "a message was left under construction";
}

INSTANTIATE_TEST_SUITE_P(Scripts, DialogueTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // GoogleTest allows only letters, digits and underscores here, so
                           // "dot-unstuffing and the end of the text" becomes
                           // "dot_unstuffing_and_the_end_of_the_text". The cast is needed because
                           // isalnum is undefined for negative char values.
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// ---- long lines -------------------------------------------------------------
std::string transaction(const std::string& text) {
  // The text passed in must be empty or end with CR LF; otherwise the closing dot does not stand
  // on a line of its own and the end of the text is not seen.
  return "HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" + text + ".\r\nQUIT\r\n";
}

struct LongLine {
  std::size_t total;     // bytes of the line with its ending
  const char* ending;
  bool strict;
  bool leadingDot;       // the line starts with a dot
  // Differs from total by the CR added to a bare LF in lenient mode (8192 becomes 8193) or by the
  // leading dot removed (20000 becomes 19999).
  std::size_t stored;    // bytes stored for it
};

void PrintTo(const LongLine& l, std::ostream* os) {
  *os << l.total << " bytes" << (std::string(l.ending) == "\n" ? ", bare LF" : "") << (l.strict ? ", strict" : "")
      << (l.leadingDot ? ", leading dot" : "");
}

class LongBodyLines : public ::testing::TestWithParam<LongLine> {};

TEST_P(LongBodyLines, StoredWhole) {
  const LongLine& l = GetParam();
  std::string body = line(l.total, 'x', l.ending);
  // Overwrites the first fill byte instead of adding one, so the line keeps its total length.
  if (l.leadingDot) body[0] = '.';
  // After a line ended by a bare LF only a further CR LF line lets the
  // end of the text be seen.
  const std::string after = std::string(l.ending) == "\n" ? "end\r\n" : "";
  RecordingScope scope;
  TestSession ts;
  ts.session.strict = l.strict;
  DialogueResult r = RunDialogue(ts, {{transaction(body + after)}});
  ASSERT_EQ(Recorder().saved.size(), 1u);
  const std::string& got = Recorder().saved[0].body;
  EXPECT_EQ(got.size(), l.stored + after.size());
  // The expected body is derived from the sent one: drop the leading dot, then in lenient mode put
  // a CR in front of the final LF. Strict mode leaves the bare LF alone.
  std::string expect = body;
  if (l.leadingDot) expect.erase(0, 1);
  if (!l.strict && std::string(l.ending) == "\n") expect.insert(expect.size() - 1, "\r");
  EXPECT_EQ(got, expect + after);
  EXPECT_EQ(CountReplies(r.replies, "250 Message received OK."), 1);
}

// The lengths sit around the reader's buffer of 8192 bytes. A line of 8192 just fits; one of 8193
// with CR LF is cut between the CR and the LF; one of 20000 comes in three pieces of 8192, 8192
// and 3616 bytes.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LongBodyLines,
    ::testing::Values(LongLine{8192, "\r\n", false, false, 8192}, LongLine{8193, "\r\n", false, false, 8193},
                      LongLine{20000, "\r\n", false, false, 20000}, LongLine{8192, "\r\n", true, false, 8192},
                      LongLine{8193, "\r\n", true, false, 8193}, LongLine{20000, "\r\n", true, false, 20000},
                      LongLine{8192, "\n", false, false, 8193}, LongLine{8192, "\n", true, false, 8192},
                      LongLine{20000, "\n", false, false, 20001},
                      // Only the first piece of a long line is a line start.
                      LongLine{20000, "\r\n", false, true, 19999}),
    [](const ::testing::TestParamInfo<LongLine>& i) {
      // Builds names such as 8192_bareLF_lenient. The stored size is not part of the name, so two
      // rows that differ in nothing else would clash.
      const LongLine& l = i.param;
      return std::to_string(l.total) + (std::string(l.ending) == "\n" ? "_bareLF" : "_CRLF") +
             (l.strict ? "_strict" : "_lenient") + (l.leadingDot ? "_dot" : "");
    });

// The second piece is exactly dot CR LF, the same bytes as the end of the text. The reader
// therefore has to remember that the piece before it did not finish its line.
TEST(LongBodyLines, DotAtTheStartOfALaterPieceIsKept) {
  // A line of 8192 + ".x\r\n": the second piece begins with a dot but is
  // no line start, so nothing is removed and nothing ends.
  std::string body = std::string(8192, 'y') + ".\r\n";
  RecordingScope scope;
  TestSession ts;
  RunDialogue(ts, {{transaction(body)}});
  ASSERT_EQ(Recorder().saved.size(), 1u);
  EXPECT_EQ(Recorder().saved[0].body, body);
}

TEST(LongBodyLines, BareCrAtTheEndOfAPiece) {
  // The reader's pieces end with a full buffer: a CR there is bare or not
  // only by the first byte of the next piece.
  const std::string full(8191, 'y');
  // With 8191 letters in front, the first CR is byte 8192, the last of the first piece. Followed
  // by LF it is an ordinary ending; followed by 'z', a dot or another CR it is bare and gains an
  // LF in lenient mode. The dot behind it neither disappears nor ends the text. In the last row
  // the letters fill the piece and both CRs fall into the second. Strict mode stores what was
  // sent.
  struct {
    std::string sent, stored, strictStored;
  } cases[] = {
      {full + "\r\n", full + "\r\n", full + "\r\n"},
      {full + "\rz\r\n", full + "\r\nz\r\n", full + "\rz\r\n"},
      {full + "\r.\r\n", full + "\r\n.\r\n", full + "\r.\r\n"},
      {full + "\r\r\n", full + "\r\n\r\n", full + "\r\r\n"},
      {full + "y\r\r\n", full + "y\r\n\r\n", full + "y\r\r\n"},
  };
  for (bool strict : {false, true}) {
    for (const auto& c : cases) {
      RecordingScope scope;
      TestSession ts;
      ts.session.strict = strict;
      RunDialogue(ts, {{transaction(c.sent)}});
      ASSERT_EQ(Recorder().saved.size(), 1u) << c.sent.size() << (strict ? " strict" : "");
      EXPECT_EQ(Recorder().saved[0].body, strict ? c.strictStored : c.stored)
          << c.sent.size() << (strict ? " strict" : "");
    }
  }
}

// The filler lengths allow for the command word with its blank (5 bytes) and CR LF (2 bytes). In
// the second line, 5 + 8187 bytes fill the buffer exactly, so the next piece starts with "NOOP"
// and looks like a command of its own.
TEST(LongCommandLines, RefusedOnceAndNeverSplit) {
  for (bool strict : {false, true}) {
    RecordingScope scope;
    TestSession ts;
    ts.session.strict = strict;
    // 8192 bytes with CR LF fit the buffer: parsed as one command.
    std::string fits = "NOOP " + std::string(8192 - 7, 'a') + "\r\n";
    // 8193 and 20000 bytes do not: one 500 each, and the text after the
    // first 8192 bytes ("NOOP" here) is never taken for a command.
    std::string over = "HELP " + std::string(8192 - 5, 'b') + "NOOP\r\n";
    // Takes three pieces to read, yet gets a single 500.
    std::string far = "HELP " + std::string(20000 - 7, 'c') + "\r\n";
    DialogueResult r = RunDialogue(ts, {{"HELO c\r\n" + fits + over + far + "NOOP\r\nQUIT\r\n"}});
    // A tail taken for a command would show up as an additional reply. The 250 for the final NOOP
    // proves that the dialogue finds the start of the next command again after the overlong lines.
    std::vector<std::string> expect = {GREETING,          "250 mx.test", "250 OK", "500 Line too long",
                                       "500 Line too long", "250 OK",      "221 GoodBye"};
    EXPECT_EQ(r.replies, expect) << "strict=" << strict;
  }
}

// ---- ends, failures and limits --------------------------------------------
TEST(DialogueEnds, PeerClosingInTheTextLeavesNothing) {
  RecordingScope scope;
  TestSession ts;
  // The text has no closing dot line, so the connection ends while the server is still reading the
  // message.
  ClientScript s{{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\npart of the text\r\n"}, true};
  DialogueResult r = RunDialogue(ts, s);
  EXPECT_TRUE(Recorder().saved.empty());
  EXPECT_FALSE(Recorder().open);
  // Text already handed to the storing layer has to be thrown away by a reset; how many resets are
  // made does not matter.
  EXPECT_GE(Recorder().resets, 1);
  ASSERT_FALSE(r.results.empty());
  EXPECT_EQ(r.results.back(), -7);
}

TEST(DialogueEnds, NothingOfAClosedConnectionReachesTheNext) {
  RecordingScope scope;
  {
    // Leaves two NOOPs behind the QUIT. The driver keeps its state in module variables, so unread
    // bytes could survive into the next session of this process, where they would be answered with
    // 250.
    TestSession ts;
    RunDialogue(ts, {{"HELO c\r\nQUIT\r\nNOOP\r\nNOOP\r\n"}});
  }
  TestSession ts;
  DialogueResult r = RunDialogue(ts, {{"QUIT\r\n"}});
  std::vector<std::string> expect = {GREETING, "221 GoodBye"};
  EXPECT_EQ(r.replies, expect);
}

TEST(DialogueFailures, RecipientStoreFailureGives421AndCloses) {
  RecordingScope scope;
  // The second RCPT fails. The 421 is the last reply: the third RCPT, the DATA and the QUIT are
  // not answered, and the last result is -2 instead of the -7 of a connection that simply ended.
  Recorder().failRecipientAt = 2;
  TestSession ts;
  DialogueResult r = RunDialogue(
      ts, {{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nRCPT TO:<c@y.test>\r\nRCPT TO:<d@y.test>\r\n"
            "DATA\r\nx\r\n.\r\nQUIT\r\n"}});
  std::vector<std::string> expect = {GREETING, "250 mx.test", "250 OK", "250 OK", "421 Temporary error: reason unknown"};
  EXPECT_EQ(r.replies, expect);
  EXPECT_TRUE(Recorder().saved.empty());
  ASSERT_FALSE(r.results.empty());
  EXPECT_EQ(r.results.back(), -2);
}

TEST(DialogueFailures, TextStoreFailureReadsToTheEndThen421) {
  RecordingScope scope;
  // The second of the three lines fails. The 421 follows only after the closing dot has been read,
  // and the third line is not offered to the storing layer, hence two calls. The QUIT gets no
  // reply.
  Recorder().failDataAt = 2;
  TestSession ts;
  DialogueResult r = RunDialogue(ts, {{transaction("one\r\ntwo\r\nthree\r\n")}});
  std::vector<std::string> expect = {GREETING, "250 mx.test", "250 OK", "250 OK",
                                     "354 Enter Mail, end by a line with only '.'",
                                     "421 Temporary error: WQInbAppendSMTPBody() returned error=13279"};
  EXPECT_EQ(r.replies, expect);
  EXPECT_TRUE(Recorder().saved.empty());
  EXPECT_EQ(Recorder().dataCalls, 2) << "lines after the failure are read and dropped";
}

TEST(DialogueLimits, OversizedMessageIs552AndTheSessionGoesOn) {
  RecordingScope scope;
  TestSession ts;
  // The two lines of 60 bytes make 120: the first stays under the limit and the second goes over
  // it. The rest of the text must still be read up to the dot, or it would be taken for commands.
  ts.session.maxMessageSize = 100;
  std::string big = line(60, 'a', "\r\n") + line(60, 'b', "\r\n");
  DialogueResult r = RunDialogue(
      ts, {{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\n" + big +
            ".\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@y.test>\r\nDATA\r\nsmall\r\n.\r\nQUIT\r\n"}});
  std::vector<std::string> expect = {GREETING,
                                     "250 mx.test",
                                     "250 OK",
                                     "250 OK",
                                     "354 Enter Mail, end by a line with only '.'",
                                     "552 Message size exceeds fixed maximum message size",
                                     "250 OK",
                                     "250 OK",
                                     "354 Enter Mail, end by a line with only '.'",
                                     "250 Message received OK.",
                                     "221 GoodBye"};
  // The 552 costs the client the message but not the session: the next MAIL works without a new
  // HELO, and the size count starts afresh for the 7 bytes of the second text.
  EXPECT_EQ(r.replies, expect);
  ASSERT_EQ(Recorder().saved.size(), 1u);
  EXPECT_EQ(Recorder().saved[0].body, "small\r\n");
}

TEST(DialogueLimits, AtMostAThousandRecipients) {
  RecordingScope scope;
  TestSession ts;
  std::string s = "HELO c\r\nMAIL FROM:<a@x.test>\r\n";
  // r0 to r999 are accepted; r1000 and r1001 get the two 452 replies. The refusals do not spoil
  // the transaction, so DATA still stores the message with the first thousand.
  for (int i = 0; i < 1002; ++i) s += "RCPT TO:<r" + std::to_string(i) + "@y.test>\r\n";
  s += "DATA\r\nx\r\n.\r\nQUIT\r\n";
  DialogueResult r = RunDialogue(ts, {{s}});
  EXPECT_EQ(CountReplies(r.replies, "452 Too many recipients"), 2);
  ASSERT_EQ(Recorder().saved.size(), 1u);
  EXPECT_EQ(Recorder().saved[0].recipients.size(), 1000u);
}

TEST(DialogueRelay, UntrustedPeerWithoutAddressServicesIsDeferred) {
  RecordingScope scope;
  TestSession ts;
  ISHParseRelayNetworks("127.0.0.1/32", &ts.session.relayNets);
  ClientScript s{{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@elsewhere.test>\r\nQUIT\r\n"}, false, "127.0.0.2"};
  DialogueResult r = RunDialogue(ts, s);
  // Greeting, HELO, MAIL, RCPT and QUIT make five replies, so index 3 is the answer to RCPT. It
  // has to be a temporary 451, which lets the client try again later, and the session stays usable
  // for QUIT.
  ASSERT_EQ(r.replies.size(), 5u);
  EXPECT_EQ(r.replies[3].substr(0, 4), "451 ");
}

TEST(DialogueRelay, TrustedPeerMayRelay) {
  RecordingScope scope;
  TestSession ts;
  ISHParseRelayNetworks("127.0.0.1/32", &ts.session.relayNets);
  // Same network and recipient as in the test before, but without the other client address: the
  // RCPT that was deferred there gets 250 here.
  DialogueResult r = RunDialogue(ts, {{"HELO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@elsewhere.test>\r\nQUIT\r\n"}});
  std::vector<std::string> expect = {GREETING, "250 mx.test", "250 OK", "250 OK", "221 GoodBye"};
  EXPECT_EQ(r.replies, expect);
}

}  // namespace
