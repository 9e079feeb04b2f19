// Conversion of text between KMBCS and a network charset: through the
// charset-services sessions of the handle (charset to UCS-2 to KMBCS and
// back, one call of wpSTRCpyXlateThrough) when a session exists for the
// charset's CSID, else through the first module that knows the charset's
// name and offers the converter.
//
// Every translation is bounded by its buffer: an output that does not fit
// is translated again into a buffer of the size it counted (at least twice
// as large), so no charset's worst case (UTF-7 writes "+AOk-" for one 8-bit
// character) can overrun it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "csxlate.h"
#include "csxlatecopy.h"
#include "csxlatethrough.h"
#include "cstext.h"
#include "i18n_conv.h"
#include "i18n_internal.h"

namespace {

// Zero bytes behind a source copy: the NUL of any charset (two for UCS-2).
constexpr std::uint32_t kTerminatorRoom = 4;
// Doublings of an output buffer before the translation counts as failed.
constexpr int kTranslateAttempts = 6;
// First output sizes per source byte (a larger need is counted and met on
// the next attempt).
constexpr std::uint32_t kKmbcsBytesPerNetByte = 4;
constexpr std::uint32_t kNetBytesPerKmbcsByte = 6;
// Output room the module converters are given per source byte.
constexpr std::uint32_t kModuleNetToKmbcs = 3;
constexpr std::uint32_t kModuleKmbcsToNet = 4;

// A NUL-terminated copy of length bytes (any charset's NUL).
std::uint8_t* TerminatedCopy(const std::uint8_t* src, std::uint32_t length) {
  auto* copy = static_cast<std::uint8_t*>(std::calloc(std::size_t{length} + kTerminatorRoom, 1));
  if (copy && length) std::memcpy(copy, src, length);
  return copy;
}

// Translates length bytes at src from session `from` through the UCS-2
// session into session `to`, into a new terminated buffer, first of `room`
// bytes, then of the size the translation counted.  Each attempt reads a
// fresh copy of the source, which the translation may write.  0 with *out
// (malloc'ed); 19; 11.
int TranslateThrough(MTAi18nHandle* handle, wpSTRSession to, wpSTRSession from, const std::uint8_t* src,
                     std::uint32_t length, std::uint64_t room, std::uint8_t** out) {
  *out = nullptr;
  for (int attempt = 0; attempt < kTranslateAttempts; ++attempt) {
    if (room + kTerminatorRoom > UINT32_MAX) return MTAi18nE_NoMemory;
    std::uint8_t* source = TerminatedCopy(src, length);
    auto* buf = static_cast<std::uint8_t*>(std::calloc(room + kTerminatorRoom, 1));
    if (source == nullptr || buf == nullptr) {
      std::free(source);
      std::free(buf);
      return MTAi18nE_NoMemory;
    }
    std::uint32_t needed = 0;
    const wpkSTRStatus st = wpSTRCpyXlateThrough(to, handle->ucs2Session, from, reinterpret_cast<char*>(buf),
                                                 static_cast<std::uint32_t>(room), reinterpret_cast<char*>(source),
                                                 &needed);
    std::free(source);
    if (st == wpkSTRSuccess) {
      *out = buf;
      return MTAi18nE_Success;
    }
    std::free(buf);
    if (st == wpkSTROutOfMemory) return MTAi18nE_NoMemory;
    if (st != wpkSTROutputTooSmall) return MTAi18nE_Translation;
    room = std::max<std::uint64_t>(std::uint64_t{needed} + kTerminatorRoom, 2 * room);
  }
  return MTAi18nE_Translation;
}

// The session of the charset's CSID, with the KMBCS and UCS-2 sessions
// open; false when conversion through sessions is not possible.
bool SessionFor(MTAi18nHandle* handle, const I18nCharsetInfo* charset, std::uint32_t* session) {
  if (handle->kmbcsSession == 0 || handle->ucs2Session == 0 || charset->CSID == 0) return false;
  return I18nSearchwpHandle(handle, charset->CSID, session) == MTAi18nE_Success;
}

// The first module that knows the charset's name and offers the slot.
template <class SlotOf>
I18nLangEntry* ModuleFor(MTAi18nHandle* handle, const I18nCharsetInfo* charset, SlotOf slotOf) {
  for (std::uint32_t i = 0; i < handle->languageCount; ++i) {
    I18nLangEntry& e = handle->languages[i];
    if (e.kind == I18N_KIND_LIF || e.slots.supportCS == nullptr || slotOf(e) == nullptr) continue;
    I18nCharsetInfo known{};
    if (e.slots.supportCS(e.context, charset->name, &known) == MTAi18nE_Success) return &e;
  }
  return nullptr;
}

// Converts through a module's slot into a buffer of room bytes.
int ConvertByModule(I18nLangEntry* e, I18nConvertSlot slot, const I18nCharsetInfo* charset,
                    const std::uint8_t* src, std::uint32_t length, std::uint64_t room, std::uint8_t** out,
                    std::uint32_t* outLength) {
  if (room + kTerminatorRoom > UINT32_MAX) return MTAi18nE_NoMemory;
  auto* buf = static_cast<std::uint8_t*>(std::calloc(room + kTerminatorRoom, 1));
  if (buf == nullptr) return MTAi18nE_NoMemory;
  std::uint32_t produced = 0;
  const int rc = slot(e->context, charset, src, length, buf, static_cast<std::uint32_t>(room), &produced);
  if (rc != MTAi18nE_Success || produced > room) {
    std::free(buf);
    return rc != MTAi18nE_Success ? rc : MTAi18nE_Translation;
  }
  buf[produced] = 0;
  *out = buf;
  *outLength = produced;
  return MTAi18nE_Success;
}

}  // namespace

