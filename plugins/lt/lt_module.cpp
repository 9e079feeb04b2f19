// The ISO 8859 and KOI8-R charset module "lt".  The part of ISO 8859 is
// chosen by the KMBCS code-page group of the text; quoted-printable is the
// body and header encoding.  The layer converts through the charset
// services.  The module never claims an inbound body, and raw 8-bit
// inbound headers only as language 0.  Exports only MTAi18nInit_lt.
#include "charsets.h"
#include "lpack_common.h"

namespace {

constexpr std::int64_t Q_HEX_COLUMNS = 3;  // "=" and two hexadecimal digits
constexpr std::uint8_t ASCII_LF = 0x0A;
constexpr std::uint8_t ASCII_CR = 0x0D;
constexpr std::uint8_t ASCII_TAB = 0x09;
constexpr std::uint8_t KMBCS_LAST_PAGE_GROUP = KMBCS_GROUP_TURKISH;  // 0x01-0x08: group byte and one character byte
constexpr std::uint8_t GROUP_NONE = 0;
constexpr std::uint8_t BYTE_UNMAPPED = 0xFF;

enum LtRecord : std::uint32_t {
  LT_8859_1, LT_8859_2, LT_8859_3, LT_8859_4, LT_8859_5, LT_8859_6, LT_8859_7, LT_8859_8, LT_8859_9, LT_KOI8R,
};
// The first record that aliases add: with it current, Cyrillic text keeps it.
constexpr std::uint32_t LT_FIRST_ADDED = 10;

constexpr I18nCharsetInfo kTemplate[] = {
    {"ISO-8859-1", LT_8859_1, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_1, 1, "US", "en"},
    {"ISO-8859-2", LT_8859_2, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_2, 49, "DE", "de"},
    {"ISO-8859-3", LT_8859_3, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_3, 90, "TR", "tr"},
    {"ISO-8859-4", LT_8859_4, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_4, 1, "EE", "et"},
    {"ISO-8859-5", LT_8859_5, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_5, 7, "RU", "ru"},
    {"ISO-8859-6", LT_8859_6, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_6, 20, "EG", "ar"},
    {"ISO-8859-7", LT_8859_7, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_7, 30, "GR", "el"},
    {"ISO-8859-8", LT_8859_8, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_8, 972, "IL", "iw"},
    {"ISO-8859-9", LT_8859_9, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_8859_9, 1, "US", "en"},
    {"KOI8-R", LT_KOI8R, 1, 1, MTAi18nEQP, MTAi18nEQP, CSID_KOI8R, 7, "RU", "ru"},
};

constexpr const char* kAliasVariables[] = {
    "SMTP_LT_ISO-8859-1", "SMTP_LT_ISO-8859-2", "SMTP_LT_ISO-8859-3", "SMTP_LT_ISO-8859-4", "SMTP_LT_ISO-8859-5",
    "SMTP_LT_ISO-8859-6", "SMTP_LT_ISO-8859-7", "SMTP_LT_ISO-8859-8", "SMTP_LT_ISO-8859-9", "SMTP_LT_KOI8-R",
};

I18nModuleContext* Module(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

bool IsPageGroup(std::uint8_t b) { return b >= KMBCS_GROUP_LATIN1 && b <= KMBCS_LAST_PAGE_GROUP; }
bool IsBare8Bit(std::uint8_t b) { return b >= 0x80 && b < BYTE_UNMAPPED; }
bool IsNationalGroup(std::uint8_t b) { return b >= KMBCS_GROUP_JAPANESE && b <= KMBCS_GROUP_SIMP_CHINESE; }

// The record of a run's group; -1 when no record holds it.
int RecordOfGroup(const I18nModuleContext* module, std::uint8_t group) {
  switch (group) {
    case KMBCS_GROUP_LATIN1: return LT_8859_1;
    case KMBCS_GROUP_GREEK: return LT_8859_7;
    case KMBCS_GROUP_HEBREW: return LT_8859_8;
    case KMBCS_GROUP_ARABIC: return LT_8859_6;
    case KMBCS_GROUP_CYRILLIC:
      return (module->current == LT_8859_5 || module->current == LT_FIRST_ADDED) ? static_cast<int>(module->current)
                                                                                 : static_cast<int>(LT_8859_5);
    case KMBCS_GROUP_LATIN2: return LT_8859_2;
    case KMBCS_GROUP_TURKISH: return LT_8859_9;
    default: return -1;
  }
}

// Characters as the module counts them: a code-page group and its byte,
// every other byte alone.
std::uint32_t LtCharSize(const std::uint8_t* text, std::uint32_t at, std::uint32_t length) {
  return (IsPageGroup(text[at]) && length - at >= 2) ? 2 : 1;
}

int LtDetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo*) {
  LpackReader reader;
  const int rc = LpackReaderOpen(&reader, Module(ctx), data);
  if (rc != MTAi18nE_Success) return rc;
  bool done = false;
  while (!done && LpackReaderNext(&reader)) {
    for (std::uint32_t i = 0; i < reader.length && !done; ++i) done = reader.chunk[i] == ASCII_ESC || reader.chunk[i] >= 0x80;
  }
  LpackReaderClose(&reader);
  return MTAi18nE_NotMine;
}

int LtCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  I18nModuleContext* module = Module(ctx);
  if (body == nullptr || body->type != MTAI18N_DATA_MEMORY) return MTAi18nE_Unsupported;
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(body->data);
  const std::uint32_t size = body->size;
  std::uint8_t group = GROUP_NONE;
  std::uint32_t at = offset;
  while (at < size) {
    const std::uint8_t b = bytes[at];
    if (b == 0 || IsNationalGroup(b)) break;
    if (b == ASCII_CR) {
      ++at;
      if (at < size && bytes[at] == ASCII_LF) ++at;
    } else if (IsPageGroup(b)) {
      if (size - at < 2) return MTAi18nE_BadValue;
      if (group != GROUP_NONE && group != b) break;
      group = b;
      at += 2;
    } else if (IsBare8Bit(b)) {
      if (group != GROUP_NONE && group != KMBCS_GROUP_LATIN1) break;
      group = KMBCS_GROUP_LATIN1;
      ++at;
    } else {
      ++at;
    }
  }
  if (at == offset) return MTAi18nE_NotMine;
  if (group == KMBCS_GROUP_EMPTY) return MTAi18nE_CharsetUnsupported;
  const int record = RecordOfGroup(module, group);
  LpackFillFragment(out, module, record < 0 ? &us_ascii_cs : &module->charsets[record], offset, at - offset);
  return MTAi18nE_Success;
}

