// Paragraph definition ids of the converters: equal definitions share an
// id, different ones take consecutive ids, and when none is left a new
// definition is refused while known ones still get theirs.
#include <gtest/gtest.h>

#include <cstring>

#include "cvspabids.h"

namespace {

// Clearing the whole struct first, padding included, makes two definitions built from the same
// arguments equal in every byte, so a case differs only in the fields it sets itself.
RT_PABDEF Definition(std::uint16_t left, std::uint16_t justification = 0) {
  RT_PABDEF d;
  std::memset(&d, 0, sizeof d);
  d.LeftMargin = left;
  d.FirstLineLeftMargin = left;
  d.Justification = justification;
  return d;
}

TEST(PABIds, EqualDefinitionsShareAnIdAndOthersTakeTheNext) {
  cvsPABIds ids;
  // 4 counts as the last id already given, so the first new definition gets 5.
  cvsPABIdsReset(&ids, 4);
  RT_PABDEF tabbed = Definition(1440);
  tabbed.Tabs = 1;
  tabbed.Tab[0] = 720;
  RT_PABDEF hidden = Definition(1440);
  hidden.Flags = 0x10;
  RT_PABDEF withOtherId = Definition(1440);
  withOtherId.PABID = 77;
  struct Case {
    const char* name;
    RT_PABDEF def;
    std::uint16_t id;
    bool isNew;
  } const cases[] = {
      {"the first id follows the last one given", Definition(1440), 5, true},
      {"another margin", Definition(2008), 6, true},
      {"the first again: its id", Definition(1440), 5, false},
      {"its own id field is not compared", withOtherId, 5, false},
      {"another justification", Definition(1440, 4), 7, true},
      {"tab stops differ", tabbed, 8, true},
      {"flags differ", hidden, 9, true},
      {"the second again", Definition(2008), 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t id = 0;
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // case.
    bool isNew = !c.isNew;
    ASSERT_EQ(cvsPABIdsGet(&ids, c.def, &id, &isNew), wpkCVSOK);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(isNew, c.isNew);
  }
}

TEST(PABIds, WhenNoIdIsLeftANewDefinitionIsRefused) {
  cvsPABIds ids;
  cvsPABIdsReset(&ids, 0xFFFD);  // two ids left: 0xFFFE and 0xFFFF
  std::uint16_t id = 0;
  bool isNew = false;
  ASSERT_EQ(cvsPABIdsGet(&ids, Definition(1), &id, &isNew), wpkCVSOK);
  EXPECT_EQ(id, 0xFFFE);
  ASSERT_EQ(cvsPABIdsGet(&ids, Definition(2), &id, &isNew), wpkCVSOK);
  EXPECT_EQ(id, 0xFFFF) << "the highest id is used";
  EXPECT_EQ(cvsPABIdsGet(&ids, Definition(3), &id, &isNew), wpkCVSOutOfRange) << "never wraps to 0";
  ASSERT_EQ(cvsPABIdsGet(&ids, Definition(1), &id, &isNew), wpkCVSOK) << "known definitions still have ids";
  EXPECT_EQ(id, 0xFFFE);
  EXPECT_FALSE(isNew);
  // A lower limit.
  cvsPABIdsReset(&ids, 4, 6);
  // With 4 as the last id given and 6 as the limit, margins 1 and 2 take ids 5 and 6. Had the
  // reset kept the earlier definitions, these two would use up no id and margin 3 would still get
  // one below.
  for (std::uint16_t left = 1; left <= 2; ++left) ASSERT_EQ(cvsPABIdsGet(&ids, Definition(left), &id, &isNew), wpkCVSOK);
  EXPECT_EQ(cvsPABIdsGet(&ids, Definition(3), &id, &isNew), wpkCVSOutOfRange);
  // A missing table gives the general failure, distinct from the result for running out of ids.
  EXPECT_EQ(cvsPABIdsGet(nullptr, Definition(3), &id, &isNew), wpkCVSFailed);
}

}  // namespace
