// Finding and mapping the table library: the platform list in search order,
// the search modes and the user list, the file's magic.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "charsvc_fixture.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // A null value unsets the variable for the test. The old value is copied into a string because
  // setenv may overwrite or move what getenv returned.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  // Kept apart from old_ because a variable set to an empty text must be put back as empty, not
  // unset.
  bool had_ = false;
};

std::vector<std::string> platform_list() {
  wptSTRTLBList list;
  wpSTRIPlatformGetTLBSearchList(&list);
  return {list.names, list.names + list.count};
}

class TlbSearchTest : public CharsvcTest {
 protected:
  // Returns the path without a trailing slash. The library written has no tables, since the search
  // tests need just its presence.
  std::string make_dir(const std::string& name, bool withFile) {
    std::string d = dir_ + "/" + name;
    mkdir(d.c_str(), 0755);
    if (withFile) tlbw::write_file(d + "/krvcsx13.tlb", tlbw::build({}));
    return d;
  }
};

TEST_F(TlbSearchTest, PlatformListTakesTheFirstDirectoryHoldingTheFile) {
  std::string a = make_dir("a", false), b = make_dir("b", true), c = make_dir("c", true);
  // Both ':' and ';' separate directories. Directory a is passed over because it lacks the file, b
  // is taken, and c is not listed from this variable although it has the file too.
  EnvVar ld("LD_LIBRARY_PATH", (a + ":" + b + ";" + c).c_str());
  // The leading blank and the trailing slash must both be dropped for the path to match the
  // expected one. PATH adds its own candidate after that of LD_LIBRARY_PATH.
  EnvVar path("PATH", (" " + c + "/").c_str());
  EnvVar cls("KORVEL_CLS", nullptr);
  EXPECT_EQ(platform_list(), (std::vector<std::string>{b + "/krvcsx13.tlb", c + "/krvcsx13.tlb", "./krvcsx13.tlb"}));
}

TEST_F(TlbSearchTest, KorvelClsIsTheLastCandidateWithOrWithoutSlash) {
  EnvVar ld("LD_LIBRARY_PATH", nullptr);
  EnvVar path("PATH", "/nonexistent-dir");
  for (const char* value : {"/opt/tables", "/opt/tables/"}) {
    // Lives for one round of the loop, so the old value is back before the next one is set.
    EnvVar cls("KORVEL_CLS", value);
    std::vector<std::string> list = platform_list();
    ASSERT_EQ(list.size(), 2u) << value;
    EXPECT_EQ(list[0], "./krvcsx13.tlb");
    EXPECT_EQ(list[1], "/opt/tables/krvcsx13.tlb") << value;
  }
  // An empty value counts as no value, which leaves the current directory as the one candidate.
  EnvVar empty("KORVEL_CLS", "");
  EXPECT_EQ(platform_list().size(), 1u);
}

TEST_F(TlbSearchTest, TooLongDirectoryIsNoCandidate) {
  // For a dir_ of 20 characters this adds a slash and 234 times 'x', 255 in all. dir_ may have at
  // most 254 characters, or the unsigned subtraction wraps.
  std::string longDir = dir_ + "/" + std::string(255 - dir_.size() - 1, 'x');  // 255 with its "/": too long
  mkdir(longDir.c_str(), 0755);
  // The file is really there, so the length alone keeps the directory off the list.
  tlbw::write_file(longDir + "/krvcsx13.tlb", tlbw::build({}));
  EnvVar ld("LD_LIBRARY_PATH", longDir.c_str());
  EnvVar path("PATH", "");
  EnvVar cls("KORVEL_CLS", nullptr);
  EXPECT_EQ(platform_list(), std::vector<std::string>{"./krvcsx13.tlb"});
}

