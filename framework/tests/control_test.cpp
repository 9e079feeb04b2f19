// The control-task skeleton's slot table and task names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctx_test_fixture.h"
#include "mta_control.h"

namespace {

// The handle lives inside the slot itself. The test passes &TestSlot::self, so the template can
// record each block's handle there and find it again when freeing.
struct TestSlot {
  char name[32];
  int payload;
  HANDLE self;
};

class ControlTest : public FrameworkEnv {};

TEST_F(ControlTest, SlotsAreNamedZeroedAndFreedWithTheirTable) {
  TestSlot** slots = nullptr;
  HANDLE table = NULLHANDLE;
  // Of the two type numbers, 45902 is the one each slot block reports below.
  ASSERT_EQ(MTAAllocSlots(slots, table, 3, 45901, 45902, &TestSlot::self, "worker"), NOERROR);
  ASSERT_NE(slots, nullptr);
  std::vector<HANDLE> handles;
  for (DWORD i = 0; i < 3; ++i) {
    ASSERT_NE(slots[i], nullptr);
    EXPECT_STREQ(slots[i]->name, ("worker" + std::to_string(i)).c_str());
    EXPECT_EQ(slots[i]->payload, 0);
    WORD type = 0;
    ASSERT_EQ(OSMemGetType(slots[i]->self, &type), NOERROR);
    EXPECT_EQ(type, 45902);
    // Copied out now, because MTAFreeSlots nulls the table pointer and self can no longer be read
    // through it.
    handles.push_back(slots[i]->self);
  }
  MTAFreeSlots(slots, table, 3, &TestSlot::self);
  EXPECT_EQ(slots, nullptr);
  EXPECT_EQ(table, NULLHANDLE);
  for (HANDLE h : handles) {
    WORD type = 0;
    EXPECT_NE(OSMemGetType(h, &type), NOERROR) << "slot block " << h << " was freed";
  }
  MTAFreeSlots(slots, table, 3, &TestSlot::self);   // a second call finds nothing to free
}

TEST_F(ControlTest, NameOfNoTaskIsEmpty) {
  // A block exists, so the lookups fail on the cookie alone. The 4 is raised to 8 slots, giving
  // cookies 9876 to 9883, and 12345 lies outside them.
  CreateBlock(4);
  EXPECT_STREQ(MTATaskName(NULLTASKCONTEXT), "");
  EXPECT_STREQ(MTATaskName(12345), "");
  EXPECT_EQ(MTAFindChildByName(NULLTASKCONTEXT, "worker0"), NULLTASKCONTEXT);
}

}  // namespace
