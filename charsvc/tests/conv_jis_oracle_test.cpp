// Japanese and Korean byte converters against Python's codecs: every
// double-byte code through EUC-JP, Shift-JIS and EUC-KR, generated mixed
// texts through the stateful encodings (our encoder's output is checked by
// decoding it), and half-width katakana against Unicode's NFKC.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec_oracle.h"
#include "jisconv.h"
#include "krconv.h"

namespace {


// The converters are passed no source length and read up to a zero byte, so each input gets one
// here. A text that held a zero byte itself would be converted only up to it.
Bytes Terminated(const Bytes& b) {
  Bytes t(b);
  t.push_back(0);
  return t;
}

// Runs one converter over a whole text and returns its output without the terminator. A status
// other than success is reported here, and the bytes written so far still go back to the caller's
// comparison.
Bytes Conv(wpkSTRStatus (*conv)(const std::uint8_t*, std::uint8_t*, std::uint32_t, wptSTRDetailStructTag*),
          const Bytes& in) {
  const Bytes src = Terminated(in);
  // Room for the escape sequences of the stateful encodings. A lone double-byte character in
  // ISO-2022-JP takes 3 + 2 + 3 = 8 bytes and a terminator, against 2 * 4 + 16 = 24 here.
  Bytes out(in.size() * 4 + 16);
  wptSTRDetailStructTag d{};
  EXPECT_EQ(conv(src.data(), out.data(), static_cast<std::uint32_t>(out.size()), &d), wpkSTRSuccess);
  // The text ends at its first zero byte, which works because none of the encodings tested puts a
  // zero inside a character.
  out.resize(std::strlen(reinterpret_cast<const char*>(out.data())));
  return out;
}

// Drops the extra fourth parameter by fixing it, so that the converter fits the function pointer
// Conv takes. EucToSjis does the same.
wpkSTRStatus JisToSjis(const std::uint8_t* s, std::uint8_t* t, std::uint32_t room, wptSTRDetailStructTag* d) {
  return Iso2022jp2Sjis(s, t, room, 0xFFFFFFFFu, d);
}
wpkSTRStatus EucToSjis(const std::uint8_t* s, std::uint8_t* t, std::uint32_t room, wptSTRDetailStructTag* d) {
  return Euc2Sjis(s, t, room, 0xFFFFFFFFu, d);
}

// Every code of a 94 x 94 double-byte set (both bytes 0xA1-0xFE).
std::vector<Bytes> AllEucPairs() {
  // 94 * 94 = 8836 pairs, unassigned ones included; the callers skip those Python refuses.
  std::vector<Bytes> codes;
  for (int a = 0xA1; a <= 0xFE; ++a)
    for (int b = 0xA1; b <= 0xFE; ++b) codes.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
  return codes;
}

// Every Shift-JIS pair with a lead 0x81-0x9F or 0xE0-0xEF, and the
// half-width katakana.
std::vector<Bytes> AllSjisCodes() {
  std::vector<Bytes> codes;
  for (int lead = 0x81; lead <= 0xEF; ++lead) {
    // 0xA0-0xDF are not lead bytes: the half-width katakana stand there as single bytes and are
    // added below. That leaves 31 + 16 = 47 leads.
    if (lead > 0x9F && lead < 0xE0) continue;
    // 188 trails for each lead, as 0x7F is never a trail byte: 47 * 188 = 8836 pairs, as many as
    // the EUC set has.
    for (int trail = 0x40; trail <= 0xFC; ++trail)
      if (trail != 0x7F) codes.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
  }
  for (int k = 0xA1; k <= 0xDF; ++k) codes.push_back({static_cast<std::uint8_t>(k)});
  return codes;
}

// Checks each code where Python's transcoding succeeds; returns how many.
std::size_t CompareCodes(const std::vector<Bytes>& codes, const char* from, const char* to,
                         wpkSTRStatus (*conv)(const std::uint8_t*, std::uint8_t*, std::uint32_t, wptSTRDetailStructTag*)) {
  const auto want = RunCodecOracle({"transcode", from, to}, codes);
  std::size_t checked = 0, bad = 0;
  // Stops after ten mismatches to keep the report short. The count returned is then short as well,
  // so a caller's lower bound may fail along with them.
  for (std::size_t i = 0; i < codes.size() && bad < 10; ++i) {
    // No value means Python has no transcoding for this code, so there is nothing to compare with.
    if (!want[i]) continue;
    ++checked;
    const Bytes got = Conv(conv, codes[i]);
    if (got != *want[i]) {
      ++bad;
      ADD_FAILURE() << from << " " << Hex(codes[i]) << " -> " << to << ": ours " << Hex(got) << ", Python " << Hex(*want[i]);
    }
  }
  return checked;
}

TEST(JisOracle, EveryEucJpCodeToShiftJis) {
  std::vector<Bytes> codes = AllEucPairs();
  // In EUC-JP a half-width katakana is its Shift-JIS byte after the single shift 0x8E.
  for (int k = 0xA1; k <= 0xDF; ++k) codes.push_back({0x8E, static_cast<std::uint8_t>(k)});
  // The lower bound keeps the test from passing when Python refuses most codes. JIS X 0208 has
  // 6879 characters, which with the 63 katakana make 6942.
  EXPECT_GT(CompareCodes(codes, "euc_jp", "shift_jis", EucToSjis), 6900u);
}

TEST(JisOracle, EveryShiftJisCodeToEucJp) {
  EXPECT_GT(CompareCodes(AllSjisCodes(), "shift_jis", "euc_jp", Sjis2Euc), 6900u);
}

// Mixed texts of ASCII and JIS X 0208 characters, as Shift-JIS bytes.
std::vector<Bytes> MixedShiftJisTexts(const std::vector<Bytes>& kanji, unsigned seed, int count) {
  // The sequence of mt19937 is fixed by the standard, and plain remainders are used instead of a
  // library distribution, so a seed gives the same texts everywhere.
  std::mt19937 rng(seed);
  const std::string ascii = "abc XYZ 019.,-\r\n";
  std::vector<Bytes> texts;
  for (int n = 0; n < count; ++n) {
    Bytes t;
    const int parts = 1 + static_cast<int>(rng() % 6);
    for (int p = 0; p < parts; ++p) {
      const int len = 1 + static_cast<int>(rng() % 5);
      // Chosen for each run, not each character, so texts hold both long stretches in one
      // character set and switches between sets.
      const bool wide = rng() % 2;
      for (int i = 0; i < len; ++i) {
        if (wide) {
          // kanji must not be empty, or this remainder divides by zero.
          const Bytes& k = kanji[rng() % kanji.size()];
          t.insert(t.end(), k.begin(), k.end());
        } else {
          t.push_back(static_cast<std::uint8_t>(ascii[rng() % ascii.size()]));
        }
      }
    }
    texts.push_back(t);
  }
  return texts;
}

TEST(JisOracle, Iso2022jpBothWays) {
  // The double-byte Shift-JIS codes Python's ISO-2022-JP carries.
  std::vector<Bytes> pairs;
  // Single bytes are left out, since ISO-2022-JP has no half-width katakana to compare them with.
  for (const Bytes& c : AllSjisCodes())
    if (c.size() == 2) pairs.push_back(c);
  const auto jis = RunCodecOracle({"transcode", "shift_jis", "iso2022_jp"}, pairs);
  std::vector<Bytes> kanji;
  for (std::size_t i = 0; i < pairs.size(); ++i)
    if (jis[i]) kanji.push_back(pairs[i]);
  // Fatal, because the text generator below needs a filled list.
  ASSERT_GT(kanji.size(), 6800u);
  // Single characters both ways.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < pairs.size() && bad < 10; ++i) {
    if (!jis[i]) continue;
    if (Conv(JisToSjis, *jis[i]) != pairs[i]) ++bad, ADD_FAILURE() << "decode " << Hex(*jis[i]);
    // A single character must match Python byte for byte, escapes included: 88 9F becomes ESC $ B
    // 30 21 ESC ( B.
    if (Conv(Sjis2Iso2022jp, pairs[i]) != *jis[i]) ++bad, ADD_FAILURE() << "encode " << Hex(pairs[i]);
  }
  // Mixed texts: Python's encoding decoded by us, ours decoded by Python.
  const std::vector<Bytes> texts = MixedShiftJisTexts(kanji, 1217, 400);
  const auto pythonJis = RunCodecOracle({"transcode", "shift_jis", "iso2022_jp"}, texts);
  std::vector<Bytes> ours;
  for (const Bytes& t : texts) ours.push_back(Conv(Sjis2Iso2022jp, t));
  // Mixed texts are judged by what they decode to, so our encoder need not place its escapes as
  // Python does.
  const auto back = RunCodecOracle({"transcode", "iso2022_jp", "shift_jis"}, ours);
  for (std::size_t i = 0; i < texts.size() && bad < 10; ++i) {
    ASSERT_TRUE(pythonJis[i].has_value());
    if (Conv(JisToSjis, *pythonJis[i]) != texts[i]) ++bad, ADD_FAILURE() << "decode " << Hex(*pythonJis[i]);
    // Python refusing our output counts as a failure, not as a code to skip.
    if (!back[i] || *back[i] != texts[i]) ++bad, ADD_FAILURE() << "encode " << Hex(texts[i]) << " -> " << Hex(ours[i]);
  }
}

