// Child trace entries: created at start-up when the mask is set, renewed
// every 256 lines with the line that found the counter at 256 repeated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctx_test_fixture.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "osstatus.h"
#include "zdb.h"

namespace {

// Checks which trace lines of a child task end up in the entries of log.zdb and how they are
// divided among them. TraceEnv creates a root and the task xlateout, and the test process plays
// that child. A test that wants entries sets the mask through an environment variable, opens the
// trace log, writes lines and closes it; ReadLogEntries then reads the database back for
// comparison. Closing comes before reading, because the last entry is completed by the close.
struct EntryLines {
  std::string type;
  std::vector<std::string> events;
};

// Search callback that only gathers note ids in the vector passed as `param`; the notes are opened
// after the search has ended. Returning NOERROR lets the search continue.
STATUS Collect(void* param, const SEARCH_MATCH* match) {
  auto* out = static_cast<std::vector<NOTEID>*>(param);
  out->push_back(match->NoteID);
  return NOERROR;
}

// Every completed log entry of "log.zdb", oldest first.
std::vector<EntryLines> ReadLogEntries() {
  std::vector<EntryLines> entries;
  HANDLE db = NULLHANDLE;
  // A database that cannot be opened gives the same empty list as one without entries.
  if (ZDBDbOpen("log.zdb", &db) != NOERROR) return entries;
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
  for (NOTEID id : ids) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
    EntryLines e;
    char buf[1024];
    ZDBItemGetText(note, "LogType", buf, sizeof buf);
    e.type = buf;
    const WORD n = ZDBItemGetTextListEntries(note, "Events");
    for (WORD i = 0; i < n; ++i) {
      ZDBItemGetTextListEntry(note, "Events", i, buf, sizeof buf);
      e.events.push_back(buf);
    }
    ZDBNoteClose(note);
    entries.push_back(e);
  }
  ZDBDbClose(db);
  return entries;
}

std::string Text(STATUS n) {
  char buf[512];
  // OSLoadString runs while the constructor's arguments are evaluated, so `buf` is filled and its
  // length known before the string copies it.
  return std::string(buf, OSLoadString(NULLHANDLE, n, buf, sizeof buf));
}

// A trace line of the task xlateout.
std::string Line(const std::string& body) { return "MAILRELAY: xlateout " + Text(13134) + body; }

class TraceEnv : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie child = NULLTASKCONTEXT;

  void SetUp() override {
    FrameworkEnv::SetUp();
    SMLSResetProcessState();
    CreateBlock(8);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlateout", &child), NOERROR);
    ASSERT_EQ(SMLSInit(child), NOERROR);  // this process plays the child
  }
  void TearDown() override {
    SMLSResetProcessState();
    FrameworkEnv::TearDown();
  }
};

}  // namespace

TEST_F(TraceEnv, NoEntryWhileTheMaskIsZero) {
  ASSERT_EQ(SMLSOpenTraceLog(child), NOERROR);
  EXPECT_EQ(pGlobCtx->traceMask, 0u);
  EXPECT_EQ(mtaGetLogEntry(child), NULLHANDLE);
  // With no entry open the line is dropped, and tracing it does not create one.
  SMLSTraceLogText(MTA_TRACE_XLATEOUT, child, "never");
  EXPECT_EQ(SMLSCloseTraceLog(child), NOERROR);
  EXPECT_TRUE(ReadLogEntries().empty());
}

TEST_F(TraceEnv, OnlyMatchingClassesReachTheChildEntry) {
  // The variable has to be set before the open call, which reads its hexadecimal text into the
  // shared traceMask.
  OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", "0x200000");
  ASSERT_EQ(SMLSOpenTraceLog(child), NOERROR);
  EXPECT_EQ(pGlobCtx->traceMask, 0x200000u);
  ASSERT_NE(mtaGetLogEntry(child), NULLHANDLE);
  SMLSTraceLogText(MTA_TRACE_CHILD, child, "child line %d", 1);
  // This class is not in the mask 0x200000, so of the four traces only the three of
  // MTA_TRACE_CHILD are expected below.
  SMLSTraceLogText(MTA_TRACE_XLATEOUT, child, "own line");
  SMLSTraceLog(MTA_TRACE_CHILD, child, TXT_MTA_QUITTING);
  SMLSTraceLogAPI(MTA_TRACE_CHILD, child, 1126, "MQGet()", 12, "x.cpp");
  ASSERT_EQ(SMLSCloseTraceLog(child), NOERROR);
  EXPECT_EQ(mtaGetLogEntry(child), NULLHANDLE);

  const auto entries = ReadLogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, "Mail Routing");
  ASSERT_EQ(entries[0].events.size(), 3u);
  EXPECT_EQ(entries[0].events[0], Line("child line 1"));
  EXPECT_EQ(entries[0].events[1], Line(Text(13111)));
  // A failed-call trace has a layout of its own, with <TRACE> straight after the task name, so
  // Line() cannot build the expected text.
  EXPECT_EQ(entries[0].events[2], "MAILRELAY: xlateout<TRACE> 'MQGet()' line 12 file 'x.cpp' " +
                                      std::string(OSStatusText(1126)));
}

