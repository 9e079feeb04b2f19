// Outbound rewriting and inbound routing over an address-book fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "nab_fixture.h"
#include "address.h"
#include "mailroute.h"
#include "mailstatus.h"
#include "mta_ctx.h"
#include "osenv.h"

namespace {

// Builds a list entry as "left%right" or plain "left". The separator flag is kept apart from the
// alias because "HIDDEN%" with an empty alias and "DOM1" without a separator are treated
// differently. The lengths come from the arguments, not from the copies, so both texts must fit
// their arrays.
MTACFDomainEntry entry(const char* left, const char* right, bool sep) {
  MTACFDomainEntry e{};
  std::snprintf(e.entry, sizeof e.entry, "%s%s%s", left, sep ? "%" : "", right);
  std::snprintf(e.left, sizeof e.left, "%s", left);
  std::snprintf(e.right, sizeof e.right, "%s", right);
  e.left_len = static_cast<WORD>(std::strlen(left));
  e.right_len = static_cast<WORD>(std::strlen(right));
  e.has_separator = sep ? 1 : 0;
  return e;
}

// Gives each test an opened address book, a configuration and a global context. ASSMTPSetConfig
// keeps the address of cfg_ rather than a copy, so a test can change modes directly and the next
// call sees them. Changes to the suffixes, the domain list or the environment are followed by
// apply(), which builds the domain trees again.
class AddressRouting : public nabfixture::NabFixture {
 protected:
  void SetUp() override {
    NabFixture::SetUp();
    ASSERT_EQ(ASSMTPInit("names.zdb", "CN=Relay/O=Acme", "ACME", &routing_, &nab_), NOERROR);
    // OTHERDOM has the alias "oth", which ASSMTPOutbNon writes in its place. DOM1 and DOM2 have no
    // separator and are written under their own names.
    list_[0] = entry("OTHERDOM", "oth", true);
    list_[1] = entry("DOM1", "", false);
    list_[2] = entry("DOM2", "", false);
    list_[3] = entry("HIDDEN", "", true);  // separator without alias: left out outbound
    std::strcpy(suffixes_[0], "acme.com");
    cfg_.domainInLocalPart = 1;
    cfg_.sepChar = '%';
    cfg_.spaceReplChar = '_';
    cfg_.localPartMode = 0;
    // Mode 2 writes all product domains of a name, 1 only the innermost and 0 none.
    cfg_.domainIncludedMode = 2;
    std::strcpy(cfg_.serverName, "CN=RELAY/O=ACME");
    std::strcpy(cfg_.domain, "ACME");
    std::strcpy(cfg_.fullHostDomain, "mail.acme.com");
    std::strcpy(cfg_.hostLabel, "mail.acme.com");
    cfg_.suffixCount = 1;
    cfg_.suffixes = suffixes_;
    cfg_.domainListCount = 4;
    cfg_.domainList = list_;
    apply();
    global_ = std::make_unique<MTAGlobalCtx>();
    // The first administrator leads to no recipient, so the postmaster test passes only if the
    // search goes on to the second.
    global_->config.admin_count = 2;
    std::strcpy(global_->config.administrators[0], "Nobody Here");
    std::strcpy(global_->config.administrators[1], "CN=Admin/O=Acme");
    pGlobCtx = global_.get();
  }
  void TearDown() override {
    // The global pointer is cleared first because global_ is freed with the fixture. The handles
    // are closed before the base class takes down the address book.
    pGlobCtx = nullptr;
    ASSMTPTerm(routing_, nab_);
    NabFixture::TearDown();
  }
  // A failed ASSERT leaves only this function, not the test that called it, so the test would run
  // on with the earlier configuration.
  void apply() { ASSERT_EQ(ASSMTPSetConfig(&cfg_), 0); }

