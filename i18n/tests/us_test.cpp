// The built-in language "us": aliases from "tavorn.ini", the default
// charset, its cutters (no control character of a header is claimed for
// sending raw), detection, and the measure of header text, which always
// moves on when forced.
#include <cstring>
#include <string>

#include "i18n_fixture.h"
#include "i18n_skeleton.h"

using UsTest = I18nTest;

namespace {

I18nLangEntry& Us(MTAi18nHandle* h) { return h->languages[h->languageCount - 1]; }

}  // namespace

TEST_F(UsTest, AliasesAreReadAtInit) {
  OSSetEnvironmentVariable("SMTP_US_US-ASCII", "ascii, us-ascii , x_y");
  MTAi18nHandle* h = Open();
  const I18nLangEntry& us = Us(h);
  const auto* ctx = static_cast<I18nModuleContext*>(us.context);
  ASSERT_EQ(ctx->charsetCount, 3u);
  I18nCharsetInfo cs{};
  EXPECT_EQ(us.slots.supportCS(us.context, "ASCII", &cs), MTAi18nE_Success);
  EXPECT_EQ(cs.CSID, CSID_ASCII);
  EXPECT_EQ(us.slots.supportCS(us.context, "x", &cs), MTAi18nE_Success);
  EXPECT_EQ(us.slots.supportCS(us.context, "x_y", &cs), MTAi18nE_CharsetUnsupported);
  // The slots "us" leaves empty.
  EXPECT_EQ(us.slots.convertKMBCStoNet, nullptr);
  EXPECT_EQ(us.slots.convertNettoKMBCS, nullptr);
  EXPECT_EQ(us.slots.getDelegateCvtr, nullptr);
}

TEST_F(UsTest, DefaultCharsetIsSelectedOrAdded) {
  MTAi18nHandle* h = Open();
  I18nLangEntry& us = Us(h);
  I18nDefaultCharsetValue v{"ISO-8859-1", CSID_8859_1};
  ASSERT_EQ(us.slots.config(us.context, "defaultCharset", &v), MTAi18nE_Success);
  I18nCharsetInfo cs{};
  us.slots.getDefaultCS(us.context, &cs);
  EXPECT_STREQ(cs.name, "ISO-8859-1");
  EXPECT_EQ(cs.CSID, CSID_ASCII);
  EXPECT_EQ(static_cast<I18nModuleContext*>(us.context)->charsetCount, 2u);
  v = {"US-ASCII", CSID_ASCII};
  ASSERT_EQ(us.slots.config(us.context, "defaultCharset", &v), MTAi18nE_Success);
  us.slots.getDefaultCS(us.context, &cs);
  EXPECT_STREQ(cs.name, "US-ASCII");
  EXPECT_EQ(static_cast<I18nModuleContext*>(us.context)->current, 0u);
}

TEST_F(UsTest, BodyRunsEndAtLineEnds) {
  MTAi18nHandle* h = Open();
  I18nLangEntry& us = Us(h);
  char text[] = "abcde\r\nfghij\xE9";
  MTAi18nDataDesc body{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(std::strlen(text)), text};
  I18nFragment f{};
  ASSERT_EQ(us.slots.cutBodyKMBCS(us.context, &body, 0, &f), MTAi18nE_Success);
  EXPECT_EQ(f.start, 0u);
  EXPECT_EQ(f.length, 5u);
  EXPECT_STREQ(f.charset.name, "US-ASCII");
  EXPECT_EQ(us.slots.cutBodyKMBCS(us.context, &body, 5, &f), MTAi18nE_NotMine);
  ASSERT_EQ(us.slots.cutBodyKMBCS(us.context, &body, 7, &f), MTAi18nE_Success);
  EXPECT_EQ(f.start, 7u);
  EXPECT_EQ(f.length, 5u);
  EXPECT_EQ(us.slots.cutBodyKMBCS(us.context, &body, 12, &f), MTAi18nE_NotMine);
  EXPECT_EQ(us.slots.cutBodyKMBCS(us.context, &body, 13, &f), MTAi18nE_NotMine);
}

// Outbound header runs hold printable ASCII and TAB only: CR, LF, BS and
// other control bytes are never claimed for sending as they are.
TEST_F(UsTest, OutboundHeaderRunsHoldNoControlCharacters) {
  MTAi18nHandle* h = Open();
  I18nLangEntry& us = Us(h);
  struct Case {
    const char* text;
    int rc;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"Subject\ttext", 0, 12}, {"ab\r\nBcc: x", 0, 2}, {"a\bb", 0, 1},  {"\r\n", MTAi18nE_NotMine, 0},
      {"\x7F", MTAi18nE_NotMine, 0}, {"\x01x", MTAi18nE_NotMine, 0}, {"x\xE9", 0, 1}, {"", MTAi18nE_NotMine, 0},
  };
  for (const Case& c : cases) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(c.text);
    const std::uint8_t* p = start;
    I18nFragment f{};
    EXPECT_EQ(us.slots.cutHeaderKMBCS(us.context, &p, &f), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(f.length, c.length) << c.text;
      EXPECT_EQ(p, start + c.length);
      for (std::uint32_t i = 0; i < f.length; ++i) EXPECT_TRUE(start[i] == '\t' || (start[i] >= 0x20 && start[i] < 0x7F));
    } else {
      EXPECT_EQ(p, start);
    }
  }
}

