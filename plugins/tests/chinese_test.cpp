// The Chinese modules "tw" and "cn" through their init entries: detection
// (tw through the layer's charset guess), the cutters, the measuring, the
// tw default-charset rule and the GBK converters of cn against Python.
#include <vector>

#include "lpack_fixture.h"

namespace {

// A KMBCS pair is a group byte, 0x12 for Big5 and 0x13 for GBK, and the two bytes of the
// character. Each string is 3 bytes long, so the KMBCS lengths expected below grow by 3 for a
// character and by 1 for ASCII.
const std::string T1 = B({0x12, 0xA4, 0xA4});  // 中 in Big5
const std::string C1 = B({0x13, 0xD6, 0xD0});  // 中 in GBK

class TwModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tw.initResult, MTAi18nE_Success); }
  // The guess is set through a free function and outlives the module object, so it goes back to
  // "not mine" here; otherwise the next test would inherit the last answer.
  void TearDown() override { LpackSetGuess(MTAi18nE_NotMine, 0); }
  LoadedModule tw{"tw"};
};

TEST_F(TwModule, DetectionGoesThroughTheCharsetGuess) {
  I18nCharsetInfo out{};
  LpackSetGuess(0, CSID_BIG5);
  // The guess is ready to answer Big5, yet text without an 8-bit byte is refused: a successful
  // guess alone claims nothing.
  EXPECT_EQ(tw.Detect("pure ASCII text", &out), MTAi18nE_NotMine);
  // The guess sees the text from the first 8-bit byte to the chunk's end.
  EXPECT_EQ(tw.Detect("abc" + B({0xA4, 0xA4}) + "d", &out), 0);
  EXPECT_STREQ(out.name, "x-big5");
  EXPECT_EQ(LpackLastGuessText(), B({0xA4, 0xA4}) + "d");
  LpackSetGuess(0, CSID_EUCTW);
  EXPECT_EQ(tw.Detect(B({0xC4, 0xE3}), &out), 0);
  EXPECT_STREQ(out.name, "x-euctw");
  // A later chunk holding the first 8-bit byte decides.
  EXPECT_EQ(tw.Detect(std::string(600, 'a') + B({0xC4, 0xE3}), &out), 0);
  // The 600 letters are longer than one chunk, so the first chunk has no 8-bit byte and the search
  // must go on. The letters before the pair in its own chunk are left out of the guessed text.
  EXPECT_EQ(LpackLastGuessText(), B({0xC4, 0xE3}));
  // A guess that succeeds with US-ASCII is refused in detection, although the inbound header
  // cutter accepts the same answer.
  LpackSetGuess(0, CSID_ASCII);
  EXPECT_EQ(tw.Detect(B({0xC4, 0xE3}), &out), MTAi18nE_NotMine);
  LpackSetGuess(MTAi18nE_NotMine, 0);
  EXPECT_EQ(tw.Detect(B({0xC4, 0xE3}), &out), MTAi18nE_NotMine);
}

TEST_F(TwModule, InboundHeaderClaimsTheRestByTheGuess) {
  struct Case {
    std::int32_t guess;
    int code;
    const char* charset;
  } cases[] = {{CSID_BIG5, 0, "x-big5"}, {CSID_EUCTW, 0, "x-euctw"}, {CSID_ASCII, 0, "US-ASCII"}, {CSID_GB, MTAi18nE_NotMine, ""}};
  const std::string text = "Re: " + B({0xA4, 0xA4}) + " x";
  // The header cutter hands the whole text to the guess, "Re: " included, where detection drops
  // the ASCII before the first 8-bit byte. On success it takes all 8 bytes and reports that length
  // itself, not 0 for "to the end" as cn does.
  for (const Case& c : cases) {
    LpackSetGuess(0, c.guess);
    I18nFragment out{};
    std::size_t advanced = 0;
    EXPECT_EQ(tw.CutHeaderNet(text, &out, &advanced), c.code) << c.guess;
    if (c.code != 0) continue;
    EXPECT_EQ(advanced, text.size());
    EXPECT_EQ(out.length, text.size());
    EXPECT_STREQ(out.charset.name, c.charset);
    EXPECT_EQ(LpackLastGuessText(), text);
  }
}

