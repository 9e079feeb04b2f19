// The conversion tasks' shared helpers: the status numbers the result
// codes become, the state machine driver, the address configuration and
// the body conversion session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "asconfig.h"
#include "chhelpers.h"
#include "cstlb.h"
#include "i18n_module.h"
#include "wpcvs.h"

// The status numbers the tasks report for every i18n code.
TEST(CHErrors, I18nCodes) {
  EXPECT_EQ(CHConverti18nError(0), 0);
  for (int code = 1; code <= 25; ++code)
    EXPECT_EQ(CHConverti18nError(code), code == 11 ? 30660 : 14265 + code) << code;
}

TEST(CHErrorsDeathTest, I18nCodeOutOfRangeIsAProgramError) {
  EXPECT_DEATH(CHConverti18nError(26), "abort");
  EXPECT_DEATH(CHConverti18nError(-1), "abort");
}

// Every result of the body conversion library, 21 (a work file busy or
// locked) among the failures of the message.
TEST(CHErrors, BodyConversionResults) {
  const STATUS expected[] = {0,     14302, 14304, 14308, 0,     14305, 14306, 14307, 14309, 14310,
                             14312, 14313, 14314, 14315, 30700, 30701, 30703, 30704, 30705, 30706,
                             30707, 30702, 30708, 30709, 30710, 14327, 14328, 14329, 30716};
  for (DWORD code = 0; code < sizeof expected / sizeof *expected; ++code)
    EXPECT_EQ(CHConvertCVSError(code), expected[code]) << code;
  EXPECT_EQ(CHConvertCVSError(29), 0);
}

namespace {

// A machine of rows 0..3 (3 is End) and the end-of-table row 4; what ran
// is recorded, and the handlers' outcomes come from the test.
std::vector<int> g_ran;
STATUS g_fail[4];
int g_again[4];
int g_loops;

template <int Row>
STATUS Handler(int task, int* again) {
  EXPECT_EQ(task, 7);
  EXPECT_EQ(*again, 0);
  g_ran.push_back(Row);
  if (g_again[Row] && g_loops-- > 0) *again = 1;
  return g_fail[Row];
}

DWORD Next(int, const StateDesc*, DWORD current, DWORD reserved) {
  EXPECT_EQ(reserved, 0u);
  return current + 1;
}

const StateEntry kTable[] = {{10, Handler<0>}, {11, Handler<1>}, {12, nullptr}, {13, Handler<3>},
                             {CH_STATE_TABLE_END, nullptr}};

std::vector<int> RunMachine(STATUS* status, DWORD loopBack = 0, DWORD loopFrom = 1) {
  g_ran.clear();
  const StateDesc desc = {1, loopBack, loopFrom, 3, Next, kTable};
  *status = CHMsgState(7, &desc);
  return g_ran;
}

void Reset() {
  for (int i = 0; i < 4; ++i) g_fail[i] = 0, g_again[i] = 0;
  g_loops = 0;
}

}  // namespace

