// Fixture of the process tests of the inbound SMTP tasks: the test process
// plays the controller.  It makes the shared block and the root task in a
// fresh data directory (with an address book and the work queues) and
// starts recvcontrol as its child task; helpers run client programs, talk
// SMTP on a raw socket, read the inbound queue and find the workers.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_task_fixture.h"
#include "nab_fixture.h"
#include "test_net.h"
#include "test_processes.h"
#include "test_programs.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "osenv.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"
#include "wq_api.h"
#include "wq_hk.h"
#include "zdbdatabase.h"

namespace fs = std::filesystem;

namespace peertest {

// Owns copies of the texts, so it stays valid after Queue() has closed the message it was read
// from.
struct Queued {
  std::string from;
  std::vector<std::string> recipients;
  std::string body;
};

// Runs a program with its words, bounded in time; its exit status (or -1
// when it had to be killed) and its output.
inline int RunProgram(const std::vector<std::string>& words, std::string* output, int seconds = 60) {
  // The output goes to a file and not to a pipe: the parent reads nothing until the program has
  // ended, and a full pipe would block the program meanwhile.
  char outName[] = "/tmp/smtpinpeer_outXXXXXX";
  int outFd = mkstemp(outName);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(outFd, 2);
    std::vector<char*> argv;
    // The pointers lead into words, which the forked child has as its own copy; execvp needs the
    // null pointer as the end mark.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit keeps the child from running on as a second test
    // process and from flushing buffers inherited from the parent; the caller sees 127.
    _exit(127);
  }
  close(outFd);
  int result = -1;
  // Twenty polls of 50 ms to the second: the default of 60 seconds makes 1200 rounds.
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // An end by signal is told apart from an exit status: signal 11 gives 139. Neither form is
      // -1, which stays the mark of a program that ran out of time.
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (result == -1) {
    kill(pid, SIGKILL);
    // Waits for the killed child so that it does not remain as a zombie.
    waitpid(pid, nullptr, 0);
  }
  if (output) {
    std::ifstream in(outName);
    output->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  unlink(outName);
  return result;
}

// Looks the port up in the kernel's socket table instead of connecting to it, so no trial client
// reaches recvcontrol. Only IPv4 sockets are in this table.
inline bool Listening(unsigned short port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char want[16];
  // The table writes ports as four hex digits after a colon: 2525 becomes ":09DD", compared below
  // with the last five characters of the local address. State 0A is a listening socket.
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st;
    f >> sl >> local >> remote >> st;
    if (st == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return true;
  }
  return false;
}

// A small blocking SMTP client on a raw socket.
class RawClient {
 public:
  bool Connect(unsigned short port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // After 30 seconds without data recv fails and Reply returns what it has, so a silent server
    // fails a comparison instead of hanging the test.
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    return connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  // The server may have closed already; without MSG_NOSIGNAL, sending would then raise SIGPIPE and
  // end the test process.
  void Send(const std::string& text) { send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Sends text and returns the next reply line.
  std::string Say(const std::string& text) {
    if (!text.empty()) send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    return Reply();
  }
  // True when something (a reply, or the close) arrives within `ms`.
  bool Answers(int ms) {
    // A closed connection counts as readable too. With 0 ms this only looks at what has already
    // arrived.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // Reads byte by byte, so whatever follows the line stays in the socket for the next call. A
  // multi-line reply takes one call per line. An empty result means a close, a timeout or an empty
  // line.
  std::string Reply() {
    std::string line;
    char c;
    while (recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

 private:
  int fd_ = -1;
};

// A test calls Start once SetUp has chosen the port, then connects its clients, and reads the
// result with Queue().
class InboundTasks : public testsupport::ControlTaskTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("MAILRELAY_BIN"), nullptr);
    testsupport::LinkProgramsBesideTest({"recvcontrol", "recvworker"});
    MakeDataDirectory("smtpinpeer");
    port_ = testsupport::FreePort();
    ASSERT_GT(port_, 0);
    // Set here because recvcontrol, started later, inherits the environment. A test that needs
    // another resolver replaces the variable before it calls Start.
    setenv("SMTP_IPORT", std::to_string(port_).c_str(), 1);
    setenv("SMTP_RESOLVER", "127.0.0.1:9", 1);
  }

  // Writes "tavorn.ini", the address book and the queues, makes the shared
  // block and starts recvcontrol with the given number of workers.
  void Start(DWORD maxTasks, std::vector<std::string> iniVars = {}) {
    // The data directory comes first, since the address book is created in it, and both are in
    // place before recvcontrol starts.
    PrepareDataDirectory(iniVars);
    MakeAddressBook();
    StartControlTask("recvcontrol", MTA_MEMTYPE_RECVCONTROL, [&](Config& c) {
      std::strcpy(c.SMTPFullHostDomain, "mx.acme.test");
      c.suffix_count = 1;
      std::strcpy(c.suffixes[0], "acme.test");
      c.SMTPMaxInbTasks = maxTasks;
      c.SMTPLogLevel = 1;
    });
    // Up to 200 looks 50 ms apart, so about 10 seconds; without this wait the first client could
    // come before the port is open and be refused.
    for (int i = 0; i < 200 && !Listening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Listening(port_)) << "recvcontrol does not listen; log:\n" << Log();
  }

  void MakeAddressBook() {
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbCreate("names.zdb", 0, TRUE_), NOERROR);
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    nabfixture::addView(db, "Servers|$Servers", "Form = \"Server\"", {"ServerName"});
    nabfixture::addView(db, "($Servers)", "Form = \"Server\"", {"ServerName"});
    nabfixture::addView(db, "Domains|$Domains", "Form = \"Domain\"", {"DomainName"});
    nabfixture::addView(db, "($Domains)", "Form = \"Domain\"", {"DomainName"});
    nabfixture::addView(db, "Connections|$Connections", "Form = \"Connection\"", {"Source"});
    nabfixture::addView(db, "People|$Users", "Form = \"Person\"", {"FullName", "ShortName", "InternetAddress"});
    nabfixture::addDoc(db, "Server", {{"ServerName", {"CN=Relay/O=Acme"}}, {"Domain", {"ACME"}},
                                      {"SMTPFullHostDomain", {"mx.acme.test"}}, {"Type", {"Server"}}});
    nabfixture::addDoc(db, "Domain", {{"DomainType", {"GlobalDomain"}}, {"DomainName", {"Global"}}});
    nabfixture::addDoc(db, "Person", {{"FullName", {"CN=John Smith/O=Acme"}}, {"ShortName", {"jsmith"}},
                                      {"MailServer", {"CN=Relay/O=Acme"}}, {"MailFile", {"mail/jsmith.nsf"}}});
    ZDBDbClose(db);
  }

  // Every queued inbound message in state 6.
  std::vector<Queued> Queue() {
    std::vector<Queued> out;
    WQSQueue q{};
    // A queue that does not open is recorded as a failure, so the empty result is not mistaken for
    // an empty queue.
    if (WQInbOpenMessageQueue(&q) != NOERROR) {
      ADD_FAILURE() << "inbound queue cannot be opened";
      return out;
    }
    WQSMsgList list{};
    WORD count = 0;
    if (WQSCreateMsgList(&q, 5000, 2, "WQMsgStatus = 6", &list, &count) == NOERROR) {
      for (WORD i = 0; i < count; ++i) {
        WQMsg m{};
        if (WQInbOpenIndexedMessage(&list, i, &m) != NOERROR) {
          ADD_FAILURE() << "message " << i << " cannot be opened";
          // One unreadable entry fails the test but does not hide the others from the result.
          continue;
        }
        Queued e;
        char from[1024];
        WORD len = 0;
        if (WQInbGetFromItem(&m, from, sizeof from, &len) == NOERROR) e.from.assign(from, len);
        WORD n = 0;
        WQInbGetRecipientCount(&m, &n);
        for (WORD r = 0; r < n; ++r) {
          const char* a = nullptr;
          WORD al = 0;
          if (WQInbGetMessageRecipient(&m, r, &a, &al) == NOERROR) e.recipients.emplace_back(a, al);
        }
        // Each body is read from state 1 on, in pieces of at most 8192 bytes. An error ends the
        // loop like the end of the text does, so the body may then be short.
        WORD state = 1;
        char buf[8192];
        for (int guard = 0; guard < 10000; ++guard) {
          DWORD got = 0;
          if (WQInbGetSMTPBody(&m, &state, buf, sizeof buf, &got) != NOERROR || got == 0) break;
          e.body.append(buf, got);
        }
        WQInbCloseIndexedMessageExt(&m, FALSE_, 0, nullptr);
        out.push_back(e);
      }
      // Closed only where the list was made; the queue itself is closed on both ways out.
      WQSCloseMsgList(&list);
    }
    WQInbCloseMessageQueue(&q);
    return out;
  }

  // The recvworker processes of this test's data directory.
  std::vector<pid_t> Workers() { return testsupport::ProcessesOf("recvworker", dir_); }

  unsigned short port_ = 0;
};

inline bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace peertest
