// Queued messages converted into MAIL.BOX documents: the items written from
// the envelope and the headers, the body with the header text, the final
// states of the queued messages and the relay copies.
#include "ic_fixture.h"
#include "seed_util.h"
#include "timedate.h"

namespace {

using ictest::ICTaskTest;
using ictest::MailDoc;
using ictest::QueuedMsg;

class Convert : public ICTaskTest {};

TEST_F(Convert, LocalMessageBecomesAMailboxDocument) {
  Begin();
  QueuedMsg q;
  q.from = "sender@example.org";
  q.recipients = {"bob@mailrelay.test"};
  q.text = Crlf("Received: from x by y; Thu, 17 Dec 2026 10:00:00 +0000\n"
                "From: Sender Name <sender@example.org>\n"
                "To: bob@mailrelay.test\n"
                "Subject: Hello there\n"
                "Date: Tue, 14 Jan 1997 10:30:15 -0500\n"
                "Message-ID: <abc@example.org>\n"
                "\n"
                "First line of the body.\n"
                "Second line.\n");
  Queue(q);
  ASSERT_EQ(Pass(), NOERROR) << ServerLog();
  auto docs = MailBox();
  ASSERT_EQ(docs.size(), 1u) << ServerLog();
  const MailDoc& d = docs[0];
  EXPECT_EQ(d.First("From"), "sender@example.org");
  EXPECT_EQ(d.types.at("From"), TYPE_TEXT_LIST);
  EXPECT_EQ(d.First("Subject"), "Hello there");
  EXPECT_EQ(d.First("SMTPOriginator"), "sender@example.org");
  EXPECT_EQ(d.types.at("SMTPOriginator"), TYPE_TEXT);
  EXPECT_EQ(d.flags.at("SMTPOriginator") & 0x0040, 0x0040);
  ASSERT_TRUE(d.Has("Recipients"));
  EXPECT_EQ(d.items.at("Recipients").size(), 1u);
  EXPECT_TRUE(d.Has("SendTo"));
  EXPECT_TRUE(d.Has("PostedDate"));
  EXPECT_FALSE(d.Has("ReturnReceipt"));
  EXPECT_NE(d.BodyText().find("First line of the body."), std::string::npos);
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].state, 8);
}

}  // namespace

