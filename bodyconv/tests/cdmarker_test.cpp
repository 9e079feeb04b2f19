// Body-part markers: style names and visible texts against the marker
// table, and the fields of a descriptor marker read from its text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdmarker.h"
#include "cdxlate.h"

namespace {

// A style-name record in the reader's form, its name in UCS-2.
std::vector<std::uint8_t> StyleRecord(const std::u16string& name, std::size_t size = kCDStyleNameRecordSize) {
  // The zero fill ends the name and fills the rest of the record, so only a name that reaches the
  // last byte lacks a terminator. The size must be at least 10, or size - 10 wraps around.
  std::vector<std::uint8_t> rec(size, 0);
  rec[0] = 0xA6;
  rec[1] = static_cast<std::uint8_t>(size);
  std::memcpy(rec.data() + 10, name.data(), std::min(2 * name.size(), size - 10));
  return rec;
}

TEST(CDMarker, StyleNamesAreMatchedWholeAgainstTheTable) {
  struct Case {
    std::u16string name;
    std::uint16_t isMarker;
    std::uint32_t id;
  } cases[] = {
      {u"||FileItem", 1, 100}, {u"|BPAttr|", 1, 2},       {u"|BPDesc|", 1, 1},  {u"||ForwardItem", 1, 104},
      {u"||FileItems", 0, 0},  {u"||File", 0, 0},         {u"", 0, 0},          {u"||fileitem", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rec = StyleRecord(c.name);
    // Starts at 9, a value no case expects, so a call that leaves the flag unset fails the check.
    std::uint16_t isMarker = 9;
    std::uint32_t id = 0;
    EXPECT_EQ(cvsCDMarkerOfStyleName(rec.data(), static_cast<std::uint32_t>(rec.size()), &isMarker, &id), 0u);
    EXPECT_EQ(isMarker, c.isMarker) << std::string(c.name.begin(), c.name.end());
    if (c.isMarker) {
      EXPECT_EQ(id, c.id);
    }
  }
  std::uint16_t isMarker;
  std::uint32_t id;
  std::vector<std::uint8_t> paragraph = {0x81, 0x02};
  // The paragraph record is well formed but of another kind, which gives an error and not merely a
  // flag of 0.
  EXPECT_EQ(cvsCDMarkerOfStyleName(paragraph.data(), 2, &isMarker, &id), wpkCVSOutOfRange);
  EXPECT_EQ(cvsCDMarkerOfStyleName(nullptr, 0, &isMarker, &id), wpkCVSFailed);
  // A name whose terminator would lie beyond the record is no match.
  std::vector<std::uint8_t> cut = StyleRecord(u"|BPDesc|", 10 + 16);
  // The record has 10 + 16 = 26 bytes, and the eight characters of the name fill the last 16,
  // leaving no room for a terminator.
  EXPECT_EQ(cvsCDMarkerOfStyleName(cut.data(), static_cast<std::uint32_t>(cut.size()), &isMarker, &id), 0u);
  EXPECT_EQ(isMarker, 0);
}

TEST(CDMarker, ATextIsAMarkerWhenItBeginsWithTheVisibleTextOfTheId) {
  struct Case {
    std::u16string text;
    // Two bytes to a character: "Attached File:" has 14 characters, so 28 bytes hold it whole and
    // 26 lose the colon.
    std::uint32_t length;  // bytes given
    std::uint32_t id;
    std::uint16_t isMarker;
  } cases[] = {
      {u"Attached File: a.txt", 40, 100, 1},
      {u"Attached File:", 28, 100, 1},
      {u"Attached File:", 26, 100, 0},  // shorter than the visible text
      {u"Attached File: a.txt", 40, 101, 0},
      {u"New Body Part: x", 32, 2, 1},
      {u"|BPDesc|", 16, 1, 1},
      {u"|BPDesc|", 16, 7, 0},  // no such id
  };
  for (const Case& c : cases) {
    std::uint16_t isMarker = 9;
    EXPECT_EQ(cvsCDMarkerSignature(c.text.data(), c.length, c.id, &isMarker), 0u);
    EXPECT_EQ(isMarker, c.isMarker) << std::string(c.text.begin(), c.text.end()) << " " << c.id;
  }
  std::uint16_t isMarker;
  EXPECT_EQ(cvsCDMarkerSignature(nullptr, 0, 1, &isMarker), wpkCVSFailed);
  EXPECT_EQ(cvsCDMarkerSignature(u"x", 2, 1, nullptr), wpkCVSFailed);
}

TEST(CDMarker, DescriptorFieldsAreReadAndEveryFieldMustEndInsideTheText) {
  // The explicit count of 37 keeps the embedded NULs, at which a plain pointer constructor would
  // stop. The literals are split so that the 7 after a \0 does not become part of the octal
  // escape.
  std::u16string text(u"1\0" u"7\0" u"-1\0" u"-2\0" u"Title\0" u"Shown\0" u"file.txt\0" u"About\0", 37);
  cvsCDDescFields f;
  ASSERT_TRUE(cvsCDParseDescFields(text.data(), static_cast<std::uint32_t>(2 * text.size()), &f));
  EXPECT_EQ(f.type, 1);
  EXPECT_EQ(f.reserved, 7);
  EXPECT_EQ(static_cast<std::uint16_t>(f.charset), 0xFFFF) << "the low 16 bits of -1";
  EXPECT_EQ(f.reserved2, -2);
  EXPECT_EQ(f.title, u"Title");
  EXPECT_EQ(f.displayName, u"Shown");
  EXPECT_EQ(f.fileName, u"file.txt");
  EXPECT_EQ(f.description, u"About");
  // The last terminator cut off, or half of it: invalid.
  EXPECT_FALSE(cvsCDParseDescFields(text.data(), static_cast<std::uint32_t>(2 * text.size() - 2), &f));
  // 73 of the 74 bytes are given, so the text ends in the middle of a two-byte character.
  EXPECT_FALSE(cvsCDParseDescFields(text.data(), static_cast<std::uint32_t>(2 * text.size() - 1), &f));
  EXPECT_FALSE(cvsCDParseDescFields(text.data(), 0, &f));
}

TEST(CDMarker, NumbersAreReadAsTheCLibraryReadsThem) {
  struct Case {
    std::u16string text;
    std::int32_t value;
  } cases[] = {
      {u"42", 42}, {u"  -17x", -17}, {u"+5", 5}, {u"", 0}, {u"abc", 0}, {u"12\u00e93", 12}, {u"\uff11", 0},
  };
  // Leading blanks and a sign are accepted and reading stops at the first character that is not an
  // ASCII digit. Thus 12 followed by an accented letter gives 12, and a full-width digit gives 0.
  for (const Case& c : cases) EXPECT_EQ(cvsCDDecimalOf(c.text), c.value);
  std::string numbers[4];
  // The third argument is printed as a signed 16-bit number, so 0xFFFF becomes -1 and not 65535.
  // The fourth is signed with 32 bits.
  ASSERT_EQ(cvsCDDescNumberTexts(10, 3, 0xFFFF, 0x80000000u, numbers), 0u);
  EXPECT_EQ(numbers[0], "10");
  EXPECT_EQ(numbers[1], "3");
  EXPECT_EQ(numbers[2], "-1");
  EXPECT_EQ(numbers[3], "-2147483648");
}

}  // namespace
