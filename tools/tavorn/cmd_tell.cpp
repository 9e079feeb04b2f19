// tavorn tell DIR ADDIN "command": puts a console command on the add-in's
// public queue "MQ$" + upper-cased add-in name (words after the add-in
// name are joined with single blanks), then prints the answer: the lines
// the add-in writes to the server log after the command, until it has
// been quiet for a moment (bounded).  Exits 1 when the add-in answered
// that it does not know the command.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "addin.h"
#include "commands.h"
#include "osmem.h"
#include "osmq.h"
#include "osstatus.h"
#include "strtable.h"

namespace {

// How long to wait for the first line of the answer, and how long the
// add-in must be quiet after a line for the answer to count as complete.
constexpr auto kFirstLineWait = std::chrono::seconds(5);
constexpr auto kQuietAfterAnswer = std::chrono::milliseconds(700);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Reads the complete lines written to `path` since `*offset` and moves it
// past them; prints the lines of `source` ("] NAME:" in the line) and sets
// *refused when one of them is `source` + " " + `refusal`.  True when a
// line was printed.
bool PrintNewLines(const std::string& path, long long* offset, const std::string& source,
                   const std::string& refusal, bool* refused) {
  std::ifstream f(path, std::ios::binary);
  if (!f || !f.seekg(*offset)) return false;
  bool printed = false;
  std::string line;
  while (std::getline(f, line)) {
    if (f.eof()) break;  // a line still being written: read it next time
    *offset += static_cast<long long>(line.size()) + 1;
    if (line.find(source) == std::string::npos) continue;
    std::printf("%s\n", line.c_str());
    printed = true;
    if (line.find(source + " " + refusal) != std::string::npos) *refused = true;
  }
  std::fflush(stdout);
  return printed;
}

}  // namespace

namespace {

const char kUsage[] =
    "usage: tavorn tell DIR ADDIN \"command\"\n"
    "  sends a console command to the add-in ADDIN (e.g. mailrelay) of the server\n"
    "  running on DIR and prints its answer, the lines it writes to the server log;\n"
    "  exits 1 when the add-in does not know the command.  mailrelay takes, among\n"
    "  others: \"start\", \"stop\" (all tasks, or e.g. \"stop outbound\"), \"refresh config\"\n"
    "  (reads changed settings now), \"show config\", \"compact\", \"quit\"; \"help\" lists\n"
    "  them.  Its \"loglevel\" changes nothing: tavorn config sets SMTPLogLevel.\n";

}  // namespace

int TavornCmdTell(int argc, char** argv) {
  // Option words come before the add-in's name; the command's own words
  // are the add-in's business.
  if (int rc = TavornOptionWords("tell", kUsage, argc, argv, 3); rc >= 0) return rc;
  if (argc < 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string text;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) text += ' ';
    text += argv[i];
  }
  if (text.empty() || text.size() > 255) {
    std::fprintf(stderr, "tavorn tell: a console command holds 1 to 255 bytes\n");
    return 2;
  }
  std::string dir = TavornDataDirectory("tell", argv[1]);
  if (dir.empty() || !TavornAttachServer("tell", dir)) return 1;
  const std::string logPath = dir + "/" + OS_SERVER_LOG_FILE;
  long long offset = FileSize(logPath);
  std::string source = std::string("] ") + argv[2] + ":";
  for (char& c : source) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  char name[MQ_MAX_NAMELEN + 1];
  MQPublicQueueName(argv[2], name, sizeof name);
  MQHANDLE q = 0;
  STATUS st = MQOpen(name, 0, &q);
  if (st == NOERROR) {
    st = MQPut(q, 0, text.data(), static_cast<WORD>(text.size()), 0);
    MQClose(q, 0);
  }
  OSSharedArenaDetach();
  if (st != NOERROR) {
    std::fprintf(stderr, "tavorn tell: %s: %s\n", argv[2], OSStatusText(st));
    return 1;
  }

  // The answer to a command the add-in does not know, up to the command.
  const std::string_view unknown = TXT_UNKNOWN_COMMAND.wording;
  const std::string refusal(unknown.substr(0, unknown.find('%')));
  bool refused = false;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastLine = start;
  bool answered = false;
  for (;;) {
    const auto now = Clock::now();
    if (PrintNewLines(logPath, &offset, source, refusal, &refused)) {
      answered = true;
      lastLine = now;
    } else if (answered ? now - lastLine >= kQuietAfterAnswer : now - start >= kFirstLineWait) {
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!answered) std::fprintf(stderr, "tavorn tell: %s wrote nothing to the server log\n", argv[2]);
  if (refused) {
    std::fprintf(stderr, "tavorn tell: %s did not take the command \"%s\"\n", argv[2], text.c_str());
    return 1;
  }
  return 0;
}