TEST(CHMsgState, RunsLoopsAndCleansUp) {
  STATUS st = 0;
  Reset();
  EXPECT_EQ(RunMachine(&st), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(st, 0);

  // "Again" in the loop-from row goes back; in another row it does nothing.
  Reset();
  g_again[1] = 1;
  g_loops = 2;
  EXPECT_EQ(RunMachine(&st), (std::vector<int>{0, 1, 0, 1, 0, 1, 3}));
  Reset();
  g_again[0] = 1;
  g_loops = 2;
  EXPECT_EQ(RunMachine(&st), (std::vector<int>{0, 1, 3}));

  // A failure runs the End row, whose own status is not used.
  Reset();
  g_fail[1] = 1234;
  g_fail[3] = 99;
  EXPECT_EQ(RunMachine(&st), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(st, 1234);
  // A failing End row runs once.
  Reset();
  g_fail[3] = 4321;
  EXPECT_EQ(RunMachine(&st), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(st, 4321);

  // No table, or an empty one: nothing runs.
  const StateEntry empty[] = {{CH_STATE_TABLE_END, Handler<0>}};
  const StateDesc none = {1, 0, 0, 0, Next, nullptr};
  const StateDesc emptyDesc = {1, 0, 0, 0, Next, empty};
  g_ran.clear();
  EXPECT_EQ(CHMsgState(7, &none), 0);
  EXPECT_EQ(CHMsgState(7, &emptyDesc), 0);
  EXPECT_TRUE(g_ran.empty());
}

TEST(CHCfgAS, FillsTheAddressConfiguration) {
  Config cfg{};
  cfg.SMTP822Format = 2;
  cfg.SMTPTavornDomainPos = 1;
  cfg.SMTPTavornDomainSepChar = '%';
  cfg.space_repl_char = '_';
  cfg.SMTPLocalPart = 0;
  cfg.SMTPTavornDomainIncluded = 7;
  cfg.SMTPAddrLookup = 1;
  std::snprintf(cfg.Domain, sizeof cfg.Domain, "%s", "Acme");
  std::snprintf(cfg.SMTPFullHostDomain, sizeof cfg.SMTPFullHostDomain, "%s", "mail.acme.example");
  cfg.suffix_count = 1;
  std::snprintf(cfg.suffixes[0], sizeof cfg.suffixes[0], "%s", "acme.example");
  ASSERT_EQ(CHCfgAS(7, &cfg), NOERROR);
  const ASSMTPConfig& as = ASCurrentConfig();
  EXPECT_EQ(as.phraseForm, 1u);
  EXPECT_EQ(as.domainInLocalPart, 1u);
  EXPECT_EQ(as.sepChar, '%');
  EXPECT_EQ(as.spaceReplChar, '_');
  EXPECT_EQ(as.localPartMode, 2u);
  EXPECT_EQ(as.domainIncludedMode, 2u);
  EXPECT_EQ(as.addrLookup, 1u);
  EXPECT_STREQ(as.domain, "Acme");
  EXPECT_STREQ(as.fullHostDomain, "mail.acme.example");
  EXPECT_STREQ(as.hostLabel, "mail");
  EXPECT_EQ(as.suffixCount, 1u);
  EXPECT_STREQ(as.suffixes[0], "acme.example");
  for (const char* p = as.serverName; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << as.serverName;

  cfg.SMTP822Format = 1;
  cfg.SMTPLocalPart = 1;
  cfg.SMTPTavornDomainIncluded = 1;
  cfg.space_repl_char = 0;
  ASSERT_EQ(CHCfgAS(7, &cfg), NOERROR);
  EXPECT_EQ(ASCurrentConfig().phraseForm, 0u);
  EXPECT_EQ(ASCurrentConfig().localPartMode, 0u);
  EXPECT_EQ(ASCurrentConfig().domainIncludedMode, 1u);
  EXPECT_EQ(ASCurrentConfig().spaceReplChar, '.');
  ASSMTPTerm(NULLHANDLE, NULLHANDLE);
}

namespace {

void UseTables(const std::string& path) {
  const char* names[] = {path.c_str(), nullptr};
  wpSTRIResetTLBForTests();
  ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
}

}  // namespace

TEST(CHInitCVSSession, OpensASession) {
  // The library finds its resources beside itself and the tables on the
  // library path, as in a server's tasks.
  const char* bin = std::getenv("MAILRELAY_BIN");
  ASSERT_NE(bin, nullptr);
  setenv("LD_LIBRARY_PATH", bin, 1);
  wpSTRIResetTLBForTests();
  std::uint32_t session = 0;
  ASSERT_EQ(CHInitCVSSession(&session), NOERROR);
  EXPECT_NE(session, 0u);
  EXPECT_EQ(wpCVSCloseSession(session), 0u);
}

// Without the charset tables the library stays busy: 49 growing pauses,
// then the failure of the message.
TEST(CHInitCVSSession, GivesUpOnABusyLibrary) {
  UseTables("/nonexistent/krvcsx13.tlb");
  std::uint32_t probe = 0;
  const wpkCVSResult first = wpCVSOpenSession(&probe);
  if (first != wpkCVSNoCharsetTables) GTEST_SKIP() << "the library opens without tables (" << first << ")";
  std::uint32_t session = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CHInitCVSSession(&session), 30700);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), 12250);
  EXPECT_LT(waited.count(), 30000);
}
