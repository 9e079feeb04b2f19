// The configuration record's item tables, keyword tables, defaults and the
// value checks behind the item readers.
//
// A value is stored only when it passes its row's checks (present, within
// the length or number limit, one of the row's keyword values); otherwise
// the field keeps its default or previous value and the refusal is traced.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "config_defaults.h"
#include "mta_config.h"
#include "mta_log.h"
#include "ostext.h"

namespace {

// Maps checked item values onto fields of the Config record through tables, so that one function
// can serve many fields. A row ties an item name to its limit, its keyword text and the byte
// position of its field, which CF_FIELD supplies as offset and size. The MTACFStore functions
// check a value against its row and then write through NumberField or TextField. Keyword items
// arrive as numbers or as display texts; both forms end as values from kKeywordTables, and
// MTACFGetLogText goes the other way. A new record needs MTACFSetDefaults first, because a refused
// value leaves its field untouched.
#define CF_FIELD(f) offsetof(Config, f), sizeof(Config::f)

}  // namespace

// Server document items, in record order.
const MTACFItemRow MTACFserver_tbl[] = {
    {"Domain", MTACF_DOMAIN_LEN, 0, MTACFGetText, MTACF_DOC_SERVER, CF_FIELD(Domain)},
    {"SMTPGlobalDomain", MTACF_DOMAIN_LEN, 0, MTACFGetText, MTACF_DOC_SERVER,
     CF_FIELD(SMTPGlobalDomain)},
    {"SMTPFullHostDomain", MTACF_TEXT_LEN, 0, MTACFGetText, MTACF_DOC_SERVER,
     CF_FIELD(SMTPFullHostDomain)},
    {"SMTPPollingPeriod", 0, 0, MTACFGetInt, MTACF_DOC_SERVER, CF_FIELD(SMTPPollingPeriod)},
    {"SMTPWork", MTACF_TEXT_LEN, 0, MTACFGetText, MTACF_DOC_SERVER, CF_FIELD(SMTPWork)},
    {"SMTPLogLevel", 0, TXT_KW_LOG_LEVEL.number, MTACFGetKeyword, MTACF_DOC_SERVER, CF_FIELD(SMTPLogLevel)},
    {"SMTPDailyHKAt", 0, 0, MTACFGetTime, MTACF_DOC_SERVER, CF_FIELD(SMTPDailyHKAt)},
    {"SMTPEnableHK", 0, TXT_KW_ENABLED.number, MTACFGetKeyword, MTACF_DOC_SERVER, CF_FIELD(SMTPEnableHK)},
    {"SMTP822HeaderOption", 0, TXT_KW_HEADER_OPTION.number, MTACFGetKeyword, MTACF_DOC_SERVER,
     CF_FIELD(SMTP822HeaderOption)},
    {"SMTPEncodingScheme", 0, TXT_KW_ENCODING.number, MTACFGetKeyword, MTACF_DOC_SERVER,
     CF_FIELD(SMTPEncodingScheme)},
    {"SMTPMessageContent", 0, TXT_KW_CONTENT_CONVERSION.number, MTACFGetNum, MTACF_DOC_SERVER,
     CF_FIELD(SMTPMessageContent)},
    {"SMTPReturnReceipts", 0, TXT_KW_YES_NO.number, MTACFGetNum, MTACF_DOC_SERVER,
     CF_FIELD(SMTPReturnReceipts)},
    {"SMTPCharSetDetect", 0, TXT_KW_YES_NO.number, MTACFGetNum, MTACF_DOC_SERVER, CF_FIELD(SMTPCharSetDetect)},
    {"SMTPTypeface", 0, TXT_KW_TYPEFACE.number, MTACFGetKeyword, MTACF_DOC_SERVER, CF_FIELD(SMTPTypeface)},
    {"SMTPPointSize", 0, 0, MTACFGetKeyword, MTACF_DOC_SERVER, CF_FIELD(SMTPPointSize)},
    {"SMTPAddrResolutionCntl", 0, TXT_KW_RESOLUTION.number, MTACFGetKeyword, MTACF_DOC_SERVER,
     CF_FIELD(SMTPAddrResolutionCntl)},
    {"SMTPRetryAttempts", 10, 0, MTACFGetInt, MTACF_DOC_SERVER, CF_FIELD(SMTPRetryAttempts)},
    {"SMTPRetryInterval", 300, 0, MTACFGetInt, MTACF_DOC_SERVER, CF_FIELD(SMTPRetryInterval)},
    {"SMTPTransferMode", 0, TXT_KW_TRANSFER_MODE.number, MTACFGetKeyword, MTACF_DOC_SERVER,
     CF_FIELD(SMTPTransferMode)},
    {"SMTPMaxInbTasks", 8, 0, MTACFGetInt, MTACF_DOC_SERVER, CF_FIELD(SMTPMaxInbTasks)},
    {"SMTPMaxOutbTasks", 8, 0, MTACFGetInt, MTACF_DOC_SERVER, CF_FIELD(SMTPMaxOutbTasks)},
    {"SMTPMaxOutbMsgSize", 0, 0, MTACFGetInt, MTACF_DOC_SERVER, CF_FIELD(SMTPMaxOutbMsgSize)},
};
// Counted here because the header declares the table without a bound, so other sources cannot use
// sizeof on it. A row added above is included without further change.
const std::size_t MTACFserver_tbl_count = sizeof(MTACFserver_tbl) / sizeof(MTACFserver_tbl[0]);

