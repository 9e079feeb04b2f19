// Formatted output: UCS-2 sessions against C's snprintf on the narrow
// equivalent where the two agree, the cases where they differ, and output
// bounded by its destination (canary units behind it) in every session.
#include <cstdio>
#include <string>

#include "cssprintf.h"
#include "nav_fixture.h"

namespace {

// Helpers shared by the tests below: guarded output buffers and conversions between narrow
// strings, 16-bit strings and the terminated byte form that a UCS-2 session reads as its format or
// argument.
class SprintfTest : public NavTest {
 protected:
  static constexpr std::uint8_t kCanary = 0xA5;
  static constexpr std::size_t kCanaries = 16;

  // A destination of room bytes followed by canaries.
  struct Dest {
    // Fills the whole buffer, not just the guard, with the canary, so a terminator that was not
    // written reads back as 0xA5A5 instead of a lucky zero. The room in the first initializer is
    // the parameter; the member is set later, since buf is declared before it.
    explicit Dest(std::size_t room) : buf(room + kCanaries, kCanary), room(room) {}
    char* data() { return reinterpret_cast<char*>(buf.data()); }
    // Looks only at the bytes from room on. With a room of 0 that is the whole buffer.
    bool intact() const {
      for (std::size_t i = room; i < buf.size(); ++i)
        if (buf[i] != kCanary) return false;
      return true;
    }
    // Takes a count of units, not bytes, and does no bounds check, so 2 * n must stay within buf.
    // The low byte comes first: 42 30 reads as U+3042.
    std::u16string units(std::size_t n) const {
      std::u16string s;
      for (std::size_t i = 0; i < n; ++i) s += static_cast<char16_t>(buf[2 * i] | (buf[2 * i + 1] << 8));
      return s;
    }
    std::vector<std::uint8_t> buf;
    std::size_t room;
  };
  static std::u16string Widen(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) w += static_cast<char16_t>(c);
    return w;
  }
  // Keeps the low byte of each unit, so it is exact only below U+0100; U+3042 becomes 'B'. That is
  // enough for trace labels and for output known to be ASCII.
  static std::string Narrow(const std::u16string& s) {
    std::string n;
    for (char16_t c : s) n += static_cast<char>(c);
    return n;
  }
  // Low byte first, with a two-byte terminator. Callers pass data() on as a char pointer, so the
  // returned vector must be kept alive in a variable over the call.
  Bytes Units16(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) b.push_back(static_cast<std::uint8_t>(c)), b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(0);
    b.push_back(0);
    return b;
  }
};

// Formats one argument of type T in a UCS-2 session and through snprintf.
template <typename T>
void ExpectLikeSnprintf(wpSTRSession u, const std::string& format, T arg) {
  SCOPED_TRACE(format);
  // The comparison below reads oracle up to n, the full length snprintf reports even when it cuts,
  // so formats used here must give fewer than 512 characters.
  char oracle[512];
  const int n = std::snprintf(oracle, sizeof oracle, format.c_str(), arg);
  ASSERT_GE(n, 0);
  std::u16string f;
  for (unsigned char c : format) f += static_cast<char16_t>(c);
  f += u'\0';
  // Room for n units and a terminator plus 16 spare bytes, so n = 3 gives 24 bytes and the size
  // never limits the result. The non-zero fill makes a missing terminator visible.
  std::vector<char> out(2 * (n + 1) + 16, '\x5A');
  std::uint16_t length = 0;
  // An empty output is reported as a failure.
  ASSERT_EQ(wpSTRSprintf(u, &length, out.data(), static_cast<std::uint32_t>(out.size()),
                         reinterpret_cast<const char*>(f.data()), arg),
            n == 0 ? wpkSTRFailure : 0u);
  ASSERT_EQ(length, n);
  // Runs to n inclusive to check the terminator too.
  for (int i = 0; i <= n; ++i) {
    const std::uint16_t unit = KNL_unit(out.data() + 2 * i);
    EXPECT_EQ(unit, i < n ? static_cast<unsigned char>(oracle[i]) : 0) << "at " << i;
  }
}

