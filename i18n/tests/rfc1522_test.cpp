// Encoded words: the B and Q encodings and their decoding, the decoding of
// the encoded words of a header run (the examples of RFC 2047 section 8
// and the rules on white space between words), and both directions
// against Python's email package.  The words are converted by a small
// converter of the test: ISO-8859-1 to UTF-8, UTF-8 and US-ASCII as they
// are, any other charset refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "i18n_rfc1522.h"
#include "mtai18n.h"
#include "oracle_util.h"
#include "ostext.h"

namespace {

using i18ntest::Hex;
using i18ntest::Unhex;

int TestConverter(void*, const char* charset, const std::uint8_t* bytes, std::uint32_t n, char** out,
                  std::uint32_t* outLength) {
  std::string text;
  if (OSEqualNoCase(charset, "iso-8859-1")) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (bytes[i] < 0x80) {
        text += static_cast<char>(bytes[i]);
      } else {
        text += static_cast<char>(0xC0 | (bytes[i] >> 6));
        text += static_cast<char>(0x80 | (bytes[i] & 0x3F));
      }
    }
  } else if (OSEqualNoCase(charset, "utf-8") || OSEqualNoCase(charset, "us-ascii") ||
             OSEqualNoCase(charset, "iso-8859-2")) {
    text.assign(reinterpret_cast<const char*>(bytes), n);
  } else {
    return MTAi18nE_CharsetUnsupported;
  }
  *out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(*out, text.c_str(), text.size() + 1);
  *outLength = static_cast<std::uint32_t>(text.size());
  return MTAi18nE_Success;
}

std::string Decode(const std::string& raw) {
  I18nBuffer out;
  EXPECT_EQ(I18nDecodeEncodedWords(raw.data(), static_cast<std::uint32_t>(raw.size()), TestConverter, nullptr, out),
            MTAi18nE_Success);
  return std::string(out.data() ? out.data() : "", out.length());
}

std::string B64(const std::string& s) {
  I18nBuffer out;
  EXPECT_TRUE(I18nBase64Encode(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::uint32_t>(s.size()),
                               out));
  return std::string(out.data() ? out.data() : "", out.length());
}

std::string Q(const std::string& s) {
  I18nBuffer out;
  EXPECT_TRUE(I18nQEncode(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::uint32_t>(s.size()), out));
  return std::string(out.data() ? out.data() : "", out.length());
}

}  // namespace

TEST(EncodedWords, Base64RoundTrips) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(B64(c.bytes), c.text);
    I18nBuffer back;
    ASSERT_EQ(I18nBase64Decode(c.text.data(), static_cast<std::uint32_t>(c.text.size()), back), MTAi18nE_Success);
    EXPECT_EQ(std::string(back.data() ? back.data() : "", back.length()), c.bytes) << c.text;
  }
}

TEST(EncodedWords, Base64DecodingIsLenientButStopsAt8BitAndNul) {
  const struct {
    std::string text;
    int code;
    std::string bytes;
  } cases[] = {
      {"Zm9v", MTAi18nE_Success, "foo"},
      {"Zm9", MTAi18nE_Success, "fo@"},         // short final group: zero bits
      {"Zg==", MTAi18nE_Success, "f"},          // padding: zero bits, cut at the NUL
      {"Zm 9v", MTAi18nE_Success, "f`=\xbc"},   // a blank counts as zero bits
      {"AAAAZm9v", MTAi18nE_Success, ""},       // ends at the first NUL
      {"Zm\xc3\xa9v", MTAi18nE_Syntax, ""},     // a character of 128 or more
  };
  for (const auto& c : cases) {
    I18nBuffer out;
    EXPECT_EQ(I18nBase64Decode(c.text.data(), static_cast<std::uint32_t>(c.text.size()), out), c.code) << c.text;
    EXPECT_EQ(std::string(out.data() ? out.data() : "", out.length()), c.bytes) << c.text;
  }
}

TEST(EncodedWords, QEncodingLeavesNoControlByteRaw) {
  EXPECT_EQ(Q("a b=c_d?e"), "a_b=3Dc=5Fd=3Fe");
  EXPECT_EQ(Q("\xe9\x7f\t"), "=E9=7F=09");
  // CR, LF and BS would break the header open: they are encoded too.
  EXPECT_EQ(Q("x\r\nBcc: y\b"), "x=0D=0ABcc:_y=08");
  for (int c = 0; c < 256; ++c) {
    const std::string q = Q(std::string(1, static_cast<char>(c)));
    for (unsigned char e : q) EXPECT_TRUE(e > 0x20 && e < 0x7F) << c;
  }
}

TEST(EncodedWords, QDecoding) {
  const struct {
    std::string text, bytes;
  } cases[] = {{"a_b", "a b"}, {"=e9=E9", "\xe9\xe9"}, {"=4", "=4"}, {"=zz", "=zz"}, {"a=00b", std::string("a\0b", 3)}, {"=", "="}};
  for (const auto& c : cases) {
    I18nBuffer out;
    ASSERT_EQ(I18nQDecode(c.text.data(), static_cast<std::uint32_t>(c.text.size()), out), MTAi18nE_Success);
    EXPECT_EQ(std::string(out.data() ? out.data() : "", out.length()), c.bytes) << c.text;
  }
}