TEST_F(UsTest, InboundHeaderRuns) {
  MTAi18nHandle* h = Open();
  // As language 0 "us" claims the whole rest.
  const char* text = "a\r\n b\xE9";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  I18nFragment f{};
  I18nLangEntry& first = h->languages[0];
  ASSERT_EQ(first.slots.cutHeaderNet(first.context, &p, &f), MTAi18nE_Success);
  EXPECT_EQ(f.length, 0u);
  EXPECT_EQ(*p, 0);
  // Behind another language it claims ASCII runs with CR, LF and BS.
  ASSERT_EQ(MTAi18nConfig(h, "languages", "tt"), MTAi18nE_Success);
  I18nLangEntry& us = Us(h);
  p = reinterpret_cast<const std::uint8_t*>(text);
  ASSERT_EQ(us.slots.cutHeaderNet(us.context, &p, &f), MTAi18nE_Success);
  EXPECT_EQ(f.length, 5u);
  EXPECT_EQ(*p, 0xE9);
}

TEST_F(UsTest, DetectionRefusesEscAndEightBitBytes) {
  MTAi18nHandle* h = Open();
  I18nLangEntry& us = Us(h);
  struct Case {
    std::string data;
    int rc;
  };
  std::string longAscii(2000, 'a');
  std::string lateEsc = longAscii + "\x1B";
  const Case cases[] = {{"plain text\r\n", 0}, {"caf\xE9", MTAi18nE_NotMine}, {"\x1B$B", MTAi18nE_NotMine},
                        {longAscii, 0},        {lateEsc, MTAi18nE_NotMine},  {"", 0}};
  for (const Case& c : cases) {
    std::string copy = c.data;
    MTAi18nDataDesc d{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(copy.size()), copy.data()};
    I18nCharsetInfo cs{};
    EXPECT_EQ(us.slots.detectCS(us.context, &d, &cs), c.rc) << c.data.size();
    if (c.rc == 0) {
      EXPECT_STREQ(cs.name, "US-ASCII");
    }
  }
  // A file that cannot be opened gives the pipe's code.
  char missing[] = "/nonexistent/file";
  MTAi18nDataDesc file{1, 0, missing};
  I18nCharsetInfo cs{};
  EXPECT_EQ(us.slots.detectCS(us.context, &file, &cs), MTAi18nE_FileOpen);
}

TEST_F(UsTest, HeaderMeasureAlwaysMovesOnWhenForced) {
  MTAi18nHandle* h = Open();
  I18nLangEntry& us = Us(h);
  I18nFragment f{};
  f.charset = us_ascii_cs;
  struct Case {
    const char* text;
    std::uint32_t start, fold;
    std::int32_t force;
    std::uint32_t bytes;
  };
  const std::string longWord = "Re: " + std::string(70, 'x');
  const std::string blankFirst = " " + std::string(70, 'x');
  const Case cases[] = {
      {"abc", 0, 2, 0, 0},           {"abc", 0, 2, 1, 1},
      {"abc", 8, 75, 0, 3},          {"hello world again", 0, 14, 0, 11},
      {"a,b", 0, 2, 0, 1},           {longWord.c_str(), 9, 75, 0, 3},
      {blankFirst.c_str(), 8, 75, 0, 0}, {blankFirst.c_str(), 8, 75, 1, 66},
      {"abc", 80, 75, 0, 0},         {"abc", 80, 75, 1, 1},
      {"abc", 74, 75, 1, 1},         {"", 0, 75, 1, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t bytes = 99;
    EXPECT_EQ(us.slots.countEncodableLen(us.context, 0, &f, c.start, c.fold, c.text, &bytes, c.force), 0);
    EXPECT_EQ(bytes, c.bytes) << c.text << " " << c.start << "-" << c.fold << " force " << c.force;
  }
  // Encoded words are not made of US-ASCII.
  std::uint32_t bytes = 0;
  for (std::int32_t enc : {MTAi18nEBASE64, MTAi18nEQP}) {
    f.charset.headerEncoding = enc;
    EXPECT_EQ(us.slots.countEncodableLen(us.context, 0, &f, 0, 75, "abc", &bytes, 0), MTAi18nE_HeaderEncoding);
  }
  // Not a header encoding at all: nothing fits, but a forced count moves on.
  f.charset.headerEncoding = MTAi18nEUUENCODE;
  EXPECT_EQ(us.slots.countEncodableLen(us.context, 0, &f, 0, 75, "abc", &bytes, 0), 0);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(us.slots.countEncodableLen(us.context, 0, &f, 0, 75, "abc", &bytes, 1), 0);
  EXPECT_EQ(bytes, 1u);
}
