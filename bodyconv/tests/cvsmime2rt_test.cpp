// Enriched text to rich text: a table of enriched inputs whose records,
// read back through the session's reader, are summarised and compared
// (paragraphs, definitions with margins relative to the configured ones,
// text runs with their fonts); the command object's look-ups; long input
// across blocks, deep nesting and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cdget.h"
#include "cvs_session_fixture.h"
#include "cvsconfig.h"
#include "cvsdesc.h"
#include "cvsmime.h"
#include "cvsmime2rt.h"
#include "rtrecords.h"

namespace {

// Shared by the conversion tests: it runs one conversion and turns the record stream into a single
// line of text, so that an expected result can be written as a string literal.
class MIMEToRichTextTest : public CvsSessionTest {
 protected:
  void SetUp() override {
    CvsSessionTest::SetUp();
    std::uint16_t margins[kMarginCount] = {};
    // Margins are compared as distances from these two configured values, so the expected strings
    // hold whatever the defaults are.
    ASSERT_EQ(cvsConfigGetPghDefMargins(session_, margins), 0u);
    baseLeft_ = margins[4];
    baseFirst_ = margins[5];
  }
  // Converts `ascii` (widened to UCS-2) and summarises the records: "P" a
  // paragraph, "D<j>/<left>/<first>" a definition (margins less the
  // configured ones), "T<font>:text" a text run; *result the conversion's.
  // *justifications: each paragraph's, from the definition it refers to
  // (the first of its id, as the renderer reads them).
  std::string Convert(const std::u16string& text, wpkCVSResult* result = nullptr,
                      std::vector<int>* justifications = nullptr) {
    // The size is in bytes, two for each char16_t, with no terminator: "a\r\nb" is 4 units and so
    // 8 bytes. The const_cast is there because the descriptor's data pointer is not const.
    BFDesc in{kBFDescMemory, static_cast<std::uint32_t>(text.size() * 2), const_cast<char16_t*>(text.data())};
    cvsBFDesc out{};
    wpkCVSResult r = cvsConvertMIMEToRichText(session_, &in, nullptr, kMIMEModeNoDesc, &out);
    if (result) *result = r;
    // "error" matches no expected summary, so a test that compares strings fails even if it never
    // looks at *result.
    if (r != 0) return "error";
    std::string summary;
    // A conversion that gives no data leaves the summary empty. Otherwise out.data is a memory
    // handle, which has to be locked to get an address.
    if (out.data) {
      std::uint32_t h = out.data;
      void* p = nullptr;
      cnMemHandleLock(&h, &p);
      // This descriptor points straight into the locked block, so the block stays locked until
      // cvsCDGetEnd has closed the reader.
      BFDesc body{kBFDescMemory, out.size, p};
      std::uint32_t reader = 0;
      EXPECT_EQ(cvsCDGetBegin(session_, &body, kCDGetRecords, &reader), 0u);
      summary = Summarise(reader, justifications);
      EXPECT_EQ(cvsCDGetEnd(reader), 0u);
      cnMemHandleUnlock(&h);
    }
    EXPECT_EQ(cvsBuffFileDescFree(session_, &out), 0u);
    return summary;
  }
  // Reads records until the reader reports the end, adding one item for each with a blank between
  // items. The expectations here are EXPECT, since gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  std::string Summarise(std::uint32_t reader, std::vector<int>* justifications) {
    std::string s;
    std::map<std::uint16_t, RT_PABDEF> defs;
    for (;;) {
      // Reset on each pass, so a read that fails without setting a record ends the loop instead of
      // handling the previous one again.
      void* rec = nullptr;
      std::uint16_t key = 0, end = 0;
      std::uint32_t length = 0;
      EXPECT_EQ(cvsCDGetNextRecord(reader, &rec, &key, &length, &end), 0u);
      if (end || !rec) return s;
      if (!s.empty()) s += ' ';
      if (key == RTSIG_PARAGRAPH) {
        s += 'P';
      } else if (key == RTSIG_PABDEF) {
        RT_PABDEF d;
        // Copied out instead of cast, so the record's alignment in the stream does not matter.
        std::memcpy(&d, rec, sizeof d);
        // emplace leaves an existing entry alone, so a later definition with the same PABID does
        // not replace the first.
        defs.emplace(d.PABID, d);
        s += "D" + std::to_string(d.Justification) + "/" + std::to_string(d.LeftMargin - baseLeft_) + "/" +
             std::to_string(d.FirstLineLeftMargin - baseFirst_);
      } else if (key == RTSIG_PABREF) {
        s += 'R';
        RT_PABREF ref;
        std::memcpy(&ref, rec, sizeof ref);
        const auto def = defs.find(ref.PABID);
        EXPECT_NE(def, defs.end()) << "a reference to a definition not written";
        // The expectation above does not stop the function, so the iterator is tested again before
        // it is dereferenced.
        if (justifications && def != defs.end()) justifications->push_back(def->second.Justification);
      } else if (key == RTSIG_TEXT) {
        RT_TEXT t;
        std::memcpy(&t, rec, sizeof t);
        char font[16];
        // Eight hex digits at a fixed width: a text item's characters then start 10 places after
        // its 'T', which IsRecordItemAt and Count rely on.
        std::snprintf(font, sizeof font, "%08X", t.FontID);
        s += std::string("T") + font + ":";
        // The characters follow the fixed RT_TEXT part directly, and the record length covers
        // both: a length of sizeof t + 6 means 3 characters.
        const auto* chars = reinterpret_cast<const char16_t*>(static_cast<std::uint8_t*>(rec) + sizeof t);
        // Each unit gives exactly one char, '?' from 0x80 up, so the length of a run in the
        // summary is its length in the output.
        for (std::uint32_t i = 0; i < (length - sizeof t) / 2; ++i)
          s += chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?';
      } else {
        // A record of another kind shows up as its number, so an unexpected one breaks the
        // comparison instead of passing unseen.
        s += "K" + std::to_string(key);
      }
    }
  }
  int baseLeft_ = 0, baseFirst_ = 0;
};

