// relaysetup run as root into a fake server of the user nobody: what it
// installs and prints, its edge cases as one table, the free-space check
// on a file system of its own, links planted in the server's directories,
// a target inside the kit, and the relay run from the installed tree.
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <functional>
#include <set>

#include <grp.h>

#include "install_fixture.h"

namespace installtest {
namespace {

using Install = InstallFixture;

// The level of `name` in the access list of a database.
WORD AccessOf(const std::string& db, const char* name) {
  HANDLE h = NULLHANDLE, acl = NULLHANDLE;
  WORD level = 0xFFFF;
  if (ZDBDbOpen(db.c_str(), &h) != NOERROR) return level;
  if (ZDBDbReadACL(h, &acl) == NOERROR) {
    ACLLookupAccess(acl, name, &level);
    OSMemFree(acl);
  }
  ZDBDbClose(h);
  return level;
}

// Text of an item of a design note of names.zdb, "(none)" without the note.
std::string SubformItem(const std::string& data, const char* subform, const char* item) {
  HANDLE db = NULLHANDLE, note = NULLHANDLE;
  NOTEID id = 0;
  std::string value = "(none)";
  if (ZDBDbOpen((data + "names.zdb").c_str(), &db) != NOERROR) return "(cannot open)";
  if (ZCXFindDesignNote(db, subform, NOTE_CLASS_FORM, &id) == NOERROR && ZDBNoteOpen(db, id, 0, &note) == NOERROR) {
    char text[256] = "";
    ZDBItemGetText(note, item, text, sizeof text);
    value = text;
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
  return value;
}

// A subform of the version given, with a marker, placed in names.zdb.
void PlantSubform(const std::string& data, const char* subform, const char* version) {
  HANDLE db = NULLHANDLE, note = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen((data + "names.zdb").c_str(), &db), NOERROR);
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  const WORD cls = NOTE_CLASS_FORM;
  ZDBNoteSetInfo(note, _NOTE_CLASS, &cls);
  ASSERT_EQ(ZDBItemCreateTextList(note, "$TITLE", subform, 0xFFFF), NOERROR);
  for (const char* e : {"Planted", version, "mailrelay"}) ZDBItemAppendTextList(note, "$TITLE", e, 0xFFFF, TRUE_);
  ZDBItemSetText(note, "Marker", "planted", 0xFFFF);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
  ZDBDbClose(db);
}

// A listener on the port the installer probes, while it lives.
struct PortHolder {
  int fd = -1;
  explicit PortHolder(unsigned short port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) ADD_FAILURE() << "port";
  }
  ~PortHolder() { close(fd); }
};

TEST_F(Install, InstallsTheKitIntoTheServersDirectories) {
  // The server's part alone, as a server that is set up holds it.
  std::set<std::string> seeded;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().string().find("-lock") == std::string::npos) seeded.insert(e.path().filename().string());
  EXPECT_EQ(seeded, (std::set<std::string>{"tavorn.ini", "names.zdb", "MAIL.BOX", "log.zdb"}));
  const SetupRun r = RunSetup();
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, Installed()) << r.err;
  ExpectInstalled("bin/", prog);
  ExpectInstalled("data/", data);
  ExpectAllOwned();
  const std::string forms = data + "mtaforms.zdb";
  EXPECT_EQ(InfoField(forms, INFOPARSE_DESIGN_CLASS), "StdR4Mail");
  EXPECT_EQ(InfoField(forms, INFOPARSE_TITLE), "mtaforms");
  EXPECT_EQ(InfoField(forms, INFOPARSE_CLASS), "");
  // The first name of ADMIN_ACCESS manages it; ADMIN is not read then.
  EXPECT_EQ(AccessOf(forms, "CN=Alice Admin/O=Local"), ACL_LEVEL_MANAGER);
  EXPECT_NE(AccessOf(forms, "CN=Carol Tester/O=Local"), ACL_LEVEL_MANAGER);
  EXPECT_NE(AccessOf(forms, "CN=Bob User/O=Local"), ACL_LEVEL_MANAGER);
  HANDLE db = NULLHANDLE;
  NOTEID id;
  ASSERT_EQ(ZDBDbOpen(forms.c_str(), &db), NOERROR);
  for (const char* form : {"Memo", "Reply", "Delivery Report", "Trace Report", "NonDelivery Report"})
    EXPECT_EQ(ZCXFindDesignNote(db, form, NOTE_CLASS_FORM, &id), NOERROR) << form;
  ZDBDbClose(db);
  for (const char* subform : {"$MTAConnectionFormSubform", "$SMTPServerFormSubForm"})
    EXPECT_NE(SubformItem(data, subform, "$TITLE"), "(none)") << subform;
}

