// The module and resource layer: finding the library along
// LD_LIBRARY_PATH, resource files written by hand (string blocks, a block
// with fewer strings than slots, raw data), string escapes, and loading
// libraries by name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "charsets.h"
#include "dosmod_internal.h"

namespace {

namespace fs = std::filesystem;

// Low byte first: 0x0102 is written as 02 01. Bits above the sixteenth are lost.
void Put16(std::vector<char>& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Writes a 12-byte header and then the data: type and name, each a 16-bit number after an 0xFF
// byte, one zero word, and the size as two words, low one first. The high word is fixed at 0, so
// the data must be shorter than 65536 bytes.
void PutRecord(std::vector<char>& out, unsigned type, unsigned name, const std::string& data) {
  out.push_back(static_cast<char>(0xFF));
  Put16(out, type);
  out.push_back(static_cast<char>(0xFF));
  Put16(out, name);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(data.size()));
  Put16(out, 0);
  out.insert(out.end(), data.begin(), data.end());
}

// Puts a length byte before each text and no NUL after it, so a text may have at most 255 bytes.
// An empty text is a single 0 byte and still takes up a slot.
std::string Strings(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) out += static_cast<char>(t.size()) + t;
  return out;
}

// Gives each test its own directory and a fresh module layer. LD_LIBRARY_PATH belongs to the whole
// process, so it is saved before a test and put back after it.
class DosResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dosrestest.XXXXXX";
    // mkdtemp creates the directory and writes its real name over the X's, so the template must be
    // a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("LD_LIBRARY_PATH");
    // Copied because a later setenv may make the pointer from getenv invalid. hadPath_ remembers
    // separately whether the variable existed, as unset and empty are restored differently.
    saved_ = old ? old : "";
    hadPath_ = old != nullptr;
    dosres::ResetForTest();
  }
  void TearDown() override {
    dosres::ResetForTest();
    if (hadPath_)
      setenv("LD_LIBRARY_PATH", saved_.c_str(), 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    std::error_code ec;
    // The error code overload does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(dir_, ec);
  }
  // A directory that looks like a program directory: a file named like the
  // library and, when given, a resource file.
  void MakeLibraryDir(const std::string& dir, const std::vector<char>* resources) {
    fs::create_directories(dir + "/res/C");
    // The search goes by the file name, so text will do as content. Without resources, res/C is
    // created but stays empty.
    std::ofstream(dir + "/libbodyconv.so") << "not really a library";
    if (resources) {
      std::ofstream out(dir + "/res/C/wpcvs.res", std::ios::binary);
      out.write(resources->data(), static_cast<std::streamsize>(resources->size()));
    }
  }
  // Returns "<absent>" for a failed request, which keeps a missing string apart from an empty one.
  // The text is copied before the resource is freed.
  std::string GetString(std::uint32_t id) {
    void* data = nullptr;
    if (DosGetResource(0, kResTypeString, id, &data) != 0) return "<absent>";
    std::string s = static_cast<char*>(data);
    DosFreeResource(data);
    return s;
  }
  std::string dir_, saved_;
  bool hadPath_ = false;
};