// Widens char by char without decoding, which is right for the ASCII inputs used here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A single line break becomes a blank, and a series of n breaks becomes n - 1 new paragraphs:
// "a\r\n\r\n\r\nb" has three and gives two P items between a and b. A command ends the current
// text run even when the font stays the same, as the frobnicate row shows.
TEST_F(MIMEToRichTextTest, EnrichedCommandsBecomeParagraphsAndFonts) {
  // In the font number the first two hex digits follow the size (0A, 0C for bigger, 08 for
  // smaller), the third pair the style (01 bold, 02 italic, 04 underline) and the last pair the
  // face (04 for fixed). Each indent level adds 360 to both margins, so two levels give 720.
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"a\r\nb", "P D0/0/0 R T0A000001:a b"},
      {"a\r\n\r\nb", "P D0/0/0 R T0A000001:a P T0A000001:b"},
      {"a\r\n\r\n\r\nb", "P D0/0/0 R T0A000001:a P P T0A000001:b"},
      // A line feed not after a carriage return counts as one; after one,
      // it adds nothing.
      {"a\nb", "P D0/0/0 R T0A000001:a b"},
      {"a\n\nb", "P D0/0/0 R T0A000001:a P T0A000001:b"},
      {"a\r\n\nb", "P D0/0/0 R T0A000001:a P T0A000001:b"},
      {"a\n\r\nb", "P D0/0/0 R T0A000001:a P T0A000001:b"},
      {"a\r\r\nb", "P D0/0/0 R T0A000001:a P T0A000001:b"},
      {"x <<y", "P D0/0/0 R T0A000001:x <y"},
      {"<bold>b</bold>n", "P D0/0/0 R T0A000101:b T0A000001:n"},
      {"<Italic>i</ITALIC>", "P D0/0/0 R T0A000201:i"},
      {"<underline>u</underline>", "P D0/0/0 R T0A000401:u"},
      {"<fixed>f</fixed>g", "P D0/0/0 R T0A000004:f T0A000001:g"},
      {"<bigger>B</bigger><smaller>s</smaller>", "P D0/0/0 R T0C000001:B T08000001:s"},
      {"<superscript>r</superscript>", "P D0/0/0 R T0A002001:r"},
      {"<subscript>l</subscript>", "P D0/0/0 R T0A001001:l"},
      {"a<frobnicate>b</frobnicate>c", "P D0/0/0 R T0A000001:a T0A000001:b T0A000001:c"},
      {"a<color><param>red</param>b</color>", "P D0/0/0 R T0A000001:a T0A000001:b"},  // colour needs support 3
      {"a<param>hidden</param>b", "P D0/0/0 R T0A000001:a T0A000001:b"},
      {"</bold>a</italic>b", "P D0/0/0 R T0A000001:a T0A000001:b"},
      {"<center>c</center>\r\n\r\nd", "P D3/0/0 R T0A000001:c P D0/0/0 R P T0A000001:d"},
      {"<flushright>r\r\n\r\n</flushright>l", "P D1/0/0 R T0A000001:r P D0/0/0 R T0A000001:l"},
      {"<nofill>n</nofill>", "P D4/0/0 R T0A000001:n P D0/0/0 R"},
      {"<indent>a\r\n\r\nb</indent>\r\n\r\nc",
       "P D0/360/360 R T0A000001:a P T0A000001:b P D0/0/0 R T0A000001:c"},
      {"<indent><indent>a", "P D0/720/720 R T0A000001:a"},
      {"<excerpt>q<italic>n</italic></excerpt>x",
       "P D0/360/360 R T0A000201:q T0A000001:n P D0/0/0 R T0A000001:x"},
  };
  // The input is printed with a failure, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(Convert(Wide(c.input)), c.expected) << c.input;
}

