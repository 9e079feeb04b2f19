// The converting tasks' check of the character set tables: a missing file
// is reported with the places searched, a damaged one with its name.
#include "charsvc_fixture.h"
#include "charsvc_task.h"

namespace {

using CharsetTablesTaskTest = CharsvcTest;

TEST_F(CharsetTablesTaskTest, MissingDamagedAndGoodTables) {
  const char* names[] = {"/nonexistent/krvcsx13.tlb", nullptr};
  ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  std::string text = MTACharsetTablesProblem();
  EXPECT_NE(text.find("were not found"), std::string::npos) << text;
  EXPECT_NE(text.find("/nonexistent/krvcsx13.tlb"), std::string::npos) << text;
  std::string path = install_bytes({1, 2, 3});
  text = MTACharsetTablesProblem();
  EXPECT_NE(text.find("damaged"), std::string::npos) << text;
  EXPECT_NE(text.find(path), std::string::npos) << text;
  install({tlbw::Table{}});
  EXPECT_EQ(MTACharsetTablesProblem(), "");
}

}  // namespace
