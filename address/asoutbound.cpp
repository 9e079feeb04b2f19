// Address services: outbound rewriting.  Envelope recipients become RFC 822
// addresses with a next hop and relay host; originators and other header
// names become RFC 822 addresses in envelope or phrase form.
#include "asoutbound.h"

#include <cstring>
#include <string>

#include "asconfig.h"
#include "asdomtree.h"
#include "asparse822.h"
#include "astext.h"
#include "dname.h"
#include "mailaddr.h"
#include "mailroute.h"
#include "osmem.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbview.h"

namespace {

constexpr STATUS kNotFound = 1028;  // view key not found

// The helpers here give the C routine a writable buffer of the input's size plus a terminator, so
// the routine must not lengthen the text. Returning out.c_str() rebuilds the string up to the
// first NUL; returning `out` itself would keep the unused tail in its size.
std::string killComments(const std::string& s) {
  std::string out(s.size() + 1, 0);
  ASKill822Comment(s.c_str(), out.data());
  return out.c_str();
}

// Callers use positions found in the masked text as indexes into the unmasked one, so the mask has
// to leave the other characters in place.
std::string maskComments(const std::string& s) {
  std::string out(s.size() + 1, 0);
  ASMask822Comment(s.c_str(), out.data());
  return out.c_str();
}

// The comments of a text (with their parentheses), joined by blanks.
std::string commentsOf(const std::string& s) {
  std::string only(s.size() + 1, 0);
  ASMaskNon822Comment(s.c_str(), only.data());
  std::string out = only.c_str();
  ASstrtrim(out.data());
  return out.c_str();
}

// The argument is taken by value because ASstrtrim works in place; the caller's string stays as it
// was.
std::string trimmed(std::string s) {
  ASstrtrim(s.data());
  return s.c_str();
}

// A null result means the tree has no such domain. With a node, callers also look at *complete, as
// a domain can be found without being complete.
ASDomainNode* productDomain(const std::string& d, int* complete) {
  return ASlocate_domain(&ASdomain_root, d.c_str(), static_cast<WORD>(d.size()), complete);
}

// An empty string means that no suffix is configured; ASSMTPOutbNon treats that as a conversion
// failure.
std::string suffix0() {
  const ASSMTPConfig& c = ASCurrentConfig();
  return c.suffixCount && c.suffixes ? std::string(c.suffixes[0]) : std::string();
}

// Quotes a phrase: backslash and double quote are escaped.
std::string quotePhrase(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Comments are masked first so that the characters inside them do not decide whether the address
// is legal.
bool legalWithCommentsBlanked(const std::string& s) { return ASIsLegalSMTP(maskComments(s).c_str()) != 0; }

// Looks the next-hop server up in "($Servers)"; 0 and *found, or a status.
STATUS findInServerView(HANDLE hNab, const char* server, bool* found) {
  *found = false;
  NOTEID view = 0;
  HANDLE coll = NULLHANDLE;
  STATUS s = ZCXFindDesignNote(hNab, "($Servers)", NOTE_CLASS_VIEW, &view);
  if (!s) s = ZCXOpenCollection(hNab, hNab, view, 0, &coll);
  if (s) return s;
  COLLECTIONPOSITION pos{};
  DWORD matches = 0;
  s = ZCXFindByName(coll, server, FIND_FIRST_EQUAL, &pos, &matches);
  // Closed before the status is looked at, so that each return below leaves no open collection.
  ZCXCloseCollection(coll);
  // A missing key is an answer and not a failure: *found stays false and the caller goes on
  // without a server document.
  if (ERR(s) == kNotFound) return NOERROR;
  if (s) return s;
  *found = matches > 0;
  return NOERROR;
}

// The connection document of this server towards the next hop.
// 0 (relay type and host set when one matched), 3 from ASDecideNext, or a
// view status.  A server with no connection document at all is not a
// failure: it delivers by MX, as when none leads to this next hop.
STATUS searchConnections(HANDLE hNab, const std::string& nextHop, DWORD* relayType,
                         char* relayHost, char* domain, bool* matched) {
  *matched = false;
  NOTEID view = 0;
  HANDLE coll = NULLHANDLE;
  STATUS s = ZCXFindDesignNote(hNab, "$Connections", NOTE_CLASS_VIEW, &view);
  if (!s) s = ZCXOpenCollection(hNab, hNab, view, 0, &coll);
  if (s) return s;
  COLLECTIONPOSITION pos{};
  DWORD matches = 0;
  s = ZCXFindByName(coll, ASCurrentConfig().serverName, FIND_FIRST_EQUAL, &pos, &matches);
  if (ERR(s) == kNotFound) {  // no connection document of this server at all
    ZCXCloseCollection(coll);
    return NOERROR;
  }
  bool first = true;
  while (!s && !*matched) {
    HANDLE buf = NULLHANDLE;
    DWORD count = 0;
    WORD signal = 0;
    // The first read starts on the entry that ZCXFindByName positioned to, skipping nothing. Later
    // reads step one entry on from the last position, so that an entry is not handled twice.
    // Navigation by key match keeps the walk within the entries of this server.
    s = ZCXReadEntries(coll, &pos, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT_KEY_MATCH, first ? 0 : 1,
                       NAVIGATE_NEXT_KEY_MATCH, 4095, READ_MASK_NOTEID, &buf, nullptr, nullptr, &count,
                       &signal);
    first = false;
    if (s || !buf) break;
    const NOTEID* ids = static_cast<const NOTEID*>(OSLockObject(buf));
    for (DWORD i = 0; ids && i < count && !*matched && !s; ++i) {
      HANDLE note = NULLHANDLE;
      if (ZDBNoteOpen(hNab, ids[i], 0, &note)) break;  // a failed open ends the search
      // All three items must match, and a missing item counts as no match, so a document without
      // "Enabled" is passed over.
      if (ASCompareNoteItemToValue(note, "Destination", nextHop.c_str()) &&
          ASCompareNoteItemToValue(note, "Enabled", "1") &&
          ASCompareNoteItemToValue(note, "ConnectionType", "4")) {
        char dest[257];
        ZDBItemGetText(note, "Destination", dest, sizeof dest);
        if (ASstricmp(dest, nextHop.c_str()) == 0) {
          *matched = true;
          // A conversion failure goes into s, which ends both loops and reaches the caller as 3,
          // although *matched is already true.
          if (ASDecideNext(note, relayType, relayHost, domain) == AS_ERR_CONVERT) s = AS_ERR_CONVERT;
        }
      }
      ZDBNoteClose(note);
    }
    // Reached on each way out of the entry loop, so each batch is unlocked and freed before the
    // next read replaces the handle.
    OSUnlockObject(buf);
    OSMemFree(buf);
    if (!(signal & SIGNAL_MORE_TO_DO)) break;
  }
  ZCXCloseCollection(coll);
  return s;
}

}  // namespace

int ASCompareNoteItemToValue(HANDLE hNote, const char* item, const char* value) {
  // Without this test an absent item could pass as an empty text and match an empty value.
  if (!ZDBItemIsPresent(hNote, item, 0xFFFF)) return 0;
  char text[257];
  ZDBItemGetText(hNote, item, text, sizeof text);
  return ASstricmp(text, value ? value : "") == 0 ? 1 : 0;
}

STATUS ASDecideNext(HANDLE hNote, DWORD* relayType, char* relayHost, char* domain) {
  char phone[257] = "";
  ZDBItemGetText(hNote, "PhoneNumber", phone, sizeof phone);
  if (phone[0]) {
    *relayType = ASisIPAddress(phone) ? 1 : 2;
    ASPutOutText(relayHost, phone);
    if (domain && !domain[0]) OSCopyText(domain, AS_BUFSIZE, phone);
    return AS_SUCCESS;
  }
  *relayType = 0;
  // Without a "PhoneNumber" the mail is relayed to the domain itself, so the caller must have
  // decided one by now.
  if (!domain || !domain[0]) return AS_ERR_CONVERT;
  ASPutOutText(relayHost, domain);
  return AS_SUCCESS;
}

int ASSMTPServerLookup(const char* serverName, const char*, char* domain, char* type,
                       char* fullHostDomain) {
  // The order matters: NAMEGetTextItem below picks the items by their index here, 1 for Domain, 2
  // for Type and 3 for SMTPFullHostDomain.
  static const char* const kItems[] = {"ServerName", "Domain", "Type", "SMTPFullHostDomain"};
  HANDLE h = NULLHANDLE;
  if (NAMELookup(ASAddressBook(), "$Servers", serverName, 4, kItems, &h)) return 1;
  const void* lookup = h ? OSLockObject(h) : nullptr;
  DWORD n = lookup ? NAMEGetMatchCount(lookup) : 0;
  for (DWORD m = 0; m < n; ++m) {
    if (domain) NAMEGetTextItem(lookup, m, 1, 0, domain, 257);
    if (type) NAMEGetTextItem(lookup, m, 2, 0, type, 257);
    if (fullHostDomain) NAMEGetTextItem(lookup, m, 3, 0, fullHostDomain, 257);
  }
  if (h) {
    OSUnlockObject(h);
    OSMemFree(h);
  }
  return 0;
}

int ASSMTPPersonLookup(const char* name, const char* domainFilter, char* shortName,
                       char* fullName) {
  // Items are fetched by index: 0 FullName, 1 ShortName, 2 MailDomain. Reordering the list means
  // changing the calls below.
  static const char* const kItems[] = {"FullName", "ShortName", "MailDomain"};
  if (shortName) shortName[0] = 0;
  if (fullName) fullName[0] = 0;
  HANDLE h = NULLHANDLE;
  if (NAMELookup(ASAddressBook(), "$Users", name, 3, kItems, &h)) return 1;
  const void* lookup = h ? OSLockObject(h) : nullptr;
  DWORD n = lookup ? NAMEGetMatchCount(lookup) : 0;
  for (DWORD m = 0; m < n; ++m) {
    if (domainFilter) {
      char md[257] = "";
      NAMEGetTextItem(lookup, m, 2, 0, md, sizeof md);
      // Skips to the next match before any output is written, so a person of another mail domain
      // leaves no trace in the results.
      if (ASstricmp(md, domainFilter) != 0) continue;
    }
    if (fullName) NAMEGetTextItem(lookup, m, 0, 0, fullName, 257);
    if (shortName) {
      NAMEGetTextItem(lookup, m, 1, 0, shortName, 257);
      if (ASCurrentConfig().addrLookup) {
        WORD entries = NAMEGetItemEntries(lookup, m, 1);
        for (WORD e = 0; e < entries; ++e) {
          char sn[257];
          NAMEGetTextItem(lookup, m, 1, e, sn, sizeof sn);
          if (std::strchr(sn, '@')) {
            std::strcpy(shortName, sn);
            break;
          }
        }
      }
    }
    break;
  }
  if (h) {
    OSUnlockObject(h);
    OSMemFree(h);
  }
  return 0;
}

STATUS ASOutbSplitAddress(const char* recipient, char* name, char* domain, bool* usedRFC822) {
  name[0] = domain[0] = 0;
  if (usedRFC822) *usedRFC822 = false;
  // The length is checked before anything is copied, because the work buffers below have a fixed
  // size.
  if (!recipient || std::strlen(recipient) > static_cast<size_t>(AS_MAXTEXT)) return AS_ERR_CONVERT;
  char a[AS_BUFSIZE], b[AS_BUFSIZE], work[AS_BUFSIZE];
  ASFixupSMTP(recipient, a);
  ASUnquoteAddress(a, b);
  ASKill822Comment(b, work);
  if (ASIs822Address(work)) {
    if (usedRFC822) *usedRFC822 = true;
    // The parser leaves its parts in the shared szLocalPart and szDomain, which the next parse
    // overwrites, so they are copied out at once.
    if (ASParse822Address(work)) return AS_ERR_CONVERT;
    OSCopyText(name, AS_BUFSIZE, szLocalPart);
    OSCopyText(domain, AS_BUFSIZE, szDomain);
    return AS_SUCCESS;
  }
  return MailParseAddress(work, name, AS_BUFSIZE, domain, 289);
}

// `domain` carries the state from stage to stage. After the next-hop search it is either final or
// empty; an empty one may be filled from the server's address-book entry, then from the connection
// document. The stages therefore cannot be reordered, and a domain still empty at the end is a
// failure.
STATUS ASRouteSMTPOutbRecipient(HANDLE hRouting, HANDLE hNab, const char* routingArg,
                                const char* recipient, DWORD* hopType, char* nextHopServer,
                                char* mailFileOrHop, char* forwardAddr, char* errorText,
                                DWORD* retDword, char* internetAddr, char* optionalOut,
                                DWORD* isServer, DWORD* relayType, char* relayHost,
                                WORD* coreStatus) {
  const ASSMTPConfig& cfg = ASCurrentConfig();
  if (hopType) *hopType = 0;
  ASPutOutText(nextHopServer, "");
  ASPutOutText(mailFileOrHop, "");
  ASPutOutText(forwardAddr, "");
  ASPutOutText(errorText, "");
  if (retDword) *retDword = 0;
  if (internetAddr) internetAddr[0] = 0;
  if (optionalOut) optionalOut[0] = 0;
  if (isServer) *isServer = 0;
  if (relayType) *relayType = 0;
  ASPutOutText(relayHost, "");
  if (coreStatus) *coreStatus = 0;
  szLocalPart[0] = szDomain[0] = 0;
  if (!recipient || std::strlen(recipient) >= static_cast<size_t>(AS_BUFSIZE)) return AS_ERR_CONVERT;

  char name[AS_BUFSIZE], domain[AS_BUFSIZE];
  bool rfc822 = false;
  if (STATUS s = ASOutbSplitAddress(recipient, name, domain, &rfc822)) return s;
  if (!rfc822) {
    // Strip the own domain and foreign SMTP domains (complete product domains).
    int complete = 0;
    // Each round removes one outer domain. If Own is a complete product domain, "Jo Doe@West@Own"
    // is first split into "Jo Doe@West" and Own, then into "Jo Doe" and West. The loop stops at an
    // empty domain or one that is not complete in the tree.
    while (domain[0] && productDomain(domain, &complete) && complete) {
      // The name is copied because MailParseAddress writes its result into the same buffer.
      std::string inner = name;
      if (STATUS s = MailParseAddress(inner.c_str(), name, AS_BUFSIZE, domain, 289)) return s;
    }
  }

  // Next hop.
  std::string local = name;
  bool decided = false;
  STATUS hop;
  if (!domain[0]) {
    hop = ASMailFindNextHopToRecipient(hRouting, routingArg, name, hopType, nextHopServer, mailFileOrHop,
                                       forwardAddr, errorText, retDword);
  } else {
    char detail[MAIL_TEXT_SIZE];
    // This search has no hop type output, so *hopType keeps the 0 set above.
    hop = MailFindNextHopToDomain(hRouting, cfg.domain, domain, nextHopServer, mailFileOrHop, retDword,
                                  detail);
    if (ASIsAnyInternet(domain)) {
      decided = true;
    } else if (!cfg.expandDomains) {
      // The product domain moves into the local part. With '_' for blanks and '%' as separator,
      // "Jo Doe" in "Acme West" becomes "Jo_Doe%Acme_West". Emptying `domain` leaves the Internet
      // domain to the next-hop server.
      local += "@";
      local += domain;
      ASReplaceCharWithChar(local.data(), ' ', cfg.spaceReplChar);
      ASReplaceCharWithChar(local.data(), '@', cfg.sepChar);
      domain[0] = 0;
    } else {
      // With expansion on, domain Sales and first suffix example.com give Sales.example.com, and
      // the server entry is not consulted for it.
      std::string d = std::string(domain) + "." + suffix0();
      if (!OSCopyText(domain, AS_BUFSIZE, d.c_str())) return AS_ERR_CONVERT;
      decided = true;
    }
  }
  if (hop) {
    if (coreStatus) *coreStatus = hop;
    return AS_ERR_CONVERT;
  }

  // The next-hop server in the address book decides an undecided domain.
  bool found = false;
  if (findInServerView(hNab, nextHopServer, &found)) return AS_ERR_VIEW;
  if (isServer) *isServer = found ? 1 : 0;
  if (found && !decided) {
    char srvDomain[257] = "", type[257] = "", fullHost[257] = "";
    ASSMTPServerLookup(nextHopServer, nullptr, srvDomain, type, fullHost);
    int complete = 0;
    std::string d;
    // A next hop in the own domain, or in a product domain that is not complete, is addressed by
    // the first suffix; otherwise the server's own full host domain is used.
    if (ASstricmp(srvDomain, cfg.domain) == 0)
      d = suffix0();
    else if (productDomain(srvDomain, &complete) && !complete)
      d = suffix0();
    else
      d = fullHost;
    OSCopyText(domain, AS_BUFSIZE, d.c_str());
  }

  // The connection document towards the next hop gives the relay host.
  bool matched = false;
  STATUS s = searchConnections(hNab, nextHopServer, relayType, relayHost, domain, &matched);
  if (s == AS_ERR_CONVERT) return AS_ERR_CONVERT;
  if (s) return AS_ERR_VIEW;

  if (!domain[0]) return AS_ERR_CONVERT;
  std::string replaced(local.size() + 1, 0);
  ASReplaceSpaceExceptQuoted(local.c_str(), cfg.spaceReplChar, replaced.data());
  std::string result = replaced.c_str();
  // An "@" still in the local part becomes the separator, so that the one appended next divides
  // name and domain.
  ASReplaceCharWithChar(result.data(), '@', cfg.sepChar);
  result += "@";
  result += domain;
  if (!internetAddr || !OSCopyText(internetAddr, AS_BUFSIZE, result.c_str())) {
    if (internetAddr) internetAddr[0] = 0;
    return AS_ERR_CONVERT;
  }
  if (!ASIsLegalSMTP(internetAddr)) return AS_ERR_CONVERT;
  return AS_SUCCESS;
}

STATUS ASSMTPOutbNon(const char* nameIn, const char* product, DWORD phrase, char* out) {
  const ASSMTPConfig& cfg = ASCurrentConfig();
  if (!nameIn || !out || !nameIn[0] || std::strlen(nameIn) > static_cast<size_t>(AS_MAXTEXT)) return AS_ERR_CONVERT;
  out[0] = 0;

  char a[AS_BUFSIZE], b[AS_BUFSIZE * 2];
  ASUnquoteAddress(nameIn, a);
  std::string work = a;
  // The product domain goes last because the parser splits at the last "@", which makes it the
  // outermost domain.
  if (product && product[0]) {
    work += "@";
    work += product;
  }
  if (work.size() > static_cast<size_t>(AS_MAXTEXT)) return AS_ERR_CONVERT;
  ASFixupSMTP(work.c_str(), b);
  work = b;

  std::string masked = maskComments(work);
  size_t at = masked.find('@');
  if (at != std::string::npos) {
    size_t next = masked.find('@', at + 1);
    std::string d = trimmed(killComments(work.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1)));
    int complete = 0;
    if (!productDomain(d, &complete) && ASIsAnyInternet(d.c_str())) {
      // Already an Internet address.
      std::string addr = trimmed(next == std::string::npos ? work : work.substr(0, next));
      std::string result;
      if (commentsOf(addr.substr(0, maskComments(addr).find('@'))).size()) {
        result = addr;
      } else if (ASIs822Address(addr.c_str())) {
        if (ASParse822Address(addr.c_str()) || !ASIsLegalSMTP(szLocalPart) || !ASIsLegalSMTP(szDomain))
          return AS_ERR_CONVERT;
        result = addr;
      } else {
        std::string comments = commentsOf(addr);
        std::string bare = killComments(addr);
        std::string replaced(bare.size() + 1, 0);
        ASReplaceSpaceExceptQuoted(bare.c_str(), cfg.spaceReplChar, replaced.data());
        result = replaced.c_str();
        if (!comments.empty()) result += " " + comments;
      }
      if (!legalWithCommentsBlanked(result) || !OSCopyText(out, AS_BUFSIZE, result.c_str())) {
        out[0] = 0;
        return AS_ERR_CONVERT;
      }
      return AS_SUCCESS;
    }
  } else {
    work = masked;  // comments blanked out
  }

