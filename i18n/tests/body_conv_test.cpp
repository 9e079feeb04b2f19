// Body conversion through an open handle: the division of an outbound body
// into charset runs (ASCII joining its neighbours, the fragment limit,
// characters no charset carries), conversion of
// whole bodies between KMBCS and network charsets through sessions and
// through module converters, delegates, the US-ASCII check and the charset
// of inbound bodies (undeclared UTF-8 before the guess; the Windows and
// Latin-9 charsets, read as Python reads them).
#include <fstream>

#include "codec_oracle.h"
#include "conv_fixture.h"
#include "i18n_conv.h"

namespace {

// The test language "tl": runs of 8-bit KMBCS bytes (Latin 1) as
// ISO-8859-1; its default charset is that one.
I18nCharsetInfo TlCharset() {
  I18nCharsetInfo cs = us_ascii_cs;
  std::strcpy(cs.name, "ISO-8859-1");
  cs.CSID = CSID_8859_1;
  cs.bodyEncoding = MTAi18nEQP;
  cs.headerEncoding = MTAi18nEQP;
  return cs;
}

int TlCutBody(void*, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  const auto* b = static_cast<const std::uint8_t*>(body->data);
  std::uint32_t end = offset;
  while (end < body->size && b[end] >= 0x80) ++end;
  if (end == offset) return MTAi18nE_NotMine;
  out->charset = TlCharset();
  out->start = offset;
  out->length = end - offset;
  return MTAi18nE_Success;
}

int TlDefault(void*, I18nCharsetInfo* out) {
  *out = TlCharset();
  return MTAi18nE_Success;
}

// A converter of the delegate charset: upper-cases ASCII letters.
int UpperCase(MTAi18nHandle*, const char* line, std::uint32_t length, std::uint8_t* dst, std::uint32_t size,
              std::uint32_t* out) {
  if (length > size) return MTAi18nE_Translation;
  for (std::uint32_t i = 0; i < length; ++i)
    dst[i] = static_cast<std::uint8_t>(line[i] >= 'a' && line[i] <= 'z' ? line[i] - 32 : line[i]);
  *out = length;
  return MTAi18nE_Success;
}

int TlDelegate(void*, I18nDelegateCvtr* converter, void** aux, const char* name, std::int32_t* csid) {
  if (nMTAi18nStrcmp(name, "x-shout") != 0) return MTAi18nE_CharsetUnsupported;
  if (converter) *converter = UpperCase;
  if (aux) *aux = nullptr;
  *csid = CSID_ASCII;
  return MTAi18nE_Success;
}

// A module converter of "x-rot" (CSID 0): every byte plus one.
int RotSupport(void*, const char* name, I18nCharsetInfo* out) {
  if (nMTAi18nStrcmp(name, "x-rot") != 0) return MTAi18nE_CharsetUnsupported;
  *out = us_ascii_cs;
  std::strcpy(out->name, "x-rot");
  out->CSID = 0;
  return MTAi18nE_Success;
}
int RotConvert(void*, const I18nCharsetInfo*, const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst,
               std::uint32_t size, std::uint32_t* out) {
  if (n > size) return MTAi18nE_Translation;
  for (std::uint32_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + 1);
  *out = n;
  return MTAi18nE_Success;
}

I18nLangSlots TlSlots() {
  I18nLangSlots s{};
  s.getDefaultCS = TlDefault;
  s.cutBodyKMBCS = TlCutBody;
  s.getDelegateCvtr = TlDelegate;
  return s;
}

MTAi18nDataDesc Memory(std::string& s) {
  MTAi18nDataDesc d{};
  d.type = MTAI18N_DATA_MEMORY;
  d.size = static_cast<std::uint32_t>(s.size());
  d.data = s.data();
  return d;
}

std::vector<std::pair<std::string, std::string>> Fragments(I18nFragment* list, const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  while (list) {
    const std::uint32_t length = list->length ? list->length : static_cast<std::uint32_t>(body.size());
    out.emplace_back(list->charset.name, body.substr(list->start, length));
    I18nFragment* next = list->next;
    std::free(list);
    list = next;
  }
  return out;
}

class BodyConvTest : public I18nConvTest {
 protected:
  std::vector<std::pair<std::string, std::string>> Divide(std::string body) {
    MTAi18nDataDesc d = Memory(body);
    I18nFragment* list = nullptr;
    EXPECT_EQ(MTAi18nProcOutboundBody(handle_, &d, &list), MTAi18nE_Success);
    return Fragments(list, body);
  }
};

}  // namespace

