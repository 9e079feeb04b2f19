// The UTF-7 charset module "un": unicode-1-1-utf-7 for sites that send
// everything as Unicode.  It claims every body, the rest of every outbound
// body and every run of non-ASCII KMBCS characters of outbound headers;
// never raw inbound header text.  The layer converts through the charset
// services.  Exports only MTAi18nInit_un.
#include "charsets.h"
#include "lpack_common.h"

namespace {

// A run of n characters goes out in UTF-7 as "+", the base64 of their
// UTF-16 (16 bits each) and "-".
constexpr std::int64_t UTF7_SHIFT_BYTES = 2;
constexpr std::int64_t UTF16_BITS = 16;
constexpr std::int64_t BASE64_BITS = 6;
constexpr std::uint8_t ASCII_TAB = 0x09;
constexpr std::uint8_t ASCII_LF = 0x0A;
constexpr std::uint8_t ASCII_CR = 0x0D;

constexpr I18nCharsetInfo kTemplate[] = {
    {"unicode-1-1-utf-7", 0, 1, 1, MTAi18nENONE, MTAi18nEBASE64, CSID_UTF7, 1, "US", "en"},
};

constexpr const char* kAliasVariables[] = {"SMTP_US_ISO-10646-UTF-7"};

I18nModuleContext* Module(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

// A byte that begins or continues a run of non-ASCII characters: a group
// byte or an 8-bit byte.  TAB, CR and LF are ASCII characters.
bool IsNonAscii(std::uint8_t b) {
  if (b == ASCII_TAB || b == ASCII_LF || b == ASCII_CR) return false;
  return (b >= 0x01 && b <= 0x1F) || b >= 0x80;
}

// KMBCS character sizes: 0x10-0x1F three bytes, other group bytes two,
// every other byte one; a character cut short counts what is left.
std::uint32_t UnCharSize(const std::uint8_t* text, std::uint32_t at, std::uint32_t length) {
  const std::uint8_t b = text[at];
  std::uint32_t size = 1;
  if (b >= KMBCS_GROUP_JAPANESE && b <= 0x1F) size = 3;
  else if (IsNonAscii(b) && b < KMBCS_GROUP_JAPANESE) size = 2;
  return size < length - at ? size : length - at;
}

int UnDetectCS(void* ctx, MTAi18nDataDesc*, I18nCharsetInfo* out) {
  const I18nModuleContext* module = Module(ctx);
  LpackCopyRecord(out, &module->charsets[module->current]);
  return MTAi18nE_Success;
}

int UnCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  const I18nModuleContext* module = Module(ctx);
  if (body == nullptr || offset >= body->size) return MTAi18nE_NotMine;
  LpackFillFragment(out, module, &module->charsets[0], offset, body->size - offset);
  return MTAi18nE_Success;
}

int UnCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  const I18nModuleContext* module = Module(ctx);
  const std::uint8_t* p = *text;
  const std::uint32_t length = LpackTextLength(reinterpret_cast<const char*>(p));
  std::uint32_t at = 0;
  while (at < length && IsNonAscii(p[at])) at += UnCharSize(p, at, length);
  if (at == 0) return MTAi18nE_NotMine;
  LpackFillFragment(out, module, &module->charsets[0], 0, at);
  *text += at;
  return MTAi18nE_Success;
}

int UnCutHeaderNet(void*, const std::uint8_t**, I18nFragment*) { return MTAi18nE_NotMine; }

// UTF-7 bytes of a run of n characters (none of them ASCII).
std::int64_t Utf7RunBytes(std::int64_t n) {
  return UTF7_SHIFT_BYTES + (n * UTF16_BITS + BASE64_BITS - 1) / BASE64_BITS;
}

// Whole characters whose UTF-7 fits in capacity bytes; none gives 0, or
// one character with force.
std::uint32_t CountUtf7(const std::uint8_t* text, std::uint32_t length, std::int64_t capacity, bool force) {
  std::uint32_t taken = 0;
  std::int64_t characters = 0;
  while (taken < length && Utf7RunBytes(characters + 1) <= capacity) {
    taken += UnCharSize(text, taken, length);
    ++characters;
  }
  if (taken == 0 && force && length > 0) taken = UnCharSize(text, 0, length);
  return taken;
}

int UnCountEncodableLen(void*, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                        const char* text, std::uint32_t* bytes, std::int32_t force) {
  const std::uint8_t* t = reinterpret_cast<const std::uint8_t*>(text);
  const std::uint32_t length = LpackTextLength(text);
  const std::int64_t room = LpackRoom(start, fold);
  switch (fragment->charset.headerEncoding) {
    case MTAi18nENONE:
      // A raw run is its UTF-7 as it stands.
      *bytes = CountUtf7(t, length, room, force != 0);
      return MTAi18nE_Success;
    case MTAi18nEBASE64:
      *bytes = CountUtf7(t, length, LpackBase64Bytes(room - LpackWordOverhead(fragment->charset.name)), force != 0);
      return MTAi18nE_Success;
    case MTAi18nEQP:
      return MTAi18nE_HeaderEncoding;
    default:
      *bytes = 0;
      return MTAi18nE_Success;
  }
}

constexpr I18nLangSlots kSlots = {
    I18nModConfig,    I18nModQuery,   I18nModTerminate, I18nModGetDefaultCS, UnDetectCS,
    I18nModSupportCS, UnCutBodyKMBCS, UnCutHeaderKMBCS, UnCutHeaderNet,      UnCountEncodableLen,
    nullptr,          nullptr,        nullptr,
};

constexpr I18nModuleDesc kModule = {"un", I18N_KIND_PLUGIN, kTemplate, sizeof kTemplate / sizeof kTemplate[0],
                                    sizeof(I18nModuleContext), &kSlots};

}  // namespace

I18N_MODULE_EXPORT int MTAi18nInit_un(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                                      const I18nSubrtnTbl* services, const char* version) {
  return LpackModuleInit(languageIndex, entry, services, version, &kModule, kAliasVariables);
}
