// Charset look-up of the i18n layer: a charset name's record (MIME tables
// first, then the languages), language 0's default, detection, canonical
// fragment names and delegate converters.  Languages are asked in table
// order; a language-information-file language claims everything only at
// position 0, and null slots are passed over.
#include <cstring>

#include "i18n_conv.h"
#include "i18n_internal.h"
#include "ostext.h"

namespace {

// The MIME tables' record of a name: true with the canonical name and CSID
// (the look-up lower-cases its argument, so it works on a copy).
bool MapThroughTables(MTAi18nHandle* handle, const char* name, MTSCharSetInfo* info) {
  if (handle->mtsHandle == nullptr || name == nullptr) return false;
  char lowered[MTS_CHARSET_NAME_SIZE];
  if (!OSCopyText(lowered, sizeof lowered, name)) return false;  // longer than any table name
  STATUS detail = 0;
  return MTSMapCSet2Id(handle->mtsHandle, lowered, info, &detail) == 0;
}

bool IsLif(const I18nLangEntry& e) { return e.kind == I18N_KIND_LIF; }

}  // namespace

int I18nGetCharsetInfo(MTAi18nHandle* handle, const char* name, I18nCharsetInfo* out) {
  if (name == nullptr || out == nullptr) return MTAi18nE_CharsetUnsupported;
  MTSCharSetInfo info{};
  if (MapThroughTables(handle, name, &info) && info.CSID != 0) {
    OSCopyText(out->name, sizeof out->name, info.name);
    out->CSID = info.CSID;
    return MTAi18nE_Success;
  }
  for (std::uint32_t i = 0; i < handle->languageCount; ++i) {
    I18nLangEntry& e = handle->languages[i];
    if (IsLif(e)) {
      if (nMTAi18nStrcmp(e.lifCharset.name, name) == 0) {
        *out = e.lifCharset;
        return MTAi18nE_Success;
      }
      continue;
    }
    if (e.slots.supportCS && e.slots.supportCS(e.context, name, out) == MTAi18nE_Success) return MTAi18nE_Success;
  }
  return MTAi18nE_CharsetUnsupported;
}

int I18nGetDefaultCharsetInfo(MTAi18nHandle* handle, I18nCharsetInfo* out) {
  if (handle->languageCount == 0) return MTAi18nE_UnknownQuery;
  I18nLangEntry& first = handle->languages[0];
  if (IsLif(first)) {
    *out = first.lifCharset;
    return MTAi18nE_Success;
  }
  if (first.slots.getDefaultCS == nullptr) return MTAi18nE_UnknownQuery;
  return first.slots.getDefaultCS(first.context, out);
}

int I18nDetectCS(MTAi18nHandle* handle, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  for (std::uint32_t i = 0; i < handle->languageCount; ++i) {
    I18nLangEntry& e = handle->languages[i];
    if (IsLif(e)) {
      if (i == 0) {
        *out = e.lifCharset;
        return MTAi18nE_Success;
      }
      continue;
    }
    // Any answer but a claim (also a pipe that cannot be opened) passes on.
    if (e.slots.detectCS && e.slots.detectCS(e.context, data, out) == MTAi18nE_Success) return MTAi18nE_Success;
  }
  return I18nGetDefaultCharsetInfo(handle, out);
}

void I18nNormaliseFragmentCharset(MTAi18nHandle* handle, I18nCharsetInfo* charset) {
  // The look-up lowers the name in place, found or not: the names written
  // into headers are in lower case.
  charset->name[sizeof charset->name - 1] = '\0';
  MTSCharSetInfo info{};
  STATUS detail = 0;
  if (MTSMapCSet2Id(handle->mtsHandle, charset->name, &info, &detail) != 0) return;
  if (info.name[0] != '\0' && info.name[0] != ' ' && strnlen(info.name, sizeof info.name) < sizeof charset->name)
    OSCopyText(charset->name, sizeof charset->name, info.name);
  if (info.CSID != 0) charset->CSID = info.CSID;
}

int I18nGetDelegateCvtr(MTAi18nHandle* handle, I18nDelegateCvtr* converter, void** aux, const char* name,
                        std::int32_t* delegateCSID) {
  for (std::uint32_t i = 0; i < handle->languageCount; ++i) {
    I18nLangEntry& e = handle->languages[i];
    if (IsLif(e) || e.slots.getDelegateCvtr == nullptr) continue;
    if (e.slots.getDelegateCvtr(e.context, converter, aux, name, delegateCSID) == MTAi18nE_Success)
      return MTAi18nE_Success;
  }
  return MTAi18nE_CharsetUnsupported;
}
