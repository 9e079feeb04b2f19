// Test fixture of the i18n layer's conversions: besides what I18nTest
// gives (data and working directory, table library, handle), the seeded
// MIME tables loaded and handed to the handle, test languages put in front
// of "us", and text carried between UTF-8 and KMBCS through sessions of the
// character set services.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "csxlate.h"
#include "csxlatecopy.h"
#include "i18n_fixture.h"
#include "mts.h"
#include "osmem.h"
#include "seed_util.h"

class I18nConvTest : public I18nTest {
 protected:
  static constexpr CSID kUtf8 = CSID_UTF8;
  static constexpr CSID kKmbcs = CSID_KMBCS;
  static constexpr CSID kUcs2 = CSID_UCS2;

  void SetUp() override {
    I18nTest::SetUp();
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    ASSERT_EQ(seed::SeedMimeTables(), NOERROR);
    STATUS core = 0;
    ASSERT_EQ(MTSInit(MTS_FILEIDS | MTS_CHARSETS, &mts_, &core), NOERROR);
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(MTAi18nConfig(handle_, "mtsHndl", &mts_), MTAi18nE_Success);
    ASSERT_EQ(wpSTROpenStrSession(&utf8_, -2, "USen", kUtf8), 0u);
    ASSERT_EQ(wpSTROpenStrSession(&kmbcs_, -2, "USen", kKmbcs), 0u);
    ASSERT_EQ(wpSTROpenStrSession(&ucs2_, -2, "USen", kUcs2), 0u);
  }
  void TearDown() override {
    if (handle_) RemoveTestLanguages();
    wpSTRCloseStrSession(utf8_);
    wpSTRCloseStrSession(kmbcs_);
    wpSTRCloseStrSession(ucs2_);
    I18nTest::TearDown();
    MTSClose(&mts_);
    for (void* library : libraries_) dlclose(library);
  }

  // The locale a test language answers, as the layer asks language 0.
  static int TestQuery(void*, const char* name, void* out) {
    const char* answer = nMTAi18nStrcmp(name, "CountryID") == 0    ? "US"
                         : nMTAi18nStrcmp(name, "LanguageID") == 0 ? "en"
                                                                    : nullptr;
    if (answer == nullptr) return MTAi18nE_UnknownQuery;
    std::memcpy(out, answer, 3);
    return MTAi18nE_Success;
  }

  // Puts a test language (slots of the test's own, no context) in front;
  // "us" is started again at its new position, as a listed language would
  // be.
  static constexpr std::uint32_t kTestKind = 0x7E57;
  void AddLanguageFirst(const char* name, I18nLangSlots slots) {
    I18nLangEntry e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    if (slots.query == nullptr) slots.query = TestQuery;
    e.slots = slots;
    PutFirst(e);
  }
  // Puts a charset plug-in of the program directory in front, started by
  // its own init entry.
  void AddModuleFirst(const std::string& name) {
    const char* bin = std::getenv("MAILRELAY_BIN");
    const std::string path = std::string(bin ? bin : ".") + "/liblpack" + name + ".so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    libraries_.push_back(library);
    auto init = reinterpret_cast<I18nModuleInit>(dlsym(library, ("MTAi18nInit_" + name).c_str()));
    ASSERT_NE(init, nullptr);
    I18nLangEntry e{};
    ASSERT_EQ(init(handle_, 0, &e, &subrtnTbl, MTAI18N_VERSION), MTAi18nE_Success);
    PutFirst(e);
  }
  // Ends the test languages and takes them out of the table.
  void RemoveTestLanguages() {
    std::uint32_t keep = 0;
    for (std::uint32_t i = 0; i < handle_->languageCount; ++i) {
      I18nLangEntry& e = handle_->languages[i];
      if (e.kind != kTestKind)
        handle_->languages[keep++] = e;
      else if (e.slots.terminate != nullptr)
        e.slots.terminate(e.context);
    }
    handle_->languageCount = keep;
  }
  void PutFirst(I18nLangEntry e) {
    ASSERT_LT(handle_->languageCount, I18N_MAX_LANGUAGES);
    for (std::uint32_t i = handle_->languageCount; i > 0; --i) handle_->languages[i] = handle_->languages[i - 1];
    e.kind = kTestKind;
    handle_->languages[0] = e;
    ++handle_->languageCount;
    for (std::uint32_t i = 1; i < handle_->languageCount; ++i) {
      I18nLangEntry& us = handle_->languages[i];
      if (us.kind != I18N_KIND_BUILTIN) continue;
      us.slots.terminate(us.context);
      us = I18nLangEntry{};
      ASSERT_EQ(MTAi18nInit_us(handle_, i, &us, &subrtnTbl, MTAI18N_VERSION), MTAi18nE_Success);
    }
  }

  // Text carried between two sessions (up to its NUL), through UCS-2.
  std::string Xlate(wpSTRSession to, wpSTRSession from, const std::string& text) {
    std::string src = text + std::string(4, '\0');
    std::string ucs2(text.size() * 4 + 16, '\0');
    std::string out(text.size() * 8 + 16, '\0');
    EXPECT_EQ(wpSTRnCpyXlateDefault(ucs2_, from, ucs2.data(), static_cast<std::uint32_t>(ucs2.size()), src.data(),
                                    kToNul, 0, kXlateTerminate, nullptr),
              0u);
    EXPECT_EQ(wpSTRnCpyXlateDefault(to, ucs2_, out.data(), static_cast<std::uint32_t>(out.size()), ucs2.data(),
                                    kToNul, 0, kXlateTerminate, nullptr),
              0u);
    return out.c_str();
  }
  std::string Kmbcs(const std::string& utf8) { return Xlate(kmbcs_, utf8_, utf8); }
  std::string Utf8(const std::string& kmbcs) { return Xlate(utf8_, kmbcs_, kmbcs); }

  // The layer's outbound and inbound header conversions; "<code N>" when
  // they fail.
  std::string Out(const std::string& kmbcs, std::uint32_t start = 0, std::int32_t encode = 1,
                  std::int32_t unstructured = 1) {
    char* out = nullptr;
    const int rc = MTAi18nProcOutboundHeader(handle_, kmbcs.c_str(), &out, start, encode, unstructured);
    std::string s = rc == MTAi18nE_Success && out ? std::string(out) : "<code " + std::to_string(rc) + ">";
    std::free(out);
    return s;
  }
  std::string In(const std::string& raw) {
    char* out = nullptr;
    const int rc = MTAi18nProcInboundHeader(handle_, raw.c_str(), &out);
    std::string s = rc == MTAi18nE_Success ? std::string(out ? out : "") : "<code " + std::to_string(rc) + ">";
    std::free(out);
    return s;
  }

  MTSHandle mts_{};
  std::vector<void*> libraries_;
  wpSTRSession utf8_ = 0, kmbcs_ = 0, ucs2_ = 0;
};
