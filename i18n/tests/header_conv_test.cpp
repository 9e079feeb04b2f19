// Header conversion through an open handle: inbound decoding of encoded
// words in many charsets against Python's email package, unknown bytes and
// words, and outbound cutting, encoding and folding with the built-in "us"
// and a test language "tl" that claims the 8-bit KMBCS characters of
// Latin 1 as ISO-8859-1 encoded words.  Folding is checked by invariants
// over generated values: it ends, lines keep within the fold column,
// encoded words within 75 characters, and no control byte of the value
// reaches the header raw.
#include <random>
#include <sstream>

#include "conv_fixture.h"
#include "i18n_rfc1522.h"
#include "oracle_util.h"

namespace {

using i18ntest::Hex;
using i18ntest::Unhex;

// The test language "tl": runs of 8-bit KMBCS bytes (Latin 1) as
// ISO-8859-1 words of the header encoding below, at most 75 characters.
std::int32_t gHeaderEncoding = MTAi18nEBASE64;
constexpr std::uint32_t kMaxWord = 75;

I18nCharsetInfo TlCharset() {
  I18nCharsetInfo cs = us_ascii_cs;
  std::strcpy(cs.name, "ISO-8859-1");
  cs.CSID = CSID_8859_1;
  cs.bodyEncoding = MTAi18nEQP;
  cs.headerEncoding = gHeaderEncoding;
  return cs;
}

int TlCut(void*, const std::uint8_t** text, I18nFragment* out) {
  const std::uint8_t* p = *text;
  while (*p >= 0x80) ++p;
  if (p == *text) return MTAi18nE_NotMine;
  out->charset = TlCharset();
  out->length = static_cast<std::uint32_t>(p - *text);
  *text = p;
  return MTAi18nE_Success;
}

std::uint32_t WordWidth(const I18nCharsetInfo& cs, const std::uint8_t* text, std::uint32_t n) {
  std::uint32_t w = static_cast<std::uint32_t>(std::strlen(cs.name)) + 7;
  if (cs.headerEncoding == MTAi18nEBASE64) return w + (n + 2) / 3 * 4;
  for (std::uint32_t i = 0; i < n; ++i) w += text[i] >= 0x80 ? 3 : 1;
  return w;
}

int TlCount(void*, std::int32_t, const I18nFragment* f, std::uint32_t start, std::uint32_t fold, const char* text,
            std::uint32_t* bytes, std::int32_t force) {
  const auto* t = reinterpret_cast<const std::uint8_t*>(text);
  const std::uint32_t room = std::min(fold - start, kMaxWord);
  const auto length = static_cast<std::uint32_t>(std::strlen(text));
  std::uint32_t n = 0;
  while (n < length && WordWidth(f->charset, t, n + 1) <= room) ++n;
  if (n == 0 && force && length) n = 1;
  *bytes = n;
  return MTAi18nE_Success;
}

int TlSupport(void*, const char* name, I18nCharsetInfo* out) {
  if (nMTAi18nStrcmp(name, "ISO-8859-1") != 0) return MTAi18nE_CharsetUnsupported;
  *out = TlCharset();
  return MTAi18nE_Success;
}

I18nLangSlots TlSlots() {
  I18nLangSlots s{};
  s.supportCS = TlSupport;
  s.cutHeaderKMBCS = TlCut;
  s.countEncodableLen = TlCount;
  return s;
}

// The bytes of a header with every delimiter taken out.
std::string WithoutDelimiters(const std::string& h, const std::string& delimiter) {
  std::string s = h;
  for (std::size_t at; (at = s.find(delimiter)) != std::string::npos;) s.erase(at, delimiter.size());
  return s;
}

std::vector<std::string> Lines(const std::string& h) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = h.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(h.substr(from, at - from));
  lines.push_back(h.substr(from));
  return lines;
}

class HeaderConvTest : public I18nConvTest {};

}  // namespace

