// The Traditional Chinese charset module "tw": Big5 and EUC-TW.  The
// layer converts both through the charset services; the module detects
// through the layer's charset guess, cuts and measures Chinese text.
// Exports only MTAi18nInit_tw.
#include "charsets.h"
#include "lpack_common.h"

namespace {

// Describes two charset records and a slot table, which the init entry hands to the shared loader
// code. Slots mix general I18nMod and Lpack helpers with functions that add what is particular to
// Chinese: asking the layer to guess a charset, and naming the KMBCS group to cut by. The guess
// depends on the module's current record, so a change of default charset also affects later
// detection and the cutting of raw headers. Functions that rely on the guess answer NotMine when
// none is available.
constexpr std::int32_t COUNTRY_CODE_TAIWAN = 886;

// The values serve both as indexes into the module's charsets and as the type field of the
// records, so they must match the order of kTemplate.
enum TwRecord : std::uint32_t { TW_BIG5 = 0, TW_EUCTW = 1 };

constexpr I18nCharsetInfo kTemplate[] = {
    {"x-big5", TW_BIG5, 0, 1, MTAi18nENONE, MTAi18nENONE, CSID_BIG5, COUNTRY_CODE_TAIWAN, "TW", "zh"},
    {"x-euctw", TW_EUCTW, 0, 1, MTAi18nENONE, MTAi18nENONE, CSID_EUCTW, COUNTRY_CODE_TAIWAN, "TW", "zh"},
};

constexpr const char* kAliasVariables[] = {"SMTP_TW_X-BIG5", "SMTP_TW_X-EUCTW"};

I18nModuleContext* Module(void* ctx) { return static_cast<I18nModuleContext*>(ctx); }

// The layer's guess of the charset of 8-bit text, by the current record's
// country and language; false when it has none.
bool GuessCharset(I18nModuleContext* module, const std::uint8_t* text, std::uint32_t length, std::int32_t* CSID) {
  // A layer without this service is treated like one that has no answer.
  if (module->services.getWPCharSet == nullptr) return false;
  const I18nCharsetInfo& current = module->charsets[module->current];
  return module->services.getWPCharSet(text, length, static_cast<std::uint32_t>(current.countryCode),
                                       current.languageID, CSID) == MTAi18nE_Success;
}

// "defaultCharset" naming a charset the module neither has nor can model
// by its CSID is added as a copy of record 0 but not selected (6).
int TwConfig(void* ctx, const char* name, const void* value) {
  I18nModuleContext* module = Module(ctx);
  if (LpackSameName(module, name, "defaultCharset") && value != nullptr) {
    const I18nDefaultCharsetValue* wanted = static_cast<const I18nDefaultCharsetValue*>(value);
    // The name is tried first, then the CSID. A request with no name and an unknown CSID cannot be
    // added, so it goes on to the general handler below.
    bool known = wanted->name != nullptr && I18nModSupportCS(ctx, wanted->name, nullptr) == MTAi18nE_Success;
    for (std::uint32_t i = 0; !known && i < module->charsetCount; ++i) known = module->charsets[i].CSID == wanted->CSID;
    if (!known && wanted->name != nullptr) {
      const int rc = addCharset(module, wanted->name, TW_BIG5);
      // Even a successful addition returns a nonzero code, so the caller can tell that the current
      // record did not change.
      return rc != MTAi18nE_Success ? rc : MTAi18nE_DefaultNotSelected;
    }
  }
  return I18nModConfig(ctx, name, value);
}

// Reads chunk by chunk until one holds a byte of 0x80 or more. A body that is empty or all ASCII
// never reaches the guess and stays NotMine.
int TwDetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out) {
  I18nModuleContext* module = Module(ctx);
  LpackReader reader;
  const int rc = LpackReaderOpen(&reader, module, data);
  if (rc != MTAi18nE_Success) return rc;
  int answer = MTAi18nE_NotMine;
  while (LpackReaderNext(&reader)) {
    std::uint32_t first = 0;
    while (first < reader.length && reader.chunk[first] < 0x80) ++first;
    if (first == reader.length) continue;
    // The rest of the first chunk with 8-bit text decides.
    std::int32_t guessed = 0;
    // The guess sees the text from the first 8-bit byte on: for the chunk 61 62 A4 A4, first is 2
    // and two bytes are passed.
    if (GuessCharset(module, reader.chunk + first, reader.length - first, &guessed)) {
      for (std::uint32_t i = 0; i < module->charsetCount; ++i) {
        // The lowest matching index wins, so the two template records come before any added record
        // with the same CSID.
        if (module->charsets[i].CSID == guessed) {
          LpackCopyRecord(out, &module->charsets[i]);
          answer = MTAi18nE_Success;
          break;
        }
      }
    }
    // No further chunk is read, even when the guess failed or named a charset the module lacks.
    // Leaving by break instead of return lets the reader be closed below.
    break;
  }
  LpackReaderClose(&reader);
  return answer;
}

