// tavorn: command-line stand-in for the Tavorn server around the relay.
// It creates data directories, runs the server (which starts its add-ins),
// forwards console commands and shows status lines, statistics, the server
// log and database contents, and stands in for the router (deposits mail
// into SMTP.BOX) and shows the outbound work queue.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "strtable.h"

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

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return Usage(stdout, 0);
  MTARegisterTexts();
  for (const auto& s : kSubcommands)
    if (std::strcmp(argv[1], s.word) == 0) return s.run(argc - 1, argv + 1);
  std::fprintf(stderr, "tavorn: unknown subcommand %s\n", argv[1]);
  return Usage();
}
