// The "jp" module through its init entry: detection, the cutters, the
// measuring of header text, the delegate converters against Python's
// codecs, the query and the aliases.
#include <dlfcn.h>

#include <vector>

#include "lpack_fixture.h"

namespace {

const std::string kEsc = "\x1b";
// ESC $ B switches to two-byte JIS X 0208 and ESC ( B back to ASCII. Each takes 3 bytes, so a
// Japanese run costs 6 bytes on top of its characters; the counts below depend on this.
const std::string kJisIn = kEsc + "$B";
const std::string kJisOut = kEsc + "(B";
// KMBCS Japanese characters: group 0x10 and the Shift-JIS pair.
const std::string J1 = B({0x10, 0x93, 0xFA});  // 日
const std::string J2 = B({0x10, 0x96, 0x7B});  // 本
// A half-width character repeats the group byte before its single byte. It is 3 bytes long like a
// pair, so a step of 3 from the first 0x10 is right for both.
const std::string kKana = B({0x10, 0x10, 0xB1});  // half-width ア

class JpModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(jp.initResult, MTAi18nE_Success); }
  LoadedModule jp{"jp"};
};

struct DetectCase {
  const char* what;
  std::string data;
  const char* charset;
};

// The tie rows fix the preference: Shift-JIS first, then ISO-2022-JP, then EUC-JP. When nothing
// was counted the answer is Shift-JIS as well, and no row is refused.
TEST_F(JpModule, DetectionTable) {
  // 0x93 cannot begin a character in EUC-JP, so this pair counts for Shift-JIS alone and the ties
  // come out exact.
  const std::string sjisPair = B({0x93, 0xFA});
  const std::string eucPair = B({0xC6, 0xFC});
  // ASCII wins only when no Japanese was seen: eight letters lose to one EUC-JP pair. In the NUL
  // row the two pairs after the NUL would win if they were read, but only "abc" is counted.
  const DetectCase cases[] = {
      {"empty body: all counts 0", "", "x-sjis"},
      {"pure ASCII", "Hello, world\r\n", "US-ASCII"},
      {"ISO-2022-JP", "Re: " + kJisIn + "F|K\\" + kJisOut + " ok\r\n", "ISO-2022-JP"},
      {"Shift-JIS", B({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}), "x-sjis"},
      {"EUC-JP", B({0xC6, 0xFC, 0xCB, 0xDC, 0xB8, 0xEC}), "x-euc-jp"},
      {"ASCII then EUC-JP: ASCII no longer counts", "abcdefgh" + eucPair, "x-euc-jp"},
      {"tie JIS and Shift-JIS: Shift-JIS", kJisOut + sjisPair, "x-sjis"},
      {"tie Shift-JIS and EUC-JP: the first", sjisPair + eucPair, "x-sjis"},
      {"tie JIS and EUC-JP: the first", kJisOut + eucPair, "ISO-2022-JP"},
      {"invalid 8-bit bytes count nothing", B({0x80, 0x80, 0x80}), "x-sjis"},
      {"a NUL ends the chunk", "abc" + std::string(1, '\0') + sjisPair + sjisPair, "US-ASCII"},
      {"a chunk beginning with NUL is skipped", std::string(1, '\0') + sjisPair, "x-sjis"},
  };
  for (const DetectCase& c : cases) {
    I18nCharsetInfo out{};
    EXPECT_EQ(jp.Detect(c.data, &out), MTAi18nE_Success) << c.what;
    EXPECT_STREQ(out.name, c.charset) << c.what;
  }
}

// One 511-byte chunk as the pipe hands it: 255 pairs and one ASCII byte.
std::string Chunk(int lead, int trail) {
  std::string chunk;
  for (int i = 0; i < 255; ++i) chunk += B({lead, trail});
  // The final "x" fills the chunk to 255 * 2 + 1 = 511 bytes. Without it the pairs would drift,
  // and a later chunk would begin with the second byte of a pair.
  return chunk + "x";
}

