// Mail sent into the running relay with Python's smtplib and with swaks
// arrives in MAIL.BOX, converted by xlatein, also from a client outside
// the relay networks; read back with `tavorn mail DIR list`.
#include <fstream>

#include "relay_fixture.h"

namespace {

using namespace relaytest;

class InboundConversion : public RelayFixture {
 protected:
  // The tab-separated lines `tavorn mail DIR list MAIL.BOX` prints.
  std::string MailBox() {
    // The listing goes to a file beside the data directory, not in it, and is removed after
    // reading. The tool's exit code is not looked at here, so callers judge by the text alone.
    const std::string out = dir + ".list";
    RunTool({Bin("tavorn"), "mail", dir, "list", "MAIL.BOX"}, out);
    const std::string text = ReadFile(out);
    std::error_code ec;
    fs::remove(out, ec);
    return text;
  }
  // The subject is pasted into a single-quoted Python literal, so it must hold no single quote or
  // backslash. The doubled backslashes leave \r\n for Python to turn into line ends. A refused
  // sender or recipient raises an exception there, which makes the exit code nonzero.
  int SmtpLib(const std::string& subject) {
    const std::string script =
        "import smtplib, sys\n"
        "msg = 'From: Sender <sender@example.org>\\r\\nTo: bob@mailrelay.test\\r\\nSubject: " + subject +
        "\\r\\n\\r\\nHello from smtplib.\\r\\n'\n"
        "s = smtplib.SMTP('127.0.0.1', " + std::to_string(port) + ", timeout=30)\n"
        "s.sendmail('sender@example.org', ['bob@mailrelay.test'], msg)\n"
        "s.quit()\n";
    return RunTool({"/usr/bin/python3", "-c", script}, log);
  }
  int Swaks(const std::string& subject) {
    return RunTool({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port), "--from", "other@example.org", "--to",
                    "bob@mailrelay.test", "--header", "Subject: " + subject, "--timeout", "30"},
                   log);
  }
  // One listing must hold all the subjects as substrings, so no subject should be part of another.
  // It polls because a client's success does not mean that the mail is in MAIL.BOX yet.
  void ExpectArrives(const std::vector<std::string>& subjects) {
    EXPECT_TRUE(Eventually(90, [&] {
      const std::string box = MailBox();
      for (const std::string& s : subjects)
        if (box.find(s) == std::string::npos) return false;
      return true;
    })) << MailBox() << ReadFile(dir + "/log.txt");
  }
};

TEST_F(InboundConversion, SmtplibAndSwaksMailArrivesInMailBox) {
  MakeDataDirectory();
  StartServer();
  ASSERT_EQ(SmtpLib("sent with smtplib"), 0) << ReadFile(log);
  ASSERT_EQ(Swaks("sent with swaks"), 0) << ReadFile(log);
  ExpectArrives({"sent with smtplib", "sent with swaks"});
  EXPECT_NE(MailBox().find("sender@example.org"), std::string::npos);
}

TEST_F(InboundConversion, ClientOutsideTheRelayNetworks) {
  MakeDataDirectory();
  std::ofstream(dir + "/tavorn.ini", std::ios::app) << "MAILRELAY_RELAY_NETWORKS=192.0.2.0/24\n";
  StartServer();
  ASSERT_EQ(SmtpLib("from an untrusted client"), 0) << ReadFile(log);
  ExpectArrives({"from an untrusted client"});
}

}  // namespace