// Half-width katakana, with the marks only where they merge: ISO-2022-JP
// carries their full-width forms, which are Unicode's NFKC of the text.
TEST(JisOracle, HalfWidthKatakanaMatchNfkc) {
  std::mt19937 rng(17);
  // The bases that have a voiced form: 0xB3, 0xB6-0xC4 and 0xCA-0xCE. Only the last range also has
  // a semi-voiced one.
  auto takesVoicing = [](int k) { return k == 0xB3 || (k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE); };
  auto takesSemi = [](int k) { return k >= 0xCA && k <= 0xCE; };
  std::vector<Bytes> texts;
  for (int n = 0; n < 300; ++n) {
    Bytes t;
    const int len = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) {
      // Stops at 0xDD, so the marks 0xDE and 0xDF are never drawn as letters and appear only after
      // a base they merge with.
      const int k = 0xA1 + static_cast<int>(rng() % (0xDD - 0xA1 + 1));
      t.push_back(static_cast<std::uint8_t>(k));
      // For example B6 DE must come out as the single character U+30AC, which is also what NFKC
      // makes of U+FF76 U+FF9E.
      if (takesVoicing(k) && rng() % 2) t.push_back(0xDE);
      else if (takesSemi(k) && rng() % 2) t.push_back(0xDF);
    }
    texts.push_back(t);
  }
  std::vector<Bytes> ours;
  for (const Bytes& t : texts) ours.push_back(Conv(Sjis2Iso2022jp, t));
  const auto decoded = RunCodecOracle({"decode", "iso2022_jp"}, ours);
  const auto unicode = RunCodecOracle({"decode", "shift_jis"}, texts);
  std::vector<Bytes> halfWidth;
  // An empty entry stands in for a refused text, so that the lists keep the same indexes.
  for (const auto& u : unicode) halfWidth.push_back(u.value_or(Bytes{}));
  const auto nfkc = RunCodecOracle({"normalize", "NFKC"}, halfWidth);
  int bad = 0;
  for (std::size_t i = 0; i < texts.size() && bad < 10; ++i) {
    if (!decoded[i] || !nfkc[i] || *decoded[i] != *nfkc[i]) {
      ++bad;
      ADD_FAILURE() << Hex(texts[i]) << " -> " << Hex(ours[i]);
    }
  }
}