  // Walk the domain path, outermost domain first.
  STATUS status = 0;
  std::string collected, lookupDomain;
  DWORD mode = 0;
  bool unknown = false;
  std::string cur = work;
  std::string bareName = trimmed(cur);
  // Each pass takes the outermost domain off `cur`; when none is left, bareName holds the plain
  // name. The bound limits the walk to 64 passes.
  for (int guard = 0; guard < 64; ++guard) {
    char nm[AS_BUFSIZE], dm[AS_BUFSIZE];
    status = MailParseAddress(cur.c_str(), nm, AS_BUFSIZE, dm, AS_BUFSIZE);
    if (status) return status;
    bareName = nm;
    if (!dm[0]) break;
    cur = nm;
    std::string d = trimmed(killComments(dm));
    int complete = 0;
    ASDomainNode* node = productDomain(d, &complete);
    // Until the first unknown domain, the configured mode applies and lookupDomain follows the
    // innermost product domain seen. An unknown domain switches to mode 2 for the rest of the
    // walk, so it and the domains further in are all kept.
    if (!unknown) {
      if (node) {
        mode = cfg.domainIncludedMode;
        lookupDomain = d;
      } else {
        mode = 2;
        unknown = true;
      }
    }
    if (node && node->alias) {
      // `cur` has already moved inward, so skipping here loses only this level and the walk goes
      // on.
      if (!node->alias[0]) continue;  // an empty alias drops the domain
      d = node->alias;
    }
    // Mode 1 keeps just the innermost domain, mode 2 the whole path. For "Jo@West@Acme" with
    // separator '%', mode 1 ends with "%West" and mode 2 with "%West%Acme"; mode 0 collects
    // nothing.
    if (mode == 1)
      collected = std::string(1, cfg.sepChar) + d;
    else if (mode == 2)
      collected = std::string(1, cfg.sepChar) + d + collected;
  }

