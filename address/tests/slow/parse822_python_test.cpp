// RFC 822 parser against Python's email.utils.parseaddr on generated
// well-formed addresses (fixed seed, bounded count).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "asconfig.h"
#include "asparse822.h"

namespace {

// Builds random addresses as text, each paired with the bare form it should reduce to, and runs
// two parsers over the same text. One Python process reads all the texts from a temporary file,
// one per line, and its output lines are matched to the cases by index. Our parser must give the
// expected form for each case, while Python's answer counts only where it is not empty.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  // Both bounds are inclusive, so this gives 0 to n - 1, and n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string atom() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?^_`{|}~";
    std::string s;
    int n = 1 + pick(8);
    // sizeof counts the terminating NUL; the - 1 keeps it from being picked.
    for (int i = 0; i < n; ++i) s += kChars[pick(sizeof kChars - 1)];
    return s;
  }
  std::string label() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    int n = 1 + pick(8);
    for (int i = 0; i < n; ++i) s += kChars[pick(sizeof kChars - 1)];
    return s;
  }
  std::string quoted() { return "\"" + label() + " " + label() + "\""; }
  std::string dot() {
    switch (pick(4)) {
      case 0: return " . ";
      default: return ".";
    }
  }
  // A comment one time in five, else a space one time in three; neither enters the expected
  // address.
  std::string gap() { return pick(5) == 0 ? " (" + label() + ") " : (pick(3) == 0 ? " " : ""); }
  // One address, and the bare address it should give ("local@domain").
  std::pair<std::string, std::string> address() {
    std::string text, local, domain;
    int words = 1 + pick(3);
    for (int i = 0; i < words; ++i) {
      std::string w = pick(5) == 0 ? quoted() : atom();
      if (i) {
        text += dot();
        local += ".";
      }
      text += w;
      local += w;
    }
    text += gap() + "@" + gap();
    int labels = 1 + pick(4);
    for (int i = 0; i < labels; ++i) {
      std::string l = label();
      if (i) {
        text += dot();
        domain += ".";
      }
      text += l;
      domain += l;
    }
    if (pick(3) == 0) {
      std::string phrase = pick(2) ? label() : quoted();
      std::string route = pick(3) == 0 ? "@" + label() + "." + label() + ":" : "";
      // Only the text is wrapped: ab <@x.y:joe@c3> must still give joe@c3.
      text = phrase + " <" + route + text + ">";
    }
    return {text, local + "@" + domain};
  }

 private:
  std::mt19937 rng_;
};

TEST(Parse822Python, AgreesWithParseaddrOnWellFormedAddresses) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  Gen gen(822);
  std::vector<std::pair<std::string, std::string>> cases;
  for (int i = 0; i < 400; ++i) cases.push_back(gen.address());

  // mkstemp writes the real name over the X's, so this must be a writable array.
  char path[] = "/tmp/parse822_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The inner scope flushes and closes the stream before Python opens the file.
    std::ofstream out(path);
    for (auto& c : cases) out << c.first << "\n";
  }
  close(fd);
  std::string cmd = std::string("/usr/bin/python3 -c 'import sys, email.utils\n"
                                "for line in open(sys.argv[1]):\n"
                                "    print(email.utils.parseaddr(line.rstrip(\"\\n\"))[1])' ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> py;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    // An empty answer stays as an empty entry, which keeps the indices aligned.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    py.push_back(s);
  }
  pclose(p);
  unlink(path);
  ASSERT_EQ(py.size(), cases.size());

  int compared = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(ASParse822Address(cases[i].first.c_str()), 0) << cases[i].first;
    std::string ours = std::string(szLocalPart) + "@" + szDomain;
    EXPECT_EQ(ours, cases[i].second) << cases[i].first;
    if (py[i].empty()) continue;  // forms Python's parser gives up on
    EXPECT_EQ(ours, py[i]) << cases[i].first;
    ++compared;
  }
  // Keeps the test from passing when Python skips too much: at least 301 of the 400 must be
  // compared.
  EXPECT_GT(compared, 300);
}

}  // namespace
