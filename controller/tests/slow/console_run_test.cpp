// Console commands and housekeeping of a running relay: `tavorn server DIR`
// runs mailrelay with its five children; commands go in with `tavorn tell`
// and their effects are read from the processes, the server log "log.txt"
// and the log database "log.zdb".
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_processes.h"
#include "osenv.h"
#include "osstatus.h"
#include "strtable.h"
#include "zdb.h"

namespace fs = std::filesystem;

namespace {

using namespace testsupport;

const char* const kChildren[] = {"xlateout", "sendcontrol", "xlatein", "recvcontrol", "rpt"};

std::string Text(STATUS n) {
  char buf[512];
  return std::string(buf, OSLoadString(NULLHANDLE, n, buf, sizeof buf));
}

// The part of a numbered text before its first conversion.
std::string Lead(STATUS n) {
  const std::string t = Text(n);
  return t.substr(0, t.find('%'));
}

STATUS CollectNote(void* param, const SEARCH_MATCH* match) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

std::vector<NOTEID> AllDocuments(HANDLE db) {
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectNote, &ids, nullptr);
  return ids;
}

void AddView(HANDLE db, const char* name, const char* title, const char* formula, const char* key) {
  NOTEID existing = 0;
  if (ZCXFindDesignNote(db, name, NOTE_CLASS_VIEW, &existing) == NOERROR) return;
  HANDLE note = NULLHANDLE;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  const WORD cls = NOTE_CLASS_VIEW;
  ZDBNoteSetInfo(note, _NOTE_CLASS, &cls);
  ZDBItemSetText(note, "$TITLE", title, 0xFFFF);
  ZDBItemSetText(note, "$SelectionFormula", formula, 0xFFFF);
  ZDBItemCreateTextList(note, "$KeyItems", key, 0xFFFF);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  ZDBNoteClose(note);
}

// A data directory whose address book lacks this server's Server document
// and the global Domain document gets them here.
void EnsureAddressBook() {
  HANDLE db = NULLHANDLE;
  if (ZDBDbOpen("names.zdb", &db) != NOERROR) {
    ASSERT_EQ(ZDBDbCreate("names.zdb", 0, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
  }
  bool have_server = false;
  for (NOTEID id : AllDocuments(db)) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
    have_server |= ZDBItemIsPresent(note, "ServerName", 0xFFFF) != 0;
    ZDBNoteClose(note);
  }
  if (!have_server) {
    char server[256] = {};
    OSGetEnvironmentString("ServerName", server, sizeof server);
    AddView(db, "$Servers", "Servers|$Servers", "Form = \"Server\"", "ServerName");
    AddView(db, "$Domains", "Domains|$Domains", "Form = \"Domain\"", "DomainName");
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    ZDBItemSetText(note, "Form", "Server", 0xFFFF);
    ZDBItemSetText(note, "ServerName", server, 0xFFFF);
    ZDBItemSetText(note, "SMTPGlobalDomain", "test.example", 0xFFFF);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);
    ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    ZDBItemSetText(note, "Form", "Domain", 0xFFFF);
    ZDBItemSetText(note, "DomainName", "global", 0xFFFF);
    ZDBItemSetText(note, "DomainType", "GlobalDomain", 0xFFFF);
    ZDBItemCreateTextList(note, "OtherDomainName", "test.example", 0xFFFF);
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);
  }
  ZDBDbClose(db);
}

class ConsoleRun : public ::testing::Test {
 protected:
  std::string dir;
  std::string out;
  pid_t server = 0;
  pid_t relay = 0;
  std::map<std::string, pid_t> children;

  void SetUp() override {
    ASSERT_NE(std::getenv("MAILRELAY_BIN"), nullptr);
    char tmpl[] = "/tmp/mtaconXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    out = dir + ".out";
    ASSERT_EQ(WaitExit(Spawn({Bin("tavorn"), "init", dir}, out), 60), 0);
    ASSERT_EQ(OSSetDataDirectory(dir.c_str()), NOERROR);
    EnsureAddressBook();
    server = Spawn({Bin("tavorn"), "server", dir}, out, {"SMTP_IPORT=0", "SMTP_PORT=0"});
    ASSERT_TRUE(Eventually(30, [&] {
      for (const auto& [name, pid] : ChildrenOf(server))
        if (name == "mailrelay") relay = pid;
      return relay != 0;
    }));
    ASSERT_TRUE(AllChildrenRun()) << Log();
  }

