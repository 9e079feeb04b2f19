// The "kr" module through its init entry: detection, the cutters, the
// measuring, and the converters between KMBCS, EUC-KR and ISO-2022-KR
// against Python's codecs.
#include <cstring>
#include <vector>

#include "lpack_fixture.h"

namespace {

const std::string K1 = B({0x11, 0xB0, 0xA1});  // 가
const std::string K2 = B({0x11, 0xB3, 0xAA});  // 나
const std::string kDesignator = "\x1b$)C";

class KrModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kr.initResult, MTAi18nE_Success); }
  LoadedModule kr{"kr"};
};

TEST_F(KrModule, DetectionTable) {
  struct Case {
    const char* what;
    std::string data;
    int code;
    const char* charset;
  } cases[] = {
      {"designator", kDesignator + "\x0e" + "0!\x0f", 0, "iso-2022-kr"},
      {"designator at an even offset", "ab" + kDesignator, 0, "iso-2022-kr"},
      {"EUC-KR pairs at even offsets", "ab" + B({0xB0, 0xA1, 0xB3, 0xAA}), 0, "x-euckr"},
      {"an EUC-KR lead before a letter", B({0x81, 0x41}), 0, "x-euckr"},
      {"a lone 8-bit byte at an even offset", "ab" + B({0xE9}) + " d", MTAi18nE_NotMine, ""},
      {"an 8-bit byte before a letter is a pair", "ab" + B({0xE9}) + "cd", 0, "x-euckr"},
      {"an 8-bit byte at an odd offset is not looked at", "a" + B({0xE9}) + "cd", 0, "US-ASCII"},
      {"pure ASCII", "Hello\r\n", 0, "US-ASCII"},
      {"empty", "", 0, "US-ASCII"},
  };
  for (const Case& c : cases) {
    I18nCharsetInfo out{};
    EXPECT_EQ(kr.Detect(c.data, &out), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_STREQ(out.name, c.charset) << c.what;
    }
  }
}

TEST_F(KrModule, BodyCutterTable) {
  LoadedModule first("kr", 0);
  ASSERT_EQ(first.initResult, 0);
  struct Case {
    const char* what;
    bool languageZero;
    std::string text;
    int code;
    std::uint32_t length;
    const char* charset;
  } cases[] = {
      {"Korean groups", false, K1 + K2 + "ab", 0, 6, "euc-kr"},
      {"ASCII is not claimed", false, "ab" + K1, MTAi18nE_NotMine, 0, ""},
      {"as language 0 ASCII too", true, "ab\r\n\t" + K1 + "c", 0, 9, "euc-kr"},
      {"as language 0 a pure ASCII run", true, "ab cd", 0, 5, "US-ASCII"},
      {"a Japanese group ends the run", true, "ab" + B({0x10, 0x93, 0xFA}), 0, 2, "US-ASCII"},
      {"a group cut short", false, K1 + B({0x11, 0xB0}), MTAi18nE_BadValue, 0, ""},
  };
  for (const Case& c : cases) {
    I18nFragment out{};
    LoadedModule& module = c.languageZero ? first : kr;
    EXPECT_EQ(module.CutBody(c.text, 0, &out), c.code) << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(out.length, c.length) << c.what;
    EXPECT_STREQ(out.charset.name, c.charset) << c.what;
  }
}

TEST_F(KrModule, HeaderCutters) {
  I18nFragment out{};
  std::size_t advanced = 0;
  ASSERT_EQ(kr.CutHeaderKMBCS(K1 + K2, &out, &advanced), 0);
  EXPECT_EQ(advanced, 6u);
  EXPECT_EQ(out.length, 0u);
  ASSERT_EQ(kr.CutHeaderKMBCS(K1 + " " + K2, &out, &advanced), 0);
  EXPECT_EQ(out.length, 3u);
  EXPECT_EQ(kr.CutHeaderKMBCS("a" + K1, &out, &advanced), MTAi18nE_NotMine);
  EXPECT_EQ(kr.CutHeaderKMBCS(B({0x11, 0xB0}), &out, &advanced), MTAi18nE_NotMine);

  // Inbound: evidence anywhere claims the whole rest.
  const std::string euc = "Re: " + std::string(B({0xB0, 0xA1})) + " x";
  ASSERT_EQ(kr.CutHeaderNet(euc, &out, &advanced), 0);
  EXPECT_EQ(advanced, euc.size());
  EXPECT_EQ(out.length, 0u);
  EXPECT_STREQ(out.charset.name, "euc-kr");
  const std::string iso = "Re: " + kDesignator + "\x0e" + "0!\x0f";
  ASSERT_EQ(kr.CutHeaderNet(iso, &out, &advanced), 0);
  EXPECT_STREQ(out.charset.name, "iso-2022-kr");
  EXPECT_EQ(kr.CutHeaderNet("plain text", &out, &advanced), MTAi18nE_NotMine);
  EXPECT_EQ(kr.CutHeaderNet(B({0xE9}) + " x", &out, &advanced), MTAi18nE_NotMine);
}