TEST_F(MIMEToRichTextTest, ColourCommandsAreReadWithColourSupportThree) {
  // The setting has to be made before the conversions. With it, the colour goes into the second
  // pair of font digits: Red gives 0A020001, and the closing command returns to 0A000001. An
  // unknown colour name leaves the font as it was.
  std::uint32_t support = 3;
  ASSERT_EQ(wpCVSSetConfig(session_, wpkCVSSELColorSupport, sizeof support, &support), 0u);
  EXPECT_EQ(Convert(Wide("<color><param>Red</param>r</color>b")), "P D0/0/0 R T0A020001:r T0A000001:b");
  EXPECT_EQ(Convert(Wide("<color><param>nocolour</param>r</color>")), "P D0/0/0 R T0A000001:r");
  EXPECT_EQ(Convert(Wide("<strike>s</strike>")), "P D0/0/0 R T0A000801:s");
}

TEST_F(MIMEToRichTextTest, BadCommandsFailWithAClearError) {
  wpkCVSResult r = 0;
  // The returned summary is just "error" here, so only the result code is looked at.
  Convert(Wide("a <b <bold>"), &r);
  EXPECT_EQ(r, wpkCVSOutOfRange) << "a '<' inside a command";
  Convert(Wide("a <bold"), &r);
  EXPECT_EQ(r, wpkCVSOutOfRange) << "a command without its end";
  BFDesc in{kBFDescMemory, 0, nullptr};
  cvsBFDesc out{};
  // The session is valid here, so the mode 4 is what gets refused. The next call passes mode 0
  // with no session, so that each call shows one cause.
  EXPECT_EQ(cvsConvertMIMEToRichText(session_, &in, nullptr, 4, &out), wpkCVSBadFlags);
  EXPECT_EQ(cvsConvertMIMEToRichText(0, &in, nullptr, 0, &out), wpkCVSNullSession);
}

