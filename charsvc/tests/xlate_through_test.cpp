// Translation through a UCS-2 session (wpSTRCpyXlateThrough, the call of the
// i18n layer for every header string) against the two translations it
// stands for: each text translated by wpSTRnCpyXlateDefault into UCS-2 and
// on into the destination through sessions opened for it alone, byte for
// byte, status and length, in every room from none to more than enough,
// with canaries behind the room.  The texts run through one set of kept
// sessions in changing charsets, as header strings do, so that nothing one
// text or charset leaves in a session (the UCS-2 session's table, the
// memos, the one passes' values, the Japanese converter's sub-sessions) can
// reach the next unseen: strings alternating charsets, a Japanese string
// after a Korean one after one that did not fit, a table change between two
// strings of one charset, a text after one whose escape sequence switched
// its session's charset.  The valid texts are checked against Python's
// codecs too.
#include "xlate_fixture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "charsets.h"
#include "codec_oracle.h"
#include "csxlate.h"
#include "csxlatethrough.h"

namespace {

struct ThroughCase {
  const char* name;
  CSID charset;
  const char* codec;     // Python's
  const char* sample;    // UTF-8, every character in the charset
  const char* badBytes;  // bytes the charset cannot read, or ""
  bool doubleByte;       // a lead byte can be cut short by the NUL
};

const ThroughCase kCases[] = {
    {"latin-1", CSID_8859_1, "latin_1", "Réunion à Genève, café crème ", "", false},
    {"koi8-r", CSID_KOI8R, "koi8_r", "Совещание в пятницу, повестка ", "", false},
    {"shift-jis", CSID_SJIS, "cp932", "会議の議事録 について 東京 ", "\x85\x40", true},
    {"euc-jp", CSID_EUCJP_JA, "euc_jp", "会議の議事録 について 東京 ", "\xFF", true},
    {"iso-2022-jp", CSID_ISO2022JP, "iso2022_jp", "会議の議事録 について 東京 ", "\x1B$(Q", false},
    {"cp949", CSID_KSC5601, "cp949", "회의록 안내 서울 본사 ", "\xFF", true},
    {"big5", CSID_BIG5, "big5", "會議記錄 通知 台北 ", "\xFF", true},
    {"gbk", CSID_GB, "gbk", "会议记录 通知 北京 ", "\xFF", true},
};

// A character none of the charsets holds (Thai ko kai).
const char kLacking[] = "\xE0\xB8\x81";
// Room that every text of the test fits.
constexpr std::uint32_t kEnough = 8192;
// Texts of a charset that make its tables' memos (the engine makes one
// after 2048 lookups) when translated once.
constexpr int kWarmRepeats = 120;

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Encode(const std::string& utf8, const char* codec) {
  const auto r = RunCodecOracle({"transcode", "utf_8", codec}, {ToBytes(utf8)});
  EXPECT_TRUE(r[0].has_value()) << codec;
  return r[0].value_or(Bytes{});
}

// One translation's outcome: status, length and the room's bytes with the
// canaries behind them.
struct Result {
  wpkSTRStatus status;
  std::uint32_t bytes;
  Bytes room;
  bool operator==(const Result&) const = default;
};

// For failure messages: the status, length and the room's bytes in hex.
void PrintTo(const Result& r, std::ostream* os) {
  *os << "status " << r.status << ", " << r.bytes << " bytes:";
  for (std::uint8_t b : r.room) {
    static const char kHex[] = "0123456789abcdef";
    *os << ' ' << kHex[b >> 4] << kHex[b & 15];
  }
}

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaries = 8;

// wpSTRCpyXlateThrough into room bytes.
Result Through(wpSTRSession dst, wpSTRSession mid, wpSTRSession src, const Bytes& text, std::uint32_t room) {
  Bytes out(room + kCanaries, kCanary);
  Bytes in(text);
  in.insert(in.end(), 2, 0);
  Result r{0, 0, {}};
  r.status = wpSTRCpyXlateThrough(dst, mid, src, reinterpret_cast<char*>(out.data()), room,
                                  reinterpret_cast<char*>(in.data()), &r.bytes);
  r.room = out;
  return r;
}

// The two translations through sessions of their own, opened for this text.
Result TwoCalls(CSID to, CSID from, const Bytes& text, std::uint32_t room) {
  wpSTRSession dst = 0, mid = 0, src = 0;
  EXPECT_EQ(wpSTROpenStrSession(&dst, -2, nullptr, to), 0u);
  EXPECT_EQ(wpSTROpenStrSession(&mid, -2, nullptr, CSID_UCS2), 0u);
  EXPECT_EQ(wpSTROpenStrSession(&src, -2, nullptr, from), 0u);
  Bytes in(text);
  in.insert(in.end(), 2, 0);
  Bytes ucs2(kEnough, 0);
  Bytes out(room + kCanaries, kCanary);
  Result r{0, 0, {}};
  wptSTRDetailStructTag d1{}, d2{};
  r.status = wpSTRnCpyXlateDefault(mid, src, reinterpret_cast<char*>(ucs2.data()), kEnough,
                                   reinterpret_cast<char*>(in.data()), kToNul, 0, kXlateTerminate, &d1);
  if (r.status == 0) {
    r.status = wpSTRnCpyXlateDefault(dst, mid, reinterpret_cast<char*>(out.data()), room,
                                     reinterpret_cast<char*>(ucs2.data()), kToNul, 0, kXlateTerminate, &d2);
    r.bytes = d2.outputBytes;
  }
  r.room = out;
  wpSTRCloseStrSession(dst);
  wpSTRCloseStrSession(mid);
  wpSTRCloseStrSession(src);
  return r;
}

// A text of one charset, in the charset (inbound) or in UTF-8 (outbound).
struct HeaderText {
  std::string what;
  std::size_t charset;  // index in kCases
  Bytes bytes;
  std::optional<Bytes> expected;  // Python's translation, where the text is valid
};

class XlateThroughTest : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    ucs2_ = Open(CSID_UCS2);
    utf8_ = Open(CSID_UTF8);
    for (const ThroughCase& c : kCases) native_.push_back(Open(c.charset));
  }

  // The texts of each charset: inbound in the charset, else in UTF-8.
  std::vector<HeaderText> Texts(bool inbound) {
    std::vector<HeaderText> texts;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      const ThroughCase& c = kCases[i];
      const std::string whole = std::string("Subject: ") + c.sample + c.sample + "end";
      auto add = [&](const std::string& what, const Bytes& bytes, std::optional<Bytes> expected) {
        texts.push_back({std::string(c.name) + ", " + what, i, bytes, std::move(expected)});
      };
      if (inbound) {
        const Bytes sample = Encode(c.sample, c.codec);
        add("whole", Encode(whole, c.codec), ToBytes(whole));
        add("ASCII", ToBytes("Re: plain words"), ToBytes("Re: plain words"));
        add("empty", {}, Bytes{});
        if (c.badBytes[0] != '\0') {
          Bytes bad = sample;
          bad.insert(bad.end(), c.badBytes, c.badBytes + std::strlen(c.badBytes));
          bad.insert(bad.end(), sample.begin(), sample.end());
          add("a sequence it cannot read", bad, std::nullopt);
        }
        if (c.doubleByte) {
          Bytes cut = sample;
          cut.push_back(*std::find_if(sample.begin(), sample.end(), [](std::uint8_t b) { return b >= 0x80; }));
          add("a lead byte cut short by the NUL", cut, std::nullopt);
        }
        if (c.charset == CSID_SJIS) {
          Bytes esc = sample;
          for (std::uint8_t b : {0x1B, 0x28, 0x42}) esc.push_back(b);  // ESC ( B
          esc.insert(esc.end(), sample.begin(), sample.end());
          add("an ISO-2022 escape", esc, std::nullopt);
        }
      } else {
        add("whole", ToBytes(whole), Encode(whole, c.codec));
        add("ASCII", ToBytes("Re: plain words"), ToBytes("Re: plain words"));
        add("empty", {}, Bytes{});
        add("a character it lacks", ToBytes(std::string(c.sample) + kLacking + c.sample), std::nullopt);
        add("UTF-8 cut short", ToBytes(std::string(c.sample) + "\xC3"), std::nullopt);
        add("a byte UTF-8 never holds", ToBytes(std::string(c.sample) + "\xFF" + c.sample), std::nullopt);
      }
    }
    return texts;
  }

  // Translates the text through the kept sessions in the room and expects
  // what the two translations through sessions of their own give.
  void Check(const HeaderText& t, bool inbound, std::uint32_t room, const std::string& when) {
    const CSID native = kCases[t.charset].charset;
    const wpSTRSession other = native_[t.charset];
    const Result got = inbound ? Through(utf8_, ucs2_, other, t.bytes, room) : Through(other, ucs2_, utf8_, t.bytes, room);
    const Result want = inbound ? TwoCalls(CSID_UTF8, native, t.bytes, room) : TwoCalls(native, CSID_UTF8, t.bytes, room);
    EXPECT_EQ(got, want) << t.what << ", room " << room << ", " << when;
    if (t.expected && room == kEnough) {
      EXPECT_EQ(got.status, 0u) << t.what;
      EXPECT_EQ(Bytes(got.room.begin(), got.room.begin() + got.bytes), *t.expected) << t.what << ", " << when;
    }
  }

  // Every text in every room, the charsets in turn, then in reverse.
  void Sweep(const std::vector<HeaderText>& texts, bool inbound, const std::string& when) {
    std::vector<const HeaderText*> order;
    for (const HeaderText& t : texts) order.push_back(&t);
    for (int pass = 0; pass < 2 && !HasFailure(); ++pass) {
      for (const HeaderText* t : order) {
        const std::uint32_t need = static_cast<std::uint32_t>(t->bytes.size()) * 4 + 4;
        for (std::uint32_t room = 0; room <= need && !HasFailure(); room += (room < 24 ? 1 : 7)) Check(*t, inbound, room, when);
        Check(*t, inbound, kEnough, when);
      }
      std::reverse(order.begin(), order.end());
    }
  }

  // Long texts in every charset, so that each table's memo is made.
  void Warm(bool inbound) {
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      std::string text;
      for (int k = 0; k < kWarmRepeats; ++k) text += kCases[i].sample;
      const Bytes bytes = inbound ? Encode(text, kCases[i].codec) : ToBytes(text);
      const Result r = inbound ? Through(utf8_, ucs2_, native_[i], bytes, 4 * kEnough)
                               : Through(native_[i], ucs2_, utf8_, bytes, 4 * kEnough);
      ASSERT_EQ(r.status, 0u) << kCases[i].name;
    }
  }

  wpSTRSession ucs2_ = 0, utf8_ = 0;
  std::vector<wpSTRSession> native_;
};

