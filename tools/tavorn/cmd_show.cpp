// tavorn show DIR tasks|stats: the status lines of the running server's
// tasks, or the statistics its add-ins keep.
#include <cstdio>
#include <cstring>
#include <vector>

#include "addin.h"
#include "commands.h"
#include "osmem.h"

namespace {

const char kUsage[] =
    "usage: tavorn show DIR tasks|stats\n"
    "  tasks  the status line of every task of the server running on DIR\n"
    "  stats  the statistics its add-ins keep (MTA.Smtp.*), one NAME = VALUE a line\n";

}  // namespace

// Exit status is 0 on success or help, 1 when the directory or its server cannot be used, and 2
// for a bad invocation.
int TavornCmdShow(int argc, char** argv) {
  // Passing argc as the limit checks every word for options; -1 means none was found, and 0 or 2
  // is already the exit status.
  if (int rc = TavornOptionWords("show", kUsage, argc, argv, argc); rc >= 0) return rc;
  if (argc != 3 || (std::strcmp(argv[2], "tasks") != 0 && std::strcmp(argv[2], "stats") != 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string dir = TavornDataDirectory("show", argv[1]);
  if (dir.empty() || !TavornAttachServer("show", dir)) return 1;
  if (std::strcmp(argv[2], "tasks") == 0) {
    std::vector<AddInStatusLineInfo> lines(512);
    std::size_t n = AddInListStatusLines(lines.data(), lines.size());
    std::printf("%-24s %s\n", "Task", "Description");
    // The width pads but never cuts: a task name over 24 characters pushes its description to the
    // right.
    for (std::size_t i = 0; i < n; ++i) std::printf("%-24s %s\n", lines[i].name, lines[i].text);
  } else {
    std::vector<StatInfo> stats(512);
    std::size_t n = StatList(stats.data(), stats.size());
    for (std::size_t i = 0; i < n; ++i)
      std::printf("%s.%s = %ld\n", stats[i].facility, stats[i].name, static_cast<long>(stats[i].value));
  }
  // Reached only after a successful attach; the earlier returns leave before that point.
  OSSharedArenaDetach();
  return 0;
}
