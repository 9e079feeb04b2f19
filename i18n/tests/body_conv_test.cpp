// Body conversion through an open handle: the division of an outbound body
// into charset runs (the fragment limit, unclaimed bytes), conversion of
// whole bodies between KMBCS and network charsets through sessions and
// through module converters, delegates, the US-ASCII check and the charset
// of inbound bodies.
#include "conv_fixture.h"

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

TEST_F(BodyConvTest, BodiesOfTooManyRunsBecomeOneDefaultFragment) {
  AddLanguageFirst("tl", TlSlots());
  const std::string e = Kmbcs("\xc3\xa9");
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += i % 2 ? e : "ab";
  const auto nineRuns = Divide(nine);
  ASSERT_EQ(nineRuns.size(), 9u);
  EXPECT_EQ(nineRuns[0], (std::pair<std::string, std::string>("us-ascii", "ab")));
  EXPECT_EQ(nineRuns[1], (std::pair<std::string, std::string>("iso-8859-1", e)));
  // The tenth run is one too many: the default charset carries it all.
  const std::string tenRuns = nine + e;
  const auto one = Divide(tenRuns + "cd");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (std::pair<std::string, std::string>("ISO-8859-1", tenRuns + "cd")));
  // Without a limit every run is its own fragment.
  ASSERT_EQ(MTAi18nConfig(handle_, "outboundBodyFragments", "0"), MTAi18nE_Success);
  EXPECT_EQ(Divide(tenRuns + "cd").size(), 11u);
}

TEST_F(BodyConvTest, AByteNoLanguageClaimsMakesOneDefaultFragment) {
  const auto one = Divide("hello\r\nworld");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].second, "hello\r\nworld");
  EXPECT_TRUE(Divide("").empty());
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
