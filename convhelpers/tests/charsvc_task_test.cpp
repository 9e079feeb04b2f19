// The converting tasks' check of the character set tables: a missing file
// is reported with the places searched, a damaged one with its name, and
// the check logs the reason as an event of the task.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ch_task_fixture.h"
#include "charsvc_task.h"
#include "cstlb.h"

namespace {

class CharsetTablesTaskTest : public CHTaskTest {
 protected:
  void TearDown() override {
    wpSTRIResetTLBForTests();
    CHTaskTest::TearDown();
  }
  // Makes `path` the only place the tables are looked for.
  static void UseTables(const std::string& path) {
    const char* names[] = {path.c_str(), nullptr};
    wpSTRIResetTLBForTests();
    ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  }
  // A file of three bytes where the tables should be.
  std::string DamagedTables() const {
    const std::string path = dir + "/krvcsx13.tlb";
    std::ofstream(path, std::ios::binary) << "\x01\x02\x03";
    return path;
  }
};

}  // namespace

TEST_F(CharsetTablesTaskTest, MissingDamagedAndGoodTables) {
  UseTables("/nonexistent/krvcsx13.tlb");
  std::string text = MTACharsetTablesProblem();
  EXPECT_NE(text.find("were not found"), std::string::npos) << text;
  EXPECT_NE(text.find("/nonexistent/krvcsx13.tlb"), std::string::npos) << text;

  const std::string damaged = DamagedTables();
  UseTables(damaged);
  text = MTACharsetTablesProblem();
  EXPECT_NE(text.find("damaged"), std::string::npos) << text;
  EXPECT_NE(text.find(damaged), std::string::npos) << text;

  const char* bin = std::getenv("MAILRELAY_BIN");
  ASSERT_NE(bin, nullptr);
  UseTables(std::string(bin) + "/krvcsx13.tlb");
  EXPECT_EQ(MTACharsetTablesProblem(), "");
}

TEST_F(CharsetTablesTaskTest, CheckLogsWhyTheTablesAreUnusable) {
  const std::string damaged = DamagedTables();
  UseTables(damaged);
  EXPECT_EQ(MTACheckCharsetTables(task), wpkSTRNoTable);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("damaged"), std::string::npos) << log;
  EXPECT_NE(log.find(damaged), std::string::npos) << log;

  const char* bin = std::getenv("MAILRELAY_BIN");
  ASSERT_NE(bin, nullptr);
  UseTables(std::string(bin) + "/krvcsx13.tlb");
  EXPECT_EQ(MTACheckCharsetTables(task), wpkSTRSuccess);
}
