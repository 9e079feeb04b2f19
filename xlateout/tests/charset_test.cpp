// Text parts in their network charsets: every rendered text leaves in the
// charsets the i18n layer finds for it, labelled and with the transfer
// encoding each charset asks for, and Python's codecs give back the text
// sent; text-only messages carry the converted text without labels; long
// runs are split behind line ends and never inside a character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "csdefs.h"
#include "cssession.h"
#include "csxlate.h"
#include "csxlatecopy.h"
#include "mta_ctx.h"
#include "oc.h"
#include "xo_fixture.h"

namespace xotest {
namespace {

// UTF-8 text in the server's character set, through UCS-2 sessions of the
// character set services.
std::string Kmbcs(const std::string& utf8) {
  wpSTRSession u8 = 0, u16 = 0, k = 0;
  EXPECT_EQ(wpSTROpenStrSession(&u8, -2, "USen", CSID_UTF8), 0u);
  EXPECT_EQ(wpSTROpenStrSession(&u16, -2, "USen", CSID_UCS2), 0u);
  EXPECT_EQ(wpSTROpenStrSession(&k, -2, "USen", CSID_KMBCS), 0u);
  std::string src = utf8 + std::string(4, '\0'), ucs2(utf8.size() * 4 + 16, '\0'), out(utf8.size() * 8 + 16, '\0');
  EXPECT_EQ(wpSTRnCpyXlateDefault(u16, u8, ucs2.data(), static_cast<std::uint32_t>(ucs2.size()), src.data(), kToNul, 0,
                                  kXlateTerminate, nullptr),
            0u);
  EXPECT_EQ(wpSTRnCpyXlateDefault(k, u16, out.data(), static_cast<std::uint32_t>(out.size()), ucs2.data(), kToNul, 0,
                                  kXlateTerminate, nullptr),
            0u);
  for (wpSTRSession s : {u8, u16, k}) wpSTRCloseStrSession(s);
  return out.c_str();
}

class Charset : public XlateoutTest {
 protected:
  // Every charset plug-in listed, as an administrator lists them.
  void Run(const std::function<void(Config&)>& configure = {}) {
    StartInProcess([&](Config& c) {
      const char* langs[] = {"lt", "jp", "kr", "tw", "cn", "un"};
      for (int i = 0; i < 6; ++i) std::strcpy(c.lang_params[i], langs[i]);
      c.lang_param_count = 6;
      if (configure) configure(c);
    });
    ASSERT_EQ(Pass(), NOERROR) << Log();
  }
  NOTEID Mail(const std::string& subject, const std::string& utf8Body, std::vector<Item> extra = {}) {
    extra.insert(extra.begin(), {{"Form", {"Memo"}},
                                 {"From", {"CN=Alice Admin/O=ACME"}},
                                 {"Recipients", {"a@example.com"}},
                                 {"Subject", {subject}}});
    const std::string body = Kmbcs(utf8Body);
    return Deposit(extra, body.c_str());
  }
  ParsedMessage CheckSound(const std::string& text) {
    ParsedMessage p = Parse(text);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.defects, "") << text;
    EXPECT_EQ(p.bareLineEnds, 0);
    EXPECT_LE(p.maxLine, 998);
    EXPECT_EQ(p.eightBit, "") << text;
    return p;
  }
};

// Texts of each plug-in's script, alone and mixed: each text part carries
// its charset, decodes to the text sent, and text in two charsets is two
// parts.
TEST_F(Charset, EveryTextLeavesInItsCharsetsAndDecodesBack) {
  Prepare();
  struct Case {
    const char* name;
    std::string text;
    size_t parts;  // charsets beyond ASCII (1: any)
  };
  const std::vector<Case> cases = {
      {"ASCII", "Plain ASCII text.", 1},
      {"Latin-1", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, \xC3\xA0 bient\xC3\xB4t.", 1},
      {"Latin and Japanese", "Gr\xC3\xBC\xC3\x9F" "e\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87", 2},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 1},
      {"Korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 1},
      {"Traditional Chinese", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87", 1},
      {"Simplified Chinese", "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87", 1},
  };
  std::vector<NOTEID> ids;
  for (const Case& c : cases) ids.push_back(Mail(c.name, c.text));
  Run();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(State(ids[i]), 4) << Log();
    const std::string text = Queued(ids[i])[0].text;
    const ParsedMessage p = CheckSound(text);
    // Parts beyond ASCII, one per charset the text needs (the layer may
    // give a run of ASCII a part of its own).
    std::string joined;
    std::vector<std::string> charsets;
    for (const auto& [charset, t] : p.texts) {
      EXPECT_NE(charset, "") << text;
      if (charset != "us-ascii" || cases[i].parts == 1) charsets.push_back(charset);
      joined += t;
    }
    if (cases[i].parts == 1) { EXPECT_GE(charsets.size(), 1u) << text; }
    else { ASSERT_EQ(charsets.size(), cases[i].parts) << text; }
    // The text, each line as sent (the renderer ends lines with its own breaks).
    size_t at = 0;
    for (size_t nl = 0; at <= cases[i].text.size(); at = nl + 1) {
      nl = cases[i].text.find('\n', at);
      if (nl == std::string::npos) nl = cases[i].text.size();
      const std::string line = cases[i].text.substr(at, nl - at);
      EXPECT_NE(joined.find(line), std::string::npos) << line << " in " << joined;
    }
    if (cases[i].parts == 2) { EXPECT_NE(charsets[0], charsets[1]); }
  }
}

// A charset that asks for no transfer encoding (EUC-KR, GBK) writes 8-bit
// text: the part takes the message's base64 or quoted-printable, and under
// uuencode (which text has no use for) says 8bit; 7-bit ISO-2022-JP stays
// as it is.  Every part decodes back.
TEST_F(Charset, EightBitTextSaysWhatItIs) {
  Prepare();
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8";
  const std::string chinese = "\xE6\x88\x91\xE4\xBB\xAC\xE5\x8E\xBB\xE5\x85\xAC\xE5\x9B\xAD";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  const struct {
    const char* encoding;
    std::string text;
    const char* charset;
    const char* cte;
  } cases[] = {
      {"B", korean, "euc-kr", "base64"},  {"Q", korean, "euc-kr", "quoted-printable"},
      {"-", korean, "euc-kr", "8bit"},    {"Q", chinese, "gbk", "quoted-printable"},
      {"-", chinese, "gbk", "8bit"},      {"B", japanese, "iso-2022-jp", "-"},
  };
  // "-": the message names no encoding and the server's is uuencode (a
  // message that asks for uuencode itself goes without MIME).
  std::vector<NOTEID> ids;
  for (const auto& c : cases) {
    std::vector<Item> items = {{"MailFormat", {"T"}}};
    if (c.encoding[0] != '-') items.push_back({"SMTPEncoding", {c.encoding}});
    ids.push_back(Mail(c.charset, c.text, items));
  }
  Run([](Config& c) { c.SMTPEncodingScheme = OC_ENC_UU; });
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].charset) + " " + cases[i].encoding);
    ASSERT_EQ(State(ids[i]), 4) << Log();
    const ParsedMessage p = CheckSound(Queued(ids[i])[0].text);
    ASSERT_EQ(p.leaves.size(), 1u);
    EXPECT_EQ(p.leaves[0].charset, cases[i].charset);
    EXPECT_EQ(p.leaves[0].cte, cases[i].cte);
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_NE(p.texts[0].second.find(cases[i].text), std::string::npos) << p.texts[0].second;
  }
}

