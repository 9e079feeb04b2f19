// Address services: inbound routing.  Decides whether an RFC 822 recipient
// belongs to this installation (local Internet domains through the suffix
// tree, product domains in the domain or at the end of the local part),
// undoes the forms in which blanks of Tavorn names reach the Internet and
// tries each candidate name with the next-hop search until one resolves.
#include "asinbound.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asconfig.h"
#include "asdomtree.h"
#include "asoutbound.h"
#include "asparse822.h"
#include "astext.h"
#include "dname.h"
#include "mailaddr.h"
#include "mailroute.h"
#include "mailstatus.h"
#include "mta_ctx.h"

namespace {

// How underscores in a name are read. Gateway turns a doubled underscore into one real underscore
// and a single one into a blank; Plain turns each underscore into a blank. Undecided becomes one
// of the two when the address gives evidence, and is otherwise treated like Gateway.
enum class Gateway { Undecided, Gateway, Plain };

std::string replaced(std::string s, char from, char to) {
  ASReplaceCharWithChar(s.data(), from, to);
  return s;
}

// The result is never longer than the source, so size plus one is enough room. Returning through
// c_str() drops the unused zero bytes at the end.
std::string gatewayUndone(const std::string& s) {
  std::string out(s.size() + 1, 0);
  ASSMTPGatewayTize(s.c_str(), out.data());
  return out.c_str();
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A domain the core reaches only through its catch-all route to the
// Internet is no product domain of this installation.
bool tavornDomainHasNextHop(HANDLE hRouting, const std::string& domain) {
  char server[MAIL_TEXT_SIZE], hop[MAIL_TEXT_SIZE], detail[MAIL_TEXT_SIZE];
  DWORD foreign = 0;
  STATUS s = MailFindNextHopToDomain(hRouting, ASCurrentConfig().domain, domain.c_str(), server, hop,
                                     &foreign, detail);
  return s == NOERROR && foreign == 0;
}

// A candidate name that itself carries a domain reached only through the
// catch-all Internet route would make the router relay for the sender.
bool namesInternetDomain(HANDLE hRouting, const std::string& name) {
  char nm[AS_BUFSIZE], path[AS_BUFSIZE], domain[AS_BUFSIZE], server[AS_BUFSIZE];
  std::string cur = name;
  // Each pass takes one path off the name and judges its domain, so a foreign domain hidden behind
  // the own one is found as well. A name that still has a path after 16 passes is treated as
  // naming an Internet domain and so refused.
  for (int guard = 0; guard < 16; ++guard) {
    if (MailParseAddress(cur.c_str(), nm, sizeof nm, path, sizeof path) || !path[0]) return false;
    MailSplitDomainPath(path, domain, sizeof domain, server, sizeof server);
    if (domain[0] && ASstricmp(domain, ASCurrentConfig().domain) != 0 && !tavornDomainHasNextHop(hRouting, domain))
      return true;
    cur = nm;
  }
  return true;
}

void clearOutputs(DWORD* hopType, char* nextHopServer, char* mailFileOrHop, char* forwardAddr,
                  char* errorText, DWORD* retDword) {
  if (hopType) *hopType = 0;
  ASPutOutText(nextHopServer, "");
  ASPutOutText(mailFileOrHop, "");
  ASPutOutText(forwardAddr, "");
  ASPutOutText(errorText, "");
  if (retDword) *retDword = 0;
}

std::vector<std::string> splitLevels(const std::string& path) {
  std::vector<std::string> out;
  // "Sales@Main" gives two levels and an empty path gives one empty level, so the result always
  // has at least one element.
  size_t start = 0;
  for (;;) {
    size_t at = path.find('@', start);
    out.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

std::string joinLevels(const std::vector<std::string>& levels) {
  std::string out;
  for (size_t i = 0; i < levels.size(); ++i) out += (i ? "@" : "") + levels[i];
  return out;
}

// The SMTPAdministrator names of the shared configuration.
std::vector<std::string> administrators() {
  std::vector<std::string> out;
  if (!pGlobCtx) return out;
  const Config& c = pGlobCtx->config;
  // The count is also held to the size of the array, and empty entries are left out.
  for (DWORD i = 0; i < c.admin_count && i < static_cast<DWORD>(MTACF_MAX_ADMINS); ++i)
    if (c.administrators[i][0]) out.emplace_back(c.administrators[i]);
  return out;
}

}  // namespace

int ASCountConniptions(const char* text, int* underscores, int* dots, int* blanks) {
  int u = 0, d = 0, b = 0;
  for (const char* p = text; p && *p; ++p) {
    u += *p == '_';
    d += *p == '.';
    b += *p == ' ';
  }
  if (underscores) *underscores = u;
  if (dots) *dots = d;
  if (blanks) *blanks = b;
  return (u || d || b) ? 1 : 0;
}

int ASGatewayRuleTest(const char* text) { return text && std::strstr(text, "__") ? 1 : 0; }

int ASSMTPGatewayTize(const char* text, char* out) {
  // "Ann_Lee__Jr" becomes "Ann Lee_Jr" with result 1, the number of blanks made. Pairs are taken
  // from the left, so three underscores in a row give an underscore and then a blank. The output
  // is never longer than the text.
  int blanks = 0;
  size_t j = 0;
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] == '_' && text[i + 1] == '_') {
      out[j++] = '_';
      ++i;
    } else if (text[i] == '_') {
      out[j++] = ' ';
      ++blanks;
    } else {
      out[j++] = text[i];
    }
  }
  out[j] = 0;
  return blanks;
}

