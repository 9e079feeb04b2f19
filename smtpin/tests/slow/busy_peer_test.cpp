// recvcontrol with all its workers busy: further clients are held, neither
// refused nor dropped, until a worker is free, and for a bounded time only:
// a quiet client gives its worker up to them, a held client that no worker
// takes is refused with 421, and beyond the bound of held clients the 421
// comes at once.  A DNS server that never answers the workers' look-ups of
// the clients' names does not hold up the accepting of other clients.
#include "../fake_dns.h"
#include "isc_control.h"
#include "peer_fixture.h"

#include <atomic>
#include <memory>

namespace {
using namespace peertest;

TEST_F(InboundTasks, SilentDnsServerHoldsUpNoOtherClient) {
  FakeDns dns("");   // never answers
  setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(dns.port())).c_str(), 1);
  Start(3);
  // Clients come from 127.0.0.2, which the hosts file does not name.
  // Three sessions first, so that all three workers are running.
  {
    RawClient a, b, c;
    for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_, "127.0.0.2"));
    for (RawClient* k : {&a, &b, &c}) ASSERT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
    for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Say("QUIT\r\n"), "221 GoodBye");
  }
  // Each look-up waits for an answer that never comes (a 2-second try);
  // three new clients are all taken over and looked up side by side, not
  // one after the other's look-up has given up.
  const int before = dns.queries();
  RawClient a, b, c;
  for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_, "127.0.0.2"));
  for (int i = 0; i < 30 && dns.queries() < before + 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dns.queries(), before + 3) << "the look-ups ran one after the other\n" << Log();
  for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
  for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Say("QUIT\r\n"), "221 GoodBye");
}

TEST_F(InboundTasks, SecondClientWaitsForTheOnlyWorker) {
  Start(1);
  RawClient first;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_EQ(first.Reply().substr(0, 4), "220 ");
  // The only worker is busy: recvcontrol holds the next client, which is
  // served once the first leaves.
  RawClient second;
  ASSERT_TRUE(second.Connect(port_));
  EXPECT_EQ(first.Say("QUIT\r\n"), "221 GoodBye");
  EXPECT_EQ(second.Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(second.Say("QUIT\r\n"), "221 GoodBye");
}

TEST_F(InboundTasks, ClientsBeyondTheWorkersWaitForAFreeOne) {
  Start(2);
  RawClient a, b, c, d;
  ASSERT_TRUE(a.Connect(port_));
  ASSERT_EQ(a.Reply().substr(0, 4), "220 ");   // slot 0, still listening
  ASSERT_TRUE(b.Connect(port_));
  ASSERT_EQ(b.Reply().substr(0, 4), "220 ");   // slot 1: all busy
  EXPECT_EQ(a.Say("QUIT\r\n"), "221 GoodBye");
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_EQ(c.Reply().substr(0, 4), "220 ");   // slot 0 again: both busy now
  // Nobody can take d: it is held, neither refused nor dropped, and is
  // greeted as soon as a worker is free.
  ASSERT_TRUE(d.Connect(port_));
  EXPECT_FALSE(d.Answers(1000)) << Log();
  EXPECT_EQ(b.Say("QUIT\r\n"), "221 GoodBye");
  EXPECT_EQ(d.Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(c.Say("QUIT\r\n"), "221 GoodBye");
  EXPECT_EQ(d.Say("QUIT\r\n"), "221 GoodBye");
}

// Clients that connect and say nothing hold every worker; a client that
// comes then is held, and a quiet one gives its worker up to it with 421
// before it has waited out its own time: it is served whole.  (Which of
// the quiet ones, and how many, depends on who was quiet longest when the
// held client came.)
TEST_F(InboundTasks, QuietClientsGiveTheirWorkersUpToAHeldClient) {
  if (access("/usr/bin/swaks", X_OK) != 0) GTEST_SKIP() << "swaks is not installed";
  Start(3);
  RawClient a, b, c;
  for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_));
  for (RawClient* k : {&a, &b, &c}) ASSERT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
  // The quiet clients' wait starts well before the held client's, as when
  // they have idled for a while already.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string out;
  ASSERT_EQ(RunProgram({"swaks", "--server", "127.0.0.1:" + std::to_string(port_), "--timeout", "30", "--from",
                        "dave@x.test", "--to", "jsmith@acme.test", "--helo", "swaks.client.test", "--header",
                        "Subject: held", "--body", "held body"},
                       &out),
            0)
      << out << Log();
  EXPECT_TRUE(Contains(out, "<-  250 Message received OK.")) << out;
  int cut = 0;
  for (RawClient* k : {&a, &b, &c}) {
    if (!k->Answers(0)) continue;
    ++cut;
    EXPECT_EQ(k->Reply(), "421 mx.acme.test Service not available, closing transmission channel");
  }
  EXPECT_GE(cut, 1);
  const std::vector<Queued> q = Queue();
  ASSERT_EQ(q.size(), 1u) << Log();
  EXPECT_TRUE(Contains(q[0].body, "held body"));
}