TEST_F(HeaderConvTest, InboundWordsInManyCharsetsDecodeAsPythonDecodes) {
  // Python writes each text as encoded words of each charset; the layer
  // decodes them into KMBCS, which must read as the text again.
  const struct {
    const char* charset;
    const char* text;
  } samples[] = {
      {"iso-8859-1", "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9""e"},
      {"iso-8859-2", "\xc5\xbc\xc3\xb3\xc5\x82w \xc4\x8d"},
      {"iso-8859-5", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"iso-8859-7", "\xce\xb1\xce\xb2\xce\xb3 \xce\xb4"},
      {"koi8-r", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"},
      {"utf-8", "Gr\xc3\xbc\xc3\x9f \xce\xb1 \xe6\x97\xa5\xe6\x9c\xac"},
      {"iso-2022-jp", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d"},
      {"shift_jis", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc"},
      {"euc-jp", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
      {"euc-kr", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"},
      {"big5", "\xe4\xb8\xad\xe6\x96\x87"},
      {"gbk", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95"},
      // The charsets of Windows clients and Latin-9, read only.
      {"windows-1252", "wasn\xe2\x80\x99t \xe2\x82\xac" "5 \xe2\x80\x9cGr\xc3\xbc\xc3\x9f""e\xe2\x80\x9d \xe2\x80\x94 \xc5\x93"},
      {"windows-1250", "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 \xe2\x80\x9eja\xc5\xba\xc5\x84\xe2\x80\x9d"},
      {"windows-1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80 \xe2\x84\x96 \xd1\x97"},
      {"iso-8859-15", "\xe2\x82\xac \xc5\x93uvre \xc5\xa0\xc5\xa1 \xc5\xbd\xc5\xbe \xc5\xb8"},
  };
  std::ostringstream cases;
  std::vector<std::string> texts;
  for (const auto& s : samples)
    for (const char* enc : {"B", "Q"}) {
      const std::string text = std::string("Re: ") + s.text;
      cases << s.charset << "\t" << enc << "\t" << Hex(text) << "\n";
      texts.push_back(text);
    }
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "encode", cases.str());
  ASSERT_TRUE(v.passed) << v.output;
  std::istringstream lines(v.output);
  std::string line;
  for (const std::string& text : texts) {
    ASSERT_TRUE(std::getline(lines, line));
    std::string raw = Unhex(line);
    // Python labels Big5 by its own codec's name.
    for (std::size_t at; (at = raw.find("big5_tw")) != std::string::npos;) raw.replace(at, 7, "big5");
    EXPECT_EQ(Utf8(In(raw)), text) << raw;
  }
}

// The handle keeps one session per charset and translates every word
// through its one UCS-2 session, whose table changes with the charset:
// words in changing charsets, in turn and in reverse, a Japanese word after
// a Korean one after one whose bytes its charset cannot read, and two words
// of one charset with others between them, each decode as Python decodes
// them, whatever came before.
TEST_F(HeaderConvTest, InboundWordsInChangingCharsetsDecodeWhateverCameBefore) {
  const struct {
    const char* charset;
    const char* text;
  } samples[] = {
      {"euc-kr", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xec\x84\x9c\xec\x9a\xb8"},
      {"iso-2022-jp", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d abc"},
      {"euc-jp", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 \xe6\x9d\xb1\xe4\xba\xac"},
      {"shift_jis", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc"},
      {"koi8-r", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"},
      {"iso-8859-1", "Caf\xc3\xa9 cr\xc3\xa8me"},
      {"big5", "\xe4\xb8\xad\xe6\x96\x87 abc"},
      {"gbk", "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95"},
      {"utf-8", "Gr\xc3\xbc\xc3\x9f \xce\xb1 \xe6\x97\xa5\xe6\x9c\xac"},
  };
  constexpr std::size_t kKorean = 0;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < std::size(samples); ++i) order.push_back(i);
  for (std::size_t i = std::size(samples); i-- > 0;) order.push_back(i);
  constexpr std::size_t kUnreadable = SIZE_MAX;  // a Korean word its charset cannot read
  for (std::size_t japanese : {1, 2, 3}) {
    for (std::size_t i : {kKorean, kUnreadable, japanese, japanese, kKorean, japanese}) order.push_back(i);
  }
  std::ostringstream cases;
  std::vector<std::string> texts;
  for (std::size_t i : order) {
    if (i == kUnreadable) continue;
    const std::string text = std::string("Re: ") + samples[i].text;
    cases << samples[i].charset << "\tB\t" << Hex(text) << "\n";
    texts.push_back(text);
  }
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "encode", cases.str());
  ASSERT_TRUE(v.passed) << v.output;
  std::istringstream lines(v.output);
  std::size_t k = 0;
  for (std::size_t i : order) {
    if (i == kUnreadable) {
      // Bytes no EUC-KR reader takes: shown somehow, never a failure.
      EXPECT_NE(In("=?euc-kr?B?//7//Q==?="), "") << "after word " << k;
      continue;
    }
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::string raw = Unhex(line);
    for (std::size_t at; (at = raw.find("big5_tw")) != std::string::npos;) raw.replace(at, 7, "big5");
    EXPECT_EQ(Utf8(In(raw)), texts[k]) << samples[i].charset << ", word " << k << ": " << raw;
    ++k;
  }
}

TEST_F(HeaderConvTest, InboundTextThatIsNoWordStaysVisible) {
  const struct {
    std::string raw, utf8;
  } cases[] = {
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
      {"Re: =?ISO-8859-1?Q?a?=", "Re: a"},
      {"=?x-nobody-knows?Q?abc?=", "=?x-nobody-knows?Q?abc?="},
      {"=?ISO-8859-1?X?abc?=", "=?ISO-8859-1?X?abc?="},
      {"=?utf-8?B?4pyTIGRvbmU=?=", "\xe2\x9c\x93 done"},
      // A NUL spelt out in a Q word: the word stays, and the text after it.
      {"=?iso-8859-1?q?caf=E9=00x?= and more", "=?iso-8859-1?q?caf=E9=00x?= and more"},
      {"=?iso-8859-1?q?caf=E9?= =?iso-8859-1?q?=00?=!", "caf\xc3\xa9 =?iso-8859-1?q?=00?=!"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(In(c.raw)), c.utf8) << c.raw;
  EXPECT_EQ(In(""), "");
}

// Raw 8-bit header text that is UTF-8 (RFC 6532) reads as Python's email
// reads it, encoded words beside it decoded, whether "lt" (which takes raw
// 8-bit text for Latin 1) or "us" comes first; 8-bit text that is not
// UTF-8 keeps the rule it had ("lt" reads it as Latin 1).
TEST_F(HeaderConvTest, RawUtf8HeaderTextReadsAsUtf8BeforeAnyLanguage) {
  const std::string utf8[] = {
      "S\xc3\xa4ying",
      "\xe7\xae\xa1\xe7\x90\x86.doc",
      "Re: Gr\xc3\xbc\xc3\x9f" "e =?iso-8859-1?q?caf=E9?= \xe2\x82\xac 5",
      "=?utf-8?b?4pyTIGRvbmU=?= \xce\xb1\xce\xb2\tx =?windows-1252?q?=93q=94?=",
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5\xe6\x9c\xac \xed\x95\x9c",
  };
  for (const char* first : {"lt", "us"}) {
    if (std::string(first) == "lt") AddModuleFirst("lt");
    std::ostringstream cases;
    for (const std::string& raw : utf8) cases << Hex(raw) << "\t" << Hex(Utf8(In(raw))) << "\n";
    const auto v = i18ntest::RunOracleScript("header_oracle.py", "decode-message", cases.str());
    EXPECT_TRUE(v.passed) << first << " first: " << v.output;
    if (std::string(first) == "lt") {
      EXPECT_EQ(Utf8(In("Gr\xfc\xdf" "e")), "Gr\xc3\xbc\xc3\x9f" "e");
      EXPECT_EQ(Utf8(In("caf\xc3")), "caf\xc3\x83");
      EXPECT_EQ(Utf8(In("\xc0\xaf")), "\xc3\x80\xc2\xaf");
      RemoveTestLanguages();
    }
  }
}

TEST_F(HeaderConvTest, InboundBytesNoLanguageClaimsAreEscaped) {
  // "us" behind a test language claims only its 7-bit runs.
  I18nLangSlots none{};
  AddLanguageFirst("zz", none);
  EXPECT_EQ(In("caf\xe9"), "caf(?0xE9)");
  EXPECT_EQ(In("a\x01" "b\x7f"), "a(?0x01)b(?0x7F)");
}

TEST_F(HeaderConvTest, OutboundAsciiPassesAndUnclaimedKmbcsIsMarked) {
  EXPECT_EQ(Out("Hello world"), "Hello world");
  EXPECT_EQ(Out(""), "");
  // A run of three-byte KMBCS characters nobody claims.
  EXPECT_EQ(Out(Kmbcs("ab \xe6\x97\xa5\xe6\x9c\xac")), "ab (unknown chars)");
}

TEST_F(HeaderConvTest, OutboundWordsDecodeInPython) {
  AddLanguageFirst("tl", TlSlots());
  std::mt19937 rng(822);
  const char* words[] = {"caf\xc3\xa9", "na\xc3\xafve", "\xc3\xa9t\xc3\xa9", "plain", "x=y", "a_b", "q?",
                         "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"};
  std::ostringstream cases;
  for (int i = 0; i < 60; ++i) {
    gHeaderEncoding = i % 2 ? MTAi18nEQP : MTAi18nEBASE64;
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += std::string(k ? " " : "") + words[rng() % (sizeof words / sizeof *words)];
    const std::string header = Out(Kmbcs(text), 9);
    ASSERT_EQ(header.find("<code"), std::string::npos) << text;
    // Python reads the folded header as the text once unfolded.
    cases << Hex(header) << "\t" << Hex(text) << "\n";
  }
  gHeaderEncoding = MTAi18nEBASE64;
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "decode-folded", cases.str());
  EXPECT_TRUE(v.passed) << v.output;
}

TEST_F(HeaderConvTest, OutboundStructuredValuesEncodeCommentsOnly) {
  AddLanguageFirst("tl", TlSlots());
  gHeaderEncoding = MTAi18nEQP;
  const std::string value = Kmbcs("jos\xc3\xa9@example.test (Jos\xc3\xa9 M\xc3\xbcller)");
  const std::string out = Out(value, 6, 1, 0);
  // The address is left alone (8-bit or not), the comment's words encoded
  // whole (an encoded word stands apart from other text) and with the
  // blank between them inside (a reader ignores blanks between words).
  EXPECT_EQ(out.substr(out.find(" (")), " (=?iso-8859-1?Q?Jos=E9_M=FCller?=)");
  EXPECT_EQ(out.find("\r\n"), std::string::npos);
  // Without encoding the comment's characters go out converted.
  EXPECT_EQ(Out(Kmbcs("a@b (Jos\xc3\xa9)"), 6, 0, 0), "a@b (Jos\xe9)");
  EXPECT_EQ(Out("", 6, 1, 0), "");
  gHeaderEncoding = MTAi18nEBASE64;
}

TEST_F(HeaderConvTest, OutboundWithoutEncodingSendsConvertedBytes) {
  AddLanguageFirst("tl", TlSlots());
  EXPECT_EQ(Out(Kmbcs("caf\xc3\xa9"), 9, 0), "caf\xe9");
}

TEST_F(HeaderConvTest, LongWordsAreBrokenNotLoopedOn) {
  // "Re: " and a word of 70 letters from column 9: the word is longer than
  // any line from the reset column, so it is broken where it stands.
  const std::string word(70, 'x');
  const std::string out = Out("Re: " + word, 9);
  EXPECT_EQ(out, "Re:\r\n\t " + word.substr(0, 65) + "\r\n\t" + word.substr(65));
  ASSERT_EQ(out.find("<code"), std::string::npos) << out;
  EXPECT_EQ(WithoutDelimiters(out, "\r\n\t"), "Re: " + word);
  EXPECT_LT(out.size(), 200u);
  // A blank at the start of a piece measured with force.
  const std::string spaced = Out(" " + std::string(200, 'y'), 74);
  EXPECT_EQ(WithoutDelimiters(spaced, "\r\n\t"), " " + std::string(200, 'y'));
  // A start column past the fold column.
  const std::string late = Out("abc def", 200);
  EXPECT_EQ(WithoutDelimiters(late, "\r\n\t"), "abc def");
}

// A language that claims 7-bit text but whose measure never gives a byte,
// not even when forced.
int ZeroCut(void*, const std::uint8_t** text, I18nFragment* out) {
  const std::uint8_t* p = *text;
  while (*p >= 0x20 && *p < 0x7F) ++p;
  if (p == *text) return MTAi18nE_NotMine;
  out->charset = us_ascii_cs;
  out->length = static_cast<std::uint32_t>(p - *text);
  *text = p;
  return MTAi18nE_Success;
}
int ZeroCount(void*, std::int32_t, const I18nFragment*, std::uint32_t, std::uint32_t, const char*,
              std::uint32_t* bytes, std::int32_t) {
  *bytes = 0;
  return MTAi18nE_Success;
}

TEST_F(HeaderConvTest, AMeasureOfNothingStillMovesOn) {
  I18nLangSlots zero{};
  zero.cutHeaderKMBCS = ZeroCut;
  zero.countEncodableLen = ZeroCount;
  AddLanguageFirst("zero", zero);
  EXPECT_EQ(Out("abc", 9), "a\r\n\tb\r\n\tc");
}

TEST_F(HeaderConvTest, ContinuationLinesCountFromTheResetColumn) {
  // Words of 10 letters from column 8 after each fold: 6 words fill 66 of
  // the 67 columns before 75.
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(i ? " " : "") + std::string(10, static_cast<char>('a' + i));
  const std::string out = Out(text, 9);
  const auto lines = Lines(out);
  ASSERT_GT(lines.size(), 2u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i][0], '\t');
    EXPECT_LE(lines[i].size() - 1 + 8, 75u) << lines[i];
  }
}

TEST_F(HeaderConvTest, NoControlByteOfTheValueReachesTheHeader) {
  AddLanguageFirst("tl", TlSlots());
  const std::string injections[] = {"a\r\nBcc: evil@example.test", "x\ny", "b\rc", "d\be", "\x7f", "f\x1b" "g"};
  for (std::int32_t encoding : {MTAi18nEBASE64, MTAi18nEQP}) {
    gHeaderEncoding = encoding;
    for (const std::string& s : injections)
      for (const std::string& text : {s, s + Kmbcs(" \xc3\xa9") + s})
        for (std::int32_t encode : {0, 1})
          for (std::int32_t unstructured : {MTAi18nHdrStructured, MTAi18nHdrUnstructured, MTAi18nHdrPhrase}) {
            const std::string value = unstructured ? text : "a@b (" + text + ") " + text;
            const std::string out = Out(value, 9, encode, unstructured);
            ASSERT_EQ(out.find("<code"), std::string::npos) << out;
            for (unsigned char c : WithoutDelimiters(out, "\r\n\t"))
              EXPECT_TRUE((c >= 0x20 && c != 0x7F) || c == '\t') << Hex(value) << " -> " << Hex(out);
          }
  }
  gHeaderEncoding = MTAi18nEBASE64;
}

TEST_F(HeaderConvTest, FoldingInvariantsHoldOverGeneratedValues) {
  AddLanguageFirst("tl", TlSlots());
  std::mt19937 rng(2231);
  const std::string latin = Kmbcs("\xc3\xa9\xc3\xbc\xc3\x9f");
  const std::string cjk = Kmbcs("\xe6\x97\xa5");
  auto piece = [&]() -> std::string {
    switch (rng() % 9) {
      case 0: return std::string(1 + rng() % 90, 'w');
      case 1: return " ";
      case 2: return "Re:";
      case 3: return latin.substr(0, 1 + rng() % latin.size());
      case 4: return cjk;
      case 5: return "\r\n";
      case 6: return ",.;";
      case 7: return std::string(1 + rng() % 8, 'a') + " ";
      default: return "\t";
    }
  };
  for (int i = 0; i < 400; ++i) {
    gHeaderEncoding = i % 2 ? MTAi18nEQP : MTAi18nEBASE64;
    const std::uint32_t fold = 10 + rng() % 90;
    const std::uint32_t reset = 1 + rng() % 40;
    const std::uint32_t start = rng() % 100;
    ASSERT_EQ(MTAi18nConfig(handle_, "headerFoldColumn", std::to_string(fold).c_str()), MTAi18nE_Success);
    ASSERT_EQ(MTAi18nConfig(handle_, "headerResetColumn", std::to_string(reset).c_str()), MTAi18nE_Success);
    std::string value;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) value += piece();
    const std::string out = Out(value, start);
    ASSERT_EQ(out.find("<code"), std::string::npos) << Hex(value);
    ASSERT_LT(out.size(), 40 * value.size() + 64) << Hex(value);
    for (unsigned char c : WithoutDelimiters(out, "\r\n\t")) ASSERT_TRUE((c >= 0x20 && c != 0x7F) || c == '\t');
    // Encoded words keep within 75 characters.
    for (std::size_t at = 0; (at = out.find("=?", at)) != std::string::npos; ++at) {
      const std::size_t end = out.find("?=", out.find('?', out.find('?', at + 2) + 1) + 1);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end + 2 - at, kMaxWord) << out;
      at = end;
    }
    // Lines keep within the fold column where a line has room for a word.
    if (reset + 40 <= fold && start + 40 <= fold) {
      const auto lines = Lines(out);
      for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::uint32_t column = l == 0 ? start : reset;
        const std::size_t width = l == 0 ? lines[l].size() : lines[l].size() - 1;
        EXPECT_LE(column + width, fold) << "fold " << fold << " reset " << reset << " start " << start << ": " << out;
      }
    }
  }
  gHeaderEncoding = MTAi18nEBASE64;
}

TEST_F(HeaderConvTest, LanguageFileCharsetsAreMeasuredByTheLayer) {
  // A language information file has no module to measure its words: the
  // layer fits whole characters into each line and word itself.
  WriteLif("ab", "langName=ab\ncharsetName=ISO-8859-1\nIANAregistered=yes\nbodyEncoding=qprint\n"
                 "headerEncoding=base64\nwpStrId=" + std::to_string(CSID_8859_1) + "\n");
  ASSERT_EQ(MTAi18nConfig(handle_, "languages", "@ab"), MTAi18nE_Success);
  ASSERT_EQ(handle_->languages[0].kind, static_cast<std::uint32_t>(I18N_KIND_LIF));
  std::string text;
  for (int i = 0; i < 12; ++i) text += "caf\xc3\xa9 cr\xc3\xa8me ";
  const std::string out = Out(Kmbcs(text), 9);
  ASSERT_EQ(out.find("<code"), std::string::npos) << out;
  const auto lines = Lines(out);
  ASSERT_GT(lines.size(), 2u);
  for (std::size_t l = 0; l < lines.size(); ++l)
    EXPECT_LE((l == 0 ? 9 : 7) + lines[l].size(), 75u) << lines[l];
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "decode-folded", Hex(out) + "\t" + Hex(text) + "\n");
  EXPECT_TRUE(v.passed) << v.output;
}

namespace {

// KMBCS of double-byte network text: the group byte before each pair whose
// lead byte is 0x80 or more.
std::string Grouped(const std::string& net, char group) {
  std::string kmbcs;
  for (std::size_t i = 0; i < net.size(); ++i) {
    if (static_cast<unsigned char>(net[i]) < 0x80 || i + 1 == net.size()) {
      kmbcs += net[i];
      continue;
    }
    kmbcs += group;
    kmbcs += net.substr(i++, 2);
  }
  return kmbcs;
}

// The encoded words of a header: each word's text and its charset.
struct FoundWord {
  std::string word, charset, encoding, text;
};
std::vector<FoundWord> EncodedWords(const std::string& header) {
  std::vector<FoundWord> words;
  for (std::size_t at = 0; (at = header.find("=?", at)) != std::string::npos;) {
    const std::size_t q1 = header.find('?', at + 2);
    const std::size_t q2 = q1 == std::string::npos ? q1 : header.find('?', q1 + 1);
    const std::size_t end = q2 == std::string::npos ? q2 : header.find("?=", q2 + 1);
    if (end == std::string::npos) break;
    words.push_back({header.substr(at, end + 2 - at), header.substr(at + 2, q1 - at - 2),
                     header.substr(q1 + 1, q2 - q1 - 1), header.substr(q2 + 1, end - q2 - 1)});
    at = end + 2;
  }
  return words;
}

}  // namespace

TEST_F(HeaderConvTest, ThePlugInsHeadersKeepTheFoldAndDecodeInPython) {
  // Each charset plug-in in front of "us", with its default charset, with
  // the others it writes into headers and with the header encodings a
  // "languages" entry can choose: long values of its script, with runs
  // long enough to need several words, fold into lines within the fold
  // column and words within 75 characters, at every start column of
  // several folds.  Python's email package reads the encoded words as the
  // text again (and its codecs the text written raw); the layer's own
  // decoder reads them all (UTF-7 written raw aside: no module claims it
  // inbound).
  struct Word {
    std::string kmbcs, utf8;
  };
  const auto script = [&](const std::string& utf8) { return Word{Kmbcs(utf8), utf8}; };
  const Word japanese = script("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d");
  // Single blanks between Japanese characters: a shift out and back in
  // around each.
  const Word spaced = script("\xe6\x97\xa5 \xe6\x9c\xac \xe8\xaa\x9e \xe3\x81\xae");
  const Word korean = script("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4");
  // Chinese in its own KMBCS group (a session of this locale would put the
  // characters Japanese also has into the Japanese group).
  const Word big5{Grouped(Unhex("a4a4a4e5b66ca5f3bcd0c344"), 0x12),
                  "\xe4\xb8\xad\xe6\x96\x87\xe9\x83\xb5\xe4\xbb\xb6\xe6\xa8\x99\xe9\xa1\x8c"};
  const Word gbk{Grouped(Unhex("d6d0cec4d3cabcfeb1eacce2"), 0x13),
                 "\xe4\xb8\xad\xe6\x96\x87\xe9\x82\xae\xe4\xbb\xb6\xe6\xa0\x87\xe9\xa2\x98"};
  const Word latin = script("caf\xc3\xa9=cr\xc3\xa8me?_br\xc3\xbbl\xc3\xa9""e");
  const Word cyrillic = script("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  const Word unicode = script("\xc3\xa9t\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xce\xb1");
  constexpr int kOwn = -1;
  const struct {
    const char* module;
    const char* charset;  // the default charset to select; null: the module's own
    int headerEncoding;   // kOwn: the record's
    const Word& word;
    const char* codec;  // Python's codec of text written raw; null: encoded words
  } cases[] = {
      {"jp", nullptr, kOwn, japanese, nullptr},
      {"jp", nullptr, kOwn, spaced, nullptr},
      {"jp", nullptr, MTAi18nEQP, spaced, nullptr},
      {"jp", nullptr, MTAi18nENONE, spaced, "iso2022_jp"},
      {"jp", "x-euc-jp", kOwn, spaced, nullptr},
      {"jp", "x-sjis", kOwn, japanese, nullptr},
      {"jp", "x-sjis", MTAi18nEQP, spaced, nullptr},
      // 8-bit text its language would write raw goes as encoded words
      // while encoding is on: a header holds 7-bit text only.
      {"jp", "x-sjis", MTAi18nENONE, spaced, nullptr},
      {"kr", nullptr, kOwn, korean, nullptr},
      {"kr", nullptr, MTAi18nEBASE64, korean, nullptr},
      {"kr", nullptr, MTAi18nEQP, korean, nullptr},
      {"kr", "iso-2022-kr", kOwn, korean, nullptr},
      {"kr", "iso-2022-kr", MTAi18nEQP, korean, nullptr},
      {"kr", "iso-2022-kr", MTAi18nENONE, korean, "iso2022_kr"},
      {"tw", nullptr, kOwn, big5, nullptr},
      {"tw", nullptr, MTAi18nEBASE64, big5, nullptr},
      {"tw", nullptr, MTAi18nEQP, big5, nullptr},
      {"cn", nullptr, kOwn, gbk, nullptr},
      {"cn", nullptr, MTAi18nEBASE64, gbk, nullptr},
      {"cn", nullptr, MTAi18nEQP, gbk, nullptr},
      {"lt", nullptr, kOwn, latin, nullptr},
      {"lt", nullptr, kOwn, cyrillic, nullptr},
      {"lt", nullptr, MTAi18nENONE, latin, nullptr},
      {"un", nullptr, kOwn, unicode, nullptr},
      {"un", nullptr, MTAi18nENONE, unicode, "utf_7"},
  };
  std::ostringstream folded, message, raw;
  for (const auto& c : cases) {
    AddModuleFirst(c.module);
    I18nLangEntry& e = handle_->languages[0];
    if (c.charset != nullptr) {
      I18nCharsetInfo record{};
      ASSERT_EQ(e.slots.supportCS(e.context, c.charset, &record), MTAi18nE_Success) << c.charset;
      const I18nDefaultCharsetValue value{c.charset, record.CSID};
      ASSERT_EQ(e.slots.config(e.context, "defaultCharset", &value), MTAi18nE_Success) << c.charset;
    }
    if (c.headerEncoding != kOwn) {
      ASSERT_EQ(e.slots.config(e.context, "headerEncoding", I18nNumberValue(c.headerEncoding)), MTAi18nE_Success);
    }
    std::string kmbcs = "Re: ", text = "Re: ";
    for (int i = 0; i < 10; ++i) {
      kmbcs += c.word.kmbcs + " word" + std::to_string(i) + " ";
      text += c.word.utf8 + " word" + std::to_string(i) + " ";
    }
    for (int i = 0; i < 6; ++i) {
      kmbcs += c.word.kmbcs;
      text += c.word.utf8;
    }
    ASSERT_EQ(Utf8(kmbcs), text) << c.module;
    for (const std::uint32_t fold : {75u, 60u, 50u})
      for (std::uint32_t start = 9; start < fold; ++start) {
        SCOPED_TRACE(std::string(c.module) + " " + (c.charset ? c.charset : "") + " encoding " +
                     std::to_string(c.headerEncoding) + " fold " + std::to_string(fold) + " start " +
                     std::to_string(start));
        ASSERT_EQ(MTAi18nConfig(handle_, "headerFoldColumn", std::to_string(fold).c_str()), MTAi18nE_Success);
        const std::string out = Out(kmbcs, start);
        if (out.find("<code") != std::string::npos) {
          ADD_FAILURE() << out;
          continue;
        }
        // A module may send its charset raw (8-bit, or 7-bit with its own
        // shifts: ESC, SO, SI); never another control byte.
        bool eightBit = false;
        for (unsigned char ch : WithoutDelimiters(out, "\r\n\t")) {
          const bool shift = ch == 0x1B || ch == 0x0E || ch == 0x0F;
          EXPECT_TRUE((ch >= 0x20 && ch != 0x7F) || (shift && c.codec != nullptr)) << Hex(out);
          eightBit = eightBit || ch >= 0x80;
        }
        EXPECT_TRUE(!eightBit || c.codec != nullptr) << out;
        const auto lines = Lines(out);
        EXPECT_GT(lines.size(), 2u) << out;
        for (std::size_t l = 0; l < lines.size(); ++l) {
          const std::size_t width = l == 0 ? start + lines[l].size() : 8 + lines[l].size() - 1;
          EXPECT_LE(width, fold) << "line " << l << ": " << lines[l];
        }
        const auto words = EncodedWords(out);
        EXPECT_EQ(words.empty(), c.codec != nullptr) << out;
        for (const FoundWord& w : words) {
          EXPECT_LE(w.word.size(), 75u) << w.word;
          // A word that shifts into JIS X 0208 shifts back before it ends.
          I18nBuffer bytes;
          if (w.encoding != "B" ||
              I18nBase64Decode(w.text.data(), static_cast<std::uint32_t>(w.text.size()), bytes) != 0)
            continue;
          const std::string decoded(bytes.data() ? bytes.data() : "", bytes.length());
          const std::size_t in = decoded.rfind("\x1b$B");
          const std::size_t out = decoded.rfind("\x1b(B");
          EXPECT_TRUE(in == std::string::npos || (out != std::string::npos && out > in)) << w.word;
        }
        if (c.codec == nullptr || std::string(c.codec) != "utf_7") {
          std::string back = Utf8(In(WithoutDelimiters(out, "\r\n")));
          std::string want = text;
          for (std::string* s : {&back, &want})
            for (std::size_t at; (at = s->find_first_of(" \t")) != std::string::npos;) s->erase(at, 1);
          EXPECT_EQ(back, want);
        }
        if (c.codec != nullptr) {
          raw << c.codec << "\t" << Hex(out) << "\t" << Hex(text) << "\n";
        } else {
          folded << Hex(out) << "\t" << Hex(text) << "\n";
          message << Hex(out) << "\t" << Hex(text) << "\n";
        }
      }
    RemoveTestLanguages();
  }
  ASSERT_EQ(MTAi18nConfig(handle_, "headerFoldColumn", "75"), MTAi18nE_Success);
  for (const auto& [mode, cases] : {std::pair{"decode-folded", folded.str()}, std::pair{"decode-message", message.str()},
                                    std::pair{"decode-raw", raw.str()}}) {
    const auto v = i18ntest::RunOracleScript("header_oracle.py", mode, cases);
    EXPECT_TRUE(v.passed) << mode << ": " << v.output;
  }
}

TEST_F(HeaderConvTest, PhrasesAreEncodedWordsThatAnAddressParserKeepsWhole) {
  // Display names with the specials of an address (a comma splits a list),
  // quotes, ASCII words around the script's, and names too long for a line:
  // in phrase form every word of the value is an encoded word whose Q text
  // holds only what a phrase may, folded between words; Python reads the
  // value as the name of one address, and compat32 finds that address.
  struct Name {
    const char* module;
    int headerEncoding;  // -1: the module's own
    std::string utf8;
  };
  const std::string specials = ", Hans (Sales) \"Chef\"; <x@y> [1].";
  std::string sixtyAcutes;
  for (int i = 0; i < 60; ++i) sixtyAcutes += "\xc3\xa9";
  const Name names[] = {
      {"lt", MTAi18nEQP, "M\xc3\xbcller" + specials},
      {"lt", -1, "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1" + specials},
      {"lt", MTAi18nEQP, sixtyAcutes},
      {"lt", -1, "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd, \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2"},
      {"jp", -1, "\xe5\xb1\xb1\xe7\x94\xb0, \xe5\xa4\xaa\xe9\x83\x8e (Tokyo)"},
      {"jp", MTAi18nEQP, "\xe5\xb1\xb1\xe7\x94\xb0, \xe5\xa4\xaa\xe9\x83\x8e (Tokyo)"},
      {"kr", MTAi18nEBASE64, "\xea\xb9\x80, \xec\xb2\xa0\xec\x88\x98 \"Kim\""},
      {"kr", MTAi18nEQP, "\xea\xb9\x80, \xec\xb2\xa0\xec\x88\x98 \"Kim\""},
  };
  std::ostringstream cases;
  for (const Name& n : names) {
    AddModuleFirst(n.module);
    if (n.headerEncoding >= 0) {
      I18nLangEntry& e = handle_->languages[0];
      ASSERT_EQ(e.slots.config(e.context, "headerEncoding", I18nNumberValue(n.headerEncoding)), MTAi18nE_Success);
    }
    for (std::uint32_t start : {4u, 10u, 40u}) {
      const std::string out = Out(Kmbcs(n.utf8), start, 1, MTAi18nHdrPhrase);
      SCOPED_TRACE(out);
      ASSERT_EQ(out.find("<code"), std::string::npos);
      const auto lines = Lines(out);
      for (std::size_t l = 0; l < lines.size(); ++l)
        EXPECT_LE(l == 0 ? start + lines[l].size() : 8 + lines[l].size() - 1, 75u) << lines[l];
      // Nothing but encoded words and the white space between them.
      std::string rest = out;
      for (const FoundWord& w : EncodedWords(out)) {
        EXPECT_LE(w.word.size(), 75u);
        if (w.encoding == "Q") {
          EXPECT_EQ(w.text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!*+-/=_"),
                    std::string::npos);
        }
        rest.replace(rest.find(w.word), w.word.size(), " ");
      }
      EXPECT_EQ(rest.find_first_not_of(" \t\r\n"), std::string::npos);
      cases << Hex(out) << "\t" << Hex(n.utf8) << "\n";
    }
    RemoveTestLanguages();
  }
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "decode-phrase", cases.str());
  EXPECT_TRUE(v.passed) << v.output;
}
