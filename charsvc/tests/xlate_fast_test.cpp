// The engine's fast loop (a source counted in bytes or ending at its NUL,
// once the destination session has its memo of looked-up values) against the general loop it
// hands over to: a session warmed by a long text translates exactly as a
// fresh one does, byte for byte, status, counts and canaries, in every room
// from none to more than enough, with and without a fallback, across the
// points where the fast loop stops: ASCII runs and single ASCII characters
// between other scripts, a NUL, a byte-order mark, a character the target
// lacks, a byte the source cannot read, an ISO-2022 escape and the
// Shift-JIS lead bytes that are ISO-2022 single shifts elsewhere.  The long
// warm-up text itself is checked against Python's codecs.
#include "xlate_fixture.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "charsets.h"
#include "codec_oracle.h"
#include "csxlate.h"
#include "csxlatecopy.h"
#include "iso2022table.h"

namespace {

constexpr CSID kUcs2 = CSID_UCS2;
constexpr std::uint16_t kCounted = 0x20;
constexpr std::uint16_t kNoSubst = 0x04;
// Lookups after which a destination session makes its memo (the engine's
// kMemoAfterLookups), with room to spare.
constexpr int kWarmRepeats = 200;

struct FastCase {
  const char* name;
  CSID charset;
  const char* codec;      // Python's
  const char* sample;     // UTF-8, every character in the charset
  const char* badBytes;   // bytes the charset cannot read, or ""
};

const FastCase kCases[] = {
    {"shift-jis", CSID_SJIS, "cp932", "日本語 テキスト,三乗 かな and 漢字.", "\x85\x40"},
    {"cp949", CSID_KSC5601, "cp949", "한국어 텍스트 abc 서울.", "\xFF"},
    {"big5", CSID_BIG5, "big5", "中文 繁體 字 abc.", "\xFF"},
    {"gbk", CSID_GB, "gbk", "中文 简体 abc 北京.", "\xFF"},
    {"koi8-r", CSID_KOI8R, "koi8_r", "Привет мир abc.", ""},
    {"latin-1", CSID_8859_1, "latin_1", "café naïve Ünïcödé ß.", ""},
};

// A character no charset of the cases holds (Thai ko kai).
const char kLacking[] = "\xE0\xB8\x81";

// Writes '#' in the destination's form for a character the table lacks.
wpkSTRStatus MarkLacking(QNO_INFO* dst, QNO_INFO*, std::uint8_t* out, std::uint32_t room, std::uint8_t**,
                         std::uint32_t, std::uint32_t, std::uint32_t, wptSTRDetailStructTag* detail, std::uint16_t) {
  const std::uint32_t n = dst->charset == kUcs2 ? 2 : 1;
  detail->outputBytes = n;
  detail->sourceChars = 1;
  detail->translatedChars = 1;
  if (out == nullptr || room < n) return wpkSTROutputTooSmall;
  out[0] = '#';
  if (n == 2) out[1] = 0;
  return wpkSTRSuccess;
}

Bytes Encode(const std::string& utf8, const char* codec) {
  const auto r = RunCodecOracle({"transcode", "utf_8", codec}, {Bytes(utf8.begin(), utf8.end())});
  EXPECT_TRUE(r[0].has_value()) << codec;
  return r[0].value_or(Bytes{});
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class XlateFastTest : public XlateTest {
 protected:
  // Translates source with flags from src into a warm destination and into
  // a fresh one of the same charset, in every room up to more than the
  // whole, and expects the same outcome: counted in bytes, or terminated
  // (the fixture ends every source with NULs) with the output terminated.
  void ExpectWarmAsFresh(const std::string& what, wpSTRSession warm, CSID dstCharset, wpSTRSession src,
                         const Bytes& source, std::uint16_t flags, bool fallback, bool terminated) {
    const std::uint32_t length = terminated ? kToNul : static_cast<std::uint32_t>(source.size());
    const std::int32_t binary = terminated ? 0 : 1;
    if (terminated) flags |= kXlateTerminate;
    const Outcome whole = Xlate(warm, src, source, 4 * static_cast<std::uint32_t>(source.size()) + 16, length, binary,
                                flags);
    ASSERT_EQ(whole.status, 0u) << what;
    for (std::uint32_t room = 0; room <= whole.detail.outputBytes + 2; ++room) {
      const wpSTRSession fresh = Open(dstCharset);
      if (fallback) wpSTRSetCallbackFunction(fresh, kCBUserFallback, reinterpret_cast<const void*>(&MarkLacking), 0);
      const Outcome a = Xlate(warm, src, source, room, length, binary, flags);
      const Outcome b = Xlate(fresh, src, source, room, length, binary, flags);
      wpSTRCloseStrSession(fresh);
      sessions_.pop_back();
      EXPECT_EQ(a.status, b.status) << what << " room " << room;
      EXPECT_EQ(a.out, b.out) << what << " room " << room;
      EXPECT_EQ(a.detail.resultFlags, b.detail.resultFlags) << what << " room " << room;
      EXPECT_EQ(a.detail.sourceBytes, b.detail.sourceBytes) << what << " room " << room;
      EXPECT_EQ(a.detail.outputBytes, b.detail.outputBytes) << what << " room " << room;
      EXPECT_EQ(a.detail.sourceChars, b.detail.sourceChars) << what << " room " << room;
      EXPECT_EQ(a.detail.translatedChars, b.detail.translatedChars) << what << " room " << room;
      EXPECT_TRUE(a.canariesIntact) << what << " room " << room;
      if (HasFailure()) return;
    }
  }
};

TEST_F(XlateFastTest, AWarmSessionTranslatesAsAFreshOneAtEveryHandOver) {
  struct Variant {
    bool fallback, terminated;
    std::uint16_t flags;
  };
  std::vector<Variant> variants;
  for (bool fallback : {false, true})
    for (bool terminated : {false, true})
      for (std::uint16_t flags : {std::uint16_t(kNoSubst | kCounted), kCounted})
        variants.push_back({fallback, terminated, flags});
  for (const FastCase& c : kCases) {
    std::string warmText;
    for (int i = 0; i < kWarmRepeats; ++i) warmText += std::string(c.sample) + (i % 7 ? " x " : "\n");
    const Bytes warmNative = Encode(warmText, c.codec), warmUnits = Encode(warmText, "utf_16_le");
    const std::string s = c.sample;
    for (const Variant& v : variants) {
      const std::string what = std::string(c.name) + (v.fallback ? " fallback" : "") +
                               (v.terminated ? " terminated" : "") + " flags " + std::to_string(v.flags);
      const wpSTRSession ucs2 = Open(kUcs2), native = Open(c.charset);
      if (v.fallback) {
        wpSTRSetCallbackFunction(ucs2, kCBUserFallback, reinterpret_cast<const void*>(&MarkLacking), 0);
        wpSTRSetCallbackFunction(native, kCBUserFallback, reinterpret_cast<const void*>(&MarkLacking), 0);
      }
      // Warm both destinations; the long text comes out as the codecs have it.
      const Outcome toUnits = Xlate(ucs2, native, warmNative, 4 * warmNative.size(),
                                    static_cast<std::uint32_t>(warmNative.size()), 1, v.flags);
      ASSERT_EQ(toUnits.status, 0u) << what;
      EXPECT_EQ(Bytes(toUnits.out.begin(), toUnits.out.begin() + toUnits.detail.outputBytes), warmUnits) << what;
      const Outcome toNative = Xlate(native, ucs2, warmUnits, 4 * warmUnits.size(),
                                     static_cast<std::uint32_t>(warmUnits.size()), 1, v.flags);
      ASSERT_EQ(toNative.status, 0u) << what;
      EXPECT_EQ(Bytes(toNative.out.begin(), toNative.out.begin() + toNative.detail.outputBytes), warmNative) << what;

      // Hand-overs: a NUL (in a counted source), a lone ASCII character
      // between words, the lacking character, a long ASCII run, the
      // lacking character last.
      const std::string text = "y" + s + (v.terminated ? "" : std::string(1, '\0')) + "a" + s + kLacking + "b" + s +
                               " abcdefghijklmnopqrstuvwxyz0123456789 " + s + kLacking;
      // From UCS-2: the text with a byte-order mark inside and a swapped
      // one near its end (which swaps what follows).
      const Bytes units = Concat({Encode(text, "utf_16_le"), Units({0xFEFF}), Encode(s, "utf_16_le"), Units({0xFFFE}),
                                  Encode("ab", "utf_16_le")});
      ExpectWarmAsFresh(what + " from UCS-2", native, c.charset, ucs2, units, v.flags, v.fallback, v.terminated);
      // Into UCS-2: the text without the character the charset lacks, bytes
      // it cannot read, for Shift-JIS an escape sequence after a lone ESC
      // (looked up as a character, so remembered), and the first byte of a
      // character last (cut short by the count or by the NUL).
      std::string held = text;
      for (std::size_t at; (at = held.find(kLacking)) != std::string::npos;) held.erase(at, 3);
      const Bytes bad(c.badBytes, c.badBytes + std::string(c.badBytes).size());
      const Bytes loneEscape = c.charset == CSID_SJIS ? Bytes{0x1B, 'z'} : Bytes{};
      // ESC ( B designates ASCII; ESC . A then gives G2 a set, so that the
      // lead byte 0x8E (SS2) of the text after it is a single shift.
      const Bytes escape = c.charset == CSID_SJIS ? Bytes{0x1B, '(', 'B'} : Bytes{};
      const Bytes designation = c.charset == CSID_SJIS ? Bytes{0x1B, '.', 'A'} : Bytes{};
      const Bytes native1 = Encode(s, c.codec);
      const Bytes lead(std::find_if(native1.begin(), native1.end(), [](std::uint8_t b) { return b >= 0x80; }),
                       native1.end());
      const Bytes bytes = Concat({Encode(held, c.codec), bad, loneEscape, native1, escape, native1, bad, designation,
                                  native1, Bytes(lead.begin(), lead.begin() + 1)});
      ExpectWarmAsFresh(what + " into UCS-2", ucs2, kUcs2, native, bytes, v.flags, v.fallback, v.terminated);
      if (HasFailure()) return;
    }
  }
}

// One UCS-2 session taking the table of each source in turn, text by text,
// as the i18n layer's does for header strings: it keeps a memo for each
// table (and the Japanese converters' sessions), and never reads a byte
// through another table's memo (the Latin-1 text is the KOI8-R text's
// bytes).  Each text comes out as the codecs have
// it, before and after the memos are made, in both the counted and the
// terminated form, and through the one pass into UTF-8 (whose direct
// values are the memos').
TEST_F(XlateFastTest, ASessionWhoseTableChangesKeepsAMemoForEachTable) {
  struct Turn {
    const FastCase* c;
    Bytes native, units, utf8;
  };
  std::vector<Turn> turns;
  // EUC-JP and ISO-2022-JP go through converters whose sessions are set
  // aside with each change of table and taken back with the next text.
  static const FastCase kConverted[] = {
      {"euc-jp", CSID_EUCJP_JA, "euc_jp", "日本語 テキスト,三乗 かな and 漢字.", ""},
      {"iso-2022-jp", CSID_ISO2022JP, "iso2022_jp", "日本語 テキスト,三乗 かな and 漢字.", ""},
  };
  for (const FastCase* c : {&kCases[4], &kCases[5], &kCases[0], &kConverted[0], &kCases[3], &kConverted[1], &kCases[1]}) {
    const std::string text = std::string("Subject: ") + c->sample + " " + c->sample;
    turns.push_back({c, Encode(text, c->codec), Encode(text, "utf_16_le"), Bytes(text.begin(), text.end())});
  }
  const Bytes& koi8 = turns[0].native;
  turns[1].native = koi8;
  const auto latin1 = RunCodecOracle({"transcode", "latin_1", "utf_16_le"}, {koi8});
  ASSERT_TRUE(latin1[0].has_value());
  turns[1].units = *latin1[0];
  const auto latin1Utf8 = RunCodecOracle({"transcode", "latin_1", "utf_8"}, {koi8});
  ASSERT_TRUE(latin1Utf8[0].has_value());
  turns[1].utf8 = *latin1Utf8[0];
  const wpSTRSession ucs2 = Open(kUcs2);
  std::vector<wpSTRSession> sources;
  for (const Turn& t : turns) sources.push_back(Open(t.c->charset));
  // Enough texts of each that every table's memo is made halfway.
  for (int round = 0; round < 3 * kWarmRepeats; ++round) {
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const bool terminated = round % 3 == 1;
      const Bytes& text = turns[i].native;
      if (round % 3 == 2) {
        // The one pass takes every text whole: the table charsets' and,
        // through the values kept in their UCS-2 sessions, the Japanese
        // converters'.
        Bytes out(3 * text.size() + 8);
        std::uint32_t consumed = 0, written = 0;
        ASSERT_EQ(wpSTRnXlateUtf8Prefix(ucs2, sources[i], reinterpret_cast<char*>(out.data()),
                                        static_cast<std::uint32_t>(out.size()),
                                        reinterpret_cast<const char*>(text.data()),
                                        static_cast<std::uint32_t>(text.size()), &consumed, &written),
                  0u);
        ASSERT_EQ(consumed, text.size()) << turns[i].c->name << " round " << round;
        ASSERT_EQ(Bytes(out.begin(), out.begin() + written), turns[i].utf8) << turns[i].c->name << " round " << round;
        continue;
      }
      const Outcome o = Xlate(ucs2, sources[i], text, 4 * static_cast<std::uint32_t>(text.size()) + 4,
                              terminated ? kToNul : static_cast<std::uint32_t>(text.size()), terminated ? 0 : 1,
                              terminated ? kXlateTerminate : kCounted);
      ASSERT_EQ(o.status, 0u) << turns[i].c->name << " round " << round;
      ASSERT_EQ(Bytes(o.out.begin(), o.out.begin() + o.detail.outputBytes), turns[i].units)
          << turns[i].c->name << " round " << round;
    }
  }
  constexpr std::uint32_t kAsciiEntries = 99;  // 0x20-0x7F, TAB, LF, CR, in each table's values
  EXPECT_GT(KNLINT_direct_utf8_entries(KNL_session(ucs2)), 5 * kAsciiEntries);
}

// A text for the one pass into UTF-8 and where the two passes take over.
struct OnePassStop {
  std::string what;
  Bytes text;
  std::size_t at;
};

// How a UCS-2 session meets the one pass: fresh (table walks), warm (the
// memo, made by a translation into UCS-2) or warm through the one pass
// itself (the memo's direct UTF-8 values hold the text's characters).
enum class Warmth { kFresh, kWarm, kWarmOnePass };
const char* WarmthName(Warmth w) {
  return w == Warmth::kFresh ? " fresh, " : (w == Warmth::kWarm ? " warm, " : " warm one pass, ");
}

class XlateOnePassTest : public XlateFastTest {
 protected:
  // Python's UTF-8 of every beginning of the stop's text up to the stop
  // (none where it ends within a character).
  static std::vector<std::optional<Bytes>> Utf8OfBeginnings(const OnePassStop& stop, const char* codec) {
    std::vector<Bytes> beginnings;
    for (std::size_t k = 0; k <= stop.at; ++k) beginnings.emplace_back(stop.text.begin(), stop.text.begin() + k);
    return RunCodecOracle({"transcode", codec, "utf_8"}, beginnings);
  }
  // A UCS-2 session with the fallback, warmed by warmNative as asked; for
  // the one pass, three times through it (the memo is made once the
  // session has looked up kWarmRepeats samples' characters twice or so),
  // and its direct values then hold more than the ASCII they start with.
  wpSTRSession Destination(const std::string& what, Warmth warmth, wpSTRSession native, const Bytes& warmNative) {
    const wpSTRSession ucs2 = Open(kUcs2);
    wpSTRSetCallbackFunction(ucs2, kCBUserFallback, reinterpret_cast<const void*>(&MarkLacking), 0);
    if (warmth == Warmth::kWarm) {
      const Outcome o = Xlate(ucs2, native, warmNative, 4 * static_cast<std::uint32_t>(warmNative.size()),
                              static_cast<std::uint32_t>(warmNative.size()), 1, kCounted);
      EXPECT_EQ(o.status, 0u);
    } else if (warmth == Warmth::kWarmOnePass) {
      Bytes out(3 * warmNative.size() + 8);
      for (int pass = 0; pass < 3; ++pass) {
        std::uint32_t consumed = 0, written = 0;
        EXPECT_EQ(wpSTRnXlateUtf8Prefix(ucs2, native, reinterpret_cast<char*>(out.data()),
                                        static_cast<std::uint32_t>(out.size()),
                                        reinterpret_cast<const char*>(warmNative.data()),
                                        static_cast<std::uint32_t>(warmNative.size()), &consumed, &written),
                  0u);
        EXPECT_EQ(consumed, warmNative.size());
      }
      constexpr std::uint32_t kAsciiEntries = 99;  // 0x20-0x7F, TAB, LF, CR
      EXPECT_GT(KNLINT_direct_utf8_entries(KNL_session(ucs2)), kAsciiEntries) << what;
    }
    return ucs2;
  }
  // In every room from none to room for the stop's character too (a
  // character of up to three bytes) the one pass writes exactly
  // the UTF-8 of the characters it took (utf8Of, by bytes taken), never
  // past the room and never part of a character, and stops only where the
  // next character's UTF-8 does not fit or at the stop.
  void ExpectOnePassStops(const std::string& what, wpSTRSession ucs2, wpSTRSession native, const OnePassStop& stop,
                          const std::vector<std::optional<Bytes>>& utf8Of) {
    ASSERT_TRUE(utf8Of.back().has_value()) << what;
    const std::size_t full = utf8Of.back()->size();
    for (std::uint32_t room = 0; room <= full + 4; ++room) {  // up to room for the stop's character too
      Bytes out(room + kCanaries, kCanary);
      Bytes text = stop.text;
      std::uint32_t consumed = 0, written = 0;
      ASSERT_EQ(wpSTRnXlateUtf8Prefix(ucs2, native, reinterpret_cast<char*>(out.data()), room,
                                      reinterpret_cast<const char*>(text.data()),
                                      static_cast<std::uint32_t>(text.size()), &consumed, &written),
                0u)
          << what;
      ASSERT_LE(written, room) << what;
      EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](std::uint8_t b) { return b == kCanary; }))
          << what << " room " << room;
      ASSERT_LE(consumed, stop.at) << what << " room " << room;
      ASSERT_TRUE(utf8Of[consumed].has_value()) << what << " room " << room << " took " << consumed;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + written), *utf8Of[consumed]) << what << " room " << room;
      if (room >= full) EXPECT_EQ(consumed, stop.at) << what << " room " << room;
      else EXPECT_LT(room - written, 3u) << what << " room " << room;  // the next character did not fit
      if (HasFailure()) return;
    }
  }
};

