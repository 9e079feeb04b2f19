// libFuzzer driver for the inbound header path through an open handle:
// "us" behind a language that claims runs of 8-bit bytes as ISO-8859-1
// and knows UTF-8, which values whose 8-bit bytes are UTF-8 are read in
// (converted through the character set services, whose table library is
// read from the program directory beside the fuzz target's).  Any bytes
// give a terminated KMBCS text and success.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cstlb.h"
#include "i18n_internal.h"
#include "mtai18n.h"

namespace {

I18nCharsetInfo Latin1() {
  I18nCharsetInfo cs = us_ascii_cs;
  std::strcpy(cs.name, "ISO-8859-1");
  cs.CSID = CSID_8859_1;
  cs.headerEncoding = MTAi18nEQP;
  return cs;
}

int CutEightBit(void*, const std::uint8_t** text, I18nFragment* out) {
  const std::uint8_t* p = *text;
  while (*p >= 0x80) ++p;
  if (p == *text) return MTAi18nE_NotMine;
  out->charset = Latin1();
  out->length = static_cast<std::uint32_t>(p - *text);
  *text = p;
  return MTAi18nE_Success;
}

// ISO-8859-1, and UTF-8 for values whose 8-bit bytes are UTF-8.
int Support(void*, const char* name, I18nCharsetInfo* out) {
  if (nMTAi18nStrcmp(name, "utf-8") == 0) {
    *out = us_ascii_cs;
    std::strcpy(out->name, "utf-8");
    out->CSID = CSID_UTF8;
    return MTAi18nE_Success;
  }
  if (nMTAi18nStrcmp(name, "ISO-8859-1") != 0) return MTAi18nE_CharsetUnsupported;
  *out = Latin1();
  return MTAi18nE_Success;
}

int Locale(void*, const char* name, void* out) {
  const char* answer = nMTAi18nStrcmp(name, "CountryID") == 0 ? "US" : nMTAi18nStrcmp(name, "LanguageID") == 0 ? "en" : nullptr;
  if (answer == nullptr) return MTAi18nE_UnknownQuery;
  std::memcpy(out, answer, 3);
  return MTAi18nE_Success;
}

MTAi18nHandle* OpenHandle() {
  static const std::string table = "../bin/krvcsx13.tlb";
  const char* names[] = {table.c_str(), nullptr};
  if (wpSTRSetTLBPath(names, kTLBSearchUserOnly) != 0) std::abort();
  MTAi18nHandle* h = nullptr;
  if (MTAi18nOpen(&h) != MTAi18nE_Success || h->languageCount != 1) std::abort();
  // The test language first, "us" started again behind it.
  h->languages[0].slots.terminate(h->languages[0].context);
  I18nLangEntry first{};
  std::strcpy(first.name, "l1");
  first.kind = I18N_KIND_BUILTIN;
  first.slots.query = Locale;
  first.slots.supportCS = Support;
  first.slots.cutHeaderNet = CutEightBit;
  h->languages[0] = first;
  h->languages[1] = I18nLangEntry{};
  if (MTAi18nInit_us(h, 1, &h->languages[1], &subrtnTbl, MTAI18N_VERSION) != MTAi18nE_Success) std::abort();
  h->languageCount = 2;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MTAi18nHandle* handle = OpenHandle();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  char* out = nullptr;
  if (MTAi18nProcInboundHeader(handle, raw.c_str(), &out) != MTAi18nE_Success) std::abort();
  if (raw.c_str()[0] != '\0' && out == nullptr) std::abort();
  std::free(out);
  return 0;
}
