// The Simplified Chinese charset module "cn": GBK.  The module detects,
// cuts and measures Chinese text and converts GBK itself.  Exports only
// MTAi18nInit_cn.
#include "charsets.h"
#include "lpack_common.h"

namespace {

constexpr std::int32_t COUNTRY_CODE_CHINA = 86;
constexpr std::int32_t CN_TYPE_GBK = 0;

constexpr I18nCharsetInfo kTemplate[] = {
    {"X-GBK", CN_TYPE_GBK, 0, 1, MTAi18nENONE, MTAi18nENONE, CSID_GB, COUNTRY_CODE_CHINA, "CN", "zh"},
};

constexpr const char* kAliasVariables[] = {"SMTP_CN_X-GBK"};

I18nModuleContext* Module(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

bool IsGbkLead(std::uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }
// A GBK pair at p with at least two bytes left.
bool IsGbkPair(const std::uint8_t* p, std::uint32_t left) { return left >= 2 && IsGbkLead(p[0]) && IsGbkTrail(p[1]); }

int CnDetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  I18nModuleContext* module = Module(ctx);
  if (module->languageIndex == 0) {
    LpackCopyRecord(out, &module->charsets[module->current]);
    return MTAi18nE_Success;
  }
  LpackReader reader;
  const int rc = LpackReaderOpen(&reader, module, data);
  if (rc != MTAi18nE_Success) return rc;
  bool found = false;
  while (!found && LpackReaderNext(&reader)) {
    for (std::uint32_t i = 0; i < reader.length && !found; ++i) found = IsGbkPair(reader.chunk + i, reader.length - i);
  }
  LpackReaderClose(&reader);
  if (!found) return MTAi18nE_NotMine;
  LpackCopyRecord(out, &module->charsets[module->current]);
  return MTAi18nE_Success;
}

// One GBK pair anywhere in the rest claims all of it.
int CnCutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = Module(ctx);
  const std::uint8_t* p = *text;
  const std::uint32_t length = LpackTextLength(reinterpret_cast<const char*>(p));
  bool pair = false;
  for (std::uint32_t i = 0; i < length;) {
    if (IsGbkPair(p + i, length - i)) {
      pair = true;
      i += 2;
    } else {
      ++i;
    }
  }
  if (!pair) return MTAi18nE_NotMine;
  LpackFillFragment(out, module, &module->charsets[0], 0, 0);
  *text += length;
  return MTAi18nE_Success;
}

int CnCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  return LpackGroupBodySlot(ctx, body, offset, KMBCS_GROUP_SIMP_CHINESE, out);
}

int CnCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  return LpackGroupHeaderSlot(ctx, text, KMBCS_GROUP_SIMP_CHINESE, out);
}

int CnCountEncodableLen(void* ctx, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                        const char* text, std::uint32_t* bytes, std::int32_t force) {
  const I18nModuleContext* module = Module(ctx);
  const bool usable = module->charsets[module->current].type == CN_TYPE_GBK;
  return LpackCountDoubleWidthSlot(usable, fragment, start, fold, text, bytes, force);
}

bool IsGbkPairOf(std::uint8_t lead, std::uint8_t trail) { return IsGbkLead(lead) && IsGbkTrail(trail); }

int CnConvertNettoKMBCS(void*, const I18nCharsetInfo* charset, const std::uint8_t* src, std::uint32_t length,
                        std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength) {
  if (charset->type != CN_TYPE_GBK) return MTAi18nE_CharsetUnsupported;
  return LpackPairsToGroups(src, length, KMBCS_GROUP_SIMP_CHINESE, IsGbkPairOf, dst, size, outLength);
}

int CnConvertKMBCStoNet(void*, const I18nCharsetInfo* charset, const std::uint8_t* src, std::uint32_t length,
                        std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength) {
  if (charset->type != CN_TYPE_GBK) return MTAi18nE_CharsetUnsupported;
  return LpackGroupsToPairs(src, length, KMBCS_GROUP_SIMP_CHINESE, IsGbkPairOf, dst, size, outLength);
}

constexpr I18nLangSlots kSlots = {
    I18nModConfig,       LpackQueryCJK,       I18nModTerminate, I18nModGetDefaultCS, CnDetectCS,
    I18nModSupportCS,    CnCutBodyKMBCS,      CnCutHeaderKMBCS, CnCutHeaderNet,      CnCountEncodableLen,
    CnConvertKMBCStoNet, CnConvertNettoKMBCS, nullptr,
};

constexpr I18nModuleDesc kModule = {"cn", I18N_KIND_PLUGIN, kTemplate, sizeof kTemplate / sizeof kTemplate[0],
                                    sizeof(I18nModuleContext), &kSlots};

}  // namespace

I18N_MODULE_EXPORT int MTAi18nInit_cn(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                                      const I18nSubrtnTbl* services, const char* version) {
  return LpackModuleInit(languageIndex, entry, services, version, &kModule, kAliasVariables);
}
