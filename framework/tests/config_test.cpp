// The configuration record: value checks of the item readers, list and
// domain-list handling, the first read from an address book, the change
// test and the reloads.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config_defaults.h"
#include "ctx_test_fixture.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "osstatus.h"
#include "zdb.h"

namespace {

const MTACFItemRow& Row(const char* item) {
  for (std::size_t i = 0; i < MTACFserver_tbl_count; ++i)
    if (std::strcmp(MTACFserver_tbl[i].item, item) == 0) return MTACFserver_tbl[i];
  for (std::size_t i = 0; i < MTACFdomain_tbl_count; ++i)
    if (std::strcmp(MTACFdomain_tbl[i].item, item) == 0) return MTACFdomain_tbl[i];
  throw std::runtime_error(item);
}

std::string Text(STATUS n) {
  char buf[1024];
  return std::string(buf, OSLoadString(NULLHANDLE, n, buf, sizeof buf));
}

// Display text `i` of a keyword table text.
std::string Shown(STATUS table, std::size_t i) { return MTACFSplitDisplayTexts(Text(table)).at(i); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Config Defaults() {
  Config c;
  MTACFSetDefaults(c, "/data");
  return c;
}

}  // namespace

TEST(ConfigTables, DefaultsOfEveryField) {
  const Config c = Defaults();
  EXPECT_EQ(c.domain_list_count, 0u);
  EXPECT_EQ(c.SMTPTavornDomainIncluded, 99u);
  EXPECT_EQ(c.SMTPTavornDomainPos, 1u);
  EXPECT_EQ(c.SMTPTavornDomainSepChar, '%');
  EXPECT_EQ(c.SMTP822Format, 1u);
  EXPECT_EQ(c.SMTPPollingPeriod, 120u);
  EXPECT_STREQ(c.SMTPWork, "/data");
  EXPECT_EQ(c.SMTPLogLevel, 1u);
  EXPECT_EQ(c.SMTPEnableHK, 1u);
  EXPECT_EQ(c.SMTP822HeaderOption, 2u);
  EXPECT_EQ(c.SMTPReturnReceipts, 1u);
  EXPECT_EQ(c.SMTPCharSetDetect, 0u);
  EXPECT_EQ(c.SMTPTypeface, 3u);
  EXPECT_EQ(c.SMTPPointSize, 9u);
  EXPECT_EQ(c.SMTPAddrResolutionCntl, 3u);
  EXPECT_EQ(c.SMTPRetryAttempts, 3u);
  EXPECT_EQ(c.SMTPRetryInterval, 15u);
  EXPECT_EQ(c.SMTPMaxInbTasks, 3u);
  EXPECT_EQ(c.SMTPMaxOutbTasks, 3u);
  EXPECT_EQ(c.SMTPMaxOutbMsgSize, 0u);
  EXPECT_EQ(c.space_repl_char, '_');
  EXPECT_EQ(c.SMTPDailyHKAt.Innards[0], 0u);
  EXPECT_EQ(MTACFserver_tbl_count, 22u);
  EXPECT_EQ(MTACFdomain_tbl_count, 7u);
}

// The seeding and the record read one table of defaults: each of its items
// is a row of the record's tables, held in the form that row reads.
TEST(ConfigTables, EveryDefaultIsARowReadInItsForm) {
  struct Table {
    const ConfigDefault* defaults;
    std::size_t count;
    const MTACFItemRow* rows;
    std::size_t row_count;
  } tables[] = {{kServerDefaults, std::size(kServerDefaults), MTACFserver_tbl, MTACFserver_tbl_count},
                {kDomainDefaults, std::size(kDomainDefaults), MTACFdomain_tbl, MTACFdomain_tbl_count}};
  for (const Table& t : tables) {
    for (std::size_t i = 0; i < t.count; ++i) {
      const ConfigDefault& d = t.defaults[i];
      const MTACFItemRow* row = nullptr;
      for (std::size_t r = 0; r < t.row_count; ++r)
        if (std::strcmp(t.rows[r].item, d.item) == 0) row = &t.rows[r];
      ASSERT_NE(row, nullptr) << d.item;
      switch (d.form) {
        case ConfigDefaultForm::kNumber: EXPECT_EQ(row->reader, &MTACFGetInt) << d.item; break;
        case ConfigDefaultForm::kKeyword: EXPECT_EQ(row->reader, &MTACFGetKeyword) << d.item; break;
        case ConfigDefaultForm::kChar: EXPECT_TRUE(row->reader == &MTACFGetText && row->limit == 1) << d.item; break;
        case ConfigDefaultForm::kDisplay:
          EXPECT_EQ(row->reader, &MTACFGetNum) << d.item;
          EXPECT_EQ(row->keyword_text, d.display) << d.item;
          ASSERT_NE(MTACFFindKeywordTable(d.display), nullptr) << d.item;
          EXPECT_LT(d.value, MTACFFindKeywordTable(d.display)->count) << d.item;
          break;
      }
    }
  }
}

TEST(ConfigReaders, NumbersOutsideTheirLimitsAreKeptOut) {
  struct Case {
    const char* item;
    long value;
    bool stored;
  } cases[] = {
      {"SMTPRetryAttempts", 10, true},  {"SMTPRetryAttempts", 11, false},
      {"SMTPRetryAttempts", -1, false}, {"SMTPRetryInterval", 300, true},
      {"SMTPRetryInterval", 301, false}, {"SMTPMaxInbTasks", 8, true},
      {"SMTPMaxInbTasks", 9, false},    {"SMTPMaxOutbTasks", 0, true},
      {"SMTPPollingPeriod", 86400, true}, {"SMTPMaxOutbMsgSize", 5000000, true},
      {"SMTPMaxOutbMsgSize", 0x7FFFFFFFFFFFL, false},
  };
  for (const auto& c : cases) {
    Config cfg = Defaults();
    const Config before = cfg;
    const MTACFItemRow& row = Row(c.item);
    EXPECT_EQ(MTACFStoreInt(row, c.value, cfg), c.stored ? 1 : 0) << c.item << " " << c.value;
    DWORD now;
    std::memcpy(&now, reinterpret_cast<const char*>(&cfg) + row.offset, sizeof now);
    DWORD old;
    std::memcpy(&old, reinterpret_cast<const char*>(&before) + row.offset, sizeof old);
    EXPECT_EQ(now, c.stored ? static_cast<DWORD>(c.value) : old) << c.item << " " << c.value;
  }
}

TEST(ConfigReaders, KeywordsMustBeOneOfTheirValues) {
  struct Case {
    const char* item;
    const char* text;
    bool stored;
    DWORD value;
  } cases[] = {
      {"SMTPLogLevel", "3", true, 3},       {"SMTPLogLevel", "0", true, 0},
      {"SMTPLogLevel", "7", false, 1},      {"SMTPLogLevel", "Verbose", false, 1},
      {"SMTPLogLevel", "", false, 1},       {"SMTPLogLevel", " 2", true, 2},
      {"SMTPTavornDomainIncluded", "99", true, 99}, {"SMTPTavornDomainIncluded", "2", false, 99},
      {"SMTPEnableHK", "0", true, 0},       {"SMTPEnableHK", "-1", false, 1},
      {"SMTPPointSize", "12", true, 12},    {"SMTPTransferMode", "3", false, 1},
      {"SMTPLocalPart", "2", true, 2},      {"SMTPAddrLookup", "1", true, 1},
  };
  for (const auto& c : cases) {
    Config cfg = Defaults();
    const MTACFItemRow& row = Row(c.item);
    EXPECT_EQ(MTACFStoreKeyword(row, c.text, cfg), c.stored ? 1 : 0) << c.item << " " << c.text;
    DWORD now;
    std::memcpy(&now, reinterpret_cast<const char*>(&cfg) + row.offset, sizeof now);
    EXPECT_EQ(now, c.value) << c.item << " '" << c.text << "'";
  }
}

TEST(ConfigReaders, DisplayTextsCompareWithoutCase) {
  Config cfg = Defaults();
  // The second display text of 13256 stands for 0, the first for 1.
  EXPECT_EQ(MTACFStoreNum(Row("SMTPReturnReceipts"), Upper(Shown(13256, 1)), cfg), 1);
  EXPECT_EQ(cfg.SMTPReturnReceipts, 0u);
  EXPECT_EQ(MTACFStoreNum(Row("SMTPCharSetDetect"), Upper(Shown(13256, 0)), cfg), 1);
  EXPECT_EQ(cfg.SMTPCharSetDetect, 1u);
  EXPECT_EQ(MTACFStoreNum(Row("SMTPCharSetDetect"), "no such display text", cfg), 0);
  EXPECT_EQ(cfg.SMTPCharSetDetect, 1u);
  EXPECT_EQ(MTACFStoreNum(Row("SMTPMessageContent"), Shown(13261, 3), cfg), 1);
  EXPECT_EQ(cfg.SMTPMessageContent, 4u);
  EXPECT_EQ(MTACFStoreNum(Row("SMTPMessageContent"), "", cfg), 0);
  EXPECT_EQ(MTACFGetLogText(13258, 2), Shown(13258, 2));
  EXPECT_EQ(MTACFGetLogText(13267, 99), Shown(13267, 2));
  EXPECT_EQ(MTACFGetLogText(13270, 1), Shown(13270, 1));
  EXPECT_EQ(MTACFGetLogText(13258, 9), "");
}

TEST(ConfigReaders, TextsAreBoundedAndSingleCharactersTakeTheFirst) {
  Config cfg = Defaults();
  EXPECT_EQ(MTACFStoreText(Row("SMTPGlobalDomain"), std::string(32, 'g'), cfg), 1);
  EXPECT_EQ(std::string(cfg.SMTPGlobalDomain), std::string(32, 'g'));
  EXPECT_EQ(MTACFStoreText(Row("SMTPGlobalDomain"), std::string(33, 'x'), cfg), 0);
  EXPECT_EQ(std::string(cfg.SMTPGlobalDomain), std::string(32, 'g'));
  EXPECT_EQ(MTACFStoreText(Row("Domain"), "", cfg), 0);
  EXPECT_EQ(MTACFStoreText(Row("SMTPTavornDomainSepChar"), "#!", cfg), 1);
  EXPECT_EQ(cfg.SMTPTavornDomainSepChar, '#');
  EXPECT_EQ(MTACFStoreText(Row("SMTPFullHostDomain"), "relay.test.example", cfg), 1);
  EXPECT_STREQ(cfg.SMTPFullHostDomain, "relay.test.example");
}

TEST(ConfigLists, DomainEntriesAreSplitAndTrimmed) {
  struct Case {
    const char* text;
    char sep;
    const char* left;
    const char* right;
    DWORD flag;
  } cases[] = {
      {"  sales %  sales.example.com ", '%', "sales", "sales.example.com", 1},
      {" plain.example ", '%', "plain.example", "", 0},
      {"a%b%c", '%', "a", "b%c", 1},
      {"a%b", '\0', "a%b", "", 0},
      {"%right", '%', "", "right", 1},
  };
  for (const auto& c : cases) {
    MTACFDomainEntry e;
    MTACFSplitDomainEntry(c.text, c.sep, e);
    EXPECT_STREQ(e.entry, c.text);
    EXPECT_STREQ(e.left, c.left) << c.text;
    EXPECT_STREQ(e.right, c.right) << c.text;
    EXPECT_EQ(e.left_len, std::strlen(c.left));
    EXPECT_EQ(e.right_len, std::strlen(c.right));
    EXPECT_EQ(e.has_separator, c.flag);
  }
}

TEST(ConfigLists, EmptyEntriesAreSkippedAndTheListIsBounded) {
  Config cfg = Defaults();
  const char* admins[] = {"a1", "", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11"};
  for (const char* a : admins)
    MTACFAddListEntry(a, &cfg.administrators[0][0], sizeof cfg.administrators[0],
                      MTACF_MAX_ADMINS, cfg.admin_count);
  ASSERT_EQ(cfg.admin_count, 8u);
  EXPECT_STREQ(cfg.administrators[0], "a1");
  EXPECT_STREQ(cfg.administrators[1], "a3");
  EXPECT_STREQ(cfg.administrators[7], "a9");
}

TEST(ConfigIni, SpaceReplacementCharacter) {
  EXPECT_EQ(MTACFSpaceReplChar(".x"), '.');
  EXPECT_EQ(MTACFSpaceReplChar("."), '.');
  EXPECT_EQ(MTACFSpaceReplChar("-"), '_');
  EXPECT_EQ(MTACFSpaceReplChar(""), '_');
  EXPECT_EQ(MTACFSpaceReplChar(nullptr), '_');
}

// ---- Reading an address book ------------------------------------------------

namespace {

constexpr const char* kServer = "CN=relay/O=Test";

void AddView(HANDLE db, const char* title, const char* formula, const char* key) {
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  const WORD cls = NOTE_CLASS_VIEW;
  ZDBNoteSetInfo(note, _NOTE_CLASS, &cls);
  ASSERT_EQ(ZDBItemSetText(note, "$TITLE", title, 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBItemSetText(note, "$SelectionFormula", formula, 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBItemCreateTextList(note, "$KeyItems", key, 0xFFFF), NOERROR);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
}

void SetList(HANDLE note, const char* item, const std::vector<std::string>& entries) {
  ZDBItemDelete(note, item, 0xFFFF);
  for (const std::string& e : entries)
    ASSERT_EQ(ZDBItemAppendTextList(note, item, e.c_str(), static_cast<WORD>(e.size()), TRUE_),
              NOERROR);
}

class ConfigBook : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  NOTEID server_note = 0;
  NOTEID domain_note = 0;

  void SetUp() override {
    FrameworkEnv::SetUp();
    SMLSResetProcessState();
    CreateBlock(8);
    std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "%s", kServer);
    std::snprintf(pGlobCtx->dataDirectory, sizeof pGlobCtx->dataDirectory, "%s", dir.c_str());
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(ZDBDbCreate("names.zdb", 0, TRUE_), NOERROR);
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    AddView(db, "Servers|$Servers", "Form = \"Server\"", "ServerName");
    AddView(db, "Domains|$Domains", "Form = \"Domain\"", "DomainName");
    // Another server first, so that the reader has to look for its own.
    server_note = AddDoc(db, {{"Form", "Server"}, {"ServerName", "CN=other/O=Test"}});
    server_note = AddDoc(db, {{"Form", "Server"}, {"ServerName", "cn=RELAY/o=test"},
                              {"SMTPGlobalDomain", "test.example"}});
    domain_note = AddDoc(db, {{"Form", "Domain"}, {"DomainName", "global"},
                              {"DomainType", "globaldomain"}});
    ZDBDbClose(db);
    EditDomain([](HANDLE n) { SetList(n, "OtherDomainName", {"other.example", "TEST.example"}); });
  }
  void TearDown() override {
    MTACFCleanup(&pGlobCtx->config);
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }

  NOTEID AddDoc(HANDLE db, std::vector<std::pair<const char*, const char*>> items) {
    HANDLE note = NULLHANDLE;
    EXPECT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    for (auto& [name, value] : items) ZDBItemSetText(note, name, value, 0xFFFF);
    EXPECT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ZDBNoteClose(note);
    return id;
  }

  template <class F>
  void Edit(NOTEID id, F change) {
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZDBNoteOpen(db, id, 0, &note), NOERROR);
    change(note);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);
    ZDBDbClose(db);
  }
  template <class F>
  void EditServer(F change) { Edit(server_note, change); }
  template <class F>
  void EditDomain(F change) { Edit(domain_note, change); }

  STATUS FirstRead() {
    MTACFinit(pGlobCtx);
    return MTACFGetConfigData(&pGlobCtx->config);
  }
};

}  // namespace