TEST_F(BodyConvTest, AsciiJoinsTheRunsAroundIt) {
  AddLanguageFirst("tl", TlSlots());
  const std::string e = Kmbcs("\xc3\xa9");
  // Blanks, letters and line ends between, before and after the runs of
  // one charset are one fragment with them.
  const std::string body = "ab " + e + " cd " + e + e + "\r\n" + e + " ef\r\n";
  const auto one = Divide(body);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (std::pair<std::string, std::string>("iso-8859-1", body)));
  // Runs the one language claims, with CR LF between that no language
  // claims, are one run too.
  RemoveTestLanguages();
  const auto ascii = Divide("hello\r\nworld\r\n");
  ASSERT_EQ(ascii.size(), 1u);
  EXPECT_EQ(ascii[0], (std::pair<std::string, std::string>("us-ascii", "hello\r\nworld\r\n")));
  EXPECT_TRUE(Divide("").empty());
}

TEST_F(BodyConvTest, TooManyRunsGoWholeIntoACharsetThatCarriesAll) {
  // "tl" (Latin 1) and "tc" (Cyrillic, ISO-8859-5, and blanks) hold none
  // of each other's letters; "tu" claims the rest of any body as UTF-7.
  I18nLangSlots cyrillic{};
  cyrillic.cutBodyKMBCS = [](void*, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) -> int {
    const auto* b = static_cast<const std::uint8_t*>(body->data);
    std::uint32_t end = offset;
    while (end < body->size && (b[end] == ' ' || (b[end] == 0x05 && end + 1 < body->size)))
      end += b[end] == ' ' ? 1 : 2;
    if (end == offset) return MTAi18nE_NotMine;
    out->charset = TlCharset();
    std::strcpy(out->charset.name, "ISO-8859-5");
    out->charset.CSID = CSID_8859_5;
    out->start = offset;
    out->length = end - offset;
    return MTAi18nE_Success;
  };
  I18nLangSlots utf7{};
  utf7.cutBodyKMBCS = [](void*, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) -> int {
    out->charset = us_ascii_cs;
    std::strcpy(out->charset.name, "unicode-1-1-utf-7");
    out->charset.CSID = CSID_UTF7;
    out->start = offset;
    out->length = body->size - offset;
    return MTAi18nE_Success;
  };
  AddLanguageFirst("tu", utf7);
  AddLanguageFirst("tc", cyrillic);
  AddLanguageFirst("tl", TlSlots());
  const std::string e = Kmbcs("\xc3\xa9"), d = Kmbcs("\xd0\xb4");
  std::string nine, ten;
  for (int i = 0; i < 9; ++i) nine += (i % 2 ? d : e) + " ";
  ten = nine + d;
  const auto nineRuns = Divide(nine);
  ASSERT_EQ(nineRuns.size(), 9u);
  EXPECT_EQ(nineRuns[0], (std::pair<std::string, std::string>("iso-8859-1", e)));
  EXPECT_EQ(nineRuns[1], (std::pair<std::string, std::string>("iso-8859-5", " " + d + " ")));
  // The tenth run is one too many: UTF-7 carries the body whole.
  const auto one = Divide(ten);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (std::pair<std::string, std::string>("utf-7", ten)));
  // Without a limit, or without a language that carries it all, every run
  // stays a fragment of its own: nothing is given up to a default charset.
  ASSERT_EQ(MTAi18nConfig(handle_, "outboundBodyFragments", "0"), MTAi18nE_Success);
  EXPECT_EQ(Divide(ten).size(), 10u);
  ASSERT_EQ(MTAi18nConfig(handle_, "outboundBodyFragments", "10"), MTAi18nE_Success);
  handle_->languages[2].slots.cutBodyKMBCS = nullptr;
  EXPECT_EQ(Divide(ten).size(), 10u);
  EXPECT_EQ(handle_->outboundBodyLost, 0u);
}

