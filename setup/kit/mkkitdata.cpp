// mkkitdata DIR: writes the relay's data files of the installation kit
// into the new directory DIR through the same seeding code as `tavorn
// init`, and leaves nothing else there (the core's lock files beside the
// closed databases are removed).
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datadir_seed.h"
#include "osstatus.h"
#include "strtable.h"

namespace {

bool IsSideFile(const std::string& name) {
  for (const char* suffix : {"-lock", "-wal", "-shm", "-journal"}) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkkitdata DIR\n");
    return 2;
  }
  if (mkdir(argv[1], 0755) != 0) {
    std::fprintf(stderr, "mkkitdata: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  char dir[PATH_MAX];
  if (!realpath(argv[1], dir)) {
    std::fprintf(stderr, "mkkitdata: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  MTARegisterTexts();
  const STATUS st = SeedRelayFiles(dir);
  if (st != NOERROR) {
    std::fprintf(stderr, "mkkitdata: seeding %s failed: %s\n", dir, OSStatusText(st));
    return 1;
  }
  DIR* d = opendir(dir);
  if (!d) return 1;
  while (dirent* e = readdir(d))
    if (IsSideFile(e->d_name) && unlink((std::string(dir) + "/" + e->d_name).c_str()) != 0) {
      std::fprintf(stderr, "mkkitdata: %s: %s\n", e->d_name, std::strerror(errno));
      closedir(d);
      return 1;
    }
  closedir(d);
  return 0;
}
