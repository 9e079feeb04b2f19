// tavorn init DIR: creates a fresh data directory: "tavorn.ini" with the
// server's variables, the process-environment file with unprivileged
// ports, and the seeded databases.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "datadir_seed.h"
#include "osenv.h"
#include "osstatus.h"

namespace {

// Each prefix that ends before a slash is made in turn, then the whole path: "a/b/c" tries "a",
// "a/b" and "a/b/c". The test i > 0 skips the leading slash of an absolute path, whose prefix
// would be empty.
bool MakeDirectories(const std::string& path) {
  std::string sofar;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      sofar = path.substr(0, i);
      // EEXIST is accepted so that parents already there don't stop the walk, but it is also what
      // mkdir reports for a plain file.
      if (mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  // Settles the EEXIST case: the call succeeds only when the final path is a directory.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ShortHostName() {
  char host[256] = {};
  // The zeroed array and the size less one keep the name terminated even if gethostname cuts it
  // short.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "localhost";
  if (char* dot = std::strchr(host, '.')) *dot = '\0';
  return host;
}

const char kUsage[] =
    "usage: tavorn init DIR\n"
    "  creates the data directory DIR (and the directories above it) with a fresh\n"
    "  tavorn.ini, tavorn.env (the ports: SMTP_IPORT=2525) and the seeded databases;\n"
    "  an existing tavorn.ini is not overwritten\n";

}  // namespace

int TavornCmdInit(int argc, char** argv) {
  if (int rc = TavornOptionWords("init", kUsage, argc, argv, argc); rc >= 0) return rc;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string dir = argv[1];
  if (!MakeDirectories(dir)) {
    std::fprintf(stderr, "tavorn init: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  char real[PATH_MAX];
  // realpath needs an existing path, so it follows MakeDirectories. Its absolute result goes into
  // the Directory variable, which thus doesn't depend on the directory the command was run from.
  if (!realpath(dir.c_str(), real)) {
    std::fprintf(stderr, "tavorn init: %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  dir = real;
  std::string ini = dir + "/tavorn.ini";
  // Tested before anything is written, so an existing configuration leaves all the files here
  // untouched.
  if (access(ini.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "tavorn init: %s already exists; not overwritten\n", ini.c_str());
    return 1;
  }
  const std::string domain = "Local";
  // A host called "mail.example.org" gives "CN=mail/O=Local".
  const std::string server = "CN=" + ShortHostName() + "/O=" + domain;
  const char* vars[] = {
      "Directory", dir.c_str(),  "Domain", domain.c_str(),
      "ServerName", server.c_str(), "ServerTasks", "mailrelay",
  };
  // The count is of name and value pairs, not of pointers: 8 entries make 4. An entry added to
  // vars needs both halves.
  STATUS st = OSWriteEnvironmentFile(ini.c_str(), vars, sizeof vars / sizeof vars[0] / 2);
  if (st != NOERROR) {
    std::fprintf(stderr, "tavorn init: %s: %s\n", ini.c_str(), OSStatusText(st));
    return 1;
  }
  // Process-environment defaults for the add-ins; ports above 1024 so that
  // the relay runs without privileges.
  std::string envFile = dir + "/" + OS_PROCESS_ENV_FILE;
  if (FILE* f = std::fopen(envFile.c_str(), "w")) {
    std::fprintf(f, "# Process environment of the server's add-ins: applied by `tavorn server`\n"
                    "# where a variable is not set already.\n"
                    "SMTP_IPORT=2525\n");
    std::fclose(f);
  } else {
    std::fprintf(stderr, "tavorn init: %s: %s\n", envFile.c_str(), std::strerror(errno));
    return 1;
  }
  OSSetDataDirectory(dir.c_str());
  st = SeedDataDirectory(dir.c_str());
  if (st != NOERROR) {
    std::fprintf(stderr, "tavorn init: seeding the databases failed: %s (%u)\n", OSStatusText(st),
                 static_cast<unsigned>(ERR(st)));
    return 1;
  }
  std::printf("Data directory %s is ready\n", dir.c_str());
  return 0;
}