  struct Inbound {
    STATUS result;
    std::string name;
    DWORD hop;
    std::string file;
    WORD core;
    std::string error;
  };
  // Runs one inbound call and copies its texts out. The buffers start uninitialised and are read
  // even after a refusal, so the routing call must terminate name, file and error text on failure
  // too.
  Inbound inbound(const char* address, int task = 1) {
    Inbound r{};
    char server[AS_OUTTEXT_SIZE], file[AS_OUTTEXT_SIZE], fwd[AS_OUTTEXT_SIZE], err[AS_OUTTEXT_SIZE];
    char name[AS_OUTTEXT_SIZE];
    DWORD dw = 0;
    r.result = ASRouteSMTPInbRecipient(task, routing_, "ACME", address, &r.hop, server, file, fwd, err, &dw,
                                       name, &r.core);
    r.name = name;
    r.file = file;
    r.error = err;
    return r;
  }

  struct Outbound {
    STATUS result;
    std::string addr;
    DWORD isServer, relayType;
    std::string relayHost, server;
    WORD core;
  };
  // The outbound counterpart needs both handles. Address, relay host and server are read whatever
  // the result, so they too must be terminated on failure.
  Outbound outbound(const char* recipient) {
    Outbound r{};
    DWORD hop = 0, dw = 0;
    char server[AS_OUTTEXT_SIZE], file[AS_OUTTEXT_SIZE], fwd[AS_OUTTEXT_SIZE], err[AS_OUTTEXT_SIZE];
    char addr[AS_BUFSIZE], opt[AS_BUFSIZE], relay[AS_OUTTEXT_SIZE];
    r.result = ASRouteSMTPOutbRecipient(routing_, nab_, "ACME", recipient, &hop, server, file, fwd, err, &dw,
                                        addr, opt, &r.isServer, &r.relayType, relay, &r.core);
    r.addr = addr;
    r.relayHost = relay;
    r.server = server;
    return r;
  }

  // The expected status is a parameter, so refusals go through the same helper. A mismatch is
  // recorded without stopping, and the text is returned either way.
  std::string non(const char* name, const char* product = nullptr, DWORD phrase = 0, STATUS want = 0) {
    char out[AS_BUFSIZE];
    EXPECT_EQ(ASSMTPOutbNon(name, product, phrase, out), want) << name;
    return out;
  }

  HANDLE routing_ = NULLHANDLE, nab_ = NULLHANDLE;
  ASSMTPConfig cfg_{};
  // These arrays are members because cfg_ holds bare pointers into them and the library holds a
  // pointer to cfg_. They must live until ASSMTPTerm has run.
  MTACFDomainEntry list_[4];
  char suffixes_[2][257] = {};
  std::unique_ptr<MTAGlobalCtx> global_;
};

TEST_F(AddressRouting, ConfigurationAndTrees) {
  // Both fields are filled in by ASSMTPSetConfig, which writes into the record it is given. That
  // is why they are read from cfg_ after apply().
  EXPECT_EQ(cfg_.expandDomains, 0u);
  EXPECT_EQ(cfg_.domainAlias, nullptr);
  int flag = 0;
  // The foreign SMTP domain served by this server is a complete product domain.
  ASSERT_NE(ASlocate_domain(&ASdomain_root, "internet", 8, &flag), nullptr);
  EXPECT_EQ(flag, 1);
  ASSERT_NE(ASlocate_domain(&ASdomain_root, "OTHERDOM", 8, &flag), nullptr);
  // OTHERDOM is known but reached through another server, so its node is not marked complete.
  EXPECT_EQ(flag, 0);
  ASDomainNode* hidden = ASlocate_domain(&ASdomain_root, "HIDDEN", 6, &flag);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->aliasLen, 1);
  // A list entry for the own domain with an alias gives domainAlias.
  list_[3] = entry("ACME", "acmealias", true);
  apply();
  ASSERT_NE(cfg_.domainAlias, nullptr);
  EXPECT_STREQ(cfg_.domainAlias, "acmealias");
  // Bad records are refused and change nothing.
  ASSERT_EQ(ASSMTPSetConfig(nullptr), AS_ERR_CONFIG);
  // The copy is spoiled instead of cfg_, so the check below can show that a refused record does
  // not replace the one in use. It compares addresses, not contents.
  ASSMTPConfig bad = cfg_;
  bad.localPartMode = 3;
  EXPECT_EQ(ASSMTPSetConfig(&bad), AS_ERR_CONFIG);
  EXPECT_EQ(&ASCurrentConfig(), &cfg_);
  // Any value of SMTP_EXPANDDOMAINS turns domain expansion on.
  OSSetEnvironmentVariable("SMTP_EXPANDDOMAINS", "0");
  apply();
  EXPECT_EQ(cfg_.expandDomains, 1u);
}

