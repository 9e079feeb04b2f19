// libFuzzer target: collation of two arbitrary texts in sessions of every
// kind over the table library the build writes (UCS-2 with the generic,
// the Japanese fallback and the Korean tables, KMBCS, Thai in UCS-2, KMBCS and TIS-620, and a
// byte session), under arbitrary flags.  Texts sit in buffers of exactly
// their size; a comparison must not fail, and swapping the texts must
// reverse its result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cscollversion.h"
#include "cscompare.h"
#include "cssession.h"
#include "cstlb.h"

namespace {

struct SessionKind {
  CSID charset;
  const char* ctryLang;
  bool koreanTables;
};
constexpr SessionKind kKinds[] = {{CSID_UCS2, nullptr, false}, {CSID_UCS2, "JPja", false}, {CSID_UCS2, "KRko", true},
                                  {CSID_KMBCS, nullptr, false}, {CSID_KMBCS, "THth", false}, {CSID_UCS2, "THth", false},
                                  {CSID_TIS620, "THth", false},        {CSID_8859_1, nullptr, false}};
wpSTRSession g_sessions[std::size(kKinds)];

// The table library beside the programs: MAILRELAY_BIN, else ../bin from
// the tests' directory.
bool set_up() {
  const char* bin = std::getenv("MAILRELAY_BIN");
  static const std::string path = std::string(bin ? bin : "../bin") + "/krvcsx13.tlb";
  const char* names[] = {path.c_str(), nullptr};
  wpSTRSetTLBPath(names, kTLBSearchUserOnly);
  const wptSTRCollTableVersionTag korean{2, 0, 0, 0, {'K', 'R'}, {'k', 'o'}};
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (wpSTROpenStrSession(&g_sessions[i], -2, kKinds[i].ctryLang, kKinds[i].charset) != 0) std::abort();
    if (kKinds[i].koreanTables && wpSTRLoadCollation(g_sessions[i], &korean, 0) != 0) std::abort();
  }
  return true;
}

// A text of the session's kind: its bytes, terminated, in an exact-size
// buffer.
std::vector<char> text(const std::uint8_t* data, std::size_t size, bool ucs2) {
  std::vector<char> t(data, data + size);
  if (ucs2 && t.size() % 2) t.pop_back();
  t.push_back(0);
  if (ucs2) t.push_back(0);
  t.shrink_to_fit();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size < 4) return 0;
  const std::size_t which = data[0] % std::size(kKinds);
  // Counted comparisons read as far as the count: they stay uncounted here.
  const std::uint16_t flags = static_cast<std::uint16_t>((data[1] | (data[2] << 8)) & ~kCollCounted);
  const std::size_t split = 4 + (size - 4) * data[3] / 256;
  const bool ucs2 = kKinds[which].charset == CSID_UCS2;
  const std::vector<char> a = text(data + 4, split - 4, ucs2), b = text(data + split, size - split, ucs2);
  const wpSTRSession s = g_sessions[which];
  std::int16_t ab = 0, ba = 0;
  if (wpSTREqual(s, a.data(), b.data(), flags, &ab) != 0 || wpSTREqual(s, b.data(), a.data(), flags, &ba) != 0)
    std::abort();
  if (ab < -1 || ab > 1) std::abort();
  if (ab != -ba) std::abort();
  std::int16_t cmp = 0;
  if (wpSTRCmp(s, a.data(), b.data(), &cmp) != 0) std::abort();
  return 0;
}
