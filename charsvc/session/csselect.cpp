// Table selection over the header list (see csselect.h).
#include "csselect.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "cstlb.h"
#include "tlb_format.h"

namespace {

// Narrows a packed array of fixed-size table headers to a null-ended list of pointers into that
// array. A header has to pass class, revision, locale and charset tests; then specific locale
// matches push out generic tables, and last the highest revision is picked if asked for. The later
// filters work in place on the caller's list, which is possible because the write index never
// passes the read index. Translation tables go through the same search and are then narrowed to a
// charset pair. Nothing is kept between calls, and the header bytes must outlive the pointers
// handed out.
bool is_any(const char* code) { return !code || (code[0] == '*' && code[1] == '*'); }

bool same_code(const char* entry, const char* code) { return entry[0] == code[0] && entry[1] == code[1]; }

// Calls f(i, entry) for each 2-character entry of a 3-character-entry list.
template <typename F>
void for_entries(const char* list, F f) {
  // A list ends at its fixed size or at the first entry with a zero in either character, so a
  // completely filled list needs no terminator.
  for (std::size_t i = 0; i + 1 < tlb::kLocaleListSize; i += tlb::kLocaleEntrySize) {
    if (list[i] == 0 || list[i + 1] == 0) return;
    f(i / tlb::kLocaleEntrySize, list + i);
  }
}

// Country and language match of one header; *specific set when some
// position matched with neither entry "**".
bool locale_matches(const std::uint8_t* hdr, const char* country, const char* language, bool* specific) {
  const char* countries = reinterpret_cast<const char*>(hdr + tlb::kHdrCountries);
  const char* languages = reinterpret_cast<const char*>(hdr + tlb::kHdrLanguages);
  const bool anyCountry = is_any(country), anyLanguage = is_any(language);
  *specific = false;
  // With no locale asked for, each header matches but none counts as specific, so the generic
  // tables are not pushed out later.
  if (anyCountry && anyLanguage) return true;
  // With only one side given, a listed code is enough at whatever position it stands; the pairing
  // of the two lists is not looked at.
  if (anyCountry && KNLINT_list_holds(languages, language)) return true;
  if (anyLanguage && KNLINT_list_holds(countries, country)) return true;
  bool match = false;
  // When one side is open and the other was not found in its list, "**" stands in for the open
  // side, so only a position holding "**" in both lists can still match.
  const char* c = anyCountry ? "**" : country;
  const char* l = anyLanguage ? "**" : language;
  // Entries are paired by position: countries US, CA with languages en, fr accept CA with fr but
  // not CA with en.
  for_entries(countries, [&](std::size_t i, const char* ce) {
    const char* le = languages + i * tlb::kLocaleEntrySize;
    if (le[0] == 0 || le[1] == 0) return;
    const bool cOk = is_any(ce) || same_code(ce, c);
    const bool lOk = is_any(le) || same_code(le, l);
    if (cOk && lOk) {
      match = true;
      if (!is_any(ce) && !is_any(le)) *specific = true;
    }
  });
  return match;
}

bool generic_header(const std::uint8_t* hdr) {
  // The two "**" may stand at different positions; a table can be generic and still list
  // particular locales.
  return KNLINT_list_holds(reinterpret_cast<const char*>(hdr + tlb::kHdrCountries), "**") &&
         KNLINT_list_holds(reinterpret_cast<const char*>(hdr + tlb::kHdrLanguages), "**");
}

}  // namespace

bool KNLINT_list_holds(const char* list, const char* code) {
  bool found = false;
  for_entries(list, [&](std::size_t, const char* e) { found = found || same_code(e, code); });
  return found;
}

