// Plain text to rich text: texts converted through the exported call and
// read back through the session's record reader into paragraphs (their
// justification, margins and text, line breaks shown as NULs) and text
// runs with their fonts.  Prose rewrapping, lines kept, the prose rules,
// indentation to margins, modes, empty text, long texts across blocks
// (memory and file), line ends, ideographs and colour escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cdget.h"
#include "cvs_session_fixture.h"
#include "cvsconfig.h"
#include "cvsobject.h"
#include "cvstext2rt.h"
#include "rtfixture.h"
#include "rtrecords.h"

namespace {

constexpr std::uint16_t kASCII = CSID_ASCII, kUCS2 = CSID_UCS2, kUTF8 = CSID_UTF8;
constexpr std::uint32_t kDefaultFont = 0x0A000004;  // face 4 (rich-text code), size 10
// Differs from kDefaultFont in the 0x0100 bit alone, the bold bit that the enriched text test also
// picks out with the mask 0xFF00.
constexpr std::uint32_t kBoldFont = 0x0A000104;

struct Paragraph {
  // Stay at -1 until Read meets a reference to a definition in this paragraph, so -1 means "no
  // reference seen". The largest margin a test expects is 65535, which an int keeps apart from -1.
  int justification = -1, left = -1, first = -1;
  std::u16string text;
};

struct TextRun {
  std::uint32_t font;
  std::u16string text;
};

// What Convert gives back. When result is not 0 the other fields keep their defaults, so a test
// has to check result before it trusts an empty list.
struct RichText {
  wpkCVSResult result = 0;
  std::uint16_t kind = 0;
  std::uint32_t size = 0;
  std::vector<Paragraph> paragraphs;
  std::vector<TextRun> runs;
  // Grows by one entry per record in the order read, so a whole body can be compared at once:
  // "PDRT" is a paragraph, its definition, the reference to it and one text run.
  std::string keys;  // P, D, R, T, H (hotspot) and K<key> for the rest
};

// How a text is handed to the conversion.
struct Options {
  std::uint16_t charset = kASCII;
  std::uint16_t mode = kTextModeNoDesc;
  std::uint32_t type = kBPTypePlainText;
  bool asFile = false;
  // Borrowed, not copied: the descriptor and its bytes must outlive the Convert call.
  const BFDesc* runs = nullptr;
};

// Makes a paragraph's text printable and comparable with plain literals. A NUL, which stands for a
// line break, becomes '|', so test texts should hold no '|' of their own. Characters from 0x80 up
// all become '?', which is why the ideograph test compares the UTF-16 text itself.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c == 0 ? '|' : c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Words joined by single blanks, and the same words wrapped greedily into
// lines of at most `width` columns joined by `eol`.
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}
// The width counts the words and blanks of a line but not `eol`. A caller that puts indentation
// into `eol`, as the margin test does with four blanks and width 70, therefore gets lines of up to
// 74 columns. A word wider than `width` gets a line to itself, and no `eol` follows the last line.
std::string Wrap(const std::vector<std::string>& words, std::size_t width, const std::string& eol) {
  std::string out, line;
  for (const std::string& w : words) {
    // The 1 is the blank that would join the word to the line: with width 75, a line of 70 columns
    // still takes a word of four letters but not one of five.
    if (!line.empty() && line.size() + 1 + w.size() > width) {
      out += line + eol;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + w;
  }
  return out + line;
}

// Prose of `count` words with a sentence end every ninth word.
std::vector<std::string> ProseWords(std::size_t count, std::size_t seed = 0) {
  static const char* const kWords[] = {"mail",      "relay",     "delivers", "messages", "between",   "servers",
                                       "quickly",   "reliably",  "through",  "queues",   "carefully", "without",
                                       "losing",    "anything",  "along",    "the",      "way",       "every",
                                       "recipient", "receives",  "exactly",  "one",      "copy",      "of"};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < count; ++i) {
    // Steps through the 24 words by 7, which shares no factor with 24, so 24 words in a row are
    // all different. With seed 0 the text starts with words 0, 7 and 14: "Mail reliably along".
    // Another seed starts elsewhere in the same cycle.
    std::string w = kWords[(i * 7 + seed) % std::size(kWords)];
    if (i % 9 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    // The last word gets its full stop whatever the count, so the prose ends as a sentence and its
    // last line can't be taken for a loose word.
    if (i % 9 == 8 || i + 1 == count) w += '.';
    words.push_back(w);
  }
  return words;
}

class TextToRichTextTest : public CvsWorkDirTest {
 protected:
  // Runs one conversion from input to parsed result: describes the bytes in memory or in a file,
  // calls the exported function, locks the returned object, lets Read take it apart, then unlocks
  // and frees it. Nothing in the returned RichText points into the freed object.
  RichText Convert(const void* data, std::size_t bytes, const Options& o) {
    RichText out;
    // Declared outside the branch because a file descriptor keeps a pointer to this string's
    // characters until the conversion has run. The size given with it counts the closing NUL.
    std::string path;
    BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(bytes), const_cast<void*>(data)};
    if (o.asFile) {
      // The counter gives each file input of a test its own name, so a test that converts twice
      // does not write over its earlier input.
      path = dir_ + "/input" + std::to_string(files_++) + ".txt";
      // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
      // and closed before the conversion opens it. Binary mode keeps the line ends as the test
      // wrote them.
      std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
      in = BFDesc{kBFDescFile, static_cast<std::uint32_t>(path.size() + 1), path.data()};
    }
    char title[] = "Body";
    BPDesc desc{o.type, 0, o.charset, 0, title, nullptr, nullptr, nullptr};
    std::uint32_t h = 0;
    out.result = wpCVSConvertTextToRichText(session_, &in, o.runs, &desc, o.mode, &h);
    if (out.result != 0) {
      // A failed conversion must hand out no object, so there is nothing to unlock or free on this
      // way out.
      EXPECT_EQ(h, 0u);
      return out;
    }
    BFDesc* view = nullptr;
    EXPECT_EQ(cvsClientLockAs(h, &view), 0u);
    // Kind and size are copied, and the records read, while the object is locked; the view must
    // not be used after the unlock below.
    out.kind = view->kind;
    out.size = view->size;
    // An empty result may come without data. It is then not given to the record reader, and keys,
    // paragraphs and runs stay empty.
    if (view->data) Read(*view, &out);
    EXPECT_EQ(wpCVSObjectUnlock(h), 0u);
    // Freeing matters beyond memory: for a file result it also deletes the work file, which the
    // modes test checks after Convert has returned.
    EXPECT_EQ(wpCVSObjectFree(h), 0u);
    return out;
  }
  // Hands over the bytes as they are. The charset is taken from the options, so UTF-8 text goes
  // through here too, as in the caret test.
  RichText Convert(const std::string& ascii, Options o = {}) { return Convert(ascii.data(), ascii.size(), o); }
  // Sets the charset itself, whatever the options say, and passes the size in bytes, two for each
  // UTF-16 unit.
  RichText Convert(const std::u16string& ucs2, Options o) {
    o.charset = kUCS2;
    return Convert(ucs2.data(), ucs2.size() * 2, o);
  }

  // Walks the records in order and files them under the paragraph opened last. It returns void
  // because the fatal assertions need that; one that fails leaves Read but not Convert, which
  // still unlocks and frees the object.
  void Read(const BFDesc& body, RichText* out) {
    std::uint32_t reader = 0;
    ASSERT_EQ(cvsCDGetBegin(session_, &body, kCDGetRecords, &reader), 0u);
    std::map<int, RT_PABDEF> defs;
    for (;;) {
      void* rec = nullptr;
      std::uint16_t key = 0, end = 0;
      std::uint32_t length = 0;
      ASSERT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
      if (end || !rec) break;
      if (key == RTSIG_PARAGRAPH) {
        out->keys += 'P';
        // Opens a new paragraph; references and texts that follow go to it until the next such
        // record.
        out->paragraphs.emplace_back();
      } else if (key == RTSIG_PABDEF) {
        out->keys += 'D';
        RT_PABDEF d;
        // Copied out of the record instead of being read through a cast pointer, so the record's
        // alignment does not matter. The other record types are read the same way.
        std::memcpy(&d, rec, sizeof d);
        defs.emplace(d.PABID, d);  // as the renderer reads them: the first of an id
      } else if (key == RTSIG_PABREF) {
        out->keys += 'R';
        RT_PABREF ref;
        std::memcpy(&ref, rec, sizeof ref);
        // Has to come before the lookup with defs[], which would insert an empty definition for an
        // unknown id and hide the error.
        EXPECT_TRUE(defs.count(ref.PABID)) << "a reference to a definition not written";
        if (!out->paragraphs.empty()) {
          const RT_PABDEF& d = defs[ref.PABID];
          out->paragraphs.back().justification = d.Justification;
          out->paragraphs.back().left = d.LeftMargin;
          out->paragraphs.back().first = d.FirstLineLeftMargin;
        }
      } else if (key == RTSIG_TEXT) {
        out->keys += 'T';
        RT_TEXT t;
        std::memcpy(&t, rec, sizeof t);
        // The record length includes the fixed RT_TEXT part; what is left is text of two bytes a
        // character. A record of sizeof t + 8 bytes holds four characters.
        std::u16string text((length - sizeof t) / 2, u'\0');
        std::memcpy(text.data(), static_cast<std::uint8_t*>(rec) + sizeof t, text.size() * 2);
        out->runs.push_back({t.FontID, text});
        // Texts are joined, since a long paragraph or one with several fonts comes in several
        // runs. The runs list keeps the pieces apart with their fonts.
        if (!out->paragraphs.empty()) out->paragraphs.back().text += text;
      } else if (key == RTSIG_HOTSPOT_BEGIN) {
        out->keys += 'H';
      } else {
        out->keys += "K" + std::to_string(key);
      }
    }
    EXPECT_EQ(cvsCDGetEnd(reader), 0u);
  }

  // The call is told 12 bytes, that is six 16-bit values, so the list must have six entries; a
  // shorter one would leave the vector smaller than the size stated.
  void SetMargins(std::initializer_list<std::uint16_t> m) {
    std::vector<std::uint16_t> v(m);
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELPghDefMargins, 12, v.data()), 0u);
  }
  // The tests use three values: with 0 carets are ordinary text, with 1 the ^B and ^C escapes and
  // doubled carets are read, and with 2 the colours come in a separate list of runs.
  void SetColourSupport(std::uint32_t support) {
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELColorSupport, sizeof support, &support), 0u);
  }

  int files_ = 0;
};