TEST_F(BodyConvTest, OnlyCharactersNoCharsetCarriesAreLost) {
  // With Latin 1 alone, a Cyrillic letter has no charset: it goes with the
  // text around it, where conversion writes "?", and is counted.
  AddLanguageFirst("tl", TlSlots());
  const std::string e = Kmbcs("\xc3\xa9"), d = Kmbcs("\xd0\xb4");
  handle_->outboundBodyLost = 0;
  const std::string body = "a" + e + d + d + " b";
  const auto one = Divide(body);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (std::pair<std::string, std::string>("iso-8859-1", body)));
  EXPECT_EQ(handle_->outboundBodyLost, 2u);
  // Alone with ASCII, the lost letter goes in the default charset.
  const auto alone = Divide("x " + d);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].first, "ISO-8859-1");
  EXPECT_EQ(handle_->outboundBodyLost, 3u);
}

// "x-count" (CSID 0, converted by its module) carries every character but
// those of the Cyrillic group, which become "?"; its conversions are
// counted.
int g_countConversions = 0;
int CountSupport(void*, const char* name, I18nCharsetInfo* out) {
  if (nMTAi18nStrcmp(name, "x-count") != 0) return MTAi18nE_CharsetUnsupported;
  *out = us_ascii_cs;
  std::strcpy(out->name, "x-count");
  out->CSID = 0;
  return MTAi18nE_Success;
}
int CountToNet(void*, const I18nCharsetInfo*, const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst,
               std::uint32_t size, std::uint32_t* out) {
  ++g_countConversions;
  std::uint32_t o = 0;
  for (std::uint32_t i = 0; i < n && o < size; ++i, ++o) {
    const bool cyrillic = src[i] == 0x05 && i + 1 < n;
    dst[o] = cyrillic ? '?' : src[i];
    i += cyrillic ? 1 : 0;
  }
  *out = o;
  return MTAi18nE_Success;
}
int CountFromNet(void*, const I18nCharsetInfo*, const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst,
                 std::uint32_t size, std::uint32_t* out) {
  if (n > size) return MTAi18nE_Translation;
  std::memcpy(dst, src, n);
  *out = n;
  return MTAi18nE_Success;
}

// What the conversions there and back showed of a body's characters
// answers for the next body made of them: the same runs and lost
// characters, without converting again; a new character, or a changed
// configuration, converts again.
TEST_F(BodyConvTest, WhatABodyShowedAnswersForTheNextBody) {
  I18nLangSlots count{};
  count.supportCS = CountSupport;
  count.convertKMBCStoNet = CountToNet;
  count.convertNettoKMBCS = CountFromNet;
  count.cutBodyKMBCS = [](void*, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) -> int {
    CountSupport(nullptr, "x-count", &out->charset);
    out->start = offset;
    out->length = body->size - offset;
    return MTAi18nE_Success;
  };
  AddLanguageFirst("tx", count);
  const std::string e = Kmbcs("\xc3\xa9"), d = Kmbcs("\xd0\xb4"), u = Kmbcs("\xc3\xbc");
  const std::pair<std::string, std::string> whole("x-count", "a" + e + d + " b");
  struct Step {
    const char* what;
    std::string body;
    bool converts;
    std::vector<std::pair<std::string, std::string>> runs;
  };
  const Step steps[] = {
      {"first body", whole.second, true, {whole}},
      {"the same body", whole.second, false, {whole}},
      {"its characters in another order", d + " b" + e + "a", false, {{"x-count", d + " b" + e + "a"}}},
      {"a new character", u + e, true, {{"x-count", u + e}}},
      {"plain ASCII", "plain", false, {{"x-count", "plain"}}},
  };
  for (const Step& s : steps) {
    g_countConversions = 0;
    handle_->outboundBodyLost = 0;
    EXPECT_EQ(Divide(s.body), s.runs) << s.what;
    EXPECT_EQ(g_countConversions != 0, s.converts) << s.what;
    EXPECT_EQ(handle_->outboundBodyLost, s.body.find(d) != std::string::npos ? 1u : 0u) << s.what;
  }
  ASSERT_EQ(MTAi18nConfig(handle_, "outboundBodyFragments", "10"), MTAi18nE_Success);
  g_countConversions = 0;
  const std::vector<std::pair<std::string, std::string>> again = {whole};
  EXPECT_EQ(Divide(whole.second), again);
  EXPECT_NE(g_countConversions, 0);
}