// Takes the whole text or nothing, and moves *text only on success, so a refusal leaves the header
// where it was. Unlike detection, it passes leading ASCII to the guess and accepts an ASCII
// answer.
int TwCutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  I18nModuleContext* module = Module(ctx);
  const std::uint32_t length = LpackTextLength(reinterpret_cast<const char*>(*text));
  std::int32_t guessed = 0;
  if (!GuessCharset(module, *text, length, &guessed)) return MTAi18nE_NotMine;
  const I18nCharsetInfo* record;
  // Picks the template record by fixed index, so an alias with the same CSID is not used here,
  // even when it is current.
  if (guessed == CSID_BIG5) record = &module->charsets[TW_BIG5];
  else if (guessed == CSID_EUCTW) record = &module->charsets[TW_EUCTW];
  else if (guessed == CSID_ASCII) record = &us_ascii_cs;
  else return MTAi18nE_NotMine;
  LpackFillFragment(out, module, record, 0, length);
  *text += length;
  return MTAi18nE_Success;
}

int TwCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out) {
  return LpackGroupBodySlot(ctx, body, offset, KMBCS_GROUP_TRAD_CHINESE, out);
}

int TwCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out) {
  return LpackGroupHeaderSlot(ctx, text, KMBCS_GROUP_TRAD_CHINESE, out);
}

int TwCountEncodableLen(void* ctx, std::int32_t, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                        const char* text, std::uint32_t* bytes, std::int32_t force) {
  const I18nModuleContext* module = Module(ctx);
  // The type comes from the module's current record, not from the fragment's charset, so the
  // selected default decides what the shared counter is told.
  const std::int32_t type = module->charsets[module->current].type;
  return LpackCountDoubleWidthSlot(type == TW_BIG5 || type == TW_EUCTW, fragment, start, fold, text, bytes, force);
}

// Filled by position, so a new or moved slot must keep the order of I18nLangSlots.
constexpr I18nLangSlots kSlots = {
    TwConfig,         LpackQueryCJK,  I18nModTerminate, I18nModGetDefaultCS, TwDetectCS,
    I18nModSupportCS, TwCutBodyKMBCS, TwCutHeaderKMBCS, TwCutHeaderNet,      TwCountEncodableLen,
    nullptr,          nullptr,        nullptr,
};

// The record count is computed from kTemplate, so a record added there is included without a
// change here.
constexpr I18nModuleDesc kModule = {"tw", I18N_KIND_PLUGIN, kTemplate, sizeof kTemplate / sizeof kTemplate[0],
                                    sizeof(I18nModuleContext), &kSlots};

}  // namespace

// A loader finds this entry by name, as "MTAi18nInit_" followed by the module's name, so the two
// must stay in step. The handle is not used.
I18N_MODULE_EXPORT int MTAi18nInit_tw(MTAi18nHandle*, std::uint32_t languageIndex, I18nLangEntry* entry,
                                      const I18nSubrtnTbl* services, const char* version) {
  return LpackModuleInit(languageIndex, entry, services, version, &kModule, kAliasVariables);
}