TEST_F(TwModule, UnknownDefaultCharsetIsAddedButNotSelected) {
  const I18nDefaultCharsetValue unknown{"x-unknown-tw", 9999};
  // The steps of this test share one context, so each config call works on the records and the
  // default left by the one before. CSID 9999 matches no record: the name is still added with the
  // CSID of Big5, but the current default stays x-big5.
  EXPECT_EQ(tw.entry.slots.config(tw.context(), "defaultCharset", &unknown), MTAi18nE_DefaultNotSelected);
  I18nCharsetInfo current{};
  ASSERT_EQ(tw.entry.slots.getDefaultCS(tw.context(), &current), 0);
  EXPECT_STREQ(current.name, "x-big5");
  EXPECT_EQ(tw.Record("x-unknown-tw").CSID, CSID_BIG5);
  // A name of a known CSID is modelled on that record and selected.
  const I18nDefaultCharsetValue euctw{"cns11643", CSID_EUCTW};
  EXPECT_EQ(tw.entry.slots.config(tw.context(), "defaultCharset", &euctw), 0);
  ASSERT_EQ(tw.entry.slots.getDefaultCS(tw.context(), &current), 0);
  EXPECT_STREQ(current.name, "cns11643");
  // The added record carries the type of the record it was modelled on, not a number of its own.
  EXPECT_EQ(current.type, 1);
  // Going back to Big5 must also succeed once another default has been selected. The name is given
  // in capitals, and only the return code is checked.
  const I18nDefaultCharsetValue big5{"X-BIG5", CSID_BIG5};
  EXPECT_EQ(tw.entry.slots.config(tw.context(), "defaultCharset", &big5), 0);
}

// The length and charset are compared only when the code is 0, so refused rows leave them as 0 and
// "".
struct GroupCase {
  const char* what;
  bool languageZero;
  std::string text;
  int code;
  std::uint32_t length;
  const char* charset;
};

// Loads the module twice, as language 0 and as language 2, because the cutters treat ASCII
// differently by position; each row picks its instance with languageZero.
void CheckGroupBodies(const std::string& name, const std::vector<GroupCase>& cases) {
  LoadedModule listed(name, 2);
  LoadedModule first(name, 0);
  for (const GroupCase& c : cases) {
    I18nFragment out{};
    LoadedModule& module = c.languageZero ? first : listed;
    EXPECT_EQ(module.CutBody(c.text, 0, &out), c.code) << name << ": " << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(out.length, c.length) << name << ": " << c.what;
    EXPECT_STREQ(out.charset.name, c.charset) << name << ": " << c.what;
  }
}

TEST(ChineseModules, BodyCutterTables) {
  // As a later language tw takes only its own groups: two characters give 6 bytes and the "a"
  // after them ends the run. As language 0 the three bytes "a", CR and LF join the character, 3 +
  // 3 = 6. A group with one byte missing is an error, not merely text of another module.
  CheckGroupBodies("tw", {
      {"Big5 groups", false, T1 + T1 + "a", 0, 6, "x-big5"},
      {"ASCII not claimed", false, "a" + T1, MTAi18nE_NotMine, 0, ""},
      {"as language 0 ASCII joins", true, "a\r\n" + T1, 0, 6, "x-big5"},
      {"a GBK group is not tw's", false, C1, MTAi18nE_NotMine, 0, ""},
      {"cut short", false, B({0x12, 0xA4}), MTAi18nE_BadValue, 0, ""},
  });
  // In the last row the foreign group ends the run after the "a", so the ASCII before it is still
  // claimed, with length 1.
  CheckGroupBodies("cn", {
      {"GBK groups", false, C1 + C1, 0, 6, "X-GBK"},
      {"as language 0 a pure ASCII run", true, "abc", 0, 3, "US-ASCII"},
      {"a Big5 group is not cn's", true, "a" + T1, 0, 1, "US-ASCII"},
  });
}

