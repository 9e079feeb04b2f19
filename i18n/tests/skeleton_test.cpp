// The module skeleton as a plug-in carries it: the test module "tt" built
// beside the tests is loaded, initialised with a services table and driven
// through its shared slots; the plug-in needs nothing but the C library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "i18n_skeleton.h"
#include "osprog.h"

namespace {

int NoCase(const char* a, const char* b) { return strcasecmp(a, b); }

// The "tavorn.ini" getter of these tests: one variable with a fixed value.
const char* g_aliasValue = nullptr;
int IniGet(const char* name, char** value) {
  if (g_aliasValue == nullptr || std::strcmp(name, "SMTP_TT_X-TEST") != 0) return MTAi18nE_UnknownConfig;
  *value = static_cast<char*>(std::calloc(1, I18N_INI_VALUE_SIZE));
  std::strncpy(*value, g_aliasValue, I18N_INI_VALUE_SIZE - 1);
  return MTAi18nE_Success;
}

I18nSubrtnTbl Services() {
  I18nSubrtnTbl t{};
  t.strcmpNoCase = NoCase;
  t.getIniValue = IniGet;
  return t;
}

struct LoadedModule {
  OSLIBHANDLE library = nullptr;
  I18nModuleInit init = nullptr;
  explicit LoadedModule(const char* name, const char* entry) {
    if (OSLoadLibrary(name, 0, &library) != NOERROR) return;
    void* p = nullptr;
    if (OSGetProcAddressByName(library, entry, &p) == NOERROR) init = reinterpret_cast<I18nModuleInit>(p);
  }
  ~LoadedModule() { OSFreeLibrary(library); }
};

}  // namespace

TEST(ModuleSkeleton, PluginInitFillsEntryAndReadsAliases) {
  LoadedModule m("lpacktt", "MTAi18nInit_tt");
  ASSERT_NE(m.init, nullptr) << OSLibraryErrorText();
  g_aliasValue = "x-alias , X-TEST-2, too_long";
  const I18nSubrtnTbl services = Services();
  I18nLangEntry entry{};
  ASSERT_EQ(m.init(nullptr, 3, &entry, &services, MTAI18N_VERSION), MTAi18nE_Success);
  g_aliasValue = nullptr;
  EXPECT_STREQ(entry.name, "tt");
  EXPECT_EQ(entry.kind, I18N_KIND_PLUGIN);
  EXPECT_EQ(entry.library, 0);
  ASSERT_NE(entry.context, nullptr);
  auto* ctx = static_cast<I18nModuleContext*>(entry.context);
  EXPECT_EQ(ctx->languageIndex, 3u);
  // "x-alias" and "too" added as copies of record 0; X-TEST-2 was known.
  ASSERT_EQ(ctx->charsetCount, 4u);
  EXPECT_STREQ(ctx->charsets[2].name, "x-alias");
  EXPECT_STREQ(ctx->charsets[3].name, "too");
  EXPECT_EQ(ctx->charsets[3].type, 1);

  I18nCharsetInfo cs{};
  EXPECT_EQ(entry.slots.supportCS(ctx, "X-ALIAS", &cs), MTAi18nE_Success);
  EXPECT_STREQ(cs.name, "x-alias");
  EXPECT_EQ(entry.slots.supportCS(ctx, "nothing", &cs), MTAi18nE_CharsetUnsupported);
  std::uint32_t force = 0;
  EXPECT_EQ(entry.slots.query(ctx, "forceFoldLines", &force), MTAi18nE_Success);
  EXPECT_EQ(force, 1u);
  EXPECT_EQ(entry.slots.terminate(ctx), MTAi18nE_Success);
}