// Counts the summary's paragraphs and the characters of its text runs (a
// run's text, blanks included, goes on up to the next record item).
bool IsRecordItemAt(const std::string& s, std::size_t at) {
  // A one-letter item must be followed by a blank or the end, so a word that merely begins with P
  // or R is not taken for one. A text holding such a letter on its own would still be misread; the
  // counted inputs are all lower case.
  auto endsAt = [&](std::size_t k) { return k == s.size() || s[k] == ' '; };
  if (s[at] == 'P' || s[at] == 'R') return endsAt(at + 1);
  if (s[at] == 'D') return at + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[at + 1]));
  // The length test comes first, so that the colon at at + 9 and the digits before it can be read
  // within the string.
  if (s[at] != 'T' || at + 10 > s.size() || s[at + 9] != ':') return false;
  for (std::size_t k = at + 1; k < at + 9; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  return true;
}
// For "P D0/0/0 R T0A000001:a b" this gives 1 paragraph and 3 characters: the blank after a counts
// as text, because b does not start an item.
void Count(const std::string& s, int* paragraphs, std::size_t* chars) {
  *paragraphs = 0;
  *chars = 0;
  bool inText = false;
  for (std::size_t pos = 0; pos < s.size();) {
    if ((pos == 0 || s[pos - 1] == ' ') && IsRecordItemAt(s, pos)) {
      // That blank was counted as text before the item after it was seen. In "T0A000001:a P" the
      // count goes to 2 and comes back to 1 at the P.
      if (inText) --*chars;  // the blank before the item
      inText = s[pos] == 'T';
      if (s[pos] == 'P') ++*paragraphs;
      // Skips the 'T', the eight digits and the colon. For other items one step is enough, as
      // nothing is counted outside a text run.
      pos += inText ? 10 : 1;
      continue;
    }
    if (inText) ++*chars;
    ++pos;
  }
}

// Only totals are compared, since where a long text is split into runs depends on the block size.
// Each single break counts as one character, the last one too: "word\n" gives 5 per line. 9000
// bare breaks give 8999 new paragraphs plus the first.
TEST_F(MIMEToRichTextTest, LongInputIsConvertedAcrossBlocksWithoutLosingText) {
  struct Case {
    const char* name;
    std::string paragraph;
    int count;
    std::size_t chars;  // text characters written
    int paragraphs;     // the first paragraph and one per break
  } cases[] = {
      {"short paragraphs over many blocks", "wordwordword\r\n\r\n", 3000, 12 * 3000, 3001},
      {"one paragraph longer than a block", "abcdefghij", 4000, 40000, 1},
      {"more tokens than a block holds", "<bold>x</bold>", 3000, 3000, 1},
      {"paragraph breaks only", "\r\n", 9000, 0, 9000},
      {"line feeds only: short paragraphs", "wordwordword\n\n", 3000, 12 * 3000, 3001},
      {"line feeds only: lines of one paragraph", "word\n", 9000, 5 * 9000, 1},
      // the CR ends the first block, its LF begins the next: one line break
      {"CR LF across the block end", std::string(kMIMEBlockBytes / 2 - 1, 'a') + "\r\nb", 1,
       kMIMEBlockBytes / 2 - 1 + 2, 1},
  };
  for (const Case& c : cases) {
    std::string text;
    // The whole input is built first, so block ends fall wherever the converter's block size puts
    // them, in the middle of words and commands too.
    for (int i = 0; i < c.count; ++i) text += c.paragraph;
    std::string s = Convert(Wide(text));
    int paragraphs = 0;
    std::size_t chars = 0;
    Count(s, &paragraphs, &chars);
    EXPECT_EQ(chars, c.chars) << c.name;
    EXPECT_EQ(paragraphs, c.paragraphs) << c.name;
  }
}

// At 360 a level, 5000 levels without a limit would come to 1800000, far more than the 16 bits in
// which the configured margins are held. The level stops at kMIMEMaxIndentLevel instead.
TEST_F(MIMEToRichTextTest, DeepNestingAndUnbalancedClosesKeepTheMarginsInRange) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<indent>";
  deep += "a";
  std::string s = Convert(Wide(deep));
  std::string expected = "D0/" + std::to_string(kMIMEMaxIndentLevel * kMIMEIndentTwips) + "/" +
                         std::to_string(kMIMEMaxIndentLevel * kMIMEIndentTwips);
  // Looks for the margins alone, so the number of paragraphs and definitions written on the way
  // does not matter.
  EXPECT_NE(s.find(expected), std::string::npos) << s;
  std::string closes;
  // The level must not drop below zero: after 50 closes with nothing open, the margins are still
  // the configured ones.
  for (int i = 0; i < 50; ++i) closes += "</indent>";
  closes += "</excerpt>a\r\n\r\nb";
  EXPECT_EQ(Convert(Wide(closes)), "P D0/0/0 R P T0A000001:a P T0A000001:b") << "a stray close changes nothing";
  EXPECT_EQ(Convert(Wide("<excerpt><excerpt>a</excerpt></excerpt>b")),
            "P D0/360/360 R P D0/720/720 R T0A000201:a P R P D0/0/0 R T0A000001:b")
      << "nested excerpts: italic once; the outer level's definition is referred to again";
}

