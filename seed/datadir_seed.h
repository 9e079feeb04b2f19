// Seeds the databases of a fresh data directory: the address book, the
// MIME tables, the forms database, the log and the templates.
#pragma once

#include "tavorn_types.h"

// Creates every database that a fresh data directory holds.  `dir` is the
// absolute data directory; "tavorn.ini" already exists there.
STATUS SeedDataDirectory(const char* dir);