TEST_F(JpModule, DetectionCountsOneTokenPerChunkAfterTheLimit) {
  // Three chunks of EUC-JP, then six of Shift-JIS: past 1024 tokens each
  // chunk adds one token, so EUC-JP keeps the lead (765 to 260).
  std::string data;
  for (int i = 0; i < 3; ++i) data += Chunk(0xC6, 0xFC);
  // The first of these chunks is still counted whole, and the other five add one each: 255 + 5 =
  // 260. If all six were counted whole, Shift-JIS would have 1530 and win.
  for (int i = 0; i < 6; ++i) data += Chunk(0x93, 0xFA);
  I18nCharsetInfo out{};
  ASSERT_EQ(jp.Detect(data, &out), MTAi18nE_Success);
  EXPECT_STREQ(out.name, "x-euc-jp");
  // Below the limit Shift-JIS wins a contest of one chunk to two.
  const std::string small = Chunk(0xC6, 0xFC) + Chunk(0x93, 0xFA) + Chunk(0x93, 0xFA);
  // Here the counts are 255 to 510, 765 pairs in all, so the limit is not reached and each chunk
  // has its full weight.
  ASSERT_EQ(jp.Detect(small, &out), MTAi18nE_Success);
  EXPECT_STREQ(out.name, "x-sjis");
}

// The offset is where the cutter starts reading, and the length counts from there, not from the
// start of the text.
struct CutCase {
  const char* what;
  std::string text;
  std::uint32_t offset;
  int code;
  std::uint32_t length;
  const char* charset;
};

TEST_F(JpModule, BodyCutterTable) {
  // A bare LF ends a run but is accepted as a run's first byte; otherwise cutting could not get
  // past the LF at which the row before stopped. One Japanese character gives the whole run its
  // charset: 2 + 3 + 2 = 7 bytes. Texts with a NUL inside pass their size to std::string, which
  // would otherwise stop at the NUL.
  const CutCase cases[] = {
      {"ASCII run", "abc", 0, 0, 3, "US-ASCII"},
      {"Japanese with ASCII gets the default", "ab" + J1 + "cd", 0, 0, 7, "ISO-2022-JP"},
      {"CR LF is taken", "ab\r\ncd", 0, 0, 6, "US-ASCII"},
      {"a bare LF ends the run", "ab\ncd", 0, 0, 2, "US-ASCII"},
      {"a control byte is taken as the first", "ab\ncd", 2, 0, 3, "US-ASCII"},
      {"8-bit bytes are taken", "caf\x82", 0, 0, 4, "US-ASCII"},
      {"a code-page group ends the run", "ab" + B({0x01, 0x82}), 0, 0, 2, "US-ASCII"},
      {"a Korean group ends the run", "ab" + B({0x11, 0xB0, 0xA1}), 0, 0, 2, "US-ASCII"},
      {"a NUL ends the run", std::string("ab\0cd", 5), 0, 0, 2, "US-ASCII"},
      {"empty run", std::string("\0ab", 3), 0, MTAi18nE_NotMine, 0, ""},
      {"a group cut short by the end", "ab" + B({0x10, 0x93}), 0, MTAi18nE_BadValue, 0, ""},
  };
  for (const CutCase& c : cases) {
    I18nFragment out{};
    EXPECT_EQ(jp.CutBody(c.text, c.offset, &out), c.code) << c.what;
    if (c.code != MTAi18nE_Success) continue;
    EXPECT_EQ(out.start, c.offset) << c.what;
    EXPECT_EQ(out.length, c.length) << c.what;
    EXPECT_STREQ(out.charset.name, c.charset) << c.what;
  }
}

// The advance is how far the cutter moved the text pointer. It is the true number of bytes even
// where the length is 0 because the run reaches the end.
struct HeaderCase {
  const char* what;
  std::string text;
  int code;
  std::size_t advanced;
  std::uint32_t length;  // 0: to the end
  const char* charset;
};

void CheckHeaderCases(LoadedModule& module, bool net, const std::vector<HeaderCase>& cases) {
  for (const HeaderCase& c : cases) {
    I18nFragment out{};
    std::size_t advanced = 0;
    const int rc = net ? module.CutHeaderNet(c.text, &out, &advanced) : module.CutHeaderKMBCS(c.text, &out, &advanced);
    EXPECT_EQ(rc, c.code) << c.what;
    if (rc != MTAi18nE_Success) {
      // A refusal must leave the pointer where it was, so that the same text can still be offered
      // to another cutter.
      EXPECT_EQ(advanced, 0u) << c.what;
      continue;
    }
    EXPECT_EQ(advanced, c.advanced) << c.what;
    EXPECT_EQ(out.length, c.length) << c.what;
    EXPECT_STREQ(out.charset.name, c.charset) << c.what;
  }
}