// Global Domain document items, in record order.
const MTACFItemRow MTACFdomain_tbl[] = {
    {"SMTPLocalPart", 0, TXT_KW_LOCAL_PART.number, MTACFGetKeyword, MTACF_DOC_DOMAIN, CF_FIELD(SMTPLocalPart)},
    {"SMTPTavornDomainIncluded", 0, TXT_KW_NO_YES_DEFAULT.number, MTACFGetKeyword, MTACF_DOC_DOMAIN,
     CF_FIELD(SMTPTavornDomainIncluded)},
    {"SMTPTavornDomainPos", 0, TXT_KW_POSITION.number, MTACFGetKeyword, MTACF_DOC_DOMAIN,
     CF_FIELD(SMTPTavornDomainPos)},
    {"SMTPTavornDomainSepChar", 1, 0, MTACFGetText, MTACF_DOC_DOMAIN,
     CF_FIELD(SMTPTavornDomainSepChar)},
    {"SMTP822Format", 0, TXT_KW_ADDRESS_FORMAT.number, MTACFGetKeyword, MTACF_DOC_DOMAIN, CF_FIELD(SMTP822Format)},
    {"SMTPOutbMailRestriction", 0, TXT_KW_RESTRICTION.number, MTACFGetKeyword, MTACF_DOC_DOMAIN,
     CF_FIELD(SMTPOutbMailRestriction)},
    {"SMTPAddrLookup", 0, TXT_KW_ENABLED.number, MTACFGetKeyword, MTACF_DOC_DOMAIN, CF_FIELD(SMTPAddrLookup)},
};
// Kept separate from the server count, since StoreDefaults and other users walk one table at a
// time.
const std::size_t MTACFdomain_tbl_count = sizeof(MTACFdomain_tbl) / sizeof(MTACFdomain_tbl[0]);

namespace {

// Display texts ("*"-separated numbered text) and the value of each position.
const MTACFKeywordTable kKeywordTables[] = {
    {TXT_KW_YES_NO.number, 2, {1, 0}},
    {TXT_KW_ENABLED.number, 2, {1, 0}},
    {TXT_KW_LOG_LEVEL.number, 4, {0, 1, 2, 3}},
    {TXT_KW_HEADER_OPTION.number, 3, {1, 2, 3}},
    {TXT_KW_ENCODING.number, 4, {1, 2, 3, 4}},
    {TXT_KW_CONTENT_CONVERSION.number, 5, {1, 2, 3, 4, 5}},
    {TXT_KW_CONTENT.number, 5, {1, 2, 3, 4, 5}},
    {TXT_KW_TYPEFACE.number, 3, {1, 2, 3}},
    {TXT_KW_RESOLUTION.number, 3, {1, 2, 3}},
    {TXT_KW_TRANSFER_MODE.number, 2, {1, 2}},
    {TXT_KW_LOCAL_PART.number, 3, {0, 1, 2}},
    {TXT_KW_NO_YES_DEFAULT.number, 3, {0, 1, 99}},
    {TXT_KW_POSITION.number, 2, {1, 2}},
    {TXT_KW_ADDRESS_FORMAT.number, 2, {1, 2}},
    {TXT_KW_RESTRICTION.number, 2, {0, 1}},
};

// The cast is unchecked: the row must describe a DWORD field, and row.size is not consulted. A row
// pointing at a char field would make a store through this pointer overwrite the three bytes after
// it.
DWORD* NumberField(const MTACFItemRow& row, Config& config) {
  return reinterpret_cast<DWORD*>(reinterpret_cast<char*>(&config) + row.offset);
}
// Gives the address of the field's first byte. For a text field the caller must respect row.size;
// for a single character field only that one byte may be written.
char* TextField(const MTACFItemRow& row, Config& config) {
  return reinterpret_cast<char*>(&config) + row.offset;
}

}  // namespace

