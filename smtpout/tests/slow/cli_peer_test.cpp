// smtpsend, the test program of the outbound driver, against smtp-sink:
// the port variables and the delivered bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "peer_util.h"

namespace {

// Each run of smtpsend is a forked child with its own environment, judged by its exit status and
// by the dump files that smtp-sink leaves behind. The sink must be listening before the first run,
// and the test waits for that. The failing runs must leave no dump, since the file count is
// checked exactly.
const char* kSink = "/usr/sbin/smtp-sink";

// Runs smtpsend with extra environment entries; its exit status.
int runSmtpsend(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::string prog = programDir() + "/smtpsend";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("SMTP_OPORT");
    ::unsetenv("SMTP_PORT");
    ::unsetenv("SMTP_RESOLVER");
    // putenv keeps the pointer instead of copying the string; that holds here because the child's
    // copy of env lives until execv. The port variables were cleared first, so the caller's shell
    // cannot decide a result.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1 and a failed execv gives 127, so neither can pass for the
  // 0, 1 or 2 expected below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> dumps(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().rfind("m.", 0) == 0) files.push_back(e.path());
  return files;
}

TEST(Smtpsend, DeliversThroughThePortVariables) {
  if (!programExists(kSink)) GTEST_SKIP() << "no smtp-sink";
  TempDir dir;
  int port = testsupport::FreePort(3);
  PeerProcess sink;
  std::vector<std::string> argv{kSink};
  if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "postfix"});
  // The sink appends a random part to "m.", the prefix dumps() looks for; msg.txt in the same tree
  // does not match it.
  argv.insert(argv.end(), {"-d", dir.path + "/out/m.", "127.0.0.1:" + std::to_string(port), "10"});
  ASSERT_TRUE(sink.start(argv));
  ASSERT_TRUE(testsupport::WaitListening("127.0.0.1", port));

  std::string msg = dir.path + "/msg.txt";
  writeFile(msg, "Subject: cli\r\n\r\n.dot\r\nend\r\n");
  std::string p = std::to_string(port);
  EXPECT_EQ(runSmtpsend({"SMTP_PORT=" + p}, {"127.0.0.1", "a@relay.test", "b@peer.test,c@peer.test", msg}), 0);
  // SMTP_OPORT wins over SMTP_PORT: with port 1 in use this run would end in 2, as the next one
  // does.
  EXPECT_EQ(runSmtpsend({"SMTP_OPORT=" + p, "SMTP_PORT=1"}, {"-m", "1", "127.0.0.1", "a@relay.test", "b@peer.test", msg}), 0);
  EXPECT_EQ(runSmtpsend({"SMTP_PORT=1"}, {"127.0.0.1", "a@relay.test", "b@peer.test", msg}), 2);
  EXPECT_EQ(runSmtpsend({}, {"127.0.0.1", "a@relay.test"}), 1);

  std::vector<std::string> files;
  // The sink may write its file after smtpsend has exited, so this polls for up to 5 seconds (100
  // times 50 ms).
  for (int i = 0; i < 100 && (files = dumps(dir.path)).size() < 2; ++i) usleep(50000);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    std::string dump = testsupport::ReadFile(f);
    EXPECT_NE(dump.find("X-Helo-Args: "), std::string::npos);
    EXPECT_NE(dump.find("Subject: cli\n\n.dot\nend\n"), std::string::npos) << dump;
  }
}

}  // namespace
