// The installation kit as the build lays it out: exactly the deliverables
// in bin/ (and every task program and shared library of the build among
// them), exactly the relay's data files in data/ with the design they
// must carry, smtp_sizes matching both, no run path into the build, and
// the same relay files as a data directory made by `tavorn init`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "osenv.h"
#include "test_files.h"
#include "test_processes.h"
#include "zdb.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bin;
using testsupport::ReadFile;

fs::path Kit() { return fs::path(std::getenv("MAILRELAY_BIN")).parent_path() / "kit"; }

// Every file and directory below `root`, by its path relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

const std::set<std::string> kKitBin = {
    "mailrelay", "xlateout", "sendcontrol", "sendworker", "xlatein", "recvcontrol", "recvworker", "rpt",
    "libcharsvc.so", "libbodyconv.so", "res", "res/C", "res/C/wpcvs.res", "libpcximp.so", "libtiffimp.so",
    "liblpackjp.so", "liblpackkr.so", "liblpacktw.so", "liblpacklt.so", "liblpackcn.so", "liblpackun.so",
    "krvcsx13.tlb"};
const std::set<std::string> kKitData = {"smtpaddr.ztp", "mail4.ztp", "smtpform.ztp", "smtpibwq.ztf",
                                        "smtpobwq.ztf", "mailbox.ztf", "mtatbls.zdb"};

class ScratchDir : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/mrkitXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(Kit, HoldsExactlyTheInstallerTheDeliverablesAndTheDataFiles) {
  std::set<std::string> expected = {"relaysetup", "bin", "data", "smtp_sizes"};
  for (const auto& f : kKitBin) expected.insert("bin/" + f);
  for (const auto& f : kKitData) expected.insert("data/" + f);
  EXPECT_EQ(Tree(Kit()), expected);
  for (const auto& f : Tree(Kit())) {
    struct stat st;
    ASSERT_EQ(lstat((Kit() / f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << f << " is neither a file nor a directory";
  }
}

// A new task program or shared library of the build must join the kit:
// task programs start through the start glue of the tasks (tavorn_main).
TEST(Kit, EveryTaskProgramAndSharedLibraryOfTheBuildIsInIt) {
  const fs::path bin = std::getenv("MAILRELAY_BIN");
  for (const auto& e : fs::directory_iterator(bin)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const bool library = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
    const bool task = ReadFile(e.path().string()).find("tavorn_main") != std::string::npos;
    if (library || task) {
      EXPECT_TRUE(kKitBin.count(name)) << name << " of the build is missing from the kit";
    }
  }
}

TEST(Kit, SizesAreTheKilobytesOfBinAndDataRoundedUp) {
  auto kilobytes = [](const fs::path& dir) {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) bytes += e.file_size();
    return (bytes + 1023) / 1024;
  };
  long bin = -1, data = -1;
  ASSERT_EQ(std::sscanf(ReadFile((Kit() / "smtp_sizes").string()).c_str(), "%ld %ld", &bin, &data), 2);
  EXPECT_EQ(static_cast<std::uintmax_t>(bin), kilobytes(Kit() / "bin"));
  EXPECT_EQ(static_cast<std::uintmax_t>(data), kilobytes(Kit() / "data"));
  EXPECT_GT(bin, 0);
  EXPECT_GT(data, 0);
}

// Programs and libraries find each other beside themselves wherever the
// kit is installed, never in the build.
TEST(Kit, NoRunPathNamesADirectory) {
  if (access("/usr/bin/readelf", X_OK) != 0) GTEST_SKIP() << "needs readelf";
  for (const auto& f : kKitBin) {
    if (f.find('/') != std::string::npos || f == "res" || f == "krvcsx13.tlb") continue;
    FILE* p = popen(("/usr/bin/readelf -d '" + (Kit() / "bin" / f).string() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
      const std::string l = line;
      if (l.find("RPATH") == std::string::npos && l.find("RUNPATH") == std::string::npos) continue;
      const std::string paths = l.substr(l.find('[') + 1, l.rfind(']') - l.find('[') - 1);
      for (std::size_t at = 0; at <= paths.size();) {
        const std::size_t colon = std::min(paths.find(':', at), paths.size());
        EXPECT_EQ(paths.compare(at, 7, "$ORIGIN"), 0) << f << ": " << paths;
        at = colon + 1;
      }
    }
    pclose(p);
  }
}

// A data directory made by `tavorn init` holds the server's part, the
// kit's data files and what the installer makes of them, nothing else.
TEST_F(ScratchDir, TavornInitHoldsTheSameRelayFiles) {
  const std::string data = dir + "/data";
  ASSERT_EQ(std::system(("'" + Bin("tavorn") + "' init " + data + " > /dev/null").c_str()), 0);
  std::set<std::string> expected = kKitData;
  expected.insert({"tavorn.ini", "tavorn.env", "names.zdb", "MAIL.BOX", "log.zdb", "mtaforms.zdb", "SMTP.BOX"});
  std::set<std::string> seen;
  for (const auto& f : Tree(data))
    if (f.size() < 5 || f.compare(f.size() - 5, 5, "-lock") != 0) seen.insert(f);
  EXPECT_EQ(seen, expected);
}

// The design each data file of the kit carries, read from a copy (opening
// a database writes beside it).
TEST_F(ScratchDir, DataFilesCarryTheirDesign) {
  for (const auto& f : kKitData) fs::copy_file(Kit() / "data" / f, fs::path(dir) / f);
  ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
  const struct {
    const char* file;
    const char* infoClass;  // field 2 of the information
    std::initializer_list<const char*> forms;
    std::initializer_list<const char*> views;
  } rows[] = {
      {"mail4.ztp", "StdR4Mail", {"Memo", "Reply", "Delivery Report", "Trace Report", "NonDelivery Report"}, {}},
      {"smtpform.ztp", "", {"Memo", "Reply", "Delivery Report", "Trace Report", "NonDelivery Report"}, {}},
      {"mailbox.ztf", "", {"Memo", "NonDelivery Report"}, {"($Messages)"}},
      {"smtpibwq.ztf", "", {}, {"($Messages)"}},
      {"smtpobwq.ztf", "", {}, {"($Messages)"}},
      {"mtatbls.zdb", "", {}, {"$MTAFileID", "$MTACharSet"}},
      {"smtpaddr.ztp", "", {"$MTAConnectionFormSubform", "$SMTPServerFormSubForm"}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen(r.file, &db), NOERROR);
    char info[ZDB_INFO_SIZE] = "", cls[ZDB_INFO_SIZE] = "";
    ASSERT_EQ(ZDBDbInfoGet(db, info), NOERROR);
    ZDBDbInfoParse(info, INFOPARSE_CLASS, cls, sizeof cls);
    EXPECT_STREQ(cls, r.infoClass);
    NOTEID id;
    for (const char* form : r.forms) EXPECT_EQ(ZCXFindDesignNote(db, form, NOTE_CLASS_FORM, &id), NOERROR) << form;
    for (const char* view : r.views) EXPECT_EQ(ZCXFindDesignNote(db, view, NOTE_CLASS_VIEW, &id), NOERROR) << view;
    ZDBDbClose(db);
  }
}

}  // namespace