// Text-only messages (MailFormat A, SMTPEncoding U): the converted text
// with no label and no transfer encoding, one charset or several.
TEST_F(Charset, TextOnlyMessagesCarryConvertedTextUnlabelled) {
  Prepare();
  const std::string latin = "Gr\xC3\xBC\xC3\x9F" "e";
  const NOTEID one = Mail("one", latin, {{"MailFormat", {"A"}}});
  const NOTEID two = Mail("two", latin + "\n\xE6\x97\xA5\xE6\x9C\xAC", {{"SMTPEncoding", {"U"}}});
  Run();
  for (NOTEID id : {one, two}) {
    ASSERT_EQ(State(id), 4) << Log();
    const std::string text = Queued(id)[0].text;
    const ParsedMessage p = CheckSound(text);
    EXPECT_EQ(p.headers.count("mime-version"), 0u);
    // ISO 8859-1 bytes, never those of the server's character set.
    EXPECT_NE(text.find("Gr\xFC\xDF" "e"), std::string::npos) << text;
    EXPECT_EQ(text.find(Kmbcs(latin)), std::string::npos);
  }
  // The Japanese run in ISO-2022-JP beside the Latin one, the text as
  // rendered: one line break between them, none added.
  const std::string t2 = Queued(two)[0].text;
  EXPECT_NE(t2.find("Gr\xFC\xDF" "e\r\n\x1B$B"), std::string::npos) << t2;
  EXPECT_NE(Log().find("more than 1 charset"), std::string::npos);
}

