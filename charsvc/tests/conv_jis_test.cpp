// Japanese and Korean byte converters: the documented cases, invalid
// input, counted sources and the output bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jisconv.h"
#include "krconv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaries = 8;

struct Outcome {
  wpkSTRStatus status;
  Bytes out;  // up to the terminator
  wptSTRDetailStructTag detail;
  bool canariesIntact;
  bool terminated;
};

// A converter run on a terminated source into room bytes and canaries.
using Converter = std::function<wpkSTRStatus(const std::uint8_t*, std::uint8_t*, std::uint32_t, wptSTRDetailStructTag*)>;

Outcome Convert(const Converter& conv, const Bytes& source, std::uint32_t room = 4096) {
  Bytes in(source);
  in.push_back(0);
  Bytes buf(room + kCanaries, kCanary);
  wptSTRDetailStructTag detail{};
  const wpkSTRStatus status = conv(in.data(), buf.data(), room, &detail);
  Outcome o{status, {}, detail, true, false};
  for (std::size_t i = room; i < buf.size(); ++i) o.canariesIntact = o.canariesIntact && buf[i] == kCanary;
  for (std::size_t i = 0; i < room; ++i) {
    if (buf[i] == 0) {
      o.terminated = true;
      break;
    }
    o.out.push_back(buf[i]);
  }
  return o;
}

const Converter kJisToSjis = [](const std::uint8_t* s, std::uint8_t* t, std::uint32_t room, wptSTRDetailStructTag* d) {
  return Iso2022jp2Sjis(s, t, room, 0xFFFFFFFFu, d);
};
const Converter kSjisToJis = [](const std::uint8_t* s, std::uint8_t* t, std::uint32_t room, wptSTRDetailStructTag* d) {
  return Sjis2Iso2022jp(s, t, room, d);
};
const Converter kSjisToRawJis = [](const std::uint8_t* s, std::uint8_t* t, std::uint32_t room, wptSTRDetailStructTag* d) {
  return Sjis2Iso2022jpExt(s, t, room, d, kJisModeRawJis);
};
const Converter kEucToSjis = [](const std::uint8_t* s, std::uint8_t* t, std::uint32_t room, wptSTRDetailStructTag* d) {
  return Euc2Sjis(s, t, room, 0xFFFFFFFFu, d);
};
const Converter kSjisToEuc = Sjis2Euc;
const Converter kIsoKrToEuc = Iso2022kr2Unihang;
const Converter kEucToIsoKr = Unihang2Iso2022kr;

TEST(Iso2022jp, DecodesAndEncodesAKanji) {
  const Bytes jis = B("\x1b$B0!\x1b(B");
  EXPECT_EQ(Convert(kJisToSjis, jis).out, (Bytes{0x88, 0x9F}));
  EXPECT_EQ(Convert(kSjisToJis, {0x88, 0x9F}).out, jis);
}

TEST(Iso2022jp, HalfWidthKatakanaBecomeFullWidthAndMergeTheirMarks) {
  Outcome o = [] {
    Bytes in = {0xB6, 0xDE};
    Bytes buf(64);
    wptSTRDetailStructTag d{};
    d.translatedChars = 2;  // as the translation into Shift-JIS counted them
    Bytes src(in);
    src.push_back(0);
    const wpkSTRStatus st = Sjis2Iso2022jp(src.data(), buf.data(), 64, &d);
    return Outcome{st, Bytes(buf.begin(), buf.begin() + static_cast<long>(d.outputBytes)), d, true, true};
  }();
  EXPECT_EQ(o.status, wpkSTRSuccess);
  EXPECT_EQ(o.out, B("\x1b$B%,\x1b(B"));
  EXPECT_EQ(o.detail.translatedChars, 1u);
  struct Case {
    Bytes sjis;
    std::string jis;
  } cases[] = {
      {{0xB3, 0xDE}, "\x1b$B%t\x1b(B"},        // U with the voicing mark
      {{0xCA, 0xDF}, "\x1b$B%Q\x1b(B"},        // HA with the semi-voicing mark
      {{0xB1, 0xDE}, "\x1b$B%\"!+\x1b(B"},     // A takes no mark
      {{0xA1, 0xDF}, "\x1b$B!#!,\x1b(B"},
      {{0xA0}, "\x1b$B!)\x1b(B"},              // 0xA0 is no katakana
  };
  for (const Case& c : cases) EXPECT_EQ(S(Convert(kSjisToJis, c.sjis).out), c.jis) << S(c.sjis);
}