  // Phrase: the common name.
  std::string phraseText;
  if (phrase || cfg.localPartMode == 0 || cfg.localPartMode == 1) {
    DN_COMPONENTS dn;
    status = DNParse(bareName.c_str(), &dn);
    phraseText = (status == 0 && dn.Hierarchical && dn.CN[0]) ? dn.CN : bareName;
    // A name the parser rejects as malformed is still usable: the whole text serves as the phrase.
    // Other parse errors are returned.
    if (status == ERR_DN_BAD_NAME) status = 0, phraseText = bareName;
    if (status) return status;
  }

  std::string lookupIn = lookupDomain.empty() ? cfg.domain : lookupDomain;
  char shortName[257] = "", fullName[257] = "";
  bool looked = false;
  auto lookup = [&]() {
    // The look-up runs at most once, though both the address look-up and local part mode 1 may ask
    // for it. A failure leaves 1 in `status`, which is returned with the finished address.
    if (!looked) status = static_cast<STATUS>(ASSMTPPersonLookup(bareName.c_str(), lookupIn.c_str(), shortName, fullName));
    looked = true;
  };
  // A short name that holds "@" is taken as the complete address, replacing local part, domains
  // and phrase alike.
  auto wholeResult = [&](const char* sn) -> STATUS {
    if (!ASIsLegalSMTP(sn) || !OSCopyText(out, AS_BUFSIZE, sn)) {
      out[0] = 0;
      return AS_ERR_CONVERT;
    }
    return status;
  };
  if (cfg.addrLookup) {
    lookup();
    if (std::strchr(shortName, '@')) return wholeResult(shortName);
  }