namespace {

using ictest::ICTaskTest;
using ictest::MailDoc;
using ictest::QueuedMsg;

class Items : public ICTaskTest {
 protected:
  // Converts one message to bob with the given header block and gives the
  // one mailbox document.
  MailDoc ConvertHeaders(const std::string& headers, const std::string& from = "env@example.org",
                         std::vector<std::string> recips = {"bob@mailrelay.test"}) {
    QueuedMsg q;
    q.from = from;
    q.recipients = std::move(recips);
    q.text = Crlf(headers + "\nbody\n");
    Queue(q);
    EXPECT_EQ(Pass(), NOERROR) << ServerLog();
    auto docs = MailBox();
    EXPECT_FALSE(docs.empty()) << ServerLog();
    MailDoc d = docs.empty() ? MailDoc{} : docs.back();
    return d;
  }
};

// Item From: the first present of Resent-From, From, Apparently-From and
// the envelope originator; the last of two From headers wins; of several
// addresses the first, of an address without a domain its local part.
TEST_F(Items, FromPrecedence) {
  Begin();
  struct {
    const char* headers;
    const char* from;
  } cases[] = {
      {"From: a@x.org\nResent-From: r@x.org\nApparently-From: p@x.org\n", "r@x.org"},
      {"Apparently-From: p@x.org\nFrom: \"A B\" <a@x.org>\n", "a@x.org"},
      {"Apparently-From: p@x.org (comment)\n", "p@x.org"},
      {"Subject: none\n", "env@example.org"},
      {"From: first@x.org\nFrom: second@x.org\n", "second@x.org"},
      {"From: a+tag@x.org\n", "\"a+tag\"@x.org"},
      {"From: First <first@x.org>, Second <second@x.org>\n", "first@x.org"},
      {"From: bad <<<, Second <second@x.org>\n", "second@x.org"},
      {"From: Authors: one@x.org, two@x.org;\n", "one@x.org"},
      {"From: <MAILER-DAEMON>\n", "MAILER-DAEMON"},
      {"From: Mail Delivery System <MAILER-DAEMON>\n", "MAILER-DAEMON"},
      {"From: MAILER-DAEMON (Mail Delivery System)\n", "MAILER-DAEMON"},
      {"From: postmaster\n", "postmaster"},
  };
  for (auto& c : cases) EXPECT_EQ(ConvertHeaders(c.headers).First("From"), c.from) << c.headers;
}

// Long headers are kept whole up to the item's 64 KB, cut at a character,
// and never fail the message: a Subject longer than the line buffer, one
// that fills the summary by itself beside a To list larger than an item,
// and a To whose addresses cross the line buffer's pieces.
TEST_F(Items, LongHeaders) {
  Begin();
  std::string words, many;
  for (int i = 0; i < 4000; ++i) words += " word" + std::to_string(10000 + i);  // 40 KB
  for (int i = 0; i < 3500; ++i) many += ", person" + std::to_string(10000 + i) + "@example.org";  // 84 KB
  const std::string wide(70000, 'w');
  struct {
    std::string headers;
    std::string subject;
  } rows[] = {
      {"Subject: long" + words + "\n", "long" + words},
      {"Subject: " + wide + "\n", wide.substr(0, 65535)},
      {"Subject: budget" + words.substr(0, 13000) + "\nTo: bob@mailrelay.test" + many + "\n",
       "budget" + words.substr(0, 13000)},
      {"To: bob@mailrelay.test" + many + "\nSubject: many\n", "many"},
  };
  for (auto& r : rows) {
    const MailDoc d = ConvertHeaders(r.headers);
    EXPECT_EQ(d.First("Subject").size(), r.subject.size());
    EXPECT_EQ(d.First("Subject"), r.subject);
    // SendTo, where written, is the start of the To list.
    if (d.Has("SendTo")) {
      const auto& to = d.items.at("SendTo");
      for (size_t i = 1; i < to.size(); ++i) EXPECT_EQ(to[i], "person" + std::to_string(9999 + i) + "@example.org");
    }
    EXPECT_EQ(Queued(true).back().state, 8) << ServerLog();
  }
}

// SendTo: Resent-To, else Apparently-To, else To; CopyTo: Resent-Cc else
// Cc; BlindCopyTo: the Bcc side and the envelope recipients no header
// names; ReplyTo: Resent-Reply-To else Reply-To, as Internet addresses.
TEST_F(Items, RecipientHeaderPrecedence) {
  Begin();
  MailDoc d = ConvertHeaders("To: t@x.org\nApparently-To: at@x.org\nCc: c@x.org\nReply-To: rt@x.org\n");
  EXPECT_EQ(d.items["SendTo"], std::vector<std::string>{"at@x.org"});
  EXPECT_EQ(d.items["CopyTo"], std::vector<std::string>{"c@x.org"});
  EXPECT_EQ(d.items["ReplyTo"], std::vector<std::string>{"rt@x.org"});
  ASSERT_TRUE(d.Has("BlindCopyTo"));  // bob is named by no header
  EXPECT_EQ(d.items["BlindCopyTo"].size(), 1u);

  d = ConvertHeaders("To: t@x.org, u@x.org\nResent-To: rt@x.org\nResent-Cc: rc@x.org\nCc: c@x.org\n"
                     "Resent-Reply-To: rr@x.org\nReply-To: r@x.org\n");
  EXPECT_EQ(d.items["SendTo"], std::vector<std::string>{"rt@x.org"});
  EXPECT_EQ(d.items["CopyTo"], std::vector<std::string>{"rc@x.org"});
  EXPECT_EQ(d.items["ReplyTo"], std::vector<std::string>{"rr@x.org"});
  for (const char* item : {"SendTo", "CopyTo", "ReplyTo", "BlindCopyTo"}) {
    EXPECT_EQ(d.types[item], TYPE_TEXT_LIST) << item;
  }
  // A Bcc header keeps only envelope recipients; bob named in To has no
  // BlindCopyTo entry.
  d = ConvertHeaders("To: bob@mailrelay.test\nBcc: stranger@x.org\n");
  EXPECT_FALSE(d.Has("BlindCopyTo"));
}

// ReturnReceipt "1" only when honoured: with SMTPReturnReceipts on, the
// first address must be the envelope originator or From.
TEST_F(Items, ReturnReceipt) {
  Cfg().SMTPReturnReceipts = 1;
  Begin();
  struct {
    const char* headers;
    bool receipt;
  } cases[] = {
      {"Return-Receipt-To: env@example.org\n", true},
      {"From: f@x.org\nDisposition-Notification-To: f@x.org\n", true},
      {"Return-Receipt-To: other@x.org\n", false},
      {"Subject: none\n", false},
  };
  for (auto& c : cases) {
    MailDoc d = ConvertHeaders(c.headers);
    EXPECT_EQ(d.Has("ReturnReceipt"), c.receipt) << c.headers;
    if (c.receipt) { EXPECT_EQ(d.First("ReturnReceipt"), "1"); }
  }
}

TEST_F(Items, ReturnReceiptAlwaysWhenNotChecked) {
  Cfg().SMTPReturnReceipts = 0;
  Begin();
  EXPECT_EQ(ConvertHeaders("Return-Receipt-To: other@x.org\n").First("ReturnReceipt"), "1");
}

// PostedDate: Resent-Date, Date, Posted-Date, in that order, in GMT; an
// unparsable date counts as absent.
TEST_F(Items, PostedDatePrecedence) {
  Begin();
  auto gmt = [](int y, int mo, int d, int h, int mi, int s) {
    TIME t{};
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    EXPECT_FALSE(TimeLocalToGM(&t));
    return t.GM;
  };
  struct {
    const char* headers;
    TIMEDATE want;
  } cases[] = {
      {"Date: Tue, 14 Jan 1997 10:30:15 -0500\n", gmt(1997, 1, 14, 15, 30, 15)},
      {"Date: 14 Jan 97 10:30 EST\nResent-Date: 1 Feb 2001 00:00:00 +0100\n", gmt(2001, 1, 31, 23, 0, 0)},
      {"Date: garbage\nPosted-Date: 2 Mar 2005 12:00:00 GMT\n", gmt(2005, 3, 2, 12, 0, 0)},
      {"Date: 3 Apr 05 08:00:00 +0000\n", gmt(2005, 4, 3, 8, 0, 0)},
  };
  for (auto& c : cases) {
    MailDoc d = ConvertHeaders(c.headers);
    EXPECT_EQ(d.posted.Innards[0], c.want.Innards[0]) << c.headers;
    EXPECT_EQ(d.posted.Innards[1], c.want.Innards[1]) << c.headers;
  }
}

// The header text as SMTP822HeaderOption says: 3 none, 2 the text item
// "$AdditionalHeaders" (a string per line), any other value rich text at
// the head of "Body".
TEST_F(Items, HeaderTextOption) {
  for (DWORD option : {3u, 2u, 1u}) {
    Cfg().SMTP822HeaderOption = option;
    if (begun) {
      ICTaskEnd(task);
      begun = false;
    }
    Begin();
    MailDoc d = ConvertHeaders("Subject: option test\nX-Other: kept\n");
    const bool inBody = d.BodyText().find("X-Other: kept") != std::string::npos;
    EXPECT_EQ(inBody, option == 1) << option;
    EXPECT_EQ(d.Has("$AdditionalHeaders"), option == 2) << option;
    if (option == 2) {
      auto& lines = d.items["$AdditionalHeaders"];
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].find("Subject: option test"), std::string::npos) << lines[0];
    }
    EXPECT_NE(d.BodyText().find("body"), std::string::npos) << option;
  }
}