TEST(ChineseModules, HeaderCuttersAndCounts) {
  LoadedModule tw("tw");
  LoadedModule cn("cn");
  I18nFragment out{};
  std::size_t advanced = 0;
  ASSERT_EQ(tw.CutHeaderKMBCS(T1 + T1 + " x", &out, &advanced), 0);
  EXPECT_EQ(out.length, 6u);
  EXPECT_EQ(tw.CutHeaderKMBCS(C1, &out, &advanced), MTAi18nE_NotMine);
  ASSERT_EQ(cn.CutHeaderKMBCS(C1, &out, &advanced), 0);
  // The character reaches the end of the text, which cn reports as length 0; tw above stopped at a
  // blank and gave the real length, 6.
  EXPECT_EQ(out.length, 0u);
  EXPECT_STREQ(out.charset.name, "X-GBK");

  // Four characters, 12 bytes in KMBCS but 8 columns when written raw. Room for 4 or 5 columns
  // therefore holds two characters, 6 bytes. With room for less than one, the count is 0, or one
  // whole character when forced, even where start 9 lies past fold 8.
  const std::string text = T1 + T1 + T1 + T1;
  std::uint32_t bytes = 0;
  struct Case {
    std::uint32_t start, fold;
    bool force;
    std::uint32_t bytes;
  } cases[] = {{0, 4, false, 6}, {0, 5, false, 6}, {0, 1, false, 0}, {0, 1, true, 3}, {9, 8, true, 3}, {0, 75, false, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(tw.Count("x-big5", c.start, c.fold, text, &bytes, c.force), 0);
    EXPECT_EQ(bytes, c.bytes) << c.start << "-" << c.fold;
    EXPECT_EQ(cn.Count("X-GBK", c.start, c.fold, text, &bytes, c.force), 0);
    EXPECT_EQ(bytes, c.bytes) << c.start << "-" << c.fold;
  }
  // Configured into encoded words, the pairs are measured as written: 12
  // columns after "=?x-big5?B?" or "=?X-GBK?B?" and "?=" hold 9 bytes in B
  // and two pairs of "=XX=XX" in Q.
  const struct {
    int encoding;
    std::uint32_t fold;
    bool force;
    int code;
    std::uint32_t bytes;
  } words[] = {{MTAi18nEBASE64, 12, false, 0, 12}, {MTAi18nEQP, 12, false, 0, 6}, {MTAi18nEQP, 5, false, 0, 0},
               {MTAi18nEQP, 5, true, 0, 3}, {MTAi18nEUUENCODE, 75, false, MTAi18nE_Unsupported, 0}};
  for (const auto& w : words) {
    std::uint32_t twBytes = 0, cnBytes = 0;
    // The added 13 and 12 are the columns of the word's own signs: "=?", the name of 6 or 5
    // letters, "?B?" and "?=". This leaves exactly w.fold columns to both modules. In B, 12
    // columns are three quartets or 9 bytes, enough for all four pairs.
    EXPECT_EQ(tw.Count("x-big5", 0, 13 + w.fold, text, &twBytes, w.force, w.encoding), w.code) << w.encoding;
    EXPECT_EQ(cn.Count("X-GBK", 0, 12 + w.fold, text, &cnBytes, w.force, w.encoding), w.code) << w.encoding;
    if (w.code == 0) {
      EXPECT_EQ(twBytes, w.bytes) << w.encoding << " " << w.fold;
      EXPECT_EQ(cnBytes, w.bytes) << w.encoding << " " << w.fold;
    }
  }
  std::uint32_t force = 0;
  EXPECT_EQ(tw.entry.slots.query(tw.context(), "forceFoldLines", &force), 0);
  EXPECT_EQ(force, 1u);
  // tw has no converter of its own in this slot, while cn must have one, since the GBK test calls
  // it. Neither module offers a delegate.
  EXPECT_EQ(tw.entry.slots.convertKMBCStoNet, nullptr);
  EXPECT_EQ(tw.entry.slots.getDelegateCvtr, nullptr);
  EXPECT_EQ(cn.entry.slots.getDelegateCvtr, nullptr);
}

TEST(ChineseModules, CnDetectionAndInboundHeader) {
  LoadedModule first("cn", 0);
  LoadedModule listed("cn", 1);
  I18nCharsetInfo out{};
  // Language 0 claims plain ASCII under its default charset, whereas a later language needs a GBK
  // pair before it claims anything. The pair may lie beyond the first chunk, as after the 700
  // letters.
  EXPECT_EQ(first.Detect("plain ASCII", &out), 0);
  EXPECT_STREQ(out.name, "X-GBK");
  EXPECT_EQ(listed.Detect("plain ASCII", &out), MTAi18nE_NotMine);
  EXPECT_EQ(listed.Detect(std::string(700, 'a') + B({0xD6, 0xD0}), &out), 0);
  EXPECT_EQ(listed.Detect(B({0xFF, 0x20}), &out), MTAi18nE_NotMine);

  I18nFragment fragment{};
  std::size_t advanced = 0;
  const std::string header = "Re: x " + B({0xD6, 0xD0}) + " y";
  ASSERT_EQ(listed.CutHeaderNet(header, &fragment, &advanced), 0);
  EXPECT_EQ(advanced, header.size());
  // The advance is the full 10 bytes while the length is 0, meaning up to the end of the text.
  EXPECT_EQ(fragment.length, 0u);
  EXPECT_EQ(listed.CutHeaderNet("Re: plain", &fragment, &advanced), MTAi18nE_NotMine);
  // An 8-bit byte is not enough: 0x80 followed by a blank forms no GBK pair.
  EXPECT_EQ(listed.CutHeaderNet(B({0x80, 0x20}), &fragment, &advanced), MTAi18nE_NotMine);
}

TEST(ChineseModules, GbkConvertersAgainstPython) {
  LoadedModule cn("cn");
  // The last text reaches beyond the common characters: 丂 is 0x81 0x40 in GBK, whose second byte
  // is also an ASCII value, so a converter must step by pairs and not look at single bytes.
  const std::vector<std::string> texts = {"中文邮件", "Subject: 你好, world", "abc", "简体中文\r\n第二行 ok\r\n",
                                          "丂 ｗ ㄅ"};
  const std::vector<std::string> gbk = PythonTranscode("utf_8", "gbk", texts);
  std::vector<std::string> kmbcs;
  // Builds the expected KMBCS from Python's GBK by putting 0x13 before each pair; the module's
  // result is compared with it, then converted back and decoded by Python.
  for (const std::string& g : gbk) kmbcs.push_back(GroupPairs(g, 0x13));
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    int code = -1;
    EXPECT_EQ(HexOf(cn.ToKMBCS("x-gbk", gbk[i], &code)), HexOf(kmbcs[i])) << texts[i];
    EXPECT_EQ(code, 0);
    ours.push_back(cn.ToNet("X-GBK", kmbcs[i], &code));
    EXPECT_EQ(code, 0);
  }
  const std::vector<std::string> decoded = PythonTranscode("gbk", "utf_8", ours);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(decoded[i], texts[i]);
  int code = 0;
  I18nCharsetInfo other = cn.Record("X-GBK");
  // Only the type is changed and the name stays X-GBK, so the refusal shows that the converter
  // goes by the type. The 8-byte destination is ample for "a", which rules out size as the cause.
  other.type = 1;
  std::uint8_t dst[8];
  std::uint32_t length = 0;
  EXPECT_EQ(cn.entry.slots.convertKMBCStoNet(cn.context(), &other, reinterpret_cast<const std::uint8_t*>("a"), 1, dst,
                                             sizeof dst, &length),
            MTAi18nE_CharsetUnsupported);
  (void)code;
}

}  // namespace
