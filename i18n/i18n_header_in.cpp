// Inbound header values: the raw bytes are cut into fragments by the
// languages' network cutters; US-ASCII fragments have their encoded words
// decoded, fragments of another charset are converted to KMBCS, and bytes
// that no language claims are shown as "(?0xXX)"; a value whose 8-bit
// bytes are UTF-8 has them read as UTF-8, before any language cuts it.
// Bad input never fails the value: what cannot be decoded or converted
// stays visible as text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n_buffer.h"
#include "i18n_conv.h"
#include "i18n_internal.h"
#include "i18n_rfc1522.h"

namespace {

bool IsShownAsIs(std::uint8_t b) {
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n' || b == '\b' || b == 0;
}

// Appends bytes, each control or 8-bit byte but TAB, CR, LF and BS as
// "(?0xXX)".
bool EscapeUnknownBytes(const std::uint8_t* bytes, std::uint32_t n, I18nBuffer& out) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (IsShownAsIs(bytes[i])) {
      if (!out.Append(static_cast<char>(bytes[i]))) return false;
      continue;
    }
    char shown[8];
    std::snprintf(shown, sizeof shown, "(?0x%02X)", bytes[i]);
    if (!out.AppendText(shown)) return false;
  }
  return true;
}

// The converter of decoded encoded words: the charset's record by name,
// then its bytes to KMBCS.
int WordToKMBCS(void* ctx, const char* charset, const std::uint8_t* bytes, std::uint32_t n, char** out,
                std::uint32_t* outLength) {
  auto* handle = static_cast<MTAi18nHandle*>(ctx);
  I18nCharsetInfo record = unknown_cs;
  const int rc = I18nGetCharsetInfo(handle, charset, &record);
  if (rc != MTAi18nE_Success) return rc;
  std::uint8_t* converted = nullptr;
  const int cv = I18nConvertNetToKMBCS(handle, &record, bytes, n, &converted, outLength);
  *out = reinterpret_cast<char*>(converted);
  return cv;
}

// One fragment of the value as KMBCS text.
int ConvertFragment(MTAi18nHandle* handle, const I18nFragment& f, const std::uint8_t* bytes, I18nBuffer& out) {
  if (f.charset.name[0] == '\0') return EscapeUnknownBytes(bytes, f.length, out) ? MTAi18nE_Success : MTAi18nE_NoMemory;
  if (nMTAi18nStrcmp(f.charset.name, "US-ASCII") == 0)
    return I18nDecodeEncodedWords(reinterpret_cast<const char*>(bytes), f.length, WordToKMBCS, handle, out);
  std::uint8_t* converted = nullptr;
  std::uint32_t length = 0;
  const int rc = I18nConvertNetToKMBCS(handle, &f.charset, bytes, f.length, &converted, &length);
  if (rc == MTAi18nE_NoMemory) return rc;
  // A run its own charset cannot convert is shown byte by byte.
  const bool ok = rc == MTAi18nE_Success ? out.Append(converted, length) : EscapeUnknownBytes(bytes, f.length, out);
  std::free(converted);
  return ok ? MTAi18nE_Success : MTAi18nE_NoMemory;
}

// Cuts the raw value and appends the KMBCS text of each fragment.
int ParseInboundHeader(MTAi18nHandle* handle, const std::uint8_t* text, std::uint32_t length, I18nBuffer& out) {
  std::uint32_t pos = 0;
  while (pos < length) {
    I18nFragment f{};
    bool claimed = false;
    for (std::uint32_t i = 0; i < handle->languageCount && !claimed; ++i) {
      I18nLangEntry& e = handle->languages[i];
      if (e.kind == I18N_KIND_LIF) {
        if (i != 0) continue;
        f.charset = e.lifCharset;
        f.languageIndex = -1;
        f.length = length - pos;
        claimed = true;
        continue;
      }
      if (e.slots.cutHeaderNet == nullptr) continue;
      const std::uint8_t* p = text + pos;
      I18nFragment claim{};
      const int rc = e.slots.cutHeaderNet(e.context, &p, &claim);
      if (rc == MTAi18nE_NotMine) continue;
      if (rc != MTAi18nE_Success) return rc;
      if (p <= text + pos) continue;  // a claim of nothing would never end
      f = claim;
      f.languageIndex = static_cast<std::int32_t>(i);
      f.length = p > text + length ? length - pos : static_cast<std::uint32_t>(p - (text + pos));
      claimed = true;
    }
    if (!claimed) {
      f.charset = unknown_cs;
      f.languageIndex = -1;
      f.length = 1;
    }
    f.start = pos;
    const int rc = ConvertFragment(handle, f, text + pos, out);
    if (rc != MTAi18nE_Success) return rc;
    pos += f.length;
  }
  return MTAi18nE_Success;
}

// A raw value whose 8-bit bytes are UTF-8 (RFC 6532): each run of 8-bit
// bytes is converted as UTF-8, and the text between them is cut by the
// languages as any 7-bit value (its encoded words decoded).
int ParseUTF8Header(MTAi18nHandle* handle, const I18nCharsetInfo& utf8, const std::uint8_t* text,
                    std::uint32_t length, I18nBuffer& out) {
  std::uint32_t pos = 0;
  while (pos < length) {
    std::uint32_t end = pos;
    const bool eightBit = text[pos] >= 0x80;
    while (end < length && (text[end] >= 0x80) == eightBit) ++end;
    int rc = MTAi18nE_Success;
    if (eightBit) {
      I18nFragment f{};
      f.charset = utf8;
      f.languageIndex = -1;
      f.start = pos;
      f.length = end - pos;
      rc = ConvertFragment(handle, f, text + pos, out);
    } else {
      // The cutters read up to a NUL: the 7-bit run gets one of its own.
      auto* run = static_cast<std::uint8_t*>(std::malloc(end - pos + 1));
      if (run == nullptr) return MTAi18nE_NoMemory;
      std::memcpy(run, text + pos, end - pos);
      run[end - pos] = 0;
      rc = ParseInboundHeader(handle, run, end - pos, out);
      std::free(run);
    }
    if (rc != MTAi18nE_Success) return rc;
    pos = end;
  }
  return MTAi18nE_Success;
}

}  // namespace

int MTAi18nProcInboundHeader(MTAi18nHandle* handle, const char* rawText, char** out) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (out == nullptr) return MTAi18nE_Unsupported;
  *out = nullptr;
  if (rawText == nullptr || rawText[0] == '\0') return MTAi18nE_Success;
  I18nBuffer result;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(rawText);
  const auto length = static_cast<std::uint32_t>(std::strlen(rawText));
  // UTF-8 is checked before the languages cut the value, which would read
  // its 8-bit bytes as their own charset.
  I18nCharsetInfo utf8 = unknown_cs;
  const int rc = I18nIsMultiByteUTF8(raw, length) && I18nUTF8Record(handle, &utf8)
                     ? ParseUTF8Header(handle, utf8, raw, length, result)
                     : ParseInboundHeader(handle, raw, length, result);
  if (rc != MTAi18nE_Success) return rc;
  *out = result.Release();
  return *out ? MTAi18nE_Success : MTAi18nE_NoMemory;
}
