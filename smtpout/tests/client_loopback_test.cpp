// The client's reply reader and text writer against an in-process loopback
// server: the buffer handling runs here under the sanitizers too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "smtp_client.h"
#include "smtp_outpd.h"
#include "smtp_pd.h"

namespace {

// Serves one connection: sends the greeting, then one canned reply per
// received line (and one for the message text ending in "."), recording
// every byte received.  Bounded by a 10-second poll per read.
class CannedServer {
 public:
  // The bind asks for port 0, so the kernel picks a free port and getsockname reads it back. The
  // socket listens before the thread starts, so a client may connect as soon as the constructor
  // returns.
  CannedServer(std::string greeting, std::vector<std::string> replies)
      : greeting_(std::move(greeting)), replies_(std::move(replies)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = sa.sin_port;
    ::listen(lfd_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  // The join lasts until the client closes or a poll times out. A test that fails with its session
  // open can wait here 10 seconds, because TearDown closes the client only after the test's locals
  // are destroyed.
  ~CannedServer() {
    if (thread_.joinable()) thread_.join();
    ::close(lfd_);
  }
  WORD port() const { return port_; }
  // Joining first means the thread no longer writes received_ when it is read; close the client
  // before calling, or this waits for the poll to time out.
  std::string received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd < 0) return;
    ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    size_t next = 0;
    bool inText = false;
    // Holds bytes until a CR LF completes the line, since one command may arrive over several
    // reads.
    std::string pending;
    char buf[4096];
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 10000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
      pending.append(buf, static_cast<size_t>(n));
      size_t eol;
      while ((eol = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        // Text lines get no reply until the lone dot; a stuffed ".." does not match it.
        if (inText && line != ".") continue;
        inText = false;
        // With the replies used up the connection stays open and is only read, so later bytes
        // still reach received_.
        if (next >= replies_.size()) break;
        const std::string& r = replies_[next++];
        if (r == "CLOSE") {
          ::close(fd);
          return;
        }
        ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
        if (r.rfind("354", 0) == 0) inText = true;
      }
    }
    ::close(fd);
  }

  std::string greeting_;
  std::vector<std::string> replies_;
  int lfd_ = -1;
  WORD port_ = 0;
  std::thread thread_;
  std::string received_;
};

class Loopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static smtp_pd_config_t cfg{"relay.test", "relay.test"};
    smtp_pd_init(&cfg);
    DWORD process = 0;
    kvi_init(&process);   // also after another test ended the transport
  }
  void TearDown() override { smtp_close(1); }
  int open(const CannedServer& s) {
    // Must precede smtp_open. The first smtp_open of the process also reads the port variables,
    // and a valid port there would replace this one.
    smtpport = s.port();
    WORD reason = 0;
    char err[512];
    return smtp_open(1, "127.0.0.1", &reason, err);
  }
  WORD reason_ = 0;
  const char* text_ = nullptr;
};

// The first canned reply answers HELO, so MAIL gets the three-line one and recipients b to f take
// the next five in turn; f meets CLOSE.
TEST_F(Loopback, ReplyReaderEdgeCases) {
  std::string longLine = "250 " + std::string(700, 'x') + "\r\n";
  CannedServer s("220-one\r\n220 two\r\n",
                 {"250 hi\r\n", "250-first\r\n250-second\r\n250 last\r\n", "250\r\n", "no code here\r\n251 ok\r\n",
                  longLine, "250 after\r\n", "CLOSE"});
  ASSERT_EQ(open(s), 0);
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text_, &reason_), 0);
  EXPECT_STREQ(sm_rp.text, "first;  last");
  ASSERT_EQ(smtp_send_recipient("b@x.test", &text_, &reason_), 0);
  EXPECT_STREQ(sm_rp.text, "No reply text given");
  ASSERT_EQ(smtp_send_recipient("c@x.test", &text_, &reason_), 0);
  EXPECT_EQ(sm_rp.code, 251);
  ASSERT_EQ(smtp_send_recipient("d@x.test", &text_, &reason_), 0);
  EXPECT_EQ(sm_rp.code, 250);
  ASSERT_EQ(smtp_send_recipient("e@x.test", &text_, &reason_), 0);
  EXPECT_STREQ(sm_rp.text, " after");
  EXPECT_EQ(smtp_send_recipient("f@x.test", &text_, &reason_), -7);
  EXPECT_EQ(reason_, RSN_NO_READ);
  // smtp_send_recipient closes the session itself when the connection is lost, so the call for g
  // finds none.
  EXPECT_EQ(sm_wfp, 0u);
  EXPECT_EQ(smtp_send_recipient("g@x.test", &text_, &reason_), -7) << "no session left";
}

TEST_F(Loopback, TextWriterStuffsDotsAndEndsLines) {
  CannedServer s("220 ready\r\n", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 done\r\n", "221 bye\r\n"});
  ASSERT_EQ(open(s), 0);
  ASSERT_EQ(smtp_send_originator("a@relay.test", &text_, &reason_), 0);
  ASSERT_EQ(smtp_send_recipient("b@x.test", &text_, &reason_), 0);
  ASSERT_EQ(smtp_data_start(&text_, &reason_), 0);
  // Longer than SMTP_MAX_CHUNK, so smtp_send_bp_data writes it in two pieces, 8192 and 808 bytes.
  // The dot put at its start follows the line end of the chunk before and must be doubled.
  std::string big(9000, 'z');
  big[0] = '.';
  // Bare CRs and LFs go out as CR LF, also across chunks, and a dot after
  // any of them is doubled; a text ending in a bare CR gets only its LF.
  const std::string chunks[] = {".a\nb\r", "\n..c\r\r\n", big, "\n.\nend", "\r.x\r", "y\r"};
  for (const std::string& c : chunks)
    ASSERT_EQ(smtp_send_bp_data(c.data(), static_cast<int>(c.size()), &text_, &reason_), 0);
  ASSERT_EQ(smtp_send_enddist(&text_, &reason_), 0);
  smtp_close(SMTP_CLOSE_POLITE);
  // The "\r" after b and the "\n" opening the next chunk make one line end, while "\r\r\n" makes
  // two.
  std::string body = "..a\r\nb\r\n...c\r\n\r\n." + big + "\r\n..\r\nend\r\n..x\r\ny\r\n";
  EXPECT_EQ(s.received(), std::string("HELO ") + loc_dom_mta +
                              "\r\nMAIL FROM:<a@relay.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\n" + body +
                              ".\r\nQUIT\r\n");
  // The count is taken after dots are doubled and line ends completed, and leaves out the final
  // dot line.
  EXPECT_EQ(data_bytes, body.size());
}

}  // namespace