  void TearDown() override {
    if (server != 0 && WaitExit(server, 0) < 0) {
      kill(server, SIGTERM);
      if (WaitExit(server, 60) < 0) kill(server, SIGKILL), WaitExit(server, 10);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(out, ec);
  }

  bool AllChildrenRun() {
    return Eventually(60, [&] {
      children = ChildrenOf(relay);
      for (const char* c : kChildren)
        if (!children.count(c)) return false;
      return true;
    });
  }

  std::string Log() const { return ReadFile(dir + "/log.txt"); }

  // Waits until the server log holds `text` after byte `from`.
  bool LogShows(const std::string& text, std::size_t from = 0, int seconds = 60) {
    return Eventually(seconds, [&] {
      const std::string log = Log();
      return log.size() > from && log.find(text, from) != std::string::npos;
    });
  }

  // Sends a console command; `exit` is what tavorn tell should end with (1
  // when the relay answers that it does not know the command).
  void Tell(const std::string& command, int exit = 0) {
    ASSERT_EQ(WaitExit(Spawn({Bin("tavorn"), "tell", dir, "mailrelay", command}, out), 60), exit) << command;
  }

  // Sets an item of this server's Server document in the address book.
  void SetServerItem(const char* item, const char* value) {
    HANDLE db = NULLHANDLE;
    ASSERT_EQ(ZDBDbOpen("names.zdb", &db), NOERROR);
    bool done = false;
    for (NOTEID id : AllDocuments(db)) {
      HANDLE note = NULLHANDLE;
      if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
      if (ZDBItemIsPresent(note, "ServerName", 0xFFFF)) {
        ASSERT_EQ(ZDBItemSetText(note, item, value, 0xFFFF), NOERROR);
        ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
        done = true;
      }
      ZDBNoteClose(note);
    }
    ZDBDbClose(db);
    ASSERT_TRUE(done) << "no Server document";
  }

  // Every line of the "Mail Routing" entries of log.zdb.
  std::vector<std::string> MailRoutingLines() {
    std::vector<std::string> lines;
    HANDLE db = NULLHANDLE;
    if (ZDBDbOpen("log.zdb", &db) != NOERROR) return lines;
    for (NOTEID id : AllDocuments(db)) {
      HANDLE note = NULLHANDLE;
      if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
      char buf[2048];
      ZDBItemGetText(note, "LogType", buf, sizeof buf);
      if (std::string(buf) == "Mail Routing") {
        const WORD n = ZDBItemGetTextListEntries(note, "Events");
        for (WORD i = 0; i < n; ++i) {
          ZDBItemGetTextListEntry(note, "Events", i, buf, sizeof buf);
          lines.push_back(buf);
        }
      }
      ZDBNoteClose(note);
    }
    ZDBDbClose(db);
    return lines;
  }
};

}  // namespace

TEST_F(ConsoleRun, StopAndStartTheOutboundPairByAbbreviation) {
  std::size_t mark = Log().size();
  Tell("sto o");
  ASSERT_TRUE(Eventually(60, [&] {
    const auto now = ChildrenOf(relay);
    return !now.count("xlateout") && !now.count("sendcontrol");
  })) << Log();
  const auto now = ChildrenOf(relay);
  for (const char* c : {"xlatein", "recvcontrol", "rpt"}) EXPECT_EQ(now.at(c), children[c]) << c;

  mark = Log().size();
  Tell("sta o");
  ASSERT_TRUE(Eventually(60, [&] {
    const auto again = ChildrenOf(relay);
    return again.count("xlateout") && again.count("sendcontrol");
  })) << Log();
  EXPECT_TRUE(LogShows("MAILRELAY: " + Lead(13102) + "Outbound", mark)) << Log();
}

