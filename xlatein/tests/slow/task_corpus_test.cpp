// The MIME messages of Python's own email tests (Debian's
// libpython3.11-testsuite) and a small set of ours, converted into
// MAIL.BOX one at a time and read back with `tavorn mail DIR show`, checked
// by mime_corpus.py against the part trees Python's email package builds.
#include <filesystem>
#include <fstream>

#include "../ic_fixture.h"
#include "test_processes.h"

namespace {

namespace fs = std::filesystem;
using ictest::ICTaskTest;
using ictest::RunCommand;
using ictest::QueuedMsg;

inline constexpr char kPythonData[] = "/usr/lib/python3.11/test/test_email/data";

// A message file with CRLF line ends, as SMTP delivers it.
std::string AsQueued(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += '\r';
    out += raw[i];
  }
  return out;
}

class Corpus : public ICTaskTest {};

TEST_F(Corpus, PartTreesAsPythonSeesThem) {
  std::vector<std::string> files;
  for (const char* folder : {static_cast<const char*>(kPythonData), static_cast<const char*>(nullptr)}) {
    const std::string d = folder ? folder : std::string(std::getenv("MAILRELAY_SOURCE")) + "/xlatein/tests/data/mime";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec)) {
      const std::string n = e.path().filename().string();
      if ((folder && n.rfind("msg_", 0) == 0) || (!folder && e.path().extension() == ".eml"))
        files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u) << "the test data of libpython3.11-testsuite";
  // Every plug-in, so that names and texts in their charsets decode.
  const char* langs[] = {"jp", "kr", "tw", "cn", "lt", "un"};
  Cfg().lang_param_count = 6;
  for (int i = 0; i < 6; ++i) std::snprintf(Cfg().lang_params[i], sizeof Cfg().lang_params[i], "%s", langs[i]);
  Cfg().SMTP822HeaderOption = 3;
  Begin();
  std::string manifest;
  for (const std::string& path : files) {
    const std::string queued = dir + "/" + fs::path(path).filename().string() + ".crlf";
    const std::string text = AsQueued(path);
    std::ofstream(queued, std::ios::binary) << text;
    Queue({"s@x.org", {"bob@mailrelay.test"}, text});
    ASSERT_EQ(Pass(), NOERROR) << path;
    const auto in = Queued(true);
    ASSERT_FALSE(in.empty());
    std::string show = "-";
    if (in.back().state == 8) {
      HANDLE db = NULLHANDLE;
      ASSERT_EQ(ZDBDbOpen("MAIL.BOX", &db), NOERROR);
      const std::vector<NOTEID> ids = Ids(db);
      ZDBDbClose(db);
      ASSERT_FALSE(ids.empty());
      show = queued + ".show";
      std::ofstream(show) << RunCommand("LD_LIBRARY_PATH=" + std::string(MAILRELAY_TEST_BIN_DIR) + " " +
                                        testsupport::Bin("tavorn") + " mail " + dir + " show MAIL.BOX " +
                                        std::to_string(ids.back()));
    }
    manifest += queued + "\t" + std::to_string(in.back().state) + "\t" + std::to_string(in.back().reason) + "\t" +
                show + "\n";
  }
  const std::string list = dir + "/manifest.txt";
  std::ofstream(list) << manifest;
  int rc = -1;
  const std::string verdict = RunCommand("/usr/bin/python3 " + std::string(std::getenv("MAILRELAY_SOURCE")) +
                                             "/xlatein/tests/mime_corpus.py " + list + " 2>&1",
                                         &rc);
  EXPECT_EQ(rc, 0) << verdict;
  std::printf("%s", verdict.c_str());
}

}  // namespace