// The one pass into UTF-8 (wpSTRnXlateUtf8Prefix, which csconv takes before
// the two passes through UCS-2) against Python's codecs, through a fresh
// UCS-2 session (table walks), a warm one (the memo) and one warmed through
// the one pass (its direct values), with a fallback installed: in every
// room it stops only where the next character's UTF-8 does not fit or at
// the character the two passes take over: a NUL, a byte the charset cannot
// read (the fallback's), an ISO-2022 escape, a double-byte lead byte cut
// short by the end of the count or followed by a NUL.  The last characters
// of every text lie within the end of the count, read from a terminated
// copy.
TEST_F(XlateOnePassTest, TheOnePassIntoUtf8StopsWhereTheTwoPassesTakeOver) {
  for (const FastCase& c : kCases) {
    std::string warmText;
    for (int i = 0; i < kWarmRepeats; ++i) warmText += std::string(c.sample) + (i % 7 ? " x " : "\n");
    const Bytes warmNative = Encode(warmText, c.codec);
    const Bytes sample = Encode(c.sample, c.codec);
    const Bytes bad(c.badBytes, c.badBytes + std::string(c.badBytes).size());
    const auto lead = std::find_if(sample.begin(), sample.end(), [](std::uint8_t b) { return b >= 0x80; });
    const bool doubleByte = c.charset != CSID_KOI8R && c.charset != CSID_8859_1;
    std::vector<OnePassStop> stops = {
        {"whole", Concat({sample, Encode(" abc ", c.codec), sample}), 0},
        {"a NUL", Concat({sample, Bytes{0}, sample}), sample.size()},
    };
    stops[0].at = stops[0].text.size();
    if (!bad.empty()) stops.push_back({"a byte it cannot read", Concat({sample, bad, sample}), sample.size()});
    if (doubleByte) {
      stops.push_back({"a lead byte cut short", Concat({sample, Bytes{*lead}}), sample.size()});
      stops.push_back({"a lead byte before a NUL", Concat({sample, Bytes{*lead, 0}, sample}), sample.size()});
    }
    if (c.charset == CSID_SJIS)
      stops.push_back({"an ISO-2022 escape", Concat({sample, Bytes{0x1B, '(', 'B'}, sample}), sample.size()});
    std::vector<std::vector<std::optional<Bytes>>> utf8Of;
    for (const OnePassStop& stop : stops) utf8Of.push_back(Utf8OfBeginnings(stop, c.codec));
    for (Warmth warmth : {Warmth::kFresh, Warmth::kWarm, Warmth::kWarmOnePass}) {
      const wpSTRSession native = Open(c.charset);
      const wpSTRSession ucs2 = Destination(c.name, warmth, native, warmNative);
      for (std::size_t i = 0; i < stops.size(); ++i)
        ExpectOnePassStops(std::string(c.name) + WarmthName(warmth) + stops[i].what, ucs2, native, stops[i],
                           utf8Of[i]);
      if (HasFailure()) return;
    }
  }
}

