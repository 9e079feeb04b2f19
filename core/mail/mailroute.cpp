// Mail routing tables and next-hop searches.
#include "mailroute.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "dname.h"
#include "mailaddr.h"
#include "maildir.h"
#include "mailstatus.h"
#include "ossettings.h"
#include "osformat.h"
#include "osprog.h"
#include "osstatus.h"
#include "ostext.h"
#include "zdbdatabase.h"

namespace {

// Keeps loaded snapshots of the address book under handles and answers from them where a message
// for a server, domain or recipient goes next. Loading fills a RoutingTables block and files it in
// the map behind tables(); the routing calls find it again by handle and first clear their
// outputs, so a failed search leaves no stale hop. The recipient search ties the others together:
// it parses the address, tries the server and domain searches, and then looks the person up. The
// last two functions need no handle and open the address book for a single look-up.
struct RoutingTables {
  HANDLE nab = NULLHANDLE;
  std::string serverName;
  std::string secondName;
  std::string routingArg;
  std::string domain;
  std::string taskName;
  MailDirectory dir;
};

// Built on first use. The map owns the blocks, so unloading a handle is just erasing its entry.
std::map<HANDLE, std::unique_ptr<RoutingTables>>& tables() {
  static std::map<HANDLE, std::unique_ptr<RoutingTables>> t;
  return t;
}

// The pointer is borrowed from the map and is valid until the handle is unloaded; an unknown
// handle gives null.
RoutingTables* find(HANDLE h) {
  auto it = tables().find(h);
  return it == tables().end() ? nullptr : it->second.get();
}

// Every text output of the routing calls is MAIL_TEXT_SIZE bytes.
void put(char* out, const std::string& s) { OSCopyText(out, MAIL_TEXT_SIZE, s); }

bool iequal(const std::string& a, const std::string& b) { return MailNamesEqual(a, b); }

// A name that cannot be abbreviated is used unchanged, so the result is usable either way.
std::string abbreviated(const std::string& s) {
  char buf[1024];
  return DNAbbreviate(s.c_str(), buf, sizeof buf) == NOERROR ? std::string(buf) : s;
}

// Fills the block's derived fields from the snapshot.
STATUS load(RoutingTables& t) {
  STATUS s = MailDirectoryLoad(t.nab, t.dir);
  if (s) return s;
  t.secondName = abbreviated(t.serverName);
  // The routing argument is the default and is set anew on each load; a Server document with a
  // non-empty domain then overrides it. A reload therefore falls back to the argument when that
  // document has gone.
  t.domain = t.routingArg;
  if (const MailServerDoc* self = MailDirectoryFindServer(t.dir, t.serverName))
    if (!self->domain.empty()) t.domain = self->domain;
  return NOERROR;
}

// Addresses and Person documents may write the server in either form, so both are compared.
bool isThisServer(const RoutingTables& t, const std::string& s) {
  return iequal(s, t.serverName) || iequal(s, t.secondName);
}

// Builds the error text of a status from its registered format string. Three words are always
// passed, and unused ones point to empty strings. The references keep the caller's strings alive
// until the text has been copied out.
std::string format(STATUS status, const std::string& a1 = "", const std::string& a2 = "",
                   const std::string& a3 = "") {
  char fmt[512];
  // A status without a text still gives a readable result, such as "Error 4357".
  if (!OSLoadString(NULLHANDLE, status, fmt, sizeof fmt)) return "Error " + std::to_string(status);
  ADDRWORD words[3] = {reinterpret_cast<ADDRWORD>(a1.c_str()), reinterpret_cast<ADDRWORD>(a2.c_str()),
                       reinterpret_cast<ADDRWORD>(a3.c_str())};
  char out[1024];
  OSFormatWords(out, sizeof out, fmt, words, 3);
  return out;
}

HANDLE nextHandle() {
  static HANDLE last = 0;
  // Handles count up from 1. After the counter wraps, the null handle and handles still in use are
  // skipped, so a live block is never replaced.
  do {
    last = static_cast<HANDLE>(last + 1);
  } while (last == NULLHANDLE || find(last));
  return last;
}

}  // namespace

