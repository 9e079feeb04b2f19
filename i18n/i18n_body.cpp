// Body conversion of the i18n layer: the charset of an inbound body
// (declared, detected or the default), the outbound division's entry
// (i18n_divide.cpp divides), conversion of whole bodies between KMBCS and
// a network charset or a delegate charset, and the US-ASCII check.
#include <cstdlib>
#include <cstring>

#include "i18n_buffer.h"
#include "i18n_conv.h"
#include "i18n_internal.h"

namespace {

// Line end of bodies converted through a delegate.
constexpr char kDelegateLineDelimiter[] = "\r\n";
// Output room a delegate converter is given per line byte.
constexpr std::uint32_t kDelegateBytesPerByte = 4;
// Bytes read at a time while data is scanned.
constexpr std::uint32_t kScanChunk = 512;

// One new fragment of the charset covering the whole body.
int WholeBodyFragment(const I18nCharsetInfo& charset, std::uint32_t length, I18nFragment** out) {
  auto* f = static_cast<I18nFragment*>(std::calloc(1, sizeof(I18nFragment)));
  if (f == nullptr) return MTAi18nE_NoMemory;
  f->charset = charset;
  f->languageIndex = 0;
  f->length = length;
  *out = f;
  return MTAi18nE_Success;
}

// True when the data holds no ESC and no byte of 0x80 or more.
int ScanForPlainAscii(MTAi18nDataDesc* data, bool* plain) {
  MTAi18nDataPipe* pipe = nullptr;
  const int rc = MTAi18nDPOpen(data, &pipe);
  if (rc != MTAi18nE_Success) return rc;
  *plain = true;
  std::uint8_t chunk[kScanChunk];
  for (std::uint32_t n; *plain && (n = MTAi18nDPRead(chunk, sizeof chunk, pipe)) > 0;)
    for (std::uint32_t i = 0; i < n; ++i)
      if (chunk[i] == 0x1B || chunk[i] >= 0x80) *plain = false;
  MTAi18nDPClose(pipe);
  return MTAi18nE_Success;
}

// Converts one line; the result is written to the pipe.
using LineConverter = int (*)(void* ctx, const std::uint8_t* line, std::uint32_t length, I18nBuffer& out);

// Reads src line by line (lines ending with the delimiter), converts each
// and writes it to out.  On failure a file output is removed.
int ConvertByLines(MTAi18nDataDesc* src, MTAi18nDataDesc* out, const char* delimiter, LineConverter convert,
                   void* ctx) {
  MTAi18nDataPipe* in = nullptr;
  MTAi18nDataPipe* write = nullptr;
  int rc = MTAi18nDPOpen(src, &in);
  if (rc != MTAi18nE_Success) return rc;
  rc = MTAi18nDPWOpen(out, &write);
  if (rc != MTAi18nE_Success) {
    MTAi18nDPClose(in);
    return rc;
  }
  const auto delimiterLength = static_cast<std::uint32_t>(std::strlen(delimiter));
  while (rc == MTAi18nE_Success) {
    char* line = nullptr;
    std::uint32_t length = 0;
    rc = MTAi18nDPReadNetLine(in, &line, delimiter, delimiterLength, &length);
    if (rc != MTAi18nE_Success) break;
    if (length == 0) break;  // the end of the source
    I18nBuffer converted;
    rc = convert(ctx, reinterpret_cast<const std::uint8_t*>(line), length, converted);
    std::free(line);
    if (rc == MTAi18nE_Success && converted.length() > 0)
      rc = MTAi18nDPWrite(write, converted.data(), converted.length());
  }
  MTAi18nDPClose(in);
  if (rc != MTAi18nE_Success && out->type == MTAI18N_DATA_MEMORY) {
    std::free(out->data);
    out->data = nullptr;
    out->size = 0;
  }
  MTAi18nDPWClose(write, rc != MTAi18nE_Success);
  return rc;
}

struct NetLineContext {
  MTAi18nHandle* handle;
  const I18nCharsetInfo* charset;
};

int NetLineToKMBCS(void* ctx, const std::uint8_t* line, std::uint32_t length, I18nBuffer& out) {
  auto* c = static_cast<NetLineContext*>(ctx);
  std::uint8_t* converted = nullptr;
  std::uint32_t convertedLength = 0;
  const int rc = I18nConvertNetToKMBCS(c->handle, c->charset, line, length, &converted, &convertedLength);
  if (rc == MTAi18nE_Success && !out.Append(converted, convertedLength)) {
    std::free(converted);
    return MTAi18nE_NoMemory;
  }
  std::free(converted);
  return rc;
}

struct DelegateContext {
  MTAi18nHandle* handle;
  I18nDelegateCvtr converter;
};

int LineThroughDelegate(void* ctx, const std::uint8_t* line, std::uint32_t length, I18nBuffer& out) {
  auto* c = static_cast<DelegateContext*>(ctx);
  const std::uint64_t room = (std::uint64_t{length} + 1) * kDelegateBytesPerByte;
  if (room > UINT32_MAX / 2) return MTAi18nE_NoMemory;
  auto* dst = static_cast<std::uint8_t*>(std::calloc(room + 1, 1));
  if (dst == nullptr) return MTAi18nE_NoMemory;
  std::uint32_t produced = 0;
  int rc = c->converter(c->handle, reinterpret_cast<const char*>(line), length, dst, static_cast<std::uint32_t>(room),
                        &produced);
  if (rc == MTAi18nE_Success && produced > room) rc = MTAi18nE_Translation;
  if (rc == MTAi18nE_Success && !out.Append(dst, produced)) rc = MTAi18nE_NoMemory;
  std::free(dst);
  return rc;
}

// The layer's guess at an inbound body's charset, after the check for
// UTF-8: undeclared bytes that are valid UTF-8 with a multi-byte sequence
// are read as UTF-8, whatever a module would guess.
int DetectInboundBody(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  if (I18nDetectUTF8(handle, data, out)) return MTAi18nE_Success;
  return I18nDetectCS(handle, data, out);
}

}  // namespace