TEST_F(AddressRouting, InboundLocalNames) {
  // The two refusals differ: AS_ERR_CONVERT means the domain is ours but the name leads nowhere,
  // AS_ERR_NOT_LOCAL that the domain is not served here. "other.acme.org" shares a label with
  // "acme.com", but the comparison starts at the last label and fails at "org".
  struct {
    const char* address;
    STATUS result;
    const char* name;
  } cases[] = {
      {"jsmith@mail.acme.com", 0, "CN=John Smith/O=Acme"},
      {"<jsmith@mail.acme.com>", 0, "CN=John Smith/O=Acme"},
      {"jsmith@acme.com", 0, "CN=John Smith/O=Acme"},
      {"jsmith@mail", 0, "CN=John Smith/O=Acme"},           // the host label alone
      {"Mary_Ann@acme.com", 0, "CN=Mary Ann/O=Acme"},        // "_" as blank
      {"Mary.Ann@acme.com", 0, "CN=Mary Ann/O=Acme"},        // "." as blank
      {"Bob__Jones@acme.com", 0, "CN=Bob_Jones/O=Acme"},     // gateway form undone
      {"admin@ACME.mail.acme.com", 0, "CN=Admin/O=Acme"},    // own domain as a level
      {"\"jsmith\"@acme.com", 0, "CN=John Smith/O=Acme"},    // quotes removed
      {"jsmith (John) @ acme . com", 0, "CN=John Smith/O=Acme"},
      {"faraway@acme.com", 0, "faraway"},                   // the router decides: into mail.box
      {"nobody@acme.com", AS_ERR_CONVERT, ""},
      {"someone@example.com", AS_ERR_NOT_LOCAL, ""},
      {"jsmith@other.acme.org", AS_ERR_NOT_LOCAL, ""},
  };
  for (auto& c : cases) {
    Inbound r = inbound(c.address);
    EXPECT_EQ(r.result, c.result) << c.address << " " << r.error;
    EXPECT_EQ(r.name, c.name) << c.address;
  }
  Inbound far = inbound("faraway@acme.com");
  EXPECT_EQ(far.file, "mail.box");
  EXPECT_EQ(far.hop, 1u);
  Inbound unknown = inbound("nobody@acme.com");
  // The core's error number is passed on only when a lookup was made. For a foreign domain the
  // decision falls earlier and the number stays 0.
  EXPECT_EQ(unknown.core, ERR_MAIL_USER_NOT_FOUND);
  Inbound foreign = inbound("someone@example.com");
  EXPECT_EQ(foreign.core, 0);
}

TEST_F(AddressRouting, InboundPartialSuffixIsNotLocal) {
  // Without the suffix, "acme.com" is merely the inner part of "mail.acme.com" in the tree. Its
  // node exists but is not marked complete, so it must not be accepted as a local domain.
  cfg_.suffixCount = 0;  // only the three-label host domain
  apply();
  EXPECT_EQ(inbound("jsmith@acme.com").result, AS_ERR_NOT_LOCAL);
  EXPECT_EQ(inbound("jsmith@mail.acme.com").result, 0);
}

TEST_F(AddressRouting, InboundProductDomains) {
  struct {
    const char* address;
    STATUS result;
    const char* name;
  } cases[] = {
      {"jsmith%OTHERDOM@acme.com", 0, "jsmith@OTHERDOM"},   // product domain in the local part
      {"jsmith%oth@acme.com", 0, "jsmith@OTHERDOM"},        // by its alias
      {"jsmith@OTHERDOM.acme.com", 0, "jsmith@OTHERDOM"},   // product domain in the domain
      {"jsmith%NODOM@acme.com", AS_ERR_CONVERT, ""},       // no next hop for that domain
      {"jsmith@NODOM.acme.com", AS_ERR_NOT_LOCAL, ""},
  };
  for (auto& c : cases) {
    Inbound r = inbound(c.address);
    EXPECT_EQ(r.result, c.result) << c.address << " " << r.error;
    EXPECT_EQ(r.name, c.name) << c.address;
  }
}

