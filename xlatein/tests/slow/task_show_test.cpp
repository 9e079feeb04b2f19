// Subjects in encoded words and MIME text parts of every charset the
// plug-ins carry, converted into MAIL.BOX and read back with `tavorn mail
// DIR show`, against the text Python's email package decodes (EUC-TW,
// which Python lacks, encoded by ICU's uconv).
#include <fstream>
#include <set>

#include "../ic_fixture.h"
#include "test_processes.h"

namespace {

using ictest::ICTaskTest;
using ictest::RunCommand;
using ictest::QueuedMsg;

class ShowTest : public ICTaskTest {
 protected:
  // Lists every charset plug-in in the languages (before Begin).
  void AllPlugins() {
    const char* langs[] = {"jp", "kr", "tw", "cn", "lt", "un"};
    Cfg().lang_param_count = 6;
    for (int i = 0; i < 6; ++i) std::snprintf(Cfg().lang_params[i], sizeof Cfg().lang_params[i], "%s", langs[i]);
  }

  // The note ids of MAIL.BOX, empty with a failure when it does not open.
  std::vector<NOTEID> MailBoxIds() {
    HANDLE db = NULLHANDLE;
    EXPECT_EQ(ZDBDbOpen("MAIL.BOX", &db), NOERROR);
    if (db == NULLHANDLE) return {};
    const std::vector<NOTEID> ids = Ids(db);
    ZDBDbClose(db);
    return ids;
  }

  // What `tavorn mail DIR show MAIL.BOX ID` prints.
  std::string Show(NOTEID id) {
    return RunCommand("LD_LIBRARY_PATH=" + std::string(MAILRELAY_TEST_BIN_DIR) + " " + testsupport::Bin("tavorn") +
                      " mail " + dir + " show MAIL.BOX " + std::to_string(id));
  }
};

TEST_F(ShowTest, EncodedSubjectsOfEveryPluginCharset) {
  AllPlugins();
  Begin();
  // charset, sample text (UTF-8); Python writes the encoded word and the
  // expected decoding of each.
  const std::string script = dir + "/words.py";
  std::ofstream(script) << R"PY(
import base64, email.header, subprocess, sys
samples = [
  ('iso-2022-jp', '日本語のテスト'), ('shift_jis', 'シフトジス試験'), ('euc-jp', '東京の天気'),
  ('euc-kr', '한국어 시험'), ('iso-2022-kr', '안녕하세요'), ('big5', '中文測試'), ('gbk', '中文测试'),
  ('iso-8859-1', 'Grüße café'), ('iso-8859-2', 'Zażółć gęślą'), ('iso-8859-3', 'Ħaġar ċ'),
  ('iso-8859-4', 'Āne ē'), ('iso-8859-5', 'Привет'), ('iso-8859-6', 'مرحبا'), ('iso-8859-7', 'Καλημέρα'),
  ('iso-8859-8', 'שלום'), ('iso-8859-9', 'İstanbul ğ'), ('koi8-r', 'Привет мир'), ('utf-7', 'Preis 5€ ✓'),
]
for cs, text in samples:
    raw = text.encode(cs)
    word = '=?%s?B?%s?=' % (cs, base64.b64encode(raw).decode())
    decoded = str(email.header.make_header(email.header.decode_header(word)))
    print(word + '\t' + decoded)
text = '中文測試'
raw = subprocess.run(['uconv', '-f', 'utf-8', '-t', 'EUC-TW'], input=text.encode(), capture_output=True).stdout
print('=?euc-tw?B?%s?=\t%s' % (base64.b64encode(raw).decode(), text))
)PY";
  const std::string lines = RunCommand("/usr/bin/python3 " + script);
  std::multiset<std::string> want;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    Queue({"s@x.org", {"bob@mailrelay.test"}, Crlf("Subject: " + line.substr(0, tab) + "\n\nbody\n")});
    want.insert(line.substr(tab + 1));
  }
  ASSERT_EQ(want.size(), 19u) << lines;
  ASSERT_EQ(Pass(), NOERROR);
  const std::vector<NOTEID> ids = MailBoxIds();
  ASSERT_EQ(ids.size(), 19u) << ServerLog();
  std::multiset<std::string> got;
  for (NOTEID id : ids) {
    const std::string out = Show(id);
    const size_t at = out.find("\nSubject: ");
    ASSERT_NE(at, std::string::npos) << out;
    got.insert(out.substr(at + 10, out.find('\n', at + 1) - at - 10));
    EXPECT_NE(out.find("Body:\n"), std::string::npos);
  }
  EXPECT_EQ(got, want);
}

