// csconv's block-by-block conversion: text fed in pieces of odd sizes and
// cut into small blocks comes out as Python's codecs have it (decoders
// against the original text, encoders by decoding their output), and as the
// same text translated whole; converter state and multi-byte characters at
// block ends, the texts that are translated whole, NULs (which the Japanese
// and Korean converters end a text at) in every state of the decoders, and
// the offset of what cannot be converted (a character the target lacks,
// input the source cannot read, a character cut short by the end).
#include "xlate_fixture.h"

#include <algorithm>
#include <span>
#include <string>

#include "codec_oracle.h"
#include "csconv_stream.h"
#include "stream_run.h"

namespace {

using StreamBytes = std::vector<std::uint8_t>;

StreamRun RunWhole(CSID from, CSID to, const StreamBytes& input) {
  return RunStream(from, to, input, input.size() + 1, SIZE_MAX);
}

StreamBytes BytesOf(const std::string& s) { return StreamBytes(s.begin(), s.end()); }

// Lines of the sample with ASCII of varying length between them, so that
// block ends fall at every position of the sample's characters.
StreamBytes TextOf(const std::string& sample) {
  std::string text;
  for (int i = 0; i < 24; ++i) text += std::string(static_cast<std::size_t>(i % 5), 'x') + sample + (i % 3 ? " " : "\n");
  return BytesOf(text);
}

struct StreamCase {
  const char* name;
  CSID charset;
  const char* codec;  // Python's
  const char* sample; // UTF-8
};

const StreamCase kCases[] = {
    {"shift-jis", CSID_SJIS, "cp932", "日本語 テキスト, かな and 漢字.\nline 東京 x\n\n終"},
    {"euc-jp", CSID_EUCJP_JA, "euc_jp", "日本語 テキスト, かな and 漢字.\nline 東京 x\n\n終"},
    {"iso-2022-jp", CSID_ISO2022JP, "iso2022_jp", "日本語 テキスト, かな and 漢字.\nline 東京 x\n\n終"},
    {"cp949", CSID_KSC5601, "cp949", "한국어 텍스트 abc 서울.\n둘째 줄 x\n"},
    {"iso-2022-kr", CSID_ISO2022KR, "iso2022_kr", "한국어 텍스트 abc 서울.\n둘째 줄 x\n"},
    {"big5", CSID_BIG5, "big5", "中文 繁體 字 abc.\n台北 x\n"},
    {"gbk", CSID_GB, "gbk", "中文 简体 abc.\n北京 x\n"},
    {"koi8-r", CSID_KOI8R, "koi8_r", "Привет мир abc.\nвторая строка\n"},
    {"latin-1", CSID_8859_1, "latin_1", "café naïve Ünïcödé.\nzweite Zeile ß\n"},
    {"utf-7", CSID_UTF7, "utf_7", "café Привет 日本語 한국어 中文 +x-\n"},
    {"ucs-2", CSID_UCS2, "utf_16_le", "café Привет 日本語 한국어 中文\n"},
};

// (piece, block) sizes: blocks of one byte cut at every possible place.
const std::pair<std::size_t, std::size_t> kSizes[] = {{1, 1}, {3, 7}, {13, 64}, {61, 5}, {4093, 1000}};

TEST_F(XlateTest, StreamDecodesInBlocksAsTheCodecs) {
  for (const StreamCase& c : kCases) {
    const StreamBytes utf8 = TextOf(c.sample);
    const auto encoded = RunCodecOracle({"transcode", "utf_8", c.codec}, {utf8});
    ASSERT_TRUE(encoded[0].has_value()) << c.name;
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(c.charset, CSID_UTF8, *encoded[0], piece, block);
      EXPECT_EQ(r.result.outcome, CsconvStream::Outcome::kOk) << c.name;
      EXPECT_EQ(r.out, utf8) << c.name << " pieces " << piece << " blocks " << block;
    }
  }
}

