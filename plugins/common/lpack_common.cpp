// Helpers the charset plug-ins share (see lpack_common.h).
#include "lpack_common.h"

#include <cstring>

namespace {

constexpr std::uint8_t ASCII_TAB = 0x09;
constexpr std::uint8_t ASCII_LF = 0x0A;
constexpr std::uint8_t ASCII_CR = 0x0D;
constexpr std::uint8_t ASCII_BS = 0x08;

bool IsPrintableAscii(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

bool IsAsciiPunctuation(std::uint8_t b) {
  return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

bool IsNationalGroup(std::uint8_t b) { return b >= KMBCS_GROUP_JAPANESE && b <= KMBCS_GROUP_SIMP_CHINESE; }

// The bytes a module that is language 0 takes beside its own groups.
bool IsLanguageZeroByte(std::uint8_t b) {
  return IsPrintableAscii(b) || b == ASCII_TAB || b == ASCII_CR || b == ASCII_LF || b == ASCII_BS || b == 0;
}

}  // namespace

int LpackReaderOpen(LpackReader* reader, I18nModuleContext* ctx, MTAi18nDataDesc* data) {
  reader->ctx = ctx;
  reader->pipe = nullptr;
  reader->length = 0;
  if (ctx->services.DPOpen == nullptr || ctx->services.DPRead == nullptr) return MTAi18nE_Unsupported;
  return ctx->services.DPOpen(data, &reader->pipe);
}

bool LpackReaderNext(LpackReader* reader) {
  // A read of 0 bytes is the end: a pipe never returns 0 before it.
  reader->length = reader->ctx->services.DPRead(reader->chunk, LPACK_CHUNK_READ, reader->pipe);
  if (reader->length >= LPACK_CHUNK_READ) reader->length = LPACK_CHUNK_READ - 1;
  return reader->length > 0;
}

void LpackReaderClose(LpackReader* reader) {
  if (reader->pipe != nullptr && reader->ctx->services.DPClose != nullptr) reader->ctx->services.DPClose(reader->pipe);
  reader->pipe = nullptr;
}

bool LpackSameName(const I18nModuleContext* ctx, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  if (ctx->services.strcmpNoCase != nullptr) return ctx->services.strcmpNoCase(a, b) == 0;
  return std::strcmp(a, b) == 0;
}

int LpackQueryCJK(void* ctx, const char* name, void* out) {
  const I18nModuleContext* module = static_cast<const I18nModuleContext*>(ctx);
  if (LpackSameName(module, name, "forceFoldLines")) {
    const std::uint32_t yes = 1;
    std::memcpy(out, &yes, sizeof yes);
    return MTAi18nE_Success;
  }
  return I18nModQuery(ctx, name, out);
}

int LpackCutGroupBody(const std::uint8_t* body, std::uint32_t size, std::uint32_t offset, std::uint8_t group,
                      bool languageZero, std::uint32_t* length, bool* sawGroup) {
  *length = 0;
  *sawGroup = false;
  std::uint32_t at = offset;
  while (at < size) {
    const std::uint8_t b = body[at];
    if (b == group) {
      if (size - at < KMBCS_NATIONAL_CHAR_SIZE) return MTAi18nE_BadValue;
      *sawGroup = true;
      at += KMBCS_NATIONAL_CHAR_SIZE;
    } else if (languageZero && IsLanguageZeroByte(b)) {
      ++at;
    } else {
      break;
    }
  }
  if (at == offset) return MTAi18nE_NotMine;
  *length = at - offset;
  return MTAi18nE_Success;
}

int LpackCutGroupHeader(const std::uint8_t** text, std::uint8_t group, std::uint32_t* length) {
  const std::uint8_t* p = *text;
  while (p[0] == group && p[1] != 0 && p[2] != 0) p += KMBCS_NATIONAL_CHAR_SIZE;
  if (p == *text) return MTAi18nE_NotMine;
  *length = (*p == 0) ? 0 : static_cast<std::uint32_t>(p - *text);
  *text = p;
  return MTAi18nE_Success;
}

void LpackFillFragment(I18nFragment* out, const I18nModuleContext* ctx, const I18nCharsetInfo* record,
                       std::uint32_t start, std::uint32_t length) {
  LpackCopyRecord(&out->charset, record);
  out->languageIndex = static_cast<std::int32_t>(ctx->languageIndex);
  out->start = start;
  out->length = length;
  out->prev = nullptr;
  out->next = nullptr;
}

std::uint32_t LpackDoubleWidthBytes(std::int64_t columns, std::uint32_t textLength, bool force) {
  columns &= ~static_cast<std::int64_t>(1);
  if (columns <= 0) {
    if (!force) return 0;
    columns = 2;
  }
  const std::int64_t bytes = columns / 2 * KMBCS_NATIONAL_CHAR_SIZE;
  return bytes < textLength ? static_cast<std::uint32_t>(bytes) : textLength;
}

std::uint32_t LpackTextLength(const char* text) { return text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text)); }