TEST_F(TextToRichTextTest, WrappedProseBecomesOneParagraphJoinedWithSingleBlanks) {
  const std::vector<std::string> words = ProseWords(120);
  const std::string text = Wrap(words, 75, "\r\n");
  // Makes sure the sample really wraps: with too few line ends the joining of lines would hardly
  // be tested.
  ASSERT_GT(std::count(text.begin(), text.end(), '\n'), 8);
  RichText rt = Convert(text);
  ASSERT_EQ(rt.result, 0u);
  ASSERT_EQ(rt.paragraphs.size(), 1u) << rt.keys;
  EXPECT_EQ(Narrow(rt.paragraphs[0].text), Join(words));
  // Justification tells the two treatments apart throughout these tests: 0 for prose whose lines
  // are joined, 4 for lines kept with their breaks.
  EXPECT_EQ(rt.paragraphs[0].justification, 0);
  EXPECT_EQ(rt.keys, "PDRT");
}

TEST_F(TextToRichTextTest, AShortLineEndingASentenceEndsTheParagraph) {
  // 34 columns long, while the next line starts with "Messages". That word would have fitted
  // within 75 columns, so the break can't come from wrapping, and the full stop makes it a
  // paragraph end.
  const std::string first = "A short line that ends a sentence.";
  const std::string rest = Wrap(ProseWords(40, 3), 75, "\r\n");
  RichText rt = Convert(first + "\r\n" + rest);
  ASSERT_EQ(rt.paragraphs.size(), 2u) << rt.keys;
  EXPECT_EQ(Narrow(rt.paragraphs[0].text), first);
  EXPECT_EQ(Narrow(rt.paragraphs[1].text), Join(ProseWords(40, 3)));
  EXPECT_EQ(rt.keys, "PDRTPRT") << "the second paragraph keeps the definition";
}