TEST(Iso2022jp, UnknownEscapeSequencesAreDropped) {
  EXPECT_EQ(S(Convert(kJisToSjis, B("\x1b(Xab")).out), "ab");
  EXPECT_EQ(S(Convert(kJisToSjis, B("\x1b$B0!\x1b(X0!\x1b(B")).out), "\x88\x9F\x88\x9F");
  EXPECT_EQ(S(Convert(kJisToSjis, B("a\x1b\x1b(Bb")).out), "a\x1b" "b");
  EXPECT_EQ(S(Convert(kJisToSjis, B("\x1b(I1\x1b(Bx")).out), "\xB1x");  // JIS X 0201 katakana
}

TEST(Iso2022jp, CountedSourceGivesBackAnUnfinishedShift) {
  const Bytes text = B("ab\x1b$B0!");
  Bytes buf(32, kCanary);
  wptSTRDetailStructTag d{};
  EXPECT_EQ(Iso2022jp2Sjis(text.data(), buf.data(), 32, 7, &d), wpkSTRSuccess);
  EXPECT_EQ(S(Bytes(buf.begin(), buf.begin() + 3)), std::string("ab\0", 3));
  EXPECT_EQ(d.sourceBytes, 2u);
  Bytes terminated(text);
  terminated.push_back(0);
  d = {};
  EXPECT_EQ(Iso2022jp2Sjis(terminated.data(), buf.data(), 32, 0xFFFFFFFFu, &d), wpkSTRSuccess);
  EXPECT_EQ(S(Bytes(buf.begin(), buf.begin() + 5)), std::string("ab\x88\x9F\0", 5));
  EXPECT_EQ(d.sourceBytes, 7u);
  // Raw JIS pairs: an odd byte at the end of the count waits for the next call.
  const Bytes raw = B("0!0");
  d = {};
  EXPECT_EQ(Iso2022jp2SjisExt(raw.data(), buf.data(), 32, 3, &d, kJisModeRawJis), wpkSTRSuccess);
  EXPECT_EQ(S(Bytes(buf.begin(), buf.begin() + 3)), std::string("\x88\x9F\0", 3));
  EXPECT_EQ(d.sourceBytes, 2u);
}

TEST(Iso2022jp, RawJisModeHasNoEscapes) {
  EXPECT_EQ(S(Convert(kSjisToRawJis, {0x88, 0x9F}).out), "0!");
  // Single bytes become the full-width question mark; controls go with the next byte.
  EXPECT_EQ(S(Convert(kSjisToRawJis, B("a\x01xb")).out), "!)!)");
}

// Lead bytes 0xF0-0xFC are the user-defined area and beyond: JIS X 0208
// cannot carry them, so they become the full-width question mark.
TEST(Iso2022jp, UserDefinedAreaBecomesAQuestionMark) {
  for (int lead = 0xF0; lead <= 0xFC; ++lead) {
    EXPECT_EQ(S(Convert(kSjisToJis, {static_cast<std::uint8_t>(lead), 0x40}).out), "\x1b$B!)\x1b(B") << lead;
    EXPECT_EQ(Convert(kSjisToEuc, {static_cast<std::uint8_t>(lead), 0x9F}).out, (Bytes{0xA1, 0xA9})) << lead;
  }
  EXPECT_EQ(Convert(kSjisToEuc, {0x88, 0x20}).out, (Bytes{0xA1, 0xA9}));  // bad trail
}

TEST(EucJp, SingleShifts) {
  EXPECT_EQ(Convert(kEucToSjis, {0x8E, 0xB1}).out, (Bytes{0xB1}));
  EXPECT_EQ(Convert(kEucToSjis, {0x8F, 0xB0, 0xA1}).out, (Bytes{0x81, 0x48}));
  EXPECT_EQ(Convert(kEucToSjis, {0xB0, 0xA1, 'x'}).out, (Bytes{0x88, 0x9F, 'x'}));
  EXPECT_EQ(Convert(kSjisToEuc, {0xB1, 0x88, 0x9F}).out, (Bytes{0x8E, 0xB1, 0xB0, 0xA1}));
  // The terminator counts as consumed.
  EXPECT_EQ(Convert(kEucToSjis, B("ab")).detail.sourceBytes, 3u);
}

