// Next-hop resolution against DNS servers on loopback: a scripted dnslib
// responder for exact answers and dnsmasq as a real server; and opening a
// session through the resolved addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peer_util.h"
#include "smtp_client.h"
#include "smtp_mx.h"
#include "smtp_outpd.h"

namespace {

// Checks next-hop lookup and session opening against DNS servers on loopback, to which
// SMTP_RESOLVER points. The fixtures set that variable before a test and remove it afterwards, so
// no test inherits another's resolver. The Responder tests share one server process that answers
// from the JSON built by zone(), so addresses, order and error texts can be compared exactly. They
// reach gethp through lookup(), and call ns_gethost directly for its own result code and text. One
// of them goes on to smtp_open with scripted mail servers, and the Dnsmasq test repeats the main
// cases against its own server.
const char* kPython = "/usr/bin/python3";
const char* kDnsmasq = "/usr/sbin/dnsmasq";

// Walks the null-terminated h_addr_list and keeps its order, which the tests compare. Entries are
// read as raw IPv4 addresses, and the text is copied out, so the result does not depend on the
// hostent afterwards.
std::vector<std::string> addressesOf(const hostent* hp) {
  std::vector<std::string> out;
  for (char** a = hp->h_addr_list; a && *a; ++a) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, *a, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

std::string zone() {
  std::string z = "{";
  // The second argument goes in as raw JSON. A length above 1 means that something already follows
  // the opening brace, so a comma is due.
  auto add = [&z](const std::string& name, const std::string& json) {
    if (z.size() > 1) z += ",\n";
    z += "\"" + name + "\": " + json;
  };
  add("order.test", R"({"MX": [[20, "m20.order.test"], [10, "m10a.order.test"], [10, "m10b.order.test"], [30, "m30.order.test"]]})");
  add("m10a.order.test", R"({"A": ["127.0.1.1"]})");
  add("m10b.order.test", R"({"A": ["127.0.1.2"]})");
  add("m20.order.test", R"({"A": ["127.0.1.3"]})");
  add("m30.order.test", R"({"A": ["127.0.1.4"]})");
  add("self.test", R"({"MX": [[10, "m10.self.test"], [20, "m20.self.test"], [15, "relay.test"], [30, "m30.self.test"]]})");
  // Upper case checks that the own name is matched without regard to case. Standing first in the
  // answer, it also checks that the better host after it is still found.
  add("self2.test", R"({"MX": [[15, "RELAY.TEST"], [20, "m20.self.test"], [10, "m10.self.test"]]})");
  add("m10.self.test", R"({"A": ["127.0.2.1"]})");
  add("m20.self.test", R"({"A": ["127.0.2.2"]})");
  add("m30.self.test", R"({"A": ["127.0.2.3"]})");
  add("selfonly.test", R"({"MX": [[10, "relay.test"]]})");
  // 25 MX hosts, given from the highest preference down; only the host of
  // preference 20 and those above it have addresses, so the one address
  // found shows that the 20 lowest preferences were kept.
  std::string many = "{\"MX\": [";
  // Cutting to 20 in answer order, before sorting, would keep preferences 25 to 6 and so return
  // six addresses instead of one.
  for (int pref = 25; pref >= 1; --pref) {
    many += "[" + std::to_string(pref) + ", \"h" + std::to_string(pref) + ".many.test\"]";
    if (pref > 1) many += ", ";
    // These entries go into z at once while the MX list grows in its own string, so the two do not
    // mix.
    if (pref >= 20) add("h" + std::to_string(pref) + ".many.test", "{\"A\": [\"127.0.3." + std::to_string(pref) + "\"]}");
  }
  add("many.test", many + "]}");
  add("six.test", R"({"MX": [[10, "s1.six.test"], [20, "s2.six.test"], [30, "s3.six.test"]]})");
  // Three hosts with six addresses each, 127.0.11.x to 127.0.13.x, exceed both the limit per host
  // and the limit for the whole list.
  for (int h = 1; h <= 3; ++h) {
    std::string a = "{\"A\": [";
    for (int i = 1; i <= 6; ++i) a += "\"127.0." + std::to_string(10 + h) + "." + std::to_string(i) + "\"" + (i < 6 ? ", " : "");
    add("s" + std::to_string(h) + ".six.test", a + "]}");
  }
  add("cname.test", R"({"CNAME": "order.test"})");
  // Two links away from order.test, one more than the lookup follows.
  add("cname2.test", R"({"CNAME": "cname.test"})");
  add("nomx.test", R"({"A": ["127.0.4.1"]})");
  add("nothing.test", R"({})");
  add("servfail.test", R"({"rcode": 2})");
  add("refused.test", R"({"rcode": 5})");
  add("e2e.test", R"({"MX": [[10, "mx.e2e.test"]]})");
  add("mx.e2e.test", R"({"A": ["127.0.0.4", "127.0.0.2"]})");
  add("bad.e2e.test", R"({"A": ["127.0.0.3", "127.0.0.2"]})");
  return z + "}";
}

class Responder : public ::testing::Test {
 protected:
  // Runs once for the suite. A missing Python or a failed start is no failure here: server_ stays
  // null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (!programExists(kPython)) return;
    dir_ = new TempDir;
    writeFile(dir_->path + "/zone.json", zone());
    server_ = new PeerProcess;
    // Port 0 leaves the choice of port to the responder; SetUp reads the number back from
    // server_->port().
    if (!server_->start({kPython, testSourceDir() + "/dns_responder.py", "127.0.0.1", "0", dir_->path + "/zone.json"}, true)) {
      delete server_;
      server_ = nullptr;
    }
  }
  // The server goes before the directory that holds its zone file. Resetting the pointers lets a
  // repeated run of the suite start afresh.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  // Set again for each test, because some tests point the variable at a resolver that cannot
  // answer.
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "no dnslib responder";
    std::string resolver = "127.0.0.1:" + std::to_string(server_->port());
    ::setenv("SMTP_RESOLVER", resolver.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SMTP_RESOLVER"); }

  struct Lookup {
    int rc;
    WORD reason;
    std::string error;
    std::vector<std::string> addrs;
  };
  // Reason and error start out as 0 and empty, so a value found there was set by gethp. The
  // hostent is read only on SM_OK; after any other result addrs stays empty.
  static Lookup lookup(int mode, const char* name) {
    Lookup l{};
    hostent* hp = nullptr;
    char err[512] = "";
    l.rc = gethp(mode, name, &hp, err, &l.reason);
    l.error = err;
    if (l.rc == SM_OK) l.addrs = addressesOf(hp);
    return l;
  }

  static TempDir* dir_;
  static PeerProcess* server_;
};
TempDir* Responder::dir_ = nullptr;
PeerProcess* Responder::server_ = nullptr;

using V = std::vector<std::string>;

TEST_F(Responder, MxHostsByPreferenceWithTiesInAnswerOrder) {
  EXPECT_EQ(lookup(LOOKUP_MX, "order.test").addrs, (V{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"}));
  // The zone has the name in lower case, so this also checks that the case of the query does not
  // matter.
  EXPECT_EQ(lookup(LOOKUP_MX_STRICT, "ORDER.test").addrs, (V{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"}));
}

TEST_F(Responder, ThisHostAndHostsNoBetterAreNeverUsed) {
  EXPECT_EQ(lookup(LOOKUP_MX, "self.test").addrs, V{"127.0.2.1"});
  EXPECT_EQ(lookup(LOOKUP_MX, "self2.test").addrs, V{"127.0.2.1"});
  // The only MX host is this host, so nothing is left to try, and waiting would not change that:
  // the failure is permanent.
  Lookup only = lookup(LOOKUP_MX_STRICT, "selfonly.test");
  EXPECT_EQ(only.rc, SM_PERMFAIL);
  EXPECT_NE(only.reason, 0) << "a permanent failure carries a reason";
  hostent* hp = nullptr;
  char err[512];
  EXPECT_EQ(ns_gethost("selfonly.test", &hp, err), SM_PERMFAIL);
  EXPECT_STREQ(err, "Nameserver lookup of selfonly.test: No address found");
}

TEST_F(Responder, AtMostTwentyHostsAndTenAddresses) {
  EXPECT_EQ(lookup(LOOKUP_MX, "many.test").addrs, V{"127.0.3.20"});
  V six = lookup(LOOKUP_MX, "six.test").addrs;
  // Four addresses from the first host, four from the second and two from the third: at most four
  // per host, and the total stops at ten.
  EXPECT_EQ(six, (V{"127.0.11.1", "127.0.11.2", "127.0.11.3", "127.0.11.4", "127.0.12.1", "127.0.12.2", "127.0.12.3",
                    "127.0.12.4", "127.0.13.1", "127.0.13.2"}));
}

TEST_F(Responder, CnameIsFollowedOnce) {
  EXPECT_EQ(lookup(LOOKUP_MX, "cname.test").addrs, (V{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"}));
  hostent* hp = nullptr;
  char err[512];
  // The alias to cname.test is followed, but the one from there to order.test is not. The error
  // therefore names cname.test, and the result is temporary.
  EXPECT_EQ(ns_gethost("cname2.test", &hp, err), SM_NS_TEMPFAIL);
  EXPECT_STREQ(err, "Nameserver lookup of cname.test: No address found");
}

TEST_F(Responder, NamesWithoutMxUseTheirAddress) {
  EXPECT_EQ(lookup(LOOKUP_MX, "nomx.test").addrs, V{"127.0.4.1"});
  hostent* hp = nullptr;
  char err[512];
  // The name exists but has no records, which gives another text than a name that does not exist.
  EXPECT_EQ(ns_gethost("nothing.test", &hp, err), SM_PERMFAIL);
  EXPECT_STREQ(err, "no nameserver address for nothing.test");
}

TEST_F(Responder, ResponseCodes) {
  hostent* hp = nullptr;
  char err[512];
  EXPECT_EQ(ns_gethost("servfail.test", &hp, err), SM_NS_TEMPFAIL);
  // err is not initialised, so ns_gethost itself must have written the empty string.
  EXPECT_STREQ(err, "");
  EXPECT_EQ(ns_gethost("unknown.test", &hp, err), SM_PERMFAIL);
  EXPECT_STREQ(err, "Nameserver error for unknown.test: Non existant host/domain (NXDOMAIN)");
  EXPECT_EQ(ns_gethost("refused.test", &hp, err), SM_PERMFAIL);
  EXPECT_STREQ(err, "Nameserver error for refused.test: Query Refused (REFUSED)");

  // The same server failure that ns_gethost reports as SM_NS_TEMPFAIL comes out of gethp as
  // SM_NOREPLY. order.test has MX records but no address, so a plain host lookup gives RSN_NO_DATA
  // rather than RSN_HOST_NOT_FOUND.
  struct Row {
    int mode;
    const char* name;
    int rc;
    WORD reason;
  } rows[] = {
      {LOOKUP_MX, "servfail.test", SM_NOREPLY, RSN_TRY_AGAIN},
      {LOOKUP_MX_STRICT, "servfail.test", SM_NOREPLY, RSN_TRY_AGAIN},
      {LOOKUP_MX, "unknown.test", SM_PERMFAIL, RSN_HOST_NOT_FOUND},
      {LOOKUP_MX_STRICT, "unknown.test", SM_PERMFAIL, RSN_HOST_NOT_FOUND},
      {LOOKUP_HOST, "order.test", SM_PERMFAIL, RSN_NO_DATA},
      {LOOKUP_RELAY_HOST, "nomx.test", SM_OK, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " mode " + std::to_string(r.mode));
    Lookup l = lookup(r.mode, r.name);
    EXPECT_EQ(l.rc, r.rc);
    // A reason of 0 in a row means that it is not checked.
    if (r.reason) {
      EXPECT_EQ(l.reason, r.reason);
    }
  }
  EXPECT_EQ(lookup(LOOKUP_MX, "unknown.test").error, "Host lookup of name [unknown.test] failed: Host not found");
}

TEST_F(Responder, DottedAddressesNeedNoDns) {
  ::setenv("SMTP_RESOLVER", "127.0.0.1:1", 1);   // nobody answers there
  // The modes are run by number, so a mode above 3 would need a higher bound here.
  for (int mode = 0; mode <= 3; ++mode) EXPECT_EQ(lookup(mode, "127.0.0.9").addrs, V{"127.0.0.9"});
}

// The domain of user@[192.0.2.1] is its host: the address inside the
// brackets, in every mode, without DNS.  Literals that are not IPv4
// addresses fail permanently with a reason of their own.
TEST_F(Responder, AddressLiteralsNameTheirHost) {
  ::setenv("SMTP_RESOLVER", "127.0.0.1:1", 1);   // nobody answers there
  for (int mode = 0; mode <= 3; ++mode) EXPECT_EQ(lookup(mode, "[127.0.0.2]").addrs, V{"127.0.0.2"});
  struct Bad {
    const char* name;
    WORD reason;
  };
  // The IPv6 tag counts in either case, and 300 is too large for an octet. order.test is in the
  // zone, but a name in brackets is refused; a DNS query to the dead resolver would have given
  // SM_NOREPLY instead.
  for (const Bad& b : {Bad{"[IPv6:2001:db8::1]", RSN_IPV6_LITERAL}, Bad{"[ipv6:::1]", RSN_IPV6_LITERAL},
                       Bad{"[127.0.0.300]", RSN_BAD_LITERAL}, Bad{"[order.test]", RSN_BAD_LITERAL}}) {
    SCOPED_TRACE(b.name);
    Lookup l = lookup(LOOKUP_MX, b.name);
    EXPECT_EQ(l.rc, SM_PERMFAIL);
    EXPECT_EQ(l.reason, b.reason);
    EXPECT_NE(l.error.find(b.name), std::string::npos) << l.error;
  }
}

TEST_F(Responder, UnreachableOrUnusableResolverIsTemporary) {
  // A port without a server, a text that is no address, and a port above 65535 must all look like
  // a DNS that cannot be reached, so that mail is kept for a later try.
  for (const char* r : {"127.0.0.1:1", "not-an-address", "127.0.0.1:99999"}) {
    SCOPED_TRACE(r);
    ::setenv("SMTP_RESOLVER", r, 1);
    hostent* hp = nullptr;
    char err[512];
    EXPECT_EQ(ns_gethost("order.test", &hp, err), SM_NS_TEMPFAIL);
    EXPECT_STREQ(err, "res_send: Unable to contact the DNS");
    EXPECT_EQ(lookup(LOOKUP_MX, "order.test").rc, SM_NOREPLY);
  }
}

// Opening sessions through resolved addresses, with scripted servers on
// 127.0.0.2 and 127.0.0.3 of one port.
TEST_F(Responder, OpenTriesAddressesInOrder) {
  if (!programExists(kPython)) GTEST_SKIP();
  int port = testsupport::FreePort(3);
  TempDir dir;
  writeFile(dir.path + "/good.json", "{}");
  writeFile(dir.path + "/bad.json", R"({"greeting": "554 not here"})");
  PeerProcess good, bad;
  std::string script = testSourceDir() + "/scripted_smtp.py";
  ASSERT_TRUE(good.start({kPython, script, "127.0.0.2", std::to_string(port), dir.path + "/good.json", dir.path + "/good.log"}, true));
  ASSERT_TRUE(bad.start({kPython, script, "127.0.0.3", std::to_string(port), dir.path + "/bad.json", dir.path + "/bad.log"}, true));
  // smtpport is in network byte order. One value serves every address, which is why both servers
  // listen on the same port number.
  smtpport = htons(static_cast<uint16_t>(port));

  WORD reason = 0;
  char err[512];
  // 127.0.0.4 refuses; the next address is reached.
  EXPECT_EQ(smtp_open(LOOKUP_MX, "e2e.test", &reason, err), 0) << err;
  smtp_close(2);
  EXPECT_NE(testsupport::ReadFile(dir.path + "/good.log").find("connect"), std::string::npos);

  // A bad greeting on the first address ends the attempt.
  writeFile(dir.path + "/good.log", "");
  EXPECT_EQ(smtp_open(LOOKUP_HOST, "bad.e2e.test", &reason, err), -2);
  EXPECT_EQ(reason, RSN_BAD_GREETING);
  // The log was emptied just before, so finding it still empty shows that the second address was
  // not contacted.
  EXPECT_EQ(testsupport::ReadFile(dir.path + "/good.log"), "");

  // A next hop that does not exist is a permanent failure.
  EXPECT_EQ(smtp_open(LOOKUP_MX, "unknown.test", &reason, err), -6);
}

// dnsmasq as a real DNS server.
class Dnsmasq : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programExists(kDnsmasq)) GTEST_SKIP() << "no dnsmasq";
    port_ = testsupport::FreePort(3);
    ASSERT_GT(port_, 0);
    // The options keep the machine's own configuration, resolvers and hosts file out of the
    // answers, and --local answers unknown names under test here instead of forwarding them. The
    // MX records of a.test are given with the worse preference first, so the order has to come
    // from sorting.
    ASSERT_TRUE(server_.start({kDnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--pid-file=",
                               "--port=" + std::to_string(port_), "--listen-address=127.0.0.1", "--bind-interfaces",
                               "--no-resolv", "--no-hosts", "--local=/test/",
                               "--mx-host=a.test,mx2.a.test,20", "--mx-host=a.test,mx1.a.test,10",
                               "--mx-host=self.test,relay.test,5", "--mx-host=self.test,mx1.a.test,10",
                               "--host-record=mx1.a.test,127.0.0.2", "--host-record=mx2.a.test,127.0.0.3",
                               "--host-record=plain.test,127.0.0.5", "--cname=alias.test,a.test"}));
    // The process exists before its port is open; without this wait the first lookup could fail as
    // unreachable.
    ASSERT_TRUE(testsupport::WaitListening("127.0.0.1", port_));
    std::string resolver = "127.0.0.1:" + std::to_string(port_);
    ::setenv("SMTP_RESOLVER", resolver.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SMTP_RESOLVER"); }

  PeerProcess server_;
  int port_ = 0;
};

TEST_F(Dnsmasq, MxRecordsHostsAndFailures) {
  hostent* hp = nullptr;
  char err[512];
  WORD reason = 0;
  ASSERT_EQ(gethp(LOOKUP_MX, "a.test", &hp, err, &reason), SM_OK) << err;
  EXPECT_EQ(addressesOf(hp), (V{"127.0.0.2", "127.0.0.3"}));
  ASSERT_EQ(gethp(LOOKUP_MX, "alias.test", &hp, err, &reason), SM_OK) << err;
  EXPECT_EQ(addressesOf(hp), (V{"127.0.0.2", "127.0.0.3"}));
  ASSERT_EQ(gethp(LOOKUP_MX, "plain.test", &hp, err, &reason), SM_OK) << err;
  EXPECT_EQ(addressesOf(hp), V{"127.0.0.5"});
  // relay.test has preference 5, better than mx1 at 10, so the cut leaves no host at all even
  // though mx1 has an address.
  EXPECT_EQ(gethp(LOOKUP_MX_STRICT, "self.test", &hp, err, &reason), SM_PERMFAIL);
  EXPECT_EQ(gethp(LOOKUP_MX, "missing.test", &hp, err, &reason), SM_PERMFAIL);
  EXPECT_EQ(reason, RSN_HOST_NOT_FOUND);
  EXPECT_EQ(ns_gethost("missing.test", &hp, err), SM_PERMFAIL);
  EXPECT_STREQ(err, "Nameserver error for missing.test: Non existant host/domain (NXDOMAIN)");
}

}  // namespace
