// The administrator's commands against a running relay: an item of the
// Server document set with `tavorn db set` or a setting set with `tavorn
// config` reaches the relay at its next configuration refresh (read back
// through the console's "show config"), bad settings are refused with exit
// status 1 and nothing saved, `tavorn config` shows the port the server
// listens on (an SMTP client greets it there) and the trusted networks,
// every subcommand prints its usage for --help, and a clean stop leaves the
// lock file without the old process id.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "osenv.h"
#include "ossettings.h"
#include "test_files.h"
#include "test_processes.h"

namespace {

using Strings = std::vector<std::string>;

// Runs the built tool as a child process against one real server and judges it by exit status,
// output, errors and the stored documents. The suite starts that server once, and its tests share
// the data directory, so a setting changed by one test is still there for the next. Changes go in
// through `db set` or `config`, are read back from the database dump, and are then looked for in
// the relay's own console answer after a refresh. The tests rely on running in the order written:
// the first expects the settings of a fresh directory, and the last stops the server.
struct Result {
  int rc;
  std::string out, err;
};

class AdminToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tavornadmin.XXXXXX";
    // mkdtemp writes the chosen name into `tmpl` itself, so the path is copied only after the
    // call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ + "/data";
    ASSERT_EQ(Tavorn({"init", data_}).rc, 0);
    server_ = testsupport::Spawn({testsupport::Bin("tavorn"), "server", data_}, dir_ + "/server.out",
                                 // Next hops are asked of a resolver that is not there,
                                 // so outbound mail stays queued on loopback alone.
                                 {"SMTP_IPORT=0", "SMTP_PORT=0", "SMTP_RESOLVER=127.0.0.1:9"});
    // Spawn returns while the server is still starting. A "MAILRELAY:" line in the log shows that
    // the add-in is up, so the tests do not send console commands to a relay that has not started.
    ASSERT_TRUE(testsupport::Eventually(60, [] {
      return testsupport::ReadFile(data_ + "/log.txt").find("MAILRELAY:") != std::string::npos;
    })) << testsupport::ReadFile(data_ + "/log.txt");
  }
  static void TearDownTestSuite() {
    // server_ is 0 once the last test has stopped the server. The guard matters because kill takes
    // 0 for the caller's whole process group and -1 for every process it may signal. A server
    // still running gets SIGTERM first, to end in its own way, and SIGKILL only if it does not go.
    if (server_ > 0 && testsupport::WaitExit(server_, 0) < 0) {
      kill(server_, SIGTERM);
      if (testsupport::WaitExit(server_, 60) < 0) kill(server_, SIGKILL), testsupport::WaitExit(server_, 10);
    }
    // With an error code the removal does not throw, so leftover files cannot break the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Runs the tool with its words; its output and errors apart.
  static Result Tavorn(const Strings& words) {
    // Each run overwrites the same two files, so runs must not overlap; the texts are read back
    // before the next one starts.
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
      Strings all = {testsupport::Bin("tavorn")};
      all.insert(all.end(), words.begin(), words.end());
      // The pointers lead into the strings of `all`, which must not change from here on; execv
      // needs the closing null pointer.
      std::vector<char*> argv;
      for (auto& w : all) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when the tool could not be started. _exit skips the exit handlers and stream
      // buffers copied from the test process, which would otherwise run or be written a second
      // time.
      _exit(127);
    }
    const int rc = testsupport::WaitExit(pid, 120);
    return {rc, testsupport::ReadFile(out), testsupport::ReadFile(err)};
  }
  // The note id of the Server document, read from the tool's dump.
  static std::string ServerNote() {
    // In the dump a "note" line comes before the items of its document, so the walk remembers the
    // latest id and returns it at the Form line of the Server document.
    const Result r = Tavorn({"db", data_, "dump", "names.zdb"});
    std::string note;
    std::size_t at = 0;
    while (at < r.out.size()) {
      std::size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(at, end - at);
      // The id runs from offset 5 to the next blank: for "note 2310 ..." that blank is at 9, so 9
      // - 5 = 4 characters give "2310".
      if (line.rfind("note ", 0) == 0) note = line.substr(5, line.find(' ', 5) - 5);
      if (line == "  Form: TEXT flags 0x0004 = \"Server\"") return note;
      at = end + 1;
    }
    return "";
  }
  // The item's line in the dump of the Server document.
  static std::string ServerItem(const std::string& item) {
    const Result r = Tavorn({"db", data_, "dump", "names.zdb", ServerNote()});
    // The two blanks before the name and the colon after it keep a longer item name from matching.
    // The result keeps the blanks but not the line end, as the comparisons expect.
    const std::size_t at = r.out.find("  " + item + ":");
    return at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
  }
  // The relay's answer to "show config" after a configuration refresh.
  static std::string ConfigAfterRefresh() {
    // The relay works with the settings of its last refresh, so "show config" alone could still
    // answer with the old ones. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_EQ(Tavorn({"tell", data_, "mailrelay", "refresh config"}).rc, 0);
    const Result r = Tavorn({"tell", data_, "mailrelay", "show config"});
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.out;
  }

  // Static because the suite's set-up and tear-down are static and the tests, each a new fixture
  // object, share one server.
  static std::string dir_, data_;
  static pid_t server_;
};

