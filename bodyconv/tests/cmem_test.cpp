// The support layer's memory: statuses before and after initialisation,
// the counted initialisation, zero fill, resizing, and handles that stay
// dead once freed.
#include <gtest/gtest.h>

#include <cstring>

#include "cmem.h"

namespace {

// Brings the layer to "not initialised" whatever earlier tests left.
void EndLayer() {
  // Each successful deinit takes back one counted init; the first non-zero status means that none
  // is left.
  while (cnMemDeinit() == 0) {
  }
}

TEST(CMem, CallsBeforeInitialisationFailAndTouchOnlyTheOutput) {
  EndLayer();
  // A non-zero start value shows that the failed allocation sets the handle to 0.
  cMemHandle h = 77;
  EXPECT_EQ(cnMemHandleAlloc(16, &h, kMemZeroInit), kMemNotInit);
  EXPECT_EQ(h, 0u);
  // The missing output is reported ahead of the missing initialisation.
  EXPECT_EQ(cnMemHandleAlloc(16, nullptr, 0), kMemInvalidArg);
  void* p = &h;
  EXPECT_EQ(cnMemHandleLock(&h, &p), kMemNotInit);
  EXPECT_EQ(cnMemHandleFree(&h), kMemNotInit);
  EXPECT_EQ(cMemDebugStatus(), kMemNotInit);
  EXPECT_EQ(cMemIsInitialized(), 0);
}

TEST(CMem, InitialisationIsCounted) {
  EndLayer();
  EXPECT_EQ(cnMemInit(), 0);
  // The status is not 0, yet the call still counts: two deinits are needed before the layer is
  // down.
  EXPECT_EQ(cnMemInit(), kMemAlreadyInit);
  EXPECT_EQ(cnMemDeinit(), 0);
  cMemHandle h = 0;
  EXPECT_EQ(cnMemHandleAlloc(8, &h, 0), 0) << "still usable after the first deinit";
  EXPECT_EQ(cnMemHandleFree(&h), 0);
  EXPECT_EQ(cnMemDeinit(), 0);
  EXPECT_EQ(cnMemDeinit(), kMemNotInit);
}

TEST(CMem, BlocksByHandle) {
  EndLayer();
  ASSERT_EQ(cnMemInit(), 0);
  cMemHandle h = 0;
  ASSERT_EQ(cnMemHandleAlloc(64, &h, kMemZeroInit), 0);
  ASSERT_NE(h, 0u);
  unsigned char* p = nullptr;
  ASSERT_EQ(cnMemHandleLock(&h, reinterpret_cast<void**>(&p)), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
  // Five bytes, so the terminator is kept too and the string comparison after the resize can rely
  // on it.
  std::memcpy(p, "kept", 5);
  EXPECT_EQ(cnMemHandleUnlock(&h), 0);
  cMemHandle grown = 0;
  // The block may move when it grows, so from here on the test uses only the new handle and locks
  // it again for a fresh pointer.
  ASSERT_EQ(cnMemHandleRealloc(&h, 1 << 20, &grown), 0);
  ASSERT_EQ(cnMemHandleLock(&grown, reinterpret_cast<void**>(&p)), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(p), "kept");
  EXPECT_EQ(cnMemHandleRealloc(nullptr, 8, &grown), kMemInvalidArg);
  EXPECT_EQ(cnMemHandleLock(&grown, nullptr), kMemInvalidArg);
  // A freed handle names nothing, even when its slot is used again.
  cMemHandle freed = grown;
  EXPECT_EQ(cnMemHandleFree(&grown), 0);
  EXPECT_EQ(grown, freed) << "the variable is left as it was";
  cMemHandle again = 0;
  ASSERT_EQ(cnMemHandleAlloc(8, &again, 0), 0);
  // The new block may take over the freed slot, but its handle must differ, or the stale one would
  // reach someone else's data.
  EXPECT_NE(again, freed);
  // Starts as a valid address, so the null below proves that the failed lock cleared it.
  void* q = &again;
  EXPECT_EQ(cnMemHandleLock(&freed, &q), kMemUnallocated);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(cnMemHandleFree(&freed), kMemUnallocated);
  // Zero was never a handle and counts as a bad argument, whereas a handle that has been freed is
  // reported as unallocated.
  cMemHandle none = 0;
  EXPECT_EQ(cnMemHandleFree(&none), kMemInvalidArg);
  EXPECT_EQ(cnMemHandleFree(nullptr), kMemInvalidArg);
  EXPECT_EQ(cnMemHandleFree(&again), 0);
  EndLayer();
}

TEST(CMem, PointerCallsAndVersion) {
  EndLayer();
  ASSERT_EQ(cnMemInit(), 0);
  void* p = nullptr;
  // With a null pointer the call allocates a new block.
  ASSERT_EQ(cnMemRealloc(nullptr, 10, &p), 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(cnMemRealloc(p, 100, &p), 0);
  void* gone = &p;
  // Size 0 frees the block, succeeds and sets the output to null, so p must not be used or freed
  // after this.
  EXPECT_EQ(cnMemRealloc(p, 0, &gone), 0);
  EXPECT_EQ(gone, nullptr);
  // Unlike the C library's free, this one reports a null pointer as an error.
  EXPECT_EQ(cnMemFree(nullptr), kMemInvalidArg);
  cMemVersionRecord v;
  // The call returns the address of the record it was given to fill.
  EXPECT_EQ(cMemVersion(&v), &v);
  EXPECT_EQ(v.field[2], 203);
  EXPECT_EQ(v.field[8], 4);
  EndLayer();
}

}  // namespace