TEST_F(TlbSearchTest, SearchModesOrderTheUserAndPlatformLists) {
  std::string b = make_dir("b", true);
  EnvVar ld("LD_LIBRARY_PATH", b.c_str());
  EnvVar path("PATH", "");
  EnvVar cls("KORVEL_CLS", nullptr);
  // The null pointer ends the list. These files are not created by the test: user names become
  // candidates without a look at the disk.
  const char* names[] = {"/u/one", "/u/two", nullptr};
  const std::string plat = b + "/krvcsx13.tlb";
  struct Case {
    std::uint16_t mode;
    std::vector<std::string> want;
  } cases[] = {
      {kTLBSearchPlatform, {plat, "./krvcsx13.tlb"}},
      {kTLBSearchUserFirst, {"/u/one", "/u/two", plat, "./krvcsx13.tlb"}},
      {kTLBSearchPlatformFirst, {plat, "./krvcsx13.tlb", "/u/one", "/u/two"}},
      {kTLBSearchUserOnly, {"/u/one", "/u/two"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(wpSTRSetTLBPath(names, c.mode), 0u);
    wptSTRTLBList list;
    wpSTRITLBCandidates(&list);
    EXPECT_EQ(std::vector<std::string>(list.names, list.names + list.count), c.want) << c.mode;
  }
}

TEST_F(TlbSearchTest, UserModeWithoutAReadableNameGivesNoTables) {
  const char* names[] = {"/nonexistent/krvcsx13.tlb", nullptr};
  ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  int fd = -1;
  // Opening reports 0x612 when no candidate can be opened. The calls below, which need the tables,
  // turn this into 0x60C.
  EXPECT_EQ(wpSTRIOpenTLB(&fd), 0x612u);
  EXPECT_EQ(wpSTRIGetTableHeaders(nullptr, nullptr, nullptr, nullptr), 0x60Cu);
  // Starts non-zero so that the check below proves the failed open cleared it.
  wpSTRSession h = 99;
  EXPECT_EQ(wpSTROpenStrSession(&h, -2, nullptr, CSID_KMBCS), 0x60Cu);
  EXPECT_EQ(h, 0u);
}

TEST_F(TlbSearchTest, SetTLBPathKeepsFourNamesAndSkipsLongOnes) {
  const char* five[] = {"/1", "/2", "/3", "/4", "/5", nullptr};
  ASSERT_EQ(wpSTRSetTLBPath(five, kTLBSearchUserOnly), 0u);
  wptSTRTLBList list;
  wpSTRITLBCandidates(&list);
  EXPECT_EQ(std::vector<std::string>(list.names, list.names + list.count),
            (std::vector<std::string>{"/1", "/2", "/3", "/4"}));
  std::string longName(1030, 'x');
  const char* one[] = {longName.c_str(), nullptr};
  // With no usable name left the call fails as a whole and changes nothing, so the four names set
  // above are still the candidates.
  EXPECT_EQ(wpSTRSetTLBPath(one, kTLBSearchPlatform), 0x600u);
  wpSTRITLBCandidates(&list);
  EXPECT_EQ(list.count, 4) << "mode and names stay";
  const char* shorter[] = {"/only", nullptr};
  // A successful call replaces the earlier names instead of adding to them, hence a count of 1.
  ASSERT_EQ(wpSTRSetTLBPath(shorter, kTLBSearchUserOnly), 0u);
  wpSTRITLBCandidates(&list);
  EXPECT_EQ(list.count, 1);
  const char* none[] = {nullptr};
  EXPECT_EQ(wpSTRSetTLBPath(none, kTLBSearchUserOnly), 0x600u);
}

TEST_F(TlbSearchTest, BothMagicsAreAcceptedAndInfoReportsTheMapping) {
  wptSTRTLBInfo info{};
  EXPECT_EQ(wpSTRGetTLBInfo(nullptr), 0x600u);
  for (std::uint16_t magic : {0x3454, 0x5434}) {
    install_bytes(tlbw::build({tlbw::Table{}}, magic));
    // Asking for the info does not map the file: loaded stays 0 until a session is opened.
    ASSERT_EQ(wpSTRGetTLBInfo(&info), 0u);
    EXPECT_STREQ(info.name, "krvcsx13.tlb");
    EXPECT_EQ(info.loaded, 0u);
    EXPECT_EQ(wpSTRIGetTableHeadersStatus(), 1u);
    open(CSID_KMBCS);
    ASSERT_EQ(wpSTRGetTLBInfo(&info), 0u);
    EXPECT_EQ(info.loaded, 1u) << std::hex << magic;
    // Each round must start with no session open. Emptying the list afterwards keeps the next
    // round from closing the same handles again.
    for (wpSTRSession s : sessions_) wpSTRCloseStrSession(s);
    sessions_.clear();
  }
  wptSTRTLBPath path;
  EXPECT_EQ(wpSTRGetTLBPath(&path), 0x619u);
}

TEST_F(TlbSearchTest, HeadersAndBlocksAreReported) {
  tlbw::Table t;
  t.name = "props";
  install({tlbw::Table{}, t});
  const std::uint8_t* first = nullptr;
  std::uint16_t n = 0, h = 0;
  // The 7 shows that the call writes the zero expected below.
  std::uint32_t fh = 7;
  ASSERT_EQ(wpSTRIGetTableHeaders(&first, &n, &h, &fh), 0u);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(h, 336);
  EXPECT_EQ(fh, 0u);
  const std::uint8_t* block = nullptr;
  // Headers lie h bytes apart, so first + h is the second table, the one named "props".
  // wpSTRILoadTable goes from a header to its block, which the KNL calls then read.
  ASSERT_EQ(wpSTRILoadTable(first + h, &block, nullptr), 0u);
  const char* name = nullptr;
  ASSERT_EQ(KNL_get_table_name(block, &name), 0u);
  EXPECT_STREQ(name, "props");
  CSID a, b;
  // This table is not a translation, so the call refuses and sets the first charset to 0xFFFF.
  EXPECT_EQ(KNL_get_table_xlate_charsets(block, &a, &b), 0x60Cu);
  EXPECT_EQ(a, 0xFFFF);
  // All zeros, so the magic is missing, but larger than a 336-byte header. Asking for the class
  // reports 0x611, while loading reports 0x60C.
  std::uint8_t bad[400] = {};
  std::uint16_t cls = 0;
  EXPECT_EQ(KNL_get_table_class(bad, &cls), 0x611u);
  EXPECT_EQ(wpSTRILoadTable(bad, &block, nullptr), 0x60Cu);
}

// Resident kilobytes of this process's mappings of the file at `path`.
long ResidentKbOfMapping(const std::string& path) {
  std::ifstream smaps("/proc/self/smaps");
  long kb = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping starts with a line such as "7f00-7f10 r--p", followed by its attribute lines. A
    // hex digit in front is not enough to tell them apart, because "AnonHugePages:" begins with
    // one too; the dash before the first space decides.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      inside = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      // Skips "Rss:"; strtol passes the blanks and stops before "kB". The values are added up
      // because one file can be mapped in several ranges.
      kb += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return kb;
}

// The whole-file check reads every page of the library; a task keeps in
// memory only the pages of the tables it then reads.
TEST_F(TlbSearchTest, CheckedLibraryKeepsOnlyThePagesItReads) {
  // Needs a built table library, so the test is skipped rather than failed where there is none.
  const char* bin = std::getenv("MAILRELAY_BIN");
  if (!bin) GTEST_SKIP() << "MAILRELAY_BIN is not set";
  const std::string path = std::string(bin) + "/krvcsx13.tlb";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << "no table library in " << bin;
  const char* names[] = {path.c_str(), nullptr};
  // The user-only mode keeps the platform's candidates out, so the file mapped is the one whose
  // size is compared below.
  ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  const std::uint8_t* first = nullptr;
  std::uint16_t n = 0, h = 0;
  ASSERT_EQ(wpSTRIGetTableHeaders(&first, &n, &h, nullptr), 0u);
  ASSERT_GT(n, 0);
  // The page cache may hold the file in large folios, so that reading the
  // headers maps up to 2 MB of it; before, all of it stayed mapped.
  EXPECT_LT(ResidentKbOfMapping(path) * 1024, static_cast<long>(st.st_size) / 2)
      << "of a library of " << st.st_size << " bytes";
}

}  // namespace