TEST_F(XlateTest, StreamEncodesInBlocksAsTheWholeTextAndTheCodecsReadIt) {
  for (const StreamCase& c : kCases) {
    const StreamBytes utf8 = TextOf(c.sample);
    const StreamRun whole = RunWhole(CSID_UTF8, c.charset, utf8);
    ASSERT_EQ(whole.result.outcome, CsconvStream::Outcome::kOk) << c.name;
    const auto decoded = RunCodecOracle({"transcode", c.codec, "utf_8"}, {whole.out});
    ASSERT_TRUE(decoded[0].has_value()) << c.name;
    EXPECT_EQ(*decoded[0], utf8) << c.name;
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(CSID_UTF8, c.charset, utf8, piece, block);
      EXPECT_EQ(r.out, whole.out) << c.name << " pieces " << piece << " blocks " << block;
    }
  }
}

// Texts whose converter state or byte order does not end at a line, and
// bytes that a lead byte takes along: in blocks they come out as translated
// whole, or fail at the same byte.
TEST_F(XlateTest, StreamKeepsStateThatRunsOverLines) {
  struct Case {
    const char* name;
    CSID from, to;
    StreamBytes input;
  };
  static const char kWithNul[] = "ab\ncd\n\x1b$BF|\x1b(B\nx\0y\nz\n";
  const StreamBytes swapped = {'a', 0, '\n', 0, 0xFE, 0xFF, 0, 'b', 0, '\n', 0, 'c', 0, ' '};
  const Case cases[] = {
      // JIS X 0208 left open over line ends, a line end between the bytes of a pair.
      {"iso-2022-jp open over lines", CSID_ISO2022JP, CSID_UTF8, BytesOf("ab\n\x1b$BF|\nK\\\n8l\x1b(B\ncd\n\x1b$B8l\n")},
      // The decoder stops at a NUL: the text ends there, blocks or not.
      {"iso-2022-jp with a NUL", CSID_ISO2022JP, CSID_UTF8, BytesOf(std::string(kWithNul, sizeof kWithNul - 1))},
      // A lead byte takes the line end or space after it as its trail byte.
      {"shift-jis lead byte before a line end", CSID_SJIS, CSID_UTF8, BytesOf("ab\n\x81\ncd\x82 \x82\xA0x\n")},
      {"cp949 lead byte before a space", CSID_KSC5601, CSID_UCS2, BytesOf("ab \xB0 \xB0\xA1 cd\n")},
      {"iso-2022-kr", CSID_ISO2022KR, CSID_UTF8, BytesOf("\x1b$)Cab\n\x0e\x30\x21\n\x30\x22\x0f\ncd\n")},
      // U+FFFE swaps every unit after it.
      {"ucs-2 with U+FFFE", CSID_UCS2, CSID_UTF8, swapped},
  };
  for (const Case& c : cases) {
    const StreamRun whole = RunWhole(c.from, c.to, c.input);
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(c.from, c.to, c.input, piece, block);
      EXPECT_EQ(r.result.outcome, whole.result.outcome) << c.name;
      EXPECT_EQ(r.result.offset, whole.result.offset) << c.name;
      // Text before the block that cannot be translated has been written.
      if (whole.result.outcome == CsconvStream::Outcome::kOk) {
        EXPECT_EQ(r.out, whole.out) << c.name << " pieces " << piece << " blocks " << block << ": " << Hex(r.out)
                                    << " whole " << Hex(whole.out);
      }
    }
  }
}