TEST_F(BodyConvTest, KmbcsToNetThroughSessionsFitsEveryCharset) {
  const struct {
    const char* name;
    std::int32_t CSID;
    std::string utf8, net;
  } cases[] = {
      {"iso-8859-1", CSID_8859_1, "caf\xc3\xa9", "caf\xe9"},
      // One 8-bit character becomes five bytes of UTF-7.
      {"utf-7", CSID_UTF7, "\xc3\xa9", "+AOk-"},
      {"utf-7", CSID_UTF7, "\xc3\xa9x\xc3\xa9x\xc3\xa9", "+AOk-x+AOk-x+AOk-"},
      {"iso-2022-jp", CSID_ISO2022JP, "\xe6\x97\xa5", "\x1b$BF|\x1b(B"},
      {"utf-8", CSID_UTF8, "\xce\xb1", "\xce\xb1"},
  };
  for (const auto& c : cases) {
    std::string kmbcs = Kmbcs(c.utf8);
    MTAi18nDataDesc src = Memory(kmbcs);
    MTAi18nDataDesc out{};
    I18nCharsetInfo cs = us_ascii_cs;
    std::strcpy(cs.name, c.name);
    cs.CSID = c.CSID;
    ASSERT_EQ(MTAi18nConvertKMBCSToNet(handle_, &src, &out, &cs), MTAi18nE_Success) << c.name;
    EXPECT_EQ(std::string(static_cast<char*>(out.data), out.size), c.net) << c.name;
    EXPECT_EQ(static_cast<char*>(out.data)[out.size], '\0');  // room for one more byte
    std::free(out.data);
  }
}

TEST_F(BodyConvTest, KmbcsToNetRefusesFilesAndCharsetsWithoutConverter) {
  MTAi18nDataDesc file{};
  file.type = 1;
  file.data = const_cast<char*>("/tmp/whatever");
  MTAi18nDataDesc out{};
  I18nCharsetInfo cs = us_ascii_cs;
  EXPECT_EQ(MTAi18nConvertKMBCSToNet(handle_, &file, &out, &cs), MTAi18nE_Unsupported);
  std::string text = "abc";
  MTAi18nDataDesc src = Memory(text);
  cs.CSID = 0;
  std::strcpy(cs.name, "x-none");
  EXPECT_EQ(MTAi18nConvertKMBCSToNet(handle_, &src, &out, &cs), MTAi18nE_NoConverter);
  EXPECT_EQ(MTAi18nConvertKMBCSToNet(nullptr, &src, &out, &cs), MTAi18nE_InvHandle);
}

TEST_F(BodyConvTest, ModuleConvertersServeCharsetsWithoutSession) {
  I18nLangSlots rot{};
  rot.supportCS = RotSupport;
  rot.convertKMBCStoNet = RotConvert;
  rot.convertNettoKMBCS = RotConvert;
  AddLanguageFirst("rot", rot);
  std::string text = "HAL";
  MTAi18nDataDesc src = Memory(text);
  MTAi18nDataDesc out{};
  I18nCharsetInfo cs{};
  ASSERT_EQ(RotSupport(nullptr, "x-rot", &cs), MTAi18nE_Success);
  ASSERT_EQ(MTAi18nConvertKMBCSToNet(handle_, &src, &out, &cs), MTAi18nE_Success);
  EXPECT_EQ(std::string(static_cast<char*>(out.data), out.size), "IBM");
  std::free(out.data);
  std::string lines = "ab\r\ncd";
  MTAi18nDataDesc in = Memory(lines);
  ASSERT_EQ(MTAi18nConvertNetToKMBCS(handle_, &in, &out, &cs), MTAi18nE_Success);
  EXPECT_EQ(std::string(static_cast<char*>(out.data), out.size), "bc\x0e\x0b" "de");
  std::free(out.data);
}

