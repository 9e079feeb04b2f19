// The six charset plug-ins loaded by the i18n layer from the program
// directory through a "languages" value, in several orders and among
// unknown names, and header and body text carried through each of them
// against Python's codecs and email package.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "conv_fixture.h"
#include "lpack_fixture.h"
#include "oracle_util.h"

namespace {

class PluginLayerTest : public I18nConvTest {
 protected:
  void Load(const char* languages) {
    ASSERT_EQ(MTAi18nConfig(handle_, "languages", languages), MTAi18nE_Success) << languages;
  }
  // Python's email package must read each header as its text.
  void ExpectPythonReads(const std::vector<std::pair<std::string, std::string>>& headerAndText) {
    std::ostringstream cases;
    for (const auto& [header, text] : headerAndText) cases << HexOf(header) << "\t" << HexOf(text) << "\n";
    const auto v = i18ntest::RunOracleScript("header_oracle.py", "decode-folded", cases.str());
    EXPECT_TRUE(v.passed) << v.output;
  }
  // Python's encoded words of text in charset (B or Q), on one line.
  std::string PythonWords(const std::string& charset, const char* encoding, const std::string& text) {
    const auto v = i18ntest::RunOracleScript("header_oracle.py", "encode",
                                             charset + "\t" + encoding + "\t" + HexOf(text) + "\n");
    EXPECT_TRUE(v.passed) << v.output;
    std::string raw;
    for (std::size_t i = 0; i + 1 < v.output.size() && v.output[i] != '\n'; i += 2)
      raw += static_cast<char>(std::stoi(v.output.substr(i, 2), nullptr, 16));
    return raw;
  }
};

TEST_F(PluginLayerTest, AllSixLoadInSeveralOrders) {
  const struct {
    const char* value;
    const char* loaded;
  } cases[] = {
      {"jp,kr,tw,cn,lt,un", "jp,kr,tw,cn,lt,un,us"},
      {"un, lt, cn, tw, kr, jp", "un,lt,cn,tw,kr,jp,us"},
      {"lt,jp,un,kr,cn,tw,", "lt,jp,un,kr,cn,tw,us"},
      {"xx,jp,nosuch,kr,zz_9,un", "jp,kr,un,us"},
      {"JP,Kr", "jp,kr,us"},
  };
  for (const auto& c : cases) {
    Load(c.value);
    EXPECT_EQ(Languages(), c.loaded) << c.value;
    for (std::uint32_t i = 0; i + 1 < handle_->languageCount; ++i)
      EXPECT_EQ(handle_->languages[i].kind, static_cast<std::uint32_t>(I18N_KIND_PLUGIN)) << c.value;
    // Japanese goes out in ISO-2022-JP unless "un" comes first and claims it.
    const std::string japanese = Out(Kmbcs("\xe6\x97\xa5\xe6\x9c\xac"));
    const std::string loaded = c.loaded;
    const std::size_t jp = loaded.find("jp"), un = loaded.find("un");
    if (jp != std::string::npos && (un == std::string::npos || jp < un)) {
      EXPECT_EQ(japanese.rfind("=?iso-2022-jp?B?", 0), 0u) << c.value << ": " << japanese;
    }
  }
  // A table of seven listed languages is full: an eighth that loads fails.
  EXPECT_EQ(MTAi18nConfig(handle_, "languages", "jp,kr,tw,cn,lt,un,jp,kr"), MTAi18nE_TooManyLanguages);
  EXPECT_EQ(Languages(), "jp,kr,us");
}

TEST_F(PluginLayerTest, OutboundHeadersReadByPython) {
  const struct {
    const char* languages;
    std::string text;
    const char* wordStart;  // the charset of the encoded words
  } cases[] = {
      {"jp", "Re: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d ok", "=?iso-2022-jp?B?"},
      {"kr/cs=iso-2022-kr", "Re: \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xeb\xa9\x94\xec\x9d\xbc", "=?iso-2022-kr?B?"},
      {"lt", "Re: caf\xc3\xa9 cr\xc3\xa8me", "=?iso-8859-1?Q?"},
      {"lt", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80", "=?iso-8859-5?Q?"},
      {"lt", "\xce\xb1\xce\xb2\xce\xb3 \xce\xb4", "=?iso-8859-7?Q?"},
      {"un", "Re: caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xce\xb1", "=?utf-7?B?"},
  };
  std::vector<std::pair<std::string, std::string>> checks;
  for (const auto& c : cases) {
    Load(c.languages);
    // Long enough to fold.
    std::string text = c.text;
    for (int i = 0; i < 4; ++i) text += " " + c.text;
    const std::string header = Out(Kmbcs(text), 9);
    ASSERT_EQ(header.find("<code"), std::string::npos) << c.languages << ": " << header;
    EXPECT_NE(header.find(c.wordStart), std::string::npos) << header;
    checks.emplace_back(header, text);
  }
  ExpectPythonReads(checks);
}

TEST_F(PluginLayerTest, OutboundRawHeadersInTheirCharset) {
  // Chinese text in its KMBCS group (a session of this locale would put
  // the characters Japanese also has into the Japanese group).  Korean and
  // Chinese are written raw in their charset without encoding, and as
  // encoded words that Python reads with it: a header holds no 8-bit byte.
  const struct {
    const char* languages;
    std::string text;
    const char* codec;
    std::uint8_t group;
  } cases[] = {
      {"kr", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xeb\xa9\x94\xec\x9d\xbc", "euc_kr", 0x11},
      {"tw", "\xe4\xb8\xad\xe6\x96\x87 \xe9\x83\xb5\xe4\xbb\xb6", "big5", 0x12},
      {"cn", "\xe4\xb8\xad\xe6\x96\x87 \xe9\x82\xae\xe4\xbb\xb6", "gbk", 0x13},
  };
  std::vector<std::pair<std::string, std::string>> checks;
  for (const auto& c : cases) {
    Load(c.languages);
    const std::string kmbcs = GroupPairs(PythonTranscode("utf_8", c.codec, {c.text})[0], c.group);
    EXPECT_EQ(Utf8(kmbcs), c.text) << c.languages;
    const std::string header = Out(kmbcs, 0, 0);
    ASSERT_EQ(header.find("<code"), std::string::npos) << c.languages;
    EXPECT_EQ(PythonTranscode(c.codec, "utf_8", {header})[0], c.text) << c.languages << ": " << HexOf(header);
    const std::string encoded = Out(kmbcs, 9);
    EXPECT_NE(encoded.find("=?"), std::string::npos) << encoded;
    for (unsigned char ch : encoded) EXPECT_LT(ch, 0x80) << c.languages << ": " << HexOf(encoded);
    checks.emplace_back(encoded, c.text);
  }
  ExpectPythonReads(checks);
}

TEST_F(PluginLayerTest, InboundHeadersFromPython) {
  const struct {
    const char* languages;
    const char* charset;
    const char* encoding;
    std::string text;
  } cases[] = {
      {"jp", "iso-2022-jp", "B", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"kr", "iso-2022-kr", "B", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"},
      {"lt", "iso-8859-5", "Q", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"un", "utf-7", "B", "caf\xc3\xa9 \xe6\x97\xa5"},
  };
  for (const auto& c : cases) {
    Load(c.languages);
    const std::string raw = "Re: " + PythonWords(c.charset, c.encoding, c.text);
    EXPECT_EQ(Utf8(In(raw)), "Re: " + c.text) << c.languages << ": " << raw;
  }
}

TEST_F(PluginLayerTest, InboundRawHeaders) {
  const struct {
    const char* languages;
    const char* codec;
    std::string text;
  } cases[] = {
      {"jp", "shift_jis", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"jp", "euc_jp", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"jp", "iso2022_jp", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"kr", "euc_kr", "Re: \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"},
      {"cn", "gbk", "Re: \xe4\xb8\xad\xe6\x96\x87"},
      {"lt", "iso8859_1", "Re: caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    Load(c.languages);
    const std::string raw = PythonTranscode("utf_8", c.codec, {c.text})[0];
    EXPECT_EQ(Utf8(In(raw)), c.text) << c.languages << " " << c.codec << ": " << HexOf(raw);
  }
}

TEST_F(PluginLayerTest, FoldedInboundHeadersAreDecodedWithEveryLanguage) {
  // Headers arrive folded: CR and LF are no reason to guess a charset, so
  // the words of a folded value are decoded whatever the languages; 8-bit
  // text around a fold is still the language's.
  const std::string words = "=?iso-8859-1?q?caf=E9?=\r\n =?iso-8859-1?q?x?=";
  for (const char* languages : {"tw", "cn", "jp", "kr", "lt", "un", "tw,jp,kr,cn,lt,un", "lt,un,cn,kr,jp,tw"}) {
    Load(languages);
    EXPECT_EQ(Utf8(In(words)), "caf\xc3\xa9x") << languages;
    EXPECT_EQ(Utf8(In("Re: =?utf-8?q?a?=\r\n\tb\r\n c")), "Re: a\r\n\tb\r\n c") << languages;
  }
  Load("tw");
  const std::string big5 = PythonTranscode("utf_8", "big5", {"\xe4\xb8\xad\xe6\x96\x87"})[0];
  EXPECT_EQ(Utf8(In("Re: " + big5 + "\r\n " + big5)), "Re: \xe4\xb8\xad\xe6\x96\x87\r\n \xe4\xb8\xad\xe6\x96\x87");
}

TEST_F(PluginLayerTest, TheCharsetGuessTakesFoldedAsciiForAscii) {
  // 31 (US-ASCII) for TAB, CR, LF and 0x20 to 0x7F; other text goes to the
  // charset services' guess.
  const std::string ascii[] = {"", "plain", "a\tb", "Re: x\r\n y", "\r\n", "\x7f"};
  for (const std::string& text : ascii) {
    std::int32_t csid = 0;
    EXPECT_EQ(MTAi18nGetWPCharSet(reinterpret_cast<const std::uint8_t*>(text.data()),
                                  static_cast<std::uint32_t>(text.size()), 886, "zh", &csid),
              MTAi18nE_Success)
        << HexOf(text);
    EXPECT_EQ(csid, CSID_ASCII) << HexOf(text);
  }
  for (const std::string& text : {std::string("caf\xe9\r\n"), std::string("a\x01"), std::string("\x0b")}) {
    std::int32_t csid = 0;
    const int rc = MTAi18nGetWPCharSet(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       static_cast<std::uint32_t>(text.size()), 886, "zh", &csid);
    EXPECT_TRUE(rc != MTAi18nE_Success || csid != CSID_ASCII) << HexOf(text);
  }
}

TEST_F(PluginLayerTest, OutboundBodiesInTheirCharset) {
  const struct {
    const char* languages;
    std::string text;
    const char* charset;
    const char* codec;
  } cases[] = {
      {"jp", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\r\nline 2\r\n", "iso-2022-jp", "iso2022_jp"},
      {"jp/cs=x-sjis", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\n", "shift_jis", "shift_jis"},
      {"kr/cs=iso-2022-kr", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4\r\nabc \xeb\xa9\x94\xec\x9d\xbc\r\n", "iso-2022-kr", "iso2022_kr"},
      {"kr", "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4\r\n", "euc-kr", "euc_kr"},
      {"cn", "\xe9\x82\xae\xe4\xbb\xb6\r\n", "gbk", "gbk"},
      {"un", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\r\nok\r\n", "utf-7", "utf_7"},
  };
  for (const auto& c : cases) {
    Load(c.languages);
    std::string kmbcs = Kmbcs(c.text);
    MTAi18nDataDesc body{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(kmbcs.size()), kmbcs.data()};
    I18nFragment* list = nullptr;
    ASSERT_EQ(MTAi18nProcOutboundBody(handle_, &body, &list), MTAi18nE_Success) << c.languages;
    std::string net, names;
    for (I18nFragment* f = list; f != nullptr;) {
      names += std::string(f->charset.name) + ";";
      std::string piece = kmbcs.substr(f->start, f->length);
      MTAi18nDataDesc src{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(piece.size()), piece.data()};
      MTAi18nDataDesc out{};
      EXPECT_EQ(MTAi18nConvertKMBCSToNet(handle_, &src, &out, &f->charset), MTAi18nE_Success) << c.languages;
      if (out.data != nullptr) net.append(static_cast<const char*>(out.data), out.size);
      std::free(out.data);
      I18nFragment* next = f->next;
      std::free(f);
      f = next;
    }
    for (char& ch : names) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(names.find(c.charset), std::string::npos) << c.languages << ": " << names;
    EXPECT_EQ(PythonTranscode(c.codec, "utf_8", {net})[0], c.text) << c.languages << ": " << HexOf(net);
  }
}

// Python's codec of a MIME charset label the divider gives.
const char* CodecOf(std::string label) {
  for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::pair<const char*, const char*> codecs[] = {
      {"us-ascii", "ascii"},       {"iso-8859-1", "latin_1"},   {"iso-8859-2", "iso8859_2"},
      {"iso-8859-5", "iso8859_5"}, {"iso-8859-7", "iso8859_7"}, {"koi8-r", "koi8_r"},
      {"iso-2022-jp", "iso2022_jp"}, {"euc-kr", "euc_kr"},      {"big5", "big5"},
      {"gbk", "gbk"},              {"unicode-1-1-utf-7", "utf_7"}, {"utf-7", "utf_7"},
  };
  for (const auto& [name, codec] : codecs)
    if (label == name) return codec;
  return "unknown";
}

TEST_F(PluginLayerTest, OutboundBodiesKeepEveryCharacter) {
  // Each body divided and every fragment converted into its charset, as
  // xlateout sends it; Python decodes the parts back to the text.  Blanks
  // and line ends join the runs around them, a run joins its neighbour
  // when one charset carries both, and a body of too many runs goes whole
  // into UTF-7 when "un" is listed.  "?" only where no listed charset
  // holds the character.
  const std::string seeded = "lt,jp,kr,tw,cn,un";
  const std::string korean = "\xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94 \xec\x97\xac\xeb\x9f\xac\xeb\xb6\x84 "
                             "\xec\x98\xa4\xeb\x8a\x98\xec\x9d\x80 \xeb\x82\xa0\xec\x94\xa8\xea\xb0\x80 "
                             "\xec\xa2\x8b\xec\x8a\xb5\xeb\x8b\x88\xeb\x8b\xa4.\r\n";
  const std::string chinese = "\xe4\xbb\x8a\xe5\xa4\xa9\xe5\xa4\xa9\xe6\xb0\x94\xe5\xbe\x88\xe5\xa5\xbd\xef\xbc\x8c"
                              "\xe6\x88\x91\xe4\xbb\xac\xe5\x8e\xbb\xe5\x85\xac\xe5\x9b\xad\xe3\x80\x82\r\n";
  const std::string taiwan = "\xe4\xbb\x8a\xe5\xa4\xa9\xe5\xa4\xa9\xe6\xb0\xa3\xe5\xbe\x88\xe5\xa5\xbd\xef\xbc\x8c"
                             "\xe6\x88\x91\xe5\x80\x91\xe5\x8e\xbb\xe5\x85\xac\xe5\x9c\x92\xe3\x80\x82\r\n";
  const std::string czech = "P\xc5\x99\xc3\xad\x6c\x69\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88 "
                            "\xc3\xbap\xc4\x9bl \xc4\x8f\xc3\xa1\x62\x65lsk\xc3\xa9 \xc3\xb3\x64y\r\n";
  const std::string russian = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80!\r\n";
  const std::string japanese = "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe4\xbc\x9a\xe8\xad\xb0 10:00\r\n";
  const std::string thai = "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2";
  std::string latinJapanese;
  for (int i = 0; i < 6; ++i) latinJapanese += "Gr\xc3\xbc\xc3\x9f\x65 " + std::to_string(i) + "\r\n" + japanese;
  const std::string four = "Hello " + russian + korean + chinese + "caf\xc3\xa9\r\n";
  const struct {
    std::string languages;
    std::string text;
    const char* charsets;  // the fragments' charsets, in order
    std::string expected;  // what Python reads; the text when empty
  } cases[] = {
      {seeded, korean, "euc-kr", ""},
      {seeded, chinese, "gbk", ""},
      // Han characters the Japanese set holds too go with the Japanese run.
      {seeded, taiwan, "iso-2022-jp", ""},
      {seeded, czech, "iso-8859-2", ""},
      {seeded, russian, "iso-8859-5", ""},
      {seeded, japanese, "iso-2022-jp", ""},
      {seeded, "plain text\r\nline two\r\n", "us-ascii", ""},
      // KS X 1001 holds Cyrillic and GBK the accented letters of pinyin;
      // hangul and simplified Han share no charset but UTF-7.
      {seeded, four, "euc-kr;gbk", ""},
      // Runs of charsets that carry none of the others: parts of their own,
      // past the limit the whole body through "un" when it is listed.
      {seeded, latinJapanese, "utf-7", ""},
      {"lt,jp", latinJapanese,
       "iso-8859-1;iso-2022-jp;iso-8859-1;iso-2022-jp;iso-8859-1;iso-2022-jp;"
       "iso-8859-1;iso-2022-jp;iso-8859-1;iso-2022-jp;iso-8859-1;iso-2022-jp", ""},
      // Thai: only UTF-7 carries it.
      {seeded, "Thai " + thai + " ok\r\n", "utf-7", ""},
      {"lt,jp", "Thai " + thai + " ok\r\n", "iso-8859-1", "Thai ??????? ok\r\n"},
      {"lt,jp", "caf\xc3\xa9 " + thai + "\r\n", "iso-8859-1", "caf\xc3\xa9 ???????\r\n"},
      // KS X 1001 holds Cyrillic: with "kr" alone a Russian word goes with
      // the Korean text.
      {"kr", korean + russian, "euc-kr", ""},
  };
  for (const auto& c : cases) {
    Load(c.languages.c_str());
    std::string kmbcs = Kmbcs(c.text);
    MTAi18nDataDesc body{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(kmbcs.size()), kmbcs.data()};
    I18nFragment* list = nullptr;
    handle_->outboundBodyLost = 0;
    ASSERT_EQ(MTAi18nProcOutboundBody(handle_, &body, &list), MTAi18nE_Success) << c.languages;
    std::string names, read;
    std::uint32_t covered = 0;
    for (I18nFragment* f = list; f != nullptr;) {
      EXPECT_EQ(f->start, covered) << c.languages;
      covered = f->start + f->length;
      std::string label = f->charset.name;
      for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      names += (names.empty() ? "" : ";") + label;
      std::string piece = kmbcs.substr(f->start, f->length);
      MTAi18nDataDesc src{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(piece.size()), piece.data()};
      MTAi18nDataDesc out{};
      EXPECT_EQ(MTAi18nConvertKMBCSToNet(handle_, &src, &out, &f->charset), MTAi18nE_Success) << c.languages;
      const std::string net(static_cast<const char*>(out.data), out.size);
      read += PythonTranscode(CodecOf(label), "utf_8", {net})[0];
      std::free(out.data);
      I18nFragment* next = f->next;
      std::free(f);
      f = next;
    }
    EXPECT_EQ(covered, kmbcs.size()) << c.languages;
    EXPECT_EQ(names, c.charsets) << c.languages << ": " << c.text;
    const std::string& expected = c.expected.empty() ? c.text : c.expected;
    EXPECT_EQ(read, expected) << c.languages << ": " << names;
    const auto marks = static_cast<std::uint32_t>(std::count(expected.begin(), expected.end(), '?') -
                                                  std::count(c.text.begin(), c.text.end(), '?'));
    EXPECT_EQ(handle_->outboundBodyLost, marks) << c.languages << ": " << c.text;
  }
}

TEST_F(PluginLayerTest, InboundBodiesDetectedAndConverted) {
  Load("jp");
  const std::string text = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\r\n";
  const struct {
    const char* codec;
    const char* charset;
  } japanese[] = {{"iso2022_jp", "ISO-2022-JP"}, {"shift_jis", "x-sjis"}, {"euc_jp", "x-euc-jp"}};
  for (const auto& c : japanese) {
    std::string data = PythonTranscode("utf_8", c.codec, {text})[0];
    MTAi18nDataDesc desc{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(data.size()), data.data()};
    I18nCharsetInfo found{};
    ASSERT_EQ(MTAi18nProcInboundBody(handle_, 0, "", &desc, &found), MTAi18nE_Success);
    EXPECT_STREQ(found.name, c.charset) << c.codec;
  }
  // ISO-2022-KR has no session: the kr module converts it.
  Load("kr");
  const std::string korean = "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4\r\nabc \xeb\xa9\x94\xec\x9d\xbc\r\n";
  std::string data = PythonTranscode("utf_8", "iso2022_kr", {korean})[0];
  MTAi18nDataDesc desc{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(data.size()), data.data()};
  I18nCharsetInfo found{};
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 0, "", &desc, &found), MTAi18nE_Success);
  EXPECT_STREQ(found.name, "iso-2022-kr");
  MTAi18nDataDesc out{};
  ASSERT_EQ(MTAi18nConvertNetToKMBCS(handle_, &desc, &out, &found), MTAi18nE_Success);
  EXPECT_EQ(Utf8(std::string(static_cast<const char*>(out.data), out.size)), korean);
  std::free(out.data);
}

}  // namespace
