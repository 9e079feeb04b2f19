// Fixture of the outbound delivery process tests: the test process plays
// the controller.  It makes a fresh data directory with the work queues,
// the shared block and the root task, preloads outbound messages through
// the work-queue API, runs dnsmasq on a loopback port for the next hops'
// MX records and the receiving servers (smtp-sink or the scripted server)
// on 127.0.0.x, and starts sendcontrol as its child task.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_task_fixture.h"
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
#include "timedate.h"
#include "wq_api.h"
#include "zdbdatabase.h"

namespace deliverytest {

namespace fs = std::filesystem;

inline const char* kSink = "/usr/sbin/smtp-sink";
inline const char* kDnsmasq = "/usr/sbin/dnsmasq";
inline const char* kPython = "/usr/bin/python3";

// A process started with its words; stopped and reaped on destruction.
class Peer {
 public:
  ~Peer() { Stop(); }
  bool Start(const std::vector<std::string>& words) {
    pid_ = fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct RecipState {
  DWORD state;
  DWORD reason;
  TIMEDATE retryTime;
};

class DeliveryTest : public testsupport::ControlTaskTest {
 protected:
  void SetUp() override {
    if (access(kSink, X_OK) != 0 || access(kDnsmasq, X_OK) != 0) GTEST_SKIP() << "smtp-sink or dnsmasq missing";
    ASSERT_NE(std::getenv("MAILRELAY_BIN"), nullptr);
    testsupport::LinkProgramsBesideTest({"sendcontrol", "sendworker"});
    MakeDataDirectory("smtpoutdlv");
    keepDir_ = std::getenv("DELIVERY_TEST_KEEP") != nullptr;
    // One port for dnsmasq and for the receiving servers on 127.0.0.1-6.
    port_ = testsupport::FreePort(6);
    ASSERT_GT(port_, 0);
    setenv("SMTP_PORT", std::to_string(port_).c_str(), 1);
    unsetenv("SMTP_OPORT");
    setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    PrepareDataDirectory();
    ASSERT_EQ(WQOutbOpenMessageQueue(&queue_), NOERROR);
  }

  void TearDown() override {
    // The peers first: the wait for the task processes waits for every
    // child of this process.
    peers_.clear();
    if (queue_.hDB) WQOutbCloseMessageQueue(&queue_);
    ControlTaskTest::TearDown();
  }

  // The next hop `domain` is served at `address` (MX record and host).
  void AddHop(const std::string& domain, const std::string& address) { hops_[domain] = address; }

  void StartDns() {
    std::vector<std::string> argv{kDnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--pid-file=",
                                  "--port=" + std::to_string(port_), "--listen-address=127.0.0.1",
                                  "--bind-interfaces", "--no-resolv", "--no-hosts", "--local=/test/"};
    if (getuid() == 0) argv.push_back("--user=root");
    for (const auto& [domain, address] : hops_) {
      argv.push_back("--mx-host=" + domain + ",mx." + domain + ",10");
      argv.push_back("--host-record=mx." + domain + "," + address);
    }
    peers_.emplace_back(std::make_unique<Peer>());
    ASSERT_TRUE(peers_.back()->Start(argv));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // smtp-sink on address with its options, dumping each message into a
  // directory of its own (returned).
  std::string StartSink(const std::string& address, std::vector<std::string> options = {}) {
    const std::string dump = dir_ + "/sink-" + address;
    fs::create_directories(dump);
    fs::permissions(dump, fs::perms::all);
    std::vector<std::string> argv{kSink};
    if (geteuid() == 0) argv.insert(argv.end(), {"-u", "postfix"});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-d", dump + "/%M.", address + ":" + std::to_string(port_), "50"});
    peers_.emplace_back(std::make_unique<Peer>());
    EXPECT_TRUE(peers_.back()->Start(argv));
    EXPECT_TRUE(testsupport::WaitListening(address.c_str(), port_));
    return dump;
  }

  // The scripted server on address with a JSON script; returns its log.
  std::string StartScripted(const std::string& address, const std::string& script) {
    const std::string scriptPath = dir_ + "/script-" + address + ".json";
    const std::string log = dir_ + "/scripted-" + address + ".log";
    std::ofstream(scriptPath) << script;
    const char* src = std::getenv("MAILRELAY_SOURCE");
    peers_.emplace_back(std::make_unique<Peer>());
    EXPECT_TRUE(peers_.back()->Start({kPython, std::string(src ? src : ".") + "/smtpout/tests/scripted_smtp.py", address,
                                      std::to_string(port_), scriptPath, log}));
    EXPECT_TRUE(testsupport::WaitListening(address.c_str(), port_));
    return log;
  }

  // Makes the shared block and the root task and starts sendcontrol.
  void StartControl(DWORD maxTasks = 3) {
    StartControlTask("sendcontrol", MTA_MEMTYPE_SENDCONTROL, [&](Config& c) {
      std::strcpy(c.SMTPFullHostDomain, "relay.test");
      c.SMTPMaxOutbTasks = maxTasks;
      c.SMTPRetryInterval = 15;
      c.SMTPAddrResolutionCntl = 3;
      c.SMTPLogLevel = 2;
    });
  }

  // Tells sendcontrol that mail is waiting (as the controller routes it).
  void Poke() {
    if (control_ != NULLTASKCONTEXT && mtaIsValidTask(control_))
      MTAPutMsg(root_, mtaGetChildMQhandle(control_), QCMD_SEND(QCMD_OUTBOUND_PENDING), 0, nullptr);
  }

  // A queued outbound message as xlateout writes it: recipients with their
  // next hop, a body header and a body.
  NOTEID Queue(const std::vector<std::string>& recips, const std::string& from = "sender@acme.test", WORD retries = 3) {
    WQMsg m{};
    EXPECT_EQ(WQOutbCreateMessage(&queue_, &m), NOERROR);
    char* id = nullptr;
    EXPECT_EQ(WQOutbSetMsgIDStr(&m, &id), NOERROR);
    EXPECT_EQ(WQOutbAddFromItem(&m, from.data(), static_cast<WORD>(from.size())), NOERROR);
    EXPECT_EQ(WQInbOutbSetMessageInfo(&m, 1, 0, 0, 0, retries, 0), NOERROR);
    for (const std::string& r : recips) {
      const std::string hop = r.substr(r.find('@') + 1);
      EXPECT_EQ(WQOutbAppendRecipientsList(&m, r.data(), static_cast<WORD>(r.size()), hop.data(),
                                           static_cast<WORD>(hop.size()), r.data(), static_cast<WORD>(r.size()),
                                           WQ_NEXTHOP_DOMAIN, 0),
                NOERROR);
    }
    const std::string header = "From: sender@acme.test\r\nSubject: test " + std::string(id) + "\r\n\r\n";
    const std::string body = "Hello.\r\n.A line with a dot.\r\nBye.\r\n";
    EXPECT_EQ(WQOutbAppendSMTPBodyHeader(&m, header.data(), static_cast<DWORD>(header.size())), NOERROR);
    EXPECT_EQ(WQOutbAppendSMTPBody(&m, body.data(), static_cast<DWORD>(body.size())), NOERROR);
    EXPECT_EQ(WQOutbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  long State(NOTEID id) {
    WQSMsg m{};
    if (WQSOpenMsgByMsgID(&queue_, id, &m) != NOERROR) return -1;
    DWORD st = 0;
    WQSGetDWORD(&m, WQ_ITEM_STATUS, &st);
    WQSCloseMsg(&m);
    return static_cast<long>(st);
  }

  std::vector<RecipState> Recips(NOTEID id) {
    std::vector<RecipState> out;
    WQSMsg m{};
    if (WQSOpenMsgByMsgID(&queue_, id, &m) != NOERROR) return out;
    for (WORD i = 0; i < WQSGetRecipientCount(&m); ++i) {
      WQSRecipData* rd = nullptr;
      WQSGetRecipientData(&m, i, &rd);
      out.push_back({rd->state, rd->reason, rd->retryTime});
    }
    WQSCloseMsg(&m);
    return out;
  }

  // No recipient of a sent or partly failed message is still waiting.
  void CheckInvariant(const std::vector<NOTEID>& ids) {
    for (NOTEID id : ids) {
      const long st = State(id);
      if (st != WQ_OUTB_SENT && st != WQ_OUTB_SOMEFAILED) continue;
      for (const RecipState& r : Recips(id)) {
        EXPECT_NE(r.state, WQ_RCPT_OUTB_NEW) << "message " << id;
        EXPECT_NE(r.state, WQ_RCPT_RETRY) << "message " << id;
      }
    }
  }

  // Pokes sendcontrol until done() holds or the time is up (bounded).
  template <class F>
  bool WaitFor(F done, int seconds = 60) {
    for (int i = 0; i < seconds * 4; ++i) {
      if (done()) return true;
      Poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return done();
  }

  bool AllInState(const std::vector<NOTEID>& ids, long state) {
    for (NOTEID id : ids)
      if (State(id) != state) return false;
    return true;
  }

  // The recipients of every message a sink dumped, one entry per delivery.
  static std::map<std::string, int> Delivered(const std::string& dumpDir) {
    std::map<std::string, int> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dumpDir, ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("X-Rcpt-Args: ", 0) != 0) continue;
        std::string arg = line.substr(13);
        const size_t lt = arg.find('<'), gt = arg.find('>');
        if (lt != std::string::npos && gt != std::string::npos) arg = arg.substr(lt + 1, gt - lt - 1);
        out[arg]++;
      }
    }
    return out;
  }

  std::vector<pid_t> Workers() { return testsupport::ProcessesOf("sendworker", dir_); }

  int port_ = 0;
  WQSQueue queue_{};
  std::map<std::string, std::string> hops_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace deliverytest
