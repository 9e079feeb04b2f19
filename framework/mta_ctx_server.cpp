// What the set-up of the shared block asks of the server: the build of the
// log database, the mail domain and the common name of the server.
#include <cstdio>
#include <cstring>

#include "dname.h"
#include "mailroute.h"
#include "mta_ctx_internal.h"
#include "zdbdatabase.h"

WORD MTALogDatabaseBuild() {
  HANDLE db = NULLHANDLE;
  if (ZDBDbOpen("log.zdb", &db) != NOERROR) return 0;
  WORD build = 0;
  if (ZDBDbGetBuildVersion(db, &build) != NOERROR) build = 0;
  ZDBDbClose(db);
  return build;
}

bool MTAMailDomainName(char* out, std::size_t size) {
  char domain[64] = "";
  if (MailGetDomainName(domain) != NOERROR || domain[0] == '\0') return false;
  std::snprintf(out, size, "%s", domain);
  return true;
}

void MTACommonName(const char* serverName, char* out, std::size_t size) {
  DN_COMPONENTS dn{};
  if (DNParse(serverName, &dn) == NOERROR)
    std::snprintf(out, size, "%s", dn.CN);
  else
    std::snprintf(out, size, "%s", serverName);
}
