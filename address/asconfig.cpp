// Address services: configuration, set-up and term, the domain trees built
// from the configuration, foreign SMTP domains, and the next-hop search for
// recipient names without an Internet domain.
#include "asconfig.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "addin.h"
#include "asdomtree.h"
#include "astext.h"
#include "mailaddr.h"
#include "mailroute.h"
#include "mailstatus.h"
#include "ossettings.h"
#include "osformat.h"
#include "osmem.h"
#include "osstatus.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbview.h"

namespace {

// Value-initialising the record first leaves each field not set below at zero, so the counts are 0
// and the list and alias pointers null until a real configuration is set.
ASSMTPConfig makeDefault() {
  ASSMTPConfig c{};
  c.domainInLocalPart = 1;
  c.sepChar = '%';
  c.spaceReplChar = '_';
  c.localPartMode = 0;
  c.domainIncludedMode = 2;
  return c;
}

// g_config starts at this record and returns to it in ASSMTPTerm. ASSMTPSetConfig refuses a null
// record, so the pointer is never null and ASCurrentConfig can dereference it without a test.
ASSMTPConfig g_default = makeDefault();
ASSMTPConfig* g_config = &g_default;
bool g_ownNextHop = false;
// Copy of the handle that ASInit hands to its caller. The caller still passes the handle to
// ASTerm, which closes it and clears this copy if the two are equal.
HANDLE g_nab = NULLHANDLE;

// Adds the foreign SMTP domains that this server serves to the
// product-domain list.
STATUS ASSMTPGetForeignDomains(const char* serverName) {
  HANDLE db = NULLHANDLE;
  if (STATUS s = ZDBDbOpen("names.zdb", &db)) return s;
  HANDLE coll = NULLHANDLE;
  NOTEID view = 0;
  // The steps from here on run only while s is zero. A missing view therefore skips the collection
  // and the read loop and goes straight to the common clean-up.
  STATUS s = ZCXFindDesignNote(db, "($Domains)", NOTE_CLASS_VIEW, &view);
  if (!s) s = ZCXOpenCollection(db, db, view, 0, &coll);
  COLLECTIONPOSITION pos{};
  bool found = false;
  // Each pass reads one batch of note IDs, with pos carrying the place in the view from one read
  // to the next. A match ends the outer loop only, so the rest of that batch is still examined and
  // may add further domains.
  while (!s && !found) {
    HANDLE buf = NULLHANDLE;
    DWORD count = 0;
    WORD signal = 0;
    s = ZCXReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 4095, READ_MASK_NOTEID, &buf,
                       nullptr, nullptr, &count, &signal);
    if (s || !buf) break;
    const NOTEID* ids = static_cast<const NOTEID*>(OSLockObject(buf));
    for (DWORD i = 0; ids && i < count; ++i) {
      HANDLE note = NULLHANDLE;
      // A note that cannot be opened is passed over, and its failure does not reach the caller's
      // status.
      if (ZDBNoteOpen(db, ids[i], 0, &note)) continue;
      char server[AS_BUFSIZE], mailFile[AS_BUFSIZE], domain[AS_BUFSIZE];
      ZDBItemGetText(note, "ForeignDomainMailServer", server, sizeof server);
      if (ASstricmp(server, serverName) == 0) {
        found = true;
        ZDBItemGetText(note, "MailFile", mailFile, sizeof mailFile);
        ZDBItemGetText(note, "DomainName", domain, sizeof domain);
        if (ASstricmp(mailFile, "smtp.box") == 0 && domain[0])
          ASinsert_child(&ASdomain_root, domain, static_cast<WORD>(std::strlen(domain)), nullptr, 0, 1);
      }
      ZDBNoteClose(note);
    }
    // Released on each pass, before the signal is tested, so no batch buffer is held when the loop
    // ends or reads again.
    OSUnlockObject(buf);
    OSMemFree(buf);
    if (!(signal & SIGNAL_MORE_TO_DO)) break;
  }
  if (coll) ZCXCloseCollection(coll);
  ZDBDbClose(db);
  return s;
}

// Empties both trees but keeps the static roots, so they can be refilled at once, and emptying an
// already empty tree does nothing.
void freeTrees() {
  ASkill_tree(&ASsuffix_root);
  ASkill_tree(&ASdomain_root);
}