TEST_F(TraceEnv, EntryIsRenewedEvery256LinesRepeatingTheLastOne) {
  OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", "0x2");
  ASSERT_EQ(SMLSOpenTraceLog(child), NOERROR);
  for (int i = 1; i <= 300; ++i) SMLSTraceLogText(MTA_TRACE_XLATEOUT, child, "line %d", i);
  ASSERT_EQ(SMLSCloseTraceLog(child), NOERROR);

  const auto entries = ReadLogEntries();
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0].events.size(), 256u);
  EXPECT_EQ(entries[0].events.front(), Line("line 1"));
  EXPECT_EQ(entries[0].events.back(), Line("line 256"));
  // The repeated line, then lines 257 to 300.
  ASSERT_EQ(entries[1].events.size(), 45u);
  EXPECT_EQ(entries[1].events[0], Line("line 256"));
  EXPECT_EQ(entries[1].events[1], Line("line 257"));
  EXPECT_EQ(entries[1].events.back(), Line("line 300"));
}

TEST_F(TraceEnv, EntryWithoutLinesIsClosedNotWritten) {
  OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", "0x2");
  ASSERT_EQ(SMLSOpenTraceLog(child), NOERROR);
  // An entry is open at this point, but closing it with no lines leaves no document in the
  // database.
  ASSERT_NE(mtaGetLogEntry(child), NULLHANDLE);
  ASSERT_EQ(SMLSCloseTraceLog(child), NOERROR);
  EXPECT_TRUE(ReadLogEntries().empty());
}

TEST_F(TraceEnv, RenewalRepeatsTheLineOnlyForTextAndNumberedTraces) {
  OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", "0x2");
  ASSERT_EQ(SMLSOpenTraceLog(child), NOERROR);
  // Failed-call traces: the line that found the counter at 256 is not
  // repeated and the counting goes on, so the next renewal comes at 512.
  for (int i = 1; i <= 300; ++i)
    SMLSTraceLogAPI(MTA_TRACE_XLATEOUT, child, 1124, "MQGet()", i, "x.cpp");
  // The counter starts at 1 and moves on by one for each line, so 300 lines without a restart
  // leave it at 301.
  EXPECT_EQ(SMLSTraceLineCounter(), 301u);
  ASSERT_EQ(SMLSCloseTraceLog(child), NOERROR);
  auto entries = ReadLogEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].events.size(), 256u);
  // Nothing is repeated, so the second entry has just the remaining 300 - 256 = 44 lines.
  ASSERT_EQ(entries[1].events.size(), 44u);
  // The loop passes `i` as the source line number, which lets the text identify the trace; the
  // blank after 257 rules out longer numbers.
  EXPECT_NE(entries[1].events[0].find("line 257 "), std::string::npos) << entries[1].events[0];

  // Numbered traces repeat it and count again from 1, as formatted ones do.
  SMLSResetProcessState();
  ASSERT_EQ(SMLSInit(child), NOERROR);
  ASSERT_EQ(SMLSOpenTraceLog(child), NOERROR);
  for (int i = 1; i <= 256; ++i) SMLSTraceLog(MTA_TRACE_XLATEOUT, child, TXT_IDLE);
  // The 256th line restarts the count: its repetition in the new entry is number 1, so the next
  // line would be number 2.
  EXPECT_EQ(SMLSTraceLineCounter(), 2u);
  ASSERT_EQ(SMLSCloseTraceLog(child), NOERROR);
  entries = ReadLogEntries();
  // The two entries of the first half are still in the database, so the new ones are found at
  // indexes 2 and 3.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].events.size(), 256u);
  EXPECT_EQ(entries[3].events.size(), 1u);
  EXPECT_EQ(entries[3].events[0], Line(Text(13089)));
}