TEST_F(ConfigBook, ServerDocumentWithoutSmtpItemsGivesTheDefaults) {
  ASSERT_EQ(FirstRead(), NOERROR);
  const Config& c = pGlobCtx->config;
  EXPECT_STREQ(c.SMTPGlobalDomain, "test.example");
  EXPECT_STREQ(c.SMTPWork, dir.c_str());
  EXPECT_EQ(c.SMTPRetryAttempts, 3u);
  EXPECT_EQ(c.SMTPLogLevel, 1u);
  EXPECT_EQ(c.SMTPPollingPeriod, 120u);
  EXPECT_EQ(c.admin_count, 0u);
  EXPECT_EQ(c.domain_list_count, 0u);
  EXPECT_EQ(c.space_repl_char, '_');
}

TEST_F(ConfigBook, ItemsAreReadAndBadValuesKeepTheirDefaults) {
  EditServer([](HANDLE n) {
    ZDBItemSetNumber(n, "SMTPRetryAttempts", 11);   // above its limit 10
    ZDBItemSetNumber(n, "SMTPRetryInterval", 60);
    ZDBItemSetNumber(n, "SMTPPollingPeriod", -5);   // negative
    ZDBItemSetNumber(n, "SMTPMaxInbTasks", 6);
    ZDBItemSetText(n, "SMTPLogLevel", "3", 0xFFFF);
    ZDBItemSetText(n, "SMTPEnableHK", "9", 0xFFFF);  // no such value
    ZDBItemSetText(n, "SMTPReturnReceipts", Upper(Shown(13256, 1)).c_str(), 0xFFFF);
    ZDBItemSetText(n, "SMTPFullHostDomain", "relay.test.example", 0xFFFF);
    ZDBItemSetText(n, "SMTPWork", "/no/such/dir", 0xFFFF);
    TIMEDATE at = {{2 * 3600 * 100, 0xFFFFFFFFu}};
    ZDBItemSetTime(n, "SMTPDailyHKAt", &at);
    std::vector<std::string> admins;
    for (int i = 1; i <= 10; ++i) admins.push_back("admin" + std::to_string(i) + "@test.example");
    admins[1] = "";
    SetList(n, "SMTPAdministrator", admins);
    SetList(n, "SMTPLanguageParam", {"us", std::string(150, 'p'), "jp"});
  });
  EditDomain([](HANDLE n) {
    ZDBItemSetText(n, "DomainSeparatorChar", "%", 0xFFFF);
    SetList(n, "TavornDomainList", {" sales %  sales.example ", "plain", std::string(40, 'x') + "%y"});
    SetList(n, "SMTPDomainSuffixes", {"example", "", "test"});
    ZDBItemSetText(n, "SMTPTavornDomainPos", "2", 0xFFFF);
    ZDBItemSetText(n, "SMTPTavornDomainSepChar", "#", 0xFFFF);
  });
  OSSetEnvironmentVariable("MAILRELAY_SPACE_REPL_CHAR", ".x");
  ASSERT_EQ(FirstRead(), NOERROR);
  const Config& c = pGlobCtx->config;
  EXPECT_EQ(c.SMTPRetryAttempts, 3u);
  EXPECT_EQ(c.SMTPRetryInterval, 60u);
  EXPECT_EQ(c.SMTPPollingPeriod, 120u);
  EXPECT_EQ(c.SMTPMaxInbTasks, 6u);
  EXPECT_EQ(c.SMTPLogLevel, 3u);
  EXPECT_EQ(c.SMTPEnableHK, 1u);
  EXPECT_EQ(c.SMTPReturnReceipts, 0u);
  EXPECT_STREQ(c.SMTPFullHostDomain, "relay.test.example");
  EXPECT_STREQ(c.SMTPWork, dir.c_str());
  EXPECT_EQ(c.SMTPDailyHKAt.Innards[0], 2u * 3600 * 100);
  ASSERT_EQ(c.admin_count, 8u);
  EXPECT_STREQ(c.administrators[0], "admin1@test.example");
  EXPECT_STREQ(c.administrators[1], "admin3@test.example");
  EXPECT_STREQ(c.administrators[7], "admin9@test.example");
  ASSERT_EQ(c.lang_param_count, 2u);  // the over-long one is left out
  EXPECT_STREQ(c.lang_params[1], "jp");
  ASSERT_EQ(c.domain_list_count, 2u);
  EXPECT_STREQ(c.domain_list[0].left, "sales");
  EXPECT_STREQ(c.domain_list[0].right, "sales.example");
  EXPECT_EQ(c.domain_list[0].has_separator, 1u);
  EXPECT_STREQ(c.domain_list[1].left, "plain");
  EXPECT_EQ(c.domain_list[1].has_separator, 0u);
  ASSERT_EQ(c.suffix_count, 2u);
  EXPECT_STREQ(c.suffixes[1], "test");
  EXPECT_EQ(c.SMTPTavornDomainPos, 2u);
  EXPECT_EQ(c.SMTPTavornDomainSepChar, '#');
  EXPECT_EQ(c.space_repl_char, '.');
}