// Starts from empty trees so that nothing of an earlier record survives. ASinsert_child keeps the
// first alias a domain receives, so the order of the list entries decides between two aliases for
// one domain. The own alias is looked up last, when all entries are in.
void buildTrees(ASSMTPConfig& c) {
  freeTrees();
  ASinsert_domain(&ASsuffix_root, c.fullHostDomain);
  for (DWORD i = 0; i < c.suffixCount && c.suffixes; ++i) ASinsert_domain(&ASsuffix_root, c.suffixes[i]);
  // The host label alone (the first label of the full host domain).
  if (char* dot = std::strchr(c.hostLabel, '.')) *dot = 0;
  // With hostLabel "mail.example.com" the caller's record now holds "mail", which goes in as a
  // suffix of a single label. An address whose whole domain is "mail" thus counts as local.
  ASinsert_domain(&ASsuffix_root, c.hostLabel);

  if (c.domain[0]) ASinsert_child(&ASdomain_root, c.domain, static_cast<WORD>(std::strlen(c.domain)), nullptr, 0, 1);
  ASSMTPGetForeignDomains(c.serverName);
  // One zero byte passed with length 1. ASinsert_child ignores an alias of length 0, so this is
  // how a node gets an alias that is present but empty, which a later entry for the same domain
  // cannot replace.
  static const char kEmptyAlias[1] = {0};
  for (DWORD i = 0; i < c.domainListCount && c.domainList; ++i) {
    const ASDomainListEntry& e = c.domainList[i];
    if (!e.left_len) continue;
    // Three cases: text right of the separator is the alias, a separator with nothing after it
    // gives the empty alias, and no separator gives none. The flag 0 does not take the complete
    // mark from domains inserted above.
    if (e.has_separator && e.right_len)
      ASinsert_child(&ASdomain_root, e.left, e.left_len, e.right, e.right_len, 0);
    else if (e.has_separator)
      ASinsert_child(&ASdomain_root, e.left, e.left_len, kEmptyAlias, 1, 0);
    else
      ASinsert_child(&ASdomain_root, e.left, e.left_len, nullptr, 0, 0);
  }
  // Reset first, because a record set a second time still points into the tree just freed. The new
  // value belongs to the tree node and is valid only until the trees are freed again; an empty
  // alias leaves it null.
  c.domainAlias = nullptr;
  int flag = 0;
  ASDomainNode* own = ASlocate_domain(&ASdomain_root, c.domain, static_cast<WORD>(std::strlen(c.domain)), &flag);
  if (own && own->alias && own->alias[0]) c.domainAlias = own->alias;
}

// A status without a text gives its number in decimal and hexadecimal, so a code of 259 becomes
// "Error 259 (0x0103)".
std::string formatText(STATUS status, const char* a1, const char* a2, const char* a3,
                       const char* a4) {
  char fmt[256];
  if (!OSLoadString(NULLHANDLE, ERR(status), fmt, sizeof fmt)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Error %u (0x%04X)", ERR(status), ERR(status));
    return buf;
  }
  // All four slots are filled, with an empty text for a null argument, so a format may refer to
  // any of them whatever the caller supplied.
  ADDRWORD words[4] = {reinterpret_cast<ADDRWORD>(a1 ? a1 : ""), reinterpret_cast<ADDRWORD>(a2 ? a2 : ""),
                       reinterpret_cast<ADDRWORD>(a3 ? a3 : ""), reinterpret_cast<ADDRWORD>(a4 ? a4 : "")};
  char out[256];
  OSFormatWords(out, sizeof out, fmt, words, 4);
  return out;
}

}  // namespace

const ASSMTPConfig& ASCurrentConfig() { return *g_config; }
HANDLE ASAddressBook() { return g_nab; }
bool ASUsesOwnNextHopSearch() { return g_ownNextHop; }

STATUS ASSMTPInit(const char* nabFile, const char* serverName, const char* routingArg,
                  HANDLE* rethRouting, HANDLE* rethNab) {
  return ASInit("SMTP Mail Routing", nabFile, serverName, routingArg, rethRouting, rethNab);
}

STATUS ASInit(const char* taskName, const char* nabFile, const char* serverName,
              const char* routingArg, HANDLE* rethRouting, HANDLE* rethNab) {
  MailRegisterStatusTexts();
  // Done before the null test, so that a caller who passes only one of the two outputs still finds
  // NULLHANDLE in it.
  if (rethRouting) *rethRouting = NULLHANDLE;
  if (rethNab) *rethNab = NULLHANDLE;
  if (!rethRouting || !rethNab) return AS_ERR_CONFIG;
  g_ownNextHop = OSSettingNumber(OS_SET_OURMAILFINDNEXTHOP) != 0;
  if (STATUS s = ZDBDbOpen(nabFile ? nabFile : "names.zdb", rethNab)) return s;
  // AStoupper works in place, hence the copy of the caller's constant text.
  std::string upper = serverName ? serverName : "";
  AStoupper(upper.data());
  STATUS s = MailLoadRoutingTables(*rethNab, upper.c_str(), routingArg, taskName, 0, 0, rethRouting);
  // Set only once the tables are loaded. After a failed load the book is open in *rethNab, but
  // ASAddressBook does not report it.
  if (!s) g_nab = *rethNab;
  return s;
}