TEST_F(JpModule, HeaderCutterTable) {
  // A single blank is taken only if another Japanese character follows: 3 + 1 + 3 = 7, and the
  // blank before "abc" is left. A group cut short at the end is taken into the run here, whereas
  // the body cutter answers the same bytes with an error.
  CheckHeaderCases(jp, false, {
      {"two characters to the end", J1 + J2, 0, 6, 0, "ISO-2022-JP"},
      {"single blanks between characters stay", J1 + " " + J2 + " abc", 0, 7, 7, "ISO-2022-JP"},
      {"two blanks end the run", J1 + "  " + J2, 0, 3, 3, "ISO-2022-JP"},
      {"half-width katakana", J1 + kKana, 0, 6, 0, "ISO-2022-JP"},
      {"a malformed group ends the run", J1 + B({0x10, 0x41, 0x41}), 0, 3, 3, "ISO-2022-JP"},
      {"a group cut short joins the run", J1 + B({0x10, 0x93}), 0, 5, 0, "ISO-2022-JP"},
      {"ASCII is not claimed", "abc", MTAi18nE_NotMine, 0, 0, ""},
      {"a malformed first group", B({0x10, 0x41, 0x41}), MTAi18nE_NotMine, 0, 0, ""},
  });
}

TEST_F(JpModule, InboundHeaderCutterTable) {
  // The sample is 3 + 4 + 3 = 10 bytes, both escapes included, and a run that stops at the blank
  // must still contain the closing one.
  const std::string jis = kJisIn + "F|K\\" + kJisOut;
  // The bytes of the hiragana row are also valid half-width katakana in Shift-JIS, so the row
  // shows that a full EUC-JP reading wins. 0xB1 before "a" forms no EUC-JP pair and stays
  // Shift-JIS.
  CheckHeaderCases(jp, true, {
      {"ISO-2022-JP to the end", jis, 0, jis.size(), 0, "ISO-2022-JP"},
      {"ISO-2022-JP up to a blank", jis + " abc", 0, jis.size(), static_cast<std::uint32_t>(jis.size()), "ISO-2022-JP"},
      {"Shift-JIS pairs", B({0x93, 0xFA, 0x96, 0x7B}) + " x", 0, 4, 4, "x-sjis"},
      {"a half-width katakana byte", B({0xB1}) + "abc", 0, 1, 1, "x-sjis"},
      {"EUC-JP pairs", B({0xC6, 0xFC, 0xCB, 0xDC}), 0, 4, 0, "x-euc-jp"},
      {"EUC-JP hiragana", B({0xA4, 0xA2, 0xA4, 0xA4}) + "!", 0, 4, 4, "x-euc-jp"},
      {"ASCII is not claimed", "Subject text", MTAi18nE_NotMine, 0, 0, ""},
      {"an 8-bit byte alone", B({0x80, 0x41}), MTAi18nE_NotMine, 0, 0, ""},
  });
}

// The count is in KMBCS bytes of the text, while start and fold are columns of the written line.
// The bytes are compared only when the code is success.
struct CountCase {
  const char* what;
  const char* record;
  int headerEncoding;  // -1: the record's
  std::uint32_t start, fold;
  std::string text;
  bool force;
  int code;
  std::uint32_t bytes;
};

