// The four conversion buffers through which every part's data passes:
// buffer 2 points at the data being converted, buffers 3 and 4 take an
// encoder's output in turn; buffer 1 is kept with them unused.
#include "oc.h"

namespace {

// A size of 0 marks buffer 2 (index 1) as having no memory of its own. Allocation and freeing both
// test this table, so the data that buffer 2 points at is neither allocated nor released here.
constexpr DWORD kSizes[4] = {OC_CONV_BUFF1_SIZE, 0, OC_CONV_BUFF_SIZE, OC_CONV_BUFF_SIZE};

}  // namespace

STATUS OCAllocConversionBuffs(int task) {
  OC_CONTEXT* oc = OCContext(task);
  for (int i = 0; i < 4; ++i) {
    OC_CONV_BUFF& b = oc->buf[i];
    b.id = static_cast<WORD>(i + 1);
    b.length = 0;
    if (kSizes[i] == 0) continue;
    b.base = static_cast<BYTE*>(OCMemAlloc(task, OC_MT_BODY, kSizes[i]));
    if (b.base == nullptr) {
      // Releases the buffers obtained in earlier rounds. The free skips a null base, so the
      // entries not reached yet must hold null on entry.
      OCFreeConversionBuffs(task);
      return OCMsgFail(OC_STS_NOMEM);
    }
    b.cur = b.base;
  }
  oc->source = 2;
  return NOERROR;
}

STATUS OCFreeConversionBuffs(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS first = NOERROR;
  for (int i = 0; i < 4; ++i) {
    OC_CONV_BUFF& b = oc->buf[i];
    if (kSizes[i] != 0 && b.base != nullptr) {
      const STATUS err = OCMemFree(task, b.base);
      // A failed free does not stop the loop; the first error is kept and the remaining buffers
      // are still released and reset.
      if (first == NOERROR) first = err;
    }
    b = OC_CONV_BUFF{};
  }
  return first;
}

STATUS OCClearOneConversionBuff(int task, WORD buffer) {
  // Buffer numbers run from 1 to 4, one above the array index, and callers must pass one in that
  // range.
  OC_CONV_BUFF& b = OCContext(task)->buf[buffer - 1];
  b.cur = b.base;
  b.length = 0;
  b.id = buffer;
  return NOERROR;
}

STATUS OCClearConversionBuffs(int task) {
  for (WORD i = 1; i <= 4; ++i) OCClearOneConversionBuff(task, i);
  OCContext(task)->source = 2;
  return NOERROR;
}

OC_CONV_BUFF* OCGetCurSourceConversionBuff(int task) {
  OC_CONTEXT* oc = OCContext(task);
  const WORD s = oc->source >= 2 && oc->source <= 4 ? oc->source : 2;
  return &oc->buf[s - 1];
}

OC_CONV_BUFF* OCGetCurDestConversionBuff(int task) {
  OC_CONTEXT* oc = OCContext(task);
  // Source 3 gives index 3, which is buffer 4; source 2 or 4 gives buffer 3. Successive encoders
  // thus never write into the buffer they read from.
  return &oc->buf[oc->source == 3 ? 3 : 2];
}
