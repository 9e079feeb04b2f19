// The "languages" value: a comma-separated list of language names, each
// followed by "/name=value" parameters (default charset, encodings,
// country and language ids, charset-services id).
#include <cstring>

#include "i18n_internal.h"

namespace {

// What a parameter sets, whichever spelling was used; ApplyParameter switches on it. Match answers
// -1 for no match, so no value here may be negative.
enum ParamKind { P_CHARSET, P_BODY, P_HEADER, P_COUNTRYCODE, P_COUNTRYID, P_LANGUAGEID, P_WPSTRID };

struct NamedValue {
  const char* name;
  int value;
};

// Names may contain letters only, since ReadParameters ends a name at the first other character.
const NamedValue paramList[] = {
    {"charset", P_CHARSET},       {"cs", P_CHARSET},           {"out", P_CHARSET},   {"outbound", P_CHARSET},
    {"bodyencode", P_BODY},       {"body", P_BODY},            {"be", P_BODY},       {"headerencode", P_HEADER},
    {"header", P_HEADER},         {"head", P_HEADER},          {"he", P_HEADER},     {"countryCode", P_COUNTRYCODE},
    {"countryID", P_COUNTRYID},   {"languageID", P_LANGUAGEID}, {"wpSTRID", P_WPSTRID},
};

// The words for both body and header encoding. None gives 0, so a 0 in the entry still means that
// no encoding was given.
const NamedValue valueList[] = {
    {"none", MTAi18nENONE},   {"thru", MTAi18nENONE},    {"noencoding", MTAi18nENONE}, {"through", MTAi18nENONE},
    {"no", MTAi18nENONE},     {"base64", MTAi18nEBASE64}, {"b64", MTAi18nEBASE64},      {"quoted-printable", MTAi18nEQP},
    {"qp", MTAi18nEQP},       {"qprint", MTAi18nEQP},     {"uu", MTAi18nEUUENCODE},     {"uuencode", MTAi18nEUUENCODE},
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// '@' is accepted at any place in a name, but I18nLoadLanguage gives it a meaning only as the
// first character.
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '@' || c == '_'; }
// '-' is needed for values such as "quoted-printable" or "iso-8859-1". Any other character, a '.'
// for example, ends the value.
bool IsValueChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-'; }

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A text of n bytes against a list (length equal, no ASCII case): the
// value, or -1.
int Match(const NamedValue* list, std::size_t count, const char* text, std::size_t n) {
  // The text is not NUL-terminated, hence the length. Without the test for equal length, "b" would
  // match "bodyencode".
  for (std::size_t i = 0; i < count; ++i)
    if (std::strlen(list[i].name) == n && nMTAi18nStrncmp(list[i].name, text, static_cast<std::uint32_t>(n)) == 0)
      return list[i].value;
  return -1;
}

// The decimal digits at the start of a value (saturating).
std::uint32_t LeadingNumber(const char* text, std::size_t n) {
  // Cutting back to UINT32_MAX in each round keeps the next product within 64 bits. "81x" gives
  // 81, "4294967296" gives 4294967295, and a value without leading digits gives 0, the same as not
  // given.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && IsDigit(text[i]); ++i) {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  return static_cast<std::uint32_t>(v);
}

// A country or language id: exactly two letters or digits.
bool SetId(char id[3], const char* text, std::size_t n) {
  // The length is tested first, so text[1] is read only when it belongs to the value. A refused id
  // leaves the earlier one in place.
  if (n != 2 || !(IsLetter(text[0]) || IsDigit(text[0])) || !(IsLetter(text[1]) || IsDigit(text[1]))) return false;
  id[0] = text[0];
  id[1] = text[1];
  id[2] = '\0';
  return true;
}

// Applies one parameter to the entry; unknown names and bad values are
// traced and ignored.
void ApplyParameter(I18nLangParams* e, const char* name, std::size_t nameLength, const char* value,
                    std::size_t valueLength) {
  const int kind = Match(paramList, sizeof paramList / sizeof *paramList, name, nameLength);
  switch (kind) {
    case P_CHARSET:
      if (valueLength >= I18N_CHARSET_NAME_SIZE - 1) {
        I18nTrace("too long charset name\n");
      } else {
        std::memcpy(e->charset, value, valueLength);
        e->charset[valueLength] = '\0';
      }
      break;
    case P_BODY:
    case P_HEADER: {
      // An unknown word keeps the encoding set before; when a parameter is repeated with good
      // values, the last one counts.
      const int encoding = Match(valueList, sizeof valueList / sizeof *valueList, value, valueLength);
      if (encoding < 0)
        I18nTrace("invalid value specified\n");
      else
        (kind == P_BODY ? e->bodyEncoding : e->headerEncoding) = static_cast<std::uint32_t>(encoding);
      break;
    }
    case P_COUNTRYCODE:
      e->countryCode = LeadingNumber(value, valueLength);
      break;
    case P_WPSTRID:
      e->wpSTRID = LeadingNumber(value, valueLength);
      break;
    case P_COUNTRYID:
      if (!SetId(e->countryID, value, valueLength)) I18nTrace("Language Parameter countryID invalid\n");
      break;
    case P_LANGUAGEID:
      if (!SetId(e->languageID, value, valueLength)) I18nTrace("Language Parameter languageID invalid\n");
      break;
    default:
      I18nTrace("invalid parameter specified\n");
  }
}

// Reads "/name=value" parameters from p; returns where they end (at a '/'
// that does not start a whole parameter).
const char* ReadParameters(const char* p, I18nLangParams* e) {
  // p moves on only after a whole parameter, so each round starts behind the last complete one.
  for (;;) {
    const char* q = SkipBlanks(p);
    if (*q != '/') return q;
    const char* slash = q;
    q = SkipBlanks(q + 1);
    const char* name = q;
    while (IsLetter(*q)) ++q;
    const std::size_t nameLength = static_cast<std::size_t>(q - name);
    q = SkipBlanks(q);
    // Returning to the slash turns a broken parameter into a syntax error: I18nParseLanguages then
    // expects a name, finds '/' and answers 17. "jp/cs=" ends this way through the empty value
    // below.
    if (nameLength == 0 || *q != '=') return slash;
    q = SkipBlanks(q + 1);
    const char* value = q;
    while (IsValueChar(*q)) ++q;
    const std::size_t valueLength = static_cast<std::size_t>(q - value);
    if (valueLength == 0) return slash;
    ApplyParameter(e, name, nameLength, value, valueLength);
    p = q;
  }
}

}  // namespace

