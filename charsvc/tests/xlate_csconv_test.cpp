// csconv, the command-line converter: conversions through the library both
// ways, and an unconvertible character named by its byte offset.
#include "xlate_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

struct CsconvRun {
  int exitCode;
  std::string out;
};

CsconvRun Csconv(const std::string& from, const std::string& to, const std::string& input) {
  // A file of its own: the tests run in parallel.
  char name[] = "/tmp/csconv_in_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {-1, "no temporary file"};
  close(fd);
  const std::string in = name;
  std::ofstream(in, std::ios::binary) << input;
  const char* bin = std::getenv("MAILRELAY_BIN");
  const std::string command = "LD_LIBRARY_PATH=" + std::string(bin) + " " + std::string(bin) + "/csconv -f " + from +
                              " -t " + to + " " + in + " 2>&1";
  CsconvRun r{-1, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    int c;
    while ((c = std::fgetc(pipe)) != EOF) r.out += static_cast<char>(c);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(in.c_str());
  return r;
}

TEST_F(XlateTest, CsconvConvertsBothWays) {
  const std::string utf8 = "abc \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E x";
  const CsconvRun jis = Csconv("utf-8", "iso-2022-jp", utf8);
  EXPECT_EQ(jis.exitCode, 0) << jis.out;
  EXPECT_EQ(jis.out, "abc \x1b$BF|K\\8l\x1b(B x");
  const CsconvRun back = Csconv("iso-2022-jp", "utf-8", jis.out);
  EXPECT_EQ(back.exitCode, 0) << back.out;
  EXPECT_EQ(back.out, utf8);
  const CsconvRun kmbcs = Csconv("ISO-8859-1", "kmbcs", "caf\xE9");
  EXPECT_EQ(kmbcs.out, "caf\x82");
}

TEST_F(XlateTest, CsconvNamesTheOffsetOfAnUnconvertibleCharacter) {
  const CsconvRun r = Csconv("utf-8", "us-ascii", "abc\xC3\xA9z");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("byte offset 3"), std::string::npos) << r.out;
  const CsconvRun koi = Csconv("iso-8859-1", "koi8-r", "ab\xE9");
  EXPECT_EQ(koi.exitCode, 1);
  EXPECT_NE(koi.out.find("byte offset 2"), std::string::npos) << koi.out;
  EXPECT_EQ(Csconv("utf-8", "no-such-charset", "x").exitCode, 2);
}

}  // namespace