int ASReplaceAliasWithDomain(const char* text, char* out) {
  // Each level is looked up by itself; one that is no known alias stays as it is.
  std::vector<std::string> levels = splitLevels(text ? text : "");
  for (std::string& l : levels) {
    int flag = 0;
    if (ASDomainNode* n = ASlocate_alias(&ASdomain_root, l.c_str(), static_cast<WORD>(l.size()), &flag))
      l = n->name;
  }
  return OSCopyText(out, AS_BUFSIZE, joinLevels(levels).c_str()) ? 0 : AS_ERR_CONVERT;
}

int ASTryThisConniption(HANDLE, const char* text, char* c, int* gateway) {
  const ASSMTPConfig& cfg = ASCurrentConfig();
  *c = 0;
  *gateway = 0;
  // Tests whether text is the own domain in one of the forms its blanks may have taken, from the
  // literal one to the most altered. For an own domain "West Wing", "West_Wing" sets *c to '_' and
  // "West.Wing" sets it to '.'. A literal match leaves *c at 0, which tells the caller that no
  // character stood for a blank.
  std::string t = text ? text : "";
  auto own = [&](const std::string& s) {
    return ASstricmp(s.c_str(), cfg.domain) == 0 || (cfg.domainAlias && ASstricmp(s.c_str(), cfg.domainAlias) == 0);
  };
  if (own(t)) return 1;
  if (ASstricmp(replaced(t, '_', ' ').c_str(), cfg.domain) == 0) {
    *c = '_';
    return 1;
  }
  // Reached for an own domain that contains a real underscore: "West__Wing" is "West_Wing" in this
  // form, while the plain replacement above gives two blanks and fails.
  if (ASstricmp(gatewayUndone(t).c_str(), cfg.domain) == 0) {
    *c = '_';
    *gateway = 1;
    return 1;
  }
  if (ASstricmp(replaced(t, '.', ' ').c_str(), cfg.domain) == 0) {
    *c = '.';
    return 1;
  }
  return 0;
}

