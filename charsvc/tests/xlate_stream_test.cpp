// csconv's block-by-block conversion: text fed in pieces of odd sizes and
// cut into small blocks comes out as Python's codecs have it (decoders
// against the original text, encoders by decoding their output), and as the
// same text translated whole; converter state and multi-byte characters at
// block ends, the texts that are translated whole, and the offset of an
// unconvertible character in a later block.
#include "xlate_fixture.h"

#include <algorithm>
#include <span>
#include <string>

#include "codec_oracle.h"
#include "csconv_stream.h"

namespace {

using StreamBytes = std::vector<std::uint8_t>;

struct StreamRun {
  CsconvStream::Result result;
  StreamBytes out;
};

// Feeds input in pieces of piece bytes through blocks of block bytes.
StreamRun RunStream(CSID from, CSID to, const StreamBytes& input, std::size_t piece, std::size_t block) {
  StreamRun r;
  CsconvStream stream(
      from, to,
      [&r](std::span<const std::uint8_t> text) {
        r.out.insert(r.out.end(), text.begin(), text.end());
        return true;
      },
      block);
  EXPECT_TRUE(stream.Open());
  for (std::size_t i = 0; i < input.size() && r.result.outcome == CsconvStream::Outcome::kOk; i += piece)
    r.result = stream.Feed(std::span<const std::uint8_t>(input.data() + i, std::min(piece, input.size() - i)));
  if (r.result.outcome == CsconvStream::Outcome::kOk) r.result = stream.Finish();
  return r;
}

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
    {"shift-jis", 18, "cp932", "日本語 テキスト, かな and 漢字.\nline 東京 x\n\n終"},
    {"euc-jp", 3301, "euc_jp", "日本語 テキスト, かな and 漢字.\nline 東京 x\n\n終"},
    {"iso-2022-jp", 3277, "iso2022_jp", "日本語 テキスト, かな and 漢字.\nline 東京 x\n\n終"},
    {"cp949", 24, "cp949", "한국어 텍스트 abc 서울.\n둘째 줄 x\n"},
    {"iso-2022-kr", 3303, "iso2022_kr", "한국어 텍스트 abc 서울.\n둘째 줄 x\n"},
    {"big5", 26, "big5", "中文 繁體 字 abc.\n台北 x\n"},
    {"gbk", 27, "gbk", "中文 简体 abc.\n北京 x\n"},
    {"koi8-r", 3308, "koi8_r", "Привет мир abc.\nвторая строка\n"},
    {"latin-1", 32, "latin_1", "café naïve Ünïcödé.\nzweite Zeile ß\n"},
    {"utf-7", 170, "utf_7", "café Привет 日本語 한국어 中文 +x-\n"},
    {"ucs-2", 160, "utf_16_le", "café Привет 日本語 한국어 中文\n"},
};

// (piece, block) sizes: blocks of one byte cut at every possible place.
const std::pair<std::size_t, std::size_t> kSizes[] = {{1, 1}, {3, 7}, {13, 64}, {61, 5}, {4093, 1000}};

TEST_F(XlateTest, StreamDecodesInBlocksAsTheCodecs) {
  for (const StreamCase& c : kCases) {
    const StreamBytes utf8 = TextOf(c.sample);
    const auto encoded = RunCodecOracle({"transcode", "utf_8", c.codec}, {utf8});
    ASSERT_TRUE(encoded[0].has_value()) << c.name;
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(c.charset, 171, *encoded[0], piece, block);
      EXPECT_EQ(r.result.outcome, CsconvStream::Outcome::kOk) << c.name;
      EXPECT_EQ(r.out, utf8) << c.name << " pieces " << piece << " blocks " << block;
    }
  }
}

TEST_F(XlateTest, StreamEncodesInBlocksAsTheWholeTextAndTheCodecsReadIt) {
  for (const StreamCase& c : kCases) {
    const StreamBytes utf8 = TextOf(c.sample);
    const StreamRun whole = RunWhole(171, c.charset, utf8);
    ASSERT_EQ(whole.result.outcome, CsconvStream::Outcome::kOk) << c.name;
    const auto decoded = RunCodecOracle({"transcode", c.codec, "utf_8"}, {whole.out});
    ASSERT_TRUE(decoded[0].has_value()) << c.name;
    EXPECT_EQ(*decoded[0], utf8) << c.name;
    for (const auto& [piece, block] : kSizes) {
      const StreamRun r = RunStream(171, c.charset, utf8, piece, block);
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
      {"iso-2022-jp open over lines", 3277, 171, BytesOf("ab\n\x1b$BF|\nK\\\n8l\x1b(B\ncd\n\x1b$B8l\n")},
      // The decoder stops at a NUL: the text ends there, blocks or not.
      {"iso-2022-jp with a NUL", 3277, 171, BytesOf(std::string(kWithNul, sizeof kWithNul - 1))},
      // A lead byte takes the line end or space after it as its trail byte.
      {"shift-jis lead byte before a line end", 18, 171, BytesOf("ab\n\x81\ncd\x82 \x82\xA0x\n")},
      {"cp949 lead byte before a space", 24, 160, BytesOf("ab \xB0 \xB0\xA1 cd\n")},
      {"iso-2022-kr", 3303, 171, BytesOf("\x1b$)Cab\n\x0e\x30\x21\n\x30\x22\x0f\ncd\n")},
      // U+FFFE swaps every unit after it.
      {"ucs-2 with U+FFFE", 160, 171, swapped},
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

TEST_F(XlateTest, StreamNamesTheOffsetOfAnUnconvertibleCharacterInALaterBlock) {
  std::string text(5000, 'a');
  for (std::size_t i = 70; i < text.size(); i += 70) text[i] = '\n';
  text += "\xC3\xA9z\n";
  for (const auto& [piece, block] : kSizes) {
    const StreamRun r = RunStream(171, 31, BytesOf(text), piece, block);
    EXPECT_EQ(r.result.outcome, CsconvStream::Outcome::kUnmapped);
    EXPECT_EQ(r.result.offset, 5000) << "pieces " << piece << " blocks " << block;
  }
  // Through UCS-2 (no table joins Latin-1 and KOI8-R).
  const StreamRun koi = RunStream(32, 3308, BytesOf(std::string(300, 'b') + "\n\xE9"), 7, 16);
  EXPECT_EQ(koi.result.outcome, CsconvStream::Outcome::kUnmapped);
  EXPECT_EQ(koi.result.offset, 301);
}

}  // namespace