std::string AdminToolTest::dir_, AdminToolTest::data_;
pid_t AdminToolTest::server_ = 0;

TEST_F(AdminToolTest, SetItemsReachTheRelayAtItsNextRefresh) {
  const std::string note = ServerNote();
  ASSERT_FALSE(note.empty());
  // The starting value, so that "Verbose" below is known to come from the change. It holds only
  // while no earlier test has set the log level.
  EXPECT_NE(ConfigAfterRefresh().find("log level: Normal"), std::string::npos);

  // The stored type is part of what is checked: without an option, "3" stays text for one item
  // while "45" becomes a number for the other, and --list makes a text list of two values.
  struct Case {
    Strings words;  // after "db DIR set"
    std::string item, dumped;
  } cases[] = {
      {{"names.zdb", note, "SMTPLogLevel", "3"}, "SMTPLogLevel", "TEXT flags 0x0004 = \"3\""},
      {{"names.zdb", note, "SMTPRetryInterval", "45"}, "SMTPRetryInterval", "NUMBER flags 0x0004 = 45"},
      {{"--list", "names.zdb", note, "SMTPAdministrator", "Ann Admin/Local", "Bo Backup/Local"},
       "SMTPAdministrator", "TEXT_LIST flags 0x0004 = [\"Ann Admin/Local\", \"Bo Backup/Local\"]"},
  };
  for (const Case& c : cases) {
    Strings words = {"db", data_, "set"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Result r = Tavorn(words);
    EXPECT_EQ(r.rc, 0) << c.item << ": " << r.err;
    EXPECT_EQ(ServerItem(c.item), "  " + c.item + ": " + c.dumped);
  }
  const std::string config = ConfigAfterRefresh();
  // The relay shows the stored "3" by its name.
  EXPECT_NE(config.find("log level: Verbose"), std::string::npos) << config;
  EXPECT_NE(config.find("retry interval: 45"), std::string::npos) << config;
}

TEST_F(AdminToolTest, BadSettingsAreRefusedAndNothingSaved) {
  const std::string note = ServerNote();
  ASSERT_FALSE(note.empty());
  // A snapshot of the whole document, compared again at the end, so a refused command that changed
  // some other item would show too.
  const std::string before = Tavorn({"db", data_, "dump", "names.zdb", note}).out;
  // Status 1 stands for a well-formed command that cannot be carried out, such as an unknown item,
  // note or database. Status 2 stands for words that make no valid command: a note id that is no
  // number, an unknown option, a missing value. "1e999" looks like a number but is beyond the
  // range of a double.
  struct Case {
    Strings words;  // after "db DIR set"
    int rc;
    std::string err;
  } cases[] = {
      {{"names.zdb", note, "SMTPLogLevle", "3"}, 1, "has no item SMTPLogLevle"},
      {{"names.zdb", note, "SMTPRetryInterval", "soon"}, 1, "\"soon\" is none"},
      {{"names.zdb", note, "SMTPRetryInterval", "1e999"}, 1, "is none"},
      {{"names.zdb", note, "SMTPLogLevel", "3", "4"}, 1, "takes one value"},
      {{"names.zdb", "99999", "SMTPLogLevel", "3"}, 1, "has no note 99999"},
      {{"nosuch.zdb", note, "SMTPLogLevel", "3"}, 1, "nosuch.zdb"},
      {{"names.zdb", "x", "SMTPLogLevel", "3"}, 2, "usage: tavorn db"},
      {{"--float", "names.zdb", note, "SMTPLogLevel", "3"}, 2, "unknown option --float"},
      {{"names.zdb", note, "SMTPLogLevel"}, 2, "usage: tavorn db"},
  };
  for (const Case& c : cases) {
    Strings words = {"db", data_, "set"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Result r = Tavorn(words);
    EXPECT_EQ(r.rc, c.rc) << c.words[0] << " " << c.words[2];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(Tavorn({"db", data_, "dump", "names.zdb", note}).out, before);
}

// The row of one setting in the output of `tavorn config`, "" when none.
std::string Row(const std::string& out, const std::string& name) {
  // The line break before the name ties the match to the start of a line, and the blank after it
  // shuts out longer names. In "x\nAB 1\n" the match for AB is at 1 and the next line break at 6,
  // so 6 - 1 - 1 = 4 characters from 2 give "AB 1". A row on the very first line is not found.
  const std::size_t at = out.find("\n" + name + " ");
  return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST_F(AdminToolTest, ConfigSetsSettingsByNameAndShowsWhatTheServerUses) {
  // Set by name (any case) as the relay reads them: a keyword as its
  // number, a number item, a display text as the table spells it.
  const struct {
    Strings words;  // after "config DIR"
    std::string item, row, dumped;
  } sets[] = {
      {{"SMTPLogLevel", "2"}, "SMTPLogLevel", "2 Informational", "TEXT flags 0x0004 = \"2\""},
      {{"smtpretryinterval", "30"}, "SMTPRetryInterval", "30", "NUMBER flags 0x0004 = 30"},
      {{"SMTPReturnReceipts", "no"}, "SMTPReturnReceipts", "No", "TEXT flags 0x0004 = \"No\""},
  };
  for (const auto& c : sets) {
    Strings words = {"config", data_};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Result r = Tavorn(words);
    EXPECT_EQ(r.rc, 0) << c.item << ": " << r.err;
    // The value column starts at offset 25. One character more than the value is compared, so the
    // blank after it proves that the value ends there: "30 " does not match a row showing 300.
    EXPECT_EQ(Row(r.out, c.item).substr(25, c.row.size() + 1), c.row + " ") << r.out;
    EXPECT_EQ(ServerItem(c.item), "  " + c.item + ": " + c.dumped);
  }
  const std::string config = ConfigAfterRefresh();
  EXPECT_NE(config.find("log level: Informational"), std::string::npos) << config;
  // The semicolon keeps an interval of 300 from passing as 30.
  EXPECT_NE(config.find("retry interval: 30;"), std::string::npos) << config;
  EXPECT_NE(config.find("return receipts: Disabled"), std::string::npos) << config;

  // Refusals: exit status 1 (2 for a bad invocation) and nothing saved.
  const std::string before = Tavorn({"config", data_}).out;
  Strings nine = {"SMTPAdministrator"};
  // Nine entries, one more than the eight the setting takes. Other cases also sit just past a
  // limit: 301 minutes against 300, and 33 characters against 32.
  for (int i = 0; i < 9; ++i) nine.push_back("Admin " + std::to_string(i) + "/Local");
  // A level must be given as its number: "Verbose" is refused although the listing shows that
  // word. A misspelt name is refused both with a value and without one.
  const struct {
    Strings words;
    int rc;
    std::string err;
  } refused[] = {
      {{"SMTPLogLevle", "3"}, 1, "there is no setting SMTPLogLevle"},
      {{"SMTPLogLevle"}, 1, "there is no setting SMTPLogLevle"},
      {{"SMTPLogLevel", "7"}, 1, "takes one of 0 Minimal, 1 Normal, 2 Informational, 3 Verbose; not \"7\""},
      {{"SMTPLogLevel", "Verbose"}, 1, "takes one of"},
      {{"SMTPLogLevel", "2", "3"}, 1, "takes one value"},
      {{"SMTPRetryInterval", "301"}, 1, "a whole number (minutes, at most 300)"},
      {{"SMTPMaxOutbMsgSize", "1.5"}, 1, "a whole number (KB, 0 for no maximum)"},
      {{"SMTPMaxOutbMsgSize", "-1"}, 1, "a whole number"},
      {{"SMTPReturnReceipts", "maybe"}, 1, "takes one of Yes, No"},
      {{"SMTPDailyHKAt", "24:00"}, 1, "HH:MM[:SS]"},
      {{"SMTPWork", dir_ + "/missing"}, 1, "an existing directory"},
      {{"Domain", std::string(33, 'd')}, 1, "at most 32 characters"},
      {nine, 1, "at most 8 entries"},
      {{"--verbose"}, 2, "unknown option --verbose"},
  };
  for (const auto& c : refused) {
    Strings words = {"config", data_};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Result r = Tavorn(words);
    EXPECT_EQ(r.rc, c.rc) << c.words[0];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(Tavorn({"config", data_}).out, before);

  // The listing: the port in use (the server was given port 0, so the
  // system chose it), where an SMTP client is greeted, and the trusted
  // networks, with the entries the relay leaves out named.
  const std::string port = Row(before, "SMTP port").substr(25);
  // Checked before the number is cut out, because that number goes into the shell command below.
  ASSERT_NE(port.find(" (listening)"), std::string::npos) << before;
  const std::string number = port.substr(0, port.find(' '));
  // smtplib connects in its constructor and raises an exception unless the server greets it with
  // success, so an exit status of 0 means that a mail server answered on the port shown.
  EXPECT_EQ(std::system(("/usr/bin/python3 -c \"import smtplib; smtplib.SMTP('127.0.0.1', " + number +
                         ", timeout=30).quit()\"")
                            .c_str()),
            0)
      << number;
  // Twelve characters are the eleven of the range and the blank that ends it.
  EXPECT_EQ(Row(before, "trusted networks").substr(25, 12), "127.0.0.0/8 ") << before;
  ASSERT_EQ(OSSetDataDirectory(data_.c_str()), NOERROR);
  // An IPv4 prefix has at most 32 bits, so /33 is no range. The listing must keep the first entry
  // and name the second as left out.
  ASSERT_EQ(OSSetEnvironmentVariableStatus(OSSettingOf(OS_SET_RELAY_NETWORKS).name, "10.0.0.0/8; 192.0.2.0/33"), NOERROR);
  const std::string listed = Row(Tavorn({"config", data_}).out, "trusted networks");
  EXPECT_NE(listed.find("10.0.0.0/8 (left out, not network ranges: 192.0.2.0/33)"), std::string::npos) << listed;
  // Loopback is put back because the following tests use the same data directory.
  ASSERT_EQ(OSSetEnvironmentVariableStatus(OSSettingOf(OS_SET_RELAY_NETWORKS).name, "127.0.0.0/8"), NOERROR);
}

// The fields of a tab-separated line.
Strings Fields(const std::string& line) {
  // Empty fields are kept, so n tabs always give n + 1 fields and a column keeps its index:
  // "a\t\tb" gives "a", "" and "b", and an empty line gives one empty field.
  Strings out;
  std::size_t at = 0;
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) out.push_back(line.substr(at, tab - at));
  out.push_back(line.substr(at));
  return out;
}

TEST_F(AdminToolTest, ListAndQueueNameTheStatesOfADepositedMessage) {
  const Result sent = Tavorn({"mail", data_, "send", "--from", "alice", "--to", "someone@example.org", "--subject",
                              "Queued"});
  ASSERT_EQ(sent.rc, 0) << sent.err;
  // `send` prints the id of the deposited note on its first line; the lookups below go by it.
  const std::string note = sent.out.substr(0, sent.out.find('\n'));
  // Converted, with its one copy queued.
  std::string list;
  // The relay converts the message in its own time, after `send` has returned, so the list is
  // asked again until the state appears. `list` keeps the last answer for the failure text.
  EXPECT_TRUE(testsupport::Eventually(60, [&] {
    list = Tavorn({"mail", data_, "list", "SMTP.BOX"}).out;
    return list.find("\n" + note + "\t4 converted, copies queued\t1\t") != std::string::npos;
  })) << list;
  EXPECT_EQ(list.substr(0, list.find('\n') + 1), "NOTE\tCONVERSION\tCOPIES QUEUED\tFROM\tSUBJECT\n");
  // The copy in the queue: its ids, its state and its recipient's by name.
  const std::string queue = Tavorn({"mail", data_, "queue"}).out;
  char hex[16];
  // The queue shows the id in decimal and as eight hexadecimal digits: 2310 would stand there as
  // "2310 (00000906)".
  std::snprintf(hex, sizeof hex, "%08lX", std::stoul(note));
  const std::size_t at = queue.find("\t" + note + " (" + hex + ")\t");
  ASSERT_NE(at, std::string::npos) << queue;
  // From the match back to the line break before it, plus one, is the start of the message's line.
  const std::size_t begin = queue.rfind('\n', at) + 1;
  const Strings message = Fields(queue.substr(begin, queue.find('\n', at) - begin));
  // The size is asserted first because the fields below are read by index.
  ASSERT_EQ(message.size(), 7u) << queue;
  // The message id is eight upper-case hexadecimal digits.
  EXPECT_EQ(message[1].find_first_not_of("0123456789ABCDEF"), std::string::npos) << message[1];
  EXPECT_EQ(message[1].size(), 8u);
  // A state is shown as its number, a blank and its name, so the blank must be there and the word
  // "unknown" must not.
  EXPECT_EQ(message[2].find("unknown"), std::string::npos) << message[2];
  EXPECT_NE(message[2].find(' '), std::string::npos) << message[2];
  // The line right after the message's own is that of its recipient.
  const std::size_t next = queue.find('\n', at) + 1;
  const Strings recipient = Fields(queue.substr(next, queue.find('\n', next) - next));
  ASSERT_EQ(recipient.size(), 6u) << queue;
  EXPECT_EQ(recipient[1], "someone@example.org");
  EXPECT_EQ(recipient[2].find("unknown"), std::string::npos) << recipient[2];
  EXPECT_NE(recipient[2].find(' '), std::string::npos) << recipient[2];
}

TEST_F(AdminToolTest, HelpPrintsTheUsageAndExitsZero) {
  // Help is asked for at several depths, also after a data directory or other options, and must go
  // to stdout with nothing on stderr.
  struct Case {
    Strings words;
    std::string shows;
  } cases[] = {
      {{"--help"}, "tavorn db DIR dump|set"},
      {{"db", "--help"}, "--number  store VALUE as a number"},
      {{"db", data_, "set", "--help"}, "--list    store the VALUEs as a text list"},
      {{"server", "--help"}, "usage: tavorn server DIR"},
      {{"init", "--help"}, "usage: tavorn init DIR"},
      {{"quit", "-h"}, "usage: tavorn quit DIR"},
      {{"tell", data_, "--help"}, "\"refresh config\""},
      {{"show", "--help"}, "stats  the statistics"},
      {{"log", data_, "--help"}, "usage: tavorn log DIR [LINES]"},
      {{"mail", "--help"}, "usage: tavorn mail DIR show BOX NOTEID"},
      {{"mail", data_, "send", "--help"}, "--mailformat T|A|E|B      T MIME; A plain text without MIME; E encapsulated;"},
      {{"mail", data_, "send", "--from", "alice", "--help"}, "--encoding B|Q|U          B base64; Q quoted-printable;"},
      {{"mail", data_, "send", "--help"}, "--delivery-report B|C|T   B basic: a report only when delivery fails;"},
      {{"mail", data_, "queue", "--help"}, "MESSAGE ID, as administrator messages name it"},
      {{"mail", data_, "eml", "--help"}, "usage: tavorn mail DIR eml NOTEID"},
      {{"mail", data_, "list", "--help"}, "COPIES QUEUED"},
      {{"mail", data_, "show", "--help"}, "usage: tavorn mail DIR show BOX NOTEID"},
      {{"config", "--help"}, "NAME VALUE    sets it"},
  };
  for (const Case& c : cases) {
    const Result r = Tavorn(c.words);
    EXPECT_EQ(r.rc, 0) << c.words[0] << " " << c.words.back();
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Unknown options and subcommands: exit status 2 and the usage.
  const struct {
    Strings words;
    std::string says;
  } refused[] = {
      {{"--frobnicate"}, "usage: tavorn SUBCOMMAND"},
      {{"frobnicate"}, "unknown subcommand frobnicate"},
      {{"quit", "--force", data_}, "unknown option --force\nusage: tavorn quit DIR"},
      {{"show", data_, "--all"}, "usage: tavorn show DIR tasks|stats"},
      {{"log", "--lines", data_}, "usage: tavorn log DIR"},
      {{"tell", "--wait", data_, "mailrelay", "show config"}, "usage: tavorn tell DIR ADDIN"},
      {{"mail", data_, "send", "--from", "alice", "--to", "a@example.org", "--priority"},
       "unknown option --priority\nusage: tavorn mail DIR send"},
      {{"mail", data_, "queue", "--all"}, "usage: tavorn mail DIR queue"},
      {{"mail", data_, "resend"}, "unknown subcommand resend"},
  };
  for (const auto& c : refused) {
    const Result r = Tavorn(c.words);
    EXPECT_EQ(r.rc, 2) << c.words[0] << " " << c.words[1];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Runs last of the suite: it stops the server.
TEST_F(AdminToolTest, ZCleanStopEmptiesTheLockFile) {
  const std::string lock = data_ + "/tavorn.lock";
  // The lock file holds the id of the very process that was spawned, so the server runs in it and
  // not in a child.
  EXPECT_EQ(testsupport::ReadFile(lock), std::to_string(server_) + "\n");
  EXPECT_EQ(Tavorn({"quit", data_}).rc, 0);
  // `quit` may return before the server has ended, so its exit is awaited. If this fails, server_
  // keeps its value and the teardown still stops the process.
  ASSERT_EQ(testsupport::WaitExit(server_, 120), 0);
  // Tells the teardown that no process is left to signal.
  server_ = 0;
  // The file itself stays; TavornReleaseServerLock cuts it to no length before it gives up the
  // lock.
  EXPECT_EQ(testsupport::ReadFile(lock), "");
}

}  // namespace