TEST_F(XlateThroughTest, HeaderStringsIntoUtf8AsTheTwoTranslationsInEveryRoom) {
  const std::vector<HeaderText> texts = Texts(true);
  Sweep(texts, true, "fresh sessions");
  Warm(true);
  Sweep(texts, true, "warm sessions");
}

TEST_F(XlateThroughTest, Utf8IntoHeaderCharsetsAsTheTwoTranslationsInEveryRoom) {
  const std::vector<HeaderText> texts = Texts(false);
  Sweep(texts, false, "fresh sessions");
  Warm(false);
  Sweep(texts, false, "warm sessions");
}

// Texts whose UCS-2 form is too long for the buffer on the stack take one
// on the heap, in both directions, the room short and enough.
TEST_F(XlateThroughTest, LongTextsAsTheTwoTranslations) {
  for (const bool inbound : {true, false}) {
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      std::string text;
      for (int k = 0; k < 40; ++k) text += kCases[i].sample;
      const HeaderText t{std::string(kCases[i].name) + (inbound ? " long, inbound" : " long, outbound"), i,
                         inbound ? Encode(text, kCases[i].codec) : ToBytes(text),
                         inbound ? ToBytes(text) : Encode(text, kCases[i].codec)};
      const std::uint32_t full = static_cast<std::uint32_t>(t.expected->size()) + 1;
      for (std::uint32_t room : {0u, 100u, full - 1, full, kEnough}) Check(t, inbound, room, "one after another");
    }
  }
}