TEST_F(BodyConvTest, NetToKmbcsGoesLineByLine) {
  I18nCharsetInfo cs = us_ascii_cs;
  std::strcpy(cs.name, "iso-8859-1");
  cs.CSID = CSID_8859_1;
  const struct {
    std::string net, utf8;
  } cases[] = {
      {"caf\xe9\r\nna\xefve\r\n", "caf\xc3\xa9\r\nna\xc3\xafve\r\n"},
      {"one\r\nx", "one\r\nx"},          // a byte after the last delimiter
      {"one\r\n\r\n", "one\r\n"},       // the delimiter alone at the end ends it
      {std::string(600, 'a') + "\r\n" + std::string(700, '\xe9'),
       std::string(600, 'a') + "\r\n" + [] {
         std::string s;
         for (int i = 0; i < 700; ++i) s += "\xc3\xa9";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    std::string net = c.net;
    MTAi18nDataDesc src = Memory(net);
    MTAi18nDataDesc out{};
    ASSERT_EQ(MTAi18nConvertNetToKMBCS(handle_, &src, &out, &cs), MTAi18nE_Success);
    EXPECT_EQ(Utf8(std::string(static_cast<char*>(out.data), out.size)), c.utf8);
    std::free(out.data);
  }
}

TEST_F(BodyConvTest, DelegatesConvertLineByLine) {
  std::string text = "hello\r\nworld";
  MTAi18nDataDesc src = Memory(text);
  MTAi18nDataDesc out{};
  std::int32_t csid = -1;
  EXPECT_EQ(MTAi18nConvertNetToDelegate(handle_, &src, &out, "x-shout", &csid), MTAi18nE_CharsetUnsupported);
  AddLanguageFirst("tl", TlSlots());
  ASSERT_EQ(MTAi18nConvertNetToDelegate(handle_, &src, &out, "X-Shout", &csid), MTAi18nE_Success);
  EXPECT_EQ(csid, CSID_ASCII);
  EXPECT_EQ(std::string(static_cast<char*>(out.data), out.size), "HELLO\r\nWORLD");
  std::free(out.data);
}

TEST_F(BodyConvTest, AsciiCheck) {
  std::string plain = "just text\r\n", eight = Kmbcs("caf\xc3\xa9"), esc = "a\x1b" "b";
  const struct {
    bool tl;
    std::string* data;
    const char* charset;
  } cases[] = {
      {false, &eight, "US-ASCII"},  // a US-ASCII default is not looked at
      {true, &plain, "US-ASCII"},
      {true, &eight, "ISO-8859-1"},
      {true, &esc, "ISO-8859-1"},
  };
  for (const auto& c : cases) {
    if (c.tl && handle_->languages[0].kind != kTestKind) AddLanguageFirst("tl", TlSlots());
    MTAi18nDataDesc d = Memory(*c.data);
    I18nFragment* f = nullptr;
    ASSERT_EQ(MTAi18nCheckIsASCII(handle_, &d, &f), MTAi18nE_Success);
    EXPECT_STREQ(f->charset.name, c.charset);
    EXPECT_EQ(f->start, 0u);
    EXPECT_EQ(f->length, 0u);
    std::free(f);
  }
}

TEST_F(BodyConvTest, InboundBodyCharsets) {
  std::string plain = "abc", eight = "caf\xe9";
  MTAi18nDataDesc p = Memory(plain), e = Memory(eight);
  I18nCharsetInfo cs{};
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 1, "Latin1", &e, &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "iso-8859-1");
  EXPECT_EQ(cs.CSID, CSID_8859_1);
  // An unknown name: detection ("us" claims 7-bit data), else the default.
  cs = I18nCharsetInfo{};
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 1, "x-unknown", &p, &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "US-ASCII");
  cs = I18nCharsetInfo{};
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 0, nullptr, &e, &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "US-ASCII");
  // A declared charset without a name and detection not plainly on: the
  // caller's record stays.
  ASSERT_EQ(MTAi18nConfig(handle_, "charsetAutoDetect", I18nNumberValue(2)), MTAi18nE_Success);
  cs = I18nCharsetInfo{};
  std::strcpy(cs.name, "mine");
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 1, "", &e, &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "mine");
}