TEST(ModuleSkeleton, ConfigSelectsOrAddsTheDefaultCharset) {
  LoadedModule m("lpacktt", "MTAi18nInit_tt");
  ASSERT_NE(m.init, nullptr) << OSLibraryErrorText();
  const I18nSubrtnTbl services = Services();
  I18nLangEntry entry{};
  ASSERT_EQ(m.init(nullptr, 0, &entry, &services, MTAI18N_VERSION), MTAi18nE_Success);
  void* ctx = entry.context;
  I18nCharsetInfo cs{};

  // Known name: selected.
  I18nDefaultCharsetValue v{"x-test-2", 0};
  EXPECT_EQ(entry.slots.config(ctx, "defaultcharset", &v), MTAi18nE_Success);
  entry.slots.getDefaultCS(ctx, &cs);
  EXPECT_STREQ(cs.name, "X-TEST-2");
  // New name with the CSID of no record: a copy of record 0.
  v = {"x-new", 4711};
  EXPECT_EQ(entry.slots.config(ctx, "defaultCharset", &v), MTAi18nE_Success);
  entry.slots.getDefaultCS(ctx, &cs);
  EXPECT_STREQ(cs.name, "x-new");
  EXPECT_EQ(cs.type, 1);
  // A name the record cannot hold is refused rather than cut.
  const std::string longName(32, 'a');
  v = {longName.c_str(), 0};
  EXPECT_EQ(entry.slots.config(ctx, "defaultCharset", &v), MTAi18nE_BadValue);
  entry.slots.getDefaultCS(ctx, &cs);
  EXPECT_STREQ(cs.name, "x-new");

  // Numbers and ids change the current record.
  EXPECT_EQ(entry.slots.config(ctx, "bodyEncoding", I18nNumberValue(3)), MTAi18nE_Success);
  EXPECT_EQ(entry.slots.config(ctx, "wpSTRID", I18nNumberValue(932)), MTAi18nE_Success);
  EXPECT_EQ(entry.slots.config(ctx, "countryID", "JP"), MTAi18nE_Success);
  EXPECT_EQ(entry.slots.config(ctx, "nonsense", "x"), MTAi18nE_UnknownQuery);
  I18nCharsetInfo q{};
  ASSERT_EQ(entry.slots.query(ctx, "DEFAULTCHARSET", &q), MTAi18nE_Success);
  EXPECT_EQ(q.bodyEncoding, 3);
  EXPECT_EQ(q.CSID, 932);
  char id[3] = {};
  ASSERT_EQ(entry.slots.query(ctx, "countryid", id), MTAi18nE_Success);
  EXPECT_STREQ(id, "JP");
  entry.slots.terminate(ctx);
}

TEST(ModuleSkeleton, InitRefusesAnotherVersion) {
  LoadedModule m("lpacktt", "MTAi18nInit_tt");
  ASSERT_NE(m.init, nullptr) << OSLibraryErrorText();
  const I18nSubrtnTbl services = Services();
  I18nLangEntry entry{};
  EXPECT_EQ(m.init(nullptr, 0, &entry, &services, "mtai18n0.0 08/17/96"), MTAi18nE_Version);
  EXPECT_EQ(entry.context, nullptr);
}

// A plug-in needs only the C library and exports only its init entry.
TEST(ModuleSkeleton, PluginNeedsOnlyLibc) {
  const char* bin = std::getenv("MAILRELAY_BIN");
  ASSERT_NE(bin, nullptr);
  const std::string lib = std::string(OSGetProgramDirectory()) + "/liblpacktt.so";
  const std::string cmd = "readelf -dW " + lib + " | grep NEEDED | grep -v -e 'libc\\.so' -e 'ld-linux' "
                          "-e 'libasan' -e 'libubsan' -e 'libm\\.so' -e 'libgcc_s' ; true";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::string extra;
  while (std::fgets(line, sizeof line, p)) extra += line;
  pclose(p);
  EXPECT_EQ(extra, "") << "the test plug-in needs more than libc";

  const std::string syms = "nm -D --defined-only " + lib + " | grep ' T ' | grep -v MTAi18nInit_tt ; true";
  p = popen(syms.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string exported;
  while (std::fgets(line, sizeof line, p)) exported += line;
  pclose(p);
  EXPECT_EQ(exported, "");
}