TEST_F(JpModule, CountTable) {
  const std::string jjjjj = J1 + J2 + J1 + J2 + J1;
  // An encoded word costs its name and 7 signs, so ISO-2022-JP takes 11 + 7 = 18 columns. Fold 30
  // leaves 12, three quartets or 9 bytes: one character with both escapes needs 8, two need 10, so
  // the count is 3. Shift-JIS takes 13, and its 12 columns hold four characters without escapes.
  // Raw ISO-2022-JP at fold 10 has only 9 usable columns, so two characters, again 10, do not fit.
  const CountCase cases[] = {
      {"B: room 30, overhead 18, budget 6: one character", "ISO-2022-JP", -1, 0, 30, J1 + J2, false, 0, 3},
      {"B: no quartet", "ISO-2022-JP", -1, 0, 20, J1 + J2, false, 0, 0},
      {"B: no quartet, forced: one character", "ISO-2022-JP", -1, 0, 20, J1 + J2, true, 0, 3},
      {"B: ASCII then Japanese", "ISO-2022-JP", -1, 10, 50, "ab" + J1, false, 0, 5},
      // Room 26 holds two quartets, 6 bytes: ESC $ B, a character and ESC ( B are 8.
      {"B: no room for the closing ESC ( B", "ISO-2022-JP", -1, 0, 26, J1 + J2, false, 0, 0},
      {"B: no room for the closing ESC ( B, forced", "ISO-2022-JP", -1, 0, 26, J1 + J2, true, 0, 3},
      {"B: Shift-JIS, 12 columns hold 9 bytes: four characters", "x-sjis", -1, 0, 25, J1 + J2 + J1 + J2 + J1, false,
       0, 12},
      {"B: EUC-JP, a blank is one byte", "x-euc-jp", -1, 0, 23, J1 + " " + J2 + J1, false, 0, 7},
      {"raw: the closing escape keeps its room", "ISO-2022-JP", MTAi18nENONE, 0, 10, J1 + J2, false, 0, 3},
      {"raw: ASCII", "ISO-2022-JP", MTAi18nENONE, 0, 10, "abc", false, 0, 3},
      {"raw: one column must stay", "ISO-2022-JP", MTAi18nENONE, 0, 3, "abc", false, 0, 2},
      {"Q: t = 4, whole characters within 12 bytes", "ISO-2022-JP", MTAi18nEQP, 0, 30, "abcdefghijklmnop", false, 0,
       12},
      // A character costs "=1B$B", "=XX=XX" at most and "=1B(B": 16 columns.
      {"Q: a Japanese character as it may be written", "ISO-2022-JP", MTAi18nEQP, 0, 34, jjjjj, false, 0, 3},
      {"Q: no room for the closing escape", "ISO-2022-JP", MTAi18nEQP, 0, 33, jjjjj, false, 0, 0},
      {"Q: never inside a group", "ISO-2022-JP", MTAi18nEQP, 0, 40, J1 + " " + J2 + J1 + J2, false, 0, 4},
      {"Q: Shift-JIS, six columns a character", "x-sjis", MTAi18nEQP, 0, 25, jjjjj, false, 0, 6},
      {"Q: no room", "ISO-2022-JP", MTAi18nEQP, 0, 20, J1, false, 0, 0},
      {"Q: no room, forced", "ISO-2022-JP", MTAi18nEQP, 0, 20, J1, true, 0, 3},
      {"another encoding", "ISO-2022-JP", MTAi18nEUUENCODE, 0, 75, J1, false, MTAi18nE_Unsupported, 0},
      {"raw Shift-JIS: two columns a character", "x-sjis", MTAi18nENONE, 0, 4, J1 + J2 + J1, false, 0, 6},
      {"raw Shift-JIS: odd room rounds down", "x-sjis", MTAi18nENONE, 0, 5, J1 + J2 + J1, false, 0, 6},
      {"raw Shift-JIS: a blank between groups is one column", "x-sjis", MTAi18nENONE, 0, 6, J1 + " " + J2 + J1, false,
       0, 7},
      {"raw Shift-JIS: never inside a group", "x-sjis", MTAi18nENONE, 0, 4, J1 + " " + J2 + J1, false, 0, 4},
      {"raw EUC-JP: no room", "x-euc-jp", MTAi18nENONE, 10, 10, J1, false, 0, 0},
      {"raw EUC-JP: no room, forced", "x-euc-jp", MTAi18nENONE, 10, 10, J1, true, 0, 3},
      {"raw EUC-JP: start past the fold", "x-euc-jp", MTAi18nENONE, 80, 75, J1, false, 0, 0},
      {"EUC-JP: start past the fold", "x-euc-jp", -1, 80, 75, J1, false, 0, 0},
      {"Shift-JIS: another encoding", "x-sjis", MTAi18nEUUENCODE, 0, 75, J1, false, MTAi18nE_Unsupported, 0},
      {"never more than the text", "x-sjis", -1, 0, 75, J1, false, 0, 3},
  };
  for (const CountCase& c : cases) {
    // Set to 0 for each row so that a count left from the row before cannot pass.
    std::uint32_t bytes = 0;
    EXPECT_EQ(jp.Count(c.record, c.start, c.fold, c.text, &bytes, c.force, c.headerEncoding), c.code) << c.what;
    if (c.code == MTAi18nE_Success) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
  }
}