// The administrator from ADMIN when tavorn.ini has no ADMIN_ACCESS.
TEST_F(Install, AdministratorFromAdminWithoutAdminAccess) {
  OSSetEnvironmentVariable("ADMIN_ACCESS", "");
  Own();
  ASSERT_EQ(RunSetup().exit, 0);
  EXPECT_EQ(AccessOf(data + "mtaforms.zdb", "CN=Carol Tester/O=Local"), ACL_LEVEL_MANAGER);
}

TEST_F(Install, EdgeCases) {
  struct Row {
    const char* name;
    std::function<void(InstallFixture&)> before;  // the server as the row wants it
    bool holdPort;
    std::function<std::string(InstallFixture&)> output;
    std::function<void(InstallFixture&)> after;
    bool fails = false;   // exits non-zero
  };
  auto installFirst = [](InstallFixture& f) { ASSERT_EQ(f.RunSetup().out, Installed()); };
  auto unchanged = std::make_shared<std::vector<std::string>>();
  const std::string notFound = std::string(kFindLines) +
                               "Either Tavorn in not installed or Server is not setup.\n"
                               "May be PATH/TAVORN_PATH/LD_LIBRARY_PATH is not setup properly.\n"
                               "Please do the necessary and try again.\n";
  const Row rows[] = {
      {"without smtp_sizes no space check and no line for it",
       [](InstallFixture& f) { fs::remove(f.kit + "smtp_sizes"); }, false, [](InstallFixture&) { return Installed(); },
       nullptr},
      {"the port held by another process", nullptr, true,
       [](InstallFixture&) { return Installed("", kPortTaken); }, nullptr},
      {"mailrelay in PATH gives the upgrade warning", installFirst, false,
       [](InstallFixture&) { return Installed("", kUpgrade); }, nullptr},
      {"mailrelay in PATH while the port is held", installFirst, true,
       [](InstallFixture&) { return Installed("", kUpgrade); }, nullptr},
      {"StdR4Mail stays without mail45.ztp", installFirst, false,
       [](InstallFixture&) { return Installed("", kUpgrade); },
       [](InstallFixture& f) { EXPECT_EQ(f.InfoField(f.data + "mtaforms.zdb", INFOPARSE_DESIGN_CLASS), "StdR4Mail"); }},
      {"StdR4Mail becomes StdR45Mail with mail45.ztp",
       [installFirst](InstallFixture& f) {
         installFirst(f);
         fs::copy_file(f.data + "mail4.ztp", f.data + "mail45.ztp");
         f.Own();
       },
       false, [](InstallFixture&) { return Installed("", kUpgrade); },
       [](InstallFixture& f) { EXPECT_EQ(f.InfoField(f.data + "mtaforms.zdb", INFOPARSE_DESIGN_CLASS), "StdR45Mail"); }},
      {"a subform of a higher version is left alone",
       [](InstallFixture& f) {
         PlantSubform(f.data, "$SMTPServerFormSubForm", "9");
         f.Own();
       },
       false, [](InstallFixture&) { return Installed(); },
       [](InstallFixture& f) {
         EXPECT_EQ(SubformItem(f.data, "$SMTPServerFormSubForm", "Marker"), "planted");
         EXPECT_NE(SubformItem(f.data, "$MTAConnectionFormSubform", "$TITLE"), "(none)");
       }},
      {"a subform of an equal version is copied again",
       [](InstallFixture& f) {
         PlantSubform(f.data, "$SMTPServerFormSubForm", "3");
         f.Own();
       },
       false, [](InstallFixture&) { return Installed(); },
       [](InstallFixture& f) { EXPECT_EQ(SubformItem(f.data, "$SMTPServerFormSubForm", "Marker"), ""); }},
      {"no program directory",
       [unchanged](InstallFixture& f) {
         f.env["PATH"] = "/usr/bin:/bin";
         *unchanged = Listing(f.root);
       },
       false, [notFound](InstallFixture&) {
         return std::string(kFindLines) + "Could not find tavorn executable in PATH.\n" + notFound.substr(strlen(kFindLines));
       },
       [unchanged](InstallFixture& f) { EXPECT_EQ(Listing(f.root), *unchanged); }, true},
      {"no data directory",
       [unchanged](InstallFixture& f) {
         f.env.erase("TAVORN_DATA");
         *unchanged = Listing(f.root);
       },
       false, [notFound](InstallFixture&) {
         return std::string(kFindLines) + "Could not find tavorn.ini in LD_LIBRARY_PATH.\n" + notFound.substr(strlen(kFindLines));
       },
       [unchanged](InstallFixture& f) { EXPECT_EQ(Listing(f.root), *unchanged); }, true},
      {"no address book: warned, installed, but not a success",
       [](InstallFixture& f) { fs::remove(f.data + "names.zdb"); }, false,
       [](InstallFixture&) {
         std::string out = Installed();
         return out.substr(0, out.find("\nSMTP is installed"));
       },
       nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NewServer(base);
    fs::remove(kit + "smtp_sizes");
    fs::copy_file(fs::path(std::getenv("MAILRELAY_BIN")).parent_path() / "kit" / "smtp_sizes", kit + "smtp_sizes");
    if (row.before) row.before(*this);
    if (HasFatalFailure()) return;
    std::unique_ptr<PortHolder> holder;
    if (row.holdPort) holder = std::make_unique<PortHolder>(port);
    const SetupRun r = RunSetup();
    holder.reset();
    if (row.fails) {
      EXPECT_NE(r.exit, 0);
    } else {
      EXPECT_EQ(r.exit, 0);
    }
    const std::string expected = row.output(*this);
    if (row.fails && expected.find("Configuring") != std::string::npos) {
      // A failed configuration step warns in its own words: the lines up to
      // it as expected, and no success line.
      EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.err;
      EXPECT_EQ(r.out.find("installed and configured"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, expected) << r.err;
    }
    if (row.after) row.after(*this);
  }
}

// Run from the parent of the program directory, where a directory of the
// program's name is readable under its bare name: the program directory is
// still the one holding the executable file.  An argument the installer
// does not take gets its usage and installs nothing.
TEST_F(Install, FindsTheProgramFileFromItsParentAndRefusesArguments) {
  const std::string parent = fs::path(prog).parent_path().parent_path().string() + "/";
  fs::create_directories(parent + "tavorn");
  const std::vector<std::string> before = Listing(root);
  for (const char* arg : {"--help", "-h", "x"}) {
    SCOPED_TRACE(arg);
    const SetupRun r = RunSetup(parent, {arg});
    EXPECT_NE(r.exit, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: relaysetup", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(Listing(root), before);
  const SetupRun r = RunSetup(parent);
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_EQ(r.out, Installed()) << r.err;
  EXPECT_TRUE(fs::exists(prog + "mailrelay"));
  EXPECT_FALSE(fs::exists(parent + "mailrelay"));
}

// Free space equal to the need is not enough; one kilobyte more is.  On a
// file system of its own, so that nothing else changes its free space.
TEST_F(Install, SpaceCheckCountsEqualAsNotEnough) {
  const std::string mount = base + "/fs";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=512m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a memory file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  auto freeKb = [&] {
    struct statvfs fs;
    statvfs(mount.c_str(), &fs);
    return static_cast<long>((static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize) >> 10);
  };
  const struct {
    long programLess, dataLess;  // the need: free minus these
    bool programWarned, dataWarned;
  } rows[] = {{0, 1, true, false}, {1, 0, false, true}, {1, 1, false, false}, {-5, -5, true, false}};
  for (const auto& row : rows) {
    NewServer(mount);
    const long f = freeKb();
    const long programNeed = f - row.programLess, dataNeed = f - row.dataLess;
    std::ofstream(kit + "smtp_sizes", std::ios::trunc) << programNeed << " " << dataNeed;
    const SetupRun r = RunSetup();
    std::string space;
    if (row.programWarned)
      space = "Tavorn Directory " + prog + " file system doesn't have enough space\nRequired Size " +
              std::to_string(programNeed) + ", available size " + std::to_string(f) + "\n";
    else if (row.dataWarned)
      space = "Tavorn Data Directory " + data + " file system doesn't have enough space\nRequired Size " +
              std::to_string(dataNeed) + ", available size " + std::to_string(f) + "\n";
    EXPECT_EQ(r.out, Installed(space)) << "need " << programNeed << " " << dataNeed << ", free " << f << "\n" << r.err;
  }
  fs::remove_all(root);
  root.clear();
}

TEST_F(Install, PlantedLinksAreNotFollowed) {
  // Files outside the tree that links point at, with their owner (root).
  const std::string outside = base + "/outside/";
  fs::create_directories(outside + "dir");
  for (const char* f : {"program", "datafile", "forms"}) std::ofstream(outside + f) << "outside " << f;
  auto outsideIntact = [&] {
    for (const char* f : {"program", "datafile", "forms"}) {
      struct stat st;
      ASSERT_EQ(lstat((outside + f).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << f;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
      EXPECT_EQ(ReadFile(outside + f), std::string("outside ") + f);
    }
    EXPECT_TRUE(fs::is_empty(outside + "dir"));
  };
  // A program file, a data file and the forms database: each link is
  // replaced by the installed file, or (the forms database) left alone.
  fs::create_symlink(outside + "program", prog + "mailrelay");
  fs::create_symlink(outside + "datafile", data + "mtatbls.zdb");
  fs::create_symlink(outside + "forms", data + "mtaforms.zdb");
  Own();
  SetupRun r = RunSetup();
  // The forms database refused is a failed step: warned, the rest done, no
  // success.
  EXPECT_NE(r.exit, 0);
  EXPECT_NE(r.out.find("WARNING: " + data + "mtaforms.zdb is a symbolic link"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("installed and configured"), std::string::npos) << r.out;
  outsideIntact();
  EXPECT_TRUE(fs::is_symlink(data + "mtaforms.zdb"));
  fs::remove(data + "mtaforms.zdb");
  ExpectInstalled("bin/", prog);
  ExpectInstalled("data/", data);

  // A link where the kit has a directory stops the copy; nothing is
  // written through it.
  NewServer(base);
  fs::create_symlink(outside + "dir", prog + "res");
  Own();
  r = RunSetup();
  EXPECT_NE(r.out.find(kCopyFailed), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("ERROR: Coping executables failed -"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_symlink(prog + "res"));
  outsideIntact();
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path() == prog + "res") continue;
    EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
  }
}

// A program or data directory in the kit is refused before anything is
// copied: copied onto themselves the kit's files would come out empty.
TEST_F(Install, RefusesATargetInsideTheKit) {
  fs::copy_file(Bin("tavorn"), kit + "bin/tavorn");
  env["PATH"] = kit + "bin:/usr/bin:/bin";
  const auto before = Listing(root);
  const std::uintmax_t size = fs::file_size(kit + "bin/mailrelay");
  const SetupRun r = RunSetup();
  EXPECT_EQ(r.out, std::string(kFindLines) + "Checking for enough free disk space ...\n"
                                            "Checking to see if smtp is already installed ...\n" +
                       kUpgrade + "Installing smtp files ...\n" + kCopyFailed)
      << r.err;
  EXPECT_EQ(fs::file_size(kit + "bin/mailrelay"), size);
  EXPECT_EQ(Listing(root), before);
}

}  // namespace
}  // namespace installtest

namespace installtest {
namespace {

// A program run as the server's user, its output appended to a file.
pid_t SpawnAs(const InstallFixture& f, const std::vector<std::string>& words, std::map<std::string, std::string> env,
              const std::string& out) {
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> e;
    for (const auto& [k, v] : env) e.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> w = words;
    for (auto& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || setgroups(1, &f.gid) != 0 || setgid(f.gid) != 0 ||
        setuid(f.uid) != 0 || chdir("/") != 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fd);
  return pid;
}

bool Alive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class InstalledRelay : public InstallFixture {
 public:
  pid_t server = 0;
  std::string serverOut;
  std::map<std::string, std::string> serverEnv;

  void StartServer() {
    server = SpawnAs(*this, {prog + "tavorn", "server", data.substr(0, data.size() - 1)}, serverEnv, serverOut);
    ASSERT_TRUE(testsupport::Eventually(60, [&] { return testsupport::Listening(port); })) << ReadFile(serverOut);
  }

  void QuitServer() {
    if (server <= 0) return;
    const pid_t quit = SpawnAs(*this, {prog + "tavorn", "quit", data.substr(0, data.size() - 1)}, serverEnv, serverOut);
    testsupport::WaitExit(quit, 60);
    if (testsupport::WaitExit(server, 90) < 0) {
      kill(server, SIGKILL);
      testsupport::WaitExit(server, 10);
    }
    server = 0;
  }

  void TearDown() override {
    QuitServer();
    InstallFixture::TearDown();
  }

  // The relay's running task processes on this data directory, by program.
  std::map<std::string, std::vector<pid_t>> Tasks() {
    std::map<std::string, std::vector<pid_t>> m;
    for (const char* t : {"mailrelay", "xlateout", "sendcontrol", "xlatein", "recvcontrol", "rpt"})
      m[t] = testsupport::ProcessesOf(t, data.substr(0, data.size() - 1));
    return m;
  }
};

// Messages an smtp-sink started with -c has taken (its running counter).
int SinkCount(const std::string& sinkOut) {
  const std::string s = ReadFile(sinkOut);
  const auto at = s.rfind("mesg=");
  return at == std::string::npos ? 0 : std::atoi(s.c_str() + at + 5);
}

// Peers started for the test, ended with it.
struct Peers {
  std::vector<pid_t> pids;
  ~Peers() {
    for (pid_t p : pids) {
      kill(p, SIGTERM);
      if (testsupport::WaitExit(p, 10) < 0) {
        kill(p, SIGKILL);
        testsupport::WaitExit(p, 10);
      }
    }
  }
};

bool Landed(const char* placeholder) {
  return !fs::exists(std::string(std::getenv("MAILRELAY_SOURCE")) + "/framework/stubtasks/" + placeholder);
}

// The relay upgraded while `tavorn server` runs it on the tree, then run
// from the installed tree alone: every task starts from the program
// directory, mail deposited by the router stand-in reaches an smtp-sink,
// and mail sent with swaks arrives in MAIL.BOX.
TEST_F(InstalledRelay, UpgradesARunningRelayAndRunsFromTheInstalledTree) {
  ASSERT_EQ(RunSetup().out, Installed());
  serverOut = base + "/server.out";
  serverEnv = {{"PATH", prog.substr(0, prog.size() - 1) + ":/usr/bin:/bin"},
               {"TAVORN_DATA", data.substr(0, data.size() - 1)},
               {"SMTP_IPORT", std::to_string(port)},
               {"HOME", "/"}};
  const bool peers = access("/usr/sbin/smtp-sink", X_OK) == 0 && access("/usr/sbin/dnsmasq", X_OK) == 0;
  const unsigned short sinkPort = testsupport::FreePort(), dnsPort = testsupport::FreePort();
  serverEnv["SMTP_OPORT"] = std::to_string(sinkPort);
  serverEnv["SMTP_RESOLVER"] = "127.0.0.1:" + std::to_string(dnsPort);
  StartServer();
  ASSERT_TRUE(testsupport::Eventually(60, [&] {
    for (const auto& [name, pids] : Tasks())
      if (pids.empty()) return false;
    return true;
  })) << ReadFile(serverOut);
  const auto before = Tasks();

  // An upgrade over the running relay: the warning, and the tasks go on.
  const SetupRun r = RunSetup();
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, Installed("", kUpgrade)) << r.err;
  ExpectInstalled("bin/", prog);
  for (const auto& [name, pids] : before)
    for (pid_t pid : pids) EXPECT_TRUE(Alive(pid)) << name << " ended during the upgrade";
  EXPECT_TRUE(testsupport::Listening(port));

  // Restarted on the installed tree, nothing taken from the build.
  QuitServer();
  StartServer();
  std::map<std::string, std::vector<pid_t>> tasks;
  ASSERT_TRUE(testsupport::Eventually(60, [&] {
    tasks = Tasks();
    for (const auto& [name, pids] : tasks)
      if (pids.empty()) return false;
    return true;
  })) << ReadFile(serverOut);
  const std::string build = std::getenv("MAILRELAY_BIN");
  for (const auto& [name, pids] : tasks)
    for (pid_t pid : pids) {
      char exe[4096] = "";
      const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
      EXPECT_EQ(std::string(exe, n > 0 ? n : 0), prog + name) << name;
      EXPECT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/maps").find(build), std::string::npos)
          << name << " maps a file of the build";
    }

  if (!peers) GTEST_SKIP() << "needs smtp-sink (postfix) and dnsmasq for the mail";
  if (!Landed("xlateout.cpp")) GTEST_SKIP() << "outbound conversion (xlateout) has not landed yet";
  Peers peerProcesses;
  const std::string sinkOut = base + "/sink.out";
  peerProcesses.pids.push_back(testsupport::Spawn(
      {"/usr/sbin/smtp-sink", "-c", "-u", "postfix", "127.0.0.2:" + std::to_string(sinkPort), "64"}, sinkOut));
  peerProcesses.pids.push_back(testsupport::Spawn({"/usr/sbin/dnsmasq", "--no-daemon", "--port=" + std::to_string(dnsPort), "--listen-address=127.0.0.1",
             "--bind-interfaces", "--no-resolv", "--no-hosts", "--local=/test/", "--user=root", "--pid-file=",
             "--mx-host=hop0.test,mx.hop0.test,10", "--host-record=mx.hop0.test,127.0.0.2"},
            base + "/dns.out"));
  ASSERT_TRUE(testsupport::WaitListening("127.0.0.2", sinkPort));
  const pid_t send = SpawnAs(*this,
                             {prog + "tavorn", "mail", data.substr(0, data.size() - 1), "send", "--from", "alice", "--to",
                              "someone@hop0.test", "--subject", "Installed relay", "--body", "Hello"},
                             serverEnv, base + "/send.out");
  ASSERT_EQ(testsupport::WaitExit(send, 60), 0) << ReadFile(base + "/send.out");
  EXPECT_TRUE(testsupport::Eventually(120, [&] { return SinkCount(sinkOut) >= 1; }))
      << ReadFile(serverOut);

  if (access("/usr/bin/swaks", X_OK) != 0) GTEST_SKIP() << "needs swaks";
  if (!Landed("xlatein.cpp")) GTEST_SKIP() << "inbound conversion (xlatein) has not landed yet";
  const pid_t swaks = testsupport::Spawn({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port), "--from",
                                          "someone@example.org", "--to", "bob@mailrelay.test", "--header",
                                          "Subject: Into the installed relay", "--body", "Hi"},
                                         base + "/swaks.out");
  ASSERT_EQ(testsupport::WaitExit(swaks, 60), 0) << ReadFile(base + "/swaks.out");
  EXPECT_TRUE(testsupport::Eventually(400, [&] {
    const std::string list = base + "/list.out";
    fs::remove(list);
    const pid_t p = SpawnAs(*this, {prog + "tavorn", "mail", data.substr(0, data.size() - 1), "list", "MAIL.BOX"},
                            serverEnv, list);
    testsupport::WaitExit(p, 30);
    return ReadFile(list).find("Into the installed relay") != std::string::npos;
  })) << ReadFile(serverOut);
}

}  // namespace
}  // namespace installtest
