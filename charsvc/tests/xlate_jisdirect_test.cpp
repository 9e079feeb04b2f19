// EUC-JP and ISO-2022-JP straight into UTF-8: the one pass that
// wpSTRnXlateUtf8Prefix makes for the Japanese converter against the route
// it shortens (the converter into UCS-2 through Shift-JIS, a session of its
// own, then UTF-8 by Python's codecs) and against Python's codecs, through
// a fresh session (every value looked up) and a warm one (the values kept),
// in every room from none to more than enough, at every point where it
// hands the text over: SS2 and SS3, invalid bytes, unmapped pairs and the
// user-defined area, controls, NULs, escape sequences it does not know or
// that the end of the count cuts, a character cut short by the count.
#include "xlate_fixture.h"

#include <algorithm>
#include <optional>
#include <string>

#include "codec_oracle.h"
#include "csxlatecopy.h"
#include "stream_run.h"

namespace {

constexpr std::uint16_t kCountedNoSubst = 0x24;  // what csconv's translations pass
constexpr int kWarmRepeats = 100;

Bytes Encode(const std::string& utf8, const char* codec) {
  const auto r = RunCodecOracle({"transcode", "utf_8", codec}, {Bytes(utf8.begin(), utf8.end())});
  EXPECT_TRUE(r[0].has_value()) << codec;
  return r[0].value_or(Bytes{});
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Raw(const char* s) { return Bytes(s, s + std::string(s).size()); }

// Where the one pass hands over: a text and the offset it reaches at most.
struct HandOver {
  const char* what;
  Bytes after;            // follows the sample
  std::size_t takes = 0;  // bytes of it the pass takes before it stops
  // csconv names the same offset for it into UCS-2 as into UTF-8.  Not
  // so for an escape sequence in EUC-JP, which the Shift-JIS translation
  // reads as one: in blocks of a byte or a few csconv names the byte after
  // the one it names into UCS-2, with the one pass as without it.
  bool offsetAsIntoUcs2 = true;
};

struct JisCase {
  const char* name;
  CSID charset;
  const char* codec;  // Python's, for the sample
  std::vector<HandOver> handOvers;
};

// Kana, kanji (of both Shift-JIS lead ranges and of its lead bytes 0x8E
// and 0x8F), symbols, half-width katakana and ASCII: characters the
// Shift-JIS table and Python's codecs agree on.
const char kSample[] = "日本語のテキスト、実社書女 and 堯腕漢字。ｶﾀｶﾅ ｰ x\tend";

const JisCase kCases[] = {
    {"euc-jp",
     CSID_EUCJP_JA,
     "euc_jp",
     {{"a NUL", Bytes{0, 'a'}},
      {"SS3 (JIS X 0212)", Raw("\x8F\xB0\xA1 a")},
      {"an unmapped pair", Raw("\xA9\xA1 a")},
      {"a pair of the user-defined area", Raw("\xF5\xA1 a")},
      {"a byte it cannot read", Raw("\xFF a")},
      {"0xA0", Raw("\xA0\xA1 a")},
      {"SS2 without a katakana", Raw("\x8E\xE0 a")},
      {"SS2 with ASCII", Raw("\x8E\x41 a")},
      {"a lead byte with ASCII", Raw("\xB0\x41 a")},
      {"a control", Raw("\x01 a")},
      {"an ISO-2022 escape", Raw("\x1B$B0!\x1B(B a"), 0, false},
      {"a lead byte cut short by the count", Raw("\xB0")},
      {"SS2 cut short by the count", Raw("\x8E")}}},
    {"iso-2022-jp",
     CSID_ISO2022JP,
     "iso2022_jp_ext",
     {{"a NUL", Bytes{0, 'a'}},
      {"an escape it does not know", Raw("\x1B$(D0!\x1B(B a")},
      {"an unmapped pair", Raw("\x1B$B)!\x1B(B a")},
      {"an unmapped pair after a mapped one", Raw("\x1B$B0!)!\x1B(B a")},
      {"a pair of the user-defined area", Raw("\x1B$Bu!\x1B(B a")},
      {"a pair holding a space", Raw("\x1B$B0 \x1B(B a")},
      {"a kana byte beyond the katakana", Raw("\x1B(I`\x1B(B a")},
      {"a byte above ASCII among katakana", Raw("\x1B(I1\x9A" "2\x1B(B a")},
      {"a control", Raw("\x0E a")},
      {"a byte above ASCII", Raw("\xA4\xA2 a")},
      {"a control after JIS-Roman and a pair", Raw("\x1B(Jab\x1B$B0!\x1B(B\x01"), 13},
      {"a pair cut short by the count", Raw("\x1B$B0")},
      {"an escape at the end of the count", Raw("\x1B$B")},
      {"an escape cut short by the count", Raw("\x1B$")}}},
};

class JisDirectTest : public XlateTest {
 protected:
  // The route the one pass shortens, for every beginning of text up to at
  // bytes (counted): the converter into UCS-2 through ucs2 and native, as
  // csconv calls it, then UTF-8 by Python; none where the converter does
  // not take the beginning whole.
  std::vector<std::optional<Bytes>> ThroughUcs2(wpSTRSession ucs2, wpSTRSession native, const Bytes& text,
                                                std::size_t at) {
    std::vector<Bytes> units;
    std::vector<bool> whole;
    for (std::size_t k = 0; k <= at; ++k) {
      const Bytes beginning(text.begin(), text.begin() + static_cast<long>(k));
      const Outcome o = Xlate(ucs2, native, beginning, 4 * static_cast<std::uint32_t>(k) + 16,
                              static_cast<std::uint32_t>(k), 1, kCountedNoSubst);
      whole.push_back(o.status == 0 && o.detail.sourceBytes == k && o.detail.resultFlags == 0);
      units.emplace_back(o.out.begin(), o.out.begin() + (whole.back() ? o.detail.outputBytes : 0));
    }
    auto utf8 = RunCodecOracle({"transcode", "utf_16_le", "utf_8"}, units);
    for (std::size_t k = 0; k <= at; ++k)
      if (!whole[k]) utf8[k].reset();
    return utf8;
  }
};

TEST_F(JisDirectTest, TheOnePassWritesWhatTheConverterWritesAndHandsOverAtWhatItDoesNotTake) {
  for (const JisCase& c : kCases) {
    const Bytes sample = Encode(kSample, c.codec);
    const wpSTRSession refUcs2 = Open(CSID_UCS2), refNative = Open(c.charset);
    ASSERT_EQ(ThroughUcs2(refUcs2, refNative, sample, sample.size()).back(), Raw(kSample)) << c.name;
    std::vector<HandOver> handOvers = c.handOvers;
    const Bytes again = Join({Raw(" abc "), sample});
    handOvers.insert(handOvers.begin(), HandOver{"nothing", again, again.size()});
    std::string warmText;
    for (int i = 0; i < kWarmRepeats; ++i) warmText += std::string(kSample) + (i % 7 ? " x " : "\n");
    const Bytes warmNative = Encode(warmText, c.codec);
    for (bool warm : {false, true}) {
      const wpSTRSession ucs2 = Open(CSID_UCS2), native = Open(c.charset);
      if (warm) {
        Bytes out(3 * warmNative.size());
        std::uint32_t consumed = 0, written = 0;
        ASSERT_EQ(wpSTRnXlateUtf8Prefix(ucs2, native, reinterpret_cast<char*>(out.data()),
                                        static_cast<std::uint32_t>(out.size()),
                                        reinterpret_cast<const char*>(warmNative.data()),
                                        static_cast<std::uint32_t>(warmNative.size()), &consumed, &written),
                  0u);
        ASSERT_EQ(consumed, warmNative.size()) << c.name;
        ASSERT_EQ(Bytes(out.begin(), out.begin() + written), Raw(warmText.c_str())) << c.name;
      }
      for (const HandOver& h : handOvers) {
        const std::string what = std::string(c.name) + (warm ? " warm, " : " fresh, ") + h.what;
        const Bytes text = Join({sample, h.after});
        const std::size_t at = sample.size() + h.takes;
        const auto expected = ThroughUcs2(refUcs2, refNative, text, at);
        ASSERT_TRUE(expected[at].has_value()) << what;
        const std::size_t full = expected[at]->size();
        // Every room up to enough, and more than the whole text needs.
        std::vector<std::uint32_t> rooms;
        for (std::uint32_t room = 0; room <= full + 2; ++room) rooms.push_back(room);
        rooms.push_back(3 * static_cast<std::uint32_t>(text.size()) + 16);
        for (const std::uint32_t room : rooms) {
          constexpr std::size_t kCanaries = 8;
          Bytes out(room + kCanaries, 0xA5);
          std::uint32_t consumed = 0, written = 0;
          ASSERT_EQ(wpSTRnXlateUtf8Prefix(ucs2, native, reinterpret_cast<char*>(out.data()), room,
                                          reinterpret_cast<const char*>(text.data()),
                                          static_cast<std::uint32_t>(text.size()), &consumed, &written),
                    0u)
              << what;
          ASSERT_LE(written, room) << what;
          EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](std::uint8_t b) { return b == 0xA5; }))
              << what << " room " << room;
          ASSERT_LE(consumed, at) << what << " room " << room;
          ASSERT_TRUE(expected[consumed].has_value()) << what << " room " << room << " took " << consumed;
          EXPECT_EQ(Bytes(out.begin(), out.begin() + written), *expected[consumed])
              << what << " room " << room << " took " << consumed;
          if (room >= full) {
            EXPECT_EQ(consumed, at) << what << " room " << room;
          }
          // EUC-JP stops only at a character that does not fit; ISO-2022-JP
          // goes back to where its decoder was last in ASCII.
          if (room < full && c.charset == CSID_EUCJP_JA) {
            EXPECT_LT(room - written, 3u) << what << " room " << room;
          }
          if (HasFailure()) return;
        }
      }
    }
  }
}