// The message's own form decides, not the server's content option: under
// option 2 (text only) a message is text only with one charset or two,
// and one that asks for MIME (MailFormat T) gets labelled parts.
TEST_F(Charset, TheMessagesOwnFormDecidesUnderServerOptionTwo) {
  Prepare();
  const std::string latin = "Gr\xC3\xBC\xC3\x9F" "e", japanese = "\xE6\x97\xA5\xE6\x9C\xAC";
  const NOTEID one = Mail("one", latin);
  const NOTEID two = Mail("two", latin + "\n" + japanese);
  const NOTEID mime = Mail("mime", latin + "\n" + japanese, {{"MailFormat", {"T"}}});
  Run([](Config& c) { c.SMTPMessageContent = 2; });
  for (NOTEID id : {one, two}) {
    ASSERT_EQ(State(id), 4) << Log();
    const std::string text = Queued(id)[0].text;
    const ParsedMessage p = CheckSound(text);
    EXPECT_EQ(p.headers.count("mime-version"), 0u) << text;
    EXPECT_NE(text.find("Gr\xFC\xDF" "e"), std::string::npos) << text;
    EXPECT_EQ(text.find("Content-transfer-encoding"), std::string::npos) << text;
  }
  EXPECT_NE(Queued(two)[0].text.find("\x1B$B"), std::string::npos);
  ASSERT_EQ(State(mime), 4) << Log();
  const std::string text = Queued(mime)[0].text;
  const ParsedMessage p = CheckSound(text);
  EXPECT_EQ(p.headers.count("mime-version"), 1u);
  ASSERT_EQ(p.texts.size(), 2u) << text;
  EXPECT_EQ(p.texts[0].first, "iso-8859-1");
  EXPECT_EQ(p.texts[1].first, "iso-2022-jp");
  EXPECT_NE(p.texts[0].second.find(latin), std::string::npos);
  EXPECT_NE(p.texts[1].second.find(japanese), std::string::npos);
}

// A long Latin text (quoted-printable) is split into runs of at most
// 14,336 bytes behind line ends, which go out as one stream: the text
// decodes whole.
TEST_F(Charset, LongTextIsSplitAndSentAsOneStream) {
  Prepare();
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "Zeile " + std::to_string(i) + " mit Gr\xC3\xBC\xC3\x9F" "en\n";
  const NOTEID id = Mail("long", text);
  Run();
  ASSERT_EQ(State(id), 4) << Log();
  const ParsedMessage p = CheckSound(Queued(id)[0].text);
  ASSERT_EQ(p.texts.size(), 1u);
  EXPECT_EQ(p.texts[0].first, "iso-8859-1");
  std::string want = text, got = p.texts[0].second;
  want.erase(std::remove(want.begin(), want.end(), '\n'), want.end());
  got.erase(std::remove_if(got.begin(), got.end(), [](char c) { return c == '\n' || c == '\r'; }), got.end());
  EXPECT_TRUE(got == want) << got.size() << " " << want.size();
}

// The splitting of runs: behind a line end when there is one, at the start
// of the character holding the middle when there is none; every piece
// within the limit and the pieces contiguous.
TEST_F(Charset, RunsAreSplitBehindLineEndsAndNeverInsideACharacter) {
  Prepare();
  StartInProcess();
  OC_CONTEXT* oc = OCContext(task_);
  oc->sw.mime = 1;
  struct Case {
    const char* name;
    std::string text;
    bool lines;
  };
  std::string lines, chars;
  while (lines.size() < 100000) lines += "a line of text, seventy bytes or so, that ends with CR LF........\r\n";
  const std::string j = Kmbcs("\xE6\x97\xA5");  // one character of three bytes
  ASSERT_EQ(j.size(), 3u);
  while (chars.size() < 100000) chars += "x" + j + j;
  for (const Case& c : {Case{"lines", lines, true}, Case{"characters", chars, false}}) {
    SCOPED_TRACE(c.name);
    auto* f = static_cast<I18nFragment*>(std::calloc(1, sizeof(I18nFragment)));
    f->charset.bodyEncoding = MTAi18nEQP;
    f->length = static_cast<std::uint32_t>(c.text.size());
    const BYTE* t = reinterpret_cast<const BYTE*>(c.text.data());
    ASSERT_EQ(OCSizeLimitCSListItems(task_, t, f), NOERROR);
    DWORD expect = 0;
    int pieces = 0;
    for (const I18nFragment* g = f; g != nullptr; g = g->next, ++pieces) {
      EXPECT_EQ(g->start, expect);
      EXPECT_LE(g->length, 14336u);
      EXPECT_GT(g->length, 0u);
      expect += g->length;
      const DWORD end = g->start + g->length;
      if (g->next == nullptr) continue;
      if (c.lines) {
        EXPECT_EQ(c.text.substr(end - 2, 2), "\r\n") << end;
      } else {
        // A piece ends before an "x" or before a character's first byte.
        const DWORD pos = end % 7;
        EXPECT_TRUE(pos == 0 || pos == 1 || pos == 4) << end;
      }
    }
    EXPECT_EQ(expect, c.text.size());
    EXPECT_GE(pieces, 8);
    OCi18nFreecsLink(task_, f);
  }
}

}  // namespace
}  // namespace xotest