// Text with NULs between and inside the runs of the stateful encodings,
// and texts the encoders do not write but the decoders read: a NUL inside
// a JIS X 0208 run or a shifted Korean run, a JIS run the end of the input
// closes, U+FFFD in the source.
TEST_F(XlateTest, StreamConvertsNulsAndOpenRunsAsTheCodecs) {
  using namespace std::string_literals;
  const std::string utf8 = "ab\0cd\n日本\0語 x\0\n한국어\0텍스트 \0\0end"s + "\n" + "\xEF\xBF\xBD" "\0"s;
  struct Case {
    const char* name;
    CSID charset;
    const char* codec;
  };
  const Case cases[] = {
      {"iso-2022-jp", CSID_ISO2022JP, "iso2022_jp"}, {"euc-jp", CSID_EUCJP_JA, "euc_jp"}, {"iso-2022-kr", CSID_ISO2022KR, "iso2022_kr"},
      {"utf-8", CSID_UTF8, "utf_8"},             {"ucs-2", CSID_UCS2, "utf_16_le"}, {"shift-jis", CSID_SJIS, "cp932"},
  };
  for (const Case& c : cases) {
    // Korean or Japanese text only where the codec holds it.
    std::string text = utf8;
    if (c.charset == CSID_ISO2022JP || c.charset == CSID_EUCJP_JA || c.charset == CSID_SJIS) text = "ab\0cd\n日本\0語 x\0\n\0\0end"s;
    if (c.charset == CSID_ISO2022KR) text = "ab\0cd\n한국어\0텍스트 \0\0end\n"s;
    const StreamBytes original = BytesOf(text);
    const auto encoded = RunCodecOracle({"transcode", "utf_8", c.codec}, {original});
    ASSERT_TRUE(encoded[0].has_value()) << c.name;
    for (const auto& [piece, block] : kSizes) {
      const StreamRun in = RunStream(c.charset, CSID_UTF8, *encoded[0], piece, block);
      EXPECT_EQ(in.result.outcome, CsconvStream::Outcome::kOk) << c.name << " offset " << in.result.offset;
      EXPECT_EQ(in.out, original) << c.name << " pieces " << piece << " blocks " << block << ": " << Hex(in.out);
      const StreamRun out = RunStream(CSID_UTF8, c.charset, original, piece, block);
      EXPECT_EQ(out.result.outcome, CsconvStream::Outcome::kOk) << c.name << " offset " << out.result.offset;
      const auto decoded = RunCodecOracle({"transcode", c.codec, "utf_8"}, {out.out});
      ASSERT_TRUE(decoded[0].has_value()) << c.name << " refuses " << Hex(out.out);
      EXPECT_EQ(*decoded[0], original) << c.name << " pieces " << piece << " blocks " << block;
    }
  }
  // Bytes the encoders do not write, decoded as Python reads them.
  struct Raw {
    const char* name;
    CSID charset;
    const char* codec;
    std::string bytes;
  };
  const Raw raws[] = {
      {"NUL in a JIS run", CSID_ISO2022JP, "iso2022_jp", "a\x1b$BF|\0K\\\x1b(B\n\x1b$B8l\0\x1b(B z"s},
      {"JIS run closed by the end", CSID_ISO2022JP, "iso2022_jp", "ab\ncd\n\x1b$BF|K\\"s},
      {"NUL in a shifted Korean run", CSID_ISO2022KR, "iso2022_kr", "\x1b$)C\x0e\x30\x21\0\x30\x22\x0f x\0\x0e\x30\x21"s},
      {"U+FFFD in UTF-8", CSID_UTF8, "utf_8", "a\xEF\xBF\xBD" "b\n\xEF\xBF\xBD"s},
      {"U+FFFE in UTF-8 into UCS-2", CSID_UTF8, "utf_8", "a\xEF\xBF\xBE" "b"s},
  };
  for (const Raw& r : raws) {
    const auto want = RunCodecOracle({"transcode", r.codec, "utf_8"}, {BytesOf(r.bytes)});
    ASSERT_TRUE(want[0].has_value()) << r.name;
    for (const auto& [piece, block] : kSizes) {
      const StreamRun got = RunStream(r.charset, r.charset == CSID_UTF8 ? CSID_UCS2 : CSID_UTF8, BytesOf(r.bytes), piece, block);
      EXPECT_EQ(got.result.outcome, CsconvStream::Outcome::kOk) << r.name << " offset " << got.result.offset;
      if (r.charset == CSID_UTF8) {
        const auto back = RunCodecOracle({"transcode", "utf_16_le", "utf_8"}, {got.out});
        EXPECT_EQ(back[0], want[0]) << r.name << " pieces " << piece << " blocks " << block;
      } else {
        EXPECT_EQ(got.out, *want[0]) << r.name << " pieces " << piece << " blocks " << block << ": " << Hex(got.out);
      }
    }
  }
}

