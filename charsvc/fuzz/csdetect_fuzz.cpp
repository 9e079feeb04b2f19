// libFuzzer target: charset detection on arbitrary bytes under every
// locale branch, and the display width of the same bytes as UCS-2 and
// KMBCS text.  Texts sit in buffers of exactly their size, so a read past
// the length (or past the terminator) shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "csdetect.h"
#include "cslookup.h"
#include "cssession.h"
#include "cswidth.h"
#include "fuzz_tables.h"

namespace {

struct Locale {
  std::uint32_t country;
  const char* language;
};
constexpr Locale kLocales[] = {{886, nullptr}, {82, nullptr}, {86, nullptr}, {81, nullptr},
                               {0, "zh"},      {0, "ko"},     {7, "ru"},     {1, "en"}};

bool known_result(std::uint32_t cs) {
  for (std::uint32_t known : {CSID_ASCII, CSID_EUCTW, CSID_BIG5, CSID_ISO2022KR, CSID_KSC5601, CSID_GB, CSID_ISO2022JP,
                              CSID_SJIS, CSID_EUCJP})
    if (cs == known) return true;
  return false;
}

// A UCS-2 session and KMBCS sessions whose bare bytes are of group 1 and
// of the Japanese double-byte group.
wpSTRSession g_ucs2 = 0, g_kmbcs = 0, g_kmbcsJapanese = 0;

// The sessions, over a table library (the widths need no table, but a
// session needs a library).
bool set_up() {
  FuzzWithPropertyLibrary("csdetect_fuzz", [] {
    if (wpSTROpenStrSession(&g_ucs2, -2, nullptr, CSID_UCS2) != 0 ||
        wpSTROpenStrSession(&g_kmbcs, -2, nullptr, CSID_KMBCS) != 0 ||
        wpSTROpenStrSession(&g_kmbcsJapanese, -2, nullptr, CSID_KMBCS) != 0 ||
        KNL_set_info_charset(KNL_session(g_kmbcsJapanese), CSID_KMBCS, 0x10) != 0)
      std::abort();
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size < 1) return 0;
  const Locale& where = kLocales[data[0] % std::size(kLocales)];
  std::vector<char> text(data + 1, data + size);
  const auto length = static_cast<std::uint32_t>(text.size());
  std::uint32_t cs = 0;
  const std::uint32_t* country = where.country ? &where.country : nullptr;
  if (wpSTRGetCharSetFromText(text.data(), length, country, where.language, &cs) != 0 || !known_result(cs))
    std::abort();
  if (TwCharSetFromText(text.data(), length, &cs) != 0 || (cs != CSID_ASCII && cs != CSID_BIG5 && cs != CSID_EUCTW)) std::abort();

  // Width of the whole text, terminated as each session needs.
  std::vector<char> bytes(text);
  bytes.push_back(0);
  std::uint32_t columns = 0;
  const wpSTRSession kmbcs = data[0] & 0x80 ? g_kmbcsJapanese : g_kmbcs;
  if (wpSTRGetTextWidth(kmbcs, bytes.data(), kWidthWholeText, &columns) != 0 || columns > 2 * length) std::abort();
  std::vector<char> units(text.begin(), text.begin() + (text.size() & ~std::size_t{1}));
  units.push_back(0);
  units.push_back(0);
  if (wpSTRGetTextWidth(g_ucs2, units.data(), kWidthWholeText, &columns) != 0 || columns > length) std::abort();
  return 0;
}