// The lines of a plain body are shown one per line, not only the first:
// the rich text keeps a paragraph's lines in one text run.
TEST_F(ShowTest, EveryLineOfThePlainBody) {
  Begin();
  Queue({"s@x.org", {"bob@mailrelay.test"}, Crlf("Subject: lines\n\nline one\nline two\nline three\n")});
  ASSERT_EQ(Pass(), NOERROR);
  const std::vector<NOTEID> ids = MailBoxIds();
  ASSERT_EQ(ids.size(), 1u) << ServerLog();
  const std::string out = Show(ids[0]);
  EXPECT_NE(out.find("\nline one\nline two\nline three\n"), std::string::npos) << out;
}

TEST_F(ShowTest, TextPartsOfEveryPluginCharset) {
  AllPlugins();
  Cfg().SMTP822HeaderOption = 3;
  Begin();
  // Each line: a message (base64 of its bytes) and the text Python's email
  // decodes from its text part (base64 of UTF-8).
  const std::string script = dir + "/parts.py";
  std::ofstream(script) << R"PY(
import base64, email, email.policy, subprocess
samples = [
  ('iso-2022-jp', '日本語のテスト'), ('shift_jis', 'シフトジス試験'), ('euc-jp', '東京の天気'),
  ('euc-kr', '한국어 시험'), ('iso-2022-kr', '안녕하세요'), ('big5', '中文測試'), ('gbk', '中文测试'),
  ('iso-8859-1', 'Grüße café'), ('iso-8859-2', 'Zażółć gęślą'), ('iso-8859-3', 'Ħaġar ċ'),
  ('iso-8859-4', 'Āne ē'), ('iso-8859-5', 'Привет'), ('iso-8859-6', 'مرحبا'), ('iso-8859-7', 'Καλημέρα'),
  ('iso-8859-8', 'שלום'), ('iso-8859-9', 'İstanbul ğ'), ('koi8-r', 'Привет мир'), ('utf-7', 'Preis 5€ ✓'),
]
raw = subprocess.run(['uconv', '-f', 'utf-8', '-t', 'EUC-TW'], input='中文測試'.encode(), capture_output=True).stdout
samples.append(('euc-tw', raw))
for cs, text in samples:
    body = text if isinstance(text, bytes) else text.encode(cs)
    msg = (b'From: s@x.org\r\nSubject: part ' + cs.encode() + b'\r\nMIME-Version: 1.0\r\n'
           b'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=' +
           cs.encode() + b'\r\nContent-Transfer-Encoding: base64\r\n\r\n' + base64.encodebytes(body).replace(b'\n', b'\r\n') +
           b'--b--\r\n')
    if cs == 'euc-tw':
        want = '中文測試'
    else:
        part = list(email.message_from_bytes(msg, policy=email.policy.default).walk())[1]
        want = part.get_content()
    print(base64.b64encode(msg).decode() + '\t' + base64.b64encode(want.strip().encode()).decode())
)PY";
  const std::string lines = RunCommand("/usr/bin/python3 " + script);
  std::vector<std::string> want;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string msg = RunCommand("echo " + line.substr(0, tab) + " | base64 -d");
    want.push_back(RunCommand("echo " + line.substr(tab + 1) + " | base64 -d"));
    Queue({"s@x.org", {"bob@mailrelay.test"}, msg});
    ASSERT_EQ(Pass(), NOERROR);
  }
  ASSERT_EQ(want.size(), 19u) << lines;
  const std::vector<NOTEID> ids = MailBoxIds();
  ASSERT_EQ(ids.size(), want.size()) << ServerLog();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string out = Show(ids[i]);
    const size_t body = out.find("Body:\n");
    ASSERT_NE(body, std::string::npos) << out;
    EXPECT_NE(out.find(want[i], body), std::string::npos) << want[i] << "\n" << out.substr(body);
  }
}