// True when the blanks at p lead to '<' or '>'.
bool BlanksBeforeAngle(const std::uint8_t* p) {
  while (*p == ' ' || *p == ASCII_TAB) ++p;
  return *p == '<' || *p == '>';
}

int LtCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = Module(ctx);
  const std::uint8_t* p = *text;
  std::uint8_t group = GROUP_NONE;
  bool eightBit = false;
  while (*p != 0) {
    const std::uint8_t b = *p;
    if (IsPageGroup(b)) {
      if (p[1] == 0) break;
      // A page after bare 8-bit text (Latin 1) is another charset's run.
      if (group != b && eightBit) break;
      group = b;
      eightBit = true;
      p += 2;
    } else if (IsBare8Bit(b)) {
      if (group != GROUP_NONE) break;
      eightBit = true;
      ++p;
    } else if (b == '<' || b == '>' || b == BYTE_UNMAPPED) {
      break;
    } else if (b == ' ' || b == ASCII_TAB) {
      if (BlanksBeforeAngle(p)) break;
      ++p;
    } else if (IsNationalGroup(b)) {
      // A Japanese, Korean or Chinese character is not the module's: its
      // bytes would be read as 8-bit Latin text.
      break;
    } else {
      ++p;
    }
  }
  if (p == *text || !eightBit) return MTAi18nE_NotMine;
  if (group == KMBCS_GROUP_EMPTY) return MTAi18nE_Unsupported;
  const int record = group == GROUP_NONE ? static_cast<int>(module->current) : RecordOfGroup(module, group);
  LpackFillFragment(out, module, &module->charsets[record], 0, static_cast<std::uint32_t>(p - *text));
  *text = p;
  return MTAi18nE_Success;
}

int LtCutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = Module(ctx);
  if (module->languageIndex != 0) return MTAi18nE_NotMine;
  const std::uint32_t length = LpackTextLength(reinterpret_cast<const char*>(*text));
  bool eightBit = false;
  for (std::uint32_t i = 0; i < length && !eightBit; ++i) eightBit = (*text)[i] >= 0x80;
  if (!eightBit) return MTAi18nE_NotMine;
  LpackFillFragment(out, module, &module->charsets[module->current], 0, length);
  *text += length;
  return MTAi18nE_Success;
}

// Columns of the character at text[at] in a Q word, as it is written:
// a code-page character is one 8-bit byte of the charset ("=XX"); any
// other byte goes out as it is (a bare 8-bit byte is Latin 1), so it is
// written "=XX" where the encoding escapes it.
std::int64_t QCharColumns(const std::uint8_t* text, std::uint32_t at, std::uint32_t length) {
  return LtCharSize(text, at, length) == 2 ? Q_HEX_COLUMNS : LpackQColumns(text[at]);
}

// Q words: whole characters whose written columns stay within r.
std::uint32_t CountQ(const std::uint8_t* text, std::uint32_t length, std::int64_t r, bool force) {
  if (r < Q_HEX_COLUMNS) {
    if (!force || length == 0) return 0;
    // At least one character, and whole ones within three bytes.
    std::uint32_t taken = LtCharSize(text, 0, length);
    while (taken < length && taken + LtCharSize(text, taken, length) <= 3) taken += LtCharSize(text, taken, length);
    return taken;
  }
  return LpackTakeWithin(text, length, r, QCharColumns, LtCharSize);
}

int LtCountEncodableLen(void*, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                        const char* text, std::uint32_t* bytes, std::int32_t force) {
  const std::uint8_t* t = reinterpret_cast<const std::uint8_t*>(text);
  const std::uint32_t length = LpackTextLength(text);
  const std::int64_t room = LpackRoom(start, fold);
  switch (fragment->charset.headerEncoding) {
    case MTAi18nENONE:
      *bytes = LpackCountToBreak(t, length, room, room, force != 0, LtCharSize);
      return MTAi18nE_Success;
    case MTAi18nEBASE64:
      return MTAi18nE_HeaderEncoding;
    case MTAi18nEQP: {
      *bytes = CountQ(t, length, room - LpackWordOverhead(fragment->charset.name), force != 0);
      return MTAi18nE_Success;
    }
    default:
      *bytes = 0;
      return MTAi18nE_Success;
  }
}

constexpr I18nLangSlots kSlots = {
    I18nModConfig,    I18nModQuery,   I18nModTerminate, I18nModGetDefaultCS, LtDetectCS,
    I18nModSupportCS, LtCutBodyKMBCS, LtCutHeaderKMBCS, LtCutHeaderNet,      LtCountEncodableLen,
    nullptr,          nullptr,        nullptr,
};

constexpr I18nModuleDesc kModule = {"lt", I18N_KIND_PLUGIN, kTemplate, sizeof kTemplate / sizeof kTemplate[0],
                                    sizeof(I18nModuleContext), &kSlots};

}  // namespace

I18N_MODULE_EXPORT int MTAi18nInit_lt(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                                      const I18nSubrtnTbl* services, const char* version) {
  return LpackModuleInit(languageIndex, entry, services, version, &kModule, kAliasVariables);
}