TEST_F(SprintfTest, NumbersInUcs2MatchSnprintf) {
  // Two edge cases hide in this grid: "%hd" cuts 70000 to 4464 (70000 - 65536), and "%.d" prints
  // nothing for 0, which takes the empty-output branch of the helper.
  for (const char* f : {"%d", "%+05d", "%-6d|", "% d", "%5.3d", "%i", "x=%d;", "%hd", "%.d"})
    for (int v : {0, 42, -42, 70000, 2147483647}) ExpectLikeSnprintf(u_, f, v);
  for (const char* f : {"%u", "%x", "%X", "%#x", "%o", "%#o", "%08X", "%hu", "%hx"})
    for (unsigned v : {0u, 42u, 0xFFFFFFFFu, 0x12345u}) ExpectLikeSnprintf(u_, f, v);
  for (const char* f : {"%f", "%.2f", "%e", "%E", "%g", "%G", "%+10.4f", "%#g", "%-12.3e|"})
    for (double v : {0.0, 3.14159, -2.5e-10, 123456.789}) ExpectLikeSnprintf(u_, f, v);
  // Uses "%e" because "%f" would write 1e300 with 301 digits before the point, more than the 259
  // characters one numeric conversion may have.
  ExpectLikeSnprintf(u_, "%e", 1e300);
  ExpectLikeSnprintf(u_, "%Lf", 1.25L);
  int x = 0;
  ExpectLikeSnprintf(u_, "%p", static_cast<void*>(&x));
  ExpectLikeSnprintf(u_, "[%c]", 'q');
}

TEST_F(SprintfTest, StringsInUcs2MatchSnprintf) {
  // Strings are copied and padded without the C library: snprintf is the oracle.
  for (const char* f : {"%s", "%5s", "%-5s|", "%.1s", "%5.1s", "%-5.1s|", "%.0s|", "%1s", "%.9s", "%10.3s"})
    for (const char* arg : {"ab", "", "abcdef"}) {
      SCOPED_TRACE(std::string(f) + " " + arg);
      char oracle[64];
      std::snprintf(oracle, sizeof oracle, f, arg);
      const Bytes format = Units16(Widen(f)), text = Units16(Widen(arg));
      Dest d(128);
      std::uint16_t length = 0;
      const wpkSTRStatus st = wpSTRSprintf(u_, &length, d.data(), 128, reinterpret_cast<const char*>(format.data()),
                                           reinterpret_cast<const char*>(text.data()));
      EXPECT_EQ(Narrow(d.units(length)), oracle);
      // Only a wholly empty result counts as failure: "%s" of "" fails, while "%5s" of "" gives
      // five spaces and "%.0s|" gives the bar, and both succeed.
      EXPECT_EQ(st, std::string(oracle).empty() ? wpkSTRFailure : 0u);
    }
}

TEST_F(SprintfTest, Ucs2FormatsWhereTheFormatterDiffersFromC) {
  struct Case {
    std::u16string format;
    std::u16string expected;
  } cases[] = {
      {u"%%", u"%%"},           // "%" is copied when no conversion follows it
      {u"50%", u"50%"},
      {u"%*d", u"%*d"},
      {u"%-+5d", u"%-+5d"},     // two flags: no conversion
      {u"%.s", u"\u3042\u3044"},  // "." without digits: no precision
      {u"%c", u"\u3042"},
      {u"%5c", u"    \u3042"},
      {u"a\u3042%q", u"a\u3042%q"},
      {u"%\uff44", u"%\uff44"},  // only ASCII letters are types
  };
  const Bytes arg = Units16(u"\u3042\u3044");
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.format));
    const Bytes format = Units16(c.format);
    Dest d(64);
    std::uint16_t length = 0;
    // The argument's type must match what the conversion reads: an int for "%c", a pointer for
    // "%s". The choice rests on a plain search for the letter c, so a new case may contain that
    // letter only as a character conversion.
    const bool takesChar = c.format.find(u'c') != std::u16string::npos;
    const wpkSTRStatus st =
        takesChar ? wpSTRSprintf(u_, &length, d.data(), 64, reinterpret_cast<const char*>(format.data()), 0x3042)
                  : wpSTRSprintf(u_, &length, d.data(), 64, reinterpret_cast<const char*>(format.data()),
                                 reinterpret_cast<const char*>(arg.data()));
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(d.units(length), c.expected);
    EXPECT_EQ(d.units(length + 1).back(), u'\0');
  }
}