TEST_F(ConsoleRun, UnknownWordsAreAnsweredAndShowConfigDumps) {
  const std::size_t mark = Log().size();
  // tavorn tell prints the answer and reports the refusal.
  const std::string answer = dir + ".answer";
  ASSERT_EQ(WaitExit(Spawn({Bin("tavorn"), "tell", dir, "mailrelay", "frobnicate", "now"}, answer), 60), 1);
  const std::string printed = ReadFile(answer);
  std::error_code ec;
  fs::remove(answer, ec);
  EXPECT_NE(printed.find("MAILRELAY: " + Lead(13096) + "frobnicate now"), std::string::npos) << printed;
  EXPECT_NE(printed.find("tavorn tell: mailrelay did not take the command \"frobnicate now\""), std::string::npos)
      << printed;
  ASSERT_TRUE(LogShows("MAILRELAY: " + Lead(13096) + "frobnicate now", mark)) << Log();
  // "p" is no argument keyword: nothing is stopped.
  Tell("sto p", 1);
  ASSERT_TRUE(LogShows(Lead(13096) + "sto p", mark)) << Log();
  // Control characters of the command do not reach the log.
  Tell("bad\x07word\x1b[2J", 1);
  ASSERT_TRUE(LogShows(Lead(13096) + "badword[2J", mark)) << Log();
  Tell("sh conf");
  ASSERT_TRUE(LogShows("MAILRELAY: " + Lead(13237), mark)) << Log();
  EXPECT_TRUE(LogShows("MAILRELAY: " + Lead(13255), mark)) << Log();
  EXPECT_EQ(ChildrenOf(relay), children);
}

// `tavorn tell` prints what the command wrote to the server log, and only
// that: the configuration dump of "show config", not the start-up lines.
TEST_F(ConsoleRun, TellPrintsTheAnswerFromTheServerLog) {
  const std::string answer = dir + ".answer";
  ASSERT_EQ(WaitExit(Spawn({Bin("tavorn"), "tell", dir, "mailrelay", "show", "config"}, answer), 60), 0);
  const std::string printed = ReadFile(answer);
  EXPECT_NE(printed.find("MAILRELAY: " + Lead(TXT_CFG_HEADING.number)), std::string::npos) << printed;
  EXPECT_NE(printed.find("MAILRELAY: " + Lead(TXT_CFG_SPACE_CHAR.number)), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Server: started"), std::string::npos) << printed;
  std::error_code ec;
  fs::remove(answer, ec);
}

TEST_F(ConsoleRun, TraceLevelChangeReloadsAndReachesTheChildrensEntries) {
  const std::size_t mark = Log().size();
  // The frequent timer queues exactly this command about every 2 minutes.
  // 0x100 is the report task's own trace class, which its shutdown writes.
  OSSetEnvironmentVariable("MAILRELAY_TRACE_LEVEL", "0x210100");
  Tell("Refresh Config");
  ASSERT_TRUE(LogShows("MAILRELAY: " + Lead(13093), mark)) << Log();
  for (const char* c : kChildren)
    EXPECT_TRUE(LogShows(std::string("Sent Config Refresh IPC to: ") + c, mark)) << c << Log();

  // A child's trace entry is written when it ends.
  Tell("stop rpt");
  ASSERT_TRUE(Eventually(60, [&] { return !ChildrenOf(relay).count("rpt"); })) << Log();
  bool seen = false;
  ASSERT_TRUE(Eventually(30, [&] {
    for (const std::string& line : MailRoutingLines())
      if (line.find(" rpt ") != std::string::npos &&
          line.find("Entering RPTShutdown()") != std::string::npos)
        seen = true;
    return seen;
  }));
}

TEST_F(ConsoleRun, CompactAllHaltsCompactsAndRestartsTheChildren) {
  SetServerItem("SMTPLogLevel", "3");
  std::size_t mark = Log().size();
  Tell("ref conf");
  ASSERT_TRUE(LogShows("MAILRELAY: " + Lead(13093), mark)) << Log();

  const auto before = children;
  mark = Log().size();
  Tell("compact all");
  for (const char* db : {"smtpibwq.zdb", "smtpobwq.zdb"}) {
    ASSERT_TRUE(LogShows("MAILRELAY: " + Lead(13117) + db, mark, 120)) << Log();
    EXPECT_TRUE(LogShows(std::string(db) + " start size: ", mark)) << Log();
  }
  ASSERT_TRUE(AllChildrenRun()) << Log();
  // The same tasks run again, as new processes.
  const auto now = ChildrenOf(relay);
  for (const char* c : kChildren) EXPECT_NE(now.at(c), before.at(c)) << c;
}

TEST_F(ConsoleRun, CompactQueuesRestartsTheChildrenWithoutCompacting) {
  const auto before = children;
  const std::size_t mark = Log().size();
  Tell("c q");
  ASSERT_TRUE(Eventually(60, [&] {
    const auto now = ChildrenOf(relay);
    for (const char* c : kChildren)
      if (!now.count(c) || now.at(c) == before.at(c)) return false;
    return true;
  })) << Log();
  EXPECT_EQ(Log().find(Lead(13116), mark), std::string::npos) << Log();
}
