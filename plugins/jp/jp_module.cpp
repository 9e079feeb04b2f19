// The Japanese charset module "jp": ISO-2022-JP, Shift-JIS and EUC-JP.
// Its text is converted by the layer through the charset services; the
// module detects, cuts and measures, and hands out delegate converters to
// Shift-JIS.  Exports only MTAi18nInit_jp.
#include "charsets.h"
#include "jp_codes.h"
#include "jp_module.h"
#include "lpack_common.h"

namespace {

constexpr std::int32_t COUNTRY_CODE_JAPAN = 81;

constexpr I18nCharsetInfo kTemplate[] = {
    {"ISO-2022-JP", JP_ISO2022JP, 1, 1, MTAi18nENONE, MTAi18nEBASE64, CSID_ISO2022JP, COUNTRY_CODE_JAPAN, "JP", "ja"},
    {"x-sjis", JP_SJIS, 0, 1, MTAi18nENONE, MTAi18nEBASE64, CSID_SJIS, COUNTRY_CODE_JAPAN, "JP", "ja"},
    {"x-euc-jp", JP_EUCJP, 0, 1, MTAi18nENONE, MTAi18nEBASE64, CSID_EUCJP_JA, COUNTRY_CODE_JAPAN, "JP", "ja"},
};

// Alias variables of "tavorn.ini", one per record in template order.
constexpr const char* kAliasVariables[] = {"SMTP_JP_ISO-2022-JP", "SMTP_JP_X-SJIS", "SMTP_JP_X-EUCJP"};

int JpGetDelegateCvtr(void* ctx, I18nDelegateCvtr* converter, void** aux, const char* name, std::int32_t* delegateCSID) {
  const I18nModuleContext* module = static_cast<const I18nModuleContext*>(ctx);
  I18nDelegateCvtr found = nullptr;
  if (LpackSameName(module, name, "iso-2022-jp")) found = convert2022jpTo932;
  else if (LpackSameName(module, name, "x-eucjp")) found = convertEUCJPTo932;
  if (found == nullptr) return MTAi18nE_CharsetUnsupported;
  if (converter != nullptr) *converter = found;
  if (aux != nullptr) *aux = nullptr;
  if (delegateCSID != nullptr) *delegateCSID = CSID_SJIS;
  return MTAi18nE_Success;
}

constexpr I18nLangSlots kSlots = {
    I18nModConfig,    LpackQueryCJK,       I18nModTerminate, I18nModGetDefaultCS, JpDetectCS,
    I18nModSupportCS, JpCutBodyKMBCS,      JpCutHeaderKMBCS, JpCutHeaderNet,      JpCountEncodableLen,
    nullptr,          nullptr,             JpGetDelegateCvtr,
};

constexpr I18nModuleDesc kModule = {"jp", I18N_KIND_PLUGIN, kTemplate, sizeof kTemplate / sizeof kTemplate[0], sizeof(I18nModuleContext), &kSlots};

}  // namespace

I18N_MODULE_EXPORT int MTAi18nInit_jp(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                                      const I18nSubrtnTbl* services, const char* version) {
  return LpackModuleInit(languageIndex, entry, services, version, &kModule, kAliasVariables);
}