// The same in the middle of a message text: the quiet client's session
// ends with 421, its message is not kept, and the held client is served.
TEST_F(InboundTasks, QuietClientInItsMessageTextGivesItsWorkerUp) {
  Start(1);
  RawClient quiet;
  ASSERT_TRUE(quiet.Connect(port_));
  ASSERT_EQ(quiet.Reply().substr(0, 4), "220 ") << Log();
  ASSERT_EQ(quiet.Say("HELO quiet.test\r\n").substr(0, 4), "250 ");
  ASSERT_EQ(quiet.Say("MAIL FROM:<quiet@x.test>\r\n"), "250 OK");
  ASSERT_EQ(quiet.Say("RCPT TO:<jsmith@acme.test>\r\n"), "250 OK");
  ASSERT_EQ(quiet.Say("DATA\r\n").substr(0, 4), "354 ");
  quiet.Send("Subject: cut\r\n\r\nhalf a text");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  RawClient held;
  ASSERT_TRUE(held.Connect(port_));
  EXPECT_EQ(quiet.Reply(), "421 mx.acme.test Service not available, closing transmission channel") << Log();
  ASSERT_EQ(held.Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(held.Say("HELO held.test\r\n").substr(0, 4), "250 ");
  EXPECT_EQ(held.Say("MAIL FROM:<held@x.test>\r\n"), "250 OK");
  EXPECT_EQ(held.Say("RCPT TO:<jsmith@acme.test>\r\n"), "250 OK");
  EXPECT_EQ(held.Say("DATA\r\n").substr(0, 4), "354 ");
  EXPECT_EQ(held.Say("Subject: held\r\n\r\nwhole text\r\n.\r\n"), "250 Message received OK.");
  EXPECT_EQ(held.Say("QUIT\r\n"), "221 GoodBye");
  const std::vector<Queued> q = Queue();
  ASSERT_EQ(q.size(), 1u) << Log();
  EXPECT_EQ(q[0].from, "held@x.test");
}

// Every worker is in an active session (a NOOP every 2 seconds): a further
// client is held, then refused with 421; the active sessions go on.
TEST_F(InboundTasks, HeldClientThatNoWorkerTakesIsRefused) {
  Start(3);
  RawClient a, b, c;
  for (RawClient* k : {&a, &b, &c}) ASSERT_TRUE(k->Connect(port_));
  for (RawClient* k : {&a, &b, &c}) ASSERT_EQ(k->Reply().substr(0, 4), "220 ") << Log();
  std::atomic<bool> done{false};
  std::atomic<int> unanswered{0};
  std::thread active([&] {
    for (int round = 0; round < 15 && !done; ++round) {
      for (RawClient* k : {&a, &b, &c})
        if (k->Say("NOOP\r\n") != "250 OK") ++unanswered;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  });
  RawClient d;
  ASSERT_TRUE(d.Connect(port_));
  EXPECT_EQ(d.Reply(), "421 mx.acme.test Service not available, closing transmission channel") << Log();
  done = true;
  active.join();
  EXPECT_EQ(unanswered, 0);
  for (RawClient* k : {&a, &b, &c}) EXPECT_EQ(k->Say("QUIT\r\n"), "221 GoodBye");
}

// A port another program holds: the log says so at once, with the port and
// the system's reason, while recvcontrol goes on trying to bind it.
TEST_F(InboundTasks, ABusyPortIsLoggedAtOnceWithItsNumberAndReason) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  Start(1);   // finds the port listening: the holder's
  const std::string expected =
      "The SMTP port " + std::to_string(port_) + " cannot be bound: Address already in use; trying again";
  bool logged = false;
  for (int i = 0; i < 40 && !logged; ++i) {
    logged = Contains(Log(), expected);
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(logged) << Log();
  ::close(holder);
}

// Held clients are served in the order they came; one beyond the held
// ones that recvcontrol keeps is refused at once.
TEST_F(InboundTasks, HeldClientsAreServedInOrderAndOneTooManyIsRefused) {
  Start(1);
  RawClient first;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_EQ(first.Reply().substr(0, 4), "220 ");
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < ISC_MAX_HELD; ++i) {
    held.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(held.back()->Connect(port_));
  }
  RawClient extra;
  ASSERT_TRUE(extra.Connect(port_));
  EXPECT_EQ(extra.Reply(), "421 mx.acme.test Service not available, closing transmission channel") << Log();
  EXPECT_FALSE(held[0]->Answers(0));
  EXPECT_FALSE(held[1]->Answers(0));
  EXPECT_EQ(first.Say("QUIT\r\n"), "221 GoodBye");
  ASSERT_EQ(held[0]->Reply().substr(0, 4), "220 ") << Log();
  EXPECT_FALSE(held[1]->Answers(0));
  EXPECT_EQ(held[0]->Say("QUIT\r\n"), "221 GoodBye");
  ASSERT_EQ(held[1]->Reply().substr(0, 4), "220 ") << Log();
  EXPECT_EQ(held[1]->Say("QUIT\r\n"), "221 GoodBye");
}

}  // namespace
