// Field boxes: the field record read within its length (every count,
// length word and text checked), the text a choice shows, the box width.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cvsfieldrec.h"
#include "str_sessions.h"

namespace {

// A field record in host form: header, font, n, flags, the selections,
// m, the length words and the texts.  `m` and `lengths` default to the
// texts' own.
struct FieldDef {
  std::uint32_t font = 0x0A000004;
  std::uint16_t flags = 0;
  std::vector<std::u16string> texts;
  std::u16string selections;  // one per choice, "1" or "0"
  int m = -1;                 // -1: the number of texts
  std::vector<std::uint16_t> lengths;  // empty: the texts' lengths
};

std::vector<std::uint8_t> FieldBytes(const FieldDef& f) {
  std::vector<std::uint8_t> out;
  auto word = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  word(0xFF8F);
  word(0);  // length, set at the end
  word(static_cast<std::uint16_t>(f.font & 0xFFFF));
  word(static_cast<std::uint16_t>(f.font >> 16));
  word(static_cast<std::uint16_t>(f.selections.size()));
  word(f.flags);
  for (char16_t c : f.selections) word(c);
  std::vector<std::uint16_t> lengths = f.lengths;
  if (lengths.empty())
    for (const auto& t : f.texts) lengths.push_back(static_cast<std::uint16_t>(t.size()));
  word(static_cast<std::uint16_t>(f.m >= 0 ? f.m : static_cast<int>(lengths.size())));
  for (std::uint16_t l : lengths) word(l);
  for (const auto& t : f.texts)
    for (char16_t c : t) word(c);
  out[2] = static_cast<std::uint8_t>(out.size() & 0xFF);
  out[3] = static_cast<std::uint8_t>(out.size() >> 8);
  return out;
}

// Reads the record from an exactly sized copy, so a read past it shows
// under the address sanitizer; `cut` bytes are left off its end.
wpkCVSResult Read(const std::vector<std::uint8_t>& bytes, cvsFieldRecord* field, std::size_t cut = 0) {
  const std::size_t n = bytes.size() - cut;
  auto copy = std::make_unique<std::uint8_t[]>(n ? n : 1);
  std::memcpy(copy.get(), bytes.data(), n);
  wpkCVSResult r = cvsFieldRecordRead(copy.get(), static_cast<std::uint32_t>(n), field);
  // The parts point into the copy; keep only the counts for the caller.
  field->selections = field->lengths = field->texts = nullptr;
  return r;
}

TEST(FieldRecord, ReadsAWellFormedRecord) {
  FieldDef def;
  def.font = 0x0A030104;
  def.flags = kFieldSecondMarks;
  def.selections = u"10";
  def.texts = {u"Red", u"Green|g"};
  std::vector<std::uint8_t> bytes = FieldBytes(def);
  cvsFieldRecord f{};
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  EXPECT_EQ(f.font, 0x0A030104u);
  EXPECT_EQ(f.choices, 2);
  EXPECT_EQ(f.flags, kFieldSecondMarks);
  EXPECT_TRUE(cvsFieldChoiceSelected(f, 0));
  EXPECT_FALSE(cvsFieldChoiceSelected(f, 1));
  EXPECT_FALSE(cvsFieldChoiceSelected(f, 2));  // beyond n
  EXPECT_EQ(cvsFieldChoiceLength(f, 0), 3);
  EXPECT_EQ(cvsFieldChoiceLength(f, 1), 7);
  EXPECT_EQ(cvsFieldChoiceLength(f, 2), 0);
  // 12 fixed + 2 x 2 selections + 2 (m) + 2 x 2 lengths = 22
  EXPECT_EQ(f.texts - bytes.data(), 22);
  std::u16string texts(reinterpret_cast<const char16_t*>(f.texts), 10);
  EXPECT_EQ(texts, u"RedGreen|g");
}

// Every count and length is checked against the record's length: a
// damaged record gives 17, a well-formed one 0.
TEST(FieldRecord, DamagedRecordsAreRefused) {
  FieldDef two;
  two.selections = u"10";
  two.texts = {u"ab", u"cde"};
  FieldDef none;  // no choices, no m
  FieldDef fewerLengths = two;
  fewerLengths.m = 1;
  fewerLengths.lengths = {2};
  FieldDef moreLengths = two;
  moreLengths.m = 3;
  moreLengths.lengths = {2, 3, 0};
  FieldDef longText = two;
  longText.lengths = {2, 4};  // one character more than the record holds
  FieldDef huge = two;
  huge.lengths = {0xFFFF, 0xFFFF};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t cut;
    wpkCVSResult result;
    std::uint16_t choices;
  } const cases[] = {
      {"two choices", FieldBytes(two), 0, 0, 2},
      {"no choices: the fixed part is enough", FieldBytes(none), 2, 0, 0},  // cut off the m word
      {"header only", FieldBytes(none), 10, 17, 0},
      {"one byte short of the fixed part", FieldBytes(none), 3, 17, 0},
      {"selections cut short", FieldBytes(two), FieldBytes(two).size() - 14, 17, 0},
      {"no room for m", FieldBytes(two), FieldBytes(two).size() - 16, 17, 0},
      {"length words cut short", FieldBytes(two), FieldBytes(two).size() - 20, 17, 0},
      {"fewer length words than choices", FieldBytes(fewerLengths), 0, 17, 0},
      {"more length words than choices", FieldBytes(moreLengths), 0, 0, 2},
      {"texts one character short", FieldBytes(two), 2, 17, 0},
      {"a length past the record", FieldBytes(longText), 0, 17, 0},
      {"lengths whose sum passes 16 bits", FieldBytes(huge), 0, 17, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvsFieldRecord f{};
    f.choices = 99;
    EXPECT_EQ(Read(c.bytes, &f, c.cut), c.result);
    EXPECT_EQ(f.choices, c.choices);
  }
  EXPECT_EQ(cvsFieldRecordRead(nullptr, 12, nullptr), 1u);
}

TEST(FieldRecord, ShownText) {
  struct Case {
    std::u16string text;
    std::uint32_t n;
    std::uint32_t shown;
  } const cases[] = {
      {u"abc", 3, 3},
      {u"abc|def", 7, 3},    // the stored value after "|" is not shown
      {u"abc   ", 6, 3},     // trailing blanks are not shown
      {u"ab c |x", 7, 4},    // "ab c": blanks inside stay
      {u"|x", 2, 0},
      {u"   ", 3, 0},
      {u"", 0, 0},
      {u"abc|", 2, 2},       // n bounds the search
      {u"a\tb", 3, 3},       // only blanks are trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(cvsFieldShownLength(c.text.data(), c.n), c.shown) << "text of " << c.n;
}

class FieldBoxWidth : public StrSessionsTest {};

TEST_F(FieldBoxWidth, WidestShownTextAndMarkAndFrame) {
  FieldDef def;
  def.selections = u"100";
  def.texts = {u"Red", u"Green|g", u"Blue  "};
  std::vector<std::uint8_t> bytes = FieldBytes(def);
  cvsFieldRecord f{};
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  std::uint16_t width = 0;
  std::uint32_t longest = 0;
  // "Green" is the widest shown text: 5 + mark 4 + 4 = 13.
  ASSERT_EQ(cvsFieldBoxWidth(ucs2_, f, 4, &width, &longest), 0u);
  EXPECT_EQ(width, 13);
  EXPECT_EQ(longest, 5u);

  // Double-width characters: two kana take 4 columns, 4 + 4 + 4 = 12,
  // though the shown text has 2 characters.
  def.selections = u"0";
  def.texts = {u"\u3042\u3042"};
  bytes = FieldBytes(def);
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  ASSERT_EQ(cvsFieldBoxWidth(ucs2_, f, 4, &width, &longest), 0u);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(longest, 2u);

  // No choices: mark and frame only.
  def = FieldDef{};
  bytes = FieldBytes(def);
  ASSERT_EQ(cvsFieldRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &f), 0u);
  ASSERT_EQ(cvsFieldBoxWidth(ucs2_, f, 4, &width, &longest), 0u);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(longest, 0u);
}

}  // namespace