TEST_F(MIMEToRichTextTest, AlternatingParagraphsBeyondTheIdCountKeepTheirJustification) {
  // More paragraphs than there are definition ids, right and left in turn
  // (each closing command begins a paragraph of the default justification):
  // ids never come round again, equal definitions share theirs.
  constexpr std::size_t kParagraphs = 66000;
  std::string text;
  // Each repeat gives two paragraphs, one right-justified and one default, so 33000 repeats make
  // 66000. That is more than the 65536 values a 16-bit PABID can take.
  for (std::size_t i = 0; i < kParagraphs / 2; ++i) text += "<flushright>r</flushright>";
  // Starts as a failure, so the 0 expected below can only come from the conversion.
  wpkCVSResult r = 1;
  std::vector<int> justifications;
  const std::string s = Convert(Wide(text), &r, &justifications);
  ASSERT_EQ(r, 0u);
  // Counting the letter works because the text is only r and the font numbers hold no D, which
  // leaves the definition items.
  EXPECT_EQ(std::count(s.begin(), s.end(), 'D'), 2);
  // Has to stop the test on failure, since the loop below indexes the vector up to kParagraphs.
  ASSERT_EQ(justifications.size(), kParagraphs);
  std::size_t wrong = 0;
  // Even positions are the right-justified paragraphs (1), odd ones the default (0). Mismatches
  // are added up, so a failure prints one number and not thousands of lines.
  for (std::size_t i = 0; i < kParagraphs; ++i) wrong += justifications[i] != (i % 2 ? 0 : 1);
  EXPECT_EQ(wrong, 0u) << "paragraphs with the justification of another";
}

TEST_F(MIMEToRichTextTest, TheCommandObjectWritesAndReadsCommandWords) {
  std::uint32_t h = 0;
  ASSERT_EQ(cvsMIMEBegin(session_, &h), 0u);
  char16_t out[32];
  // A command is a word's code with kMIMEClose added for the closing form, and the brackets and
  // slash are written too. The size passed is in bytes.
  ASSERT_EQ(cvsMIMECommandToString(h, kMIMEBold | kMIMEClose, sizeof out, out), 0u);
  EXPECT_EQ(std::u16string(out), u"</bold>");
  // 8 bytes hold 4 characters, while "<bold>" needs 6 and a terminator, 14 bytes in all.
  EXPECT_EQ(cvsMIMECommandToString(h, kMIMEBold, 8, out), wpkCVSBadSize);
  ASSERT_EQ(cvsMIMEFontColorToString(h, 2, sizeof out, out), 0u);
  EXPECT_EQ(std::u16string(out), u"red");
  EXPECT_EQ(cvsMIMEFontColorToString(h, 16, sizeof out, out), wpkCVSFailed);
  std::uint32_t cmd = 0;
  // The other direction takes the word without brackets, in either case, with its length in
  // characters. A leading slash sets kMIMEClose.
  ASSERT_EQ(cvsMIMEStringToCommand(h, u"/CENTER", 7, &cmd), 0u);
  EXPECT_EQ(cmd, kMIMECenter | kMIMEClose);
  // An unknown word is no error: the call succeeds and the answer is in cmd.
  ASSERT_EQ(cvsMIMEStringToCommand(h, u"b", 1, &cmd), 0u);
  EXPECT_EQ(cmd, kMIMEUnknown) << "a prefix of a word is no command";
  std::uint32_t colour = 0;
  std::uint16_t found = 0;
  // Leading blanks are skipped but belong to the length of 6. Whether the name is known comes back
  // in found, apart from the result code.
  ASSERT_EQ(cvsMIMEStringToCDColor(h, u"  blue", 6, &colour, &found), 0u);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(colour, 4u);
  EXPECT_EQ(cvsMIMEEnd(h), 0u);
}

}  // namespace
