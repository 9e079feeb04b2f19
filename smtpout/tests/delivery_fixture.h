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
  // True means only that the fork worked: a program that cannot be executed shows up later, when
  // WaitListening fails. Call it once per Peer, since a second call would overwrite the pid and
  // leave the first process running.
  bool Start(const std::vector<std::string>& words) {
    pid_ = fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      // execv does not search PATH, so the first word must be the program's full path.
      execv(argv[0], argv.data());
      // _exit skips the exit handlers and stdio buffers copied from the test process, which must
      // not run or be flushed twice.
      _exit(127);
    }
    return pid_ > 0;
  }
  void Stop() {
    // Makes a second Stop harmless, and keeps the -1 of an unstarted or stopped Peer away from
    // kill, where it would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Tries for about 10 seconds, 200 times with 50 ms between, with a new socket for each try. The
// server sees the successful probe as a session that ends without a command.
inline bool WaitListening(const std::string& address, int port) {
  for (int i = 0; i < 200; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A TCP and UDP port free on 127.0.0.1 to 127.0.0.6.
inline int FreePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id spreads the starting points of tests running side by side, and the result
    // stays within 20000 to 59999. Process 1000 tries 27000 first, then 27131.
    const int port = 20000 + (getpid() * 7 + attempt * 131) % 40000;
    bool ok = true;
    for (int host = 1; host <= 6 && ok; ++host) {
      for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int s = socket(AF_INET, type, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(0x7F000000u + host);
        // Both socket types must bind on all six addresses, because the DNS server and the
        // receiving servers share this one number. After the first failure the && skips the
        // remaining binds, but each socket is still closed.
        ok = ok && bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(s);
      }
    }
    if (ok) return port;
  }
  // No port found; SetUp turns the 0 into a test failure.
  return 0;
}

struct RecipState {
  DWORD state;
  DWORD reason;
  TIMEDATE retryTime;
};

// A test names its hops with AddHop before StartDns, starts the receiving servers, queues messages
// and calls StartControl, then uses WaitFor until the queue shows the expected states. The queue
// is read through State and Recips, and what a sink received through Delivered.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSink, X_OK) != 0 || access(kDnsmasq, X_OK) != 0) GTEST_SKIP() << "smtp-sink or dnsmasq missing";
    const char* bin = std::getenv("MAILRELAY_BIN");
    ASSERT_NE(bin, nullptr);
    testsupport::LinkProgramsBesideTest({"sendcontrol", "sendworker"});
    // On a memory file system when there is one: the store syncs each save.
    char shm[] = "/dev/shm/smtpoutdlvXXXXXX";
    char tmp[] = "/tmp/smtpoutdlvXXXXXX";
    // mkdtemp fills in the Xs and returns its own argument, or null when the directory cannot be
    // made, as where /dev/shm does not exist.
    const char* made = mkdtemp(shm);
    if (made == nullptr) made = mkdtemp(tmp);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    // mkdtemp gives access to the owner alone, but a sink started by root runs as another user and
    // must reach its dump directory below this one.
    fs::permissions(dir_, fs::perms::all);
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    setenv("TAVORN_DATA", dir_.c_str(), 1);
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    setenv("SMTP_PORT", std::to_string(port_).c_str(), 1);
    // This variable is looked up before SMTP_PORT, so a value inherited from the caller would send
    // the mail to another port.
    unsetenv("SMTP_OPORT");
    setenv("SMTP_RESOLVER", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    const char* pairs[] = {"Directory", dir_.c_str(), "Domain", "ACME", "ServerName", "CN=Relay/O=Acme"};
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 3), NOERROR);
    ASSERT_EQ(OSSharedArenaCreate(dir_.c_str()), NOERROR);
    // Set only after the arena exists, so that TearDown removes nothing that SetUp did not create.
    arena_ = true;
    ASSERT_EQ(ZDBDbCreate("smtpibwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbCreate("smtpobwq.ztf", 0, FALSE_), NOERROR);
    ASSERT_EQ(WQInit(), NOERROR);
    ASSERT_EQ(WQOutbOpenMessageQueue(&queue_), NOERROR);
  }

  // Also runs after a skipped or failed SetUp and in tests that never call StartControl, hence the
  // check before each step that needs something created.
  void TearDown() override {
    // The peers first: the wait for the task processes waits for every
    // child of this process.
    peers_.clear();
    if (pGlobCtx && root_ != NULLTASKCONTEXT) {
      char name[32];
      MTATaskCookie c = NULLTASKCONTEXT;
      // Each round looks up one child by name and halts it. Clearing the cookie starts the next
      // search afresh, and the limit of four keeps a child that stays listed from looping forever.
      for (int i = 0; i < 4 && MTAFindChildCTX(root_, name, &c); ++i) {
        MTAHaltChildTask(root_, nullptr, name, MTA_HALT_TIMEOUT);
        c = NULLTASKCONTEXT;
      }
      WaitUntilAllChildrenExit();
      MTADestroyCTX(root_);
      MTADestroyGlobal(pGlobCtx);
    }
    if (queue_.hDB) WQOutbCloseMessageQueue(&queue_);
    if (arena_) {
      OSSharedArenaDetach();
      OSSharedArenaRemove(dir_.c_str());
    }
    std::error_code ec;
    // Set DELIVERY_TEST_KEEP to look at the queues, logs and dumps after a run. The error code
    // form keeps a failed removal from throwing.
    if (std::getenv("DELIVERY_TEST_KEEP") == nullptr) fs::remove_all(dir_, ec);
  }

  // The next hop `domain` is served at `address` (MX record and host).
  void AddHop(const std::string& domain, const std::string& address) { hops_[domain] = address; }

  // The hops are turned into program arguments here, so an AddHop made later has no effect. Names
  // under test that have no record are answered as unknown and not passed on, and the machine's
  // own dnsmasq settings are not read.
  void StartDns() {
    std::vector<std::string> argv{kDnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--pid-file=",
                                  "--port=" + std::to_string(port_), "--listen-address=127.0.0.1",
                                  "--bind-interfaces", "--no-resolv", "--no-hosts", "--local=/test/"};
    // Started by root, dnsmasq would otherwise change to an unprivileged user.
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
    // smtp-sink demands a user to change to when root starts it; the dump directory is opened to
    // everyone for that user's sake.
    if (geteuid() == 0) argv.insert(argv.end(), {"-u", "postfix"});
    argv.insert(argv.end(), options.begin(), options.end());
    // smtp-sink expands %M to the minute and adds a random suffix, so each message gets its own
    // file. The address and the backlog of 50 must come last, after the caller's options.
    argv.insert(argv.end(), {"-d", dump + "/%M.", address + ":" + std::to_string(port_), "50"});
    peers_.emplace_back(std::make_unique<Peer>());
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a string does not allow.
    EXPECT_TRUE(peers_.back()->Start(argv));
    EXPECT_TRUE(WaitListening(address, port_));
    return dump;
  }

  // The scripted server on address with a JSON script; returns its log.
  std::string StartScripted(const std::string& address, const std::string& script) {
    const std::string scriptPath = dir_ + "/script-" + address + ".json";
    const std::string log = dir_ + "/scripted-" + address + ".log";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the server starts.
    std::ofstream(scriptPath) << script;
    const char* src = std::getenv("MAILRELAY_SOURCE");
    peers_.emplace_back(std::make_unique<Peer>());
    EXPECT_TRUE(peers_.back()->Start({kPython, std::string(src ? src : ".") + "/smtpout/tests/scripted_smtp.py", address,
                                      std::to_string(port_), scriptPath, log}));
    EXPECT_TRUE(WaitListening(address, port_));
    return log;
  }

  // Makes the shared block and the root task and starts sendcontrol.
  void StartControl(DWORD maxTasks = 3) {
    // The order matters: the configuration goes into the shared block, and the root task gets its
    // own open queue, before the child task that works with them is started.
    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "CN=Relay/O=Acme");
    Config& c = pGlobCtx->config;
    std::strcpy(c.Domain, "ACME");
    std::strcpy(c.SMTPFullHostDomain, "relay.test");
    c.SMTPMaxOutbTasks = maxTasks;
    c.SMTPRetryInterval = 15;
    c.SMTPAddrResolutionCntl = 3;
    c.SMTPLogLevel = 2;
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root_), NOERROR);
    MTATaskCtx* t = mtaInternalize(root_);
    // The process id keeps test processes running at the same time from sharing one queue.
    std::snprintf(t->queueName, sizeof t->queueName, "SMTPOUTTEST%d", getpid());
    ASSERT_EQ(MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0), NOERROR);
    ASSERT_EQ(MQOpen(t->queueName, 0, &t->ownQueue), NOERROR);
    ASSERT_EQ(MTAIPCInit(root_), NOERROR);
    SMLSInit(root_);
    MTATaskSetup setup;
    MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, "sendcontrol", 0, 0, MTA_MEMTYPE_SENDCONTROL);
    ASSERT_EQ(MTACreateChildTask(root_, &control_, "sendcontrol", "", &setup), NOERROR) << Log();
  }

  // Tells sendcontrol that mail is waiting (as the controller routes it).
  void Poke() {
    // Does nothing before StartControl or once sendcontrol has ended, so WaitFor may call it at
    // any time.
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
    // The line starting with a dot makes the delivery depend on dot stuffing.
    const std::string body = "Hello.\r\n.A line with a dot.\r\nBye.\r\n";
    EXPECT_EQ(WQOutbAppendSMTPBodyHeader(&m, header.data(), static_cast<DWORD>(header.size())), NOERROR);
    EXPECT_EQ(WQOutbAppendSMTPBody(&m, body.data(), static_cast<DWORD>(body.size())), NOERROR);
    EXPECT_EQ(WQOutbCloseMessage(&m), NOERROR);
    return m.wqs.image.info.noteID;
  }

  // Gives -1 when the message cannot be opened, so a caller can tell that from a stored status.
  long State(NOTEID id) {
    WQSMsg m{};
    if (WQSOpenMsgByMsgID(&queue_, id, &m) != NOERROR) return -1;
    DWORD st = 0;
    WQSGetDWORD(&m, WQ_ITEM_STATUS, &st);
    WQSCloseMsg(&m);
    return static_cast<long>(st);
  }

  // The values are copied out while the message is open. The list is empty when it cannot be
  // opened, so check its size before indexing.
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

  // No recipient of a message in state 3 or 5 is still waiting.
  void CheckInvariant(const std::vector<NOTEID>& ids) {
    for (NOTEID id : ids) {
      // State and Recips open the message separately, and a worker may change it in between; call
      // this once delivery has settled. A message that cannot be opened is passed over.
      const long st = State(id);
      if (st != 3 && st != 5) continue;
      for (const RecipState& r : Recips(id)) {
        EXPECT_NE(r.state, 1u) << "message " << id;
        EXPECT_NE(r.state, 2u) << "message " << id;
      }
    }
  }

  // Pokes sendcontrol until done() holds or the time is up (bounded).
  template <class F>
  bool WaitFor(F done, int seconds = 60) {
    // Four rounds of 250 ms make one second, so the default of 60 gives 240 rounds; time spent
    // inside done() comes on top.
    for (int i = 0; i < seconds * 4; ++i) {
      if (done()) return true;
      Poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // One last look, for a change that came during the final sleep.
    return done();
  }

  // True for an empty list, so pass the ids that Queue returned.
  bool AllInState(const std::vector<NOTEID>& ids, long state) {
    for (NOTEID id : ids)
      if (State(id) != state) return false;
    return true;
  }

  // The recipients of every message a sink dumped, one entry per delivery.
  static std::map<std::string, int> Delivered(const std::string& dumpDir) {
    std::map<std::string, int> out;
    std::error_code ec;
    // With the error code a missing dump directory gives an empty map instead of an exception.
    for (const auto& e : fs::recursive_directory_iterator(dumpDir, ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("X-Rcpt-Args: ", 0) != 0) continue;
        std::string arg = line.substr(13);
        const size_t lt = arg.find('<'), gt = arg.find('>');
        if (lt != std::string::npos && gt != std::string::npos) arg = arg.substr(lt + 1, gt - lt - 1);
        // A count above 1 means that the recipient was given to this sink more than once.
        out[arg]++;
      }
    }
    return out;
  }

  std::vector<pid_t> Workers() { return testsupport::ProcessesOf("sendworker", dir_); }

  std::string Log() {
    std::ifstream in(dir_ + "/log.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string dir_;
  int port_ = 0;
  bool arena_ = false;
  // Zeroed, so that TearDown can tell from hDB whether the queue was ever opened.
  WQSQueue queue_{};
  std::map<std::string, std::string> hops_;
  // Held by pointer because a Peer kills its process when destroyed: a vector of Peers would copy
  // them as it grows, and destroying the old copies would stop running servers.
  std::vector<std::unique_ptr<Peer>> peers_;
  MTATaskCookie root_ = NULLTASKCONTEXT;
  MTATaskCookie control_ = NULLTASKCONTEXT;
};

}  // namespace deliverytest