// The one pass out of UTF-8 (wpSTRnXlateFromUtf8Prefix, which csconv takes
// before the UTF-8 decoder and the engine from UCS-2) against Python's
// codecs and against those two passes over what it took, through a fresh
// destination session (table walks) and a warm one (the memo), with a
// fallback installed: in every room from none to more than enough it writes
// exactly the charset's bytes of the characters it took, never past the
// room and never part of a character, and stops only where the next
// character's bytes do not fit or at the character the two passes take
// over.
TEST_F(XlateFastTest, TheOnePassOutOfUtf8StopsWhereTheTwoPassesTakeOver) {
  // UTF-8 that the one pass leaves to the two passes, after a sample.
  const struct {
    const char* what;
    std::string bytes;
  } kStops[] = {
      {"a NUL", std::string(1, '\0')},
      {"a byte that starts no character", "\xFF"},
      {"a lone trail byte", "\x80"},
      {"an overlong form", "\xC1\x81"},
      {"a lead byte without its trail", "\xC3" "a"},
      {"a surrogate", "\xED\xA0\x80"},
      {"a character beyond the BMP", "\xF0\x9F\x98\x80"},
      {"a byte-order mark", "\xEF\xBB\xBF"},
      {"U+FFFD", "\xEF\xBF\xBD"},
      {"U+FFFE", "\xEF\xBF\xBE"},
      {"U+FFFF", "\xEF\xBF\xBF"},
      {"a character the charset lacks (the fallback's)", kLacking},
  };
  const wpSTRSession utf8 = Open(CSID_UTF8);
  for (const FastCase& c : kCases) {
    const std::string sample = c.sample;
    std::string warmText;
    for (int i = 0; i < kWarmRepeats; ++i) warmText += sample + (i % 7 ? " x " : "\n");
    const auto warmUnits = RunCodecOracle({"transcode", "utf_8", "utf_16_le"}, {Bytes(warmText.begin(), warmText.end())});
    ASSERT_TRUE(warmUnits[0].has_value());
    struct Stop {
      std::string what;
      Bytes text;
      std::size_t at;  // where the two passes take over
    };
    std::vector<Stop> stops = {{"whole", Text(sample + " abc\t" + sample), 0}};
    stops[0].at = stops[0].text.size();
    for (const auto& s : kStops) stops.push_back({s.what, Text(sample + s.bytes + sample), sample.size()});
    // The last character of a sample cut short by the count: its lead byte
    // alone and its lead byte with one trail byte of two.
    const std::string wide = "\xE4\xB8\x80";  // U+4E00, three bytes
    for (std::size_t cut = 1; cut < wide.size(); ++cut)
      stops.push_back({"a character cut short by the count after " + std::to_string(cut) + " bytes",
                       Text(sample + wide.substr(0, cut)), sample.size()});
    for (bool warm : {false, true}) {
      const wpSTRSession ucs2 = Open(kUcs2), native = Open(c.charset);
      wpSTRSetCallbackFunction(native, kCBUserFallback, reinterpret_cast<const void*>(&MarkLacking), 0);
      if (warm) {
        const Bytes& units = *warmUnits[0];
        const Outcome o = Xlate(native, ucs2, units, 4 * static_cast<std::uint32_t>(units.size()),
                                static_cast<std::uint32_t>(units.size()), 1, kCounted);
        ASSERT_EQ(o.status, 0u);
      }
      for (const Stop& stop : stops) {
        const std::string what = std::string(c.name) + (warm ? " warm, " : " fresh, ") + stop.what;
        // The charset's bytes of every beginning of the text up to the
        // stop (none where it ends within a character).
        std::vector<Bytes> beginnings;
        for (std::size_t k = 0; k <= stop.at; ++k) beginnings.emplace_back(stop.text.begin(), stop.text.begin() + k);
        const auto nativeOf = RunCodecOracle({"transcode", "utf_8", c.codec}, beginnings);
        ASSERT_TRUE(nativeOf.back().has_value()) << what;
        const std::size_t full = nativeOf.back()->size();
        for (std::uint32_t room = 0; room <= full + 2; ++room) {
          Bytes out(room + kCanaries, kCanary);
          std::uint32_t consumed = 0, written = 0;
          ASSERT_EQ(wpSTRnXlateFromUtf8Prefix(native, ucs2, reinterpret_cast<char*>(out.data()), room,
                                              reinterpret_cast<const char*>(stop.text.data()),
                                              static_cast<std::uint32_t>(stop.text.size()), &consumed, &written),
                    0u)
              << what;
          ASSERT_LE(written, room) << what;
          EXPECT_TRUE(std::all_of(out.begin() + room, out.end(), [](std::uint8_t b) { return b == kCanary; }))
              << what << " room " << room;
          ASSERT_LE(consumed, stop.at) << what << " room " << room;
          ASSERT_TRUE(nativeOf[consumed].has_value()) << what << " room " << room << " took " << consumed;
          const Bytes took(out.begin(), out.begin() + written);
          EXPECT_EQ(took, *nativeOf[consumed]) << what << " room " << room;
          if (room >= full) EXPECT_EQ(consumed, stop.at) << what << " room " << room;
          else EXPECT_LT(room - written, 3u) << what << " room " << room;  // the next character did not fit
          // The two passes over what it took write the same.
          const Bytes taken(stop.text.begin(), stop.text.begin() + consumed);
          const Outcome units = Xlate(ucs2, utf8, taken, 2 * consumed + 2, consumed, 1, kCounted);
          ASSERT_EQ(units.status, 0u) << what;
          const Bytes mid(units.out.begin(), units.out.begin() + units.detail.outputBytes);
          const Outcome twoPass = Xlate(native, ucs2, mid, 4 * consumed + 4, static_cast<std::uint32_t>(mid.size()),
                                        1, kCounted | kNoSubst);
          ASSERT_EQ(twoPass.status, 0u) << what;
          EXPECT_EQ(Bytes(twoPass.out.begin(), twoPass.out.begin() + twoPass.detail.outputBytes), took)
              << what << " room " << room;
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Python's codec of each single-byte charset of the registry that has one
// (by the registry's data file); nullptr: Python has none.
struct SingleByteCodec {
  const char* data;
  const char* codec;
};
const SingleByteCodec kSingleByteCodecs[] = {
    {"ascii", "ascii"},         {"iso8859-1", "iso8859_1"}, {"iso8859-2", "iso8859_2"}, {"iso8859-3", "iso8859_3"},
    {"iso8859-4", "iso8859_4"}, {"iso8859-5", "iso8859_5"}, {"iso8859-6", "iso8859_6"}, {"iso8859-7", "iso8859_7"},
    {"iso8859-8", "iso8859_8"}, {"iso8859-9", "iso8859_9"}, {"koi8-r", "koi8_r"},       {"tis-620", "tis_620"},
    {"iso8859-15", "iso8859_15"}, {"cp1250", "cp1250"}, {"cp1251", "cp1251"}, {"cp1252", "cp1252"},
    {"t.61", nullptr},
};

// Every single-byte charset of the registry, through the one pass into
// UTF-8 against Python's codec: every byte both read (the C1 controls
// 0x80-0x9F aside, which some tables leave out) among ASCII words, whole;
// and the stops, a NUL and the first byte above 0x9F (above 0x7F for
// ASCII) that Python cannot read (a fallback's), fresh and warmed through
// the one pass, in every room; for a charset that takes ISO-2022 controls
// they stop it too (an escape sequence).
TEST_F(XlateOnePassTest, TheOnePassIntoUtf8FromEverySingleByteCharset) {
  int checked = 0;
  for (const CharsetRow& row : kCharsetRows) {
    if (row.data[0] == 0 || row.group != 0 || row.id == CSID_EUCTW) continue;  // no table, or not single-byte
    const auto known = std::find_if(std::begin(kSingleByteCodecs), std::end(kSingleByteCodecs),
                                    [&](const SingleByteCodec& s) { return std::string(s.data) == row.data; });
    ASSERT_NE(known, std::end(kSingleByteCodecs)) << row.name << ": name its Python codec in kSingleByteCodecs";
    if (known->codec == nullptr) continue;
    const char* codec = known->codec;
    std::vector<Bytes> single;
    for (int b = 1; b < 256; ++b) single.push_back(Bytes{static_cast<std::uint8_t>(b)});
    const auto read = RunCodecOracle({"decode", codec}, single);
    const bool iso2022 = wpSTRIValidISO2022CharSet(row.id) != 0;
    Bytes all;
    int stopByte = -1;
    for (int b = 1; b < 256; ++b) {
      const bool c1 = b >= 0x80 && b <= 0x9F;
      const bool control = iso2022 && (b == 0x1B || b == 0x0E || b == 0x0F);
      if (read[b - 1].has_value() && !c1 && !control) all.push_back(static_cast<std::uint8_t>(b));
      if (!read[b - 1].has_value() && stopByte < 0 && (b >= 0xA0 || (row.id == CSID_ASCII || row.id == CSID_IA5)))
        stopByte = b;
    }
    // The bytes among ASCII words of every length up to nine.
    Bytes text;
    for (std::size_t i = 0; i < all.size(); ++i) {
      text.push_back(all[i]);
      const std::string word = std::string("abcdefghi").substr(0, i % 10) + (i % 3 ? " " : "");
      text.insert(text.end(), word.begin(), word.end());
    }
    Bytes warmNative;
    while (warmNative.size() < 40000) warmNative.insert(warmNative.end(), text.begin(), text.end());
    std::vector<OnePassStop> stops = {
        {"whole", text, text.size()},
        {"a NUL", Concat({text, Bytes{0}, text}), text.size()},
    };
    if (stopByte > 0)
      stops.push_back({"a byte it cannot read", Concat({text, Bytes{static_cast<std::uint8_t>(stopByte)}, text}),
                       text.size()});
    if (iso2022) stops.push_back({"an ISO-2022 escape", Concat({text, Bytes{0x1B, '(', 'B'}, text}), text.size()});
    std::vector<std::vector<std::optional<Bytes>>> utf8Of;
    for (const OnePassStop& stop : stops) utf8Of.push_back(Utf8OfBeginnings(stop, codec));
    for (Warmth warmth : {Warmth::kFresh, Warmth::kWarmOnePass}) {
      const wpSTRSession native = Open(row.id);
      const wpSTRSession ucs2 = Destination(row.name, warmth, native, warmNative);
      for (std::size_t i = 0; i < stops.size(); ++i)
        ExpectOnePassStops(std::string(row.name) + WarmthName(warmth) + stops[i].what, ucs2, native, stops[i],
                           utf8Of[i]);
      if (HasFailure()) return;
    }
    ++checked;
  }
  EXPECT_GE(checked, 12);
}

}  // namespace