// csconv's blocks into UTF-8 (the one pass first) as into UCS-2 (the
// converter alone) and from there into UTF-8 by Python: the same text, the
// same outcome and offset, whatever the block sizes, with each hand-over
// between lines of the sample.
TEST_F(JisDirectTest, CsconvWritesUtf8AsThroughUcs2AtEveryHandOver) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {3, 7}, {13, 64}, {61, 5}, {4093, 1000}, {1 << 20, 1 << 20}};
  for (const JisCase& c : kCases) {
    const Bytes sample = Encode(kSample, c.codec);
    std::vector<HandOver> handOvers = c.handOvers;
    handOvers.insert(handOvers.begin(), HandOver{"nothing", Bytes{}});
    std::vector<std::string> whats;
    std::vector<bool> sameOffset;
    std::vector<StreamRun> viaUtf8, viaUcs2;
    for (const HandOver& h : handOvers) {
      const Bytes input = Join({sample, Raw("\n"), sample, Raw(" "), h.after, Raw("\n"), sample, Raw("\n"), sample});
      for (const auto& [piece, block] : sizes) {
        whats.push_back(std::string(c.name) + ", " + h.what + ", pieces " + std::to_string(piece) + " blocks " +
                        std::to_string(block));
        sameOffset.push_back(h.offsetAsIntoUcs2);
        viaUtf8.push_back(RunStream(c.charset, CSID_UTF8, input, piece, block));
        viaUcs2.push_back(RunStream(c.charset, CSID_UCS2, input, piece, block));
      }
    }
    std::vector<Bytes> units;
    for (const StreamRun& r : viaUcs2) units.push_back(r.out);
    const auto utf8 = RunCodecOracle({"transcode", "utf_16_le", "utf_8"}, units);
    for (std::size_t i = 0; i < whats.size(); ++i) {
      EXPECT_EQ(viaUtf8[i].result.outcome, viaUcs2[i].result.outcome) << whats[i];
      if (sameOffset[i]) {
        EXPECT_EQ(viaUtf8[i].result.offset, viaUcs2[i].result.offset) << whats[i];
      }
      ASSERT_TRUE(utf8[i].has_value()) << whats[i];
      EXPECT_EQ(viaUtf8[i].out, *utf8[i]) << whats[i];
    }
  }
}

}  // namespace