// The order of the filters matters: specific matches are preferred before revisions are compared,
// so a specific table of revision 3 wins over a generic one of revision 5.
wpkSTRStatus KNL_find_tables(const std::uint8_t* headers, std::uint16_t headerSize, std::uint16_t count, int cls,
                             std::int32_t charset, std::uint16_t revision, const char* country, const char* language,
                             const std::uint8_t** candidates) {
  std::size_t n = 0;
  candidates[0] = nullptr;
  // Which candidates matched specifically: one bit each, on the stack.
  std::uint64_t specific[(0x10000 + 63) / 64] = {};
  bool anySpecific = false;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* hdr = headers + std::size_t(i) * headerSize;
    if (!tlb::is_magic(tlb::tlb_get_u16(hdr + tlb::kHdrMagic))) {
      // The list is closed even on this error, but it holds only the headers accepted before the
      // bad one, so the status must be looked at first.
      candidates[n] = nullptr;
      return wpkSTRBadMagic;
    }
    if (tlb::tlb_get_u16(hdr + tlb::kHdrClass) != cls) continue;
    const std::uint16_t rev = tlb::tlb_get_u16(hdr + tlb::kHdrRevision);
    if (revision != kFindAnyRevision && revision != kFindHighestRevision && revision != rev) continue;
    bool isSpecific = false;
    if (!locale_matches(hdr, country, language, &isSpecific)) continue;
    const CSID hc = tlb::tlb_get_u16(hdr + tlb::kHdrCharset);
    // A header made for CSID_ANY suits whatever charset is asked for; the second charset counts
    // only for translation tables.
    const bool charsetOk = charset == kFindAnyCharset || hc == CSID_ANY || hc == charset ||
                           (cls == tlb::kClassXlate && tlb::tlb_get_u16(hdr + tlb::kHdrSecondCharset) == charset);
    if (!charsetOk) continue;
    // The bit is numbered by candidate, not by header, so it must be set before n advances:
    // candidate 70 is bit 6 of word 1.
    if (isSpecific) specific[n / 64] |= std::uint64_t(1) << (n % 64);
    candidates[n++] = hdr;
    anySpecific = anySpecific || isSpecific;
  }
  candidates[n] = nullptr;
  // A specific match wins over the generic tables.  A table that itself
  // matched specifically stays, even when its lists also hold "**".
  if (anySpecific) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
      if ((specific[i / 64] >> (i % 64) & 1) || !generic_header(candidates[i])) candidates[k++] = candidates[i];
    n = k;
    candidates[n] = nullptr;
  }
  if (revision == kFindHighestRevision && n > 0) {
    std::uint16_t best = 0;
    // Tables that share the highest revision all stay, in file order, so more than one may be
    // left.
    for (std::size_t i = 0; i < n; ++i) best = std::max(best, tlb::tlb_get_u16(candidates[i] + tlb::kHdrRevision));
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (tlb::tlb_get_u16(candidates[i] + tlb::kHdrRevision) == best) candidates[k++] = candidates[i];
    n = k;
    candidates[n] = nullptr;
  }
  return n > 0 ? wpkSTRSuccess : wpkSTRNoFile;
}

wpkSTRStatus KNL_find_xlate_tables(const std::uint8_t* headers, std::uint16_t headerSize, std::uint16_t count,
                                   CSID a, CSID b, std::uint16_t revision, const char* country, const char* language,
                                   const std::uint8_t** candidates) {
  // The revision filter runs here, before the pair is looked at, so the highest revision is taken
  // over the translation tables of the locale and not per pair.
  wpkSTRStatus st = KNL_find_tables(headers, headerSize, count, tlb::kClassXlate, kFindAnyCharset, revision, country,
                                    language, candidates);
  if (st != wpkSTRSuccess) return st;
  std::size_t k = 0;
  for (std::size_t i = 0; candidates[i]; ++i) {
    const CSID first = tlb::tlb_get_u16(candidates[i] + tlb::kHdrCharset);
    const CSID second = tlb::tlb_get_u16(candidates[i] + tlb::kHdrSecondCharset);
    // Both orders pass, and so does a table that names one charset of the pair twice.
    if ((first == a || first == b) && (second == a || second == b)) candidates[k++] = candidates[i];
  }
  candidates[k] = nullptr;
  return k > 0 ? wpkSTRSuccess : wpkSTRNoFile;
}

void KNLINT_generic_filter(const std::uint8_t** candidates, const char* country, const char* language) {
  // A side that names a real code is not filtered, so with both given the list is left as it was.
  const bool anyCountry = is_any(country), anyLanguage = is_any(language);
  std::size_t k = 0;
  for (std::size_t i = 0; candidates[i]; ++i) {
    const std::uint8_t* hdr = candidates[i];
    if (anyCountry && !KNLINT_list_holds(reinterpret_cast<const char*>(hdr + tlb::kHdrCountries), "**")) continue;
    if (anyLanguage && !KNLINT_list_holds(reinterpret_cast<const char*>(hdr + tlb::kHdrLanguages), "**")) continue;
    candidates[k++] = hdr;
  }
  candidates[k] = nullptr;
}

bool KNLINT_have_xlate_table(CSID a, CSID b) {
  const std::uint8_t* headers = nullptr;
  std::uint16_t count = 0, size = 0;
  // A library that cannot be read and a failed allocation both answer false, just like a pair
  // without a table.
  if (wpSTRIGetTableHeaders(&headers, &count, &size, nullptr) != wpkSTRSuccess) return false;
  auto** candidates = static_cast<const std::uint8_t**>(std::calloc(std::size_t(count) + 1, sizeof(std::uint8_t*)));
  if (!candidates) return false;
  const bool found = KNL_find_xlate_tables(headers, size, count, a, b, kFindHighestRevision, nullptr, nullptr,
                                           candidates) == wpkSTRSuccess;
  std::free(candidates);
  return found;
}