// For "jp/cs=iso-2022-jp/be=b64, @kr" the count is 2: "jp" with that charset and body encoding 2,
// then "@kr" without parameters. On an error the count and the entries hold what was read so far.
int I18nParseLanguages(const char* value, I18nLangParams* entries, std::uint32_t* count) {
  *count = 0;
  const char* p = value != nullptr ? value : "";
  for (;;) {
    p = SkipBlanks(p);
    // Tested before the limit, so exactly 8 languages pass and a ninth gives 10. It also accepts a
    // comma at the end, while "jp,,us" fails with 17 on the empty name.
    if (*p == '\0') return MTAi18nE_Success;
    if (*count == I18N_MAX_LANGUAGES) return MTAi18nE_TooManyLanguages;
    I18nLangParams* e = &entries[*count];
    std::memset(e, 0, sizeof *e);
    const char* name = p;
    while (IsNameChar(*p)) ++p;
    const std::size_t n = static_cast<std::size_t>(p - name);
    // The test for 0 also ends the loop at a character that fits nowhere, where p would otherwise
    // stand still.
    if (n == 0 || n >= I18N_NAME_SIZE) return MTAi18nE_Syntax;
    std::memcpy(e->name, name, n);
    e->name[n] = '\0';
    ++*count;
    p = ReadParameters(p, e);
    // The comma may be missing: in "jp us" the blank ends the first name and the next round reads
    // "us".
    if (*p == ',') ++p;
  }
}
