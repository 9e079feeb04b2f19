// Logging: argument formatting, the flags word, the trace and level filters,
// and events written to the server log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ctx_test_fixture.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "osstatus.h"
#include "test_files.h"

namespace {

// Loads a message by number, so expectations follow the message table and not a copy of its
// wording. The returned length sets the end of the string.
std::string Text(STATUS n) {
  char buf[512];
  return std::string(buf, OSLoadString(NULLHANDLE, n, buf, sizeof buf));
}

// SMLSArgs is built from a pointer and a count into the caller's list, which stays alive for the
// whole call.
std::string Format(const char* fmt, std::initializer_list<SMLSArg> args) {
  std::string out;
  SMLSFormat(fmt, SMLSArgs(args.begin(), args.size()), out);
  return out;
}

}  // namespace

TEST(LogFormat, ConversionsTakeArgumentsByTheirOwnKind) {
  struct Case {
    const char* fmt;
    std::initializer_list<SMLSArg> args;
    const char* want;
  };
  // Some conversions take an argument without printing it. In "%*d|" the star uses 4 as the width
  // and 7 is printed as "   7|". The %n uses up the 1, so the following %s gets "after". An
  // unknown conversion such as %q is copied through.
  const Case cases[] = {
      {"plain", {}, "plain"},
      {"%s and %d", {"text", -42}, "text and -42"},
      {"%u/%x/%X/%o", {7u, 255u, 255u, 8u}, "7/ff/FF/10"},
      {"0x%08lX", {0x2abcdu}, "0x0002ABCD"},
      {"[%5s][%-5s][%.2s]", {"ab", "cd", "xyz"}, "[   ab][cd   ][xy]"},
      {"%*d|", {4, 7}, "   7|"},
      {"%d", {"not a number"}, "not a number"},   // mismatch: text stays text
      {"%s", {12345}, "12345"},                   // mismatch: number as decimal
      {"%s %s %s", {"one"}, "one  "},             // missing arguments print nothing
      {"100%% done", {}, "100% done"},
      {"%s", {"%s%n%x"}, "%s%n%x"},               // a text argument is never a format
      {"%n%s", {1, "after"}, "after"},            // %n writes nothing
      {"trailing %", {}, "trailing %"},
      {"%c", {65}, "A"},
      {"%lu bytes", {std::size_t{10}}, "10 bytes"},
      {"%q?", {}, "%q?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.want) << c.fmt;
}

// Bit 30 adds 8 to the entry flags and bit 28 adds 0x10, on top of a 4 present in each case.
// Without bit 28 the kind is simply bit 29, so 0 or 1. With it, bit 29 gives 3, and otherwise bit
// 30 chooses between 2 and 6. The case 0x50010000 shows that a lower bit changes neither.
TEST(LogFlags, EventKindAndEntryFlagsFollowBits28To30) {
  struct Case {
    DWORD flags;
    int kind;
    WORD entry;
  } cases[] = {
      {0x00000000, 0, 4},           {0x20000000, 1, 4},          {0x40000000, 0, 4 | 8},
      {0x60000000, 1, 4 | 8},       {0x10000000, 6, 4 | 0x10},   {0x30000000, 3, 4 | 0x10},
      {0x50000000, 2, 4 | 0x10 | 8}, {0x70000000, 3, 4 | 0x10 | 8}, {0x50010000, 2, 4 | 0x10 | 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SMLSEventKind(c.flags), c.kind) << std::hex << c.flags;
    EXPECT_EQ(SMLSLogEntryFlags(c.flags), c.entry) << std::hex << c.flags;
  }
}

TEST(LogFilters, TraceClassesMeetTheMask) {
  // A trace is wanted when its class shares a bit with the mask: XLATEOUT passes with 0x2 and
  // XLATEIN does not, but with 0x3 XLATEIN passes too. A mask of 0 lets nothing through.
  struct Case {
    DWORD flags, mask;
    bool traced;
  } cases[] = {
      {MTA_TRACE_CHILD, 0x200000, true},
      {MTA_TRACE_CONTROLLER, 0x200000, false},
      {MTA_TRACE_XLATEOUT, 0x200000, false},
      {MTA_TRACE_XLATEOUT, 0x2, true},
      {MTA_TRACE_XLATEIN, 0x2, false},
      {MTA_TRACE_I18N, 0x2, true},   // i18n traced with either conversion task's bit
      {MTA_TRACE_I18N, 0x1, true},
      {MTA_TRACE_XLATEIN, 0x3, true},
      {MTA_TRACE_CONTROLLER_ENTRY, MTA_TRACE_CONTROLLER, true},
      {SMLS_FLAGS_EVENT, 0xFFFFFFFF, false},  // kind bits are no class
      {MTA_TRACE_RPT, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SMLSTraceMatches(c.flags, c.mask), c.traced) << std::hex << c.flags << " " << c.mask;
}

// The arguments are the event's level, its status and the configured level. An event passes when
// its level is not above the configured one, so 1 passes at 1 and 2 does not. Bit 0x8000 marks a
// status as already reported and drops the event even at level 0 against 3.
TEST(LogFilters, EventLevelAgainstLogLevelAndReportedStatus) {
  EXPECT_TRUE(SMLSEventWanted(0, 0, 1));
  EXPECT_TRUE(SMLSEventWanted(1, 0, 1));
  EXPECT_FALSE(SMLSEventWanted(2, 0, 1));
  EXPECT_FALSE(SMLSEventWanted(3, 0, 1));
  EXPECT_TRUE(SMLSEventWanted(3, 0, 3));
  EXPECT_TRUE(SMLSEventWanted(0, 13096, 0));
  EXPECT_FALSE(SMLSEventWanted(0, 0x8000 | 13096, 3));
}

// Supplies a root and a child task, so that log lines can be checked with and without a task name
// after the root's.
class LogEnv : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie child = NULLTASKCONTEXT;

  void SetUp() override {
    FrameworkEnv::SetUp();
    SMLSResetProcessState();
    CreateBlock(8);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlateout", &child), NOERROR);
    // Level 1 lets normal events through and holds back those of level 3, which the filter test
    // relies on.
    pGlobCtx->config.SMTPLogLevel = 1;
  }
  void TearDown() override {
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }

  std::string ServerLog() const { return testsupport::ReadFile(dir + "/log.txt"); }
};

TEST_F(LogEnv, EventsAreFilteredByLevelAndReportedStatus) {
  SMLSQuickLogText(SMLS_FLAGS_EVENT, 1, -1, 0, "normal event %d", 1);
  SMLSQuickLogText(SMLS_FLAGS_EVENT, 3, -1, 0, "verbose event %d", 3);
  // Level 0 would pass by itself, so only the 0x8000 mark can hold back this event and the next.
  // They cover the numbered and the formatted call.
  SMLSQuickLog(SMLS_FLAGS_EVENT, 0, -1, 0x8000 | 13096, TXT_UNKNOWN_COMMAND, "marked numbered");
  SMLSQuickLogText(SMLS_FLAGS_EVENT, 0, -1, 0x8000 | 13096, "marked formatted");
  SMLSQuickLog(SMLS_FLAGS_EVENT, 0, -1, 0, TXT_UNKNOWN_COMMAND, "frob");
  const std::string log = ServerLog();
  EXPECT_NE(log.find("MAILRELAY: normal event 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("verbose event"), std::string::npos);
  EXPECT_EQ(log.find("marked"), std::string::npos);
  // The expected line is message 13096 with frob filled in, so this also ties TXT_UNKNOWN_COMMAND
  // to that number.
  EXPECT_NE(log.find("MAILRELAY: " + Format(Text(13096).c_str(), {"frob"})), std::string::npos)
      << log;

  // The level is looked up for each event, so the change takes effect at once, without a reset of
  // the logging state.
  pGlobCtx->config.SMTPLogLevel = 3;
  SMLSQuickLogText(SMLS_FLAGS_EVENT, 3, -1, 0, "verbose event %d", 3);
  EXPECT_NE(ServerLog().find("verbose event 3"), std::string::npos);
}

TEST_F(LogEnv, LoggedTextCannotForgeLinesOrFormats) {
  // Carriage return and line feed each become a space, hence the two spaces in "a  FAKE". The %s%n
  // comes out unchanged because the text is an argument and not a format.
  SMLSQuickLog(SMLS_FLAGS_EVENT, 0, -1, 0, TXT_UNKNOWN_COMMAND, "a\r\nFAKE: line %s%n");
  const std::string log = ServerLog();
  EXPECT_NE(log.find(Format(Text(13096).c_str(), {"a  FAKE: line %s%n"})), std::string::npos)
      << log;
  EXPECT_EQ(log.find("\nFAKE"), std::string::npos);
}

TEST_F(LogEnv, ControllerTracesGoToServerLogOnlyWhenTheMaskMatches) {
  // Only the controller bit is set, so the trace with MTA_TRACE_CHILD below must not appear.
  pGlobCtx->traceMask = MTA_TRACE_CONTROLLER;
  SMLSTraceLogText(MTA_TRACE_CONTROLLER, root, "traced %s", "yes");
  SMLSTraceLogText(MTA_TRACE_CHILD, root, "not traced");
  // With no class and a null format the call has to return without touching the text.
  SMLSTraceLogText(0, root, nullptr);
  SMLSTraceLogAPI(MTA_TRACE_CONTROLLER, root, 1124, "MQGet()", 77, "file.cpp");
  // The 0x8000 mark silences API traces just as it does events, so an error passed up through
  // several callers is traced once.
  SMLSTraceLogAPI(MTA_TRACE_CONTROLLER, root, 0x8000 | 1124, "Reported()", 78, "file.cpp");
  const std::string log = ServerLog();
  // Trace text is preceded by message 13134, whereas an API trace carries its own <TRACE> lead
  // followed by call, line, file and status text.
  EXPECT_NE(log.find("MAILRELAY: " + Text(13134) + "traced yes"), std::string::npos) << log;
  EXPECT_EQ(log.find("not traced"), std::string::npos);
  EXPECT_NE(log.find("MAILRELAY: <TRACE> 'MQGet()' line 77 file 'file.cpp' " +
                     std::string(OSStatusText(1124))),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Reported()"), std::string::npos);
}

TEST_F(LogEnv, TraceMaskIsReadLikeStrtoulWithBase0) {
  // The prefix chooses the base: "010" is octal and gives 8, "12" is decimal, and 0x or 0X means
  // hexadecimal. Text without a number gives 0, which turns tracing off.
  struct Case {
    const char* value;
    DWORD mask;
  } cases[] = {{"0x200000", 0x200000}, {"12", 12}, {"010", 8}, {"0X3", 3}, {"junk", 0}, {"", 0}};
  for (const auto& c : cases) {
    OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", c.value);
    EXPECT_EQ(SMLSGetTraceVal("MAILRELAY_TRACE_LEVEL"), c.mask) << c.value;
  }
  // A variable that is not set, an empty name and a null name all read as 0, so callers need no
  // check of their own.
  EXPECT_EQ(SMLSGetTraceVal("MAILRELAY_NOT_SET"), 0u);
  EXPECT_EQ(SMLSGetTraceVal(""), 0u);
  EXPECT_EQ(SMLSGetTraceVal(nullptr), 0u);
}

TEST_F(LogEnv, BuildLogFmtStringNamesRootAndTask) {
  char buf[512];
  // A child's line carries the root's name and then its own. For the root, as in the next call,
  // the name appears once.
  ASSERT_EQ(SMLSBuildLogFmtString(0, child, 0, "text", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "MAILRELAY: xlateout text");
  // With a null text, the message number supplies the wording.
  ASSERT_EQ(SMLSBuildLogFmtString(0, root, 13089, nullptr, buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), "MAILRELAY: " + Text(13089));
  // "MAILRELAY: " takes 11 characters and the terminator one more, so 12 bytes leave no room for
  // the text and the result is 0.
  EXPECT_EQ(SMLSBuildLogFmtString(0, root, 0, "far too long for the buffer", buf, 12), 0);
}

TEST_F(LogEnv, SetTraceOnAndOffRewriteTheVariable) {
  OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", "0x1");
  // The new bits are added to the old value: 0x1 with 0x200000 gives 0x00200001, written back as
  // eight hex digits. The mask in the global context changes with the variable, so both must be
  // kept in step.
  EXPECT_EQ(SMLSSetTraceOn("MAILRELAY_TRACE_LEVEL", 0x200000), NOERROR);
  char value[64];
  ASSERT_TRUE(OSGetEnvironmentString("MAILRELAY_TRACE_LEVEL", value, sizeof value));
  EXPECT_STREQ(value, "0x00200001");
  EXPECT_EQ(pGlobCtx->traceMask, 0x200001u);
  // Clears just the bits named and leaves 0x200000 set.
  EXPECT_EQ(SMLSSetTraceOff("MAILRELAY_TRACE_LEVEL", 0x1), NOERROR);
  ASSERT_TRUE(OSGetEnvironmentString("MAILRELAY_TRACE_LEVEL", value, sizeof value));
  EXPECT_STREQ(value, "0x00200000");
  // An empty variable name is refused with an error, while reading one quietly gives 0.
  EXPECT_NE(SMLSSetTraceOn("", 1), NOERROR);
}
