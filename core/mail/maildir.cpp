// Snapshot of the address book for mail routing, and look-ups over it.
#include "maildir.h"

#include <cstring>

#include "dname.h"
#include "mailstatus.h"
#include "ostext.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace {

// Reads the address book once through a search callback into plain vectors, which the look-ups
// then scan from front to back without touching the database. Records keep the order of the
// search, so where a look-up takes the first match, the least recently modified document wins. The
// pointers handed out point into those vectors and hold only until the directory is changed,
// reloaded or destroyed.
constexpr WORD kItemSize = 1024;

std::string item(HANDLE note, const char* name) {
  char buf[kItemSize];
  ZDBItemGetText(note, name, buf, sizeof buf);
  return buf;
}

// Empty entries are left out, so an empty result means no usable entry; loadOne relies on this to
// drop persons without a full name.
std::vector<std::string> list(HANDLE note, const char* name) {
  std::vector<std::string> out;
  WORD n = ZDBItemGetTextListEntries(note, name);
  for (WORD i = 0; i < n; ++i) {
    char buf[kItemSize];
    ZDBItemGetTextListEntry(note, name, i, buf, sizeof buf);
    if (buf[0]) out.emplace_back(buf);
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Text that cannot be canonicalised, for instance because the result exceeds 1023 characters, is
// returned as it stands.
std::string canonical(const std::string& s) {
  char buf[1024];
  return DNCanonicalize(s.c_str(), buf, sizeof buf) == NOERROR ? std::string(buf) : s;
}

// For a flat name this is the whole text; for a name without a CN, such as "O=c", it is empty.
std::string commonName(const std::string& s) {
  DN_COMPONENTS dn;
  return DNParse(s.c_str(), &dn) == NOERROR ? std::string(dn.CN) : s;
}

struct LoadState {
  HANDLE db;
  MailDirectory* dir;
  STATUS failure;
};

// A non-zero status would end the search, so a note that cannot be opened is passed over and the
// rest still load.
STATUS loadOne(void* param, const SEARCH_MATCH* match) {
  auto* st = static_cast<LoadState*>(param);
  HANDLE note = NULLHANDLE;
  if (ZDBNoteOpen(st->db, match->NoteID, 0, &note) != NOERROR) return NOERROR;  // gone meanwhile
  std::string form = item(note, "Form");
  if (OSEqualNoCase(form, "Person")) {
    MailPersonDoc p;
    p.fullNames = list(note, "FullName");
    p.shortNames = list(note, "ShortName");
    p.internetAddress = item(note, "InternetAddress");
    p.mailServer = item(note, "MailServer");
    p.mailFile = item(note, "MailFile");
    p.mailDomain = item(note, "MailDomain");
    p.forwardingAddress = item(note, "ForwardingAddress");
    if (!p.fullNames.empty()) st->dir->persons.push_back(std::move(p));
  } else if (OSEqualNoCase(form, "Server")) {
    // The values fill the struct by position, so they must stay in the order in which its fields
    // are declared.
    MailServerDoc s{item(note, "ServerName"), item(note, "Domain"), item(note, "SMTPFullHostDomain"),
                    item(note, "Type")};
    if (!s.serverName.empty()) st->dir->servers.push_back(std::move(s));
  } else if (OSEqualNoCase(form, "Domain")) {
    MailDomainDoc d{item(note, "DomainName"), item(note, "DomainType"),
                    item(note, "ForeignDomainMailServer"), item(note, "MailFile"),
                    item(note, "NextDomainServer")};
    // Kept even without a domain name, because MailDirectoryForeignSMTPDomain selects by mail
    // server and not by name.
    st->dir->domains.push_back(std::move(d));
  }
  ZDBNoteClose(note);
  return NOERROR;
}

}  // namespace

STATUS MailDirectoryLoad(HANDLE hNab, MailDirectory& dir) {
  MailRegisterStatusTexts();
  dir = MailDirectory{};
  LoadState st{hNab, &dir, NOERROR};
  STATUS s = ZDBSearch(hNab, NULLHANDLE, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr,
                       loadOne, &st, nullptr);
  return s ? s : st.failure;
}

// Blank names equal nothing, not even each other. "a/b/c" equals "cn=A/ou=B/o=C" through the
// canonical forms, but a flat "a" does not equal "a/b/c".
bool MailNamesEqual(const std::string& a, const std::string& b) {
  std::string x = trim(a), y = trim(b);
  if (x.empty() || y.empty()) return false;
  return OSEqualNoCase(x, y) || OSEqualNoCase(canonical(x), canonical(y));
}

STATUS MailDirectoryFindPerson(const MailDirectory& dir, const std::string& name,
                               const MailPersonDoc** found) {
  *found = nullptr;
  std::string want = trim(name);
  if (want.empty()) return ERR_MAIL_USER_NOT_FOUND;
  for (const MailPersonDoc& p : dir.persons) {
    bool match = false;
    // The common name is tried as well, so "a" finds the person stored as "CN=a/OU=b/O=c".
    for (const std::string& f : p.fullNames)
      if (MailNamesEqual(f, want) || OSEqualNoCase(commonName(f), want)) match = true;
    for (const std::string& s : p.shortNames)
      if (OSEqualNoCase(trim(s), want)) match = true;
    if (!p.internetAddress.empty() && OSEqualNoCase(trim(p.internetAddress), want)) match = true;
    if (!match) continue;
    // No kind of match outranks another: if "a" is one person's short name and another's common
    // name, the result is ambiguous.
    if (*found && *found != &p) {
      *found = nullptr;
      return ERR_MAIL_AMBIGUOUS_NAME;
    }
    *found = &p;
  }
  return *found ? NOERROR : ERR_MAIL_USER_NOT_FOUND;
}

const MailServerDoc* MailDirectoryFindServer(const MailDirectory& dir, const std::string& name) {
  for (const MailServerDoc& s : dir.servers)
    if (MailNamesEqual(s.serverName, name)) return &s;
  return nullptr;
}

// Domain names compare as plain text, without the canonical forms used for servers.
const MailDomainDoc* MailDirectoryFindDomain(const MailDirectory& dir, const std::string& name) {
  for (const MailDomainDoc& d : dir.domains)
    if (!d.domainName.empty() && OSEqualNoCase(trim(d.domainName), trim(name))) return &d;
  return nullptr;
}

// The choice rests on a non-empty foreignDomainMailServer alone; domainType plays no part.
const MailDomainDoc* MailDirectoryForeignSMTPDomain(const MailDirectory& dir) {
  for (const MailDomainDoc& d : dir.domains)
    if (!d.foreignDomainMailServer.empty()) return &d;
  return nullptr;
}
