// libFuzzer target: line breaking, word and sentence movement and the
// searches on arbitrary text of every kind of session (the first byte picks
// the session, the second a window).  Every result must lie between the
// start and the terminator, every search must end, and nothing may be read
// outside the text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cslinebrk.h"
#include "cssearch.h"
#include "cssentence.h"
#include "cssession.h"
#include "cstext.h"
#include "cstlb.h"
#include "csword.h"
#include "../tests/tlb_writer.h"

namespace {

constexpr CSID kCharsets[] = {CSID_UCS2, CSID_KMBCS, CSID_SJIS, CSID_8859_1};
wpSTRSession g_sessions[std::size(kCharsets)];
// Most searches run over one text: one per character and a few more.
constexpr std::size_t kMaxSteps = 5000;

tlbw::Table props(CSID charset, std::vector<tlbw::Subtable> ranges) {
  tlbw::Table t;
  t.cls = 13;
  t.charset = charset;
  t.desc.outputKind = 0x82;
  t.desc.action = 2;
  t.desc.subtables = std::move(ranges);
  return t;
}

// Properties of every class the searches tell apart: letters, digits,
// spaces, opening and closing punctuation, other punctuation, none.
bool set_up() {
  using tlbw::le16;
  using tlbw::range_value;
  const std::vector<tlbw::Subtable> ucs2 = {
      range_value(0x82, 0x20, 0x20, le16(16)),     range_value(0x82, 0x28, 0x28, le16(10)),
      range_value(0x82, 0x29, 0x29, le16(11)),     range_value(0x82, 0x21, 0x2F, le16(5)),
      range_value(0x82, 0x30, 0x39, le16(7)),      range_value(0x82, 0x41, 0x5A, le16(1)),
      range_value(0x82, 0x61, 0x7A, le16(2)),      range_value(0x82, 0x80, 0x2FFF, le16(2)),
      range_value(0x82, 0x3000, 0x3000, le16(16)), range_value(0x82, 0x3001, 0x3003, le16(5)),
      range_value(0x82, 0x3008, 0x3011, le16(10)), range_value(0x82, 0xFF01, 0xFF5E, le16(11)),
  };
  const std::vector<tlbw::Subtable> bytes = {
      range_value(0x82, 0x09, 0x09, le16(0x1000)), range_value(0x82, 0x80, 0xBF, le16(0x4000)),
      range_value(0x82, 0xC0, 0xFF, le16(0x1000)), range_value(0x82, 0x0100, 0x7FFF, le16(0x200)),
      range_value(0x82, 0x8000, 0xFFFF, le16(0x10)), range_value(0x82, 0x100000, 0x13FFFF, le16(0x400)),
  };
  std::string path = "/tmp/textnav_fuzz_" + std::to_string(getpid()) + ".tlb";
  tlbw::write_file(path, tlbw::build({props(CSID_UCS2, ucs2), props(CSID_KMBCS, bytes), props(CSID_SJIS, bytes),
                                      props(CSID_8859_1, bytes)}));
  const char* names[] = {path.c_str(), nullptr};
  wpSTRSetTLBPath(names, kTLBSearchUserOnly);
  for (std::size_t i = 0; i < std::size(kCharsets); ++i)
    if (wpSTROpenStrSession(&g_sessions[i], -2, nullptr, kCharsets[i]) != 0) std::abort();
  unlink(path.c_str());
  return true;
}

struct Bounds {
  const char* start;
  const char* end;  // the terminator
  void check(const char* p) const {
    if (p < start || p > end) std::abort();
  }
};

// Calls search from every result of the one before, as a caller walks a
// text; a found place must not lie before the last.  A line break at white
// space stays there: the caller steps over the white space.
template <typename Search>
void walk(wpSTRSession s, const Bounds& b, Search search) {
  const char* p = b.start;
  for (std::size_t i = 0; i < kMaxSteps; ++i) {
    const char* before = p;
    const wpkSTRStatus st = search(&p);
    b.check(p);
    if (st != 0 || p == b.end) return;
    if (p < before) std::abort();
    if (p == before) wpSTRNext(s, &p);
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size < 2) return 0;
  const std::size_t which = data[0] % std::size(kCharsets);
  const std::uint32_t window = data[1];
  const wpSTRSession s = g_sessions[which];
  const bool ucs2 = kCharsets[which] == CSID_UCS2;
  const std::size_t unit = ucs2 ? 2 : 1;
  std::vector<char> text(data + 2, data + size);
  if (ucs2 && text.size() % 2) text.pop_back();
  text.push_back(0);
  if (ucs2) text.push_back(0);
  text.shrink_to_fit();
  std::uint32_t bytes = 0, chars = 0;
  wpSTRLenBytes(s, text.data(), &bytes);
  wpSTRLen(s, text.data(), &chars);
  const Bounds b{text.data(), text.data() + bytes - unit};

  walk(s, b, [&](const char** p) { return wpSTRLineBrk(s, p); });
  walk(s, b, [&](const char** p) { return wpSTRnLineBrkExt(s, p, window); });
  walk(s, b, [&](const char** p) { return wpSTRNextWord(s, p); });
  walk(s, b, [&](const char** p) { return wpSTRnNextWordExt(s, p, window); });
  walk(s, b, [&](const char** p) { return wpSTRnNextSentence(s, p, kSentenceWhole, 0); });
  // Counted: the window, within what is left of the text.
  const std::uint32_t counted = window < chars ? window : chars;
  walk(s, b, [&](const char** p) {
    std::uint32_t left = 0;
    wpSTRLen(s, *p, &left);
    return wpSTRnNextSentence(s, p, window < left ? window : left, kSentenceCounted);
  });
  for (std::uint32_t n : {kSentenceWhole, counted, window}) {
    const char* p = b.start;
    wpSTRnEndOfSentence(s, &p, n, n == counted ? kSentenceCounted : 0);
    b.check(p);
  }
  // Back by word from the end to the start.
  const char* p = b.end;
  for (std::size_t i = 0; i < kMaxSteps && wpSTRPrevWord(s, &p, b.start) == 0; ++i) b.check(p);
  b.check(p);

  // The searches, with the text's last character as the character and the
  // set, and its tokens.
  if (bytes > unit) {
    const char* last = b.end - unit;
    const char* q = b.start;
    wpSTRChr(s, &q, last);
    if (q) b.check(q);
    q = b.start;
    wpSTRrChr(s, &q, last);
    if (q) b.check(q);
    q = b.start;
    wpSTRStr(s, &q, last);
    if (q) b.check(q);
    std::vector<char> copy(text);
    const char delimiters[4] = {' ', 0, 0, 0};
    char* t = copy.data();
    for (std::size_t i = 0; i < kMaxSteps && wpSTRTok(s, &t, delimiters) == 0; ++i) t = nullptr;
  }
  return 0;
}