TEST_F(TextToRichTextTest, TableLinesKeepTheirBreaksWithoutWrapping) {
  // The gaps of four and more blanks mark the lines as columns, so they are kept. The line end
  // after the last row adds neither a break nor an empty paragraph.
  RichText rt = Convert("Name    Age   City\r\nBob     42    Paris\r\nAlice   37    Rome\r\n");
  ASSERT_EQ(rt.paragraphs.size(), 1u) << rt.keys;
  EXPECT_EQ(rt.paragraphs[0].justification, 4);
  EXPECT_EQ(Narrow(rt.paragraphs[0].text), "Name    Age   City|Bob     42    Paris|Alice   37    Rome");
}

TEST_F(TextToRichTextTest, ProseRulesOfSingleLines) {
  struct Case {
    const char* line;
    int justification;  // 0 prose, 4 kept as it is
  } cases[] = {
      {"Plain words that make a sentence.", 0},
      {"word", 4},                                 // one word, no sentence end
      {"Done.", 0},                                // one word ending a sentence
      {"columns   apart here", 4},                 // three blanks inside
      {"columns  apart here", 0},                  // two are fine
      {"First part.   Second part of it.", 0},     // three after punctuation
      {"First part.    Second part of it.", 4},    // four after punctuation
      {"A rule ======= under the words.", 4},      // seven in a row
      {"A rule ====== under the words.", 0},       // six in a row
      {"Wait for it... done soon enough.", 0},
  };
  for (const Case& c : cases) {
    RichText rt = Convert(std::string(c.line));
    ASSERT_EQ(rt.paragraphs.size(), 1u) << c.line;
    EXPECT_EQ(rt.paragraphs[0].justification, c.justification) << c.line;
    // Whichever way a line is classed, its text must come back unchanged, runs of blanks included;
    // only the justification differs.
    EXPECT_EQ(Narrow(rt.paragraphs[0].text), c.line);
  }
}

