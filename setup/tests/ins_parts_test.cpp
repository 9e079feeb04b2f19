// Parts of the installer on their own: the search of a program along a
// path list, the version of a design note, and the owner given to one
// installed file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ins.h"
#include "osenv.h"
#include "zdb.h"

namespace {

namespace fs = std::filesystem;

class InsParts : public ::testing::Test {
 protected:
  std::string dir, cwd;
  void SetUp() override {
    char tmpl[] = "/tmp/mrins XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    cwd = here;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
};

TEST_F(InsParts, SearchPathFindsAReadableFileAndMakesItsDirectoryAbsolute) {
  Touch(dir + "/cwd/tavorn");
  Touch(dir + "/cwd/rel/prog");
  Touch(dir + "/a b/prog");
  Touch(dir + "/c;d/prog");
  Touch(dir + "/c;d/only");
  ASSERT_EQ(chdir((dir + "/cwd").c_str()), 0);
  const std::string a = dir + "/a b", c = dir + "/c;d";
  const struct {
    const char* list;  // null: unset
    const char* file;
    std::string found;  // "" for none
  } rows[] = {
      {nullptr, "prog", ""},                               // an unset list finds nothing
      {nullptr, "tavorn", dir + "/cwd/tavorn"},            // the current directory first, by bare name
      {"rel", "prog", dir + "/cwd/rel/prog"},              // a relative element made absolute
      {"", "prog", ""},                                    // empty elements are skipped, not "."
      {"::/nonexistent:", "prog", ""},
      {"/nonexistent::", "only", ""},
      {"", "only", ""},
      {"/nonexistent", "prog", ""},
  };
  for (const auto& r : rows) {
    std::string result;
    const std::size_t n = SearchPath(r.list, r.file, &result);
    EXPECT_EQ(result, r.found) << (r.list ? r.list : "(unset)") << " " << r.file;
    EXPECT_EQ(n, r.found.size());
  }
  // The first directory that has it wins; blanks and shell characters are
  // only characters.
  const std::string both = "::" + a + ":" + c, reverse = c + ":" + a, relative = "../a b";
  std::string result;
  EXPECT_EQ(SearchPath(both.c_str(), "prog", &result), (a + "/prog").size());
  EXPECT_EQ(result, a + "/prog");
  SearchPath(reverse.c_str(), "prog", &result);
  EXPECT_EQ(result, c + "/prog");
  SearchPath(reverse.c_str(), "only", &result);
  EXPECT_EQ(result, c + "/only");
  SearchPath(relative.c_str(), "prog", &result);
  EXPECT_EQ(result, a + "/prog");
}

TEST_F(InsParts, DesignVersionIsTheSecondToLastTitleEntryOfALongerList) {
  ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
  HANDLE db = NULLHANDLE;
  ASSERT_EQ(ZDBDbCreate("v.zdb", 0xFF01, FALSE_), NOERROR);
  ASSERT_EQ(ZDBDbOpen("v.zdb", &db), NOERROR);
  const struct {
    std::vector<const char*> title;
    long version;
  } rows[] = {
      {{"$S"}, 0},
      {{"$S", "7"}, 0},  // two entries carry no version
      {{"$S", "7", "x"}, 7},
      {{"$S", "Display", "12", "mailrelay"}, 12},
      {{"$S", "Display", "x", "mailrelay"}, 0},
  };
  for (const auto& r : rows) {
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(ZDBItemCreateTextList(note, "$TITLE", r.title[0], 0xFFFF), NOERROR);
    for (std::size_t i = 1; i < r.title.size(); ++i)
      ASSERT_EQ(ZDBItemAppendTextList(note, "$TITLE", r.title[i], 0xFFFF, TRUE_), NOERROR);
    EXPECT_EQ(InsDesignVersion(note), r.version) << r.title.size() << " entries";
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
}

// The subforms of the kit carry their version where the installer reads it.
TEST_F(InsParts, KitSubformsCarryAVersion) {
  const fs::path kit = fs::path(std::getenv("MAILRELAY_BIN")).parent_path() / "kit";
  fs::copy_file(kit / "data" / "smtpaddr.ztp", fs::path(dir) / "smtpaddr.ztp");
  ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
  HANDLE db = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("smtpaddr.ztp", &db), NOERROR);
  for (const char* name : {"$MTAConnectionFormSubform", "$SMTPServerFormSubForm"}) {
    NOTEID id = 0;
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZCXFindDesignNote(db, name, NOTE_CLASS_FORM, &id), NOERROR) << name;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
    EXPECT_GT(ZDBItemGetTextListEntries(note, "$TITLE"), 2) << name;
    EXPECT_GT(InsDesignVersion(note), 0) << name;
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
}

// Only a regular file with no other name and no link changes owner: a
// hard link or a symbolic link to a file of the system is left alone.
TEST_F(InsParts, OwnerOnlyForAFileOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "changes owners";
  const passwd* pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "needs the user nobody";
  const InsOwner nobody{true, pw->pw_uid, pw->pw_gid};
  Touch(dir + "/system");
  Touch(dir + "/tree/plain");
  fs::create_hard_link(dir + "/system", dir + "/tree/hard");
  fs::create_symlink(dir + "/system", dir + "/tree/soft");
  fs::create_directory(dir + "/tree/sub");
  const int tree = open((dir + "/tree").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(tree, 0);
  const struct {
    const char* name;
    bool owned;
  } rows[] = {{"plain", true}, {"hard", false}, {"soft", false}, {"sub", false}, {"missing", false}};
  for (const auto& r : rows) EXPECT_EQ(InsOwnFile(tree, r.name, nobody), r.owned) << r.name;
  close(tree);
  struct stat st;
  ASSERT_EQ(stat((dir + "/tree/plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, pw->pw_uid);
  for (const char* f : {"/system", "/tree/sub"}) {
    ASSERT_EQ(stat((dir + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << f;
  }
}

}  // namespace