TEST_F(KrModule, CountTable) {
  const std::string text = K1 + K2 + K1 + K2 + K1 + K2 + K1 + K2;  // 24 bytes
  struct Case {
    const char* what;
    const char* record;
    int headerEncoding;
    std::uint32_t start, fold;
    bool force;
    int code;
    std::uint32_t bytes;
  } cases[] = {
      {"EUC-KR raw: room 5 rounds to 4", "euc-kr", -1, 0, 5, false, 0, 6},
      {"EUC-KR raw: no room", "euc-kr", -1, 0, 1, false, 0, 0},
      {"EUC-KR raw: no room, forced", "euc-kr", -1, 0, 1, true, 0, 3},
      {"EUC-KR: never more than the text", "x-euckr", -1, 0, 75, false, 0, 24},
      // euc-kr words: overhead 6 + 7 = 13.
      {"EUC-KR B: 12 columns hold 9 bytes, four characters", "euc-kr", MTAi18nEBASE64, 0, 25, false, 0, 12},
      {"EUC-KR Q: 12 columns, two characters of 6", "euc-kr", MTAi18nEQP, 0, 25, false, 0, 6},
      {"EUC-KR Q: no room, forced", "euc-kr", MTAi18nEQP, 0, 15, true, 0, 3},
      {"EUC-KR uuencode", "euc-kr", MTAi18nEUUENCODE, 0, 75, false, MTAi18nE_Unsupported, 0},
      // iso-2022-kr: overhead 11 + 7 = 18.
      {"ISO-2022-KR B: r 22, q 4", "iso-2022-kr", -1, 0, 40, false, 0, 6},
      {"ISO-2022-KR B: q below 4", "iso-2022-kr", -1, 0, 30, false, 0, 0},
      {"ISO-2022-KR B: q below 4, forced", "iso-2022-kr", -1, 0, 30, true, 0, 6},
      // In Q the designator and shifts take 15 columns, a character 6 at most.
      {"ISO-2022-KR Q: r 33, three characters", "iso-2022-kr", MTAi18nEQP, 0, 51, false, 0, 9},
      {"ISO-2022-KR Q: r 12, no character", "iso-2022-kr", MTAi18nEQP, 0, 30, false, 0, 0},
      {"ISO-2022-KR Q: no room, forced", "iso-2022-kr", MTAi18nEQP, 0, 10, true, 0, 3},
      {"ISO-2022-KR raw: r 12, 6 columns", "iso-2022-kr", MTAi18nENONE, 0, 30, false, 0, 9},
      {"ISO-2022-KR raw: nothing left, forced", "iso-2022-kr", MTAi18nENONE, 0, 20, true, 0, 3},
      {"ISO-2022-KR uuencode", "iso-2022-kr", MTAi18nEUUENCODE, 0, 75, false, MTAi18nE_Unsupported, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t bytes = 0;
    EXPECT_EQ(kr.Count(c.record, c.start, c.fold, text, &bytes, c.force, c.headerEncoding), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
  }
}

// Korean test texts as Python writes them (UTF-8 source lines).
const std::vector<std::string> kTexts = {
    "가나다", "Subject: 한국어 메일", "abc", "안녕하세요\r\n반갑습니다 ok\r\n", "가 a 나 bc 다",
    "ㄱㄴㄷ ＡＢＣ 漢字",
};

TEST_F(KrModule, ConvertersAgainstPython) {
  // KMBCS of each text: group 0x11 before each EUC-KR pair.
  const std::vector<std::string> euc = PythonTranscode("utf_8", "euc_kr", kTexts);
  const std::vector<std::string> iso = PythonTranscode("utf_8", "iso2022_kr", kTexts);
  std::vector<std::string> kmbcs;
  for (const std::string& e : euc) kmbcs.push_back(GroupPairs(e, 0x11));
  std::vector<std::string> ourIso, ourEuc;
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    int code = -1;
    ourEuc.push_back(kr.ToNet("euc-kr", kmbcs[i], &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(HexOf(ourEuc.back()), HexOf(euc[i])) << kTexts[i];
    ourIso.push_back(kr.ToNet("iso-2022-kr", kmbcs[i], &code));
    EXPECT_EQ(code, 0);
    // Network text back to KMBCS: EUC-KR, and Python's own ISO-2022-KR.
    EXPECT_EQ(HexOf(kr.ToKMBCS("x-euckr", euc[i], &code)), HexOf(kmbcs[i])) << kTexts[i];
    EXPECT_EQ(HexOf(kr.ToKMBCS("iso-2022-kr", iso[i], &code)), HexOf(kmbcs[i])) << kTexts[i];
    // The delegate: ISO-2022-KR to EUC-KR, one line at a time.
    std::int32_t csid = 0;
    if (kTexts[i].find('\n') == std::string::npos) {
      EXPECT_EQ(HexOf(kr.Delegate("ISO-2022-KR", iso[i], &code, &csid)), HexOf(euc[i])) << kTexts[i];
      EXPECT_EQ(csid, CSID_KSC5601);
    }
  }
  // Python reads our ISO-2022-KR as the text it was.
  const std::vector<std::string> decoded = PythonTranscode("iso2022_kr", "utf_8", ourIso);
  for (std::size_t i = 0; i < kTexts.size(); ++i) EXPECT_EQ(decoded[i], kTexts[i]) << HexOf(ourIso[i]);
}

TEST_F(KrModule, Iso2022KrDetails) {
  int code = -1;
  // Pure ASCII still begins with the designator and SI.
  EXPECT_EQ(kr.ToNet("iso-2022-kr", "ab", &code), kDesignator + "\x0f" + "ab");
  // An ISO-2022-KR pair between SO and SI becomes a Korean group.
  EXPECT_EQ(kr.ToKMBCS("iso-2022-kr", kDesignator + "\x0e" + "0!\x0f" + "x", &code), K1 + "x");
  // The designator announces KS C 5601 and does not shift: text after it
  // on the same line stays ASCII.
  EXPECT_EQ(kr.ToKMBCS("iso-2022-kr", kDesignator + "ab\x0e" + "0!\x0f", &code), "ab" + K1);
  EXPECT_EQ(kr.Delegate("iso-2022-kr", kDesignator + "ab\x0e" + "0!\x0f", &code, nullptr), "ab" + B({0xB0, 0xA1}));
  // A line end leaves Korean mode.
  EXPECT_EQ(kr.ToKMBCS("iso-2022-kr", "\x0e" + std::string("0!\r\nab"), &code), K1 + "\r\nab");
  // A character outside KS C 5601 is a blank: ASCII blanks unshifted, the
  // 7-bit ideographic blank when shifted.
  const std::string extension = B({0x11, 0x81, 0x41});
  EXPECT_EQ(kr.ToNet("iso-2022-kr", extension + "a", &code), kDesignator + "\x0f" + "  a");
  EXPECT_EQ(kr.ToNet("iso-2022-kr", K1 + extension, &code), kDesignator + "\x0f\x0e" + "0!!!\x0f");
  // A destination too small for the designator is refused, not overrun.
  std::uint8_t dst[8];
  std::memset(dst, 0xA5, sizeof dst);
  std::uint32_t length = 0;
  const I18nCharsetInfo record = kr.Record("iso-2022-kr");
  EXPECT_EQ(kr.entry.slots.convertKMBCStoNet(kr.context(), &record, reinterpret_cast<const std::uint8_t*>(""), 0, dst,
                                             4, &length),
            MTAi18nE_Translation);
  EXPECT_EQ(dst[4], 0xA5);
  // Other charsets are not the converters'.
  I18nCharsetInfo other = record;
  other.type = 9;
  EXPECT_EQ(kr.entry.slots.convertNettoKMBCS(kr.context(), &other, reinterpret_cast<const std::uint8_t*>("a"), 1, dst,
                                             sizeof dst, &length),
            MTAi18nE_CharsetUnsupported);
}

TEST_F(KrModule, DelegateAndQuery) {
  int code = 0;
  kr.Delegate("euc-kr", "x", &code, nullptr);
  EXPECT_EQ(code, MTAi18nE_CharsetUnsupported);
  std::uint32_t force = 0;
  EXPECT_EQ(kr.entry.slots.query(kr.context(), "FORCEFOLDLINES", &force), 0);
  EXPECT_EQ(force, 1u);
  EXPECT_EQ(kr.Record("euc-kr").CSID, CSID_KSC5601);
  EXPECT_EQ(kr.Record("x-euckr").CSID, CSID_KSC5601);
  EXPECT_EQ(kr.Record("iso-2022-kr").CSID, 0);
}

}  // namespace
