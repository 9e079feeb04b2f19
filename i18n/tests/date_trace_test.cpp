// The traces of the date text: each refusal writes its reason and the exit
// line into the task's trace entry under the protocol trace class, and
// nothing under other classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mta_ctx.h"
#include "mta_log.h"
#include "osenv.h"
#include "osmem.h"
#include "rfc822date.h"
#include "zdb.h"

namespace {

// Only the ids are gathered here. TraceLines opens the notes after the search has returned, so no
// note is open while the search runs.
STATUS CollectNoteId(void* param, const SEARCH_MATCH* match) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

// The trace lines of every log entry of "log.zdb", oldest first.
std::vector<std::string> TraceLines() {
  std::vector<std::string> lines;
  HANDLE db = NULLHANDLE;
  // A log that cannot be opened gives an empty list, the same result as a log without entries.
  if (ZDBDbOpen("log.zdb", &db) != NOERROR) return lines;
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectNoteId, &ids, nullptr);
  for (NOTEID id : ids) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
    // One buffer serves every entry, because push_back copies the text into a string before the
    // next read overwrites it.
    char buf[1024];
    const WORD n = ZDBItemGetTextListEntries(note, "Events");
    for (WORD i = 0; i < n; ++i) {
      ZDBItemGetTextListEntry(note, "Events", i, buf, sizeof buf);
      lines.push_back(buf);
    }
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
  return lines;
}

// The size test must come first: the sizes are unsigned, so with a longer tail the subtraction
// would wrap to a huge position and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A task context of its own, as a conversion task has, with its trace mask.
class DateTraceTest : public ::testing::Test {
 protected:
  std::string dir;
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;

  // The ASSERT macros return from the enclosing function, so Start has to return void, and a
  // failed step leaves Start only, not the test that called it.
  void Start(const char* mask) {
    // mkdtemp writes the chosen name over the X letters, which needs a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/i18ntrcXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    const char* pairs[] = {"Directory", dir.c_str(), "MAILRELAY_TRACE_LEVEL", mask};
    // The 2 counts name and value pairs, not the four strings. The mask is handed over through
    // this file alone, so it is written before the contexts and the trace log are set up.
    ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 2), NOERROR);
    ASSERT_EQ(OSSharedArenaCreateForTest(), NOERROR);
    SMLSResetProcessState();
    OSSetEnvironmentInt("MAILRELAY_MAX_TASKS", 4);
    ASSERT_EQ(MTACreateGlobal(1), NOERROR);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    // Made under root, which is why the trace lines checked below begin with both names,
    // "MAILRELAY: xlateout".
    ASSERT_EQ(MTACreateCTX(root, "xlateout", &task), NOERROR);
    ASSERT_EQ(SMLSInit(task), NOERROR);
    ASSERT_EQ(SMLSOpenTraceLog(task), NOERROR);
  }
  void TearDown() override {
    SMLSResetProcessState();
    // Start may have stopped before MTACreateGlobal, and then there is no global context to
    // destroy.
    if (pGlobCtx != nullptr) MTADestroyGlobal(pGlobCtx);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Every refusal of UTC2rfc, in order.
  static void Refusals() {
    char out[UTC_RFC_TEXT_SIZE];
    // Zero initialisation leaves month at 0, which is what the second call is refused for.
    UTCRecord noMonth{};
    noMonth.year = 2026;
    noMonth.day = 1;
    UTCRecord badDay = noMonth;
    badDay.month = 12;
    badDay.day = -100000;
    UTCRecord tooLong = badDay;
    // This day yields a valid weekday, Tue, so the call gets past the weekday check and fails on
    // length: "Tue, 1000000 Dec 2026 00:00 +0000" has 33 characters.
    tooLong.day = 1000000;
    EXPECT_EQ(UTC2rfc(nullptr, out), -1);
    EXPECT_EQ(UTC2rfc(&noMonth, out), -1);
    EXPECT_EQ(UTC2rfc(&badDay, out), -1);
    EXPECT_EQ(UTC2rfc(&tooLong, out), -1);
  }
};

}  // namespace

TEST_F(DateTraceTest, RefusalsAreTracedUnderTheProtocolClass) {
  // 0x80 sets one bit alone; the other test uses 0x7F, the seven bits below it, so the two masks
  // share none.
  Start("0x80");
  Refusals();
  ASSERT_EQ(SMLSCloseTraceLog(task), NOERROR);
  const std::vector<std::string> lines = TraceLines();
  UTCRecord badDay{};
  badDay.year = 2026;
  badDay.month = 12;
  badDay.day = -100000;
  // The expected text holds the computed weekday, so the same date is built again here. It must
  // come out negative, or UTC2rfc would not take the bad weekday path.
  ASSERT_LT(utcweekday(&badDay), 0);
  const std::string badWeekday = "Bad Weekday calculated " + std::to_string(utcweekday(&badDay));
  // Four refusals with two lines each, a reason and then the exit line, in the order of the calls
  // in Refusals.
  const std::string want[] = {"NULL UTC Time",
                              "<== Exiting function -- UTC2rfc()",
                              "Lib/UTC2rfc zero UTC specified",
                              "<== Exiting function -- UTC2rfc()",
                              badWeekday,
                              "<== Exiting function -- UTC2rfc()",
                              "UTC2rfc: date text too long: Tue, 1000000 Dec 2026 00:00 +0000",
                              "<== Exiting function -- UTC2rfc()"};
  // Fatal on purpose: the loop indexes want by the line number and would run past its end if there
  // were more lines.
  ASSERT_EQ(lines.size(), std::size(want));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(EndsWith(lines[i], want[i])) << lines[i];
    // With a start position of 0, rfind can match at the front only, so this is a test for a
    // prefix.
    EXPECT_EQ(lines[i].rfind("MAILRELAY: xlateout", 0), 0u) << lines[i];
  }
}

TEST_F(DateTraceTest, OtherClassesTraceNothing) {
  Start("0x7F");
  Refusals();
  ASSERT_EQ(SMLSCloseTraceLog(task), NOERROR);
  EXPECT_TRUE(TraceLines().empty());
}