// A NUL in a header reads as a blank, in its first line and in a
// continuation line: the Subject goes on after it.
TEST_F(Items, NulInAHeaderIsABlank) {
  Begin();
  MailDoc d = ConvertHeaders(std::string("Subject: one\0two\n three\0four\nX-After: kept\n", 43));
  EXPECT_EQ(d.First("Subject"), "one two three four");
}

// A Reply-To nested deeper than a comment may be gives no address, not the
// rest of its parentheses.
TEST_F(Items, UnreadableReplyToGivesNoAddress) {
  Begin();
  MailDoc d =
      ConvertHeaders("Reply-To: " + std::string(5000, '(') + "x" + std::string(5000, ')') + "\nSubject: deep\n");
  EXPECT_EQ(d.First("Subject"), "deep");
  for (const std::string& a : d.items["ReplyTo"]) EXPECT_EQ(a.find(')'), std::string::npos) << a.substr(0, 40);
}

// A null sender converts without SMTPOriginator.
TEST_F(Items, NullSenderHasNoOriginator) {
  Begin();
  MailDoc d = ConvertHeaders("Subject: bounce\n", "");
  EXPECT_FALSE(d.Has("SMTPOriginator"));
  EXPECT_FALSE(d.Has("From"));
  EXPECT_EQ(Queued(true).back().state, 8);
}