TEST_F(DosResTest, TheLibraryIsFoundAlongLdLibraryPathAndItsBlocksServeTheirIds) {
  std::vector<char> file;
  std::vector<std::string> first;
  std::string block1;
  // Sixteen strings of three characters fill block 1: "s10" for the first ten ids and "s11" for
  // the other six.
  for (int i = 0; i < 16; ++i) block1 += static_cast<char>(3) + ("s" + std::to_string(100 + i)).substr(0, 3);
  PutRecord(file, 6, 1, block1);
  // Blocks hold 16 ids, so id n is in block n / 16 + 1 at slot n % 16: id 18 is slot 2 of block 2,
  // "eighteen". Id 19 would be slot 3, which this block lacks, and id 40 belongs to block 3, which
  // the file does not have as strings.
  PutRecord(file, 6, 2, Strings({"sixteen", "", "eighteen"}));  // fewer strings than slots
  // The length is given because the data holds a zero byte, where a plain literal would end.
  PutRecord(file, 10, 3, std::string("\x01\x00\x81\x02", 4));
  MakeLibraryDir(dir_ + "/b", &file);
  fs::create_directories(dir_ + "/a");
  // The first directory has no library, so the search has to go on to the second.
  setenv("LD_LIBRARY_PATH", (dir_ + "/a:" + dir_ + "/b").c_str(), 1);
  std::uint16_t h = 99;
  ASSERT_EQ(DosQueryModuleHandle(kResCVSDLLName, &h), 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(GetString(5), "s10") << "block 1";
  EXPECT_EQ(GetString(16), "sixteen") << "block 2";
  EXPECT_EQ(GetString(17), "") << "an empty string is there";
  EXPECT_EQ(GetString(18), "eighteen");
  EXPECT_EQ(GetString(19), "<absent>") << "a slot the block does not fill";
  EXPECT_EQ(GetString(40), "<absent>");
  std::uint32_t size = 0;
  EXPECT_EQ(DosQueryResourceSize(0, kResTypeString, 16, &size), 0);
  // The seven letters of "sixteen", without the length byte and without a closing NUL.
  EXPECT_EQ(size, 7u);
  void* icon = nullptr;
  ASSERT_EQ(DosGetResource(0, kResTypeRawData, 3, &icon), 0);
  EXPECT_EQ(std::memcmp(icon, "\x01\x00\x81\x02", 4), 0);
  DosFreeResource(icon);
  EXPECT_EQ(DosQueryResourceSize(0, kResTypeRawData, 3, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_NE(DosGetResource(0, kResTypeRawData, 4, &icon), 0);
  EXPECT_EQ(icon, nullptr);
}

TEST_F(DosResTest, ResourceFilesThatAreNotWholeAreRefusedOrBounded) {
  std::vector<char> file;
  // A block whose last string claims more bytes than the block holds.
  PutRecord(file, 6, 1, std::string("\x02ok\x09short", 8));
  // Raw data whose size runs past the end of the file.
  std::vector<char> cut = file;
  // The header is written by hand because PutRecord would put in the true size. It claims
  // 0xFFFFFFFF bytes and none follow; the sound record before it does not save the file from being
  // refused.
  cut.push_back(static_cast<char>(0xFF));
  Put16(cut, 10);
  cut.push_back(static_cast<char>(0xFF));
  Put16(cut, 1);
  Put16(cut, 0);
  Put16(cut, 0xFFFF);
  Put16(cut, 0xFFFF);
  MakeLibraryDir(dir_ + "/lib", &file);
  setenv("LD_LIBRARY_PATH", (dir_ + "/lib").c_str(), 1);
  // The damage stays within its slot: the first string is whole and is served, while the second
  // claims nine bytes with four left in the block.
  EXPECT_EQ(GetString(0), "ok");
  EXPECT_EQ(GetString(1), "<absent>") << "not whole within its block";

  std::vector<dosres::Resource> read;
  std::string cutPath = dir_ + "/cut.res";
  std::ofstream(cutPath, std::ios::binary).write(cut.data(), static_cast<std::streamsize>(cut.size()));
  EXPECT_FALSE(dosres::ReadResourceFile(cutPath, &read));
  EXPECT_FALSE(dosres::ReadResourceFile(dir_ + "/missing.res", &read));
}

TEST_F(DosResTest, WithoutTheLibraryOrItsFileNoResourceIsFound) {
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(GetString(0), "<absent>");
  // Forgets the search made without a path, so that the next request looks along the new one.
  dosres::ResetForTest();
  MakeLibraryDir(dir_ + "/nores", nullptr);
  setenv("LD_LIBRARY_PATH", (dir_ + "/nores").c_str(), 1);
  EXPECT_EQ(GetString(0), "<absent>");
  // The file is looked for again at the next request.
  std::vector<char> file;
  PutRecord(file, 6, 1, Strings({"late"}));
  // There is no reset before the next request: a resource file that was missing once must not be
  // remembered as missing.
  std::ofstream(dir_ + "/nores/res/C/wpcvs.res", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  EXPECT_EQ(GetString(0), "late");
}

TEST(DosResEscapes, EscapesAreResolved) {
  struct {
    std::string in, out;
  } cases[] = {
      {"One\\nTwo", "One\nTwo"},   {"a\\r\\n", "a\r\n"},   {"\\t\\b", "\t\b"},  {"\\\\", "\\"},
      {"\\0x41", "A"},             {"\\0X4a!", "J!"},      {"\\101", "A"},      {"\\0101", "A"},
      {"\\q", "q"},                {"end\\", "end\\"},     {"plain", "plain"},  {"\\0x", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    // Works in place and returns the new length, so just the first n bytes count. Hexadecimal 41
    // and octal 101 both give 65, 'A'. An unknown escape loses its backslash, a lone one at the
    // end stays, and "\0x" without digits gives one zero byte, hence the expected string built
    // with a length.
    std::uint32_t n = dosres::ResolveEscapes(t.data(), static_cast<std::uint32_t>(t.size()));
    EXPECT_EQ(t.substr(0, n), c.out) << c.in;
  }
}

TEST_F(DosResTest, LibrariesAreLoadedByNameAndFreed) {
  char error[50] = "";
  std::uint16_t h = 0;
  EXPECT_EQ(DosLoadModule(error, sizeof error, "libnosuchthing.so", &h), -1);
  EXPECT_STREQ(error, "Load Failed:");
  ASSERT_EQ(DosLoadModule(error, sizeof error, "libm.so.6", &h), 0);
  // Handle 0 stands for the library itself, so loaded modules are numbered from 1.
  EXPECT_GE(h, 1);
  void* cosine = nullptr;
  EXPECT_EQ(DosQueryProcAddr(h, 0, "cos", &cosine), 0);
  EXPECT_NE(cosine, nullptr);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "no_such_entry", &cosine), -1);
  // The pointer still held the address of "cos", so this shows that a failed lookup clears it.
  EXPECT_EQ(cosine, nullptr);
  std::uint16_t found = 0;
  EXPECT_EQ(DosQueryModuleHandle("libm.so.6", &found), 0);
  EXPECT_EQ(found, h);
  EXPECT_EQ(DosFreeModule(0), 0) << "the library itself stays";
  EXPECT_EQ(DosFreeModule(h), 0);
  EXPECT_EQ(DosFreeModule(h), -1) << "slot emptied";
  EXPECT_EQ(DosFreeModule(500), -1);
  // Once freed, the module can't be found by its name either.
  EXPECT_EQ(DosQueryModuleHandle("libm.so.6", &found), -1);
  std::uint16_t cp = 0;
  EXPECT_EQ(DosGetCP(&cp), 0);
  EXPECT_EQ(cp, CSID_ASCII);
}

}  // namespace