TEST(KrOracle, EveryKsc5601CodeBothWays) {
  const std::vector<Bytes> codes = AllEucPairs();
  const auto iso = RunCodecOracle({"transcode", "euc_kr", "iso2022_kr"}, codes);
  std::vector<Bytes> ours;
  std::vector<std::size_t> carried;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (!iso[i]) continue;
    // ours and back hold only the codes Python carries; carried[n] leads from their index back to
    // the one in codes and iso.
    carried.push_back(i);
    ours.push_back(Conv(Unihang2Iso2022kr, codes[i]));
  }
  ASSERT_GT(carried.size(), 8000u);
  const auto back = RunCodecOracle({"transcode", "iso2022_kr", "euc_kr"}, ours);
  int bad = 0;
  for (std::size_t n = 0; n < carried.size() && bad < 10; ++n) {
    const std::size_t i = carried[n];
    if (!back[n] || *back[n] != codes[i]) ++bad, ADD_FAILURE() << "encode " << Hex(codes[i]) << " -> " << Hex(ours[n]);
    if (Conv(Iso2022kr2Unihang, *iso[i]) != codes[i]) ++bad, ADD_FAILURE() << "decode " << Hex(*iso[i]);
  }
}

TEST(KrOracle, MixedTextsBothWays) {
  std::mt19937 rng(5601);
  const std::string ascii = "ab Z09.-\r\n";
  std::vector<Bytes> texts;
  for (int n = 0; n < 400; ++n) {
    Bytes t;
    const int parts = 1 + static_cast<int>(rng() % 6);
    for (int p = 0; p < parts; ++p) {
      const int len = 1 + static_cast<int>(rng() % 5);
      const bool hangul = rng() % 2;
      for (int i = 0; i < len; ++i) {
        if (hangul) {  // syllables of KS C 5601 rows 0xB0-0xC8
          // 25 rows of 94 cells are the 2350 syllables, with no gaps, so any pair drawn is a valid
          // character and no list of valid codes is needed.
          t.push_back(static_cast<std::uint8_t>(0xB0 + rng() % 0x19));
          t.push_back(static_cast<std::uint8_t>(0xA1 + rng() % 0x5E));
        } else {
          t.push_back(static_cast<std::uint8_t>(ascii[rng() % ascii.size()]));
        }
      }
    }
    texts.push_back(t);
  }
  std::vector<Bytes> ours;
  for (const Bytes& t : texts) ours.push_back(Conv(Unihang2Iso2022kr, t));
  const auto back = RunCodecOracle({"transcode", "iso2022_kr", "euc_kr"}, ours);
  const auto pythonIso = RunCodecOracle({"transcode", "euc_kr", "iso2022_kr"}, texts);
  int bad = 0;
  for (std::size_t i = 0; i < texts.size() && bad < 10; ++i) {
    if (!back[i] || *back[i] != texts[i]) ++bad, ADD_FAILURE() << "encode " << Hex(texts[i]) << " -> " << Hex(ours[i]);
    // Every text is built from valid characters, so a refusal by Python means the generator or the
    // oracle is broken, and the test ends.
    ASSERT_TRUE(pythonIso[i].has_value());
    if (Conv(Iso2022kr2Unihang, *pythonIso[i]) != texts[i]) ++bad, ADD_FAILURE() << "decode " << Hex(*pythonIso[i]);
  }
}

}  // namespace