class States : public ICTaskTest {};

// Recipients that fail end the message in 10 with their reasons; a message
// whose every recipient failed fails too; a bad originator fails it (9).
TEST_F(States, FinalStatesAndReasons) {
  Begin();
  QueuedMsg ok{"s@x.org", {"bob@mailrelay.test"}, Crlf("Subject: a\n\nb\n")};
  QueuedMsg partly{"s@x.org", {"bob@mailrelay.test", "nobody@mailrelay.test", "(bad"}, Crlf("Subject: a\n\nb\n")};
  QueuedMsg none{"s@x.org", {"nobody@mailrelay.test"}, Crlf("Subject: a\n\nb\n")};
  QueuedMsg badFrom{"<<<", {"bob@mailrelay.test"}, Crlf("Subject: a\n\nb\n")};
  Queue(ok);
  Queue(partly);
  Queue(none);
  Queue(badFrom);
  ASSERT_EQ(Pass(), NOERROR);
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[0].state, 8);
  EXPECT_EQ(in[1].state, 10);
  ASSERT_EQ(in[1].recipStates.size(), 3u);
  EXPECT_EQ(in[1].recipStates[1], 9u);
  // The core's status of an unknown user, else 14240 + the routing result.
  EXPECT_TRUE(in[1].recipReasons[1] == 4357u || (in[1].recipReasons[1] > 14240u && in[1].recipReasons[1] < 14246u))
      << in[1].recipReasons[1];
  EXPECT_EQ(in[1].recipStates[2], 9u);
  EXPECT_EQ(in[1].recipReasons[2], 14224u);
  EXPECT_EQ(in[2].state, 10);
  EXPECT_EQ(in[3].state, 9);
  EXPECT_EQ(MailBox().size(), 2u);
}

