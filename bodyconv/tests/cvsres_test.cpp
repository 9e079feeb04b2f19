// The session's texts and icons: slots of the ids, loading the built
// resource file, and a resource file that lacks a string.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cvsres.h"
#include "dosmod_internal.h"

namespace {

TEST(CvsRes, IdsHaveTheirSlots) {
  EXPECT_EQ(cvsResourceStrSlot(0), 0);
  EXPECT_EQ(cvsResourceStrSlot(45), 45);
  // Ids and slots part ways here: id 55 lies in slot 46, while id 46 lies in slot 60, so a table
  // indexed by the bare id would return the wrong text.
  EXPECT_EQ(cvsResourceStrSlot(55), 46);
  EXPECT_EQ(cvsResourceStrSlot(46), 60);
  EXPECT_EQ(cvsResourceStrSlot(71), 71);
  EXPECT_EQ(cvsResourceStrSlot(72), -1);
  EXPECT_EQ(cvsResourceStrSlot(kResListEnd), -1);
  EXPECT_EQ(cvsResourceIconSlot(3), 2);
  EXPECT_EQ(cvsResourceIconSlot(4), -1);
}

// The tests redirect LD_LIBRARY_PATH, which belongs to the whole process, so the fixture saves it
// and puts it back, resetting the resource module before and after each test.
class CvsResFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("LD_LIBRARY_PATH");
    // Kept apart from the value because an unset variable and an empty one both save as an empty
    // string, yet must be restored differently.
    hadPath_ = old != nullptr;
    saved_ = old ? old : "";
    dosres::ResetForTest();
  }
  void TearDown() override {
    dosres::ResetForTest();
    if (hadPath_)
      setenv("LD_LIBRARY_PATH", saved_.c_str(), 1);
    else
      unsetenv("LD_LIBRARY_PATH");
  }
  bool hadPath_ = false;
  std::string saved_;
};

TEST_F(CvsResFileTest, TheBuiltFileLoadsEveryStringAndIcon) {
  const char* bin = std::getenv("MAILRELAY_BIN");
  if (!bin) GTEST_SKIP() << "MAILRELAY_BIN not set";
  setenv("LD_LIBRARY_PATH", bin, 1);
  cvsResourceTable table;
  ASSERT_EQ(cvsResourceTableLoad(&table), wpkCVSOK);
  EXPECT_EQ(table.strings.size(), kResStringCount);
  EXPECT_EQ(table.icons.size(), kResIconCount);
  const std::u16string* text = nullptr;
  ASSERT_EQ(cvsResourceTableString(table, 0, &text), wpkCVSOK);
  EXPECT_EQ(*text, u"\r\n");
  ASSERT_EQ(cvsResourceTableString(table, 46, &text), wpkCVSOK);
  EXPECT_EQ(*text, u"white") << "string 46 of the file, kept in slot 60";
  ASSERT_EQ(cvsResourceTableString(table, 11, &text), wpkCVSOK);
  EXPECT_EQ(*text, u"") << "an empty string stays empty";
  EXPECT_EQ(cvsResourceTableString(table, 72, &text), wpkCVSFailed);
  const std::vector<std::uint8_t>* icon = nullptr;
  ASSERT_EQ(cvsResourceTableIcon(table, 1, &icon), wpkCVSOK);
  EXPECT_EQ((*icon)[0], 1);
  EXPECT_EQ(cvsResourceTableIcon(table, 4, &icon), wpkCVSFailed);
}

// A load that fails must leave the caller's table as it was, which the entry put in beforehand
// shows.
TEST_F(CvsResFileTest, AFileWithoutStringSeventyOneLoadsNothing) {
  char tmpl[] = "/tmp/cvsres.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/res/C");
  std::ofstream(dir + "/libbodyconv.so") << "x";
  // Blocks 1 to 4 whole, block 5 with strings 64 to 70 only; no icons.
  std::vector<char> file;
  // Four blocks of 16 cover strings 0 to 63 and the 7 of block 5 cover 64 to 70, so 71 is the
  // first one lacking.
  for (int block = 1; block <= 5; ++block) {
    std::string data;
    int count = block < 5 ? 16 : 7;
    // Each string is a length byte of 1 and one character, so a full block has 32 bytes and the
    // last 14.
    for (int i = 0; i < count; ++i) data += std::string(1, '\x01') + "s";
    // The length is a little-endian 32-bit field; filling its low byte is enough, as no block
    // exceeds 32 bytes.
    const char head[] = {'\xFF', 6, 0, '\xFF', static_cast<char>(block), 0, 0, 0,
                         static_cast<char>(data.size()), 0, 0, 0};
    file.insert(file.end(), head, head + sizeof head);
    file.insert(file.end(), data.begin(), data.end());
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load reads it.
  std::ofstream(dir + "/res/C/wpcvs.res", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
  cvsResourceTable table;
  table.strings.push_back(u"untouched");
  EXPECT_EQ(cvsResourceTableLoad(&table), wpkCVSFailed);
  ASSERT_EQ(table.strings.size(), 1u);
  EXPECT_EQ(table.strings[0], u"untouched");
  std::filesystem::remove_all(dir);
}

}  // namespace
