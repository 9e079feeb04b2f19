// SIGKILL of the inbound conversion task at random moments while it
// converts 600 messages (local, and local with a relay), and while it
// converts MIME messages with attachments: afterwards every message is in
// MAIL.BOX and every relay in the outbound queue, nothing is there twice
// beyond the one message in flight at each kill, and no temporary file of
// an attachment is left in the work directory.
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
  int KillRounds(long messages) {
    std::mt19937 rng(7);
    int kills = 0;
    for (int round = 0; round < 6 && Converted() < messages; ++round) {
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
      usleep(rng() % 60000);
      if (kill(task, SIGKILL) == 0) ++kills;
      testsupport::WaitExit(tell, 60);
      EXPECT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "xlatein").empty(); }));
    }
    RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Conversion"}, log);
    EXPECT_TRUE(Eventually(180, [&] { return Converted() == messages; })) << Converted() << ReadFile(dir + "/log.txt");
    return kills;
  }
};

TEST_F(XlateinKill, KilledAtRandomMomentsLosesNothingAndRepeatsOnlyTheMessageInFlight) {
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

  const int extra = Repeats("kill-", kMessages);
  EXPECT_LE(extra, kills);
  const long relays = OutboundCount(0);
  EXPECT_GE(relays, kMessages / 2);
  EXPECT_LE(relays, kMessages / 2 + kills);
  std::fflush(stdout);
  std::printf("%d kills, %d repeated mailbox documents, %ld relay copies for %d\n", kills, extra, relays,
              kMessages / 2);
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
  const int extra = Repeats("mime-", kMessages);
  EXPECT_LE(extra, kills);
  // The last run removed what the killed ones left.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("xlatein-att-", 0) == 0) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.size() << " left, e.g. " << (left.empty() ? "" : left[0]);
  std::printf("%d kills, %d repeated mailbox documents\n", kills, extra);
}

}  // namespace