TEST_F(TextToRichTextTest, IndentationBecomesMargins) {
  SetMargins({0, 0, 75, 75, 1440, 1440});
  // The line end carries four blanks, so the lines after the first are indented and the first is
  // not. The cases vary the first line alone: indented as well, standing by itself, or replaced by
  // a single flush word.
  const std::string body = Wrap(ProseWords(30), 70, "\r\n    ");
  struct Case {
    std::string text;
    // Expected margins at 142 for each blank. The 500 blanks of the last case would give 1440 +
    // 500 x 142 = 72440, beyond 16 bits, so the margin stops at 65535 instead of wrapping round to
    // a small value.
    int first, left;
  } cases[] = {
      {"    " + body, 2008, 2008},                                 // 1440 + 4 x 142
      {body.substr(0, body.find('\r')) + "\r\n", 1440, 1440},      // one line
      {"Hanging" + body.substr(body.find('\r')), 1440, 2008},      // second line indented
      {std::string(500, ' ') + "Far away.", 65535, 65535},         // kept within a definition
  };
  for (const Case& c : cases) {
    RichText rt = Convert(c.text);
    ASSERT_FALSE(rt.paragraphs.empty()) << c.text;
    EXPECT_EQ(rt.paragraphs[0].first, c.first) << c.text;
    EXPECT_EQ(rt.paragraphs[0].left, c.left) << c.text;
  }
  // With the configured indentation bases a line of two blanks is at the
  // base margins, one without blanks before them (never below 0).
  SetMargins({2, 2, 75, 80, 1440, 200});
  RichText rt = Convert("  Indented by two.\r\n\r\nNot indented.");
  // The empty line between the two texts is a paragraph of its own, so the second text is at index
  // 2.
  ASSERT_EQ(rt.paragraphs.size(), 3u);
  EXPECT_EQ(rt.paragraphs[0].first, 200);
  // Two blanks short of the base: 200 - 2 x 142 = -84, which is held at 0.
  EXPECT_EQ(rt.paragraphs[2].first, 0);
  EXPECT_EQ(rt.paragraphs[2].left, 0);
}

TEST_F(TextToRichTextTest, WithPlainTextSupportEveryLineIsAParagraph) {
  std::uint32_t support = 1;
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELPlainTextSupport, sizeof support, &support), 0u);
  SetMargins({0, 0, 75, 75, 1440, 1440});
  // The second line would join the first as prose, and the three blanks of the third would mark it
  // as a table row. With plain text support on, neither rule applies and each line stands alone.
  RichText rt = Convert(std::string("First line of prose that goes\r\n  on here\r\nName   Age"));
  ASSERT_EQ(rt.paragraphs.size(), 3u) << rt.keys;
  const char* texts[] = {"First line of prose that goes", "on here", "Name   Age"};
  const int firsts[] = {1440, 1440 + 2 * 142, 1440};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Narrow(rt.paragraphs[i].text), texts[i]);
    EXPECT_EQ(rt.paragraphs[i].justification, 0);
    EXPECT_EQ(rt.paragraphs[i].first, firsts[i]);
    // Indentation moves just the first line here: "on here" starts at 1440 + 284 = 1724, while the
    // left margin stays at the configured 1440.
    EXPECT_EQ(rt.paragraphs[i].left, 1440);
  }
}

TEST_F(TextToRichTextTest, EmptyLinesSeparateParagraphs) {
  RichText rt = Convert("First paragraph here.\r\n\r\nSecond one here.\r\n");
  // Three and not two, because the empty line becomes a paragraph without text. The line end that
  // closes the input opens no fourth.
  ASSERT_EQ(rt.paragraphs.size(), 3u) << rt.keys;
  EXPECT_EQ(Narrow(rt.paragraphs[0].text), "First paragraph here.");
  EXPECT_EQ(Narrow(rt.paragraphs[1].text), "");
  EXPECT_EQ(Narrow(rt.paragraphs[2].text), "Second one here.");
}