TEST_F(AddressRouting, InboundPostmaster) {
  Inbound r = inbound("postmaster@acme.com");
  EXPECT_EQ(r.result, 0);
  // The result is the administrator's full name, not "postmaster", and the match ignores case.
  EXPECT_EQ(r.name, "CN=Admin/O=Acme");
  EXPECT_EQ(inbound("PostMaster@acme.com").name, "CN=Admin/O=Acme");
  // With task -1 the postmaster is not replaced by an administrator, and the address is refused.
  EXPECT_EQ(inbound("postmaster@acme.com", -1).result, AS_ERR_CONVERT);
}

// Addresses that would make the router send mail on to another Internet
// domain are never taken as local.
TEST_F(AddressRouting, InboundRefusesSourceRouting) {
  // Four ways to hide a second destination: behind "%", inside quotes, behind a bare second "@",
  // and in a "%" chain that ends in our own domain. Only a non-zero result is required, because
  // the forms may fail at different steps.
  for (const char* a : {"victim%evil.example@acme.com", "\"victim@evil.example\"@acme.com",
                        "victim@evil.example@acme.com", "victim%evil.example%acme.com@acme.com"}) {
    Inbound r = inbound(a);
    EXPECT_NE(r.result, 0) << a << " routed as " << r.name;
  }
}

TEST_F(AddressRouting, InboundEmptyDomainIsNeverARelayTarget) {
  // AS_ERR_NOT_LOCAL would describe a foreign host that mail could be relayed to. A missing domain
  // names no host, so the stricter AS_ERR_CONVERT is demanded.
  for (const char* a : {"user@", "<user@>", "user@ (comment)"}) EXPECT_EQ(inbound(a).result, AS_ERR_CONVERT) << a;
}

// The address that inbound routing judges is split the same way as outbound
// routing splits it later.
TEST_F(AddressRouting, InboundAndOutboundSeeTheSameDomain) {
  const char* forms[] = {"someone@example.com",      "Some One <someone@example.com>",
                         "<@relay.example:someone@example.com>", "some.one (x) @ example . com",
                         "\"some one\"@example.com",  "jsmith%OTHERDOM@acme.com",
                         "Mary_Ann@acme.com",         "Bob__Jones@acme.com",
                         "postmaster@acme.com",       "jsmith@OTHERDOM.acme.com"};
  for (const char* f : forms) {
    char bare[AS_BUFSIZE];
    // Comments are dropped before parsing. The judged domain is copied at once, because szDomain
    // is global and the next parse overwrites it.
    ASKill822Comment(f, bare);
    ASSERT_EQ(ASParse822Address(bare), 0) << f;
    std::string judged = szDomain;
    char name[AS_BUFSIZE], domain[AS_BUFSIZE];
    ASSERT_EQ(ASOutbSplitAddress(f, name, domain), 0) << f;
    // For "some.one (x) @ example . com" the parser gives "example.com" while the outbound split
    // may keep the blanks around the dot. They are removed so that only a real difference fails.
    std::string split = domain;
    std::erase(split, ' ');  // blanks between tokens carry no meaning
    EXPECT_EQ(ASstricmp(judged.c_str(), split.c_str()), 0) << f << ": " << judged << " vs " << domain;
    Inbound r = inbound(f);
    // Foreign forms may give AS_ERR_NOT_LOCAL here. What is excluded is AS_ERR_CONVERT, which
    // would mean that the two readings were found to differ.
    EXPECT_NE(r.result, AS_ERR_CONVERT) << f << " " << r.error;
  }
  // Relayed recipients keep their domain through outbound routing.
  Outbound o = outbound("Some One <someone@example.com>");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.addr, "someone@example.com");
  // A text whose two readings differ is refused inbound.
  EXPECT_EQ(inbound("a@b.example@example.com").result, AS_ERR_CONVERT);
}

