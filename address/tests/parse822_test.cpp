// RFC 822 address parser: accepted forms, repairs and refusals.
#include <gtest/gtest.h>

#include <string>

#include "asconfig.h"
#include "asparse822.h"

namespace {

struct Case {
  const char* text;
  STATUS result;
  const char* local;
  const char* domain;
};

void expectParse(const Case& c) {
  szLocalPart[0] = szDomain[0] = 0;
  STATUS rc = ASParse822Address(c.text);
  EXPECT_EQ(rc, c.result) << c.text;
  if (rc == 0 && c.result == 0) {
    EXPECT_STREQ(szLocalPart, c.local) << c.text;
    EXPECT_STREQ(szDomain, c.domain) << c.text;
  }
}

TEST(Parse822, WellFormedAddresses) {
  const Case cases[] = {
      {"user@example.com", 0, "user", "example.com"},
      {"john.doe@mail.example.com", 0, "john.doe", "mail.example.com"},
      {"\"John Doe\"@example.com", 0, "\"John Doe\"", "example.com"},
      {"user@[192.168.0.1]", 0, "user", "[192.168.0.1]"},
      {"\"a\\\"b\"@x.org", 0, "\"a\\\"b\"", "x.org"},
      {"Joe <joe@x.org>", 0, "joe", "x.org"},
      {"\"Joe Q. Public\" <joe@x.org>", 0, "joe", "x.org"},
      {"Joe <@relay1.net,@relay2.net:joe@x.org>", 0, "joe", "x.org"},  // comma is an error; repaired
      {"Joe <@relay1.net@relay2.net:joe@x.org>", 0, "joe", "x.org"},
      {"Joe <@relay.net:joe@x.org>", 0, "joe", "x.org"},
      {"joe . public @ x . org", 0, "joe.public", "x.org"},
      {"joe(comment).public@x(another one).org", 0, "joe.public", "x.org"},
      {"(lead) joe@x.org (trail)", 0, "joe", "x.org"},
      {"a!#$%&'*+-/=?^_`{|}~@x.org", 0, "a!#$%&'*+-/=?^_`{|}~", "x.org"},
      {"\"\"@x.org", 0, "\"\"", "x.org"},
      {"user@a.b.c.d.e", 0, "user", "a.b.c.d.e"},
      {"user@[a\\]b]", 0, "user", "[a\\]b]"},
  };
  for (const Case& c : cases) expectParse(c);
}

TEST(Parse822, RouteDomainIsOverwrittenByAddrSpecDomain) {
  ASSERT_EQ(ASParse822Address("x <@a.b,@c.d:u@e.f>"), 0);
  EXPECT_STREQ(szDomain, "e.f");
  ASSERT_EQ(ASParse822Address("x <@a.b:u@e.f>"), 0);
  EXPECT_STREQ(szLocalPart, "u");
  EXPECT_STREQ(szDomain, "e.f");
}

TEST(Parse822, TextWithoutAtSignIsRefused) {
  for (const char* t : {"user", "", "   ", "John Smith", "a.b.c", "(only a comment)", "\"quoted\""})
    EXPECT_EQ(ASParse822Address(t), 3) << t;
}

// The repair may insert a missing domain, but an address whose domain is
// empty names no host and must not be taken as a routable address.
TEST(Parse822, RepairNeverYieldsEmptyDomain) {
  for (const char* t : {"user@", "user@ ", "<user@>", "Joe <user@>", "user@(c)", "user@.", "user@@"}) {
    szDomain[0] = 0;
    STATUS rc = ASParse822Address(t);
    EXPECT_TRUE(rc != 0 || szDomain[0] != 0) << t << " gave domain '" << szDomain << "'";
    EXPECT_NE(rc, 0) << t;
  }
}

TEST(Parse822, RepairsAndErrors) {
  const Case cases[] = {
      // Two phrase words before the angle brackets: one is dropped.
      {"John Smith <js@x.org>", 0, "js", "x.org"},
      // An empty comment and a nested comment are errors, repaired by
      // dropping them.
      {"joe()@x.org", 0, "joe", "x.org"},
      {"joe@x.org (a (nested) one)", 0, "joe", "x.org"},
      // A carriage return inside a quoted string is an error; escaped it is text.
      {"\"a\\\rb\"@x.org", 0, "\"a\\\rb\"", "x.org"},
      // Missing closing bracket: inserted.
      {"Joe <joe@x.org", 0, "joe", "x.org"},
      // A stray character in the local part is replaced by a point.
      {"a,b@x.org", 0, "a.b", "x.org"},
      // A blank between two atoms of the local part.
      {"a b@x.org", 0, "a", "x.org"},
  };
  for (const Case& c : cases) expectParse(c);
  szLocalPart[0] = 0;
  STATUS rc = ASParse822Address("\"a\rb\"@x.org");
  EXPECT_TRUE(rc == 3 || (rc == 0 && std::string(szLocalPart).find('\r') == std::string::npos));
}

TEST(Parse822, BlanksAroundPointsGiveTheSameText) {
  ASSERT_EQ(ASParse822Address("first . last @ host . example . com"), 0);
  std::string l1 = szLocalPart, d1 = szDomain;
  ASSERT_EQ(ASParse822Address("first.last@host.example.com"), 0);
  EXPECT_EQ(l1, szLocalPart);
  EXPECT_EQ(d1, szDomain);
}

TEST(Parse822, LimitsAreEnforced) {
  std::string longText(1024, 'a');
  EXPECT_EQ(ASParse822Address(longText.c_str()), 3);
  // Too many words exhaust the node table: reported, never overrun.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "a.";
  many += "a@x.org";
  EXPECT_NE(ASParse822Address(many.c_str()), 0);
  // Exactly at the length limit still parses.
  std::string edge = std::string(1023 - 6, 'b') + "@x.org";
  EXPECT_EQ(ASParse822Address(edge.c_str()), 0);
  EXPECT_EQ(std::string(szLocalPart).size(), 1017u);
}

TEST(Parse822, HighBytesAndControlCharactersNeverCrash) {
  const char* texts[] = {"\x80\xff@x.org", "a\x01@x.org", "\t\t", "[[[[", "]]]]", "<<<<>>>>",
                         "@@@@", "::::", "\\", "\"", "(", ")", "a@b\\", "\"abc", "[abc"};
  for (const char* t : texts) {
    STATUS rc = ASParse822Address(t);
    EXPECT_TRUE(rc == 0 || rc == 2 || rc == 3) << t;
  }
}

}  // namespace