// Undeclared 8-bit text (no charset, a name nothing knows, a declared
// charset without a name, US-ASCII with 8-bit bytes) that is valid UTF-8
// with a multi-byte sequence reads as UTF-8 before the modules' guess
// ("jp" would take it for Shift-JIS), in memory and in a file.  Any other
// text keeps the rule it had: the guess, the declared charset, or with
// detection off language 0's default.
TEST_F(BodyConvTest, UndeclaredUtf8BodiesReadAsUtf8BeforeTheGuess) {
  AddModuleFirst("jp");
  constexpr const char* kGuess = "(the guess)";
  constexpr const char* kNoName = nullptr;
  const struct {
    int declared;
    const char* name;
    std::string body;
    const char* want;  // the record's name, or kGuess: what I18nDetectCS answers
  } cases[] = {
      {0, kNoName, "Envoy\xc3\xa9", "utf-8"},
      {0, kNoName, "\xe7\xae\xa1\xe7\x90\x86 \xf0\x9f\x98\x80", "utf-8"},
      {1, "us-ascii", "sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e", "utf-8"},
      {1, "ANSI_X3.4-1968", "\xe2\x82\xac", "utf-8"},
      {1, "x-unknown", "\xd0\x9f\xd1\x80\xd0\xb8", "utf-8"},
      {1, "", "Envoy\xc3\xa9", "utf-8"},
      {1, "us-ascii", "plain", "us-ascii"},
      {1, "us-ascii", "caf\xe9", "us-ascii"},
      {1, "iso-8859-1", "Envoy\xc3\xa9", "iso-8859-1"},
      {1, "windows-1252", "wasn\xe2\x80\x99t", "windows-1252"},
      {0, kNoName, "plain", kGuess},
      {0, kNoName, "\x93\xfa\x96\x7b\x8c\xea", kGuess},   // Shift-JIS
      {0, kNoName, "caf\xe9", kGuess},
      {0, kNoName, "\xc0\xaf overlong", kGuess},
      {0, kNoName, "\xed\xa0\x80 surrogate", kGuess},
      {0, kNoName, "\xf4\x90\x80\x80 above U+10FFFF", kGuess},
      {0, kNoName, "cut \xe2\x82", kGuess},
      {0, kNoName, "lone \x80 continuation", kGuess},
  };
  for (bool inFile : {false, true}) {
    for (const auto& c : cases) {
      std::string body = c.body;
      MTAi18nDataDesc d = Memory(body);
      const std::string path = "body.txt";
      if (inFile) {
        std::ofstream(path, std::ios::binary) << body;
        d = MTAi18nDataDesc{};
        d.type = 1;
        d.size = static_cast<std::uint32_t>(body.size());
        d.data = const_cast<char*>(path.c_str());
      }
      I18nCharsetInfo guess{};
      ASSERT_EQ(I18nDetectCS(handle_, &d, &guess), MTAi18nE_Success);
      I18nCharsetInfo cs{};
      ASSERT_EQ(MTAi18nProcInboundBody(handle_, c.declared, c.name, &d, &cs), MTAi18nE_Success);
      const std::string want = c.want == kGuess ? std::string(guess.name) : std::string(c.want);
      EXPECT_EQ(std::string(cs.name), want) << Hex(Bytes(c.body.begin(), c.body.end())) << (inFile ? " in a file" : "");
      if (want == "utf-8") {
        EXPECT_EQ(cs.CSID, CSID_UTF8);
      }
    }
  }
  // Detection off: no charset gives language 0's default, UTF-8 or not;
  // US-ASCII with UTF-8 is still UTF-8.
  ASSERT_EQ(MTAi18nConfig(handle_, "charsetAutoDetect", I18nNumberValue(0)), MTAi18nE_Success);
  I18nCharsetInfo fallback{};
  ASSERT_EQ(I18nGetDefaultCharsetInfo(handle_, &fallback), MTAi18nE_Success);
  std::string utf8 = "Envoy\xc3\xa9";
  MTAi18nDataDesc d = Memory(utf8);
  I18nCharsetInfo cs{};
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 0, nullptr, &d, &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, fallback.name);
  cs = I18nCharsetInfo{};
  ASSERT_EQ(MTAi18nProcInboundBody(handle_, 1, "us-ascii", &d, &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "utf-8");
}

