// tavorn: command-line stand-in for the Tavorn server around the relay.
// It creates data directories, runs the server (which starts its add-ins),
// forwards console commands and shows status lines, statistics, the server
// log and database contents, and stands in for the router (deposits mail
// into SMTP.BOX) and shows the outbound work queue.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "osenv.h"
#include "osmem.h"
#include "osprog.h"
#include "strtable.h"
#include "osstatus.h"

namespace {

struct Subcommand {
  const char* word;
  int (*run)(int, char**);
  const char* synopsis;
  const char* does;
};

const Subcommand kSubcommands[] = {
    {"init", TavornCmdInit, "init DIR", "create a fresh data directory"},
    {"server", TavornCmdServer, "server DIR", "run the server and its add-ins"},
    {"quit", TavornCmdQuit, "quit DIR", "tell a running server to quit"},
    {"tell", TavornCmdTell, "tell DIR ADDIN \"command\"", "send a console command to an add-in"},
    {"show", TavornCmdShow, "show DIR tasks|stats", "show status lines or statistics"},
    {"log", TavornCmdLog, "log DIR [LINES]", "print the tail of the server log"},
    {"db", TavornCmdDb, "db DIR dump|set NAME ...", "print a database's documents, set an item"},
    {"mail", TavornCmdMail, "mail DIR send|queue|eml|list|show", "deposit mail as the router does, show the queue"},
    {"config", TavornCmdConfig, "config DIR [NAME [VALUE...]]", "list, show or set the relay's settings"},
};

int Usage(FILE* to = stderr, int code = 2) {
  std::fprintf(to, "usage: tavorn SUBCOMMAND ...\n");
  for (const auto& s : kSubcommands) std::fprintf(to, "  tavorn %-34s %s\n", s.synopsis, s.does);
  std::fprintf(to, "tavorn SUBCOMMAND --help prints the options of one subcommand.\n");
  return code;
}

}  // namespace

int TavornOptionWords(const char* command, const char* usage, int argc, char** argv, int upto) {
  for (int i = 1; i < argc && i < upto; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (std::strncmp(argv[i], "--", 2) == 0) {
      std::fprintf(stderr, "tavorn %s: unknown option %s\n", command, argv[i]);
      std::fputs(usage, stderr);
      return 2;
    }
  }
  return -1;
}

std::string TavornDataDirectory(const char* command, const char* arg) {
  char real[PATH_MAX];
  if (!arg || !realpath(arg, real)) {
    std::fprintf(stderr, "tavorn %s: %s: %s\n", command, arg ? arg : "", std::strerror(errno));
    return "";
  }
  std::string dir = real;
  if (access((dir + "/tavorn.ini").c_str(), R_OK) != 0) {
    std::fprintf(stderr, "tavorn %s: %s is not a data directory (no tavorn.ini; run tavorn init)\n", command,
                 dir.c_str());
    return "";
  }
  return dir;
}

void TavornNameProgramDirectory() {
  for (const char* variable : {"LD_LIBRARY_PATH", "KORVEL_CLS"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) setenv(variable, OSGetProgramDirectory(), 1);
  }
}

bool TavornAttachServer(const char* command, const std::string& dir) {
  OSSetDataDirectory(dir.c_str());
  pid_t pid = 0;
  if (!TavornServerRunning(dir, &pid)) {
    std::fprintf(stderr, "tavorn %s: no server is running on %s\n", command, dir.c_str());
    return false;
  }
  if (OSSharedArenaAttach(dir.c_str()) != NOERROR) {
    std::fprintf(stderr,
                 "tavorn %s: the server on %s (process %d) runs, but its shared memory cannot be reached; "
                 "tavorn quit stops it\n",
                 command, dir.c_str(), static_cast<int>(pid));
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Usage(stdout, 0);
  MTARegisterTexts();
  for (const auto& s : kSubcommands)
    if (std::strcmp(argv[1], s.word) == 0) return s.run(argc - 1, argv + 1);
  std::fprintf(stderr, "tavorn: unknown subcommand %s\n", argv[1]);
  return Usage();
}