// Texts of 100 KB (longer than the decoder's chunks and the conversion's
// sub-chunks) in UTF-8, ISO-2022-JP and EUC-KR under base64 and
// quoted-printable arrive whole: no character or line is cut where a chunk
// ends.  Python's email writes the messages and gives the text.
TEST_F(ShowTest, LongTextsAcrossChunks) {
  AllPlugins();
  Cfg().SMTP822HeaderOption = 3;
  Begin();
  const std::string script = dir + "/long.py";
  std::ofstream(script) << R"PY(
import base64, email, email.message, email.policy
words = {'utf-8': 'Grüße 日本語の文章 한국어 ', 'iso-2022-jp': '日本語の長い文章です、', 'euc-kr': '한국어 긴 문장입니다 '}
for cs, word in words.items():
    # Lines of changing lengths, so that chunks end inside lines and characters.
    lines, size, n = [], 0, 0
    while size < 100 * 1024:
        n += 1
        line = '%d ' % n + word * (n % 23 + 1)
        lines.append(line)
        size += len(line.encode(cs)) + 1
    text = '\n'.join(lines) + '\n'
    for cte in ('base64', 'quoted-printable'):
        m = email.message.EmailMessage(policy=email.policy.SMTP)
        m['From'] = 's@x.org'
        m['Subject'] = 'long ' + cs + ' ' + cte
        m.set_content(text, charset=cs, cte=cte)
        want = email.message_from_bytes(m.as_bytes(), policy=email.policy.default).get_content()
        want = want.replace('\r\n', '\n')
        print(base64.b64encode(m.as_bytes()).decode() + '\t' + base64.b64encode(want.encode()).decode())
)PY";
  const std::string lines = RunCommand("/usr/bin/python3 " + script);
  std::vector<std::string> want;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line.substr(0, 200);
    std::ofstream(dir + "/m.b64") << line.substr(0, tab);
    std::ofstream(dir + "/w.b64") << line.substr(tab + 1);
    Queue({"s@x.org", {"bob@mailrelay.test"}, RunCommand("base64 -d " + dir + "/m.b64")});
    want.push_back(RunCommand("base64 -d " + dir + "/w.b64"));
    ASSERT_EQ(Pass(), NOERROR);
  }
  ASSERT_EQ(want.size(), 6u);
  const std::vector<NOTEID> ids = MailBoxIds();
  ASSERT_EQ(ids.size(), want.size()) << ServerLog();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string out = Show(ids[i]);
    const size_t body = out.find("Body:\n");
    ASSERT_NE(body, std::string::npos) << out.substr(0, 2000);
    const std::string got = out.substr(body + 6);
    EXPECT_EQ(got.find("\xEF\xBF\xBD"), std::string::npos) << i;
    // Line by line from the text's first line (after the part's title),
    // blanks at line ends aside: the first line that differs.
    auto rstrip = [](std::string l) {
      while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
      return l;
    };
    std::istringstream g(got), w(want[i]);
    std::string gl, wl;
    ASSERT_TRUE(static_cast<bool>(std::getline(w, wl)));
    while (std::getline(g, gl) && rstrip(gl) != rstrip(wl)) {
    }
    int n = 1;
    ASSERT_EQ(rstrip(gl), rstrip(wl)) << "message " << i << ": no first line\n" << got.substr(0, 1000);
    while (std::getline(w, wl)) {
      ++n;
      ASSERT_TRUE(static_cast<bool>(std::getline(g, gl))) << "message " << i << ": ends before line " << n;
      ASSERT_EQ(rstrip(gl), rstrip(wl)) << "message " << i << ", line " << n;
    }
  }
}

}  // namespace