STATUS MailLoadRoutingTables(HANDLE hNab, const char* serverName, const char* routingArg,
                             const char* taskName, WORD, WORD, HANDLE* rethTables) {
  MailRegisterStatusTexts();
  if (!rethTables) return ERR_MAIL_BAD_TABLES;
  *rethTables = NULLHANDLE;
  auto t = std::make_unique<RoutingTables>();
  // The address book handle is kept for later reloads and is not closed on unload, so it stays the
  // caller's to close.
  t->nab = hNab;
  t->serverName = serverName ? serverName : "";
  t->routingArg = routingArg ? routingArg : "";
  t->taskName = taskName ? taskName : "";
  // Loaded before a handle is given out: on failure the block is freed on return and the output
  // stays null.
  if (STATUS s = load(*t)) return s;
  HANDLE h = nextHandle();
  tables()[h] = std::move(t);
  *rethTables = h;
  return NOERROR;
}

STATUS MailReloadRoutingTables(HANDLE hTables, WORD, WORD, DWORD* retDword) {
  if (retDword) *retDword = 0;
  RoutingTables* t = find(hTables);
  if (!t) return ERR_MAIL_BAD_TABLES;
  // Works on a copy because load needs the address book handle, server name and routing argument
  // given at the first load.
  RoutingTables fresh = *t;
  if (STATUS s = load(fresh)) return s;  // a failed reload keeps the old tables
  *t = std::move(fresh);
  return NOERROR;
}

STATUS MailUnloadRoutingTables(HANDLE hTables) {
  return tables().erase(hTables) ? NOERROR : ERR_MAIL_BAD_TABLES;
}

STATUS MailGetRoutingInfo(HANDLE hTables, MAIL_ROUTING_INFO* info) {
  RoutingTables* t = find(hTables);
  if (!t || !info) return ERR_MAIL_BAD_TABLES;
  std::memset(info, 0, sizeof *info);
  put(info->serverName, t->serverName);
  put(info->secondName, t->secondName);
  put(info->domain, t->domain);
  info->trace = info->logging = OSSettingNumber(OS_SET_LOG_MAILROUTING) != 0;
  info->noLocalDelivery = FALSE_;
  return NOERROR;
}

STATUS MailFindNextHopToDomain(HANDLE hTables, const char*, const char* domain,
                               char* nextHopServer, char* nextHop, DWORD* retDword,
                               char* detail) {
  put(nextHopServer, "");
  put(nextHop, "");
  put(detail, "");
  if (retDword) *retDword = 0;
  RoutingTables* t = find(hTables);
  if (!t) return ERR_MAIL_BAD_TABLES;
  std::string d = domain ? domain : "";
  if (d.empty()) return ERR_MAIL_NO_ROUTE_DOMAIN;
  std::string server;
  // The own domain is tested first, so it leads to this server even if a Domain document for it
  // exists.
  if (iequal(d, t->domain)) {
    server = t->serverName;
  } else if (const MailDomainDoc* doc = MailDirectoryFindDomain(t->dir, d);
             doc && !iequal(doc->domainType, "GlobalDomain")) {
    // A foreign mail server wins over the next domain server when the document names both.
    server = !doc->foreignDomainMailServer.empty() ? doc->foreignDomainMailServer
                                                    : doc->nextDomainServer;
    // Only this failure fills `detail`; the recipient search uses that to choose between the two
    // domain errors.
    if (server.empty()) {
      put(detail, "the Domain document names no server");
      return ERR_MAIL_DOMAIN_DETAIL;
    }
  } else if (const MailDomainDoc* foreign = MailDirectoryForeignSMTPDomain(t->dir)) {
    // Also reached by a domain whose document is of type "GlobalDomain", since the branch above
    // leaves those out.
    server = foreign->foreignDomainMailServer;
    if (retDword) *retDword = MAIL_ROUTE_INTERNET;
  } else {
    return ERR_MAIL_NO_ROUTE_DOMAIN;
  }
  put(nextHopServer, server);
  // The server is the machine to contact; the next hop is the domain itself, as the caller wrote
  // it.
  put(nextHop, d);
  return NOERROR;
}

