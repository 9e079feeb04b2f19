// The resource file built into the program directory, read through the
// module layer as the library reads it: every string id, the wording that
// other code relies on, the icons' record form, and a reproducible build.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dosmod_internal.h"
#include "rtstream.h"

namespace {

// Checks the string and icon resources through the resource calls, then runs the resource builder
// and compares its output with the installed file. The fixture takes the program directory from
// MAILRELAY_BIN and skips its tests when that is unset. Its two lookup helpers copy a resource out
// before freeing it, so the tests work on plain strings and vectors. The icon test walks each copy
// record by record.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WpcvsResTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("MAILRELAY_BIN");
    if (!bin) GTEST_SKIP() << "MAILRELAY_BIN not set";
    bin_ = bin;
    setenv("LD_LIBRARY_PATH", bin, 1);
    dosres::ResetForTest();
  }
  void TearDown() override { dosres::ResetForTest(); }
  std::string String(std::uint32_t id) {
    void* data = nullptr;
    if (DosGetResource(0, kResTypeString, id, &data) != 0) return "<absent>";
    std::string s = static_cast<char*>(data);
    DosFreeResource(data);
    return s;
  }
  // The size comes from a second query because the data pointer carries no length and icon bytes
  // may include zeros. A failed lookup gives an empty vector, which the icon test's size check
  // then reports.
  std::vector<BYTE> Icon(std::uint32_t id) {
    void* data = nullptr;
    std::uint32_t size = 0;
    if (DosGetResource(0, kResTypeRawData, id, &data) != 0 ||
        DosQueryResourceSize(0, kResTypeRawData, id, &size) != 0)
      return {};
    std::vector<BYTE> out(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    DosFreeResource(data);
    return out;
  }
  std::string bin_;
};

TEST_F(WpcvsResTest, EveryStringIsThereWithTheWordingOthersRelyOn) {
  for (std::uint32_t id = 0; id <= 71; ++id) EXPECT_NE(String(id), "<absent>") << id;
  // Together with the loop this pins the strings at 72, ids 0 to 71; adding one means moving both
  // bounds.
  EXPECT_EQ(String(72), "<absent>");
  EXPECT_EQ(String(0), "\r\n");
  EXPECT_EQ(String(70), "/");
  for (std::uint32_t prefix = 13; prefix <= 23; prefix += 2) EXPECT_LT(String(prefix).size(), 8u) << prefix;
  EXPECT_EQ(String(36), "bold");
  EXPECT_EQ(String(61), "<");
  EXPECT_EQ(String(62), ">");
  EXPECT_EQ(String(63), "/");
  EXPECT_EQ(String(64).size(), String(65).size());
  EXPECT_EQ(String(64).size(), String(66).size());
  EXPECT_EQ(String(67).size(), String(69).size());
}

TEST_F(WpcvsResTest, IconsAreBitmapRecordsWithoutTheHotspotEndByte) {
  for (std::uint32_t id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    std::vector<BYTE> icon = Icon(id);
    ASSERT_GT(icon.size(), 2u);
    for (BYTE b : icon) ASSERT_NE(b, 0xAA);
    std::size_t start = 0;
    if (id == 1) {
      // The word is stored low byte first: bytes 01 00 give 1 | (0 << 8) = 1. Record offsets below
      // count from behind it.
      ASSERT_EQ(icon[0] | (icon[1] << 8), 1) << "icon 1 starts with the data-type word";
      start = 2;
    }
    std::vector<WORD> keys;
    DWORD size = static_cast<DWORD>(icon.size() - start);
    for (DWORD at = 0; at < size;) {
      RT_RECORD rec;
      ASSERT_TRUE(RTRecordAt(icon.data() + start, size, at, &rec, nullptr));
      keys.push_back(rec.Key);
      if (rec.Key == RTSIG_BITMAP_HEADER) {
        std::vector<BYTE> host(RTHostLength(rec));
        RTRecordToHost(rec, host.data());
        RT_BITMAP_HEADER h;
        std::memcpy(&h, host.data(), sizeof h);
        EXPECT_EQ(h.Width, 16);
        EXPECT_EQ(h.Height, 16);
        EXPECT_EQ(h.BitsPerPixel, 1);
      }
      at = RTNextOffset(rec, size);
    }
    // Compares the whole list, so an extra, missing or reordered record fails too.
    EXPECT_EQ(keys, (std::vector<WORD>{RTSIG_BITMAP_HEADER, RTSIG_BITMAP_SEGMENT}));
  }
}

TEST_F(WpcvsResTest, TheSameSourceGivesTheSameBytes) {
  std::string tool = bin_ + "/../buildtools/mkwpcvsres";
  std::string source = std::string(MAILRELAY_TEST_SOURCE_DIR) + "/bodyconv/res/wpcvs.txt";
  // mkdtemp overwrites the X characters in place, so the template must be a writable array.
  char tmpl[] = "/tmp/wpcvsres.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string out = std::string(tmpl) + "/again.res";
  ASSERT_EQ(std::system((tool + " " + source + " " + out).c_str()), 0);
  // An EXPECT, so that a mismatch still reaches the clean-up below; there the file goes first
  // because rmdir needs an empty directory.
  EXPECT_EQ(ReadAll(out), ReadAll(bin_ + "/res/C/wpcvs.res"));
  std::remove(out.c_str());
  rmdir(tmpl);
}

}  // namespace
