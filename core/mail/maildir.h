// The address book as mail routing sees it: a snapshot of the Server,
// Domain, Person and Connection documents of "names.zdb" (documents are
// told apart by their "Form" item), and the person and server look-ups
// over it.
//
// Rules (deterministic, case-insensitive throughout):
// - A person is found by any "FullName" entry in its stored, abbreviated,
//   canonical or common-name form, by a "ShortName" entry or by its
//   "InternetAddress"; a name that finds two different people is ambiguous.
// - A server is found by "ServerName" in stored, abbreviated or canonical
//   form.
#pragma once

#include <string>
#include <vector>

#include "tavorn_types.h"

struct MailPersonDoc {
  std::vector<std::string> fullNames;   // first entry: the canonical name
  std::vector<std::string> shortNames;
  std::string internetAddress;
  std::string mailServer;
  std::string mailFile;
  std::string mailDomain;
  std::string forwardingAddress;
};

struct MailServerDoc {
  std::string serverName;
  std::string domain;
  std::string fullHostDomain;
  std::string type;
};

struct MailDomainDoc {
  std::string domainName;
  std::string domainType;           // "GlobalDomain", "ForeignSMTPDomain", "AdjacentDomain", ...
  std::string foreignDomainMailServer;
  std::string mailFile;
  std::string nextDomainServer;     // server through which a Tavorn domain is reached
};

struct MailDirectory {
  std::vector<MailPersonDoc> persons;
  std::vector<MailServerDoc> servers;
  std::vector<MailDomainDoc> domains;
};

// Reads the snapshot from an open address book.
STATUS MailDirectoryLoad(HANDLE hNab, MailDirectory& dir);

// Names compare equal ignoring ASCII case and surrounding blanks, also
// between canonical and abbreviated forms of hierarchical names.
bool MailNamesEqual(const std::string& a, const std::string& b);

// The person a name finds: 0 and *found, ERR_MAIL_USER_NOT_FOUND or
// ERR_MAIL_AMBIGUOUS_NAME.
STATUS MailDirectoryFindPerson(const MailDirectory& dir, const std::string& name,
                               const MailPersonDoc** found);
const MailServerDoc* MailDirectoryFindServer(const MailDirectory& dir, const std::string& name);
const MailDomainDoc* MailDirectoryFindDomain(const MailDirectory& dir, const std::string& name);
// The first foreign SMTP domain document served by a mail server.
const MailDomainDoc* MailDirectoryForeignSMTPDomain(const MailDirectory& dir);