  std::string local;
  bool fromShort = false;
  if (cfg.localPartMode == 0) {
    local = phraseText;
  } else if (cfg.localPartMode == 1) {
    lookup();
    if (std::strchr(shortName, '@')) return wholeResult(shortName);
    if (shortName[0]) {
      local = shortName;
      fromShort = true;
    } else {
      local = phraseText;
    }
  } else {
    local = bareName;
  }
  // A canonical name such as "CN=Jo Doe/O=Acme" is shortened to "Jo Doe/Acme". A short name from
  // the address book is used as it stands.
  if (!fromShort && ASIsTavornCanonicalName(local.c_str(), 0)) {
    char abbr[AS_BUFSIZE];
    if (STATUS s = DNAbbreviate(local.c_str(), abbr, sizeof abbr)) return s == ERR_DN_TOO_LONG ? AS_ERR_CONVERT : s;
    local = abbr;
  }

  std::string comments;
  // Comments are removed before blanks are replaced and put back behind the finished address,
  // after the legality check.
  if (!commentsOf(local).empty()) {
    comments = commentsOf(local);
    local = killComments(local);
  }
  ASReplaceCharWithChar(local.data(), ' ', cfg.spaceReplChar);
  ASReplaceCharWithChar(collected.data(), ' ', '_');

