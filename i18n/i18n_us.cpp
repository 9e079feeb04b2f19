// The built-in language "us": US-ASCII on the module skeleton.  Always the
// last language of the table; it claims ASCII runs of bodies and headers
// and, as language 0, every inbound header.
#include <cstring>

#include "i18n_internal.h"
#include "i18n_skeleton.h"

namespace {

inline constexpr std::uint32_t kDetectChunk = 512;  // reads of up to 511 bytes
inline constexpr std::uint8_t kEsc = 0x1B;

// Bytes of an outbound header run: printable ASCII and TAB.  CR, LF, BS and
// the other control characters are left to the layer, which never writes
// them raw into a header.
bool OutboundHeaderByte(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == '\t'; }
// Bytes of an inbound header run: printable ASCII, TAB, CR, LF and BS.
bool InboundHeaderByte(std::uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\r' || b == '\n' || b == 0x08;
}
// Bytes of a body run: 0x20 to 0x7F and TAB (CR and LF end a run).
bool BodyByte(std::uint8_t b) { return (b >= 0x20 && b <= 0x7F) || b == '\t'; }

I18nModuleContext* Ctx(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

// Claims the run of bytes that `inRun` accepts at *text.
int CutRun(void* ctx, const std::uint8_t** text, I18nFragment* out, bool (*inRun)(std::uint8_t)) {
  const std::uint8_t* p = *text;
  while (*p != 0 && inRun(*p)) ++p;
  if (p == *text) return MTAi18nE_NotMine;
  out->charset = Ctx(ctx)->charsets[0];
  out->start = 0;
  out->length = static_cast<std::uint32_t>(p - *text);
  out->prev = out->next = nullptr;
  *text = p;
  return MTAi18nE_Success;
}

int DetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  const I18nModuleContext* c = Ctx(ctx);
  MTAi18nDataPipe* pipe = nullptr;
  const int rc = c->services.DPOpen(data, &pipe);
  if (rc != MTAi18nE_Success) return rc;
  std::uint8_t chunk[kDetectChunk];
  for (;;) {
    const std::uint32_t n = c->services.DPRead(chunk, kDetectChunk, pipe);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (chunk[i] == kEsc || chunk[i] >= 0x80) {
        c->services.DPClose(pipe);
        return MTAi18nE_NotMine;
      }
    }
    if (n == 0 || c->services.DPFeof(pipe)) break;
  }
  c->services.DPClose(pipe);
  *out = c->charsets[c->current];
  return MTAi18nE_Success;
}

int CutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  if (body == nullptr || body->type != MTAI18N_DATA_MEMORY || body->data == nullptr) return MTAi18nE_Unsupported;
  const auto* bytes = static_cast<const std::uint8_t*>(body->data);
  std::uint32_t end = offset;
  while (end < body->size && BodyByte(bytes[end])) ++end;
  if (end <= offset) return MTAi18nE_NotMine;
  out->charset = Ctx(ctx)->charsets[0];
  out->start = offset;
  out->length = end - offset;
  return MTAi18nE_Success;
}

int CutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  return CutRun(ctx, text, out, OutboundHeaderByte);
}

int CutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  const I18nModuleContext* c = Ctx(ctx);
  if (c->languageIndex != 0) return CutRun(ctx, text, out, InboundHeaderByte);
  // As language 0 it claims the whole rest of the text.
  out->charset = c->charsets[0];
  out->start = 0;
  out->length = 0;
  out->prev = out->next = nullptr;
  *text += std::strlen(reinterpret_cast<const char*>(*text));
  return MTAi18nE_Success;
}

bool BreakByte(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return b == ' ' || b == '\t' || (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) ||
         (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

// How much of the text fits between start and fold when sent as it is:
// all of it, else up to the last blank or punctuation within the room.  A
// forced count always takes at least one character, so folding moves on.
int CountEncodableLen(void*, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                      const char* text, std::uint32_t* bytes, std::int32_t force) {
  *bytes = 0;
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
  switch (fragment->charset.headerEncoding) {
    case MTAi18nENONE: {
      const std::uint32_t room = fold > start ? fold - start : 0;
      if (length <= room) {
        *bytes = length;
        return MTAi18nE_Success;
      }
      std::uint32_t brk = room;
      while (brk > 0 && !BreakByte(text[brk - 1])) --brk;
      // brk - 1 is the last break character within the room; the text
      // before it fits.
      if (brk > 1) {
        *bytes = brk - 1;
      } else if (force) {
        *bytes = room > 1 ? room - 1 : 1;
      }
      break;
    }
    case MTAi18nEBASE64:
    case MTAi18nEQP:
      return MTAi18nE_HeaderEncoding;
    default:
      // Not an encoding for headers: a forced count still moves on, and
      // the layer refuses the fragment when it writes it.
      if (force && length > 0) *bytes = 1;
      break;
  }
  return MTAi18nE_Success;
}

const I18nLangSlots kSlots = {
    I18nModConfig, I18nModQuery,   I18nModTerminate, I18nModGetDefaultCS, DetectCS, I18nModSupportCS, CutBodyKMBCS,
    CutHeaderKMBCS, CutHeaderNet, CountEncodableLen, nullptr,             nullptr,  nullptr,
};

}  // namespace

extern "C" int MTAi18nInit_us(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                              const I18nSubrtnTbl* services, const char* version) {
  const I18nModuleDesc desc = {"us", I18N_KIND_BUILTIN, &us_ascii_cs, 1, sizeof(I18nModuleContext), &kSlots};
  I18nModuleContext* ctx = nullptr;
  const int rc = I18nModInit(languageIndex, entry, services, version, &desc, &ctx);
  if (rc != MTAi18nE_Success) return rc;
  set_aliases(ctx, "SMTP_US_US-ASCII", 0);
  return MTAi18nE_Success;
}
