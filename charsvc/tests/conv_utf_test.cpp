// UTF-8, UTF-16, UCS-4 and UTF-7 routines: the documented cases, malformed
// UTF-8, terminator mode and the target bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "utfconv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Units = std::vector<std::uint16_t>;

// The units are copied in the machine's own byte order, so the expected bytes carry no fixed
// endianness. The empty check keeps memcpy from getting a null pointer, which data() may return
// for an empty vector.
Bytes Ucs2(const Units& units) {
  Bytes out(units.size() * 2);
  if (!units.empty()) std::memcpy(out.data(), units.data(), out.size());
  return out;
}
// n counts bytes, not units; an odd last byte is dropped by the halving.
Units ToUnits(const std::uint8_t* p, std::size_t n) {
  Units u(n / 2);
  if (!u.empty()) std::memcpy(u.data(), p, u.size() * 2);
  return u;
}
Units Ascii(const std::string& s) { return Units(s.begin(), s.end()); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One conversion into room bytes followed by canary bytes.
struct Outcome {
  // One of the kUtf codes, as the routine returned it.
  int result;
  Bytes out;
  // Source bytes passed, taken from where the routine left its source pointer. Tests use it to
  // tell whether a stop is on, before or after a terminator.
  std::size_t consumed;
  bool canariesIntact;
};
// Not zero, so that a stray terminator written behind the room shows up as well as a stray
// character.
constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaries = 8;

// Runs convert on copies of the buffer pointers and reads the outcome from how far it moved them:
// t gives the output length, s the bytes consumed. With stopAtNul the source end is null, so the
// input must hold its own terminator.
template <typename Fn>
Outcome Bounded(const Bytes& in, std::size_t room, bool stopAtNul, Fn convert) {
  Bytes out(room + kCanaries, kCanary);
  const std::uint8_t* s = in.data();
  std::uint8_t* t = out.data();
  const int r = convert(&s, stopAtNul ? nullptr : in.data() + in.size(), &t, out.data() + room);
  bool intact = true;
  // The canaries have to be checked before the resize below, which cuts them off together with the
  // unused room.
  for (std::size_t i = room; i < out.size(); ++i) intact = intact && out[i] == kCanary;
  out.resize(static_cast<std::size_t>(t - out.data()));
  return {r, out, static_cast<std::size_t>(s - in.data()), intact};
}

// stopAtNul goes to Bounded, which then passes a null source end, and to the routine, which then
// looks for the terminator. The two must agree.
Outcome Utf8ToUcs2(const Bytes& in, std::size_t room = 4096, bool stopAtNul = false) {
  return Bounded(in, room, stopAtNul, [&](const std::uint8_t** s, const std::uint8_t* se, std::uint8_t** t, const std::uint8_t* te) {
    return ConvertUTF8toUCS2(s, se, t, te, stopAtNul);
  });
}
Outcome Ucs2ToUtf8(const Bytes& in, std::size_t room = 4096, bool stopAtNul = false) {
  return Bounded(in, room, stopAtNul, [&](const std::uint8_t** s, const std::uint8_t* se, std::uint8_t** t, const std::uint8_t* te) {
    return ConvertUCS2toUTF8(s, se, t, te, stopAtNul);
  });
}
// With the flags 1, 1 the tests below get '!' written directly and a '-' behind each Base64 run.
// The test that needs the closing flag off calls the routine itself.
Outcome Ucs2ToUtf7(const Bytes& in, std::size_t room = 4096, bool stopAtNul = false) {
  return Bounded(in, room, stopAtNul, [&](const std::uint8_t** s, const std::uint8_t* se, std::uint8_t** t, const std::uint8_t* te) {
    return ConvertUCS2toUTF7(s, se, t, te, 1, 1, stopAtNul);
  });
}
Outcome Utf7ToUcs2(const Bytes& in, std::size_t room = 4096, bool stopAtNul = false) {
  return Bounded(in, room, stopAtNul, [&](const std::uint8_t** s, const std::uint8_t* se, std::uint8_t** t, const std::uint8_t* te) {
    return ConvertUTF7toUCS2(s, se, t, te, stopAtNul);
  });
}

TEST(Utf8, EncodesUcs2) {
  EXPECT_EQ(Ucs2ToUtf8(Ucs2({0x41, 0xE9})).out, (Bytes{0x41, 0xC3, 0xA9}));
  EXPECT_EQ(Ucs2ToUtf8(Ucs2({0x20AC})).out, (Bytes{0xE2, 0x82, 0xAC}));
  // The pair is joined before encoding: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
  // bytes. Encoding each half by itself would give six.
  EXPECT_EQ(Ucs2ToUtf8(Ucs2({0xD83D, 0xDE00})).out, (Bytes{0xF0, 0x9F, 0x98, 0x80}));
}

TEST(Utf8, UnpairedSurrogatesBecomeReplacementCharacters) {
  const Bytes fffd = {0xEF, 0xBF, 0xBD};
  EXPECT_EQ(Ucs2ToUtf8(Ucs2({0xD800})).out, fffd);
  EXPECT_EQ(Ucs2ToUtf8(Ucs2({0xDC00, 0x41})).out, (Bytes{0xEF, 0xBF, 0xBD, 0x41}));
  // The unit after a lone high surrogate is not swallowed with it: 0x41 still comes out.
  EXPECT_EQ(Ucs2ToUtf8(Ucs2({0xD800, 0x41})).out, (Bytes{0xEF, 0xBF, 0xBD, 0x41}));
}

TEST(Utf8, DecodesToUcs2AndUtf16) {
  // UCS-2 has no surrogate pairs, so a character above 0xFFFF becomes U+FFFD. Only the first unit
  // is compared here; the table of malformed input checks the whole output for U+10FFFF.
  EXPECT_EQ(ToUnits(Utf8ToUcs2({0xF0, 0x9F, 0x98, 0x80}).out.data(), 2), (Units{0xFFFD}));
  const Bytes in = {0xF0, 0x9F, 0x98, 0x80};
  std::uint16_t out[4];
  const std::uint8_t* s = in.data();
  std::uint16_t* t = out;
  // Unlike the UCS-2 routine, this one takes its target as 16-bit units, so t - out below counts
  // units and not bytes.
  EXPECT_EQ(ConvertUTF8toUTF16(&s, in.data() + in.size(), &t, out + 4), kUtfConverted);
  ASSERT_EQ(t - out, 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
}

// E2 82 is a good beginning of a three-byte character, so a counted source that ends there is not
// treated as malformed. The two bytes stay unconsumed and nothing is written for them, which lets
// a caller go on once the rest has arrived.
TEST(Utf8, TruncatedSequenceStopsAtTheSource) {
  const Outcome r = Utf8ToUcs2({0x41, 0xE2, 0x82});
  EXPECT_EQ(r.result, kUtfSourceStopped);
  EXPECT_EQ(ToUnits(r.out.data(), r.out.size()), (Units{0x41}));
  EXPECT_EQ(r.consumed, 1u);
}

// Malformed input gives U+FFFD for the longest valid beginning of each bad
// sequence and goes on at the byte that broke it.
TEST(Utf8, MalformedInputIsReplaced) {
  // The count of U+FFFD follows from where a sequence first becomes impossible. After E0 the
  // second byte must be A0 to BF, so in E0 80 80 the lead fails alone and each 80 is then a lone
  // trail byte: three replacements. E2 82 is still possible until 41 arrives, so both bytes share
  // one replacement.
  struct Case {
    Bytes in;
    Units want;
  } cases[] = {
      {{0x80}, {0xFFFD}},                                  // lone trail byte
      {{0xC0, 0x80}, {0xFFFD, 0xFFFD}},                    // overlong NUL
      {{0xC1, 0xBF}, {0xFFFD, 0xFFFD}},                    // overlong
      {{0xE0, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD}},      // overlong three bytes
      {{0xF0, 0x80, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {{0xED, 0xA0, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD}},      // surrogate D800
      {{0xED, 0x9F, 0xBF}, {0xD7FF}},
      {{0xC3, 0x41}, {0xFFFD, 0x41}},                      // bad trail byte
      {{0xE2, 0x82, 0x41}, {0xFFFD, 0x41}},
      {{0xE2, 0x00, 0x41}, {0xFFFD, 0x0000, 0x41}},        // counted: NUL is a character
      {{0xFE, 0xFF}, {0xFFFD, 0xFFFD}},
      {{0xF4, 0x8F, 0xBF, 0xBF}, {0xFFFD}},                // U+10FFFF: not UCS-2
  };
  for (const Case& c : cases) {
    const Outcome r = Utf8ToUcs2(c.in);
    EXPECT_EQ(ToUnits(r.out.data(), r.out.size()), c.want) << ::testing::PrintToString(c.in);
    // Replacing must also use up the bad bytes; one left unread would show here even if the units
    // were right.
    EXPECT_EQ(r.consumed, c.in.size());
  }
}

// The same E2 82 that a counted source leaves unread becomes one U+FFFD here, because after a
// terminator no more bytes can follow.
TEST(Utf8, NulInsideASequenceEndsTheText) {
  // Terminator mode reads nothing past the NUL: the buffer ends right there.
  const Bytes in = {0x41, 0xE2, 0x82, 0x00};
  Bytes exact(in);
  const Outcome r = Utf8ToUcs2(exact, 64, true);
  EXPECT_EQ(r.result, kUtfSourceStopped);
  EXPECT_EQ(ToUnits(r.out.data(), r.out.size()), (Units{0x41, 0xFFFD}));
  EXPECT_EQ(r.consumed, 3u);  // on the terminator
}

// 0x7FFFFFFF needs 31 bits, which the six-byte form just holds: one in the lead byte FD and six in
// each of five trail bytes. 0x110000 is the first value past Unicode's range and still fits four
// bytes, F4 90 80 80.
TEST(Utf8, ValuesBeyondUtf16) {
  const std::uint32_t values[] = {0x7FFFFFFF, 0x110000};
  std::uint8_t buf[16];
  const std::uint32_t* s = values;
  std::uint8_t* t = buf;
  EXPECT_EQ(ConvertUCS4toUTF8(&s, values + 2, &t, buf + 16), kUtfConverted);
  const Bytes got(buf, t);
  EXPECT_EQ(got, (Bytes{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xF4, 0x90, 0x80, 0x80}));
  // Back to UCS-4 the six-byte form keeps its value; UTF-16 has no room for it.
  std::uint32_t back[4];
  const std::uint8_t* bs = buf;
  std::uint32_t* bt = back;
  EXPECT_EQ(ConvertUTF8toUCS4(&bs, t, &bt, back + 4), kUtfConverted);
  ASSERT_EQ(bt - back, 2);
  EXPECT_EQ(back[0], 0x7FFFFFFFu);
  EXPECT_EQ(back[1], 0x110000u);
  std::uint16_t u16[4];
  const std::uint32_t* us = back;
  std::uint16_t* ut = u16;
  EXPECT_EQ(ConvertUCS4toUTF16(&us, back + 2, &ut, u16 + 4), kUtfConverted);
  // Each value that UTF-16 cannot express gives a single unit, not a pair, so two values make two
  // units.
  EXPECT_EQ(ut - u16, 2);
  EXPECT_EQ(u16[0], 0xFFFD);
}

TEST(Utf16, SurrogatePairsAndTheirBounds) {
  const std::uint32_t values[] = {0x41, 0x1F600};
  // The third unit lies behind the room given to the routine and serves as its canary.
  std::uint16_t out[3] = {0, 0, 0xAAAA};
  const std::uint32_t* s = values;
  std::uint16_t* t = out;
  // Room for two units: the pair does not fit and is not split.
  EXPECT_EQ(ConvertUCS4toUTF16(&s, values + 2, &t, out + 2), kUtfTargetFull);
  EXPECT_EQ(t - out, 1);
  // The source pointer stays on the value that did not fit, so a further call with a fresh target
  // can go on from it.
  EXPECT_EQ(s - values, 1);
  EXPECT_EQ(out[2], 0xAAAA);
  const std::uint16_t pair[] = {0xD83D, 0xDE00, 0xDC00};
  std::uint32_t v[3];
  const std::uint16_t* ps = pair;
  std::uint32_t* vt = v;
  EXPECT_EQ(ConvertUTF16toUCS4(&ps, pair + 3, &vt, v + 3), kUtfConverted);
  ASSERT_EQ(vt - v, 2);
  EXPECT_EQ(v[0], 0x1F600u);
  // This differs from UCS-2 to UTF-8, where an unpaired surrogate is replaced by U+FFFD.
  EXPECT_EQ(v[1], 0xDC00u);  // unpaired: passed through
}

TEST(Utf8, TerminatorModePositions) {
  // UCS-2 to UTF-8 leaves the source after the terminator, the reverse on it.
  const Bytes u = Ucs2({0x41, 0, 0x42});
  const Outcome enc = Ucs2ToUtf8(u, 64, true);
  EXPECT_EQ(enc.out, B("A"));
  // Two units of two bytes: the letter and the terminator. The decoder below consumes only the
  // letter, so a caller walking through several strings must step over the NUL itself after
  // decoding.
  EXPECT_EQ(enc.consumed, 4u);
  const Bytes a = {'A', 0, 'B'};
  const Outcome dec = Utf8ToUcs2(a, 64, true);
  EXPECT_EQ(dec.consumed, 1u);
}

TEST(Utf7, DocumentedCases) {
  Units mom = Ascii("Hi Mom -");
  mom.push_back(0x263A);
  for (char c : std::string("-!")) mom.push_back(static_cast<std::uint16_t>(c));
  // 0x263A splits into the six-bit groups 9, 35 and 40, the last filled up with two zero bits,
  // which gives J, j and o. Of the two hyphens behind them the first closes the run and the second
  // is the text's own.
  EXPECT_EQ(Ucs2ToUtf7(Ucs2(mom)).out, B("Hi Mom -+Jjo--!"));
  EXPECT_EQ(Ucs2ToUtf7(Ucs2(Ascii("1 + 1"))).out, B("1 +- 1"));
  const Outcome jp = Utf7ToUcs2(B("+ZeVnLIqe-"));
  EXPECT_EQ(jp.result, kUtfConverted);
  // Eight Base64 digits carry 48 bits, exactly three units with nothing left over.
  EXPECT_EQ(ToUnits(jp.out.data(), jp.out.size()), (Units{0x65E5, 0x672C, 0x8A9E}));
  const Outcome plus = Utf7ToUcs2(B("+-"));
  EXPECT_EQ(ToUnits(plus.out.data(), plus.out.size()), (Units{'+'}));
  EXPECT_EQ(Utf7ToUcs2(B("+!")).result, kUtfSourceCorrupt);
}

// Corrupt input is reported through the result, but the units decoded are still delivered. In
// "+AGF" the digits 0, 6 and 5 give 18 bits: 0x0061 and a leftover 01, which is an error. With E,
// digit 4, the leftover is 00 and passes as padding.
TEST(Utf7, CorruptInputStillConverts) {
  struct Case {
    std::string in;
    int result;
    Units want;
  } cases[] = {
      {"a+", kUtfSourceCorrupt, {'a'}},                 // run without a unit
      {"+AGF", kUtfSourceCorrupt, {0x0061}},            // leftover bits not zero
      {"+AGE", kUtfConverted, {0x0061}},                // leftover bits zero
      {"+AGEA-x", kUtfConverted, {0x0061, 'x'}},        // zero padding
      {"\xC3", kUtfSourceCorrupt, {0x00C3}},            // eight-bit byte
      {"+AGEAYgBj-", kUtfConverted, {0x61, 0x62, 0x63}},
  };
  for (const Case& c : cases) {
    const Outcome r = Utf7ToUcs2(B(c.in));
    EXPECT_EQ(r.result, c.result) << c.in;
    EXPECT_EQ(ToUnits(r.out.data(), r.out.size()), c.want) << c.in;
  }
}

// 'a' is itself a Base64 digit and would be read as part of the run, so a hyphen must come before
// it. A space ends the run by itself. Before a real '-' a closing one is needed too, since the
// decoder takes the first hyphen as the end of the run.
TEST(Utf7, ClosingWithoutTheSwitchWritesAHyphenOnlyWhereNeeded) {
  Units text = {0x263A, 'a', 0x263A, ' ', 0x263A, '-'};
  Bytes out(64);
  const Bytes in = Ucs2(text);
  const std::uint8_t* s = in.data();
  std::uint8_t* t = out.data();
  EXPECT_EQ(ConvertUCS2toUTF7(&s, in.data() + in.size(), &t, out.data() + out.size(), 1, 0, 0), kUtfConverted);
  out.resize(static_cast<std::size_t>(t - out.data()));
  EXPECT_EQ(out, B("+Jjo-a+Jjo +Jjo--"));
  const Outcome back = Utf7ToUcs2(out);
  EXPECT_EQ(ToUnits(back.out.data(), back.out.size()), text);
}

TEST(Utf7, TerminatorModeLeavesTheSourceAfterTheTerminator) {
  const Bytes in = {'a', 0, 'b'};
  const Outcome dec = Utf7ToUcs2(in, 64, true);
  // The UTF-7 decoder steps past the terminator, while the UTF-8 decoder stays on it.
  EXPECT_EQ(dec.consumed, 2u);
  const Outcome enc = Ucs2ToUtf7(Ucs2({'a', 0, 'b'}), 64, true);
  EXPECT_EQ(enc.consumed, 4u);
  EXPECT_EQ(enc.out, B("a"));
}

// At room-1, room and room+1 bytes with canaries behind the room: nothing
// is written past it, a full target gives 3, whole units only.
TEST(UtfBounds, TargetRoomIsRespected) {
  // The characters take one, three, two and four bytes in UTF-8, 11 in all, with the surrogate
  // pair last. One byte less of room therefore has to drop the whole pair and not just its final
  // byte.
  Units text = Ascii("ab");
  for (std::uint16_t u : {0x263A, 0xE9, 0xD83D, 0xDE00}) text.push_back(u);
  const Bytes in = Ucs2(text);
  using Runner = Outcome (*)(const Bytes&, std::size_t, bool);
  struct Conv {
    const char* name;
    Runner run;
    Bytes source;
  } convs[] = {
      {"UCS2toUTF8", Ucs2ToUtf8, in},
      {"UCS2toUTF7", Ucs2ToUtf7, in},
      {"UTF8toUCS2", Utf8ToUcs2, Ucs2ToUtf8(in).out},
      {"UTF7toUCS2", Utf7ToUcs2, Ucs2ToUtf7(in).out},
  };
  for (const Conv& c : convs) {
    // Default arguments do not carry over to a function pointer, so room and mode are spelled out.
    const Bytes whole = c.run(c.source, 4096, false).out;
    const std::size_t full = whole.size();
    for (std::size_t room : {full - 1, full, full + 1}) {
      const Outcome o = c.run(c.source, room, false);
      EXPECT_EQ(o.result, room < full ? kUtfTargetFull : kUtfConverted) << c.name << " room " << room;
      EXPECT_TRUE(o.canariesIntact) << c.name << " room " << room;
      // A short room must give a beginning of the full result, never different bytes.
      EXPECT_EQ(Bytes(whole.begin(), whole.begin() + static_cast<long>(o.out.size())), o.out) << c.name;
    }
  }
}

// The runs of ASCII taken eight bytes (four units) at a time and the two-
// and three-byte characters taken without the general reader and writer,
// against the characters one by one: ASCII runs of every length before
// each kind of character (so that a word ends at every place), in every
// room, counted and terminated, and every counted beginning of the text
// against the same bytes terminated.
TEST(UtfBounds, RunsAndShortFormsAtEveryRoomAndEveryEnd) {
  // The values sit at the edges of the forms: 0x7FF is the last two-byte character, 0x800 the
  // first of three bytes, and 0xD7FF and 0xE000 enclose the surrogates. 0x7F is ASCII, so it joins
  // its neighbours: the runs of 7 and 8 around it make one of 16.
  const std::vector<Units> others = {{0xE9}, {0x7FF}, {0x800}, {0x263A}, {0xD7FF}, {0xE000}, {0xFFFD}, {0x7F}};
  std::vector<Units> chars;  // each one character
  for (std::size_t run = 0; run < 18; ++run) {
    for (std::size_t i = 0; i < run; ++i) chars.push_back({static_cast<std::uint16_t>('a' + i)});
    chars.push_back(others[run % others.size()]);
  }
  Units text;
  std::vector<Bytes> utf8Of;  // each character's UTF-8
  // Encoding each character alone gives a reference that no run of ASCII can influence.
  for (const Units& c : chars) {
    text.insert(text.end(), c.begin(), c.end());
    utf8Of.push_back(Ucs2ToUtf8(Ucs2(c)).out);
  }
  const Bytes units = Ucs2(text);
  Bytes utf8;
  for (const Bytes& b : utf8Of) utf8.insert(utf8.end(), b.begin(), b.end());
  // These stop the test on failure because both texts serve below as the expected output of the
  // other direction.
  ASSERT_EQ(Ucs2ToUtf8(units).out, utf8);
  ASSERT_EQ(Utf8ToUcs2(utf8).out, units);
  for (bool terminated : {false, true}) {
    Bytes units0 = units, utf80 = utf8;
    units0.insert(units0.end(), {0, 0});
    utf80.push_back(0);
    // UCS-2 to UTF-8: the whole characters that fit.
    for (std::size_t room = 0; room <= utf8.size() + 1; ++room) {
      Bytes want;
      for (const Bytes& b : utf8Of) {
        // The loop ends at the first character that does not fit. Skipping it and taking a shorter
        // one later would leave a gap in the text.
        if (want.size() + b.size() > room) break;
        want.insert(want.end(), b.begin(), b.end());
      }
      const Outcome o = Ucs2ToUtf8(terminated ? units0 : units, room, terminated);
      EXPECT_EQ(o.out, want) << "UCS-2 to UTF-8, room " << room << (terminated ? " terminated" : "");
      // The terminator is not written and needs no room: a target of exactly the text's size
      // already counts as converted.
      EXPECT_EQ(o.result, room < utf8.size() ? kUtfTargetFull : kUtfConverted) << "room " << room;
      EXPECT_TRUE(o.canariesIntact) << "room " << room;
    }
    // UTF-8 to UCS-2: the units that fit.
    for (std::size_t room = 0; room <= units.size() + 1; ++room) {
      const Outcome o = Utf8ToUcs2(terminated ? utf80 : utf8, room, terminated);
      // An odd room is rounded down to whole units: 5 bytes hold two units, 4 bytes.
      const std::size_t fit = std::min(room / 2 * 2, units.size());
      EXPECT_EQ(o.out, Bytes(units.begin(), units.begin() + static_cast<long>(fit)))
          << "UTF-8 to UCS-2, room " << room << (terminated ? " terminated" : "");
      // In terminator mode this direction reports a stop at the NUL even when all the text was
      // converted; the other direction reports kUtfConverted.
      EXPECT_EQ(o.result, fit < units.size() ? kUtfTargetFull : (terminated ? kUtfSourceStopped : kUtfConverted))
          << "room " << room;
      EXPECT_TRUE(o.canariesIntact) << "room " << room;
    }
  }
  // A counted beginning reads as the same bytes terminated.
  std::size_t n = 0;
  // The cuts fall only between characters. Inside one the two modes differ by design: a counted
  // source leaves the unfinished bytes unread, a terminated one replaces them.
  for (const Bytes& b : utf8Of) {
    n += b.size();
    const Bytes part(utf8.begin(), utf8.begin() + static_cast<long>(n));
    Bytes part0 = part;
    part0.push_back(0);
    const Outcome counted = Utf8ToUcs2(part), nul = Utf8ToUcs2(part0, 4096, true);
    EXPECT_EQ(counted.out, nul.out) << "UTF-8 beginning of " << n;
    EXPECT_EQ(counted.consumed, nul.consumed) << "UTF-8 beginning of " << n;
  }
  // Every character here is a single unit, so each step of two bytes is a character boundary. The
  // consumed counts are not compared, since the terminated run also passes its two-byte
  // terminator.
  for (std::size_t n = 0; n <= units.size(); n += 2) {
    const Bytes part(units.begin(), units.begin() + static_cast<long>(n));
    Bytes part0 = part;
    part0.insert(part0.end(), {0, 0});
    const Outcome counted = Ucs2ToUtf8(part), nul = Ucs2ToUtf8(part0, 4096, true);
    EXPECT_EQ(counted.out, nul.out) << "UCS-2 beginning of " << n;
  }
}

TEST(Utf7, TablesMatchTheirCharacterSets) {
  std::uint8_t safe[128], opt[128];
  std::int8_t inv[128];
  // tabinit builds the three tables afresh, and the constant ones must match them byte for byte.
  tabinit(safe, opt, inv);
  EXPECT_EQ(0, std::memcmp(safe, mustshiftsafe, 128));
  EXPECT_EQ(0, std::memcmp(opt, mustshiftopt, 128));
  EXPECT_EQ(0, std::memcmp(inv, invbase64, 128));
  EXPECT_EQ(mustshiftsafe[static_cast<unsigned char>('!')], 1);
  EXPECT_EQ(mustshiftopt[static_cast<unsigned char>('!')], 0);
  EXPECT_EQ(mustshiftopt[static_cast<unsigned char>('\\')], 1);
  EXPECT_EQ(mustshiftopt[static_cast<unsigned char>('~')], 1);
  EXPECT_EQ(mustshiftopt[static_cast<unsigned char>(' ')], 0);
  EXPECT_EQ(invbase64[static_cast<unsigned char>('/')], 63);
  // The hyphen is no Base64 digit, which is what allows it to end a run.
  EXPECT_EQ(invbase64[static_cast<unsigned char>('-')], -1);
  int optional = 0;
  for (int i = 0; i < 128; ++i) optional += mustshiftsafe[i] != mustshiftopt[i];
  // The two tables differ in twenty characters, '!' among them; '\' and '~' have to be shifted
  // under both.
  EXPECT_EQ(optional, 20);
}

TEST(UtfMeasure, CountsWhatTheConversionWrites) {
  Units text = Ascii("x+y");
  text.push_back(0x65E5);
  text.push_back(0xD83D);
  text.push_back(0xDE00);
  const Bytes in = Ucs2(text);
  EXPECT_EQ(MeasureUCS2toUTF8(in.data(), in.data() + in.size(), 0), Ucs2ToUtf8(in).out.size());
  EXPECT_EQ(MeasureUCS2toUTF7(in.data(), in.data() + in.size(), 1, 1, 0), Ucs2ToUtf7(in).out.size());
  const Bytes u8 = Ucs2ToUtf8(in).out;
  // Measuring towards UCS-2 counts units, hence the factor of two against the output bytes;
  // measuring towards UTF-8 and UTF-7 counts bytes.
  EXPECT_EQ(MeasureUTF8toUCS2(u8.data(), u8.data() + u8.size(), 0) * 2, Utf8ToUcs2(u8).out.size());
  const Bytes u7 = Ucs2ToUtf7(in).out;
  EXPECT_EQ(MeasureUTF7toUCS2(u7.data(), u7.data() + u7.size(), 0) * 2, Utf7ToUcs2(u7).out.size());
}

}  // namespace
