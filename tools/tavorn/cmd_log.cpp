// tavorn log DIR [LINES]: prints the tail of the server log "log.txt"
// (40 lines unless told otherwise; LINES is a whole number from 1).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

#include "addin.h"
#include "commands.h"

namespace {

const char kUsage[] =
    "usage: tavorn log DIR [LINES]\n"
    "  prints the last LINES lines (40 unless given; a whole number from 1) of the\n"
    "  server log DIR/log.txt\n";

}  // namespace

int TavornCmdLog(int argc, char** argv) {
  if (int rc = TavornOptionWords("log", kUsage, argc, argv, argc); rc >= 0) return rc;
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  long want = 40;
  if (argc == 3) {
    char* end = nullptr;
    errno = 0;
    want = std::strtol(argv[2], &end, 10);
    // strtol alone would accept leading blanks or a sign, so the first character must be a digit,
    // which also refuses an empty argument. *end refuses "5x", errno a number too large for long,
    // and the last test "0".
    if (!std::isdigit(static_cast<unsigned char>(argv[2][0])) || *end || errno || want <= 0) {
      std::fprintf(stderr, "tavorn log: LINES is a number of lines from 1, not \"%s\"\n", argv[2]);
      return 2;
    }
  }
  std::string dir = TavornDataDirectory("log", argv[1]);
  if (dir.empty()) return 1;
  std::ifstream f(dir + "/" + OS_SERVER_LOG_FILE);
  // A log that can't be opened counts as empty and the command still succeeds.
  if (!f) {
    std::printf("(the server log is empty)\n");
    return 0;
  }
  std::deque<std::string> tail;
  std::string line;
  while (std::getline(f, line)) {
    tail.push_back(line);
    // Memory holds at most want + 1 lines, however long the log: with want 2, reading a third line
    // drops the first.
    if (static_cast<long>(tail.size()) > want) tail.pop_front();
  }
  for (const auto& l : tail) std::printf("%s\n", l.c_str());
  return 0;
}