int ASTryThisDomainName(HANDLE hRouting, char* text, char* c, int* gateway) {
  *c = 0;
  *gateway = 0;
  // An alias is replaced in the caller's buffer, which must therefore hold AS_BUFSIZE bytes. The
  // new text stays there even if no form of the domain is reachable.
  int flag = 0;
  if (ASDomainNode* n = ASlocate_alias(&ASdomain_root, text, static_cast<WORD>(std::strlen(text)), &flag))
    OSCopyText(text, AS_BUFSIZE, n->name);
  std::string t = text;
  if (tavornDomainHasNextHop(hRouting, t)) return 1;
  // Without an underscore or a dot the forms below equal the text already tried, so further
  // searches could not succeed.
  if (!contains(t, "_") && !contains(t, ".")) return 0;
  if (tavornDomainHasNextHop(hRouting, replaced(t, '_', ' '))) {
    *c = '_';
    return 1;
  }
  if (tavornDomainHasNextHop(hRouting, gatewayUndone(t))) {
    *c = '_';
    *gateway = 1;
    return 1;
  }
  if (tavornDomainHasNextHop(hRouting, replaced(t, '.', ' '))) {
    *c = '.';
    return 1;
  }
  return 0;
}

int ASFindLeftDomains(HANDLE hRouting, const char* localPart, int* sepPos, char* c, int* gateway) {
  std::string l = localPart ? localPart : "";
  // A dot directly before an underscore is taken as part of a name, as after the initial in
  // "Ann_L._Lee", and not as a separator.
  auto isSep = [&](size_t i) { return l[i] == '%' || (l[i] == '.' && (i + 1 >= l.size() || l[i + 1] != '_')); };
  int last = -1, other = -1;
  for (size_t i = 0; i < l.size(); ++i) {
    if (!isSep(i)) continue;
    // Keeps the last separator of all and the last one of the other kind before it. In
    // "ann.lee%Sales%Main" last ends at 13 and other at 3.
    if (last >= 0 && l[static_cast<size_t>(last)] != l[i]) other = last;
    last = static_cast<int>(i);
  }
  auto tryAt = [&](int pos) {
    if (pos < 0) return false;
    std::string behind = l.substr(static_cast<size_t>(pos) + 1);
    if (ASTryThisConniption(hRouting, behind.c_str(), c, gateway)) return true;
    char buf[AS_BUFSIZE];
    OSCopyText(buf, sizeof buf, behind.c_str());
    return ASTryThisDomainName(hRouting, buf, c, gateway) != 0;
  };
  // A separator is accepted only if the text behind it is the own domain or a reachable one. The
  // other kind is tried only when the last separator fails.
  int accepted = tryAt(last) ? last : (tryAt(other) ? other : -1);
  if (accepted < 0) return 0;
  char sep = l[static_cast<size_t>(accepted)];
  // The path may have several levels, so the result is the first separator of the accepted kind.
  // In the example above 13 is accepted but 7 is returned, which leaves "ann.lee" as the name and
  // "Sales%Main" as the path.
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == sep && isSep(i)) {
      *sepPos = static_cast<int>(i);
      return 1;
    }
  return 0;
}

STATUS ASTryThisInbName(HANDLE hRouting, const char* routingArg, const char* name,
                        DWORD* hopType, char* nextHopServer, char* mailFileOrHop,
                        char* forwardAddr, char* errorText, DWORD* retDword,
                        char* tavornName, char c) {
  // The caller tries several names with the same outputs, so what a failed try left behind must go
  // first.
  clearOutputs(hopType, nextHopServer, mailFileOrHop, forwardAddr, errorText, retDword);
  std::string tried = name ? name : "";
  if (c) ASReplaceCharWithChar(tried.data(), c, ' ');
  // Judged after the blanks are restored, so the name tested here is exactly the name that is
  // searched for below.
  if (namesInternetDomain(hRouting, tried)) {
    FormatError(errorText, ERR_MAIL_USER_NOT_FOUND, tried.c_str());
    return ERR_MAIL_USER_NOT_FOUND;
  }
  STATUS s = ASMailFindNextHopToRecipient(hRouting, routingArg, tried.c_str(), hopType, nextHopServer,
                                          mailFileOrHop, forwardAddr, errorText, retDword);
  if (s == NOERROR) {
    MAIL_USER_INFO u;
    // The search gives a route but no full name, so the user is looked up again. If that fails, as
    // for a name routed by a rule, the tried name itself is reported.
    if (MailLookupUserAndKey(hRouting, tried.c_str(), &u) == NOERROR && u.fullName[0])
      ASPutOutText(tavornName, u.fullName);
    else
      ASPutOutText(tavornName, tried);
    return NOERROR;
  }
  if (ERR(s) == ERR_MAIL_TO_ROUTER) {
    // The router takes it from the router mailbox.
    ASPutOutText(tavornName, tried);
    ASPutOutText(mailFileOrHop, "mail.box");
    if (hopType) *hopType = 1;
    ASPutOutText(errorText, "");
    if (retDword) *retDword = 1;
    return NOERROR;
  }
  return s;
}

