// Test fixture of the search, break and formatting functions: sessions of
// each kind (UCS-2, KMBCS, Shift-JIS as the double-byte kind, Latin-1 as
// the single-byte kind) over the table library the build writes, and texts
// held in heap buffers of exactly their size, so that a read past the
// terminator or before the start shows under AddressSanitizer.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "cskind.h"
#include "cstext.h"
#include "xlate_fixture.h"

// A heap copy of exactly a text's bytes, its terminator included.
struct ExactText {
  ExactText(const std::vector<std::uint8_t>& b) : data(new char[b.size()]), size(b.size()) {
    std::memcpy(data.get(), b.data(), b.size());
  }
  char* at(std::size_t i) const { return data.get() + i; }
  std::unique_ptr<char[]> data;
  std::size_t size;
};

class NavTest : public XlateTest {
 protected:
  struct Kind {
    const char* name;
    CSID charset;
  };
  static constexpr Kind kKinds[] = {{"UCS-2", CSID_UCS2}, {"KMBCS", CSID_KMBCS}, {"DBCS", CSID_SJIS},
                                    {"SBCS", CSID_8859_1}};

  void SetUp() override {
    XlateTest::SetUp();
    u_ = Open(CSID_UCS2);
    k_ = Open(CSID_KMBCS);
    d_ = Open(CSID_SJIS);
    s_ = Open(CSID_8859_1);
  }
  wpSTRSession Session(CSID cs) {
    switch (cs) {
      case CSID_UCS2: return u_;
      case CSID_KMBCS: return k_;
      case CSID_SJIS: return d_;
      default: return s_;
    }
  }
  // The text in the session's charset, terminated: UCS-2 units, or the
  // translation of them into the session's charset.
  ExactText Make(wpSTRSession s, const std::u16string& text) {
    Bytes units;
    for (char16_t c : text) {
      units.push_back(static_cast<std::uint8_t>(c & 0xFF));
      units.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (s == u_) {
      units.push_back(0);
      units.push_back(0);
      return ExactText(units);
    }
    Bytes b = Whole(s, u_, units);
    b.push_back(0);
    return ExactText(b);
  }
  // Byte offset of the i-th character of a text.
  std::ptrdiff_t Offset(wpSTRSession s, const ExactText& t, std::size_t chars) {
    const char* p = t.at(0);
    for (std::size_t i = 0; i < chars; ++i) wpSTRNext(s, &p);
    return p - t.at(0);
  }
  // Character index of a position in a text (kBefore before its start).
  static constexpr std::size_t kBefore = ~std::size_t(0);
  std::size_t Index(wpSTRSession s, const ExactText& t, const char* p) {
    if (p < t.at(0)) return kBefore;
    std::size_t i = 0;
    for (const char* q = t.at(0); q < p; ++i) {
      const char* before = q;
      wpSTRNext(s, &q);
      if (q == before) return i + (p - q) * 1000;  // past the terminator: shows as a huge index
    }
    return i;
  }

  wpSTRSession u_ = 0, k_ = 0, d_ = 0, s_ = 0;
};