// A byte-swapped mark, which the engine's translations of UCS-2 obey, holds
// across a NUL the stream writes itself: into EUC-JP (whose converter ends
// a text at a NUL) as into ISO 8859-1.
TEST_F(XlateTest, StreamKeepsTheByteOrderAcrossANul) {
  using namespace std::string_literals;
  const StreamBytes swapped = {'a', 0, 0xFE, 0xFF, 0, 'b', 0, 0, 0, 'c', 0, '\n'};
  for (CSID to : {CSID_8859_1, CSID_EUCJP_JA}) {
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(CSID_UCS2, to, swapped, piece, block);
      EXPECT_EQ(r.result.outcome, CsconvStream::Outcome::kOk) << to;
      EXPECT_EQ(r.out, BytesOf("ab\0c\n"s)) << to << " pieces " << piece << " blocks " << block << ": " << Hex(r.out);
    }
  }
}

// What the converters cannot carry, cannot read or find cut short is named
// by its byte offset, in whichever block it falls; before it, text is
// written and nothing is lost quietly.
TEST_F(XlateTest, StreamNamesTheOffsetOfWhatItCannotConvert) {
  using namespace std::string_literals;
  using Outcome = CsconvStream::Outcome;
  struct Case {
    const char* name;
    CSID from, to;
    std::string tail;  // after a prefix of plain lines
    Outcome outcome;
    long offset;  // in the tail
  };
  const Case cases[] = {
      {"bad UTF-8 byte", CSID_UTF8, CSID_UTF8, "a\xFF" "b\n", Outcome::kUnmapped, 1},
      {"bad UTF-8 byte through UCS-2", CSID_UTF8, CSID_KOI8R, "ab \xC3(", Outcome::kUnmapped, 3},
      {"beyond U+FFFF into UCS-2", CSID_UTF8, CSID_UCS2, "a\xF0\x9F\x98\x80" "b", Outcome::kUnmapped, 1},
      {"beyond U+FFFF into UTF-7", CSID_UTF8, CSID_UTF7, "ab\xF0\x9F\x98\x80", Outcome::kUnmapped, 2},
      {"U+FFFD held, then a bad byte", CSID_UTF8, CSID_UCS2, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xC3(", Outcome::kUnmapped, 8},
      {"lone surrogate into UTF-8", CSID_UCS2, CSID_UTF8, "a\0\x00\xD8" "b\0"s, Outcome::kUnmapped, 2},
      {"U+FFFE read back as a mark", CSID_UTF8, CSID_KOI8R, "ab\xEF\xBF\xBE" "c", Outcome::kUnmapped, 2},
      // Out of UTF-8 into a table charset, where the one pass hands over.
      {"KOI8-R lacks the euro", CSID_UTF8, CSID_KOI8R, "ab \xD0\x96\xE2\x82\xAC x", Outcome::kUnmapped, 5},
      {"a bad UTF-8 byte into Shift-JIS", CSID_UTF8, CSID_SJIS, "ab\xE3\x81\x82\xFF" "c", Outcome::kUnmapped, 5},
      {"a surrogate in UTF-8 into Latin-1", CSID_UTF8, CSID_8859_1, "ab\xC3\xA9\xED\xA0\x80" "c", Outcome::kUnmapped, 4},
      {"beyond U+FFFF into GBK", CSID_UTF8, CSID_GB, "ab\xE4\xB8\xAD\xF0\x9F\x98\x80", Outcome::kUnmapped, 5},
      {"U+FFFE into Big5", CSID_UTF8, CSID_BIG5, "ab\xE4\xB8\xAD\xEF\xBF\xBE", Outcome::kUnmapped, 5},
      {"half a UTF-8 character at the end into CP949", CSID_UTF8, CSID_KSC5601, "ab\xED\x95\x9C\xED\x95", Outcome::kIncomplete, 5},
      {"EUC-JP lacks the euro", CSID_UTF8, CSID_EUCJP_JA, "abc \xE2\x82\xAC x", Outcome::kUnmapped, 4},
      {"a byte the JIS decoder passes on", CSID_ISO2022JP, CSID_UTF8, "ab \x1b$BF|\x1b(B\xFF" "b", Outcome::kUnmapped, 11},
      {"the same into UCS-2", CSID_ISO2022JP, CSID_UCS2, "a\xFF" "b", Outcome::kUnmapped, 1},
      {"an unassigned Shift-JIS pair", CSID_SJIS, CSID_UTF8, "ab\xA4\xA2\x85\x40x", Outcome::kUnmapped, 4},
      {"ISO-2022-JP lacks Devanagari", CSID_UTF8, CSID_ISO2022JP, "ab \xE0\xA4\x95", Outcome::kUnmapped, 3},
      {"half a UTF-8 character at the end", CSID_UTF8, CSID_UTF8, "ab\xE6\x97", Outcome::kIncomplete, 2},
      {"half a UCS-2 unit at the end", CSID_UCS2, CSID_UTF8, "a\0b"s, Outcome::kIncomplete, 2},
      {"half a JIS pair at the end", CSID_ISO2022JP, CSID_UTF8, "ab\n\x1b$BF|K", Outcome::kIncomplete, 8},
      {"escape sequence cut short", CSID_ISO2022JP, CSID_UTF8, "ab\n\x1b$", Outcome::kIncomplete, 3},
      {"half a JIS pair before a NUL", CSID_ISO2022JP, CSID_UTF8, "\x1b$BF\0|\x1b(B"s, Outcome::kUnmapped, 3},
  };
  for (const Case& c : cases) {
    const bool ucs2 = c.from == CSID_UCS2;
    std::string prefix;
    for (int i = 0; i < 40; ++i) prefix += "line " + std::to_string(i) + "\n";
    if (ucs2) {
      std::string wide;
      for (char ch : prefix) wide += std::string{ch, '\0'};
      prefix = wide;
    }
    const StreamBytes input = BytesOf(prefix + c.tail);
    const StreamRun whole = RunWhole(c.from, c.to, input);
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(c.from, c.to, input, piece, block);
      EXPECT_EQ(r.result.outcome, c.outcome) << c.name << " pieces " << piece << " blocks " << block;
      EXPECT_EQ(r.result.offset, static_cast<long>(prefix.size()) + c.offset)
          << c.name << " pieces " << piece << " blocks " << block;
      // What was written is the translation of a beginning of the input.
      EXPECT_LE(r.out.size(), whole.out.size() + prefix.size() * 2) << c.name;
    }
  }
}

TEST_F(XlateTest, StreamNamesTheOffsetOfAnUnconvertibleCharacterInALaterBlock) {
  std::string text(5000, 'a');
  for (std::size_t i = 70; i < text.size(); i += 70) text[i] = '\n';
  text += "\xC3\xA9z\n";
  for (const auto& [piece, block] : kSizes) {
    const StreamRun r = RunStream(CSID_UTF8, CSID_ASCII, BytesOf(text), piece, block);
    EXPECT_EQ(r.result.outcome, CsconvStream::Outcome::kUnmapped);
    EXPECT_EQ(r.result.offset, 5000) << "pieces " << piece << " blocks " << block;
  }
  // Through UCS-2 (no table joins Latin-1 and KOI8-R).
  const StreamRun koi = RunStream(CSID_8859_1, CSID_KOI8R, BytesOf(std::string(300, 'b') + "\n\xE9"), 7, 16);
  EXPECT_EQ(koi.result.outcome, CsconvStream::Outcome::kUnmapped);
  EXPECT_EQ(koi.result.offset, 301);
}

}  // namespace
