// Locale names and language ids (see cslocale.h).
#include "cslocale.h"

#include <cstring>
#include <iterator>

#include "csselect.h"

namespace {

// Converts between platform locale names, two-letter country and language codes, charset ids and
// packed 16-bit language ids. Two constant tables hold the data: one sorted by locale name, the
// other indexed by the two parts of a language id. Lookups by name use a binary search, while
// lookups by country or language scan the same table from the top. wpSTRCsidConv also checks that
// a translation table exists for the charset it found, and wpSTRConvLangID selects one of six
// conversions by mode.
struct LocaleRow {
  const char* name;
  char country[3];
  char language[3];
  CSID csid;
};

// Sorted by name as strcmp orders them.
constexpr LocaleRow wpgSTRUNIX2ISO[] = {
    {"C", "US", "en", CSID_8859_1},
    {"INTL_ENG", "US", "en", CSID_8859_1},
    {"Intl-English", "US", "en", CSID_8859_1},
    {"POSIX", "US", "en", CSID_8859_1},
    {"ar", "SA", "ar", CSID_8859_6},
    {"bg", "BG", "bg", CSID_8859_5},
    {"ca", "ES", "ca", CSID_8859_1},
    {"chinese", "CN", "zh", CSID_GB},
    {"co", "ES", "co", CSID_8859_1},
    {"cs", "CZ", "cs", CSID_8859_2},
    {"cy", "GB", "cy", CSID_8859_1},
    {"da", "DK", "da", CSID_8859_1},
    {"de", "DE", "de", CSID_8859_1},
    {"de_CH", "CH", "de", CSID_8859_1},
    {"el", "GR", "el", CSID_8859_7},
    {"en", "US", "en", CSID_8859_1},
    {"en_AU", "AU", "en", CSID_8859_1},
    {"en_CA", "CA", "en", CSID_8859_1},
    {"en_UK", "GB", "en", CSID_8859_1},
    {"en_US", "US", "en", CSID_8859_1},
    {"eo", "US", "eo", CSID_8859_1},
    {"es", "ES", "es", CSID_8859_1},
    {"es_AR", "AR", "es", CSID_8859_1},
    {"es_BO", "BO", "es", CSID_8859_1},
    {"es_CL", "CL", "es", CSID_8859_1},
    {"es_CO", "CO", "es", CSID_8859_1},
    {"es_CR", "CR", "es", CSID_8859_1},
    {"es_EC", "EC", "es", CSID_8859_1},
    {"es_GT", "GT", "es", CSID_8859_1},
    {"es_MX", "MX", "es", CSID_8859_1},
    {"es_NI", "NI", "es", CSID_8859_1},
    {"es_PA", "PA", "es", CSID_8859_1},
    {"es_PE", "PE", "es", CSID_8859_1},
    {"es_PY", "PY", "es", CSID_8859_1},
    {"es_SV", "SV", "es", CSID_8859_1},
    {"es_UY", "UY", "es", CSID_8859_1},
    {"es_VE", "VE", "es", CSID_8859_1},
    {"eu", "ES", "eu", CSID_8859_1},
    {"fa", "IR", "fa", CSID_8859_6},
    {"fi", "FI", "fi", CSID_8859_1},
    {"fr", "FR", "fr", CSID_8859_1},
    {"fr_BE", "BE", "fr", CSID_8859_1},
    {"fr_CA", "CA", "fr", CSID_8859_1},
    {"fr_CH", "CH", "fr", CSID_8859_1},
    {"fy", "DE", "fy", CSID_8859_1},
    {"ga", "IE", "ga", CSID_8859_1},
    {"gd", "GB", "gd", CSID_8859_1},
    {"hu", "HU", "hu", CSID_8859_2},
    {"is", "IS", "is", CSID_8859_1},
    {"iso_8859_1", "US", "en", CSID_8859_1},
    {"it", "IT", "it", CSID_8859_1},
    {"iw", "IL", "iw", CSID_8859_1},
    {"ja", "JP", "ja", CSID_EUCJP_JA},
    {"japanese", "JP", "ja", CSID_EUCJP_JA},
    {"ji", "US", "ji", CSID_8859_1},
    {"kl", "GL", "kl", CSID_8859_1},
    {"ko", "KR", "ko", CSID_KSC5601},
    {"korean", "KR", "ko", CSID_KSC5601},
    {"lv", "LV", "lv", CSID_8859_6},
    {"nl", "NL", "nl", CSID_8859_1},
    {"no", "NO", "no", CSID_8859_1},
    {"pl", "PL", "pl", CSID_8859_2},
    {"pt", "PT", "pt", CSID_8859_1},
    {"ro", "RO", "ro", CSID_8859_2},
    {"ru", "RU", "ru", CSID_8859_5},
    {"sh", "YU", "sh", CSID_8859_2},
    {"sk", "SK", "sk", CSID_8859_2},
    {"sr", "SP", "sr", CSID_8859_5},
    {"sv", "SE", "sv", CSID_8859_1},
    {"tchinese", "TW", "zh", CSID_EUCTW},
    {"th", "TH", "th", CSID_8859_1},
    {"tr", "TR", "tr", CSID_8859_5},
    {"zh", "CN", "zh", CSID_GB},
    {"zh_TW", "TW", "zh", CSID_EUCTW},
};
// Checks the count only, not the order: a row added out of strcmp order compiles, but find_locale
// may then miss it or its neighbours.
static_assert(std::size(wpgSTRUNIX2ISO) == 74);

constexpr int kWinLangRows = 56;
constexpr int kWinSubLangs = 8;
constexpr int kWinReverseRows = 55;  // rows 0..54 take part in the reverse lookup

// Rows of four-character texts (country, language); null = empty entry.
struct WinLangRow {
  int primary;
  const char* entries[kWinSubLangs];
};
// The position within a row is the sublanguage: in row 7, entry 2 is "CHde". Entries left out of a
// row are null.
constexpr WinLangRow kWinLangFilled[] = {
    {0, {"USen"}}, {1, {"SAar"}}, {2, {"BGbg"}}, {3, {"ESca"}},
    {4, {"TWzh", "TWzh", "CNzh", "HKzh", "SGzh", "CNp1", "TWt1", "TWt2"}},
    {5, {"CZcs"}}, {6, {"DKda"}}, {7, {"DEde", "DEde", "CHde", "ATde"}}, {8, {"GRel"}},
    {9, {"USen", "USen", "GBen", "AUen", "CAen", "NZen", "IEen"}},
    {10, {"ESes", "ESes", "MXes", "ESe2"}}, {11, {"FIfi"}},
    {12, {"FRfr", "FRfr", "BEfr", "CAfr", "CHfr"}}, {13, {"ILiw"}}, {14, {"HUhu"}}, {15, {"ISis"}},
    {16, {"ITit", "ITit", "CHit"}}, {17, {"JPja"}}, {18, {"KRko", "KRk1", "KRko"}},
    {19, {"NLnl", "NLnl", "BEnl"}}, {20, {"NOno"}}, {21, {"PLpl"}}, {22, {"PTpt", "PTpt", "BRpt"}},
    {23, {"ITrm"}}, {24, {"ROro"}}, {25, {"RUru"}}, {26, {"HRhr"}}, {27, {"SKsk"}}, {28, {"ALsq"}},
    {29, {"SEsv"}}, {30, {"THth"}}, {31, {"TRtr"}}, {32, {"PKur"}}, {33, {"IDen"}}, {34, {"UAuk"}},
    {35, {"BYbe"}}, {36, {"SIsl"}}, {37, {"EEet"}}, {38, {"LVlv"}}, {39, {"LTlt"}}, {41, {"IRfa"}},
    {45, {"ESeu"}}, {54, {"ZAaf"}},
};

// wpgSTRIWinLangToISO: the full 56 x 8 table.
struct WinLangTable {
  // Null at the start, so a primary language with no filled row, such as 40, reads as eight empty
  // entries.
  const char* e[kWinLangRows][kWinSubLangs] = {};
  // Runs at compile time, so a filled row whose primary is 56 or more stops the build instead of
  // writing past the table.
  constexpr WinLangTable() {
    for (const auto& r : kWinLangFilled)
      for (int s = 0; s < kWinSubLangs; ++s) e[r.primary][s] = r.entries[s];
  }
};
constexpr WinLangTable wpgSTRIWinLangToISO;

// Binary search over the half-open range lo to hi; the match is exact and case-sensitive, so a
// name with an added suffix is not found. For "de" the probes are rows 37 "eu", 18 "en_UK", 9
// "cs", 14 "el" and 12 "de". Null or an unknown name gives null.
const LocaleRow* find_locale(const char* name) {
  if (!name) return nullptr;
  std::size_t lo = 0, hi = std::size(wpgSTRUNIX2ISO);
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    int c = std::strcmp(name, wpgSTRUNIX2ISO[mid].name);
    if (c == 0) return &wpgSTRUNIX2ISO[mid];
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

// An absent text becomes an empty string, which is how callers of wpSTRConvLangID see a failed
// lookup. No size is passed, so out must have room for the text and its NUL.
void put_text(char* out, const char* text) {
  if (!out) return;
  if (!text) {
    out[0] = 0;
    return;
  }
  std::strcpy(out, text);
}

}  // namespace

// The result points into the constant table, so the caller must not free or change it.
const char* wpSTRIPlatformCtry2ISO(const char* name) {
  const LocaleRow* r = find_locale(name);
  return r ? r->country : nullptr;
}
const char* wpSTRIPlatformLang2ISO(const char* name) {
  const LocaleRow* r = find_locale(name);
  return r ? r->language : nullptr;
}
// Several rows share a country and the first in table order wins: "US" gives "C", not "en_US", and
// "ES" gives "ca". Reordering rows changes these answers.
const char* wpSTRIISOCtry2Platform(const char* country) {
  if (!country) return nullptr;
  for (const auto& r : wpgSTRUNIX2ISO)
    if (std::strcmp(r.country, country) == 0) return r.name;
  return nullptr;
}
// The first row wins here too: "en" gives "C" and "zh" gives "chinese".
const char* wpSTRIISOLang2Platform(const char* language) {
  if (!language) return nullptr;
  for (const auto& r : wpgSTRUNIX2ISO)
    if (std::strcmp(r.language, language) == 0) return r.name;
  return nullptr;
}

// Leaves cs untouched when the name is unknown.
wpkSTRStatus wpSTRIConvCSIDFromPlat(wptSTRCharSettag* cs, const char* name) {
  const LocaleRow* r = find_locale(name);
  if (!r) return wpkSTRNotFound;
  cs->csid = r->csid;
  cs->reserved = 0;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRIConvCSIDToPlat(wptSTRCharSettag*, const char*) { return wpkSTRSuccess; }

// Fills both outputs for every id, falling back step by step to "US" and "en". For 0x0C09 the
// primary is 9 and the sublanguage 3, which selects "AUen" and so "AU" and "en".
void wpSTRICvtWinLang(std::uint16_t langId, char country[3], char language[3]) {
  // The primary comes from the low six bits and the sublanguage from bits 10 to 15; bits 6 to 9
  // are ignored.
  int primary = langId & 0x3F;
  int sub = langId >> 10;
  // The mask lets through values up to 63, so 55 and above go to row 0 and the index stays inside
  // the table.
  if (primary >= kWinLangRows - 1) primary = 0;
  if (sub >= kWinSubLangs) sub = 0;
  const char* e = wpgSTRIWinLangToISO.e[primary][sub];
  // A sublanguage without an entry takes the row's first one: 0x0811 is primary 17, sublanguage 2,
  // and ends as "JPja".
  if (!e) e = wpgSTRIWinLangToISO.e[primary][0];
  if (!e) e = "USen";
  country[0] = e[0], country[1] = e[1], country[2] = 0;
  language[0] = e[2], language[1] = e[3], language[2] = 0;
}

// Leaves *langId as it was when no entry matches or a code is null, so the caller should set it
// beforehand.
void wpSTRICvtWinLang2LangID(std::uint16_t* langId, const char* country, const char* language) {
  if (!country || !language) return;
  for (int p = 0; p < kWinReverseRows; ++p)
    for (int s = 0; s < kWinSubLangs; ++s) {
      const char* e = wpgSTRIWinLangToISO.e[p][s];
      // The scan goes on after a match, so the last one wins. "US" and "en" match row 0 entry 0,
      // then row 9 entries 0 and 1, giving (1 << 10) + 9 = 1033.
      if (e && std::strncmp(e, country, 2) == 0 && std::strncmp(e + 2, language, 2) == 0)
        *langId = static_cast<std::uint16_t>((s << 10) + p);
    }
}

// Both failures still set cs to ASCII, so the status alone tells a fallback from a real answer;
// kCsidConvNothing leaves cs alone.
wpkSTRStatus wpSTRCsidConv(wptSTRCharSettag* cs, const char* name, std::uint16_t direction) {
  if (direction == kCsidConvNothing) return wpkSTRSuccess;
  wptSTRCharSettag found{};
  if (wpSTRIConvCSIDFromPlat(&found, name) != wpkSTRSuccess) {
    *cs = {CSID_ASCII, 0};
    return wpkSTRNotFound;
  }
  // A table from the charset to either UCS-2 or KMBCS is enough; with neither, the name was known
  // but its charset is given up for ASCII.
  if (KNLINT_have_xlate_table(found.csid, CSID_UCS2) || KNLINT_have_xlate_table(found.csid, CSID_KMBCS)) {
    *cs = found;
    return wpkSTRSuccess;
  }
  *cs = {CSID_ASCII, 0};
  return wpkSTRNoFile;
}

// The status is success for every mode, even an unknown one or a lookup that finds nothing, so
// callers must judge by the outputs.
wpkSTRStatus wpSTRConvLangID(std::uint16_t* langId, char* out, char* country, char* language, std::uint16_t mode) {
  switch (mode) {
    case kLangIdToISO:
      if (langId && country && language) wpSTRICvtWinLang(*langId, country, language);
      break;
    case kLangISOToId:
      if (langId) wpSTRICvtWinLang2LangID(langId, country, language);
      break;
    case kLangCtryToPlatform: put_text(out, wpSTRIISOCtry2Platform(country)); break;
    case kLangLangToPlatform: put_text(out, wpSTRIISOLang2Platform(language)); break;
    // The platform name comes in through country, and in the next case through language; the
    // answer goes to out.
    case kLangPlatformToCtry: put_text(out, wpSTRIPlatformCtry2ISO(country)); break;
    case kLangPlatformToLang: put_text(out, wpSTRIPlatformLang2ISO(language)); break;
    default: break;
  }
  return wpkSTRSuccess;
}
