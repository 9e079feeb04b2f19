// Seeds the databases of a fresh data directory (filled in with the
// document store).
#include "datadir_seed.h"

STATUS CoreSeedDataDirectory(const char*) { return NOERROR; }