TEST_F(SprintfTest, SizePrefixesTakeOneThirtyTwoBitArgument) {
  // All three arguments are passed as int, so "%ld" must not read a wider long. "%hd" keeps the
  // low 16 bits: 65537 becomes 1.
  const Bytes format = Units16(u"%ld %hd %d");
  Dest d(64);
  std::uint16_t length = 0;
  ASSERT_EQ(wpSTRSprintf(u_, &length, d.data(), 64, reinterpret_cast<const char*>(format.data()), 7, 65537, -3), 0u);
  EXPECT_EQ(d.units(length), u"7 1 -3");
}

TEST_F(SprintfTest, CountOfWrittenCharacters) {
  // The counts are characters, not bytes: 2 after "ab" and 3 after "abc", although each takes two
  // bytes. "%hn" gets a pointer to short, so a store of int size would write past h.
  const Bytes format = Units16(u"ab%nc%hn");
  Dest d(64);
  std::uint16_t length = 0;
  int n = -1;
  short h = -1;
  ASSERT_EQ(wpSTRSprintf(u_, &length, d.data(), 64, reinterpret_cast<const char*>(format.data()), &n, &h), 0u);
  EXPECT_EQ(d.units(length), u"abc");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(h, 3);
}

// Every session writes no byte past its destination and terminates inside
// it; the result tells that the output was cut.
TEST_F(SprintfTest, OutputIsBoundedByTheDestination) {
  for (const auto& kind : kKinds) {
    const wpSTRSession s = Session(kind.charset);
    const bool ucs2 = kind.charset == CSID_UCS2;
    const std::size_t unit = ucs2 ? 2 : 1;
    SCOPED_TRACE(kind.name);
    const Bytes format = ucs2 ? Units16(u"n=%+05d") : Bytes{'n', '=', '%', '+', '0', '5', 'd', 0};
    const std::u16string full = u"n=+0042";
    // Steps by single bytes, so UCS-2 also meets odd sizes: room 5 gives 5 / 2 - 1 = 1 character
    // and one spare byte. Room 15 holds 6 of the 7 characters and is too small; room 16 holds them
    // all.
    for (std::size_t room = unit; room <= unit * (full.size() + 2); ++room) {
      SCOPED_TRACE(room);
      Dest d(room);
      std::uint16_t length = 0xBEEF;
      const wpkSTRStatus st =
          wpSTRSprintf(s, &length, d.data(), static_cast<std::uint32_t>(room), reinterpret_cast<const char*>(format.data()), 42);
      EXPECT_TRUE(d.intact());
      const std::size_t fits = room / unit - 1;  // characters before the terminator
      const std::size_t expected = std::min(fits, full.size());
      EXPECT_EQ(length, expected);
      EXPECT_EQ(st, fits < full.size() ? wpkSTROutputTooSmall : 0u);
      const std::u16string got = ucs2 ? d.units(length + 1)
                                      : Widen(std::string(reinterpret_cast<const char*>(d.buf.data()), length + 1));
      EXPECT_EQ(got, full.substr(0, expected) + u'\0');
    }
    // A destination without room for the terminator is refused untouched.
    Dest none(unit - 1);
    // The room is 0 bytes in a byte session and 1 in a UCS-2 session. The length must keep this
    // value, unlike the empty output tested further down, which sets it to 0.
    std::uint16_t length = 7;
    EXPECT_EQ(wpSTRSprintf(s, &length, none.data(), static_cast<std::uint32_t>(unit - 1),
                           reinterpret_cast<const char*>(format.data()), 42),
              wpkSTRFailure);
    EXPECT_TRUE(none.intact());
    EXPECT_EQ(length, 7);
  }
}

