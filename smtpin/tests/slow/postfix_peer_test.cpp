// A real Postfix relaying to the inbound SMTP tasks on loopback: a private
// Postfix instance takes a message from swaks and hands it to recvcontrol's
// port as its relay host (speaking EHLO first and falling back to HELO);
// the message arrives in the inbound queue.
#include "peer_fixture.h"

namespace {
using namespace peertest;

// Runs Postfix from a throwaway directory beside the inbound tasks. Call StartPostfix after Start,
// because it writes port_ into main.cf as the relay target.
class PostfixRelay : public InboundTasks {
 protected:
  void TearDown() override {
    // Stop reads its configuration from pf_, so it has to run before the directory is removed.
    if (started_) RunProgram({"/usr/sbin/postfix", "-c", pf_ + "/etc", "stop"}, nullptr, 30);
    std::error_code ec;
    // pf_ stays empty when the test was skipped or mkdtemp failed. The error_code overload keeps a
    // failed removal from throwing.
    if (!pf_.empty()) fs::remove_all(pf_, ec);
    InboundTasks::TearDown();
  }

  // A private instance listening on `port`, relaying everything to the
  // inbound SMTP port.
  bool StartPostfix(unsigned short port) {
    char tmpl[] = "/tmp/smtpinpfXXXXXX";
    // mkdtemp fills in the X's in place and creates the directory for its owner only, hence the
    // wider permissions set below.
    if (!mkdtemp(tmpl)) return false;
    pf_ = tmpl;
    // Postfix's own user must reach its data directory.
    fs::permissions(pf_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"/etc", "/spool", "/data"}) fs::create_directories(pf_ + d);
    if (RunProgram({"chown", "postfix", pf_ + "/data"}, nullptr) != 0) return false;
    std::ifstream in("/etc/postfix/master.cf");
    std::ofstream out(pf_ + "/etc/master.cf");
    std::string line;
    while (std::getline(in, line)) {
      // Replaces only the listening smtp service: with port 2525 the line becomes "2525 inet n - n
      // - - smtpd". The "smtp unix" client entry has no " inet " and is kept, since it does the
      // relaying.
      if (line.rfind("smtp ", 0) == 0 && line.find(" inet ") != std::string::npos) {
        out << port << " inet n - n - - smtpd\n";
        continue;
      }
      // Services run without a chroot: the queue is no full chroot tree.
      std::istringstream f(line);
      std::vector<std::string> w;
      std::string x;
      while (f >> x) w.push_back(x);
      // Column five of a master.cf service line is the chroot flag: "pickup unix n - y 60 1
      // pickup" is written with "n" there. Comments and indented continuation lines are copied
      // unchanged.
      if (!line.empty() && line[0] != '#' && line[0] != ' ' && w.size() >= 8 && w[4] == "y") {
        w[4] = "n";
        for (std::size_t i = 0; i < w.size(); ++i) out << (i ? " " : "") << w[i];
        out << "\n";
        continue;
      }
      out << line << "\n";
    }
    // Flushes the file to disk before Postfix starts and reads it; main.cf is closed below for the
    // same reason.
    out.close();
    std::ofstream main(pf_ + "/etc/main.cf");
    // An empty mydestination leaves no domain for local delivery, and the brackets in relayhost
    // suppress the MX lookup. maillog_file must lie under one of maillog_file_prefixes.
    main << "compatibility_level = 3.6\n"
         << "queue_directory = " << pf_ << "/spool\n"
         << "data_directory = " << pf_ << "/data\n"
         << "myhostname = pf.client.test\n"
         << "mydestination =\n"
         << "inet_interfaces = 127.0.0.1\n"
         << "inet_protocols = ipv4\n"
         << "mynetworks = 127.0.0.0/8\n"
         << "relayhost = [127.0.0.1]:" << port_ << "\n"
         << "smtpd_relay_restrictions = permit_mynetworks, reject\n"
         << "maillog_file = " << pf_ << "/maillog\n"
         << "maillog_file_prefixes = /tmp\n"
         << "disable_dns_lookups = yes\n";
    main.close();
    std::string output;
    if (RunProgram({"/usr/sbin/postfix", "-c", pf_ + "/etc", "start"}, &output, 60) != 0) {
      ADD_FAILURE() << output;
      return false;
    }
    // Set before the wait for the port, so that TearDown also stops an instance that never begins
    // to listen.
    started_ = true;
    // Waits at most about 10 s (100 times 100 ms).
    for (int i = 0; i < 100 && !Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Listening(port);
  }

  std::string MailLog() {
    std::ifstream in(pf_ + "/maillog");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string pf_;
  bool started_ = false;
};

TEST_F(PostfixRelay, MessageRelayedByPostfixIsQueued) {
  if (geteuid() != 0 || access("/usr/sbin/postfix", X_OK) != 0 || access("/usr/bin/swaks", X_OK) != 0)
    GTEST_SKIP() << "needs root, postfix and swaks";
  Start(2);
  const unsigned short pfPort = testsupport::FreePort();
  ASSERT_TRUE(StartPostfix(pfPort)) << MailLog();
  std::string out;
  // Exit code 0 only shows that Postfix accepted the message; it relays afterwards, so the queue
  // is polled below for up to about 30 s.
  ASSERT_EQ(RunProgram({"swaks", "--server", "127.0.0.1:" + std::to_string(pfPort), "--from", "sender@x.test",
                        "--to", "someone@far.test", "--header", "Subject: through postfix", "--body",
                        "relayed body"},
                       &out),
            0)
      << out;
  std::vector<Queued> q;
  for (int i = 0; i < 150 && q.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    q = Queue();
  }
  ASSERT_EQ(q.size(), 1u) << MailLog() << Log();
  EXPECT_EQ(q[0].from, "sender@x.test");
  EXPECT_EQ(q[0].recipients, std::vector<std::string>{"someone@far.test"});
  EXPECT_TRUE(Contains(q[0].body, "Received: from pf.client.test by mx.acme.test (Korvel SMTP MTA")) << q[0].body;
  EXPECT_TRUE(Contains(q[0].body, "Subject: through postfix"));
  EXPECT_TRUE(Contains(q[0].body, "relayed body"));
  EXPECT_TRUE(Contains(MailLog(), "status=sent (250 Message received OK.)")) << MailLog();
}

}  // namespace