TEST_F(AddressRouting, InboundNonResponsibleAndOriginator) {
  char out[AS_OUTTEXT_SIZE];
  // A foreign address is a success here and comes back unchanged, unlike in the recipient call. A
  // local one is still turned into the full name.
  EXPECT_EQ(ASRouteSMTPInbNonResponsible(routing_, "someone@example.com", out), 0);
  EXPECT_STREQ(out, "someone@example.com");
  EXPECT_EQ(ASRouteSMTPInbNonResponsible(routing_, "jsmith@acme.com", out), 0);
  EXPECT_STREQ(out, "CN=John Smith/O=Acme");
  char orig[AS_BUFSIZE];
  EXPECT_EQ(ASRouteSMTPInbOriginator("a@b.c", orig), 0);
  EXPECT_STREQ(orig, "a@b.c");
}

TEST_F(AddressRouting, OutboundRecipients) {
  Outbound o = outbound("someone@example.com");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.addr, "someone@example.com");
  EXPECT_EQ(o.isServer, 1u);
  EXPECT_EQ(o.relayType, 0u);
  // Without a relay the recipient's own domain is the host to reach.
  EXPECT_EQ(o.relayHost, "example.com");

  o = outbound("some one@example.com");
  EXPECT_EQ(o.addr, "some_one@example.com");

  // A product domain without dots moves into the local part.
  o = outbound("John Smith@OTHERDOM");
  EXPECT_EQ(o.result, 0);
  // The blank becomes "_", the product domain moves behind "%", and the suffix "acme.com" becomes
  // the domain. Here the product domain keeps its full name, while ASSMTPOutbNon writes the alias.
  EXPECT_EQ(o.addr, "John_Smith%OTHERDOM@acme.com");
  EXPECT_EQ(o.server, "CN=Remote/O=Other");
  EXPECT_EQ(o.relayHost, "");  // no connection document towards that server

  // The own domain is stripped and the name routed as a Tavorn name.
  o = outbound("John Smith/Acme@ACME");
  EXPECT_EQ(o.result, AS_ERR_CONVERT);  // a local person has no Internet next hop
  o = outbound("ghost@ACME");
  EXPECT_EQ(o.result, AS_ERR_CONVERT);
  EXPECT_EQ(o.core, ERR_MAIL_USER_NOT_FOUND);

  // At 1024 characters the recipient is one over the limit of 1023.
  o = outbound(std::string(1024, 'a').c_str());
  EXPECT_EQ(o.result, AS_ERR_CONVERT);
}

TEST_F(AddressRouting, OutboundExpandDomains) {
  // The variable must be set before apply(), which turns it into cfg_.expandDomains. The product
  // domain then becomes a label in front of the suffix instead of part of the local part.
  OSSetEnvironmentVariable("SMTP_EXPANDDOMAINS", "1");
  apply();
  Outbound o = outbound("jsmith@OTHERDOM");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.addr, "jsmith@OTHERDOM.acme.com");
}

TEST_F(AddressRouting, OutboundRelayDecision) {
  // The PhoneNumber item picks the relay: an IP address gives type 1, a host name type 2, and an
  // empty item type 0 with the recipient's domain as host.
  struct {
    const char* phone;
    DWORD type;
    const char* host;
  } cases[] = {{"10.1.2.3", 1, "10.1.2.3"}, {"smarthost.acme.com", 2, "smarthost.acme.com"}, {"", 0, "example.com"}};
  for (auto& c : cases) {
    // The document changes between calls without a new apply() or ASReInit, so each outbound call
    // has to read the current item.
    setConnectionItem("PhoneNumber", c.phone);
    Outbound o = outbound("someone@example.com");
    EXPECT_EQ(o.result, 0) << c.phone;
    EXPECT_EQ(o.relayType, c.type) << c.phone;
    EXPECT_EQ(o.relayHost, c.host) << c.phone;
  }
}

TEST_F(AddressRouting, OutboundWithoutAnyConnectionDocumentGoesByMx) {
  // A server with no connection document at all still routes its
  // recipients: no relay host, so the next hop is found by MX.
  ASSERT_EQ(ZDBNoteDelete(db_, connection_, 0), NOERROR);
  // This differs from an empty PhoneNumber: there the relay host is the recipient's domain, here
  // it stays empty.
  for (const char* recipient : {"someone@example.com", "John Smith@OTHERDOM"}) {
    Outbound o = outbound(recipient);
    EXPECT_EQ(o.result, 0) << recipient;
    EXPECT_EQ(o.relayType, 0u) << recipient;
    EXPECT_EQ(o.relayHost, "") << recipient;
  }
  EXPECT_EQ(outbound("someone@example.com").addr, "someone@example.com");
}