TEST_F(JpModule, CountsEndBetweenCharactersForEveryRoom) {
  // Shift-JIS and EUC-JP header runs with blanks between groups: whatever
  // the room, a count ends where a character ends.
  const std::string text = J1 + " " + J2 + " " + kKana + J1 + " " + J2;
  // One entry more than the text has bytes, because a count that takes the whole text is valid
  // too. For this text of 18 bytes the boundaries are 0, 3, 4, 7, 8, 11, 14, 15 and 18.
  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t at = 0; at <= text.size();) {
    boundary[at] = true;
    if (at == text.size()) break;
    // The second 0x10 of the half-width character is stepped over and never taken for the start of
    // a group.
    at += text[at] == 0x10 ? 3 : 1;
  }
  for (const char* record : {"x-sjis", "x-euc-jp", "ISO-2022-JP"}) {
    for (int encoding : {-1, static_cast<int>(MTAi18nENONE), static_cast<int>(MTAi18nEQP)}) {
      // The folds run from no room at all, through too little for the signs of an encoded word, to
      // more than most of these runs need.
      for (std::uint32_t fold = 0; fold < 60; ++fold) {
        for (bool force : {false, true}) {
          std::uint32_t bytes = 0;
          ASSERT_EQ(jp.Count(record, 0, fold, text, &bytes, force, encoding), 0);
          ASSERT_LE(bytes, text.size());
          EXPECT_TRUE(boundary[bytes]) << record << " encoding " << encoding << " fold " << fold << ": " << bytes;
          if (force) {
            // A forced count must take at least one character even at fold 0; a caller that
            // repeats the call on the rest would otherwise never advance.
            EXPECT_GT(bytes, 0u) << record << " fold " << fold;
          }
        }
      }
    }
  }
}

TEST_F(JpModule, DelegateNames) {
  int code = 0;
  std::int32_t csid = 0;
  jp.Delegate("iso-2022-JP", "x", &code, &csid);
  EXPECT_EQ(code, 0);
  // The delegate turns the text into Shift-JIS and reports that charset here, not the one it was
  // asked for.
  EXPECT_EQ(csid, CSID_SJIS);
  jp.Delegate("X-EUCJP", "x", &code, &csid);
  EXPECT_EQ(code, 0);
  // The delegate knows EUC-JP as x-eucjp in either case, but refuses x-euc-jp, the name of the
  // module's own record. Shift-JIS is refused as well, being already the form that delegates
  // produce.
  jp.Delegate("x-euc-jp", "x", &code, &csid);
  EXPECT_EQ(code, MTAi18nE_CharsetUnsupported);
  jp.Delegate("x-sjis", "x", &code, &csid);
  EXPECT_EQ(code, MTAi18nE_CharsetUnsupported);
}

// Every JIS X 0208 row as one line, and lines with ASCII around Japanese.
std::vector<std::string> JisLines(bool euc) {
  std::vector<std::string> lines;
  for (int row = 0x21; row <= 0x7E; ++row) {
    std::string pairs;
    for (int col = 0x21; col <= 0x7E; ++col) {
      // EUC-JP is the JIS row and cell with the top bit set in both bytes, so one loop serves both
      // encodings; only the JIS form needs escapes around the pairs.
      const int mask = euc ? 0x80 : 0;
      pairs += static_cast<char>(row | mask);
      pairs += static_cast<char>(col | mask);
    }
    lines.push_back(euc ? "ab" + pairs + "cd" : "ab" + kJisIn + pairs + kJisOut + "cd");
  }
  if (euc) {
    std::string kana = "x";
    // In EUC-JP, 0x8E announces one half-width katakana byte. This line covers all 63 of them,
    // 0xA1 to 0xDF, which Shift-JIS writes as single bytes.
    for (int b = 0xA1; b <= 0xDF; ++b) kana += B({0x8E, b});
    lines.push_back(kana);
  } else {
    // Uses the other escapes too: ESC ( J selects a one-byte set and ESC $ @ the older two-byte
    // set. "F|" is one character but "K\" is two, so the converter must follow the current set and
    // not the look of the bytes.
    lines.push_back(kJisIn + "F|" + kEsc + "(JK\\" + kEsc + "$@8l" + kJisOut + " end");
  }
  return lines;
}

void CheckDelegateAgainstPython(LoadedModule& jp, const char* charset, const char* codec, bool euc) {
  const std::vector<std::string> lines = JisLines(euc);
  // All lines go to Python in one call, and expected[i] belongs to lines[i]; the loop must keep
  // this order when it skips a row.
  const std::vector<std::string> expected = PythonTranscode(codec, "shift_jis", lines);
  int compared = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] == "!") continue;  // a row Python does not map whole
    int code = -1;
    std::int32_t csid = 0;
    const std::string ours = jp.Delegate(charset, lines[i], &code, &csid);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(HexOf(ours), HexOf(expected[i])) << charset << " line " << i;
    ++compared;
  }
  // Guards against a test that passes by skipping: of the 95 lines, 94 rows and one extra, more
  // than 40 must really have been compared.
  EXPECT_GT(compared, 40);
}