void LpackCopyRecord(I18nCharsetInfo* out, const I18nCharsetInfo* record) { std::memcpy(out, record, sizeof *out); }

int LpackModuleInit(std::uint32_t languageIndex, I18nLangEntry* entry, const I18nSubrtnTbl* services,
                    const char* version, const I18nModuleDesc* desc, const char* const* aliasVariables) {
  I18nModuleContext* ctx = nullptr;
  const int rc = I18nModInit(languageIndex, entry, services, version, desc, &ctx);
  if (rc != MTAi18nE_Success) return rc;
  for (std::uint32_t record = 0; record < desc->charsetCount; ++record)
    set_aliases(ctx, aliasVariables[record], record);
  return MTAi18nE_Success;
}

int LpackOut::Finish(std::uint32_t* outLength) {
  if (size > 0) dst[used] = 0;
  *outLength = used;
  return (overflow || size == 0) ? MTAi18nE_Translation : MTAi18nE_Success;
}

std::uint32_t LpackSourceBytes(const std::uint8_t* src, std::uint32_t length) {
  std::uint32_t n = 0;
  while (n < length && src[n] != 0) ++n;
  return n;
}

int LpackGroupBodySlot(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, std::uint8_t group, I18nFragment* out) {
  const I18nModuleContext* module = static_cast<const I18nModuleContext*>(ctx);
  if (body == nullptr || body->type != MTAI18N_DATA_MEMORY) return MTAi18nE_Unsupported;
  std::uint32_t length;
  bool sawGroup;
  const int rc = LpackCutGroupBody(static_cast<const std::uint8_t*>(body->data), body->size, offset, group,
                                   module->languageIndex == 0, &length, &sawGroup);
  if (rc != MTAi18nE_Success) return rc;
  LpackFillFragment(out, module, sawGroup ? &module->charsets[module->current] : &us_ascii_cs, offset, length);
  return MTAi18nE_Success;
}

int LpackGroupHeaderSlot(void* ctx, const std::uint8_t** text, std::uint8_t group, I18nFragment* out) {
  const I18nModuleContext* module = static_cast<const I18nModuleContext*>(ctx);
  std::uint32_t length;
  const int rc = LpackCutGroupHeader(text, group, &length);
  if (rc != MTAi18nE_Success) return rc;
  LpackFillFragment(out, module, &module->charsets[module->current], 0, length);
  return MTAi18nE_Success;
}

std::uint32_t LpackCountToBreak(const std::uint8_t* text, std::uint32_t length, std::int64_t room,
                                std::int64_t forcedLimit, bool force, LpackCharSize charSize) {
  if (static_cast<std::int64_t>(length) <= room) return length;
  std::uint32_t breakAt = 0;
  for (std::uint32_t at = 0; at < length && at < room;) {
    const std::uint32_t size = charSize(text, at, length);
    if (size == 1 && (text[at] == ' ' || IsAsciiPunctuation(text[at]))) breakAt = at;
    at += size;
  }
  // A break at offset 0 would take nothing and never get on.
  if (breakAt > 0) return breakAt;
  if (!force || length == 0) return 0;
  std::uint32_t taken = charSize(text, 0, length);
  while (taken < length && taken + charSize(text, taken, length) <= forcedLimit) taken += charSize(text, taken, length);
  return taken;
}

int LpackPairsToGroups(const std::uint8_t* src, std::uint32_t length, std::uint8_t group, LpackPairTest isPair,
                       std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength) {
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  std::uint32_t i = 0;
  while (i < n) {
    if (n - i >= 2 && isPair(src[i], src[i + 1])) {
      out.Put(group);
      out.Put(src[i]);
      out.Put(src[i + 1]);
      i += 2;
    } else {
      out.Put(src[i++]);
    }
  }
  return out.Finish(outLength);
}