TEST_F(AddressRouting, OutboundNamesByMode) {
  // Mode 0 writes the common name, 2 the name with its levels but without their labels, and 1 the
  // short name. No apply() is needed because the mode is read from cfg_ at each call.
  EXPECT_EQ(non("CN=John Smith/O=Acme"), "John_Smith@acme.com");
  cfg_.localPartMode = 2;
  EXPECT_EQ(non("CN=John Smith/O=Acme"), "John_Smith/Acme@acme.com");
  cfg_.localPartMode = 1;
  // There are two people called John Smith. The full name with OU=Sales selects the one whose
  // short name is "jsmith2".
  EXPECT_EQ(non("CN=John Smith/OU=Sales/O=Acme"), "jsmith2@acme.com");  // short name
  cfg_.localPartMode = 0;
  // Product domains by domainIncludedMode, inner one first.
  EXPECT_EQ(non("John Smith@DOM1@DOM2"), "John_Smith%DOM1%DOM2@acme.com");
  cfg_.domainIncludedMode = 1;
  EXPECT_EQ(non("John Smith@DOM1@DOM2"), "John_Smith%DOM1@acme.com");
  cfg_.domainIncludedMode = 0;
  EXPECT_EQ(non("John Smith@DOM1@DOM2"), "John_Smith@acme.com");
  cfg_.domainIncludedMode = 2;
  // The second argument is a product domain given apart from the name. It goes through the same
  // domain list, so "OTHERDOM" appears as "oth".
  EXPECT_EQ(non("John Smith", "OTHERDOM"), "John_Smith%oth@acme.com");  // alias written
  EXPECT_EQ(non("John Smith", "HIDDEN"), "John_Smith@acme.com");        // empty alias: left out
  cfg_.domainInLocalPart = 0;
  // As labels the domains keep their order, inner one first, and the configured suffix closes the
  // name.
  EXPECT_EQ(non("John Smith@DOM1@DOM2"), "John_Smith@DOM1.DOM2.acme.com");
  EXPECT_EQ(non("John Smith"), "John_Smith@acme.com");
}

TEST_F(AddressRouting, OutboundPhraseAndInternetNames) {
  EXPECT_EQ(non("CN=John Smith/O=Acme", nullptr, 1), "\"John Smith\"<John_Smith@acme.com>");
  char out[AS_BUFSIZE];
  // The header call takes the phrase from this setting, while ASSMTPOutbNon takes it from its own
  // argument.
  cfg_.phraseForm = 1;
  ASSERT_EQ(ASHeadSMTPOutbOriginator("CN=John Smith/O=Acme", nullptr, 0, out), 0);
  EXPECT_STREQ(out, "\"John Smith\"<John_Smith@acme.com>");
  ASSERT_EQ(ASRouteSMTPOutbOriginator("CN=John Smith/O=Acme", nullptr, "mail.acme.com", out), 0);
  EXPECT_STREQ(out, "John_Smith@acme.com");  // the envelope never gets the phrase
  // A double quote in the common name is escaped inside the phrase.
  std::string q = non("CN=John \"JJ\" Smith/O=Acme", nullptr, 1);
  EXPECT_EQ(q, "\"John \\\"JJ\\\" Smith\"<John_\"JJ\"_Smith@acme.com>");
  // Internet addresses pass unchanged except for blanks.
  EXPECT_EQ(non("someone@example.com"), "someone@example.com");
  // Only the blank inside the address is replaced. Those before a comment or inside a phrase stay,
  // as the next two cases show.
  EXPECT_EQ(non("some one@example.com"), "some_one@example.com");
  EXPECT_EQ(non("someone@example.com (Some One)"), "someone@example.com (Some One)");
  EXPECT_EQ(non("Some One <someone@example.com>"), "Some One <someone@example.com>");
  // Bad input.
  non("", nullptr, 0, AS_ERR_CONVERT);
  non(std::string(1024, 'x').c_str(), nullptr, 0, AS_ERR_CONVERT);
  // The byte 0xe9 is outside the characters that SMTP text may hold.
  non("caf\xe9@example.com", nullptr, 0, AS_ERR_CONVERT);
}

