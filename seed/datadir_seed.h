// Seeds the databases of a data directory.  Two parts: the server's own
// (the address book with this server's Server document, MAIL.BOX and the
// log), which a server that is set up already holds, and the relay's data
// files (templates and MIME tables), which the installation kit carries
// and the installer copies in.  `tavorn init` seeds both and then what the
// installer makes of them (the forms database, the SMTP subforms in the
// address book, SMTP.BOX), so that its data directory holds the same relay
// files as one the installer completed.
#pragma once

#include "tavorn_types.h"

// Creates every database that a fresh data directory holds.  `dir` is the
// absolute data directory; "tavorn.ini" already exists there.
STATUS SeedDataDirectory(const char* dir);

// The server's part alone: "names.zdb", "MAIL.BOX" and "log.zdb".
STATUS SeedServerPart(const char* dir);

// The relay's data files alone, as the installation kit carries them:
// "mtatbls.zdb", the work-queue templates, "mailbox.ztf", "mail4.ztp" (the
// forms database's template), "smtpform.ztp" (its design) and
// "smtpaddr.ztp" (the subforms of the address book).
STATUS SeedRelayFiles(const char* dir);