int LpackGroupsToPairs(const std::uint8_t* src, std::uint32_t length, std::uint8_t group, LpackPairTest isPair,
                       std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength) {
  const std::uint32_t n = LpackSourceBytes(src, length);
  LpackOut out{dst, size, 0, false};
  std::uint32_t i = 0;
  while (i < n) {
    if (src[i] == group && n - i >= KMBCS_NATIONAL_CHAR_SIZE && isPair(src[i + 1], src[i + 2])) {
      out.Put(src[i + 1]);
      out.Put(src[i + 2]);
      i += KMBCS_NATIONAL_CHAR_SIZE;
    } else {
      out.Put(src[i++]);
    }
  }
  return out.Finish(outLength);
}

int LpackCountDoubleWidthSlot(bool typeUsable, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                              const char* text, std::uint32_t* bytes, std::int32_t force) {
  if (!typeUsable) return MTAi18nE_HeaderEncoding;
  const std::uint32_t length = LpackTextLength(text);
  const std::int64_t room = LpackRoom(start, fold);
  const std::int32_t encoding = fragment->charset.headerEncoding;
  if (encoding == MTAi18nENONE) {
    *bytes = LpackDoubleWidthBytes(room, length, force != 0);
    return MTAi18nE_Success;
  }
  if (encoding != MTAi18nEBASE64 && encoding != MTAi18nEQP) return MTAi18nE_Unsupported;
  const auto* t = reinterpret_cast<const std::uint8_t*>(text);
  const std::int64_t columns = room - LpackWordOverhead(fragment->charset.name);
  *bytes = LpackDoubleByteWordBytes(t, length, encoding == MTAi18nEBASE64, columns);
  if (*bytes == 0 && force && length > 0) *bytes = LpackNationalCharSize(t, 0, length);
  return MTAi18nE_Success;
}

std::int64_t LpackQColumns(std::uint8_t b) {
  const bool escaped = b < 0x20 || b >= 0x7F || b == '=' || b == '?' || b == '_';
  return escaped ? 3 : 1;
}

std::int64_t LpackBase64Bytes(std::int64_t columns) { return columns < 4 ? 0 : columns / 4 * 3; }

std::int64_t LpackWordOverhead(const char* charsetName) {
  constexpr std::int64_t FRAME = 7;  // "=?", "?B?", "?="
  return static_cast<std::int64_t>(std::strlen(charsetName)) + FRAME;
}

std::uint32_t LpackNationalCharSize(const std::uint8_t* text, std::uint32_t at, std::uint32_t length) {
  if (!IsNationalGroup(text[at])) return 1;
  return length - at < KMBCS_NATIONAL_CHAR_SIZE ? length - at : KMBCS_NATIONAL_CHAR_SIZE;
}

std::int64_t LpackWordCost(const std::uint8_t* text, std::uint32_t at, bool base64) {
  constexpr std::int64_t PAIR_BYTES = 2;
  constexpr std::int64_t HEX_COLUMNS = 3;
  if (IsNationalGroup(text[at])) return base64 ? PAIR_BYTES : PAIR_BYTES * HEX_COLUMNS;
  return base64 ? 1 : LpackQColumns(text[at]);
}

std::uint32_t LpackTakeWithin(const std::uint8_t* text, std::uint32_t length, std::int64_t capacity,
                              LpackCharCost cost, LpackCharSize size) {
  std::int64_t used = 0;
  std::uint32_t taken = 0;
  while (taken < length) {
    const std::int64_t next = cost(text, taken, length);
    if (used + next > capacity) break;
    used += next;
    taken += size(text, taken, length);
  }
  return taken;
}

std::uint32_t LpackDoubleByteWordBytes(const std::uint8_t* text, std::uint32_t length, bool base64,
                                       std::int64_t columns) {
  const LpackCharCost inB = [](const std::uint8_t* t, std::uint32_t at, std::uint32_t) {
    return LpackWordCost(t, at, true);
  };
  const LpackCharCost inQ = [](const std::uint8_t* t, std::uint32_t at, std::uint32_t) {
    return LpackWordCost(t, at, false);
  };
  if (base64) return LpackTakeWithin(text, length, LpackBase64Bytes(columns), inB, LpackNationalCharSize);
  return LpackTakeWithin(text, length, columns, inQ, LpackNationalCharSize);
}