// Results are bounded: a name whose address would pass 1023 characters is
// refused, never written past the buffer.
TEST_F(AddressRouting, OutboundResultsAreBounded) {
  // The name has 1001 characters and would fit once, but the phrase form writes it twice. The
  // refusal must also leave the result empty.
  std::string longName = std::string(600, 'n') + " " + std::string(400, 'm');
  char out[AS_BUFSIZE];
  EXPECT_EQ(ASSMTPOutbNon(longName.c_str(), nullptr, 1, out), AS_ERR_CONVERT);
  EXPECT_STREQ(out, "");
  cfg_.localPartMode = 2;
  // The name has 1012 characters, so the input passes the limit. The result would need 1012 for
  // the name, 4 for "%oth" and 9 for "@acme.com", 1025 in all.
  std::string grows = std::string(600, 'n') + " " + std::string(411, 'm');  // 1021 with "@OTHERDOM"
  EXPECT_EQ(ASSMTPOutbNon(grows.c_str(), "OTHERDOM", 0, out), AS_ERR_CONVERT);
  // Canonical names that grow past the limit are refused as well.
  std::string longHier = "CN=" + std::string(1015, 'h') + "/O=A";
  EXPECT_NE(ASSMTPOutbNon(longHier.c_str(), "OTHERDOM", 0, out), 0);
  // The counterpart that must pass: 1000 characters plus "@acme.com" make 1009.
  std::string fits = std::string(1000, 'k');
  EXPECT_EQ(non(fits.c_str()), fits + "@acme.com");
}

}  // namespace

