// Data pipes: reads bounded by the count, line reading over memory and
// files with delimiters that straddle the read chunks, text up to a NUL,
// growth of memory write blocks, seeking and the end of the data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mtai18n.h"
#include "test_files.h"

namespace {

// The descriptor borrows the string's bytes without a copy, so the string must outlive it and stay
// unchanged. The const_cast is there because the field is not const; these descriptors are only
// read through.
MTAi18nDataDesc Memory(const std::string& s) {
  MTAi18nDataDesc d{};
  d.type = MTAI18N_DATA_MEMORY;
  d.size = static_cast<std::uint32_t>(s.size());
  d.data = const_cast<char*>(s.data());
  return d;
}

// mkstemp creates the file as well as the name, so the path exists, empty, and the caller has to
// remove it.
std::string TempPath() {
  char tmpl[] = "/tmp/i18npipeXXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

// Every line the reader gives until it gives none.
std::vector<std::string> Lines(MTAi18nDataDesc* d, const std::string& delimiter) {
  std::vector<std::string> lines;
  MTAi18nDataPipe* p = nullptr;
  EXPECT_EQ(MTAi18nDPOpen(d, &p), MTAi18nE_Success);
  // The bound stops the loop if the reader never reports an end.
  for (int guard = 0; guard < 10000; ++guard) {
    char* line = nullptr;
    // Preset to a value other than 0, so that a 0 must have come from the reader.
    std::uint32_t n = 99;
    EXPECT_EQ(MTAi18nDPReadNetLine(p, &line, delimiter.data(), static_cast<std::uint32_t>(delimiter.size()), &n),
              MTAi18nE_Success);
    // The end is told by a length of 0 with a null line, not by an error status, and there is
    // nothing to free then.
    if (n == 0) {
      EXPECT_EQ(line, nullptr);
      EXPECT_TRUE(MTAi18nDPFeof(p));
      break;
    }
    // The line carries a NUL that the length leaves out. This comparison holds only for data
    // without NUL bytes of its own.
    EXPECT_EQ(std::strlen(line), n);
    lines.emplace_back(line, n);
    // The reader allocates each line and the caller owns it.
    std::free(line);
  }
  MTAi18nDPClose(p);
  return lines;
}

}  // namespace

TEST(DataPipe, ReadCopiesAtMostOneLessThanTheCount) {
  std::string data = "abcdef";
  MTAi18nDataDesc d = Memory(data);
  MTAi18nDataPipe* p = nullptr;
  ASSERT_EQ(MTAi18nDPOpen(&d, &p), MTAi18nE_Success);
  // Filled with a marker so that any stray write shows: a count of 1 must not even store a NUL.
  char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(MTAi18nDPRead(buf, 0, p), 0u);  // a count of 0 copies nothing
  EXPECT_EQ(MTAi18nDPRead(buf, 1, p), 0u);
  EXPECT_EQ(buf[0], 'x');
  // A count of 4 gives 3 bytes and moves the position to 3; the count of 8 below is then limited
  // by the 3 bytes left.
  EXPECT_EQ(MTAi18nDPRead(buf, 4, p), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(MTAi18nDPFtell(p), 3u);
  EXPECT_FALSE(MTAi18nDPFeof(p));
  EXPECT_EQ(MTAi18nDPRead(buf, 8, p), 3u);
  // True as soon as the last byte is taken, unlike C's feof, which needs a read that fails first.
  EXPECT_TRUE(MTAi18nDPFeof(p));
  EXPECT_EQ(MTAi18nDPRead(buf, 8, p), 0u);
  MTAi18nDPClose(p);
}

// The cases share one pipe and build on each other. whence 0 counts from the start, 1 from the
// position, 2 from the end: 4, then 4+3=7, then 7-20 held at 0, 10-2=8, and both 50 and 10+5 held
// at 10. A position out of range is no error, but an unknown whence is.
TEST(DataPipe, SeekClampsMemoryPositions) {
  std::string data = "0123456789";
  MTAi18nDataDesc d = Memory(data);
  MTAi18nDataPipe* p = nullptr;
  ASSERT_EQ(MTAi18nDPOpen(&d, &p), MTAi18nE_Success);
  const struct {
    std::int32_t offset, whence;
    std::uint32_t at;
  } cases[] = {{4, 0, 4}, {3, 1, 7}, {-20, 1, 0}, {-2, 2, 8}, {50, 0, 10}, {5, 2, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(MTAi18nDPSeek(p, c.offset, c.whence), MTAi18nE_Success);
    EXPECT_EQ(MTAi18nDPFtell(p), c.at) << c.offset << " " << c.whence;
  }
  EXPECT_EQ(MTAi18nDPSeek(p, 0, 3), MTAi18nE_Unsupported);
  MTAi18nDPClose(p);

  MTAi18nDataDesc empty = Memory("");
  ASSERT_EQ(MTAi18nDPOpen(&empty, &p), MTAi18nE_Success);
  EXPECT_TRUE(MTAi18nDPFeof(p));  // always at the end
  MTAi18nDPClose(p);
}

TEST(DataPipe, BadDescriptorsAreRefused) {
  MTAi18nDataDesc noBlock{};
  // A size without a data pointer must be refused at opening, before a read could follow the null.
  noBlock.size = 5;
  // Starts non-null, so the check below shows that a failed open clears the caller's pointer.
  MTAi18nDataPipe* p = reinterpret_cast<MTAi18nDataPipe*>(1);
  EXPECT_EQ(MTAi18nDPOpen(&noBlock, &p), MTAi18nE_Unsupported);
  EXPECT_EQ(p, nullptr);
  MTAi18nDataDesc missing{};
  // For type 1 the data field is a path, not a block.
  missing.type = 1;
  missing.data = const_cast<char*>("/nonexistent/dir/file");
  EXPECT_EQ(MTAi18nDPOpen(&missing, &p), MTAi18nE_FileOpen);
  // Opening for writing creates no missing directories.
  EXPECT_EQ(MTAi18nDPWOpen(&missing, &p), MTAi18nE_FileOpen);
  EXPECT_EQ(MTAi18nDPOpen(nullptr, &p), MTAi18nE_Unsupported);
}

// The delimiter stays part of its line. An empty line is kept when data follows it, but lost at
// the very end: "ab\r\n\r\n" gives one line, while "\r\n\r\nab" gives three.
TEST(DataPipe, LinesEndAfterTheirDelimiter) {
  const struct {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"two lines", "ab\r\ncd\r\n", {"ab\r\n", "cd\r\n"}},
      {"last line without delimiter", "ab\r\nc", {"ab\r\n", "c"}},
      {"one byte after the last delimiter", "ab\r\ncd\r\nx", {"ab\r\n", "cd\r\n", "x"}},
      {"delimiter alone at the end is dropped", "ab\r\n\r\n", {"ab\r\n"}},
      {"empty lines inside are kept", "\r\n\r\nab", {"\r\n", "\r\n", "ab"}},
      {"bare CR and LF are text", "a\rb\nc\r\n", {"a\rb\nc\r\n"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    MTAi18nDataDesc d = Memory(c.data);
    EXPECT_EQ(Lines(&d, "\r\n"), c.lines) << c.name;
  }
}

// With 510 bytes of text the CR is the last byte of the first chunk and the LF the first of the
// second; 1021 does the same one chunk later. A reader that searches each chunk alone would miss
// both.
TEST(DataPipe, DelimitersStraddlingChunksAreFound) {
  // Lines around the 511-byte chunks, with the delimiter on every side of
  // a chunk boundary, in memory and in a file.
  for (std::size_t first : {508u, 509u, 510u, 511u, 512u, 1021u, 1022u, 2000u}) {
    // 700 bytes exceed a chunk, so the second line also has to be joined from pieces, starting at
    // an offset that is no multiple of 511.
    const std::string a(first, 'a'), b(700, 'b');
    const std::string data = a + "\r\n" + b + "\r\n" + "c";
    const std::vector<std::string> want = {a + "\r\n", b + "\r\n", "c"};
    MTAi18nDataDesc d = Memory(data);
    EXPECT_EQ(Lines(&d, "\r\n"), want) << first;

    const std::string path = TempPath();
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(data.data(), 1, data.size(), f);
      // Closing flushes the bytes, which the pipe then reads through its own opening of the path.
      std::fclose(f);
    }
    MTAi18nDataDesc fd{};
    fd.type = 1;
    fd.data = const_cast<char*>(path.c_str());
    EXPECT_EQ(Lines(&fd, "\r\n"), want) << "file " << first;
    std::remove(path.c_str());
  }
}

TEST(DataPipe, KMBCSLinesEndAtTheNul) {
  // The length is given because a plain literal would end at its first NUL: 3+1+3+1+1+5 is 14.
  const std::string data("one\0two\0\0three", 14);
  MTAi18nDataDesc d = Memory(data);
  MTAi18nDataPipe* p = nullptr;
  ASSERT_EQ(MTAi18nDPOpen(&d, &p), MTAi18nE_Success);
  std::vector<std::string> got;
  for (int guard = 0; guard < 10; ++guard) {
    char* line = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(MTAi18nDPReadKMBCSLine(p, &line, &n), MTAi18nE_Success);
    // The end is the null line, not a length of 0: two NULs in a row give an empty line with a
    // block of its own.
    if (line == nullptr) break;
    got.emplace_back(line, n);
    std::free(line);
  }
  // The last line ends with the data and needs no NUL.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "three"}));
  MTAi18nDPClose(p);
}

TEST(DataPipe, MemoryWriteBlocksGrowInKilobytes) {
  MTAi18nDataDesc d{};
  d.type = MTAI18N_DATA_MEMORY;
  char old[4] = "old";
  d.data = old;
  d.size = 3;
  MTAi18nDataPipe* p = nullptr;
  ASSERT_EQ(MTAi18nDPWOpen(&d, &p), MTAi18nE_Success);
  EXPECT_EQ(d.data, nullptr);  // reset, the old block left to its owner
  EXPECT_EQ(d.size, 0u);
  const std::string thousand(1000, 'x'), hundred(100, 'y');
  ASSERT_EQ(MTAi18nDPWrite(p, thousand.data(), 1000), MTAi18nE_Success);
  // The pipe's size is the room allocated, the descriptor's the bytes written. 1000 bytes fit in
  // 1024; 100 more make 1100 and take the room to 2048.
  EXPECT_EQ(p->size, 1024u);
  EXPECT_EQ(d.size, 1000u);
  ASSERT_EQ(MTAi18nDPWriteMem(p, hundred.data(), 100), MTAi18nE_Success);
  EXPECT_EQ(p->size, 2048u);
  EXPECT_EQ(d.size, 1100u);
  // Building the string without a length works only because the block is kept ended by a NUL
  // beyond the counted bytes.
  EXPECT_EQ(std::string(static_cast<char*>(d.data)), thousand + hundred);
  char buf[4];
  EXPECT_EQ(MTAi18nDPRead(buf, sizeof buf, p), 0u);  // a write pipe is not read
  EXPECT_EQ(MTAi18nDPSeek(p, 0, 0), MTAi18nE_Unsupported);
  MTAi18nDPWClose(p, 1);  // remove has no meaning for memory
  // Closing leaves the block to the caller, who reads the result from the descriptor and frees it.
  std::free(d.data);
}

TEST(DataPipe, FileWritePipesKeepOrRemoveTheirFile) {
  const std::string path = TempPath();
  for (int remove : {0, 1}) {
    MTAi18nDataDesc d{};
    d.type = 1;
    d.data = const_cast<char*>(path.c_str());
    MTAi18nDataPipe* p = nullptr;
    ASSERT_EQ(MTAi18nDPWOpen(&d, &p), MTAi18nE_Success);
    ASSERT_EQ(MTAi18nDPWrite(p, "hello", 5), MTAi18nE_Success);
    // In the second round the file already holds "hello", and 5 again shows that writing starts
    // over instead of appending.
    EXPECT_EQ(MTAi18nDPFtell(p), 5u);
    MTAi18nDPWClose(p, remove);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, remove == 0);
    if (!remove) {
      EXPECT_EQ(testsupport::ReadFile(path), "hello");
    }
  }
  std::remove(path.c_str());
}
