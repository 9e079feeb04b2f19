// A small language module for the tests of module loading, built from this
// one source as several plug-ins (see i18n/CMakeLists.txt):
//   TEST_MODULE_GOOD      "tt": charset X-TEST (bytes 0x80 and above), on the skeleton
//   TEST_MODULE_BADVER    expects another interface version
//   TEST_MODULE_NOENTRY   exports its init under a wrong name
//   TEST_MODULE_FAILINIT  init answers "no memory"
// Like every plug-in it links only the C library.
#include <cstring>

#include "i18n_skeleton.h"

namespace {

const I18nCharsetInfo kCharsets[] = {
    {"X-TEST", 1, 0, 1, MTAi18nEBASE64, MTAi18nEQP, 0, 99, "TT", "tt"},
    {"X-TEST-2", 2, 0, 1, MTAi18nENONE, MTAi18nEBASE64, 0, 99, "TT", "tt"},
};

// Claims the run of bytes 0x80 and above.
int CutHeader(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  const std::uint8_t* p = *text;
  while (*p >= 0x80) ++p;
  if (p == *text) return MTAi18nE_NotMine;
  const auto* c = static_cast<I18nModuleContext*>(ctx);
  out->charset = c->charsets[0];
  out->start = 0;
  out->length = static_cast<std::uint32_t>(p - *text);
  out->prev = out->next = nullptr;
  *text = p;
  return MTAi18nE_Success;
}

int CutBody(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  const auto* bytes = static_cast<const std::uint8_t*>(body->data);
  std::uint32_t end = offset;
  while (end < body->size && bytes[end] >= 0x80) ++end;
  if (end == offset) return MTAi18nE_NotMine;
  const auto* c = static_cast<I18nModuleContext*>(ctx);
  out->charset = c->charsets[0];
  out->start = offset;
  out->length = end - offset;
  return MTAi18nE_Success;
}

// Identity conversion.
int Copy(void*, const I18nCharsetInfo*, const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst,
         std::uint32_t dstSize, std::uint32_t* outLength) {
  if (length + 1 > dstSize) return MTAi18nE_Translation;
  std::memcpy(dst, src, length);
  dst[length] = 0;
  *outLength = length;
  return MTAi18nE_Success;
}

// Answers "forceFoldLines" besides the skeleton's names.
int Query(void* ctx, const char* name, void* out) {
  const auto* c = static_cast<I18nModuleContext*>(ctx);
  if (c->services.strcmpNoCase(name, "forceFoldLines") == 0) {
    const std::uint32_t one = 1;
    std::memcpy(out, &one, sizeof one);
    return MTAi18nE_Success;
  }
  return I18nModQuery(ctx, name, out);
}

const I18nLangSlots kSlots = {
    I18nModConfig, Query,   I18nModTerminate, I18nModGetDefaultCS, nullptr, I18nModSupportCS, CutBody,
    CutHeader,     CutHeader, nullptr,        Copy,                Copy,    nullptr,
};

int Init(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry, const I18nSubrtnTbl* services,
         const char* version) {
#if defined(TEST_MODULE_BADVER)
  if (std::strcmp(version, "mtai18n0.1 01/01/99") != 0) return MTAi18nE_Version;
#elif defined(TEST_MODULE_FAILINIT)
  (void)version;
  return MTAi18nE_NoMemory;
#endif
  const I18nModuleDesc desc = {"tt", I18N_KIND_PLUGIN, kCharsets, 2, sizeof(I18nModuleContext), &kSlots};
  I18nModuleContext* ctx = nullptr;
  const int rc = I18nModInit(languageIndex, entry, services, version, &desc, &ctx);
  if (rc != MTAi18nE_Success) return rc;
  set_aliases(ctx, "SMTP_TT_X-TEST", 0);
  return MTAi18nE_Success;
}

}  // namespace

#if defined(TEST_MODULE_GOOD)
I18N_MODULE_EXPORT int MTAi18nInit_tt(MTAi18nHandle* h, std::uint32_t i, I18nLangEntry* e, const I18nSubrtnTbl* s,
                                      const char* v) {
  return Init(h, i, e, s, v);
}
#elif defined(TEST_MODULE_BADVER)
I18N_MODULE_EXPORT int MTAi18nInit_badver(MTAi18nHandle* h, std::uint32_t i, I18nLangEntry* e,
                                          const I18nSubrtnTbl* s, const char* v) {
  return Init(h, i, e, s, v);
}
#elif defined(TEST_MODULE_NOENTRY)
I18N_MODULE_EXPORT int MTAi18nInit_other(MTAi18nHandle* h, std::uint32_t i, I18nLangEntry* e,
                                         const I18nSubrtnTbl* s, const char* v) {
  return Init(h, i, e, s, v);
}
#elif defined(TEST_MODULE_FAILINIT)
I18N_MODULE_EXPORT int MTAi18nInit_failinit(MTAi18nHandle* h, std::uint32_t i, I18nLangEntry* e,
                                            const I18nSubrtnTbl* s, const char* v) {
  return Init(h, i, e, s, v);
}
#endif
