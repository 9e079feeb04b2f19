// EUC-TW through its direct table against ICU's uconv: mixed texts of C0
// controls, ASCII, plane 1 (two bytes) and plane 2 (four bytes after 0x8E
// 0xA2) both ways, and malformed bytes that must not put the reader out of
// step.  The characters come from the hanzi rows, where glibc's table (ours)
// and ICU's agree.
#include "xlate_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "codec_oracle.h"

namespace {

// Runs uconv over the bytes; the output, or nullopt when uconv failed.
std::optional<Bytes> Uconv(const std::string& from, const std::string& to, const Bytes& in) {
  char name[] = "/tmp/euctw_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return std::nullopt;
  const bool written = write(fd, in.data(), in.size()) == static_cast<ssize_t>(in.size());
  close(fd);
  std::optional<Bytes> out;
  if (written) {
    const std::string command = "uconv --callback stop -f " + from + " -t " + to + " " + name + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      Bytes b;
      int c;
      while ((c = std::fgetc(pipe)) != EOF) b.push_back(static_cast<std::uint8_t>(c));
      if (pclose(pipe) == 0) out = b;
    }
  }
  unlink(name);
  return out;
}

Bytes MixedEucTw(std::mt19937& rng, int parts) {
  Bytes t;
  for (int p = 0; p < parts; ++p) {
    switch (rng() % 4) {
      case 0:
        t.push_back(static_cast<std::uint8_t>("ab Z9\t\r\n\x01\x1f"[rng() % 10]));
        break;
      case 1:  // plane 1 hanzi rows 0x44-0x7D
        t.push_back(static_cast<std::uint8_t>(0xC4 + rng() % 0x38));
        t.push_back(static_cast<std::uint8_t>(0xA1 + rng() % 0x5E));
        break;
      default:  // plane 2 rows 0x21-0x71
        t.push_back(0x8E);
        t.push_back(0xA2);
        t.push_back(static_cast<std::uint8_t>(0xA1 + rng() % 0x51));
        t.push_back(static_cast<std::uint8_t>(0xA1 + rng() % 0x5E));
        break;
    }
  }
  return t;
}

TEST_F(XlateTest, EucTwAgainstIcu) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), euctw = Open(CSID_EUCTW);
  std::mt19937 rng(3302);
  int compared = 0;
  for (int n = 0; n < 60; ++n) {
    Bytes t = MixedEucTw(rng, 1 + static_cast<int>(rng() % 12));
    // Skip codes ICU does not define (a few in the rows are unassigned).
    const auto icu = Uconv("EUC-TW", "UTF-16LE", t);
    if (!icu) continue;
    ++compared;
    const Bytes ours = Whole(ucs2, euctw, t);
    EXPECT_EQ(ours, *icu) << "decode " << Hex(t);
    const Bytes back = Whole(euctw, ucs2, *icu);
    EXPECT_EQ(back, t) << "encode " << Hex(*icu);
  }
  EXPECT_GT(compared, 40);
}

// A lead byte followed by ASCII or a control, or a cut four-byte form,
// costs one byte: the characters after it come through.
TEST_F(XlateTest, EucTwMalformedBytesKeepTheReaderInStep) {
  const wpSTRSession ucs2 = Open(CSID_UCS2), euctw = Open(CSID_EUCTW);
  struct Case {
    Bytes in;
    Bytes tail;  // UTF-16LE the text must end with
  } cases[] = {
      {{0xC4, 'A', 'B'}, {'A', 0, 'B', 0}},
      {{0xC4, '\n', 'B'}, {'\n', 0, 'B', 0}},
      {{0x8E, 0xA2, 'A', 'B'}, {'A', 0, 'B', 0}},
      {{0x8E, 0xA2, 0xC4, 'x'}, {'x', 0}},
      {{0x8E, 'x'}, {'x', 0}},
      {{0x01, 0xC4, 0xA1}, {0x01, 0, 0x00, 0x4E}},
  };
  for (const Case& c : cases) {
    const Bytes got = Whole(ucs2, euctw, c.in);
    ASSERT_GE(got.size(), c.tail.size()) << Hex(c.in);
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(c.tail.size()), got.end()), c.tail) << Hex(c.in) << " -> " << Hex(got);
  }
}

}  // namespace
