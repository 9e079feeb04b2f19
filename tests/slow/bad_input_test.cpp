// Hostile input from clients against the running relay: NUL and 8-bit bytes
// in commands, a long burst of binary garbage without a line end, broken
// addresses and a NUL in the text.  Each session gets only well-formed
// numbered replies and its QUIT answered, no task process dies, and the
// mail that was valid is stored.
#include "relay_fixture.h"

namespace {

using namespace relaytest;

// A literal with the NUL bytes inside it, without the terminating one.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Every reply line is "ddd" followed by ' ' or '-', the code 2xx to 5xx.
void ExpectWellFormed(const std::string& what, const std::string& replies) {
  std::istringstream in(replies);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) {
    ASSERT_GE(l.size(), 4u) << what << ": " << l;
    EXPECT_TRUE(l[0] >= '2' && l[0] <= '5' && std::isdigit(static_cast<unsigned char>(l[1])) &&
                std::isdigit(static_cast<unsigned char>(l[2])) && (l[3] == ' ' || l[3] == '-'))
        << what << ": " << l;
    EXPECT_EQ(l.back(), '\r') << what << ": " << l;
  }
  EXPECT_GT(lines, 0) << what;
}

class BadInput : public RelayFixture {
 protected:
  void SetUp() override {
    MakeDataDirectory();
    SetServerTasks("mailrelay Start Inbound Transport");
  }
};

TEST_F(BadInput, HostileSessionsGetRepliesAndNoTaskDies) {
  StartServer();
  std::string garbage(6000, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) % 256);
  for (char& c : garbage)
    if (c == '\n') c = 'n';
  const std::string helo = "HELO client.test\r\n";
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"NUL inside commands", Bytes("HE\0LO c\r\nHELO c\r\nMAIL FROM:<a\0b@x.test>\r\nQUIT\r\n")},
      {"8-bit bytes in commands", helo + "MAIL FROM:<\xc3\xa9t\xe9@x.test>\r\nRCPT TO:<\xff\xfe@far.test>\r\nQUIT\r\n"},
      {"binary burst without a line end", helo + garbage + "\r\nNOOP\r\nQUIT\r\n"},
      {"broken addresses", helo + "MAIL FROM:\r\nMAIL FROM:<<<>>>\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:\r\n"
                                  "RCPT TO:<@@>\r\nRCPT TO:<" + std::string(600, 'r') + "@far.test>\r\nQUIT\r\n"},
      {"NUL in the text", helo + "MAIL FROM:<nul@client.test>\r\nRCPT TO:<user@far.test>\r\nDATA\r\n" +
                              Bytes("Subject: nul\r\n\r\nbefore\0after\r\n.\r\nQUIT\r\n")},
  };
  for (const auto& c : cases) {
    const std::string replies = Converse(port, c.input);
    ExpectWellFormed(c.what, replies);
    EXPECT_NE(replies.find("221"), std::string::npos) << c.what << ":\n" << replies;
  }
  // Mail still flows, and no task ended by a signal.
  const std::string good = Converse(port, helo + "MAIL FROM:<good@client.test>\r\nRCPT TO:<user@far.test>\r\nDATA\r\n"
                                                 "Subject: good\r\n\r\nbody\r\n.\r\nQUIT\r\n");
  EXPECT_NE(good.find("250 "), std::string::npos) << good;
  EXPECT_EQ(BySender(InboundQueue(dir)).count("good@client.test"), 1u);
  EXPECT_EQ(ReadFile(dir + "/log.txt").find("ended by signal"), std::string::npos) << ReadFile(dir + "/log.txt");
}

}  // namespace
