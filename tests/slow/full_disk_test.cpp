// The relay's data directory on a small memory file system that fills up
// (needs root to mount it; skipped otherwise): while the disk is full the
// inbound side answers with 4xx and stores nothing half written; once space
// returns it takes mail again.
#include <sys/mount.h>

#include "relay_fixture.h"

namespace {

using namespace relaytest;

// Results of one client "send" run: the number of OK lines and the FAIL
// lines.
struct Outcome {
  int ok = 0;
  std::vector<std::string> failures;
};

class FullDisk : public RelayFixture {
 protected:
  std::string mountPoint;
  bool mounted = false;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a memory file system";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3";
    char tmpl[] = "/tmp/mrdiskXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mountPoint = tmpl;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64m") != 0) {
      rmdir(mountPoint.c_str());
      GTEST_SKIP() << "cannot mount a memory file system here";
    }
    mounted = true;
    MakeDataDirectory(mountPoint + "/data");
    SetServerTasks("mailrelay Start Inbound Transport");
  }

  void TearDown() override {
    RelayFixture::TearDown();
    if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
    rmdir(mountPoint.c_str());
  }

  // Fills the file system with one file until a write fails.
  void Fill() {
    const int fd = open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 16, 'f');
    for (int i = 0; i < 100000; ++i) {
      if (write(fd, block.data(), block.size()) <= 0) break;
    }
    // The last bytes too.
    for (int i = 0; i < 100000; ++i) {
      if (write(fd, block.data(), 512) <= 0) break;
    }
    close(fd);
  }

  Outcome Send(const std::string& tag, int count) {
    Process p;
    p.Start(Client({"send", "127.0.0.1", std::to_string(port), std::to_string(count), tag, "0"}), log, true);
    Outcome o;
    std::string line;
    while (p.ReadLine(&line)) {
      if (line.rfind("OK", 0) == 0) ++o.ok;
      if (line.rfind("FAIL", 0) == 0) o.failures.push_back(line);
    }
    p.Wait(30);
    return o;
  }

  int StoredFrom(const std::string& tag) {
    int n = 0;
    for (const Stored& s : InboundQueue(dir)) {
      EXPECT_EQ(s.state, WQ_INB_NEW) << s.from;
      EXPECT_GT(s.bodySize, 2000u) << s.from;
      if (s.from.rfind(tag + "-", 0) == 0) ++n;
    }
    return n;
  }
};

TEST_F(FullDisk, FullDiskAnswers4xxStoresNothingHalfWrittenAndRecovers) {
  StartServer();
  ASSERT_EQ(Send("before", 2).ok, 2);

  Fill();
  const Outcome full = Send("full", 6);
  EXPECT_FALSE(full.failures.empty()) << "every message was taken on a full disk";
  for (const std::string& f : full.failures) EXPECT_NE(f.find("(4"), std::string::npos) << f;
  // What was taken was stored whole; what was refused was not stored.
  EXPECT_EQ(StoredFrom("full"), full.ok);

  ASSERT_EQ(unlink((mountPoint + "/filler").c_str()), 0);
  const Outcome after = Send("after", 3);
  EXPECT_EQ(after.ok, 3) << (after.failures.empty() ? "" : after.failures[0]);
  EXPECT_EQ(StoredFrom("after"), after.ok);
  EXPECT_EQ(StoredFrom("before"), 2);
}

}  // namespace