// Orders in which a state kept from one string could show in the next: a
// Japanese string after a Korean one after one that did not fit, and two
// strings of one charset with the UCS-2 session's table changed between
// them by another translation, a Japanese string after a Shift-JIS text
// whose escape sequence switched its session to ASCII.
TEST_F(XlateThroughTest, NothingCarriesFromOneStringOrCharsetToTheNext) {
  const std::vector<HeaderText> texts = Texts(true);
  auto find = [&](const std::string& what) {
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const HeaderText& t) { return t.what == what; });
    EXPECT_NE(it, texts.end()) << what;
    return *it;
  };
  const HeaderText korean = find("cp949, whole"), korean_bad = find("cp949, a sequence it cannot read");
  const HeaderText shifted = find("shift-jis, an ISO-2022 escape");
  Warm(true);
  for (const char* japanese : {"euc-jp, whole", "iso-2022-jp, whole", "shift-jis, whole", "euc-jp, a lead byte cut short by the NUL"}) {
    const HeaderText jp = find(japanese);
    Check(korean, true, 5, "too small before a Korean string");
    Check(korean_bad, true, kEnough, "after one that did not fit");
    Check(jp, true, kEnough, "after a Korean string");
    Check(jp, true, 7, "after itself, too small");
    // Another table on the UCS-2 session between two strings of one charset.
    Bytes koi8 = Encode("Привет", "koi8_r");
    koi8.insert(koi8.end(), 2, 0);
    char ucs2[64];
    wptSTRDetailStructTag d{};
    ASSERT_EQ(wpSTRnCpyXlateDefault(ucs2_, Open(CSID_KOI8R), ucs2, sizeof ucs2, reinterpret_cast<char*>(koi8.data()),
                                    kToNul, 0, kXlateTerminate, &d),
              0u);
    Check(jp, true, kEnough, "after a table change between two strings of its charset");
    // A Shift-JIS text whose escape sequence designates ASCII reads the
    // rest as ASCII; the next text reads Shift-JIS again.
    Check(shifted, true, kEnough, "after a Japanese string");
    Check(jp, true, kEnough, "after a Shift-JIS text that designated ASCII");
  }
}

// Wrong arguments are refused, never followed.
TEST_F(XlateThroughTest, WrongArgumentsAreRefused) {
  char text[] = "abc";
  char out[16];
  std::uint32_t bytes = 7;
  EXPECT_EQ(wpSTRCpyXlateThrough(utf8_, ucs2_, native_[0], out, sizeof out, text, nullptr), wpkSTRFailure);
  EXPECT_EQ(wpSTRCpyXlateThrough(utf8_, ucs2_, native_[0], out, sizeof out, nullptr, &bytes), wpkSTRFailure);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(wpSTRCpyXlateThrough(utf8_, 0, native_[0], out, sizeof out, text, &bytes), wpkSTRFailure);
  // The middle session must be UCS-2.
  EXPECT_EQ(wpSTRCpyXlateThrough(utf8_, native_[1], native_[0], out, sizeof out, text, &bytes), wpkSTRFailure);
  EXPECT_EQ(wpSTRCpyXlateThrough(utf8_, ucs2_, native_[0], out, sizeof out, text, &bytes), 0u);
  EXPECT_EQ(std::string(out), "abc");
  EXPECT_EQ(bytes, 3u);
}

}  // namespace
