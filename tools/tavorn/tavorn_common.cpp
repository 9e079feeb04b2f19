// The helpers every subcommand of the tool shares: its option words, the
// data directory of an argument, the program directory as the place of
// the shared libraries and tables, and the attachment to a running server.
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
#include "osstatus.h"

// Makes the checks a subcommand needs before its own work: its option words, the data directory,
// and the attachment to a live server. A failed check prints its reason under the subcommand's
// name, and its result tells the caller to stop. Option words are scanned left to right below
// `upto`, and the first match decides: 0 after help, 2 after an unknown option, -1 to carry on.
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
  // The resolved path is absolute and free of symbolic links; callers get "" once a reason has
  // been printed.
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
    // A value already given wins; unset and empty count alike.
    if (!value || !*value) setenv(variable, OSGetProgramDirectory(), 1);
  }
}

bool TavornAttachServer(const char* command, const std::string& dir) {
  OSSetDataDirectory(dir.c_str());
  pid_t pid = 0;
  // The lock is asked first, since shared memory can outlast a server that died.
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
