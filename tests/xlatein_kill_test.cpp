// SIGKILL of the inbound conversion task at random moments while it
// converts 600 messages (local, and local with a relay): afterwards every
// message is in MAIL.BOX and every relay in the outbound queue, and
// nothing is there twice beyond the one message in flight at each kill.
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

  std::mt19937 rng(7);
  int kills = 0;
  for (int round = 0; round < 6 && Converted() < kMessages; ++round) {
    // The console command is not waited for: the task is looked for at once.
    const pid_t tell = testsupport::Spawn({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Conversion"}, log);
    pid_t task = 0;
    for (int i = 0; i < 6000 && task == 0; ++i) {  // at most 30 s
      const auto v = Descendants(server.pid(), "xlatein");
      if (!v.empty()) task = v[0];
      else usleep(5000);
    }
    ASSERT_NE(task, 0);
    usleep(rng() % 60000);
    if (kill(task, SIGKILL) == 0) ++kills;
    testsupport::WaitExit(tell, 60);
    ASSERT_TRUE(Eventually(30, [&] { return Descendants(server.pid(), "xlatein").empty(); }));
  }
  // The last start runs to the end.
  RunTool({Bin("tavorn"), "tell", dir, "mailrelay", "Start Inbound Conversion"}, log);
  ASSERT_TRUE(Eventually(180, [&] { return Converted() == kMessages; })) << Converted() << ReadFile(dir + "/log.txt");

  const auto subjects = MailBoxSubjects();
  int extra = 0;
  for (int i = 0; i < kMessages; ++i) {
    const auto it = subjects.find("kill-" + std::to_string(i));
    ASSERT_NE(it, subjects.end()) << "lost: kill-" << i;
    extra += it->second - 1;
  }
  EXPECT_LE(extra, kills);
  const long relays = OutboundCount(0);
  EXPECT_GE(relays, kMessages / 2);
  EXPECT_LE(relays, kMessages / 2 + kills);
  std::fflush(stdout);
  std::printf("%d kills, %d repeated mailbox documents, %ld relay copies for %d\n", kills, extra, relays,
              kMessages / 2);
}

}  // namespace