STATUS ASRouteSMTPInbRecipient(int task, HANDLE hRouting, const char* routingArg,
                               const char* address, DWORD* hopType, char* nextHopServer,
                               char* mailFileOrHop, char* forwardAddr, char* errorText,
                               DWORD* retDword, char* tavornName, WORD* coreStatus) {
  const ASSMTPConfig& cfg = ASCurrentConfig();
  clearOutputs(hopType, nextHopServer, mailFileOrHop, forwardAddr, errorText, retDword);
  ASPutOutText(tavornName, "");
  if (coreStatus) *coreStatus = 0;
  // The limit lets the work buffers of AS_BUFSIZE bytes hold the address with its terminator.
  if (!address || std::strlen(address) > static_cast<size_t>(AS_MAXTEXT)) return AS_ERR_CONVERT;

  // Each try overwrites the outputs and coreStatus, so when all of them fail the caller sees the
  // error of the last one.
  auto attempt = [&](const std::string& name, char c) {
    STATUS s = ASTryThisInbName(hRouting, routingArg, name.c_str(), hopType, nextHopServer, mailFileOrHop,
                                forwardAddr, errorText, retDword, tavornName, c);
    if (coreStatus) *coreStatus = s;
    return s == NOERROR;
  };

  // 2. People found by their Internet address.
  if (cfg.addrLookup) {
    char full[257] = "";
    ASSMTPPersonLookup(address, nullptr, nullptr, full);
    // Replacing blanks by blanks changes nothing: the full name from the lookup is tried as it
    // stands.
    if (full[0] && attempt(full, ' ')) {
      if (coreStatus) *coreStatus = 0;
      return AS_SUCCESS;
    }
    // Cleared so that a parse error further down is not reported together with the status of this
    // earlier try.
    if (coreStatus) *coreStatus = 0;
  }

  // 3. The RFC 822 parse.  Outbound routing later splits the same text its
  // own way; an address whose two readings name different domains is
  // refused, so that what is judged here is what gets routed.
  char bare[AS_BUFSIZE];
  ASKill822Comment(address, bare);
  if (ASParse822Address(bare)) return AS_ERR_CONVERT;
  // Copied at once, because the work buffers are process globals that the next parse fills again.
  std::string local = szLocalPart;
  std::string domain = szDomain;
  {
    char outName[AS_BUFSIZE], outDomain[AS_BUFSIZE];
    auto noBlanks = [](std::string s) {
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    };
    if (ASOutbSplitAddress(address, outName, outDomain) ||
        ASstricmp(noBlanks(outDomain).c_str(), noBlanks(domain).c_str()) != 0) {
      ASPutOutText(errorText, "The address gives different domains when read as RFC 822 and as a mail path");
      return AS_ERR_CONVERT;
    }
  }
  local.erase(std::remove(local.begin(), local.end(), '"'), local.end());

  // 4. Walk the domain from the right through the suffix tree.
  std::vector<std::string> levels;
  // append says that a product-domain path was found. fromLocal says that it came from the local
  // part, which changes the result code if the path proves unreachable.
  bool append = false, fromLocal = false;
  Gateway mode = Gateway::Undecided;
  char domRepl = '_';
  {
    ASDomainNode* node = &ASsuffix_root;
    bool matched = false;
    int matchedComplete = 0;
    std::string remaining = domain;
    // With the suffix "example.com", "Sales.example.com" matches "com" and the complete "example"
    // and leaves "Sales" as the product path. "example.com" itself ends at its leftmost label with
    // no path. "other.com" fails because only the partial "com" matched, and "com" alone fails
    // because its node is not complete.
    for (;;) {
      const char *dot, *label;
      WORD len;
      int leftmost = ASsuffix_eater(remaining.c_str(), &dot, &label, &len);
      int flag = 0;
      ASDomainNode* found = ASlocate_domain(node, label, len, &flag);
      if (!found) {
        if (!matched || !matchedComplete) return AS_ERR_NOT_LOCAL;
        char path[AS_BUFSIZE];
        // What is left of the suffix is read as levels parted by dots, so "Sales.West" becomes
        // "Sales@West" before the aliases are replaced.
        if (ASReplaceAliasWithDomain(replaced(remaining, '.', '@').c_str(), path)) return AS_ERR_CONVERT;
        levels = splitLevels(path);
        append = true;
        break;
      }
      if (leftmost) {
        if (!flag) return AS_ERR_NOT_LOCAL;
        break;
      }
      matched = true;
      matchedComplete = flag;
      node = found;
      // dot points into remaining, so its offset also gives the length of the text before it. The
      // next pass sees the domain without the label just matched.
      remaining.resize(static_cast<size_t>(dot - remaining.c_str()));
    }
  }

  // 5. A product domain at the end of the local part.
  if (!append) {
    // Looked for only if the Internet domain itself brought no product path.
    int sepPos = -1, gw = 0;
    char c = 0;
    if (ASFindLeftDomains(hRouting, local.c_str(), &sepPos, &c, &gw)) {
      fromLocal = true;
      if (gw) mode = Gateway::Gateway;
      if (c == '.' || c == '_') domRepl = c;
      char sep = local[static_cast<size_t>(sepPos)];
      // Taken before local is cut at the same place. Only the accepted separator becomes '@'; the
      // other kind stays as text within a level.
      std::string path = replaced(local.substr(static_cast<size_t>(sepPos) + 1), sep, '@');
      local.resize(static_cast<size_t>(sepPos));
      char fixed[AS_BUFSIZE];
      if (ASReplaceAliasWithDomain(path.c_str(), fixed)) return AS_ERR_CONVERT;
      levels = splitLevels(fixed);
      append = true;
    }
  }

  // 6. The own domain as the last level.
  if (!levels.empty()) {
    char c = 0;
    int gw = 0;
    const std::string& last = levels.back();
    if (ASTryThisConniption(hRouting, last.c_str(), &c, &gw)) {
      // Evidence for the rest of the address. An own domain that matched only with doubled
      // underscores undone sets Gateway; one that matched otherwise with underscores sets Plain.
      // If those underscores were literal, domRepl becomes 0 and the remaining path keeps its own.
      bool hadUnderscore = contains(last, "_");
      if (gw)
        mode = Gateway::Gateway;
      else if (hadUnderscore)
        mode = Gateway::Plain;
      levels.pop_back();
      if (c)
        domRepl = c;
      else if (hadUnderscore && domRepl == '_')
        domRepl = 0;
    }
  }

  // 7. The canonical form of the local part.
  int underscores = 0, dots = 0, blanks = 0;
  // Counted on the form before canonicalising; the counts decide which variants step 9 tries.
  ASCountConniptions(local.c_str(), &underscores, &dots, &blanks);
  {
    char canon[AS_BUFSIZE];
    if (DNCanonicalize(local.c_str(), canon, sizeof canon)) return AS_ERR_CONVERT;
    local = canon;
  }

  // 8. A product-domain path remains.
  if (!levels.empty()) {
    char c = 0;
    int gw = 0;
    char last[AS_BUFSIZE];
    OSCopyText(last, sizeof last, levels.back().c_str());
    // A path found behind a local suffix but not reachable means "not local". One taken from the
    // local part means "cannot be converted", since the Internet domain was already accepted as
    // local.
    if (!ASTryThisDomainName(hRouting, last, &c, &gw)) return fromLocal ? AS_ERR_CONVERT : AS_ERR_NOT_LOCAL;
    levels.back() = last;
    if (gw) mode = Gateway::Gateway;
    if (c) domRepl = c;
    std::string path = joinLevels(levels);
    // The last level has just been accepted without undoing doubled underscores, so a pair in it
    // speaks for the plain form. A pair in an earlier level speaks for the gateway form.
    if (levels.size() >= 2 && mode == Gateway::Undecided) {
      if (contains(levels.back(), "__"))
        mode = Gateway::Plain;
      else if (contains(path, "__"))
        mode = Gateway::Gateway;
    }
    if (mode == Gateway::Undecided && contains(local, "__")) mode = Gateway::Gateway;
    if (domRepl == '_')
      path = mode == Gateway::Plain ? replaced(path, '_', ' ') : gatewayUndone(path);
    else if (domRepl == '.')
      path = replaced(path, '.', ' ');
    // The local part is converted even when domRepl leaves the path alone: "Ann_Lee" with the path
    // "Sales" is tried as "Ann Lee@Sales".
    local = mode == Gateway::Plain ? replaced(local, '_', ' ') : gatewayUndone(local);
    std::string name = append ? local + "@" + path : local;
    // Joining local part and path can make the name longer than either, so the limit is tested
    // again.
    if (name.size() > static_cast<size_t>(AS_MAXTEXT)) return AS_ERR_CONVERT;
    return attempt(name, ' ') ? AS_SUCCESS : AS_ERR_CONVERT;
  }

  // 9. The local part alone, in its blank forms, then postmaster.
  if (attempt(local, 0)) return AS_SUCCESS;
  if (underscores && attempt(local, '_')) return AS_SUCCESS;
  // With a single underscore this form equals the one just tried, so at least two are needed for
  // it to differ.
  if (underscores >= 2 && attempt(gatewayUndone(local), 0)) return AS_SUCCESS;
  if (dots && attempt(local, '.')) return AS_SUCCESS;
  // Reached only after the literal name has failed, so a real user called postmaster comes first.
  // Administrators are tried in the order of the configuration until one resolves. Task -1, which
  // ASRouteSMTPInbNonResponsible passes, leaves this step out.
  if (task != -1 && ASstricmp(local.c_str(), "postmaster") == 0) {
    for (const std::string& admin : administrators())
      if (attempt(admin, 0)) return AS_SUCCESS;
  }
  return AS_ERR_CONVERT;
}

