// Seeds the databases of a data directory: the server's part, the relay's
// data files and, for a whole fresh directory, what the installer makes of
// them.  Databases that exist already are left as they are.
#include "datadir_seed.h"

#include <string>

#include "osenv.h"
#include "seed_util.h"

namespace {

// Relative names below are resolved in this directory.
STATUS UseDirectory(const char* dir) {
  if (!dir || !*dir) return ERR_ZDB_BAD_ARG;
  if (std::string(OSGetDataDirectory()) != dir) return OSSetDataDirectory(dir);
  return NOERROR;
}

}  // namespace

STATUS SeedServerPart(const char* dir) {
  STATUS s = UseDirectory(dir);
  if (s == NOERROR) s = seed::SeedAddressBook(dir);
  if (s == NOERROR) s = seed::SeedMailBoxAndLog();
  return s;
}

STATUS SeedRelayFiles(const char* dir) {
  STATUS s = UseDirectory(dir);
  if (s == NOERROR) s = seed::SeedMimeTables();
  if (s == NOERROR) s = seed::SeedTemplates();
  return s;
}

STATUS SeedDataDirectory(const char* dir) {
  STATUS s = SeedServerPart(dir);
  if (s == NOERROR) s = SeedRelayFiles(dir);
  if (s == NOERROR) s = seed::SeedInstalledDatabases();
  return s;
}