TEST_F(ConfigBook, MissingDocumentsFailTheReadAndLeaveTheRecord) {
  std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "CN=nobody/O=Test");
  pGlobCtx->config.SMTPRetryAttempts = 77;
  EXPECT_EQ(FirstRead(), 13272);
  EXPECT_EQ(pGlobCtx->config.SMTPRetryAttempts, 77u);

  std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "%s", kServer);
  EditDomain([](HANDLE n) { SetList(n, "OtherDomainName", {"elsewhere.example"}); });
  EXPECT_EQ(FirstRead(), 13273);
  EXPECT_EQ(pGlobCtx->config.SMTPRetryAttempts, 77u);
}

TEST_F(ConfigBook, ChangeTestAndReloadsClearListsFirst) {
  EditServer([](HANDLE n) { SetList(n, "SMTPAdministrator", {"a@x", "b@x", "c@x"}); });
  ASSERT_EQ(FirstRead(), NOERROR);
  ASSERT_EQ(pGlobCtx->config.admin_count, 3u);
  EXPECT_EQ(MTACFChkConfigChanged(), 0);

  OSSetEnvironmentVariable("MAILRELAY_SPACE_REPL_CHAR", ".");
  EXPECT_EQ(MTACFChkConfigChanged(), 2);
  EXPECT_EQ(MTACFReloadConfigTAVORNINI(&pGlobCtx->config), 1);
  EXPECT_EQ(pGlobCtx->config.space_repl_char, '.');
  EXPECT_EQ(MTACFChkConfigChanged(), 0);

  EditServer([](HANDLE n) {
    SetList(n, "SMTPAdministrator", {"only@x"});
    ZDBItemSetNumber(n, "SMTPMaxOutbTasks", 5);
  });
  EXPECT_EQ(MTACFChkConfigChanged(), 1);
  ASSERT_EQ(MTACFReloadConfigNAB(&pGlobCtx->config), NOERROR);
  EXPECT_EQ(pGlobCtx->config.admin_count, 1u);
  EXPECT_STREQ(pGlobCtx->config.administrators[0], "only@x");
  EXPECT_EQ(pGlobCtx->config.administrators[1][0], '\0');
  EXPECT_EQ(pGlobCtx->config.SMTPMaxOutbTasks, 5u);
  EXPECT_EQ(pGlobCtx->config.space_repl_char, '.');
  EXPECT_EQ(MTACFChkConfigChanged(), 0);

  OSSetEnvironmentVariable("MAILRELAY_SPACE_REPL_CHAR", "-");
  EditServer([](HANDLE n) { ZDBItemSetNumber(n, "SMTPMaxOutbTasks", 4); });
  EXPECT_EQ(MTACFChkConfigChanged(), 3);
}