TEST_F(TextToRichTextTest, ModesAndTheDescriptorMarker) {
  const std::string text = "Some words in a sentence.";
  RichText plain = Convert(text, {.mode = 0});
  ASSERT_EQ(plain.result, 0u);
  EXPECT_EQ(plain.kind, kBFDescMemory);
  EXPECT_EQ(plain.keys.substr(0, 2), "PH") << "the marker comes first";
  // The marker has a paragraph to itself, so the text is in the last paragraph and not at index 0.
  EXPECT_EQ(Narrow(plain.paragraphs.back().text), text);

  RichText noDesc = Convert(text, {.mode = kTextModeNoDesc});
  EXPECT_EQ(noDesc.keys, "PDRT");

  RichText file = Convert(text, {.mode = kTextModeWorkFile | kTextModeNoDesc});
  ASSERT_EQ(file.result, 0u);
  EXPECT_EQ(file.kind, kBFDescFile);
  EXPECT_EQ(file.keys, "PDRT");
  EXPECT_EQ(WorkFiles(), 0u) << "freeing the result deletes its work file";

  // The work file mode is not asked for here, so the file result follows from the kind of the
  // input alone.
  RichText fromFile = Convert(text, {.asFile = true});
  EXPECT_EQ(fromFile.kind, kBFDescFile) << "a file input gives a work-file result";
  EXPECT_EQ(Narrow(fromFile.paragraphs.at(0).text), text);
}

TEST_F(TextToRichTextTest, EmptyTextGivesTheMarkerOrNothing) {
  RichText withDesc = Convert(std::string(), {.mode = 0});
  ASSERT_EQ(withDesc.result, 0u);
  // No text means no paragraph that needs margins, so the marker stands without a definition.
  EXPECT_EQ(withDesc.keys.find('D'), std::string::npos);
  EXPECT_NE(withDesc.keys.find('H'), std::string::npos);
  RichText nothing = Convert(std::string(), {.mode = kTextModeNoDesc});
  ASSERT_EQ(nothing.result, 0u);
  EXPECT_EQ(nothing.size, 0u);
  EXPECT_EQ(nothing.keys, "");
  const char oneByte = 'x';  // less than one UCS-2 character
  RichText odd = Convert(&oneByte, 1, {.charset = kUCS2});
  ASSERT_EQ(odd.result, 0u);
  EXPECT_EQ(odd.keys, "");
}

TEST_F(TextToRichTextTest, ThreeThousandShortLinesAreAllConverted) {
  std::string text, expected;
  for (int i = 1; i <= 3000; ++i) {
    // The three blanks inside class the line as kept. The 3000 rows come to about 34,900
    // characters, or nearly 70,000 bytes as UCS-2, more than one block holds.
    const std::string line = "row   " + std::to_string(i);  // a table row
    text += line + "\r\n";
    // A break goes between rows and not after the last, although the input ends with a line end.
    expected += (i > 1 ? "|" : "") + line;
  }
  for (bool asFile : {false, true}) {
    RichText rt = Convert(text, {.asFile = asFile});
    ASSERT_EQ(rt.result, 0u);
    ASSERT_EQ(rt.paragraphs.size(), 1u) << "one paragraph across the blocks";
    EXPECT_EQ(rt.paragraphs[0].justification, 4);
    EXPECT_EQ(Narrow(rt.paragraphs[0].text), expected);
  }
}

TEST_F(TextToRichTextTest, ParagraphsCrossingBlockEndsGoOnWithoutANewParagraph) {
  // Paragraphs of prose between empty lines, about 58 KB of UCS-2 text.
  std::string text;
  std::vector<std::string> expected;
  for (std::size_t p = 0; p < 40; ++p) {
    const std::vector<std::string> words = ProseWords(100, p);
    if (p > 0) {
      // The first line end closes the last prose line and the second makes the empty line, which
      // is expected as a paragraph without text. 40 texts and 39 gaps give 79 paragraphs.
      text += "\r\n\r\n";
      expected.push_back("");
    }
    text += Wrap(words, 76, "\r\n");
    expected.push_back(Join(words));
  }
  // Guards the premise: the text has to be clearly longer than a block, or no paragraph would
  // cross a block end.
  ASSERT_GT(text.size() * 2, 32768u * 1.4);
  for (bool asFile : {true, false}) {
    RichText rt = Convert(text, {.asFile = asFile});
    ASSERT_EQ(rt.result, 0u);
    ASSERT_EQ(rt.paragraphs.size(), expected.size()) << rt.keys;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Narrow(rt.paragraphs[i].text), expected[i]) << i;
  }
}