STATUS ASReInit(HANDLE hRouting, DWORD* retDword) {
  if (retDword) *retDword = 0;
  return MailReloadRoutingTables(hRouting, 0, 0, retDword);
}

STATUS ASSMTPSetConfig(ASSMTPConfig* cfg) {
  // Tested before anything is changed, so a refused record leaves the current configuration and
  // both trees as they were.
  if (!cfg || cfg->localPartMode > 2 || cfg->domainIncludedMode > 2) return AS_ERR_CONFIG;
  cfg->expandDomains = OSSettingNumber(OS_SET_EXPANDDOMAINS) != 0 ? 1 : 0;
  g_config = cfg;
  // Gives no result back: if names.zdb cannot be read the call still succeeds, and the
  // product-domain list lacks the foreign domains.
  buildTrees(*cfg);
  return AS_SUCCESS;
}

STATUS ASSMTPTerm(HANDLE hRouting, HANDLE hNab) {
  // Freeing the trees leaves the old record's domainAlias pointing at released memory. Switching
  // to the default record right after keeps ASCurrentConfig from handing that pointer out.
  freeTrees();
  g_config = &g_default;
  return ASTerm(hRouting, hNab);
}

STATUS ASTerm(HANDLE hRouting, HANDLE hNab) {
  if (hNab) ZDBDbClose(hNab);
  if (hNab == g_nab) g_nab = NULLHANDLE;
  if (hRouting) MailUnloadRoutingTables(hRouting);
  return AS_SUCCESS;
}

void ASPutOutText(char* out, std::string_view s) { OSCopyText(out, AS_OUTTEXT_SIZE, s); }

void LogRoutingError(HANDLE hRouting, const char* text) {
  MAIL_ROUTING_INFO info;
  if (MailGetRoutingInfo(hRouting, &info)) return;
  // Trace and logging are independent, so one text can go to both places.
  if (info.trace) std::fputs(text, stderr);
  if (info.logging) MailLogEventText(6, "%s", NULLHANDLE, NOERROR, text);
}

void FormatError(char* out, STATUS status, const char* a1, const char* a2, const char* a3,
                 const char* a4) {
  // Registering here too means that errors can be formatted before ASInit has run.
  MailRegisterStatusTexts();
  ASPutOutText(out, formatText(status, a1, a2, a3, a4));
}