TEST_F(ConfigBook, ReloadOfADeletedDocumentLeavesTheRecord) {
  ASSERT_EQ(FirstRead(), NOERROR);
  HANDLE db = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
  ASSERT_EQ(ZDBNoteDelete(db, server_note, 0), NOERROR);
  ZDBDbClose(db);
  pGlobCtx->config.SMTPRetryAttempts = 5;
  EXPECT_NE(MTACFReloadConfigNAB(&pGlobCtx->config), NOERROR);
  EXPECT_EQ(pGlobCtx->config.SMTPRetryAttempts, 5u);
}

TEST_F(ConfigBook, DumpWritesEveryMessageToTheServerLog) {
  EditServer([](HANDLE n) { SetList(n, "SMTPAdministrator", {"postmaster@test.example"}); });
  ASSERT_EQ(FirstRead(), NOERROR);
  MTACFLogConfigData(&pGlobCtx->config);
  std::ifstream in(dir + "/log.txt");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Every message of the dump, in order.
  std::size_t at = 0;
  for (STATUS n = 13237; n <= 13255; ++n) {
    if (n == 13239 || n == 13241 || n == 13250) continue;  // per entry; there are none
    const std::string lead = Text(n).substr(0, Text(n).find('%'));
    const std::size_t found = log.find("MAILRELAY: " + lead, at);
    EXPECT_NE(found, std::string::npos) << n << " " << lead << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(log.find("postmaster@test.example"), std::string::npos) << log;
  EXPECT_NE(log.find(Shown(13258, 1)), std::string::npos) << log;
}
