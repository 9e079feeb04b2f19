// Test fixture of the comparisons: sessions over the table library the
// build writes, texts as exact-size heap copies (so that a read past a
// terminator shows under AddressSanitizer), and wpSTRnEqual / wpSTRnCmp
// called on them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cscompare.h"
#include "xlate_fixture.h"

class CollateTest : public XlateTest {
 public:
  struct Outcome {
    wpkSTRStatus status;
    std::int16_t result;
    bool operator==(const Outcome&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{status " << std::hex << o.status << std::dec << ", result " << o.result << "}";
  }

 protected:
  // An exact-size heap copy of a text.
  static std::unique_ptr<char[]> Copy(const Bytes& text) {
    std::unique_ptr<char[]> p(new char[text.empty() ? 1 : text.size()]);
    if (!text.empty()) std::memcpy(p.get(), text.data(), text.size());
    return p;
  }
  static Outcome Equal(wpSTRSession s, const Bytes& a, const Bytes& b, std::uint16_t flags = 0,
                       std::uint32_t n = kEqualWhole) {
    auto ca = Copy(a), cb = Copy(b);
    Outcome o{0, 99};
    o.status = wpSTRnEqual(s, ca.get(), cb.get(), flags, n, &o.result);
    return o;
  }
  static Outcome Cmp(wpSTRSession s, const Bytes& a, const Bytes& b, std::int32_t n = kCmpWhole) {
    auto ca = Copy(a), cb = Copy(b);
    Outcome o{0, 99};
    o.status = wpSTRnCmp(s, ca.get(), cb.get(), n, &o.result);
    return o;
  }
  // Terminated UCS-2 text of a UTF-16 string, and terminated bytes.
  static Bytes U(std::u16string_view text) {
    Bytes b;
    for (char16_t c : text) b.push_back(std::uint8_t(c)), b.push_back(std::uint8_t(c >> 8));
    b.push_back(0), b.push_back(0);
    return b;
  }
  static Bytes T(std::string_view text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
  }
  // Text of a UCS-2 session translated into another session's charset.
  Bytes Translate(wpSTRSession to, wpSTRSession from, const Bytes& text) {
    Bytes out = Whole(to, from, text);
    out.push_back(0);
    return out;
  }
};
