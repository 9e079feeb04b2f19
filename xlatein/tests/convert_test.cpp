// Queued messages converted into MAIL.BOX documents: the items written from
// the envelope and the headers, the body with the header text, the final
// states of the queued messages and the relay copies.
#include "ic_fixture.h"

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