TEST(Iso2022kr, DesignationOnceShiftsPerWord) {
  const Bytes euc = {0xB0, 0xA1, ' ', 0xB3, 0xAA};
  const Outcome o = Convert(kEucToIsoKr, euc);
  EXPECT_EQ(S(o.out), "\x1b$)C\x0e\x30\x21\x0f \x0e\x33\x2a");
  EXPECT_EQ(o.detail.outputBytes, o.out.size());
  EXPECT_EQ(Convert(kIsoKrToEuc, o.out).out, euc);
}

TEST(Iso2022kr, PairsOutsideKsc5601BecomeTwoSpaces) {
  // 0x81-0xA0 leads and CP949's extra Hangul with a trail below 0xA1.
  EXPECT_EQ(S(Convert(kEucToIsoKr, {0x81, 0x41, 'x'}).out), "\x1b$)C\x0e  \x0fx");
  EXPECT_EQ(S(Convert(kEucToIsoKr, {0xC6, 0x41}).out), "\x1b$)C\x0e  ");
  EXPECT_EQ(S(Convert(kEucToIsoKr, {0xC6, 0x9F, 0xB0, 0xA1}).out), "\x1b$)C\x0e  \x30\x21");
  // A lead byte at the very end ends the text.
  EXPECT_EQ(S(Convert(kEucToIsoKr, {'a', 0xB0}).out), "a\x1b$)C\x0e");
}

TEST(Iso2022kr, DecodingStopsAtTheTerminator) {
  // Half a pair before the terminator, and a designation cut short.
  EXPECT_EQ(Convert(kIsoKrToEuc, B("\x1b$)C\x0e\x30\x21\x30")).out, (Bytes{0xB0, 0xA1}));
  EXPECT_EQ(Convert(kIsoKrToEuc, B("ab\x1b$")).out, B("ab"));
  EXPECT_EQ(Convert(kIsoKrToEuc, B("\x1b$)C\x0e\x30\x21\x0fok")).out, (Bytes{0xB0, 0xA1, 'o', 'k'}));
}

// Output bounds: at room-1, room and room+1 (terminator included) nothing is
// written past the room, a short room gives 0x601, and a character is
// never split.
// ISO-2022-JP decoding takes runs of ASCII and of two-byte pairs without
// its state machine: in every room the output is the whole characters that
// fit (ASCII one byte, a pair two) before the terminator, as the machine
// writes them one by one.
TEST(Iso2022jp, RunsOfAsciiAndPairsStopAtTheRoomByWholeCharacters) {
  const std::string ascii = "Subject: runs of ASCII, then pairs\n";
  const std::string pairs = "0!0\"0#F|K\\8l";  // six JIS X 0208 pairs
  std::vector<std::size_t> sizes;            // output bytes of each character, in order
  std::string source;
  for (int i = 0; i < 3; ++i) {
    source += ascii + "\x1b$B" + pairs + "\x1b(B";
    sizes.insert(sizes.end(), ascii.size(), 1);
    sizes.insert(sizes.end(), pairs.size() / 2, 2);
  }
  const Outcome whole = Convert(kJisToSjis, B(source));
  ASSERT_EQ(whole.status, wpkSTRSuccess);
  std::size_t total = 0;
  for (std::size_t n : sizes) total += n;
  ASSERT_EQ(whole.out.size(), total);
  for (std::uint32_t room = 0; room <= total + 2; ++room) {
    std::size_t fit = 0;
    for (std::size_t n : sizes) {
      if (room == 0 || fit + n > room - 1) break;
      fit += n;
    }
    const Outcome o = Convert(kJisToSjis, B(source), room);
    EXPECT_EQ(o.out, Bytes(whole.out.begin(), whole.out.begin() + static_cast<long>(fit))) << "room " << room;
    EXPECT_EQ(o.status, fit < total || room == 0 ? wpkSTROutputTooSmall : wpkSTRSuccess) << "room " << room;
    EXPECT_TRUE(o.canariesIntact) << "room " << room;
  }
}

