// The address book "names.zdb" of a fresh data directory: this server's
// Server document with every SMTP item at its default, the global Domain
// document, a foreign SMTP domain served by this server, a connection
// document of type "4", a few people, and the views the relay reads.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "config_defaults.h"
#include "ossettings.h"
#include "osprog.h"
#include "osstatus.h"
#include "seed_util.h"
#include "strtable.h"

namespace seed {

namespace {

// The charset plug-ins every task loads, in the order they are asked: with
// no language listed only US-ASCII is known, so outbound text and names
// beyond ASCII would leave as "?" and inbound ISO-2022-KR (which only its
// plug-in knows) would be stored as raw escape bytes.
const std::vector<std::string> kSeedLanguages = {"lt", "jp", "kr", "tw", "cn", "un"};

// Display text number `position` of a keyword table of the string table
// (texts separated by '*'); "" when the table has no such text.
std::string DisplayText(STATUS table, std::size_t position) {
  char buf[512] = "";
  OSLoadString(NULLHANDLE, table, buf, sizeof buf);
  std::string all = buf;
  std::size_t start = 0;
  for (std::size_t i = 0; i < position; ++i) {
    start = all.find('*', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return all.substr(start, all.find('*', start) - start);
}

// "CN=alpha/O=Local" -> "alpha"; a flat name stays as it is.
std::string CommonName(const std::string& name) {
  std::string cn = name;
  if (cn.rfind("CN=", 0) == 0 || cn.rfind("cn=", 0) == 0) cn = cn.substr(3);
  return cn.substr(0, cn.find('/'));
}

// "CN=Alice Admin/O=Local" -> "Alice Admin/Local".
std::string Abbreviate(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::size_t eq = part.find('=');
    if (eq != std::string::npos) part = part.substr(eq + 1);
    if (!out.empty()) out += '/';
    out += part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Writes each item at its default, in the form its document holds it.
template <std::size_t N>
void WriteDefaults(Doc& d, const ConfigDefault (&defaults)[N]) {
  for (const ConfigDefault& c : defaults) {
    switch (c.form) {
      case ConfigDefaultForm::kNumber: d.Number(c.item, static_cast<double>(c.value)); break;
      case ConfigDefaultForm::kKeyword: d.Text(c.item, std::to_string(c.value)); break;
      case ConfigDefaultForm::kChar: d.Text(c.item, std::string(1, static_cast<char>(c.value))); break;
      case ConfigDefaultForm::kDisplay: {
        std::string text = DisplayText(c.display, static_cast<std::size_t>(c.value));
        if (!text.empty()) d.Text(c.item, text);
        break;
      }
    }
  }
}

}  // namespace

STATUS SeedAddressBook(const std::string& dir) {
  char server[256] = "";
  SECKFMGetUserName(server);
  char domain[256] = "";
  if (!OSSettingText(OS_SET_DOMAIN, domain, sizeof domain) || !domain[0]) std::strcpy(domain, "Local");
  const std::string serverName = server;
  const std::string internet = "mailrelay.test";
  const std::string fullHost = Lower(CommonName(serverName)) + "." + internet;

  HANDLE db;
  STATUS s = CreateDb("names.zdb", "Address Book", &db);
  if (s != NOERROR) return s;
  struct Closer {
    HANDLE db;
    ~Closer() { ZDBDbClose(db); }
  } closer{db};

  NOTEID existing;
  if (ZCXFindDesignNote(db, "$Servers", NOTE_CLASS_VIEW, &existing) == NOERROR) return NOERROR;  // seeded before

  // Views: "$X" and "(X)" forms are the same view under two names.
  const struct {
    const char* names;
    const char* formula;
    std::initializer_list<const char*> keys;
  } views[] = {
      {"$Servers", "Form = \"Server\"", {"ServerName"}},
      {"($Servers)", "Form = \"Server\"", {"ServerName"}},
      {"$Domains", "Form = \"Domain\"", {"DomainName"}},
      {"($Domains)", "Form = \"Domain\"", {"DomainName"}},
      {"$Connections", "Form = \"Connection\"", {"Source"}},
      {"$Users", "Form = \"Person\"", {"FullName", "ShortName", "InternetAddress"}},
  };
  for (auto& v : views)
    if ((s = AddView(db, v.names, v.formula, v.keys)) != NOERROR) return s;
  for (const char* form : {"Server", "Domain", "Connection", "Person"})
    if ((s = AddForm(db, form, false)) != NOERROR) return s;

  // The people; the first is the relay's administrator.
  const struct {
    const char* common;
    const char* shortName;
  } people[] = {{"Alice Admin", "alice"}, {"Bob User", "bob"}, {"Carol Tester", "carol"}};
  std::string admin;
  for (auto& p : people) {
    std::string canonical = std::string("CN=") + p.common + "/O=" + domain;
    if (admin.empty()) admin = canonical;
    Doc d(db);
    d.Text("Form", "Person")
        .List("FullName", {canonical, Abbreviate(canonical), p.common})
        .List("ShortName", {p.shortName})
        .Text("InternetAddress", std::string(p.shortName) + "@" + fullHost)
        .Text("MailServer", serverName)
        .Text("MailFile", std::string("mail/") + p.shortName + ".zdb")
        .Text("MailDomain", domain);
    if ((s = d.Save()) != NOERROR) return s;
  }

  // This server, every SMTP item at its default.
  {
    Doc d(db);
    TIMEDATE noTime{{0, 0}};
    d.Text("Form", "Server")
        .Text("Type", "Server")
        .Text("ServerName", serverName)
        .Text("Domain", domain)
        .Text("SMTPGlobalDomain", "GlobalDomain")
        .Text("SMTPFullHostDomain", fullHost)
        .List("SMTPAdministrator", {admin})
        .List("SMTPLanguageParam", kSeedLanguages)
        .Text("SMTPWork", dir)
        .Time("SMTPDailyHKAt", noTime);
    WriteDefaults(d, kServerDefaults);
    if ((s = d.Save()) != NOERROR) return s;
  }

  // The global Domain document.
  {
    Doc d(db);
    d.Text("Form", "Domain")
        .Text("DomainType", "GlobalDomain")
        .Text("DomainName", "GlobalDomain")
        .List("OtherDomainName", {"GlobalDomain"})
        .List("TavornDomainList", {domain})
        .Text("DomainSeparatorChar", "%")
        .List("SMTPDomainSuffixes", {internet});
    WriteDefaults(d, kDomainDefaults);
    if ((s = d.Save()) != NOERROR) return s;
  }

  // The Internet as a foreign SMTP domain served by this server.
  {
    Doc d(db);
    d.Text("Form", "Domain")
        .Text("DomainType", "ForeignSMTPDomain")
        .Text("DomainName", "Internet")
        .Text("ForeignDomainMailServer", serverName)
        .Text("MailFile", "smtp.box");
    if ((s = d.Save()) != NOERROR) return s;
  }

  // This server reaches the Internet itself: an SMTP connection (type "4")
  // without a relay host.
  {
    Doc d(db);
    d.Text("Form", "Connection")
        .Text("Source", serverName)
        .Text("Destination", serverName)
        .Text("ConnectionType", "4")
        .Text("Enabled", "1")
        .Text("PhoneNumber", "");
    if ((s = d.Save()) != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace seed
