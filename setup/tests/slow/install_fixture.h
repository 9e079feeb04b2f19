// Fixture of the installation tests: a fake server in a scratch directory
// whose path holds blanks and shell characters, owned by the unprivileged
// user "nobody": a program directory holding a copy of `tavorn` and a data
// directory seeded with the server's part (tavorn.ini, names.zdb with its
// Server document, MAIL.BOX, log.zdb).  relaysetup runs as root from a
// private copy of the kit (files linked, smtp_sizes copied), with PATH
// naming the program directory first and TAVORN_DATA the data directory;
// its standard output and error are kept apart.  Root only.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "datadir_seed.h"
#include "osenv.h"
#include "osmem.h"
#include "test_files.h"
#include "test_net.h"
#include "test_processes.h"
#include "zdb.h"

namespace installtest {

namespace fs = std::filesystem;
using testsupport::Bin;
using testsupport::ReadFile;

// What the installer prints, step by step.
inline const char* kFindLines = "Getting Tavorn Install Directory ...\nGetting Tavorn Server Data Directory ...\n";
inline const char* kUpgrade = "WARNING: Detected SMTP already installed.  Upgrading with new SMTP binaries\n";
inline const char* kPortTaken =
    "WARNING: Detected SENDMAIL running (SMTP Gateway).  Note that Tavorn SMTP MTA can not run if SENDMAIL is "
    "running.\n";
inline const char* kCopyFailed = "ERROR: install of files failed, Look into errors and try again\n";

// The whole output of an installation: `space` after the space check,
// `before` after the check for an earlier installation, `after` after the
// configuration.
inline std::string Installed(const std::string& space = "", const std::string& before = "",
                             const std::string& after = "") {
  return std::string(kFindLines) + "Checking for enough free disk space ...\n" + space +
         "Checking to see if smtp is already installed ...\n" + before + "Installing smtp files ...\n" +
         "Configuring for SMTP environment ...\n" + after + "\nSMTP is installed and configured. Enjoy.\n\n";
}

struct SetupRun {
  int exit = -1;
  std::string out, err;
};

class InstallFixture : public ::testing::Test {
 public:
  std::string base;   // scratch directory
  std::string root;   // the fake server, below `base` (or elsewhere, see NewServer)
  std::string prog;   // program directory, with '/'
  std::string data;   // data directory, with '/'
  std::string kit;    // private kit, with '/'
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned short port = 0;
  std::map<std::string, std::string> env;  // of relaysetup

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installs as root into directories of another user";
    const passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "needs the user nobody";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    char tmpl[] = "/tmp/mrsetup XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base = tmpl;
    chmod(base.c_str(), 0755);  // the server's user goes through it
    MakeKit();
    NewServer(base);
  }

  void TearDown() override {
    std::error_code ec;
    if (!base.empty() && !HasFailure()) fs::remove_all(base, ec);
    if (HasFailure()) std::fprintf(stderr, "kept %s\n", base.c_str());
  }

  // A private kit: the build's, files linked (copied across file systems),
  // smtp_sizes copied so that a test may change it.
  void MakeKit() {
    const fs::path from = fs::path(std::getenv("MAILRELAY_BIN")).parent_path() / "kit";
    kit = base + "/kit/";
    fs::create_directories(kit);
    for (const auto& e : fs::recursive_directory_iterator(from)) {
      const fs::path to = fs::path(kit) / fs::relative(e.path(), from);
      std::error_code ec;
      if (e.is_directory()) {
        fs::create_directories(to);
      } else if (e.path().filename() == "smtp_sizes") {
        fs::copy_file(e.path(), to);
      } else {
        fs::create_hard_link(e.path(), to, ec);
        if (ec) fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
      }
    }
  }