namespace {

// The library's own next-hop search ("WPMTA_OURMAILFINDNEXTHOP") agrees with
// the core's search on ordinary names; a person on a server that the
// address book does not know is an error (4360) there, where the core hands
// it to the router (4365).
TEST_F(AddressRouting, OwnNextHopSearch) {
  struct Hop {
    STATUS s;
    DWORD type;
    std::string server, file, fwd;
  };
  auto hop = [&](const char* name) {
    Hop h{};
    char server[AS_OUTTEXT_SIZE], file[AS_OUTTEXT_SIZE], fwd[AS_OUTTEXT_SIZE], err[AS_OUTTEXT_SIZE];
    DWORD dw = 0;
    h.s = ASMailFindNextHopToRecipient(routing_, "ACME", name, &h.type, server, file, fwd, err, &dw);
    h.server = server;
    h.file = file;
    h.fwd = fwd;
    // A failed search must also supply an error text, whichever of the two searches is running.
    if (h.s) {
      EXPECT_STRNE(err, "") << name;
    }
    return h;
  };
  // "faraway" is left out of the list because the two searches answer it differently by design. It
  // is checked on its own before and after the switch.
  const char* names[] = {"jsmith", "mann", "ppaul", "nobody", "x@OTHERDOM", "x@ACME:CN=Hub/O=Acme",
                         "x@ACME:CN=Gone/O=Acme", "someone@example.com", "jsmith@ACME"};
  std::vector<Hop> core;
  // The core's answers are gathered first, because after the switch below the same call uses the
  // other search.
  for (const char* n : names) core.push_back(hop(n));
  EXPECT_EQ(hop("faraway").s, ERR_MAIL_TO_ROUTER);

  OSSetEnvironmentVariable("WPMTA_OURMAILFINDNEXTHOP", "1");
  // The search is chosen in ASSMTPInit, so the library is closed and opened again. The new handles
  // replace the old ones in the fixture, and TearDown closes those.
  ASSMTPTerm(routing_, nab_);
  ASSERT_EQ(ASSMTPInit("names.zdb", "CN=Relay/O=Acme", "ACME", &routing_, &nab_), NOERROR);
  apply();
  // Without this check the loop could compare the core's search with itself and still pass.
  ASSERT_TRUE(ASUsesOwnNextHopSearch());
  for (size_t i = 0; i < std::size(names); ++i) {
    Hop own = hop(names[i]);
    EXPECT_EQ(own.s, core[i].s) << names[i];
    EXPECT_EQ(own.type, core[i].type) << names[i];
    EXPECT_EQ(own.server, core[i].server) << names[i];
    EXPECT_EQ(own.file, core[i].file) << names[i];
    EXPECT_EQ(own.fwd, core[i].fwd) << names[i];
  }
  EXPECT_EQ(hop("faraway").s, ERR_MAIL_NO_ROUTE_SERVER);
  OSSetEnvironmentVariable("WPMTA_OURMAILFINDNEXTHOP", "");
}

TEST_F(AddressRouting, NextHopServerOutsideTheServerView) {
  nabfixture::addDoc(db_, "Domain", {{"DomainType", {"AdjacentDomain"}}, {"DomainName", {"FARDOM"}},
                                     {"NextDomainServer", {"CN=Ghost/O=Nowhere"}}});
  DWORD out = 0;
  // The domain document was added after the tables had been built, so they are read again before
  // FARDOM can be routed.
  ASSERT_EQ(ASReInit(routing_, &out), NOERROR);
  OSSetEnvironmentVariable("SMTP_EXPANDDOMAINS", "");
  apply();
  Outbound o = outbound("x@FARDOM");
  EXPECT_EQ(o.result, 0);
  // A next server missing from the server view is reported through this flag, not as an error. The
  // address is still built.
  EXPECT_EQ(o.isServer, 0u);
  EXPECT_EQ(o.addr, "x@FARDOM.acme.com");
  EXPECT_EQ(o.relayHost, "");  // no connection document towards that server
}

TEST(ASFormatError, TextsAndUnknownNumbers) {
  char out[AS_OUTTEXT_SIZE];
  FormatError(out, ERR_MAIL_NO_ROUTE_SERVER, "CN=A/O=B", "CN=R/O=S");
  EXPECT_STREQ(out, "No route found to server CN=A/O=B from server CN=R/O=S");
  // The high bit is ignored when the text is looked up, so the number gives the same message with
  // or without it.
  FormatError(out, 0x8000 | ERR_MAIL_USER_NOT_FOUND, "who");
  EXPECT_STREQ(out, "User who is not listed in the Name & Address Book");
  // A number without a text of its own must still appear in the message, so that the error can be
  // traced.
  FormatError(out, 4399);
  EXPECT_NE(std::string(out).find("4399"), std::string::npos);
}

}  // namespace

namespace {

// Without address book and routing tables the calls fail cleanly.
TEST(AddressNoTables, CallsFailWithoutCrashing) {
  DWORD hop = 0, dw = 0, isServer = 0, relayType = 0;
  WORD core = 0;
  char server[AS_OUTTEXT_SIZE], file[AS_OUTTEXT_SIZE], fwd[AS_OUTTEXT_SIZE], err[AS_OUTTEXT_SIZE];
  char name[AS_OUTTEXT_SIZE], addr[AS_BUFSIZE], relay[AS_OUTTEXT_SIZE];
  for (const char* a : {"someone@example.com", "jsmith", "", "<>", "@", "a%b@c"}) {
    STATUS in = ASRouteSMTPInbRecipient(1, NULLHANDLE, "ACME", a, &hop, server, file, fwd, err, &dw, name, &core);
    // Only a non-zero status is required, since the addresses range from well formed to empty and
    // may fail at different steps.
    EXPECT_NE(in, 0) << a;
    STATUS out = ASRouteSMTPOutbRecipient(NULLHANDLE, NULLHANDLE, "ACME", a, &hop, server, file, fwd, err, &dw,
                                          addr, nullptr, &isServer, &relayType, relay, &core);
    EXPECT_NE(out, 0) << a;
  }
  // A null address is reported as AS_ERR_CONVERT, like other text that cannot be read as an
  // address.
  EXPECT_EQ(ASRouteSMTPInbRecipient(1, NULLHANDLE, "ACME", nullptr, &hop, server, file, fwd, err, &dw, name, &core),
            AS_ERR_CONVERT);
}

}  // namespace