// The returned pointer refers to a constant table that lasts as long as the program, so callers
// may keep it and must not free it. A row with keyword text 0, such as SMTPPointSize, finds no
// table.
const MTACFKeywordTable* MTACFFindKeywordTable(STATUS text) {
  for (const auto& t : kKeywordTables)
    if (t.text == text) return &t;
  return nullptr;
}

// Too long a text is refused whole, not cut: Domain has limit 32 in a field of 33 bytes, so 32
// characters are stored and 33 leave the old value in place.
int MTACFStoreText(const MTACFItemRow& row, std::string_view text, Config& config) {
  if (text.empty()) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetText(): ERROR: The value for text item \"%s\" is not set in N&A "
                     "Book.\n",
                     row.item);
    return 0;
  }
  // A limit of 1 is exempt from the length check because it marks a single character field, where
  // a longer text is accepted and its first character used.
  if (row.limit != 0 && text.size() > row.limit && row.limit != 1) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetText(): ERROR: The Value exceeds the Maximum length of text item "
                     "\"%s\".\n",
                     row.item);
    return 0;
  }
  char* dest = TextField(row, config);
  // This case must come before the general copy. Its field is one byte, so row.size - 1 would be 0
  // and the copy below would store just a zero.
  if (row.limit == 1) {  // a single character field
    *dest = text[0];
    return 1;
  }
  const std::size_t n = std::min(text.size(), row.size - 1);
  std::memcpy(dest, text.data(), n);
  // Clears the whole rest of the field, which both terminates the text and removes the tail of a
  // longer earlier value.
  std::memset(dest + n, 0, row.size - n);
  return 1;
}

namespace {

// The leading decimal number of a text, as atoi reads it; false when the
// text has no digits there.
bool ParseLeadingInt(std::string_view text, long& value) {
  // The cast to unsigned char is needed because isspace and isdigit are undefined for negative
  // char values, which accented letters can have.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // A sign with no digit after it counts as no number, as does an empty text. Characters after the
  // digits are ignored, so "12abc" gives 12.
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Tested before the multiplication so that v cannot overflow even a 32-bit long: the largest v
    // let through is 100000000, which becomes at most 1000000009.
    if (v > 100000000L) return false;  // far beyond every keyword value
    v = v * 10 + (text[i] - '0');
  }
  value = neg ? -v : v;
  return true;
}

}  // namespace

// Expects the number itself, not its display text; MTACFStoreNum handles the latter. For
// SMTPTavornDomainIncluded the values are 0, 1 and 99, so "99" is stored and "2" is refused.
int MTACFStoreKeyword(const MTACFItemRow& row, std::string_view text, Config& config) {
  if (MTACFTrim(text).empty()) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetKeyword: ERROR: The value of the text item \"%s\" is not set in the "
                     "N&A Book.",
                     row.item);
    return 0;
  }
  long value = 0;
  // Negative numbers must be stopped here, since the later casts to DWORD would turn -1 into
  // 4294967295.
  if (!ParseLeadingInt(text, value) || value < 0) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetKeyword: ERROR: The value \"%s\" of the item \"%s\" is no number.",
                     text, row.item);
    return 0;
  }
  // Only the values the keyword table knows are kept.
  if (const MTACFKeywordTable* t = MTACFFindKeywordTable(row.keyword_text)) {
    // Without a keyword table this check is skipped and any number that parsed is stored.
    bool known = false;
    for (int i = 0; i < t->count; ++i) known |= t->values[i] == static_cast<DWORD>(value);
    if (!known) {
      SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                       "MTACFGetKeyword: ERROR: The value %ld of the item \"%s\" is not one of "
                       "its values.",
                       value, row.item);
      return 0;
    }
  }
  *NumberField(row, config) = static_cast<DWORD>(value);
  return 1;
}