  std::string s0 = suffix0();
  if (s0.empty()) return AS_ERR_CONVERT;  // no Internet domain to put behind the name
  std::string addr;
  if (!cfg.domainInLocalPart) {
    ASReplaceCharWithChar(collected.data(), '%', '.');
    addr = collected.empty() ? local + "@" + s0 : local + "@" + collected.substr(1) + "." + s0;
  } else {
    addr = local + collected + "@" + s0;
  }
  std::string result = phrase ? "\"" + quotePhrase(phraseText) + "\"<" + addr + ">" : addr;
  if (!legalWithCommentsBlanked(result)) return AS_ERR_CONVERT;
  if (!comments.empty()) result += " " + comments;
  if (!OSCopyText(out, AS_BUFSIZE, result.c_str())) {
    out[0] = 0;
    return AS_ERR_CONVERT;  // longer than the 1023 characters a result may hold
  }
  return status;
}

STATUS ASRouteSMTPOutbOriginator(const char* name, const char* productDomain, const char*,
                                 char* out) {
  // The fixed 0 keeps the phrase off whatever phraseForm says, since an SMTP envelope takes a bare
  // address.
  return ASSMTPOutbNon(name, productDomain, 0, out);
}

STATUS ASHeadSMTPOutbOriginator(const char* name, const char* productDomain, int, char* out) {
  // phraseForm is read at each call and passed on as the phrase switch; 0 gives the bare address
  // here too.
  return ASSMTPOutbNon(name, productDomain, ASCurrentConfig().phraseForm, out);
}

STATUS ASRouteSMTPOutbNonResponsible(const char* name, const char* productDomain, char* out) {
  return ASSMTPOutbNon(name, productDomain, ASCurrentConfig().phraseForm, out);
}
