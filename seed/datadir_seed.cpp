// Seeds the databases of a fresh data directory: the address book, the
// MIME tables, the templates, the forms database, the router mailbox and
// the log.  Databases that exist already are left as they are.
#include "datadir_seed.h"

#include <string>

#include "osenv.h"
#include "seed_util.h"

STATUS SeedDataDirectory(const char* dir) {
  if (!dir || !*dir) return ERR_ZDB_BAD_ARG;
  // Relative names below are resolved in this directory.
  if (std::string(OSGetDataDirectory()) != dir) {
    STATUS s = OSSetDataDirectory(dir);
    if (s != NOERROR) return s;
  }
  STATUS s = seed::SeedAddressBook(dir);
  if (s == NOERROR) s = seed::SeedMimeTables();
  if (s == NOERROR) s = seed::SeedTemplates();
  if (s == NOERROR) s = seed::SeedFormsAndLog();
  return s;
}