// 15 Received headers convert, 16 fail with 14219, also for a message whose
// recipients are all relayed.
TEST_F(States, HopLimit) {
  Begin();
  auto received = [](int n) {
    std::string h;
    for (int i = 0; i < n; ++i) h += "Received: from h" + std::to_string(i) + " by y; 1 Jan 2020 00:00 +0000\n";
    return h;
  };
  Queue({"s@x.org", {"bob@mailrelay.test"}, Crlf(received(15) + "\nb\n")});
  Queue({"s@x.org", {"bob@mailrelay.test"}, Crlf(received(16) + "\nb\n")});
  Queue({"s@x.org", {"far@remote.example"}, Crlf(received(16) + "\nb\n")});
  Queue({"s@x.org", {"bob@mailrelay.test", "far@remote.example"}, Crlf(received(16) + "\nb\n")});
  ASSERT_EQ(Pass(), NOERROR);
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[0].state, 8);
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(in[i].state == 9 || in[i].state == 10) << i;
  EXPECT_TRUE(Queued(false).empty());
}

}  // namespace

namespace {

using ictest::ICTaskTest;
using ictest::QueuedMsg;

class Relay : public ICTaskTest {};

// A trusted client's remote recipients leave through the outbound queue
// with the next hop of the connection document (kind 2 by name, kind 3 by
// IP address) and the address text they arrived with; the local part is
// delivered as well.
TEST_F(Relay, TrustedClientRelays) {
  Begin();
  Queue({"s@x.org", {"bob@mailrelay.test", "far@remote.example", "\"u@v\"@remote.example"},
         Crlf("Subject: relay\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR) << ServerLog();
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].state, 8);
  EXPECT_EQ(in[0].recipStates, (std::vector<DWORD>{8, 8, 8}));
  auto out = Queued(false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].state, 1);
  EXPECT_EQ(out[0].from, "s@x.org");
  EXPECT_EQ(out[0].recipAddrs, (std::vector<std::string>{"far@remote.example", "\"u@v\"@remote.example"}));
  EXPECT_EQ(out[0].recipKinds, (std::vector<DWORD>{2, 2}));
  EXPECT_EQ(MailBox().size(), 1u);
}

TEST_F(Relay, RelayHostByAddressIsKind3) {
  SetConnectionItem("PhoneNumber", "192.0.2.7");
  Begin();
  Queue({"", {"far@remote.example"}, Crlf("Subject: relay\n\nbody\n")});
  ASSERT_EQ(Pass(), NOERROR);
  auto out = Queued(false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].recipKinds, std::vector<DWORD>{3});
  EXPECT_EQ(out[0].recipHops, std::vector<std::string>{"192.0.2.7"});
  EXPECT_EQ(out[0].from, "");
  EXPECT_TRUE(MailBox().empty());  // only relay recipients: no mailbox message
}

// Untrusted or unmarked messages relay nothing: their remote recipients
// fail with a reason of their own, the local ones are delivered.
TEST_F(Relay, OnlyTrustedClientsRelay) {
  Begin();
  QueuedMsg untrusted{"s@x.org", {"bob@mailrelay.test", "far@remote.example"}, Crlf("Subject: r\n\nb\n")};
  untrusted.trusted = false;
  QueuedMsg unmarked = untrusted;
  unmarked.markTrusted = false;
  Queue(untrusted);
  Queue(unmarked);
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_TRUE(Queued(false).empty());
  for (auto& s : Queued(true)) {
    EXPECT_EQ(s.state, 10);
    ASSERT_EQ(s.recipStates.size(), 2u);
    EXPECT_EQ(s.recipStates[1], 9u);
    EXPECT_EQ(s.recipReasons[1], 14253u);
    EXPECT_NE(s.recipReasons[1], 14209u);
  }
  EXPECT_EQ(MailBox().size(), 2u);
  EXPECT_NE(ServerLog().find("may not relay"), std::string::npos);
}