STATUS ASMailFindNextHopToRecipient(HANDLE hRouting, const char* routingArg,
                                    const char* recipient, DWORD* hopType,
                                    char* nextHopServer, char* mailFileOrHop,
                                    char* forwardAddr, char* errorText, DWORD* retDword) {
  if (!g_ownNextHop) {
    // The core's outputs are MAIL_TEXT_SIZE bytes; ours are larger.
    return MailFindNextHopToRecipient(hRouting, routingArg, recipient, hopType, nextHopServer,
                                      mailFileOrHop, forwardAddr, errorText, retDword);
  }
  // Cleared up front so that each return below sets only what belongs to its hop type, and the
  // other outputs stay empty or zero.
  if (hopType) *hopType = 0;
  ASPutOutText(nextHopServer, "");
  ASPutOutText(mailFileOrHop, "");
  ASPutOutText(forwardAddr, "");
  ASPutOutText(errorText, "");
  if (retDword) *retDword = 0;
  MAIL_ROUTING_INFO rt;
  if (STATUS s = MailGetRoutingInfo(hRouting, &rt)) {
    FormatError(errorText, s);
    return s;
  }
  auto thisServer = [&](const char* s) {
    return ASstricmp(s, rt.serverName) == 0 || ASstricmp(s, rt.secondName) == 0;
  };
  // The address being resolved. A pass either returns or replaces it and starts again, which
  // happens for a name that carries a domain of its own and for a rule that names another domain.
  // After eight passes the search gives up with "user not found".
  std::string current = recipient ? recipient : "";
  for (int depth = 0; depth < 8; ++depth) {  // restarts are bounded
    char name[AS_BUFSIZE], path[AS_BUFSIZE], domain[AS_BUFSIZE], server[AS_BUFSIZE];
    if (STATUS s = MailParseAddress(current.c_str(), name, sizeof name, path, sizeof path)) {
      FormatError(errorText, s);
      return s;
    }
    MailSplitDomainPath(path, domain, sizeof domain, server, sizeof server);
    if (rt.trace) {
      std::string line = std::string("Router: Initial domain = ") + domain + "\n";
      LogRoutingError(hRouting, line.c_str());
    }
    // A server named in the address outranks the domain: if it is another server, the domain is
    // not looked at.
    if (server[0] && !thisServer(server)) {
      if (MailFindNextHopToServer(hRouting, routingArg, server, nextHopServer, mailFileOrHop, retDword)) {
        FormatError(errorText, ERR_MAIL_NO_ROUTE_SERVER, server, rt.serverName);
        return ERR_MAIL_NO_ROUTE_SERVER;
      }
      if (hopType) *hopType = MAIL_HOP_TRANSFER;
      return NOERROR;
    }
    if (domain[0] && ASstricmp(domain, rt.domain) != 0) {
      char detail[MAIL_TEXT_SIZE] = "";
      if (MailFindNextHopToDomain(hRouting, routingArg, domain, nextHopServer, mailFileOrHop, retDword,
                                  detail)) {
        STATUS e = detail[0] ? ERR_MAIL_DOMAIN_DETAIL : ERR_MAIL_NO_ROUTE_DOMAIN;
        FormatError(errorText, e, domain, rt.serverName, detail);
        return e;
      }
      if (hopType) *hopType = MAIL_HOP_TRANSFER;
      return NOERROR;
    }
    // Reached when the outer domain is absent or the own one. If the remaining name is itself an
    // address with a domain, that inner address is routed in the next pass.
    if (std::strchr(name, '@')) {
      char inner[AS_BUFSIZE], innerDomain[AS_BUFSIZE];
      if (!MailParseAddress(name, inner, sizeof inner, innerDomain, sizeof innerDomain) && innerDomain[0]) {
        current = name;
        continue;
      }
    }
    MAIL_USER_INFO u;
    STATUS s = MailLookupUserAndKey(hRouting, name, &u);
    if (s == ERR_MAIL_USER_NOT_FOUND) {
      char ruleServer[MAIL_TEXT_SIZE], ruleDomain[MAIL_TEXT_SIZE];
      MailFindNextHopViaRules(hRouting, name, ruleServer, ruleDomain);
      // A domain from the rules outranks a server from the rules: the name is given that domain
      // and the search restarts. With a server alone the code goes on below as if the user had
      // been found there.
      if (ruleDomain[0] && ASstricmp(ruleDomain, rt.domain) != 0) {
        current = std::string(name) + "@" + ruleDomain;
        continue;
      }
      if (!ruleServer[0]) {
        FormatError(errorText, s, name);
        return s;
      }
      std::strcpy(u.mailServer, ruleServer);
      // Only mailServer and mailFile of u are read after this chain, so setting these two is
      // enough for a user that the lookup did not find.
      u.mailFile[0] = 0;
    } else if (s) {
      FormatError(errorText, s, name);
      return s;
    } else if (u.forwardingAddress[0]) {
      if (hopType) *hopType = MAIL_HOP_FORWARD;
      ASPutOutText(forwardAddr, u.forwardingAddress);
      return NOERROR;
    } else if (u.mailDomain[0] && ASstricmp(u.mailDomain, rt.domain) != 0) {
      if (hopType) *hopType = MAIL_HOP_FORWARD;
      ASPutOutText(forwardAddr, std::string(u.fullName) + "@" + u.mailDomain);
      return NOERROR;
    }
    // A user without a mail server counts as local. With noLocalDelivery set, even a user on this
    // server goes through the server search below.
    if ((!u.mailServer[0] || thisServer(u.mailServer)) && !rt.noLocalDelivery) {
      if (hopType) *hopType = MAIL_HOP_LOCAL;
      ASPutOutText(mailFileOrHop, u.mailFile);
      return NOERROR;
    }
    if (MailFindNextHopToServer(hRouting, routingArg, u.mailServer, nextHopServer, mailFileOrHop, retDword)) {
      FormatError(errorText, ERR_MAIL_NO_ROUTE_SERVER, u.mailServer, rt.serverName);
      return ERR_MAIL_NO_ROUTE_SERVER;
    }
    if (hopType) *hopType = MAIL_HOP_TRANSFER;
    return NOERROR;
  }
  FormatError(errorText, ERR_MAIL_USER_NOT_FOUND, current.c_str());
  return ERR_MAIL_USER_NOT_FOUND;
}