int MTAi18nProcInboundBody(MTAi18nHandle* handle, std::int32_t declared, const char* charsetName,
                           MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (out == nullptr) return MTAi18nE_Unsupported;
  const bool named = charsetName != nullptr && charsetName[0] != '\0';
  if (declared != 0 && !named) {
    // A declared charset without a name: detected only when detection is
    // on in its plain form; else the caller's record stays as it was.
    if (handle->charsetAutoDetect == 1) return DetectInboundBody(handle, data, out);
    return MTAi18nE_Success;
  }
  if (declared != 0) {
    I18nCharsetInfo known = *out;
    if (I18nGetCharsetInfo(handle, charsetName, &known) == MTAi18nE_Success) {
      // US-ASCII cannot hold 8-bit bytes: where they are UTF-8 they are
      // read as such.
      if (known.CSID == CSID_ASCII) I18nDetectUTF8(handle, data, &known);
      *out = known;
      return MTAi18nE_Success;
    }
  }
  if (handle->charsetAutoDetect != 0) return DetectInboundBody(handle, data, out);
  return I18nGetDefaultCharsetInfo(handle, out);
}

int MTAi18nProcOutboundBody(MTAi18nHandle* handle, MTAi18nDataDesc* body, I18nFragment** list) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (list == nullptr || body == nullptr) return MTAi18nE_Unsupported;
  *list = nullptr;
  if (body->type != MTAI18N_DATA_MEMORY || (body->size != 0 && body->data == nullptr)) return MTAi18nE_Unsupported;
  if (body->size == 0) return MTAi18nE_Success;
  return I18nDivideOutboundBody(handle, body, list);
}

int MTAi18nConvertKMBCSToNet(MTAi18nHandle* handle, MTAi18nDataDesc* src, MTAi18nDataDesc* out,
                             I18nCharsetInfo* charset) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (src == nullptr || out == nullptr || charset == nullptr) return MTAi18nE_Unsupported;
  if (src->type != MTAI18N_DATA_MEMORY) {
    I18nTrace("MTAi18nConvertKMBCSToNet: File data exchange not supported\n");
    return MTAi18nE_Unsupported;
  }
  if (src->size != 0 && src->data == nullptr) return MTAi18nE_Unsupported;
  std::uint8_t* converted = nullptr;
  std::uint32_t length = 0;
  static const std::uint8_t kEmpty[1] = {0};
  const auto* bytes = src->size ? static_cast<const std::uint8_t*>(src->data) : kEmpty;
  const int rc = I18nConvertKMBCSToNet(handle, charset, bytes, src->size, &converted, &length);
  if (rc != MTAi18nE_Success) return rc;
  out->type = MTAI18N_DATA_MEMORY;
  out->data = converted;
  out->size = length;
  return MTAi18nE_Success;
}

int MTAi18nConvertNetToKMBCS(MTAi18nHandle* handle, MTAi18nDataDesc* src, MTAi18nDataDesc* out,
                             I18nCharsetInfo* charset) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (src == nullptr || out == nullptr || charset == nullptr) return MTAi18nE_Unsupported;
  NetLineContext ctx{handle, charset};
  return ConvertByLines(src, out, handle->bodyLineDelimiter, NetLineToKMBCS, &ctx);
}

int MTAi18nConvertNetToDelegate(MTAi18nHandle* handle, MTAi18nDataDesc* src, MTAi18nDataDesc* out,
                                const char* charsetName, std::int32_t* delegateCSID) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (src == nullptr || out == nullptr || charsetName == nullptr) return MTAi18nE_Unsupported;
  DelegateContext ctx{handle, nullptr};
  void* aux = nullptr;
  std::int32_t csid = 0;
  const int rc = I18nGetDelegateCvtr(handle, &ctx.converter, &aux, charsetName, &csid);
  if (rc != MTAi18nE_Success || ctx.converter == nullptr) return MTAi18nE_CharsetUnsupported;
  if (delegateCSID) *delegateCSID = csid;
  return ConvertByLines(src, out, kDelegateLineDelimiter, LineThroughDelegate, &ctx);
}

int MTAi18nCheckIsASCII(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nFragment** fragment) {
  if (!MTAi18nHandleValid(handle)) return MTAi18nE_InvHandle;
  if (fragment == nullptr) return MTAi18nE_Unsupported;
  *fragment = nullptr;
  I18nCharsetInfo charset{};
  int rc = I18nGetDefaultCharsetInfo(handle, &charset);
  if (rc != MTAi18nE_Success) return rc;
  // Defaults that are 7-bit themselves need no look at the data.
  if (charset.CSID != CSID_ASCII && charset.CSID != CSID_UTF7) {
    bool plain = false;
    rc = ScanForPlainAscii(data, &plain);
    if (rc != MTAi18nE_Success) return rc;
    if (plain) charset = us_ascii_cs;
  }
  return WholeBodyFragment(charset, 0, fragment);
}