STATUS ASRouteSMTPInbNonResponsible(HANDLE hRouting, const char* address, char* out) {
  if (!out) return AS_SUCCESS;
  ASUnquoteAddress(address ? address : "", szLocalPart);
  // The routing call below parses into szLocalPart again, so it must be given a copy and not the
  // buffer itself.
  std::string unquoted = szLocalPart;
  DWORD hopType = 0, dword = 0;
  char server[AS_OUTTEXT_SIZE], file[AS_OUTTEXT_SIZE], forward[AS_OUTTEXT_SIZE], err[AS_OUTTEXT_SIZE];
  char name[AS_OUTTEXT_SIZE];
  WORD core = 0;
  STATUS s = ASRouteSMTPInbRecipient(-1, hRouting, ASCurrentConfig().domain, unquoted.c_str(), &hopType,
                                     server, file, forward, err, &dword, name, &core);
  // An address that does not resolve here is handed back as it came, quotes included. The result
  // code is success either way, so a caller can tell the cases apart only by the text.
  ASPutOutText(out, s == AS_SUCCESS && name[0] ? std::string(name) : std::string(address ? address : ""));
  return AS_SUCCESS;
}

STATUS ASRouteSMTPInbOriginator(const char* address, char* out) {
  // The originator is passed on unchanged, cut to AS_BUFSIZE bytes, which out must be able to
  // hold; a null address gives an empty text.
  if (out) OSCopyText(out, AS_BUFSIZE, address ? address : "");
  return AS_SUCCESS;
}