// A relay whose second recipient cannot be routed (its domain's document
// names no server) stores no outbound copy at all: the copy made for the
// first recipient is discarded, both relay recipients fail with the
// routing failure, and the local recipient is still delivered once.
TEST_F(Relay, UnroutableSecondRecipientStoresNoCopy) {
  {
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    seed::Doc d(db);
    d.Text("Form", "Domain").Text("DomainType", "AdjacentDomain").Text("DomainName", "deadend.example");
    ASSERT_EQ(d.Save(), NOERROR);
    ZDBDbClose(db);
  }
  Begin();
  QueuedMsg q{"s@x.org", {"bob@mailrelay.test", "far@remote.example", "lost@deadend.example"},
              Crlf("Subject: relay\n\nbody\n")};
  q.retries = 3;
  Queue(q);
  Pass();
  EXPECT_TRUE(Queued(false).empty()) << ServerLog();
  auto in = Queued(true);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].state, 10) << ServerLog();
  EXPECT_EQ(in[0].recipStates, (std::vector<DWORD>{8, 9, 9}));
  EXPECT_NE(in[0].recipReasons[1], 0u);
  EXPECT_EQ(in[0].recipReasons[1], in[0].recipReasons[2]);
  EXPECT_EQ(MailBox().size(), 1u);
  // Nothing is left to relay: a second pass adds no copy.
  ASSERT_EQ(Pass(), NOERROR);
  EXPECT_TRUE(Queued(false).empty());
  EXPECT_EQ(MailBox().size(), 1u);
}

}  // namespace

namespace {

using ictest::ICTaskTest;
using ictest::QueuedMsg;

class RelayForms : public ICTaskTest {};

// The recipient forms a relay is tried with (those of the SMTP server's
// relay check), queued directly from an untrusted client and from one
// without the flag: none leaves through the outbound queue, only the local
// forms are delivered.  From a trusted client the local forms are
// delivered too.
TEST_F(RelayForms, NoFormRelaysForAnUntrustedClient) {
  Begin();
  const std::string longLocal(1100, 'v');
  const struct {
    std::string rcpt;
    bool local;
  } forms[] = {
      {"bob@mailrelay.test", true},
      {"bob@" + Host(), true},
      {"b@elsewhere.test", false},
      {"nobody@mailrelay.test", false},
      {"bob@mailrelay.test@evil.example", true},  // the route form: bob at its first domain, local
      {"victim@\xe9vil.example", false},
      {longLocal + "@evil.example", false},
      {"victim@evil.example> <bob@mailrelay.test", false},
      {"victim%evil.example@mailrelay.test", false},
      {"@mailrelay.test:victim@evil.example", false},
      {"evil.example!victim@mailrelay.test", false},
      {"victim@evil.example@mailrelay.test", false},
  };
  for (int kind = 0; kind < 3; ++kind) {  // untrusted, unmarked, trusted
    for (const auto& f : forms) {
      QueuedMsg q{"s@x.org", {f.rcpt}, Crlf("Subject: form\n\nbody\n")};
      q.trusted = kind == 2;
      q.markTrusted = kind != 1;
      Queue(q);
    }
  }
  ASSERT_EQ(Pass(), NOERROR);
  const auto in = Queued(true);
  ASSERT_EQ(in.size(), 3 * std::size(forms));
  for (size_t i = 0; i < in.size(); ++i) {
    const auto& f = forms[i % std::size(forms)];
    const int kind = static_cast<int>(i / std::size(forms));
    ASSERT_EQ(in[i].recipStates.size(), 1u);
    if (f.local) {
      EXPECT_EQ(in[i].recipStates[0], 8u) << kind << " " << f.rcpt.substr(0, 60);
    } else if (kind < 2) {
      EXPECT_EQ(in[i].recipStates[0], 9u) << kind << " " << f.rcpt.substr(0, 60);
    }
  }
  // Every relay copy comes from a trusted message.
  size_t relayed = 0;
  for (size_t i = 2 * std::size(forms); i < in.size(); ++i)
    relayed += (!forms[i % std::size(forms)].local && in[i].recipStates[0] == 8u) ? 1 : 0;
  EXPECT_EQ(Queued(false).size(), relayed);
}

}  // namespace