int MTACFStoreInt(const MTACFItemRow& row, long value, Config& config) {
  // Comes before the limit check because the cast to unsigned long there would turn a negative
  // value into a huge positive one.
  if (value < 0) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetInt(): ERROR: The value of the NUMERIC item \"%s\"  is negative.\n",
                     row.item);
    return 0;
  }
  // The limit itself is allowed: SMTPRetryAttempts takes 10 and refuses 11. The second test covers
  // rows without a limit where long has 64 bits, as a larger value would lose its upper half in
  // the DWORD.
  if ((row.limit != 0 && static_cast<unsigned long>(value) > row.limit) ||
      static_cast<unsigned long>(value) > 0xFFFFFFFFUL) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetInt(): ERROR: The Value exceeds the limit of \"%s\" field\n",
                     row.item);
    return 0;
  }
  *NumberField(row, config) = static_cast<DWORD>(value);
  return 1;
}

// Position is what matters to callers, so empty parts are kept: "A**C" gives "A", "" and "C".
// Dropping the empty one would shift "C" onto the wrong value.
std::vector<std::string> MTACFSplitDisplayTexts(std::string_view text) {
  std::vector<std::string> out;
  if (text.find('*') == std::string_view::npos) return out;
  while (out.size() < static_cast<std::size_t>(MTACF_MAX_KEYWORDS)) {
    const std::size_t star = text.find('*');
    // When no star is left, substr takes the whole remainder, so the last text needs no separator
    // after it.
    std::string_view part = text.substr(0, star);
    out.emplace_back(part.substr(0, MTACF_TEXT_LEN));
    if (star == std::string_view::npos) break;
    text.remove_prefix(star + 1);
  }
  return out;
}

// Finds the position of the text among the display texts and stores the table value at that
// position. With the values {1, 0}, a match on the second text stores 0.
int MTACFStoreNum(const MTACFItemRow& row, std::string_view text, Config& config) {
  const MTACFKeywordTable* table = MTACFFindKeywordTable(row.keyword_text);
  if (table == nullptr) return 0;
  const std::string tabletext = MTACFLoadText(row.keyword_text);
  const std::vector<std::string> shown = MTACFSplitDisplayTexts(tabletext);
  if (shown.empty()) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetNum(): ERROR: The string separator in the following         resource "
                     "string is missing: %s\n",
                     tabletext);
    return 0;
  }
  if (text.empty()) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetNum(): ERROR: The value of the text item \"%s\" isnot set in the N&A "
                     "Book.\n",
                     row.item);
    return 0;
  }
  // Both bounds are needed: the string table may hold more or fewer texts than the keyword table
  // has values.
  for (std::size_t i = 0; i < shown.size() && i < static_cast<std::size_t>(table->count); ++i) {
    if (OSEqualNoCase(text, shown[i])) {
      *NumberField(row, config) = table->values[i];
      return 1;
    }
  }
  return 0;
}

// The reverse of MTACFStoreNum: it looks up the position of the value and returns the text there.
// With the values {0, 1, 99}, 99 gives the third text.
std::string MTACFGetLogText(STATUS keyword_text, DWORD value) {
  const MTACFKeywordTable* table = MTACFFindKeywordTable(keyword_text);
  if (table == nullptr) return {};
  const std::string tabletext = MTACFLoadText(keyword_text);
  const std::vector<std::string> shown = MTACFSplitDisplayTexts(tabletext);
  if (shown.empty()) {
    SMLSTraceLogText(MTA_TRACE_CONFIG, -1,
                     "MTACFGetLogText(): ERROR: The string separator in the following       string "
                     "is missing: %s\n",
                     tabletext);
    return {};
  }
  for (int i = 0; i < table->count && static_cast<std::size_t>(i) < shown.size(); ++i)
    if (table->values[i] == value) return shown[static_cast<std::size_t>(i)];
  return {};
}

// The result is a view into the caller's characters, so it is valid only as long as they are. A
// text of white space alone becomes empty.
std::string_view MTACFTrim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

