// csconv, the command-line converter: conversions through the library both
// ways, as iconv converts (NULs, texts many blocks long with characters and
// escape sequences across the block ends), what cannot be converted named
// by its byte offset with a failing exit status, the system's reason for a
// file it cannot read, and the table library found beside the program.
#include "xlate_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

struct CsconvRun {
  int exitCode;
  std::string out;
};

// Runs a shell command; its standard output (and error, with 2>&1 in it).
CsconvRun RunCommand(const std::string& command) {
  CsconvRun r{-1, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

// A temporary file holding text, removed with the object: the tests run in
// parallel.
struct InputFile {
  std::string name;
  explicit InputFile(const std::string& text) {
    char pattern[] = "/tmp/csconv_in_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    name = pattern;
    std::ofstream(name, std::ios::binary) << text;
  }
  ~InputFile() { std::remove(name.c_str()); }
};

std::string Bin() {
  const char* bin = std::getenv("MAILRELAY_BIN");
  return bin != nullptr ? bin : ".";
}

// csconv over the input (its messages after its output).
CsconvRun Csconv(const std::string& from, const std::string& to, const std::string& input) {
  const InputFile in(input);
  return RunCommand("LD_LIBRARY_PATH=" + Bin() + " " + Bin() + "/csconv -f " + from + " -t " + to + " " + in.name +
                    " 2>&1");
}

// iconv over the input; its output only.
CsconvRun Iconv(const std::string& from, const std::string& to, const std::string& input) {
  const InputFile in(input);
  return RunCommand("iconv -f " + from + " -t " + to + " " + in.name + " 2>/dev/null");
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

// Every MIME name and alias of the charset registry names its charset, in
// any case; each converts a text as iconv's own name for it does.
TEST_F(XlateTest, CsconvTakesTheRegistrysAliases) {
  struct Case {
    const char* alias;
    const char* iconv;
    std::string utf8;
  };
  const Case cases[] = {
      {"latin1", "ISO-8859-1", "caf\xC3\xA9"},
      {"L1", "ISO-8859-1", "caf\xC3\xA9"},
      {"cp819", "ISO-8859-1", "caf\xC3\xA9"},
      {"cp936", "GBK", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"x-gbk", "GBK", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"x-sjis", "CP932", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"cseuckr", "EUC-KR", "\xED\x95\x9C"},
      {"latin-9", "ISO-8859-15", "\xE2\x82\xAC"},
      {"cp1252", "CP1252", "\xE2\x82\xAC"},
      {"Windows-1251", "CP1251", "\xD0\x96"},
      {"cskoi8r", "KOI8-R", "\xD0\x96"},
  };
  for (const Case& c : cases) {
    const CsconvRun ours = Csconv("utf-8", c.alias, c.utf8);
    EXPECT_EQ(ours.exitCode, 0) << c.alias << ": " << ours.out;
    EXPECT_EQ(ours.out, Iconv("UTF-8", c.iconv, c.utf8).out) << c.alias;
    const CsconvRun back = Csconv(c.alias, "utf-8", ours.out);
    EXPECT_EQ(back.out, c.utf8) << c.alias;
  }
}

// Names as csconv and iconv spell them.
struct Charset {
  const char* ours;
  const char* iconv;
};
const Charset kJis{"iso-2022-jp", "ISO-2022-JP"}, kEucJp{"euc-jp", "EUC-JP"}, kSjis{"shift_jis", "CP932"},
    kKr{"iso-2022-kr", "ISO-2022-KR"}, kUtf7{"utf-7", "UTF-7"}, kUcs2{"ucs-2", "UCS-2LE"};

// NULs are characters like the others, for the converters that end a text
// at one too: csconv writes what iconv writes, or what iconv reads back.
TEST_F(XlateTest, CsconvConvertsNulsAsIconv) {
  using namespace std::string_literals;
  const std::string japanese = "ab\0cd\n\xE6\x97\xA5\0\xE6\x9C\xAC x\0"s;
  const std::string korean = "ab\0cd\n\xEA\xB0\x80\0\xEA\xB0\x81 x\0"s;
  struct Case {
    Charset charset;
    std::string utf8;
  } cases[] = {{kJis, japanese}, {kEucJp, japanese}, {kSjis, japanese}, {kKr, korean}, {kUtf7, japanese}};
  for (const Case& c : cases) {
    const CsconvRun encoded = Csconv("utf-8", c.charset.ours, c.utf8);
    EXPECT_EQ(encoded.exitCode, 0) << c.charset.ours << ": " << encoded.out;
    EXPECT_EQ(Iconv(c.charset.iconv, "UTF-8", encoded.out).out, c.utf8) << c.charset.ours;
    const std::string theirs = Iconv("UTF-8", c.charset.iconv, c.utf8).out;
    const CsconvRun decoded = Csconv(c.charset.ours, "utf-8", theirs);
    EXPECT_EQ(decoded.exitCode, 0) << c.charset.ours << ": " << decoded.out;
    EXPECT_EQ(decoded.out, c.utf8) << c.charset.ours;
  }
  const CsconvRun jis = Csconv("iso-2022-jp", "utf-8", "ab\0cd\n"s);
  EXPECT_EQ(jis.out, "ab\0cd\n"s);
}

// Texts of many blocks (csconv reads 64 KiB at a time and translates 32 KiB
// blocks) whose multi-byte characters, escape sequences and NULs fall on
// every side of the block ends come out as iconv has them.
TEST_F(XlateTest, CsconvConvertsLongTextsAsIconv) {
  using namespace std::string_literals;
  std::string japanese, korean, chinese, cyrillic, latin;
  for (int i = 0; japanese.size() < 200 * 1024; ++i) {
    const std::string pad(static_cast<std::size_t>(i % 7), 'x');
    const std::string nul = i % 5 == 0 ? "\0"s : ""s;
    japanese += pad + "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E " + std::to_string(i) + nul +
                "\xE3\x81\x8B\xE3\x81\xAA" + (i % 3 ? " " : "\n");
    korean += pad + "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 " + std::to_string(i) + nul + (i % 3 ? " " : "\n");
    chinese += pad + "\xE4\xB8\xAD\xE6\x96\x87 " + std::to_string(i) + nul + (i % 3 ? " " : "\n");
    cyrillic += pad + "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 " + std::to_string(i) + nul + (i % 3 ? " " : "\n");
    latin += pad + "caf\xC3\xA9 na\xC3\xAFve " + std::to_string(i) + nul + (i % 3 ? " " : "\n");
  }
  // The table charsets into UTF-8 take their characters in one pass up to
  // each NUL and block end, the rest in two.
  const Charset gbk{"gbk", "GBK"}, big5{"big5", "BIG5"}, cp949{"euc-kr", "CP949"}, koi8r{"koi8-r", "KOI8-R"},
      latin1{"iso-8859-1", "ISO-8859-1"};
  struct Case {
    Charset charset;
    const std::string& utf8;
  } cases[] = {{kJis, japanese}, {kEucJp, japanese}, {kSjis, japanese}, {kUcs2, japanese}, {kUtf7, japanese},
               {kKr, korean},    {cp949, korean},   {gbk, chinese},    {big5, chinese},   {koi8r, cyrillic},
               {latin1, latin}};
  for (const Case& c : cases) {
    const CsconvRun encoded = Csconv("utf-8", c.charset.ours, c.utf8);
    EXPECT_EQ(encoded.exitCode, 0) << c.charset.ours << ": " << encoded.out.substr(encoded.out.size() - 200);
    EXPECT_TRUE(Iconv(c.charset.iconv, "UTF-8", encoded.out).out == c.utf8) << c.charset.ours << " encoded";
    const CsconvRun decoded = Csconv(c.charset.ours, "utf-8", Iconv("UTF-8", c.charset.iconv, c.utf8).out);
    EXPECT_EQ(decoded.exitCode, 0) << c.charset.ours;
    EXPECT_TRUE(decoded.out == c.utf8) << c.charset.ours << " decoded, " << decoded.out.size() << " of "
                                       << c.utf8.size() << " bytes";
  }
}

// What cannot be converted fails the run and names its offset, also in the
// last block of a long text; the blocks before it have been written.
TEST_F(XlateTest, CsconvFailsAtWhatItCannotConvert) {
  using namespace std::string_literals;
  const std::string lines = [] {
    std::string t;
    for (int i = 0; t.size() < 100 * 1024; ++i) t += "line " + std::to_string(i) + "\n";
    return t;
  }();
  struct Case {
    const char* from;
    const char* to;
    std::string input;
    std::string message;
  } cases[] = {
      {"utf-8", "utf-8", "a\xFF" "b", "at byte offset 1"},
      {"utf-8", "ucs-2", "a\xF0\x9F\x98\x80", "at byte offset 1"},
      {"utf-8", "utf-7", "ab\xF0\x9F\x98\x80", "at byte offset 2"},
      {"utf-8", "utf-8", lines + "\xE6\x97", "incomplete character or shift sequence at byte offset " +
                                                 std::to_string(lines.size())},
      {"ucs-2", "utf-8", "a\0b"s, "incomplete character or shift sequence at byte offset 2"},
      {"iso-2022-jp", "utf-8", lines + "\x1b$BF|K", "incomplete character or shift sequence at byte offset " +
                                                      std::to_string(lines.size() + 5)},
      {"utf-8", "euc-jp", lines + "\xE2\x82\xAC", "at byte offset " + std::to_string(lines.size())},
      // Past the blocks the one pass into UTF-8 took whole: a byte the
      // charset cannot read, and a lead byte the input cuts short.
      {"shift_jis", "utf-8", lines + "\x93\xFA\x85\x40", "at byte offset " + std::to_string(lines.size() + 2)},
      {"gbk", "utf-8", lines + "\xD6\xD0\xFF", "at byte offset " + std::to_string(lines.size() + 2)},
      {"big5", "utf-8", lines + "\xA4\xA4\xA4", "at byte offset " + std::to_string(lines.size() + 2)},
  };
  for (const Case& c : cases) {
    const CsconvRun r = Csconv(c.from, c.to, c.input);
    EXPECT_EQ(r.exitCode, 1) << c.from << " " << c.to;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.from << " " << c.to << ": " << r.out.substr(0, 300);
    // Output before the message: a beginning of the text (whole blocks).
    const std::size_t written = std::min(r.out.find("csconv:"), r.out.size());
    if (c.input.size() > lines.size()) {
      EXPECT_GT(written, 0u) << c.from;
      EXPECT_EQ(r.out.compare(0, written, lines, 0, written), 0) << c.from;
    }
  }
  // A JIS run the end of the input closes is complete, as for iconv.
  const CsconvRun open = Csconv("iso-2022-jp", "utf-8", "ab\n\x1b$BF|K\\");
  EXPECT_EQ(open.exitCode, 0) << open.out;
  EXPECT_EQ(open.out, "ab\n\xE6\x97\xA5\xE6\x9C\xAC");
}

// UCS-2 text is scanned for surrogates four units at a time: a lone one is
// found at every place in and after the groups, units just below and above
// the surrogates pass, and a pair converts.
TEST_F(XlateTest, CsconvFindsALoneSurrogateAtEveryUnit) {
  auto ucs2 = [](const std::vector<std::uint16_t>& units) {
    std::string t;
    for (const std::uint16_t u : units) t += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return t;
  };
  for (std::size_t at = 0; at < 11; ++at) {
    std::vector<std::uint16_t> units(11, 'a');
    units[at] = 0xDC00;
    const CsconvRun r = Csconv("ucs-2", "utf-8", ucs2(units));
    EXPECT_EQ(r.exitCode, 1) << at;
    EXPECT_NE(r.out.find("at byte offset " + std::to_string(2 * at)), std::string::npos) << at << ": " << r.out;
  }
  const CsconvRun edges = Csconv("ucs-2", "utf-8", ucs2({0xD7FF, 'a', 0xE000, 'b', 0xD83D, 0xDE00, 'c', 0xFFFF}));
  EXPECT_EQ(edges.exitCode, 0) << edges.out;
  EXPECT_EQ(edges.out, "\xED\x9F\xBF" "a" "\xEE\x80\x80" "b" "\xF0\x9F\x98\x80" "c" "\xEF\xBF\xBF");
}

// Each double-byte character of the main rows, in order and then in
// reverse, so that the engine's memo of looked-up characters fills, hits
// and evicts: both directions as iconv converts them.
TEST_F(XlateTest, CsconvConvertsEveryDoubleByteCharacterTwiceAsIconv) {
  struct Rows {
    Charset charset;
    int firstLead, lastLead;
  } const rows[] = {{{"euc-kr", "EUC-KR"}, 0xB0, 0xC8}, {kEucJp, 0xB0, 0xCE}};
  for (const Rows& r : rows) {
    std::vector<std::string> chars;
    for (int lead = r.firstLead; lead <= r.lastLead; ++lead)
      for (int trail = 0xA1; trail <= 0xFE; ++trail) chars.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    std::string text;
    for (std::size_t i = 0; i < chars.size(); ++i) text += chars[i] + (i % 40 == 39 ? "\n" : "");
    for (std::size_t i = chars.size(); i-- > 0;) text += chars[i] + (i % 40 == 0 ? "\n" : "");
    const CsconvRun oracle = Iconv(r.charset.iconv, "UTF-8", text);
    ASSERT_FALSE(oracle.out.empty()) << r.charset.ours;
    const CsconvRun decoded = Csconv(r.charset.ours, "utf-8", text);
    EXPECT_EQ(decoded.exitCode, 0) << r.charset.ours << ": " << decoded.out.substr(0, 200);
    EXPECT_TRUE(decoded.out == oracle.out) << r.charset.ours;
    const CsconvRun encoded = Csconv("utf-8", r.charset.ours, oracle.out);
    EXPECT_EQ(encoded.exitCode, 0) << r.charset.ours << ": " << encoded.out.substr(0, 200);
    EXPECT_TRUE(encoded.out == Iconv("UTF-8", r.charset.iconv, oracle.out).out) << r.charset.ours;
  }
}

// A file csconv cannot read is named with the system's reason; the table
// library is found beside the program when no search path names it.
TEST_F(XlateTest, CsconvReportsFilesAndFindsItsTables) {
  const CsconvRun missing = RunCommand(Bin() + "/csconv -f utf-8 -t utf-8 /nonexistent/csconv-input 2>&1");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.out.find("cannot read /nonexistent/csconv-input: " + std::string(std::strerror(ENOENT))),
            std::string::npos)
      << missing.out;
  const CsconvRun directory = RunCommand(Bin() + "/csconv -f utf-8 -t utf-8 / 2>&1");
  EXPECT_EQ(directory.exitCode, 2);
  EXPECT_NE(directory.out.find(std::strerror(EISDIR)), std::string::npos) << directory.out;
  const InputFile in("caf\xC3\xA9\n");
  const CsconvRun alone = RunCommand("cd / && env -u LD_LIBRARY_PATH -u KORVEL_CLS PATH=/usr/bin:/bin " + Bin() +
                              "/csconv -f utf-8 -t iso-8859-1 " + in.name + " 2>&1");
  EXPECT_EQ(alone.exitCode, 0) << alone.out;
  EXPECT_EQ(alone.out, "caf\xE9\n");
}

}  // namespace