TEST_F(TextToRichTextTest, ALineLongerThanABlockIsCutIntoParagraphsAndItsRunsBroken) {
  std::string line;
  while (line.size() < 40000) line += "abcdefghijklmnopqrstuvwxyz";
  // The loop stops at 40014 characters, 1539 alphabets of 26 letters, so the line is cut back to
  // the exact length.
  line.resize(40000);
  for (bool asFile : {true, false}) {
    RichText rt = Convert(line + "\r\nAfter the long line.", {.asFile = asFile});
    ASSERT_EQ(rt.result, 0u);
    // Two full blocks, the rest of the long line, and the line after it. This needs 2 x block to
    // be under 40000 and 3 x block to be at least that, so a change of kTextBlockBytes may need
    // another line length.
    ASSERT_EQ(rt.paragraphs.size(), 4u) << rt.keys;
    // The limit is in bytes of UCS-2, two to a character, so a block holds half as many
    // characters.
    const std::size_t block = kTextBlockBytes / 2;
    EXPECT_EQ(Narrow(rt.paragraphs[0].text), line.substr(0, block));
    EXPECT_EQ(Narrow(rt.paragraphs[1].text), line.substr(block, block));
    EXPECT_EQ(Narrow(rt.paragraphs[2].text), line.substr(2 * block));
    EXPECT_EQ(Narrow(rt.paragraphs[3].text), "After the long line.");
    // The line has no blank to break at, so its runs must be cut at the limit itself.
    for (const TextRun& run : rt.runs) EXPECT_LE(run.text.size(), kTextRunChars);
  }
}

TEST_F(TextToRichTextTest, LongRunsBreakAtTheirLastBreakOpportunity) {
  // One line of 6000 characters with blanks: the first run ends at a blank.
  std::string line;
  while (line.size() < 6000) line += "word ";
  // The finished line has 6003 characters: "word " 1200 times, then "end".
  line += "end";
  RichText rt = Convert(line);
  ASSERT_EQ(rt.paragraphs.size(), 1u);
  EXPECT_EQ(Narrow(rt.paragraphs[0].text), line);
  ASSERT_GE(rt.runs.size(), 2u);
  EXPECT_LE(rt.runs[0].text.size(), kTextRunChars);
  // The blank goes to the following run, so the first one ends with "word". Joining the runs gives
  // the line back without a lost or doubled blank.
  EXPECT_EQ(rt.runs[1].text[0], u' ') << "cut before a blank, never inside a word";
}

TEST_F(TextToRichTextTest, CRLFBareLFAndBareCREachEndALine) {
  // Table rows, so that every line break shows in the paragraph.
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    // With each of these three settings the same mixed input must give the same result: they do
    // not limit which of the usual line ends are recognised.
    ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELEOLString, 0, eol), 0u);
    // Holds CR LF, a bare LF and a bare CR between rows, then LF CR. The last pair counts as two
    // line ends, which leaves an empty line and so splits the rows into three paragraphs.
    RichText rt = Convert(std::string("a   1\r\nb   2\nc   3\rd   4\n\re   5"));
    ASSERT_EQ(rt.paragraphs.size(), 3u) << eol;
    EXPECT_EQ(Narrow(rt.paragraphs[0].text), "a   1|b   2|c   3|d   4") << eol;
    EXPECT_EQ(Narrow(rt.paragraphs[1].text), "") << "LF CR is two line ends";
    EXPECT_EQ(Narrow(rt.paragraphs[2].text), "e   5");
  }
  // Another configured end of line is the only one; other line ends stay
  // in the text as characters.
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELEOLString, 0, "##"), 0u);
  RichText rt = Convert(std::string("a   1##b   2\nc"));
  ASSERT_EQ(rt.paragraphs.size(), 1u);
  EXPECT_EQ(Narrow(rt.paragraphs[0].text), "a   1|b   2\nc");
}

TEST_F(TextToRichTextTest, IdeographicLinesJoinWithoutABlank) {
  std::u16string first, second;
  for (int i = 0; i < 38; ++i) first += static_cast<char16_t>(0x4E00 + i);
  for (int i = 0; i < 38; ++i) second += static_cast<char16_t>(0x5000 + i);
  // U+3002 is the ideographic full stop. Without it the text would have neither a blank nor a
  // sentence end, which is what keeps a single word from being prose.
  second += u"\u3002";
  RichText rt = Convert(first + u"\r\n" + second, {});
  ASSERT_EQ(rt.paragraphs.size(), 1u) << rt.keys;
  EXPECT_EQ(rt.paragraphs[0].justification, 0);
  // Compared as UTF-16, since Narrow would turn both sides into question marks. Equality also
  // shows that no blank was put where the lines meet.
  EXPECT_EQ(rt.paragraphs[0].text, first + second);
}