STATUS MailFindNextHopToServer(HANDLE hTables, const char*, const char* server,
                               char* nextHopServer, char* nextHop, DWORD* retDword) {
  put(nextHopServer, "");
  put(nextHop, "");
  if (retDword) *retDword = 0;
  RoutingTables* t = find(hTables);
  if (!t) return ERR_MAIL_BAD_TABLES;
  const MailServerDoc* doc = MailDirectoryFindServer(t->dir, server ? server : "");
  // This server counts as reachable even without a Server document.
  if (!doc && !isThisServer(*t, server ? server : "")) return ERR_MAIL_NO_ROUTE_SERVER;
  // The spelling of the document is preferred to the caller's.
  put(nextHopServer, doc ? doc->serverName : t->serverName);
  put(nextHop, doc ? doc->serverName : t->serverName);
  return NOERROR;
}

STATUS MailFindNextHopViaRules(HANDLE hTables, const char*, char* server, char* domain) {
  put(server, "");
  put(domain, "");
  return find(hTables) ? NOERROR : ERR_MAIL_BAD_TABLES;
}

STATUS MailLookupUserAndKey(HANDLE hTables, const char* name, MAIL_USER_INFO* info) {
  RoutingTables* t = find(hTables);
  if (!t || !info) return ERR_MAIL_BAD_TABLES;
  std::memset(info, 0, sizeof *info);
  const MailPersonDoc* p = nullptr;
  // Not found and ambiguous are passed on as they are, with `info` already zeroed.
  if (STATUS s = MailDirectoryFindPerson(t->dir, name ? name : "", &p)) return s;
  put(info->fullName, p->fullNames.front());
  put(info->mailServer, p->mailServer);
  put(info->mailFile, p->mailFile);
  put(info->mailDomain, p->mailDomain);
  put(info->forwardingAddress, p->forwardingAddress);
  return NOERROR;
}

STATUS MailFindNextHopToRecipient(HANDLE hTables, const char* routingArg, const char* recipient,
                                  DWORD* hopType, char* nextHopServer, char* mailFileOrHop,
                                  char* forwardAddr, char* errorText, DWORD* retDword) {
  if (hopType) *hopType = 0;
  put(nextHopServer, "");
  put(mailFileOrHop, "");
  put(forwardAddr, "");
  put(errorText, "");
  if (retDword) *retDword = 0;
  RoutingTables* t = find(hTables);
  if (!t) return ERR_MAIL_BAD_TABLES;

  std::string current = recipient ? recipient : "";
  // Each round takes one layer off the address; after eight rounds the search gives up as not
  // found rather than going on.
  for (int depth = 0; depth < 8; ++depth) {  // names inside names, bounded
    char name[1024], path[1024], domain[1024], server[1024];
    if (STATUS s = MailParseAddress(current.c_str(), name, sizeof name, path, sizeof path)) {
      put(errorText, format(s));
      return s;
    }
    MailSplitDomainPath(path, domain, sizeof domain, server, sizeof server);
    // An explicit server is tried before the domain, so it decides the route when the path holds
    // both. Naming this server adds nothing, and the search goes on.
    if (server[0] && !isThisServer(*t, server)) {
      STATUS s = MailFindNextHopToServer(hTables, routingArg, server, nextHopServer, mailFileOrHop,
                                         retDword);
      if (s) {
        // Outputs were cleared by the server search, so only the error text is filled; it names
        // the wanted server first, then this one.
        put(errorText, format(ERR_MAIL_NO_ROUTE_SERVER, server, t->serverName));
        return ERR_MAIL_NO_ROUTE_SERVER;
      }
      if (hopType) *hopType = MAIL_HOP_TRANSFER;
      return NOERROR;
    }
    if (domain[0] && !iequal(domain, t->domain)) {
      char detail[MAIL_TEXT_SIZE];
      STATUS s = MailFindNextHopToDomain(hTables, routingArg, domain, nextHopServer,
                                         mailFileOrHop, retDword, detail);
      if (s) {
        // An empty detail means that no document leads to the domain; otherwise the reason becomes
        // the third argument of the text.
        put(errorText, detail[0] ? format(ERR_MAIL_DOMAIN_DETAIL, domain, t->serverName, detail)
                                 : format(ERR_MAIL_NO_ROUTE_DOMAIN, domain, t->serverName));
        return detail[0] ? ERR_MAIL_DOMAIN_DETAIL : ERR_MAIL_NO_ROUTE_DOMAIN;
      }
      if (hopType) *hopType = MAIL_HOP_TRANSFER;
      return NOERROR;
    }
    // The path led only here, and the name left over is an address itself, so it is parsed in the
    // next round.
    if (std::strchr(name, '@')) {
      current = name;
      continue;
    }
    MAIL_USER_INFO u;
    STATUS s = MailLookupUserAndKey(hTables, name, &u);
    if (s) {
      put(errorText, format(s, name));
      return s;
    }
    // A forwarding address wins over the person's mail domain, server and file.
    if (u.forwardingAddress[0]) {
      if (hopType) *hopType = MAIL_HOP_FORWARD;
      put(forwardAddr, u.forwardingAddress);
      return NOERROR;
    }
    // The person's mail lives in another domain, so the caller gets a new address to route, for
    // example "Carol" in domain "Other" as "Carol@Other".
    if (u.mailDomain[0] && !iequal(u.mailDomain, t->domain)) {
      if (hopType) *hopType = MAIL_HOP_FORWARD;
      put(forwardAddr, std::string(u.fullName) + "@" + u.mailDomain);
      return NOERROR;
    }
    // A person without a mail server is treated as having the mail file on this server.
    if (!u.mailServer[0] || isThisServer(*t, u.mailServer)) {
      if (hopType) *hopType = MAIL_HOP_LOCAL;
      put(mailFileOrHop, u.mailFile);
      return NOERROR;
    }
    // The person exists but the server has no Server document here, hence a status of its own
    // instead of "no route".
    if (!MailDirectoryFindServer(t->dir, u.mailServer)) {
      put(errorText, format(ERR_MAIL_TO_ROUTER, u.mailServer));
      return ERR_MAIL_TO_ROUTER;
    }
    if (hopType) *hopType = MAIL_HOP_TRANSFER;
    put(nextHopServer, u.mailServer);
    // For a transfer to a server both outputs hold the server name; only local delivery puts a
    // mail file here.
    put(mailFileOrHop, u.mailServer);
    return NOERROR;
  }
  put(errorText, format(ERR_MAIL_USER_NOT_FOUND, current));
  return ERR_MAIL_USER_NOT_FOUND;
}

