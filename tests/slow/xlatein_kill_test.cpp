// SIGKILL of the inbound conversion task at random moments while it
// converts 600 messages (local, and local with a relay), and while it
// converts MIME messages with attachments, and between its commits (held
// there after storing the mailbox documents, then after the relay copies):
// afterwards every message is in MAIL.BOX and every relay in the outbound
// queue exactly once, and no temporary file of an attachment is left in
// the work directory.
#include <csignal>
#include <map>
#include <random>
#include <sstream>

#include "relay_fixture.h"

namespace {

using namespace relaytest;

class XlateinKill : public RelayFixture {
 protected:
  // Subject -> number of MAIL.BOX documents.
  std::map<std::string, int> MailBoxSubjects() {
    const std::string out = dir + ".list";
    RunTool({Bin("tavorn"), "mail", dir, "list", "MAIL.BOX"}, out);
    std::map<std::string, int> m;
    std::istringstream in(ReadFile(out));
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.rfind('\t');
      if (tab != std::string::npos) ++m[line.substr(tab + 1)];
    }
    std::error_code ec;
    fs::remove(out, ec);
    return m;
  }
  long Converted() {
    long n = 0;
    for (const Stored& s : InboundQueue(dir)) n += s.state == 8 ? 1 : 0;
    return n;
  }
  // Mailbox documents beyond one for each of the subjects prefix + 0 .. n - 1;
  // a subject without a document fails the test.
  int Repeats(const std::string& prefix, int n) {
    const auto subjects = MailBoxSubjects();
    int extra = 0;
    for (int i = 0; i < n; ++i) {
      const auto it = subjects.find(prefix + std::to_string(i));
      EXPECT_NE(it, subjects.end()) << "lost: " << prefix << i;
      if (it != subjects.end()) extra += it->second - 1;
    }
    return extra;
  }
  // Starts the conversion task and kills it at a random moment, up to six
  // times while messages are left, then lets the last start run to the
  // end; the number of kills.
  // With holds (files the task makes when it stops after a commit), each
  // round waits for the next hold instead of a random moment.
  int KillRounds(long messages, const std::vector<std::string>& holds = {}) {
    std::mt19937 rng(7);
    int kills = 0;
    const int rounds = holds.empty() ? 6 : static_cast<int>(holds.size());
    for (int round = 0; round < rounds && Converted() < messages; ++round) {
      // The console command is not waited for: the task is looked for at once.
      const pid_t tell = testsupport::Spawn({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Conversion"}, log);
      pid_t task = 0;
      for (int i = 0; i < 6000 && task == 0; ++i) {  // at most 30 s
        const auto v = Descendants(server.pid(), "xlatein");
        if (!v.empty()) task = v[0];
        else usleep(5000);
      }
      EXPECT_NE(task, 0);
      if (task == 0) return kills;
      if (holds.empty()) {
        usleep(rng() % 60000);
      } else {
        EXPECT_TRUE(Eventually(60, [&] { return fs::exists(holds[round]); })) << holds[round];
      }
      if (kill(task, SIGKILL) == 0) ++kills;
      testsupport::WaitExit(tell, 60);
      EXPECT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "xlatein").empty(); }));
    }
    RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Conversion"}, log);
    EXPECT_TRUE(Eventually(180, [&] { return Converted() == messages; })) << Converted() << ReadFile(dir + "/log.txt");
    return kills;
  }
};

TEST_F(XlateinKill, KilledAtRandomMomentsStoresEveryMessageOnce) {
  MakeDataDirectory();
  SetServerTasks("mailrelay Start Inbound Transport");
  StartServer();
  constexpr int kMessages = 600;
  std::string script =
      "import smtplib\n"
      "s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ", timeout=30)\n"
      "for i in range(" + std::to_string(kMessages) + "):\n"
      "    rcpts = ['bob@mailrelay.test'] + (['far@remote.example'] if i % 2 else [])\n"
      "    body = 'line of the body ' * 100\n"
      "    s.sendmail('s@client.test', rcpts, 'Subject: kill-%d\\r\\n\\r\\n%s\\r\\n' % (i, body))\n"
      "s.quit()\n";
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c", script}, log), 0) << ReadFile(log);
  ASSERT_TRUE(Eventually(60, [&] { return InboundQueue(dir).size() == kMessages; }));

  const int kills = KillRounds(kMessages);
  ASSERT_EQ(Converted(), kMessages);

  EXPECT_EQ(Repeats("kill-", kMessages), 0);
  EXPECT_EQ(OutboundCount(0), kMessages / 2);
  std::printf("%d kills\n", kills);
}

TEST_F(XlateinKill, KilledBetweenItsCommitsStoresEveryMessageOnce) {
  MakeDataDirectory();
  SetServerTasks("mailrelay Start Inbound Transport");
  const std::string hold = dir + "/hold";
  fs::create_directories(hold);
  StartServer({"XLATEIN_TEST_HOLD=" + hold});
  constexpr int kMessages = 40;
  std::string script =
      "import smtplib\n"
      "s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ", timeout=30)\n"
      "for i in range(" + std::to_string(kMessages) + "):\n"
      "    rcpts = ['bob@mailrelay.test'] + (['far@remote.example'] if i % 2 else [])\n"
      "    s.sendmail('s@client.test', rcpts, 'Subject: held-%d\\r\\n\\r\\nbody %d\\r\\n' % (i, i))\n"
      "s.quit()\n";
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c", script}, log), 0) << ReadFile(log);
  ASSERT_TRUE(Eventually(60, [&] { return InboundQueue(dir).size() == kMessages; }));

  // Killed once after the documents are stored, once after the relay
  // copies are; the third start runs to the end.
  EXPECT_EQ(KillRounds(kMessages, {hold + "/documents", hold + "/relays"}), 2);
  ASSERT_EQ(Converted(), kMessages);
  EXPECT_EQ(Repeats("held-", kMessages), 0);
  EXPECT_EQ(OutboundCount(0), kMessages / 2);
}

TEST_F(XlateinKill, KilledWhileConvertingAttachmentsLeavesNoTemporaryFile) {
  MakeDataDirectory();
  SetServerTasks("mailrelay Start Inbound Transport");
  StartServer();
  constexpr int kMessages = 150;
  // Each message: a text part and a base64 attachment of 24 KB.
  std::string script =
      "import smtplib, os\n"
      "from email.message import EmailMessage\n"
      "s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ", timeout=30)\n"
      "for i in range(" + std::to_string(kMessages) + "):\n"
      "    m = EmailMessage()\n"
      "    m['Subject'] = 'mime-%d' % i\n"
      "    m.set_content('text part %d' % i)\n"
      "    m.add_attachment(bytes(range(256)) * 96, maintype='application', subtype='octet-stream',\n"
      "                     filename='data%d.bin' % i)\n"
      "    s.sendmail('s@client.test', ['bob@mailrelay.test'], m.as_bytes())\n"
      "s.quit()\n";
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c", script}, log), 0) << ReadFile(log);
  ASSERT_TRUE(Eventually(60, [&] { return InboundQueue(dir).size() == kMessages; }));
  const int kills = KillRounds(kMessages);
  ASSERT_EQ(Converted(), kMessages);
  EXPECT_EQ(Repeats("mime-", kMessages), 0);
  // The last run removed what the killed ones left.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("xlatein-att-", 0) == 0) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.size() << " left, e.g. " << (left.empty() ? "" : left[0]);
  std::printf("%d kills\n", kills);
}

}  // namespace
