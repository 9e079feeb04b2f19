// wpSTRCpyXlateExt: counted and uncounted sources, buffers the library
// allocates and grows, files, and the detour through UCS-2 when no table
// joins the two charsets.
#include "xlate_fixture.h"

#include <cstring>
#include <fstream>

#include "csxlateext.h"

namespace {

TEST_F(XlateTest, ExtCountedEmptySourceDoesNothing) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  wptSTRXlateExtControlTag ctl{kExtCounted, 0, nullptr, nullptr};
  wpkSTRXlateExtReturnTag ret{};
  ret.status = 0xFFFF;
  std::uint32_t len = 0;
  char out[8];
  EXPECT_EQ(wpSTRCpyXlateExt(ucs2, kmbcs, out, sizeof out, "abc", &len, &ctl, nullptr, &ret), 0u);
  EXPECT_EQ(ret.status, 0u);
  EXPECT_EQ(ret.outputBytes, 0u);
}

// A counted source into a charset with a code converter (UTF-8): the
// converter stops at the count, though no NUL follows the source.
TEST_F(XlateTest, ExtCountedSourceIntoAConverterStopsAtTheCount) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), utf8 = Open(CSID_UTF8);
  const char16_t text[] = {u'a', u'b', u'c', u'x', u'y'};  // only "abc" is counted
  wptSTRXlateExtControlTag ctl{kExtCounted, 0, nullptr, nullptr};
  wpkSTRXlateExtReturnTag ret{};
  std::uint32_t len = 3 * sizeof(char16_t);
  char out[16];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(wpSTRCpyXlateExt(utf8, ucs2, out, sizeof out, reinterpret_cast<const char*>(text), &len, &ctl, nullptr,
                             &ret),
            0u);
  EXPECT_EQ(ret.outputBytes, 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(out[3], 0x5A);
}

TEST_F(XlateTest, ExtLibraryBufferIsSizedAndGrown) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  const std::string text(100, 'x');
  wptSTRXlateExtControlTag ctl{kExtLibraryBuffer, 0, nullptr, nullptr};
  wpkSTRXlateExtReturnTag ret{};
  std::uint32_t len = 0;
  EXPECT_EQ(wpSTRCpyXlateExt(ucs2, kmbcs, nullptr, 0, text.c_str(), &len, &ctl, nullptr, &ret), 0u);
  ASSERT_NE(ret.buffer, nullptr);
  EXPECT_NE(ret.status & kExtBufferHandedBack, 0u);
  EXPECT_EQ(ret.outputBytes, 202u);  // 100 units and the terminator
  EXPECT_EQ(ret.buffer[198], 'x');
  EXPECT_EQ(ret.buffer[200], 0);
  wpSTRMemFree(ret.buffer);
  // Japanese text needs more than the first estimate from KMBCS to UCS-2 only
  // when the estimate is short: a UCS-2 text into KMBCS grows as needed.
  std::vector<std::uint8_t> wide;
  for (int i = 0; i < 50; ++i) wide.insert(wide.end(), {0x00, 0x05});  // U+0500, no national set holds it
  wide.insert(wide.end(), {0, 0});
  ret = {};
  len = 0;
  EXPECT_EQ(wpSTRCpyXlateExt(kmbcs, ucs2, nullptr, 0, reinterpret_cast<const char*>(wide.data()), &len, &ctl, nullptr, &ret), 0u);
  ASSERT_NE(ret.buffer, nullptr);
  EXPECT_EQ(ret.outputBytes, 151u);
  wpSTRMemFree(ret.buffer);
}

TEST_F(XlateTest, ExtFixedBufferReportsWhatItNeeds) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  wptSTRXlateExtControlTag ctl{0, 0, nullptr, nullptr};
  wpkSTRXlateExtReturnTag ret{};
  std::uint32_t len = 0;
  char out[6 + 8];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(wpSTRCpyXlateExt(ucs2, kmbcs, out, 6, "abcdef", &len, &ctl, nullptr, &ret), 0u);
  EXPECT_NE(ret.status & kExtNoOutputMemory, 0u);
  EXPECT_EQ(ret.outputBytes, 12u);
  for (int i = 6; i < 14; ++i) EXPECT_EQ(out[i], 0x5A);
}