TEST_F(TextToRichTextTest, ColourEscapesBecomeFonts) {
  SetColourSupport(1);
  // The escapes split the second line into three runs: default, bold after ^C17, default again
  // after ^C70. A doubled caret stands for one caret and starts no new run.
  RichText rt = Convert(std::string("^B70\r\nplain ^C17bold^C70 again ^^ caret."));
  ASSERT_EQ(rt.paragraphs.size(), 1u) << rt.keys << " the page colour line only sets the font";
  ASSERT_EQ(rt.runs.size(), 3u);
  EXPECT_EQ(rt.runs[0].font, kDefaultFont);
  EXPECT_EQ(Narrow(rt.runs[0].text), "plain ");
  EXPECT_EQ(rt.runs[1].font, kBoldFont);
  EXPECT_EQ(Narrow(rt.runs[1].text), "bold");
  EXPECT_EQ(rt.runs[2].font, kDefaultFont);
  EXPECT_EQ(Narrow(rt.runs[2].text), " again ^ caret.");
  // An escape among the leading blanks sets the font and is no column.
  SetMargins({0, 0, 75, 75, 1440, 1440});
  RichText indented = Convert(std::string("  ^C17  Bold words here."));
  ASSERT_EQ(indented.paragraphs.size(), 1u);
  // Two blanks before the escape and two after it count together as four columns: 1440 + 4 x 142 =
  // 2008.
  EXPECT_EQ(indented.paragraphs[0].first, 1440 + 4 * 142);
  ASSERT_EQ(indented.runs.size(), 1u);
  EXPECT_EQ(indented.runs[0].font, kBoldFont);
  EXPECT_EQ(Narrow(indented.runs[0].text), "Bold words here.");
  // Without colour support the text stays as it came.
  SetColourSupport(0);
  RichText literal = Convert(std::string("plain ^C17bold ^^ caret."));
  ASSERT_EQ(literal.runs.size(), 1u);
  EXPECT_EQ(Narrow(literal.runs[0].text), "plain ^C17bold ^^ caret.");
}

TEST_F(TextToRichTextTest, CaretsComeBackAsTheyWereRendered) {
  // A body rendered to plain text and read back: with colour escapes both
  // sides double a caret (it stays apart from the escapes), without them
  // neither touches it, so an Internet correspondent reads "x^2".
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELEOLString, 0, "\r\n"), 0u);
  struct Case {
    std::uint32_t colourSupport;
    const char* rendered;
  } const cases[] = {
      {0, "  x^2 is not ^C17 bold.\r\n"},
      {1, "  x^^2 is not ^^C17 bold.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colourSupport);
    SetColourSupport(c.colourSupport);
    RTFixtureBody body;
    std::string error;
    ASSERT_TRUE(RTFixtureCompile(session_, "par\ntext \"x^2 is not ^C17 bold.\" font=0x0A000004\n", &body, &error))
        << error;
    BFDesc in = body.Desc();
    std::uint32_t list = 0;
    ASSERT_EQ(wpCVSRenderRichTextBody(session_, &in, kUTF8, 0, &list), 0u);
    void* view = nullptr;
    ASSERT_EQ(wpCVSObjectLock(list, &view), 0u);
    const auto* parts = static_cast<const BodyPartList*>(view);
    ASSERT_GE(parts->entries, 1);
    const BFDesc* data = parts->entry[0].data;
    ASSERT_NE(data, nullptr);
    // Copied with its size while the list is locked; the parts may not be looked at after the
    // unlock and free below.
    const std::string text(static_cast<const char*>(data->data), data->size);
    EXPECT_EQ(wpCVSObjectUnlock(list), 0u);
    EXPECT_EQ(wpCVSObjectFree(list), 0u);
    EXPECT_EQ(text, c.rendered);
    RichText rt = Convert(text, {.charset = kUTF8});
    ASSERT_EQ(rt.paragraphs.size(), 1u) << rt.keys;
    // The two leading blanks of the rendered line have become indentation, so the text matches the
    // original body exactly.
    EXPECT_EQ(Narrow(rt.paragraphs[0].text), "x^2 is not ^C17 bold.");
  }
}

TEST_F(TextToRichTextTest, AnEqualDefinitionTakesItsIdAgain) {
  SetMargins({0, 0, 75, 75, 1440, 1440});
  // Each line is short and ends a sentence, so each is a paragraph, and the margins go from 1440
  // to 2008 and back to 1440.
  RichText rt = Convert(std::string("Flush.\r\n    Indented.\r\nFlush again.\r\n"));
  ASSERT_EQ(rt.result, 0u);
  EXPECT_EQ(rt.keys, "PDRTPDRTPRT") << "the third paragraph refers to the first definition";
  ASSERT_EQ(rt.paragraphs.size(), 3u);
  EXPECT_EQ(rt.paragraphs[2].first, 1440);
  EXPECT_EQ(rt.paragraphs[2].left, 1440);
}