// EUC-JP decoding takes runs of bytes below 0x80 and of JIS X 0208 pairs
// without its state machine, and hands single shifts to it: in every room
// the output is the whole characters that fit, as it writes them one by one.
TEST(EucJp, RunsOfAsciiAndPairsStopAtTheRoomByWholeCharacters) {
  const std::string ascii = "Subject: runs\tof ASCII\n";
  const std::string pairs = "\xB0\xA1\xB0\xA2\xC6\xFC\xCB\xDC";  // four pairs
  const std::string kana = "\x8E\xB1";                              // a half-width katakana
  std::vector<std::size_t> sizes;
  std::string source;
  for (int i = 0; i < 3; ++i) {
    source += ascii + pairs + kana + pairs;
    sizes.insert(sizes.end(), ascii.size(), 1);
    sizes.insert(sizes.end(), pairs.size() / 2, 2);
    sizes.push_back(1);
    sizes.insert(sizes.end(), pairs.size() / 2, 2);
  }
  const Outcome whole = Convert(kEucToSjis, B(source));
  ASSERT_EQ(whole.status, wpkSTRSuccess);
  std::size_t total = 0;
  for (std::size_t n : sizes) total += n;
  ASSERT_EQ(whole.out.size(), total);
  const auto firstPair = whole.out.begin() + static_cast<long>(ascii.size());
  EXPECT_EQ(Bytes(firstPair, firstPair + 2), (Bytes{0x88, 0x9F}));  // JIS X 0208 0x3021
  for (std::uint32_t room = 0; room <= total + 2; ++room) {
    std::size_t fit = 0;
    for (std::size_t n : sizes) {
      if (room == 0 || fit + n > room - 1) break;
      fit += n;
    }
    const Outcome o = Convert(kEucToSjis, B(source), room);
    EXPECT_EQ(o.out, Bytes(whole.out.begin(), whole.out.begin() + static_cast<long>(fit))) << "room " << room;
    EXPECT_EQ(o.status, fit < total || room == 0 ? wpkSTROutputTooSmall : wpkSTRSuccess) << "room " << room;
    EXPECT_TRUE(o.canariesIntact) << "room " << room;
  }
}

TEST(ByteConverterBounds, RoomIsRespected) {
  struct Case {
    const char* name;
    const Converter* conv;
    Bytes source;
  } cases[] = {
      {"Iso2022jp2Sjis", &kJisToSjis, B("a\x1b$B0!0\"\x1b(Bz")},
      {"Sjis2Iso2022jp", &kSjisToJis, {'a', 0x88, 0x9F, 0xB6, 0xDE, 'z'}},
      {"Sjis2Iso2022jpExt raw", &kSjisToRawJis, {0x88, 0x9F, 0x88, 0xA0}},
      {"Euc2Sjis", &kEucToSjis, {'a', 0xB0, 0xA1, 0x8E, 0xB1}},
      {"Sjis2Euc", &kSjisToEuc, {'a', 0x88, 0x9F, 0xB1}},
      {"Iso2022kr2Unihang", &kIsoKrToEuc, B("\x1b$)C\x0e\x30\x21\x0f x")},
      {"Unihang2Iso2022kr", &kEucToIsoKr, {'x', 0xB0, 0xA1, ' ', 0xB3, 0xAA}},
  };
  for (const Case& c : cases) {
    const Outcome whole = Convert(*c.conv, c.source);
    ASSERT_EQ(whole.status, wpkSTRSuccess) << c.name;
    const std::uint32_t room = static_cast<std::uint32_t>(whole.out.size() + 1);
    for (std::uint32_t r : {room - 1, room, room + 1}) {
      const Outcome o = Convert(*c.conv, c.source, r);
      EXPECT_EQ(o.status, r < room ? wpkSTROutputTooSmall : wpkSTRSuccess) << c.name << " room " << r;
      EXPECT_TRUE(o.canariesIntact) << c.name << " room " << r;
      EXPECT_TRUE(o.terminated) << c.name << " room " << r;
      EXPECT_EQ(Bytes(whole.out.begin(), whole.out.begin() + static_cast<long>(o.out.size())), o.out) << c.name;
      if (c.conv != &kJisToSjis && c.conv != &kEucToSjis) {
        EXPECT_EQ(o.detail.outputBytes, whole.out.size()) << c.name << ": the counts cover the whole result";
      }
    }
    // Every shorter room too: a character or sequence is never split.
    for (std::uint32_t r = 0; r < room; ++r) {
      const Outcome o = Convert(*c.conv, c.source, r);
      EXPECT_EQ(o.status, wpkSTROutputTooSmall);
      EXPECT_TRUE(o.canariesIntact) << c.name << " room " << r;
    }
  }
}

}  // namespace