namespace {

// Opens the data directory's address book for a one-off look-up.
struct NabSnapshot {
  HANDLE db = NULLHANDLE;
  MailDirectory dir;
  // Closes the database on each way out of a look-up, also when it opened but loading the
  // directory failed.
  ~NabSnapshot() {
    if (db) ZDBDbClose(db);
  }
  STATUS open() {
    if (STATUS s = ZDBDbOpen("names.zdb", &db)) return s;
    return MailDirectoryLoad(db, dir);
  }
};

}  // namespace

STATUS MailLookupAddress(const char* name, char* resolved) {
  MailRegisterStatusTexts();
  put(resolved, "");
  NabSnapshot nab;
  if (STATUS s = nab.open()) return s;
  const MailPersonDoc* p = nullptr;
  if (STATUS s = MailDirectoryFindPerson(nab.dir, name ? name : "", &p)) return s;
  // `p` comes from the look-up in nab.dir, so the name is copied out while `nab` is still alive.
  put(resolved, p->fullNames.front());
  return NOERROR;
}

STATUS MailGetDomainName(char* domain) {
  MailRegisterStatusTexts();
  if (!domain) return ERR_BAD_PARAMETER;
  domain[0] = 0;
  char server[256] = "";
  SECKFMGetUserName(server);
  std::string found;
  NabSnapshot nab;
  // A failure to open the address book is not reported; the domain setting is tried instead, just
  // as when the Server document is missing or has no domain.
  if (nab.open() == NOERROR)
    if (const MailServerDoc* s = MailDirectoryFindServer(nab.dir, server)) found = s->domain;
  if (found.empty()) {
    char var[64] = "";
    if (OSSettingText(OS_SET_DOMAIN, var, sizeof var)) found = var;
  }
  if (found.empty()) return ERR_MAIL_USER_NOT_FOUND;
  // 32 characters and the terminator fill the caller's 33 bytes; a domain of 40 characters loses
  // its last 8.
  size_t n = std::min<size_t>(found.size(), 32);
  std::memcpy(domain, found.data(), n);
  domain[n] = 0;
  return NOERROR;
}