TEST_F(XlateTest, ExtFiles) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), kmbcs = Open(CSID_KMBCS);
  const std::string in = ::testing::TempDir() + "/xlate_ext_in.txt", outName = ::testing::TempDir() + "/xlate_ext_out.txt";
  std::ofstream(in) << "hello";
  wptSTRXlateExtControlTag ctl{kExtSourceFile | kExtOutputFile | kExtCounted, 0, in.c_str(), outName.c_str()};
  wpkSTRXlateExtReturnTag ret{};
  std::uint32_t len = 0;
  EXPECT_EQ(wpSTRCpyXlateExt(ucs2, kmbcs, nullptr, 0, nullptr, &len, &ctl, nullptr, &ret), 0u);
  std::ifstream f(outName, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, std::string("h\0e\0l\0l\0o\0", 10));
  ctl.sourceFile = "/nonexistent/xlate_ext";
  ret = {};
  EXPECT_EQ(wpSTRCpyXlateExt(ucs2, kmbcs, nullptr, 0, nullptr, &len, &ctl, nullptr, &ret), 0x607u);
  EXPECT_NE(ret.status & kExtSourceFileFailed, 0u);
  std::remove(in.c_str());
  std::remove(outName.c_str());
}

// UTF-8 and KMBCS share no table: the text goes through UCS-2.
TEST_F(XlateTest, ExtGoesThroughUnicode) {
  const wpSTRSession utf8 = Open(CSID_UTF8), kmbcs = Open(CSID_KMBCS, "JPja");
  wptSTRXlateExtControlTag ctl{kExtLibraryBuffer | kExtSubstitute, 0, nullptr, nullptr};
  wpkSTRXlateExtReturnTag ret{};
  std::uint32_t len = 0;
  EXPECT_EQ(wpSTRCpyXlateExt(kmbcs, utf8, nullptr, 0, "a\xC3\xA9\xE6\x97\xA5", &len, &ctl, nullptr, &ret), 0u);
  ASSERT_NE(ret.buffer, nullptr);
  EXPECT_EQ(std::string(ret.buffer), std::string("a\x82\x10\x93\xFA"));
  EXPECT_EQ(ret.sourceBytes, 6u);
  wpSTRMemFree(ret.buffer);
  ret = {};
  ctl.flags = kExtLibraryBuffer | kExtNoUnicodeDetour;
  EXPECT_EQ(wpSTRCpyXlateExt(kmbcs, utf8, nullptr, 0, "a", &len, &ctl, nullptr, &ret), 0x60Cu);
}

TEST_F(XlateTest, ExtCountedSourceEndsAtItsCountInCodeConverters) {
  // The code converters of ISO-2022-JP, EUC-JP and ISO-2022-KR read a
  // counted source only up to its count, never up to a NUL behind it.
  const wpSTRSession ucs2 = Open(CSID_UCS2);
  for (std::uint16_t charset : {CSID_ISO2022JP, CSID_EUCJP_JA, CSID_ISO2022KR}) {
    const wpSTRSession from = Open(charset);
    wptSTRXlateExtControlTag ctl{kExtCounted | kExtSubstitute, 0, nullptr, nullptr};
    wpkSTRXlateExtReturnTag ret{};
    std::uint32_t len = 2;
    char out[16];
    EXPECT_EQ(wpSTRCpyXlateExt(ucs2, from, out, sizeof out, "ABC", &len, &ctl, nullptr, &ret), 0u) << charset;
    EXPECT_EQ(ret.outputBytes, 4u) << charset;
    EXPECT_EQ(std::string(out, 4), std::string("A\0B\0", 4)) << charset;
  }
}

}  // namespace
