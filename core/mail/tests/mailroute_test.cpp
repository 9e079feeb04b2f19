// Distinguished names, the mail-address parser, and routing tables and
// name look-ups over an address-book fixture.
#include <gtest/gtest.h>

#include <string>

#include "dname.h"
#include "mailaddr.h"
#include "mailroute.h"
#include "mailstatus.h"
#include "nab_fixture.h"

namespace {

// Each input goes through both functions. The first part of a slashed name becomes CN, the last O
// and those between OU, so "a/b" has no OU. A name without a slash stays flat in both forms.
// Labels are matched in either case and come out in capitals, while the values keep their
// spelling.
TEST(DN, CanonicalizeAndAbbreviate) {
  struct {
    const char* in;
    const char* canonical;
    const char* abbreviated;
  } cases[] = {
      {"flat name", "flat name", "flat name"},
      {"a/b/c", "CN=a/OU=b/O=c", "a/b/c"},
      {"a/b", "CN=a/O=b", "a/b"},
      {"John Smith/Sales/East/Acme", "CN=John Smith/OU=Sales/OU=East/O=Acme", "John Smith/Sales/East/Acme"},
      {"CN=a/OU=b/O=c", "CN=a/OU=b/O=c", "a/b/c"},
      {"cn=a/o=c", "CN=a/O=c", "a/c"},
  };
  for (auto& c : cases) {
    char out[256];
    ASSERT_EQ(DNCanonicalize(c.in, out, sizeof out), NOERROR) << c.in;
    EXPECT_STREQ(out, c.canonical) << c.in;
    ASSERT_EQ(DNAbbreviate(c.in, out, sizeof out), NOERROR) << c.in;
    EXPECT_STREQ(out, c.abbreviated) << c.in;
  }
  // The same structure serves both parses, so the second must also clear Hierarchical, which the
  // first left true.
  DN_COMPONENTS dn;
  ASSERT_EQ(DNParse("CN=John Smith/OU=Sales/O=Acme", &dn), NOERROR);
  EXPECT_STREQ(dn.CN, "John Smith");
  EXPECT_STREQ(dn.OU[0], "Sales");
  EXPECT_STREQ(dn.O, "Acme");
  EXPECT_TRUE(dn.Hierarchical);
  ASSERT_EQ(DNParse("plain", &dn), NOERROR);
  EXPECT_STREQ(dn.CN, "plain");
  EXPECT_FALSE(dn.Hierarchical);
}

// A result that does not fit is refused, never written past the buffer.
TEST(DN, ResultsAreBounded) {
  // These 1022 characters would fit the buffer as they stand. The canonical form adds "CN=" and
  // "O=", which makes 1027 characters and a terminator, 1028 bytes against 1024.
  std::string longName = std::string(1020, 'x') + "/y";
  char out[1024];
  EXPECT_EQ(DNCanonicalize(longName.c_str(), out, sizeof out), ERR_DN_TOO_LONG);
  // A refused call leaves an empty string, not a truncated name that could pass for a real one.
  EXPECT_STREQ(out, "");
  // One byte short: "abcd" needs five bytes with its terminator.
  char small[4];
  EXPECT_EQ(DNAbbreviate("abcd", small, sizeof small), ERR_DN_TOO_LONG);
  DN_COMPONENTS dn;
  EXPECT_EQ(DNParse((std::string(1100, 'c') + "/o").c_str(), &dn), ERR_DN_TOO_LONG);
}

TEST(MailAddr, SplitsAtTheLastAtSign) {
  char name[64], domain[64], server[64];
  // Only the last at sign separates, so an earlier one stays in the name.
  ASSERT_EQ(MailParseAddress("a@b@c", name, sizeof name, domain, sizeof domain), NOERROR);
  EXPECT_STREQ(name, "a@b");
  EXPECT_STREQ(domain, "c");
  // Blanks at the ends of both parts are trimmed, but those around the slash inside the name are
  // kept.
  ASSERT_EQ(MailParseAddress(" John Smith / Acme @ ACME ", name, sizeof name, domain, sizeof domain), NOERROR);
  EXPECT_STREQ(name, "John Smith / Acme");
  EXPECT_STREQ(domain, "ACME");
  // An address without a domain is accepted. The buffer still holds "ACME" from the call before,
  // so the empty result must be written.
  ASSERT_EQ(MailParseAddress("nodomain", name, sizeof name, domain, sizeof domain), NOERROR);
  EXPECT_STREQ(domain, "");
  // The name part is required, even when a domain is given.
  EXPECT_EQ(MailParseAddress("@x", name, sizeof name, domain, sizeof domain), ERR_MAIL_ADDR_EMPTY);
  EXPECT_EQ(MailParseAddress(std::string(100, 'n').c_str(), name, sizeof name, domain, sizeof domain),
            ERR_MAIL_ADDR_TOO_LONG);
  ASSERT_EQ(MailSplitDomainPath("DOM:CN=Srv/O=X", domain, sizeof domain, server, sizeof server), NOERROR);
  EXPECT_STREQ(domain, "DOM");
  EXPECT_STREQ(server, "CN=Srv/O=X");
}

// Gives each test freshly loaded routing tables over the address book and releases them before the
// base fixture is torn down, the reverse of the set-up order.
class MailRouting : public nabfixture::NabFixture {
 protected:
  void SetUp() override {
    NabFixture::SetUp();
    // The server name is passed in capitals on purpose: tests that expect "CN=RELAY/O=ACME" look
    // for this very spelling, while "CN=Relay/O=Acme" is the spelling expected of routed hops.
    ASSERT_EQ(MailLoadRoutingTables(db_, "CN=RELAY/O=ACME", "ACME", "test", 0, 0, &tables_), NOERROR);
  }
  void TearDown() override {
    MailUnloadRoutingTables(tables_);
    NabFixture::TearDown();
  }
  // Needs an initial value because TearDown still runs, and passes it on, when the assertion in
  // SetUp fails.
  HANDLE tables_ = NULLHANDLE;
};

// One table covers the outcomes of a recipient look-up. Short name, full name and labelled name in
// any case must lead to the same mail file. The rows with an at sign show the domain deciding
// first: the own domain leads back to the local file, another domain or a named server gives a
// transfer.
TEST_F(MailRouting, RecipientHops) {
  struct {
    const char* name;
    STATUS status;
    DWORD hop;
    const char* server;
    const char* fileOrHop;
    const char* forward;
  } cases[] = {
      {"jsmith", 0, MAIL_HOP_LOCAL, "", "mail/jsmith.nsf", ""},
      {"John Smith/Acme", 0, MAIL_HOP_LOCAL, "", "mail/jsmith.nsf", ""},
      {"cn=john smith/o=acme", 0, MAIL_HOP_LOCAL, "", "mail/jsmith.nsf", ""},
      {"JOHN.SMITH@ACME.COM", 0, MAIL_HOP_TRANSFER, "CN=Relay/O=Acme", "ACME.COM", ""},  // Internet domain
      {"mann", 0, MAIL_HOP_TRANSFER, "CN=Hub/O=Acme", "CN=Hub/O=Acme", ""},
      {"ppaul", 0, MAIL_HOP_FORWARD, "", "", "peter@elsewhere.org"},
      {"faraway", ERR_MAIL_TO_ROUTER, 0, "", "", ""},
      {"nobody", ERR_MAIL_USER_NOT_FOUND, 0, "", "", ""},
      {"John Smith", ERR_MAIL_AMBIGUOUS_NAME, 0, "", "", ""},
      {"jsmith@ACME", 0, MAIL_HOP_LOCAL, "", "mail/jsmith.nsf", ""},
      {"x@OTHERDOM", 0, MAIL_HOP_TRANSFER, "CN=Remote/O=Other", "OTHERDOM", ""},
      {"x@ACME:CN=Hub/O=Acme", 0, MAIL_HOP_TRANSFER, "CN=Hub/O=Acme", "CN=Hub/O=Acme", ""},
      {"x@ACME:CN=Gone/O=Acme", ERR_MAIL_NO_ROUTE_SERVER, 0, "", "", ""},
  };
  for (auto& c : cases) {
    DWORD hop = 99, dw = 0;
    // The buffers start without contents, so an expected empty string also proves that the call
    // wrote one.
    char server[MAIL_TEXT_SIZE], file[MAIL_TEXT_SIZE], fwd[MAIL_TEXT_SIZE], err[MAIL_TEXT_SIZE];
    STATUS s = MailFindNextHopToRecipient(tables_, "ACME", c.name, &hop, server, file, fwd, err, &dw);
    EXPECT_EQ(s, c.status) << c.name << ": " << err;
    // After a failure the hop outputs are not compared; the call must only have left an error
    // text.
    if (s || c.status) {
      if (s) {
        EXPECT_STRNE(err, "") << c.name;
      }
      continue;
    }
    EXPECT_EQ(hop, c.hop) << c.name;
    EXPECT_STREQ(server, c.server) << c.name;
    // This output has two meanings: the mail file for a local hop, and the next domain or server
    // for a transfer. A forward row leaves it unchecked.
    if (c.hop != MAIL_HOP_FORWARD) {
      EXPECT_STREQ(file, c.fileOrHop) << c.name;
    }
    // The forwarding address is compared only for names without an at sign, which holds for
    // "ppaul", the one forward row.
    if (c.hop == MAIL_HOP_FORWARD && std::string(c.name).find('@') == std::string::npos) {
      EXPECT_STREQ(fwd, c.forward) << c.name;
    }
  }
}

TEST_F(MailRouting, DomainHops) {
  char server[MAIL_TEXT_SIZE], hop[MAIL_TEXT_SIZE], detail[MAIL_TEXT_SIZE];
  // Starts at 9 so that the zero expected below must come from the call.
  DWORD kind = 9;
  ASSERT_EQ(MailFindNextHopToDomain(tables_, "ACME", "otherdom", server, hop, &kind, detail), NOERROR);
  EXPECT_STREQ(server, "CN=Remote/O=Other");
  EXPECT_EQ(kind, 0u);
  // A dotted name with no route of its own goes to the relay and is marked as an Internet route.
  // The plain name "Internet" below is reported with kind 0 instead.
  ASSERT_EQ(MailFindNextHopToDomain(tables_, "ACME", "example.com", server, hop, &kind, detail), NOERROR);
  EXPECT_STREQ(server, "CN=Relay/O=Acme");
  EXPECT_EQ(kind, MAIL_ROUTE_INTERNET);
  ASSERT_EQ(MailFindNextHopToDomain(tables_, "ACME", "Internet", server, hop, &kind, detail), NOERROR);
  EXPECT_EQ(kind, 0u);
  // The own domain, matched without regard to case, leads to the server named when the tables were
  // loaded.
  ASSERT_EQ(MailFindNextHopToDomain(tables_, "ACME", "acme", server, hop, &kind, detail), NOERROR);
  EXPECT_STREQ(server, "CN=RELAY/O=ACME");
  EXPECT_EQ(MailFindNextHopToDomain(tables_, "ACME", "", server, hop, &kind, detail), ERR_MAIL_NO_ROUTE_DOMAIN);
  // The server is given in abbreviated form, and the answer comes back in canonical form.
  EXPECT_EQ(MailFindNextHopToServer(tables_, "ACME", "Hub/Acme", server, hop, &kind), NOERROR);
  EXPECT_STREQ(server, "CN=Hub/O=Acme");
  EXPECT_EQ(MailFindNextHopToServer(tables_, "ACME", "CN=None/O=X", server, hop, &kind), ERR_MAIL_NO_ROUTE_SERVER);
  EXPECT_EQ(MailFindNextHopToDomain(NULLHANDLE, "ACME", "x", server, hop, &kind, detail), ERR_MAIL_BAD_TABLES);
}

TEST_F(MailRouting, InfoLookupsAndReload) {
  MAIL_ROUTING_INFO info;
  ASSERT_EQ(MailGetRoutingInfo(tables_, &info), NOERROR);
  EXPECT_STREQ(info.serverName, "CN=RELAY/O=ACME");
  EXPECT_STREQ(info.secondName, "RELAY/ACME");
  EXPECT_STREQ(info.domain, "ACME");

  MAIL_USER_INFO u;
  ASSERT_EQ(MailLookupUserAndKey(tables_, "Mary Ann", &u), NOERROR);  // common name
  EXPECT_STREQ(u.fullName, "CN=Mary Ann/O=Acme");
  EXPECT_STREQ(u.mailServer, "CN=Hub/O=Acme");

  char resolved[MAIL_TEXT_SIZE];
  // This call takes no table handle, unlike the user look-up above, and resolves an Internet
  // address to the person's canonical name.
  ASSERT_EQ(MailLookupAddress("john.smith@acme.com", resolved), NOERROR);
  EXPECT_STREQ(resolved, "CN=John Smith/O=Acme");
  EXPECT_EQ(MailLookupAddress("ghost", resolved), ERR_MAIL_USER_NOT_FOUND);

  char domain[33];
  ASSERT_EQ(MailGetDomainName(domain), NOERROR);
  EXPECT_STREQ(domain, "ACME");

  // A person added later is found after a reload.
  nabfixture::addDoc(db_, "Person", {{"FullName", {"CN=New Comer/O=Acme"}}, {"ShortName", {"newc"}}});
  // The tables are a snapshot: the document is already in the database, yet stays unknown until
  // the reload. The reload keeps the same handle, so callers need not fetch a new one.
  EXPECT_EQ(MailLookupUserAndKey(tables_, "newc", &u), ERR_MAIL_USER_NOT_FOUND);
  DWORD out = 7;
  ASSERT_EQ(MailReloadRoutingTables(tables_, 0, 0, &out), NOERROR);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(MailLookupUserAndKey(tables_, "newc", &u), NOERROR);
}

}  // namespace