  // A fresh fake server below `where`, replacing the one before.
  void NewServer(const std::string& where) {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
    root = where + "/srv $HOME;`x`&'q' \"z\"|y";
    prog = root + "/prog dir/";
    data = root + "/data dir/";
    fs::create_directories(prog);
    fs::create_directories(data);
    fs::copy_file(Bin("tavorn"), prog + "tavorn");
    std::string d = data.substr(0, data.size() - 1);
    const std::string server = "CN=installhost/O=Local";
    const char* vars[] = {"Directory", d.c_str(), "Domain", "Local", "ServerName", server.c_str(),
                          "ServerTasks", "mailrelay", "ADMIN_ACCESS", "CN=Alice Admin/O=Local ; CN=Bob User/O=Local",
                          "ADMIN", "CN=Carol Tester/O=Local"};
    ASSERT_EQ(OSWriteEnvironmentFile((data + "tavorn.ini").c_str(), vars, sizeof vars / sizeof vars[0] / 2), NOERROR);
    ASSERT_EQ(OSSetDataDirectory(d.c_str()), NOERROR);
    ASSERT_EQ(SeedServerPart(d.c_str()), NOERROR);
    Own();
    port = testsupport::FreePort();
    env = {{"PATH", prog.substr(0, prog.size() - 1) + ":/usr/bin:/bin"},
           {"TAVORN_DATA", d},
           {"SMTP_IPORT", std::to_string(port)}};
  }

  // The server's tree belongs to its user (what the test itself wrote too).
  void Own() {
    lchown(root.c_str(), uid, gid);
    for (const auto& e : fs::recursive_directory_iterator(root)) lchown(e.path().c_str(), uid, gid);
  }

  // Runs the kit's relaysetup from the kit directory as root.
  // Runs relaysetup from the kit directory, or from `cwd` when given, with
  // the arguments `args`.
  SetupRun RunSetup(const std::string& cwd = "", const std::vector<std::string>& args = {}) {
    SetupRun r;
    const std::string out = base + "/setup.out", err = base + "/setup.err";
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::string> e;
      for (const auto& [k, v] : env) e.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (auto& s : e) envp.push_back(s.data());
      envp.push_back(nullptr);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int x = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || x < 0 || dup2(o, 1) < 0 || dup2(x, 2) < 0 || chdir((cwd.empty() ? kit : cwd).c_str()) != 0)
        _exit(126);
      const std::string program = kit + "relaysetup";
      std::vector<char*> argv = {const_cast<char*>("relaysetup")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    r.exit = testsupport::WaitExit(pid, 120);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  // Every file of the kit's `part` is at `target` byte for byte, a regular
  // file with the kit's mode and modification time, owned by the user.
  void ExpectInstalled(const std::string& part, const std::string& target) {
    for (const auto& e : fs::recursive_directory_iterator(kit + part)) {
      const std::string rel = fs::relative(e.path(), kit + part).string();
      struct stat k, t;
      ASSERT_EQ(stat(e.path().c_str(), &k), 0);
      ASSERT_EQ(lstat((target + rel).c_str(), &t), 0) << rel << " not installed";
      EXPECT_EQ(t.st_uid, uid) << rel;
      EXPECT_EQ(t.st_gid, gid) << rel;
      if (S_ISDIR(k.st_mode)) {
        EXPECT_TRUE(S_ISDIR(t.st_mode)) << rel;
        continue;
      }
      ASSERT_TRUE(S_ISREG(t.st_mode)) << rel << " is not a regular file";
      EXPECT_EQ(t.st_mode & 07777, k.st_mode & 07777) << rel;
      EXPECT_EQ(t.st_mtim.tv_sec, k.st_mtim.tv_sec) << rel;
      EXPECT_EQ(t.st_mtim.tv_nsec, k.st_mtim.tv_nsec) << rel;
      EXPECT_TRUE(ReadFile(e.path().string()) == ReadFile(target + rel)) << rel << " differs from the kit's";
    }
  }

  // Nothing in the server's tree belongs to root (or another user).
  void ExpectAllOwned() {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st;
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uid) << e.path() << " has another owner";
    }
  }

  // Every name below a directory.
  static std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(dir)) v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  // Field `what` of a database's information text.
  std::string InfoField(const std::string& db, WORD what) {
    HANDLE h = NULLHANDLE;
    if (ZDBDbOpen(db.c_str(), &h) != NOERROR) return "(cannot open)";
    char info[ZDB_INFO_SIZE] = "", field[ZDB_INFO_SIZE] = "";
    ZDBDbInfoGet(h, info);
    ZDBDbInfoParse(info, what, field, sizeof field);
    ZDBDbClose(h);
    return field;
  }
};

}  // namespace installtest