TEST_F(SprintfTest, LongConversionsNeverOverflowTheNarrowBuffer) {
  const Bytes text = Units16(u"abc");
  // Holds 2048 units, far more than the conversions below ask for, so a refusal comes from the
  // limit on one conversion and not from the destination.
  Dest d(4096);
  std::uint16_t length = 0;
  // Longer than the narrow buffer: refused, with what came before it kept.
  for (const char16_t* f : {u"x%300d", u"x%.500d", u"x%400.2f"}) {
    SCOPED_TRACE(Narrow(f));
    const Bytes format = Units16(f);
    // The last letter of the format selects a double or an int argument, since a variadic call
    // does not convert to what the format expects.
    const wpkSTRStatus st = std::u16string(f).back() == u'f'
                                ? wpSTRSprintf(u_, &length, d.data(), 4096, reinterpret_cast<const char*>(format.data()), 1.5)
                                : wpSTRSprintf(u_, &length, d.data(), 4096, reinterpret_cast<const char*>(format.data()), 7);
    EXPECT_EQ(st, wpkSTRFailure);
    EXPECT_EQ(d.units(length + 1), std::u16string(u"x") + u'\0');
  }
  // A conversion of exactly 259 characters fits.
  const Bytes fits = Units16(u"%259d");
  ASSERT_EQ(wpSTRSprintf(u_, &length, d.data(), 4096, reinterpret_cast<const char*>(fits.data()), 7), 0u);
  EXPECT_EQ(length, 259);
  // Strings are not formatted through the narrow buffer: any width or precision.
  const Bytes wide = Units16(u"%.500s|%300s");
  // The precision of 500 exceeds the text, so "abc" is copied whole; the width of 300 pads it with
  // 300 - 3 = 297 spaces.
  ASSERT_EQ(wpSTRSprintf(u_, &length, d.data(), 4096, reinterpret_cast<const char*>(wide.data()),
                         reinterpret_cast<const char*>(text.data()), reinterpret_cast<const char*>(text.data())),
            0u);
  EXPECT_EQ(d.units(length), u"abc|" + std::u16string(297, u' ') + u"abc");
  // A conversion whose own text is longer than the narrow buffer.
  std::u16string huge = u"%" + std::u16string(300, u'1') + u"d";
  const Bytes hugeFormat = Units16(huge);
  EXPECT_EQ(wpSTRSprintf(u_, &length, d.data(), 4096, reinterpret_cast<const char*>(hugeFormat.data()), 7),
            wpkSTRFailure);
  EXPECT_TRUE(d.intact());
}

TEST_F(SprintfTest, EmptyOutputAndBadArguments) {
  for (const auto& kind : kKinds) {
    const wpSTRSession s = Session(kind.charset);
    SCOPED_TRACE(kind.name);
    // Two zero bytes, so the same array is an empty format in byte sessions and in UCS-2.
    const char empty[2] = {0, 0};
    Dest d(16);
    std::uint16_t length = 9;
    EXPECT_EQ(wpSTRSprintf(s, &length, d.data(), 16, empty), wpkSTRFailure);
    EXPECT_EQ(length, 0);
    length = 9;
    EXPECT_EQ(wpSTRSprintf(s, &length, nullptr, 16, empty), wpkSTRFailure);
    EXPECT_EQ(wpSTRSprintf(s, &length, d.data(), 16, nullptr), wpkSTRFailure);
    EXPECT_EQ(length, 9) << "not set";
  }
  const Bytes format = Units16(u"%s");
  Dest d(16);
  std::uint16_t length = 0;
  EXPECT_EQ(wpSTRSprintf(u_, &length, d.data(), 16, reinterpret_cast<const char*>(format.data()),
                         static_cast<const char*>(nullptr)),
            wpkSTRFailure);
}

TEST_F(SprintfTest, ByteSessionsFormatLikeSnprintf) {
  for (wpSTRSession s : {k_, d_, s_}) {
    char oracle[64];
    std::snprintf(oracle, sizeof oracle, "%5.1s|%+05d|%%|%x", "ab", 42, 255u);
    Dest d(64);
    std::uint16_t length = 0;
    // Here "%%" gives a single percent sign as in C, whereas the UCS-2 cases above keep both. The
    // expected text is "    a|+0042|%|ff", 16 characters.
    ASSERT_EQ(wpSTRSprintf(s, &length, d.data(), 64, "%5.1s|%+05d|%%|%x", "ab", 42, 255u), 0u);
    EXPECT_STREQ(d.data(), oracle);
    EXPECT_EQ(length, std::strlen(oracle));
  }
}

}  // namespace