TEST(EncodedWords, MadeWords) {
  const std::string bytes = "caf\xe9";
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  I18nBuffer out;
  EXPECT_EQ(I18nAppendEncodedWord("iso-8859-1", MTAi18nEQP, b, 4, out), MTAi18nE_Success);
  EXPECT_EQ(I18nAppendEncodedWord("iso-8859-1", MTAi18nEBASE64, b, 4, out), MTAi18nE_Success);
  EXPECT_EQ(std::string(out.data()), "=?iso-8859-1?Q?caf=E9?==?iso-8859-1?B?Y2Fm6Q==?=");
  EXPECT_EQ(I18nAppendEncodedWord("iso-8859-1", MTAi18nENONE, b, 4, out), MTAi18nE_Unsupported);
  EXPECT_EQ(I18nAppendEncodedWord("iso-8859-1", MTAi18nEUUENCODE, b, 4, out), MTAi18nE_Unsupported);
}

TEST(EncodedWords, Rfc2047Examples) {
  const struct {
    std::string raw, text;
  } cases[] = {
      {"(=?ISO-8859-1?Q?a?=)", "(a)"},
      {"(=?ISO-8859-1?Q?a?= b)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)", "(ab)"},
      {"(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
      {"(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
      {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
      {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>", "Keld J\xc3\xb8rn Simonsen <keld@dkuug.dk>"},
      {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "Andr\xc3\xa9 Pirard <PIRARD@vm1.ulg.ac.be>"},
      {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n    =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
       "If you can read this you understand the example."},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.raw), c.text) << c.raw;
}

TEST(EncodedWords, WhatIsNotADecodableWordStaysText) {
  const struct {
    std::string raw, text;
  } cases[] = {
      {"Re: =?ISO-8859-1?Q?=E9t=E9?=", "Re: \xc3\xa9t\xc3\xa9"},            // the blank after the colon stays
      {"=?x-unknown?Q?abc?= =?utf-8?Q?d?=", "=?x-unknown?Q?abc?= d"},         // unknown charset
      {"=?utf-8?Q?a?= =?x-unknown?Q?b?= =?utf-8?Q?c?=", "a =?x-unknown?Q?b?= c"},
      {"=?ISO-8859-1?X?abc?=", "=?ISO-8859-1?X?abc?="},                     // neither B nor Q
      {"=?utf-8?B?Zm\xc3\xa9?=", "=?utf-8?B?Zm\xc3\xa9?="},                 // 8-bit inside base64
      {"=?utf-8?Q?abc", "=?utf-8?Q?abc"},                                   // not closed
      {"=?utf-8?Q?abc?", "=?utf-8?Q?abc?"},
      {"=?", "=?"},
      {"=?utf-8?", "=?utf-8?"},
      {"a =?utf-8?q?b?=c =?utf-8?q?d?=", "a bc d"},                        // text between words stays
      {"=?=?utf-8?q?x?=", "=?x"},
      // A NUL cannot be carried in the text: a Q word that spells one out
      // stays as it is, nothing after it lost; base64 ends at the NUL.
      {"=?utf-8?Q?a=00b?= c", "=?utf-8?Q?a=00b?= c"},
      {"=?utf-8?q?x?= =?utf-8?Q?=00?= =?utf-8?q?y?=", "x =?utf-8?Q?=00?= y"},
      {"=?utf-8?B?YQBi?= c", "a c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.raw), c.text) << c.raw;
}

TEST(EncodedWords, PythonDecodesWhatWeEncode) {
  std::mt19937 rng(1522);
  const std::string alphabet = std::string("abc XYZ=?_\t-.()\"") + "\xe9\xf6\xfc\xdf\xa0\xff";
  std::ostringstream cases;
  for (int i = 0; i < 300; ++i) {
    std::string latin1;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) latin1 += alphabet[rng() % alphabet.size()];
    const bool base64 = i % 2 == 0;
    I18nBuffer word;
    ASSERT_EQ(I18nAppendEncodedWord("iso-8859-1", base64 ? MTAi18nEBASE64 : MTAi18nEQP,
                                    reinterpret_cast<const std::uint8_t*>(latin1.data()),
                                    static_cast<std::uint32_t>(latin1.size()), word),
              MTAi18nE_Success);
    std::string utf8;
    for (unsigned char c : latin1) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    // Python drops an empty word and the blank behind it; so does a reader.
    cases << Hex(std::string(word.data(), word.length())) << "\t" << Hex(utf8) << "\n";
  }
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "decode", cases.str());
  EXPECT_TRUE(v.passed) << v.output;
}

TEST(EncodedWords, WeDecodeWhatPythonEncodes) {
  std::mt19937 rng(2047);
  const char* pieces[] = {"h\xc3\xa9llo", " ", "w\xc3\xb6rld", "=", "?", "_", "\t", "abc", "\xc3\xbf", "x y z"};
  struct Case {
    std::string charset, enc, text;
  };
  std::vector<Case> list;
  std::ostringstream cases;
  for (int i = 0; i < 200; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    Case c{i % 3 == 0 ? "utf-8" : "iso-8859-1", i % 2 == 0 ? "B" : "Q", text};
    cases << c.charset << "\t" << c.enc << "\t" << Hex(c.text) << "\n";
    list.push_back(c);
  }
  const auto v = i18ntest::RunOracleScript("header_oracle.py", "encode", cases.str());
  ASSERT_TRUE(v.passed) << v.output;
  std::istringstream lines(v.output);
  std::string line;
  for (const Case& c : list) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::string header = Unhex(line);
    EXPECT_EQ(Decode(header), c.text) << header;
  }
}