std::uint32_t I18nKMBCSCharLength(const std::uint8_t* text) {
  const std::uint8_t b = text[0];
  std::uint32_t size = 1;
  if (b >= 0x10 && b <= 0x17)
    size = 3;
  else if (b != 0 && b < 0x20 && b != '\t' && b != '\n' && b != '\r')
    size = 2;
  for (std::uint32_t i = 1; i < size; ++i)
    if (text[i] == 0) return i;
  return size;
}

std::uint32_t MTAi18nKMBCSCharLength(const std::uint8_t* text) { return I18nKMBCSCharLength(text); }

int I18nConvertKMBCSToUcs2(MTAi18nHandle* handle, const std::uint8_t* src, std::uint32_t length,
                           std::uint16_t** out, std::uint32_t* units) {
  *out = nullptr;
  *units = 0;
  if (handle->kmbcsSession == 0 || handle->ucs2Session == 0) return MTAi18nE_NoConverter;
  // One unit per KMBCS character at most: twice the bytes and a zero unit.
  const std::uint64_t room = std::uint64_t{length} * sizeof(std::uint16_t) + kTerminatorRoom;
  if (room > UINT32_MAX) return MTAi18nE_NoMemory;
  std::uint8_t* source = TerminatedCopy(src, length);
  auto* buf = static_cast<std::uint16_t*>(std::calloc(room + kTerminatorRoom, 1));
  if (source == nullptr || buf == nullptr) {
    std::free(source);
    std::free(buf);
    return MTAi18nE_NoMemory;
  }
  const wpkSTRStatus st =
      wpSTRnCpyXlateDefault(handle->ucs2Session, handle->kmbcsSession, reinterpret_cast<char*>(buf),
                            static_cast<std::uint32_t>(room), reinterpret_cast<char*>(source), kToNul, 0,
                            kXlateTerminate, nullptr);
  std::free(source);
  if (st != wpkSTRSuccess) {
    std::free(buf);
    return st == wpkSTROutOfMemory ? MTAi18nE_NoMemory : MTAi18nE_Translation;
  }
  *out = buf;
  while (buf[*units] != 0) ++*units;
  return MTAi18nE_Success;
}

int I18nConvertNetToKMBCS(MTAi18nHandle* handle, const I18nCharsetInfo* charset, const std::uint8_t* src,
                          std::uint32_t length, std::uint8_t** out, std::uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  std::uint32_t session = 0;
  if (SessionFor(handle, charset, &session)) {
    const int rc = TranslateThrough(handle, handle->kmbcsSession, session, src, length,
                                    std::uint64_t{length} * kKmbcsBytesPerNetByte + 1, out);
    if (rc != MTAi18nE_Success) return rc;
    *outLength = static_cast<std::uint32_t>(std::strlen(reinterpret_cast<char*>(*out)));
    return MTAi18nE_Success;
  }
  I18nLangEntry* e = ModuleFor(handle, charset, [](const I18nLangEntry& l) { return l.slots.convertNettoKMBCS; });
  if (e == nullptr) return MTAi18nE_NoConverter;
  return ConvertByModule(e, e->slots.convertNettoKMBCS, charset, src, length,
                         std::uint64_t{length} * kModuleNetToKmbcs + 3, out, outLength);
}

int I18nConvertKMBCSToNet(MTAi18nHandle* handle, const I18nCharsetInfo* charset, const std::uint8_t* src,
                          std::uint32_t length, std::uint8_t** out, std::uint32_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (handle->kmbcsSession == 0 || handle->ucs2Session == 0) return MTAi18nE_NoConverter;
  std::uint32_t session = 0;
  if (SessionFor(handle, charset, &session)) {
    const int rc = TranslateThrough(handle, session, handle->kmbcsSession, src, length,
                                    std::uint64_t{length} * kNetBytesPerKmbcsByte + 8, out);
    if (rc != MTAi18nE_Success) return rc;
    // The text's length without the charset's own terminator.
    std::uint32_t bytes = 0;
    std::uint16_t nulSize = 0;
    if (wpSTRLenBytes(session, reinterpret_cast<const char*>(*out), &bytes) != wpkSTRSuccess ||
        wpSTRSizeofNull(session, &nulSize) != wpkSTRSuccess || bytes < nulSize) {
      std::free(*out);
      *out = nullptr;
      return MTAi18nE_Translation;
    }
    *outLength = bytes - nulSize;
    return MTAi18nE_Success;
  }
  I18nLangEntry* e = ModuleFor(handle, charset, [](const I18nLangEntry& l) { return l.slots.convertKMBCStoNet; });
  if (e == nullptr) return MTAi18nE_NoConverter;
  return ConvertByModule(e, e->slots.convertKMBCStoNet, charset, src, length,
                         (std::uint64_t{length} + 1) * kModuleKmbcsToNet, out, outLength);
}