TEST_F(JpModule, Iso2022JpDelegateMatchesPython) { CheckDelegateAgainstPython(jp, "iso-2022-jp", "iso2022_jp", false); }

TEST_F(JpModule, EucJpDelegateMatchesPython) { CheckDelegateAgainstPython(jp, "x-eucjp", "euc_jp", true); }

TEST_F(JpModule, DelegateRefusesADestinationTooSmall) {
  I18nDelegateCvtr converter = nullptr;
  std::int32_t csid = 0;
  ASSERT_EQ(jp.entry.slots.getDelegateCvtr(jp.entry.context, &converter, nullptr, "x-eucjp", &csid), 0);
  std::uint8_t dst[4] = {0xA5, 0xA5, 0xA5, 0xA5};
  std::uint32_t length = 0;
  // The size passed is 3 although the array has 4 bytes, so the last one serves as a guard. The
  // failing call must still end its output with a 0 inside the 3 bytes and leave the guard at
  // 0xA5.
  EXPECT_EQ(converter(nullptr, "abcdef", 6, dst, 3, &length), MTAi18nE_Translation);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], 0xA5);
}

TEST_F(JpModule, QueryAnswersForceFoldLines) {
  std::uint32_t force = 0;
  EXPECT_EQ(jp.entry.slots.query(jp.entry.context, "forceFoldLines", &force), 0);
  EXPECT_EQ(force, 1u);
  I18nCharsetInfo current{};
  // The type behind the result pointer depends on the query: a 32-bit number for forceFoldLines, a
  // whole charset record for defaultCharset. An unknown name gets an error code.
  EXPECT_EQ(jp.entry.slots.query(jp.entry.context, "defaultCharset", &current), 0);
  EXPECT_STREQ(current.name, "ISO-2022-JP");
  EXPECT_EQ(jp.entry.slots.query(jp.entry.context, "wpSTRID", &force), MTAi18nE_UnknownQuery);
  EXPECT_STREQ(jp.entry.name, "jp");
  EXPECT_EQ(jp.entry.kind, static_cast<std::uint32_t>(I18N_KIND_PLUGIN));
  // Both direct converter slots are empty: jp converts through the delegate from getDelegateCvtr
  // instead.
  EXPECT_EQ(jp.entry.slots.convertKMBCStoNet, nullptr);
  EXPECT_EQ(jp.entry.slots.convertNettoKMBCS, nullptr);
}

TEST(JpAliases, AliasesCopyTheirRecord) {
  // The settings must be in place before the module is loaded, because its init reads them. They
  // are cleared right after, so that later tests load without aliases, while this module keeps its
  // records. One value may list several names, separated by commas.
  LpackSetIni("SMTP_JP_X-SJIS", "shift-jis, sjis");
  LpackSetIni("SMTP_JP_X-EUCJP", "euc-jp");
  LoadedModule jp("jp");
  LpackClearIni();
  ASSERT_EQ(jp.initResult, 0);
  EXPECT_EQ(jp.Record("SJIS").CSID, CSID_SJIS);
  // The alias has the type of x-sjis, the record it copies, and is found although the case differs
  // from the setting.
  EXPECT_EQ(jp.Record("Shift-JIS").type, 1);
  EXPECT_EQ(jp.Record("euc-jp").CSID, CSID_EUCJP_JA);
}

TEST(JpInit, AnotherVersionIsRefused) {
  LoadedModule jp("jp");
  ASSERT_EQ(jp.initResult, 0);
  I18nLangEntry entry{};
  // The loaded module's init under another version text.
  void* library = dlopen(LpackLibraryPath("jp").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns a handle only if the library is already in memory, so the LoadedModule
  // above must stay alive. The handle is a reference of its own, which dlclose gives back at the
  // end.
  ASSERT_NE(library, nullptr);
  auto init = reinterpret_cast<I18nModuleInit>(dlsym(library, "MTAi18nInit_jp"));
  // The call fills a separate entry, so the refused init does not touch the entry of the module
  // loaded above.
  EXPECT_EQ(init(nullptr, 0, &entry, LpackTestServices(), "mtai18n0.0 08/17/96"), MTAi18nE_Version);
  dlclose(library);
}

}  // namespace
