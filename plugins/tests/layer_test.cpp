// The six charset plug-ins loaded by the i18n layer from the program
// directory through a "languages" value, in several orders and among
// unknown names, and header and body text carried through each of them
// against Python's codecs and email package.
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
  // the characters Japanese also has into the Japanese group).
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
  for (const auto& c : cases) {
    Load(c.languages);
    const std::string kmbcs = GroupPairs(PythonTranscode("utf_8", c.codec, {c.text})[0], c.group);
    EXPECT_EQ(Utf8(kmbcs), c.text) << c.languages;
    const std::string header = Out(kmbcs);
    ASSERT_EQ(header.find("<code"), std::string::npos) << c.languages;
    EXPECT_EQ(PythonTranscode(c.codec, "utf_8", {header})[0], c.text) << c.languages << ": " << HexOf(header);
  }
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