TEST_F(TextToRichTextTest, AlternatingParagraphsBeyondTheIdCountKeepTheirMargins) {
  // More paragraphs than there are definition ids, alternating between two
  // indentations: each change of margins needs a definition, and readers
  // take the first definition of an id, so ids must never come round
  // again; equal definitions share theirs.
  SetMargins({0, 0, 75, 75, 1440, 1440});
  // A 16-bit id has 65536 values, so a new definition at each of these changes of margins would
  // run out of them.
  constexpr std::size_t kParagraphs = 66000;
  std::string text;
  for (std::size_t i = 0; i < kParagraphs; ++i) text += i % 2 ? "    Indented.\r\n" : "Flush.\r\n";
  RichText rt = Convert(text);
  ASSERT_EQ(rt.result, 0u);
  ASSERT_EQ(rt.paragraphs.size(), kParagraphs);
  EXPECT_EQ(std::count(rt.keys.begin(), rt.keys.end(), 'D'), 2);
  // Wrong paragraphs are counted and checked once, so a failure gives one message and not
  // thousands.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kParagraphs; ++i)
    wrong += rt.paragraphs[i].first != (i % 2 ? 1440 + 4 * 142 : 1440);
  EXPECT_EQ(wrong, 0u) << "paragraphs with the margins of another";
}

TEST_F(TextToRichTextTest, ColourRunsArePutBackAsFonts) {
  SetColourSupport(2);
  // Pairs of a length and a colour, followed by a 0: two characters in 0x70, then two in 0x17.
  // These are the colours that the escapes test writes as ^C70 and ^C17, and they give the same
  // two fonts.
  const std::uint8_t runs[] = {2, 0x70, 2, 0x17, 0};
  BFDesc runDesc{kBFDescMemory, sizeof runs, const_cast<std::uint8_t*>(runs)};
  RichText rt = Convert(std::string("abcd"), {.runs = &runDesc});
  ASSERT_EQ(rt.result, 0u);
  ASSERT_EQ(rt.runs.size(), 2u) << rt.keys;
  EXPECT_EQ(rt.runs[0].font, kDefaultFont);
  EXPECT_EQ(Narrow(rt.runs[0].text), "ab");
  EXPECT_EQ(rt.runs[1].font, kBoldFont);
  EXPECT_EQ(Narrow(rt.runs[1].text), "cd");
}

TEST_F(TextToRichTextTest, EnrichedTextGoesToTheEnrichedConverter) {
  RichText rt = Convert(std::string("<bold>b</bold>"), {.type = kBPTypeEnrichedText});
  ASSERT_EQ(rt.result, 0u);
  ASSERT_EQ(rt.runs.size(), 1u);
  // Looks at the attribute byte alone, so the test does not depend on the size and face that the
  // enriched converter picks.
  EXPECT_EQ(rt.runs[0].font & 0xFF00, 0x0100u);
}

TEST_F(TextToRichTextTest, BadArgumentsGiveClearErrors) {
  char text[] = "x";
  BFDesc in{kBFDescMemory, 1, text};
  BPDesc desc{kBPTypePlainText, 0, kASCII, 0, nullptr, nullptr, nullptr, nullptr};
  // Starts at a value that is no result, so the checks for 0 show that the call itself cleared the
  // handle. Each call below has one thing wrong, so its code can come from nothing else.
  std::uint32_t h = 99;
  EXPECT_EQ(wpCVSConvertTextToRichText(0, &in, nullptr, &desc, 0, &h), wpkCVSNullSession);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(wpCVSConvertTextToRichText(session_, nullptr, nullptr, &desc, 0, &h), wpkCVSNullPointer);
  EXPECT_EQ(wpCVSConvertTextToRichText(session_, &in, nullptr, nullptr, 0, &h), wpkCVSNullPointer);
  EXPECT_EQ(wpCVSConvertTextToRichText(session_, &in, nullptr, &desc, 0, nullptr), wpkCVSNullPointer);
  EXPECT_EQ(wpCVSConvertTextToRichText(session_, &in, nullptr, &desc, 4, &h), wpkCVSBadFlags);
  desc.type = kBPTypeAttachedFile;
  EXPECT_EQ(wpCVSConvertTextToRichText(session_, &in, nullptr, &desc, 0, &h), wpkCVSBadBodyPartType);
  // Put back to plain text, so that the next call gets past the type check and fails because of
  // the file.
  desc.type = kBPTypePlainText;
  std::string missing = dir_ + "/missing.txt";
  BFDesc none{kBFDescFile, static_cast<std::uint32_t>(missing.size() + 1), missing.data()};
  // Any error will do here: the test does not pin the code for a file that can't be opened, but
  // the handle must be cleared and no work file left.
  EXPECT_NE(wpCVSConvertTextToRichText(session_, &none, nullptr, &desc, 0, &h), 0u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(WorkFiles(), 0u) << "a failed conversion leaves no work file";
}

}  // namespace