namespace {

// Copies at most width - 1 characters and terminates.
void CopyCut(char* dest, std::size_t width, std::string_view text) {
  // The width must be at least 1, because width - 1 would wrap round for 0.
  const std::size_t n = std::min(text.size(), width - 1);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(dest, text.data(), n);
  std::memset(dest + n, 0, width - n);
}

}  // namespace

// Splits at the first separator only: "A / B/C" with '/' gives left "A" and right "B/C". The entry
// field keeps the text untrimmed, and the text must not lie inside `out`, which is cleared first.
void MTACFSplitDomainEntry(std::string_view text, char separator, MTACFDomainEntry& out) {
  std::memset(&out, 0, sizeof out);
  CopyCut(out.entry, sizeof out.entry, text);
  const std::size_t at =
      separator != '\0' ? text.find(separator) : std::string_view::npos;
  std::string_view left, right;
  if (at != std::string_view::npos) {
    left = MTACFTrim(text.substr(0, at));
    right = MTACFTrim(text.substr(at + 1));
    // Tells an entry with an empty right side, such as "A/", from one without a separator;
    // right_len is 0 in both.
    out.has_separator = 1;
  } else {
    left = MTACFTrim(text);
  }
  // Parts longer than their fields are cut; the lengths are those kept.
  CopyCut(out.left, sizeof out.left, left);
  // Both sides are taken from the full text, not from the copy in out.entry, which may have been
  // cut.
  CopyCut(out.right, sizeof out.right, right);
  out.left_len = static_cast<WORD>(std::strlen(out.left));
  out.right_len = static_cast<WORD>(std::strlen(out.right));
}

void MTACFAddListEntry(std::string_view text, char* list, std::size_t width, int max,
                       DWORD& count) {
  // The count check keeps the write below inside the list, which must have room for `max` entries
  // of `width` bytes.
  if (text.empty() || count >= static_cast<DWORD>(max)) return;
  // The list is a flat block of equal slots: with width 257 and count 2 the entry starts at byte
  // 514.
  CopyCut(list + count * width, width, text);
  ++count;
}

// A null, empty or unknown value gives '_', the same character MTACFSetDefaults sets. Only the
// first character counts.
char MTACFSpaceReplChar(const char* value) { return (value && value[0] == '.') ? '.' : '_'; }

namespace {

// Stores each default into the field of its item's row.
template <std::size_t N>
void StoreDefaults(const ConfigDefault (&defaults)[N], const MTACFItemRow* rows, std::size_t count, Config& c) {
  for (const ConfigDefault& d : defaults) {
    const MTACFItemRow* row = std::find_if(rows, rows + count, [&d](const MTACFItemRow& r) {
      return std::strcmp(r.item, d.item) == 0;
    });
    // A default whose item has no row in this table is skipped, as there is no field to put it in.
    if (row == rows + count) continue;
    switch (d.form) {
      case ConfigDefaultForm::kChar: *TextField(*row, c) = static_cast<char>(d.value); break;
      case ConfigDefaultForm::kDisplay: {
        const MTACFKeywordTable* t = MTACFFindKeywordTable(row->keyword_text);
        // Here the default is a position, not a value: position 2 in a table with {0, 1, 99}
        // stores 99. A position outside the table leaves the field as it was.
        if (t != nullptr && d.value >= 0 && d.value < t->count) *NumberField(*row, c) = t->values[d.value];
        break;
      }
      case ConfigDefaultForm::kNumber:
      case ConfigDefaultForm::kKeyword: *NumberField(*row, c) = static_cast<DWORD>(d.value); break;
    }
  }
}

}  // namespace

// Overwrites the whole record, so anything already read into it is lost; call it before the
// readers.
void MTACFSetDefaults(Config& c, const char* data_directory) {
  // Must come first: it empties the texts and sets the list counts to 0, and the later steps fill
  // only some fields.
  std::memset(&c, 0, sizeof c);
  StoreDefaults(kDomainDefaults, MTACFdomain_tbl, MTACFdomain_tbl_count, c);
  StoreDefaults(kServerDefaults, MTACFserver_tbl, MTACFserver_tbl_count, c);
  // A null directory leaves SMTPWork as the steps above set it; a path over 256 characters is cut.
  if (data_directory) CopyCut(c.SMTPWork, sizeof c.SMTPWork, data_directory);
  // Set by hand because this field has no row in either item table.
  c.space_repl_char = '_';
}
