// Address text functions and domain trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asdomtree.h"
#include "astext.h"

namespace {

using Fn = int (*)(const char*, char*);

// The buffer of 1100 characters is far larger than the texts used below. A status other than 0 is
// recorded as a failure but the text is still returned, so inputs that are meant to be refused
// must call the function directly.
std::string run(Fn fn, const char* in) {
  char out[1100];
  EXPECT_EQ(fn(in, out), 0);
  return out;
}

TEST(ASText, CommentHandling) {
  // Nesting is counted, so the first ")" does not end the comment. One of the two blanks around
  // the dropped comment goes with it, which leaves "joe @x.org" with a single blank.
  EXPECT_EQ(run(ASKill822Comment, "joe (a (nested) one) @x.org"), "joe @x.org");
  EXPECT_EQ(run(ASKill822Comment, "joe (a \\) b) x"), "joe x");   // escaped parenthesis is text
  EXPECT_EQ(run(ASKill822Comment, "a ) b"), "a ) b");              // stray ")" is text
  EXPECT_EQ(run(ASKill822Comment, ""), "");
  // Masking keeps the length, so positions in the result match the input: the four characters
  // "(bc)" become four blanks here, and the next call blanks the two characters outside instead.
  EXPECT_EQ(run(ASMask822Comment, "a(bc)d"), "a    d");
  EXPECT_EQ(run(ASMaskNon822Comment, "a(bc)d"), " (bc) ");
  // run() expects 0, so the null input, which must give 1, is tested without it.
  char out[8];
  EXPECT_EQ(ASKill822Comment(nullptr, out), 1);
}

TEST(ASText, UnquoteAddress) {
  // Quotes go only when the quoted text has a "/" or "+" and no blank. Each quoted string is
  // judged by itself, so in the third case "a+b" loses its quotes while "c d" keeps them.
  EXPECT_EQ(run(ASUnquoteAddress, "\"John Smith/Org\"@x"), "\"John Smith/Org\"@x");  // has a blank
  EXPECT_EQ(run(ASUnquoteAddress, "\"John/Org\"@x"), "John/Org@x");
  EXPECT_EQ(run(ASUnquoteAddress, "\"a+b\" \"c d\""), "a+b \"c d\"");
  EXPECT_EQ(run(ASUnquoteAddress, "\"plain\"@x"), "\"plain\"@x");             // no "/" or "+"
  EXPECT_EQ(run(ASUnquoteAddress, "\"a/b"), "\"a/b");                         // unclosed kept
  EXPECT_EQ(run(ASUnquoteAddress, "x (\"a/b\")"), "x (\"a/b\")");             // inside a comment
}

TEST(ASText, ReplaceSpaceExceptQuoted) {
  char out[64];
  ASReplaceSpaceExceptQuoted("a b \"c d\" e", '_', out);
  EXPECT_STREQ(out, "a_b_\"c d\"_e");
  ASReplaceSpaceExceptQuoted("a b c", '.', out);
  EXPECT_STREQ(out, "a.b.c");
  ASReplaceSpaceExceptQuoted("a \"b c", '_', out);  // unclosed quote protects nothing
  EXPECT_STREQ(out, "a_\"b_c");
}

TEST(ASText, FixupSMTPAndTrim) {
  // Blanks next to the "@" vanish, while a run between two words shrinks to one blank.
  EXPECT_EQ(run(ASFixupSMTP, "  John  Smith @ x.org"), "John Smith@x.org");
  EXPECT_EQ(run(ASFixupSMTP, "a\t \tb"), "a b");
  // A blank run at the end is shortened, not removed. ASstrtrim below does remove it.
  EXPECT_EQ(run(ASFixupSMTP, "a  "), "a ");
  // ASstrtrim changes its argument in place, so it needs a writable array. It returns the new
  // length, 3 for "a b".
  char t[] = "  a   b  \t\r\n";
  EXPECT_EQ(ASstrtrim(t), 3);
  EXPECT_STREQ(t, "a b");
}

TEST(ASText, FormTests) {
  struct {
    const char* text;
    // A dot at the start or end, or one followed by a blank, does not make an Internet name. A
    // blank elsewhere does no harm, as "x y.z" shows.
    int internet;
  } internet[] = {{"example.com", 1}, {"a..b", 1}, {"nodots", 0}, {".com", 0}, {"com.", 0},
                  {"a. b", 0}, {"x y.z", 1}, {"", 0}};
  for (auto& c : internet) EXPECT_EQ(ASIsAnyInternet(c.text), c.internet) << c.text;

  struct {
    const char* text;
    // Leading blanks are accepted. There must be exactly four numbers, none above 255.
    int ip;
  } ips[] = {{"1.2.3.4", 1}, {"  10.0.0.255", 1}, {"255.255.255.255", 1}, {"1.2.3.4.5", 0},
             {"1.2.3.1000", 0}, {"1.2.3.256", 0}, {"256.1.1.1", 0}, {"1.2.3", 0}, {"a.b.c.d", 0},
             {"1..2.3", 0}};
  for (auto& c : ips) EXPECT_EQ(ASisIPAddress(c.text), c.ip) << c.text;

  // Tab, DEL and bytes above 127 make a text illegal, while empty and null texts count as legal.
  EXPECT_EQ(ASIsLegalSMTP("plain text"), 1);
  EXPECT_EQ(ASIsLegalSMTP("tab\there"), 0);
  EXPECT_EQ(ASIsLegalSMTP("caf\xe9"), 0);
  EXPECT_EQ(ASIsLegalSMTP("del\x7f"), 0);
  EXPECT_EQ(ASIsLegalSMTP(""), 1);
  EXPECT_EQ(ASIsLegalSMTP(nullptr), 1);

  EXPECT_EQ(ASIs822Address("Joe <j@x>"), 1);
  // Having both brackets is not enough: they must come in the right order.
  EXPECT_EQ(ASIs822Address("> <"), 0);

  EXPECT_EQ(ASIsTavornCanonicalName("CN=John/OU=Sales/O=Acme", 0), 1);
  EXPECT_EQ(ASIsTavornCanonicalName("cn=John/O=Acme", 0), 1);
  EXPECT_EQ(ASIsTavornCanonicalName("CN=John/ADMD=x/O=Acme", 0), 0);
  EXPECT_EQ(ASIsTavornCanonicalName("CN=John/prmd=x", 0), 0);
  EXPECT_EQ(ASIsTavornCanonicalName("CN=John/a=x", 0), 0);
  EXPECT_EQ(ASIsTavornCanonicalName("CN=John/P=x", 0), 0);
  EXPECT_EQ(ASIsTavornCanonicalName("John/Acme", 0), 0);
  EXPECT_EQ(ASIsTavornCanonicalName("CN=", 0), 0);
  // The limit 14 is the length of "CN=John/O=Acme", so the check ends before "/P=x". A limit of 0
  // examines the whole text.
  EXPECT_EQ(ASIsTavornCanonicalName("CN=John/O=Acme/P=x", 14), 1);  // limit stops before P=
}

TEST(ASText, Comparisons) {
  EXPECT_EQ(ASstricmp("abc", "ABC"), 0);
  EXPECT_LT(ASstricmp("abc", "abd"), 0);
  EXPECT_EQ(ASstricmp("abcd", "abc"), 1);
  EXPECT_EQ(ASstricmp("abc", "abcd"), -1);
  EXPECT_EQ(ASstrnicmp("abcX", "ABCy", 3), 0);
  EXPECT_EQ(ASstrnicmp("abd", "abc", 3), 1);
  // AScompbytes returns 1 for equal bytes, the reverse of the comparisons above, and zero bytes
  // count as equal.
  EXPECT_EQ(AScompbytes("aB", "Ab", 2), 1);
  EXPECT_EQ(AScompbytes("x", "y", 0), 1);
  const char* t = "Hello World";
  EXPECT_EQ(ASstrstri(t, "WORLD"), t + 6);
  EXPECT_EQ(ASstrchr(t, 0), t + std::strlen(t));
  EXPECT_EQ(ASstrchr(t, 'z'), nullptr);
  char buf[8] = "abc";
  // The 8 is the size of the whole buffer, not the number of characters to add: three are present,
  // four fit, and the last place holds the terminator.
  ASstrncat(buf, "defghij", 8);
  EXPECT_STREQ(buf, "abcdefg");
  char cs[] = "a_b_c";
  EXPECT_EQ(ASReplaceCharWithChar(cs, '_', ' '), 2);
  EXPECT_STREQ(cs, "a b c");
}

// Domains are stored from the last label inwards, so "h.d.t" becomes t, then d, then h. Only the
// node where an inserted domain ends gets flag 1. The tree is global, so it is emptied before and
// after use.
TEST(ASDomainTree, SuffixTreeOfThreeLabelHost) {
  ASkill_tree(&ASsuffix_root);
  ASinsert_domain(&ASsuffix_root, "h.d.t");
  ASinsert_domain(&ASsuffix_root, "h");
  int flag = -1;
  ASDomainNode* t = ASlocate_domain(&ASsuffix_root, "T", 1, &flag);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(flag, 0);
  ASDomainNode* d = ASlocate_domain(t, "d", 1, &flag);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(flag, 0);  // d.t is not a complete local domain
  ASDomainNode* h = ASlocate_domain(d, "h", 1, &flag);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(flag, 1);
  ASlocate_domain(&ASsuffix_root, "h", 1, &flag);
  EXPECT_EQ(flag, 1);
  // A complete mark stays when the domain is inserted again as a partial.
  ASinsert_domain(&ASsuffix_root, "x.h.d.t");
  ASlocate_domain(d, "h", 1, &flag);
  EXPECT_EQ(flag, 1);
  ASkill_tree(&ASsuffix_root);
  EXPECT_EQ(ASsuffix_root.child, nullptr);
}

TEST(ASDomainTree, ChildrenAndAliases) {
  ASkill_tree(&ASdomain_root);
  ASinsert_child(&ASdomain_root, "ACME", 4, nullptr, 0, 1);
  ASinsert_child(&ASdomain_root, "Other", 5, "oth", 3, 0);
  // The name matches without regard to case, so no second node is made and the spelling "ACME"
  // stays.
  ASinsert_child(&ASdomain_root, "acme", 4, "ac", 2, 0);  // existing: keeps flag 1, gets the alias
  int flag = 0;
  ASDomainNode* n = ASlocate_alias(&ASdomain_root, "AC", 2, &flag);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->name, "ACME");
  EXPECT_EQ(flag, 1);
  // ASlocate_domain compares names only, so an alias is found through ASlocate_alias alone.
  EXPECT_EQ(ASlocate_domain(&ASdomain_root, "oth", 3, &flag), nullptr);
  EXPECT_NE(ASlocate_alias(&ASdomain_root, "OTH", 3, &flag), nullptr);
  const char *dot, *label;
  WORD len;
  // The last label is split off. The result is 0 while a dot stands before it and 1 when the text
  // is a single label, which ends a loop over the labels.
  EXPECT_EQ(ASsuffix_eater("a.b.c", &dot, &label, &len), 0);
  EXPECT_STREQ(label, "c");
  EXPECT_EQ(ASsuffix_eater("abc", &dot, &label, &len), 1);
  EXPECT_EQ(len, 3);
  ASkill_tree(&ASdomain_root);
}

}  // namespace