// The UTF-8 check passes ASCII over eight bytes at a time: a character, a
// byte that is no UTF-8 and a sequence cut short are found at every offset
// among ASCII, and ASCII alone holds no multi-byte sequence.
TEST_F(BodyConvTest, TheUtf8CheckFindsEveryByteAtEveryOffset) {
  const auto check = [](const std::string& t) {
    return I18nIsMultiByteUTF8(reinterpret_cast<const std::uint8_t*>(t.data()), static_cast<std::uint32_t>(t.size()));
  };
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'a'), after(at % 11, 'z');
    EXPECT_TRUE(check(before + "\xc3\xa9" + after)) << at;
    EXPECT_TRUE(check(before + "\xf0\x9f\x98\x80" + after)) << at;
    EXPECT_FALSE(check(before + "\xe9" + after)) << at;
    EXPECT_FALSE(check(before + "\xe2\x82" + after)) << at;
    EXPECT_FALSE(check(before + "\xc3\xa9" + after + "\xff")) << at;
    EXPECT_FALSE(check(before + after)) << at;
  }
}

// Bodies in the charsets inbound mail of Windows clients and Latin-9 use
// are found by their MIME names and read as Python's codecs read them:
// every byte those codecs decode, through the body conversion.
TEST_F(BodyConvTest, WindowsAndLatin9BodiesReadAsPythonReadsThem) {
  const struct {
    const char* name;
    const char* codec;
    CSID csid;
  } charsets[] = {
      {"windows-1252", "cp1252", CSID_CP1252},   {"Windows-1250", "cp1250", CSID_CP1250},
      {"WINDOWS-1251", "cp1251", CSID_CP1251},   {"iso-8859-15", "iso8859_15", CSID_8859_15},
      {"cp1252", "cp1252", CSID_CP1252},          {"latin-9", "iso8859_15", CSID_8859_15},
  };
  for (const auto& c : charsets) {
    std::vector<Bytes> single;
    for (int b = 0x20; b < 0x100; ++b) single.push_back(Bytes{static_cast<std::uint8_t>(b)});
    const auto read = RunCodecOracle({"decode", c.codec}, single);
    std::string body;
    for (std::size_t i = 0; i < single.size(); ++i)
      if (read[i].has_value() && single[i][0] != 0x7F) body.push_back(static_cast<char>(single[i][0]));
    const auto want = RunCodecOracle({"transcode", c.codec, "utf_8"}, {Bytes(body.begin(), body.end())});
    ASSERT_TRUE(want[0].has_value()) << c.name;
    MTAi18nDataDesc d = Memory(body);
    I18nCharsetInfo cs{};
    ASSERT_EQ(MTAi18nProcInboundBody(handle_, 1, c.name, &d, &cs), MTAi18nE_Success);
    EXPECT_EQ(cs.CSID, c.csid) << c.name;
    std::uint8_t* kmbcs = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(I18nConvertNetToKMBCS(handle_, &cs, reinterpret_cast<const std::uint8_t*>(body.data()),
                                    static_cast<std::uint32_t>(body.size()), &kmbcs, &length),
              MTAi18nE_Success)
        << c.name;
    const std::string got = Utf8(std::string(reinterpret_cast<char*>(kmbcs), length));
    std::free(kmbcs);
    EXPECT_EQ(got, std::string(want[0]->begin(), want[0]->end())) << c.name;
  }
}
