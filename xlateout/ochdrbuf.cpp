// The three growable header buffers of a message (1: originator and
// address headers, 2: the lines of one copy, 3: date, subject and the end
// of a header block without MIME) and their writing into a copy.
#include <cstring>

#include "oc.h"

namespace {

constexpr WORD kMemTypes[3] = {OC_MT_HDRBUFF1, OC_MT_HDRBUFF2, OC_MT_HDRBUFF3};

}  // namespace

STATUS OCAllocHeaderBuff(int task) {
  OC_CONTEXT* oc = OCContext(task);
  for (int i = 0; i < 3; ++i) {
    OC_HEADER_BUFF& b = oc->hbuf[i];
    b.data = static_cast<char*>(OCMemAlloc(task, kMemTypes[i], OC_HEADER_BUFF_SIZE));
    b.used = 0;
    b.capacity = b.data ? OC_HEADER_BUFF_SIZE : 0;
    if (b.data == nullptr) {
      OCFreeHeaderBuffs(task);
      return OC_STS_NOMEM;
    }
  }
  return NOERROR;
}

STATUS OCFreeHeaderBuffs(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS first = NOERROR;
  for (OC_HEADER_BUFF& b : oc->hbuf) {
    const STATUS err = OCMemFree(task, b.data);
    if (first == NOERROR) first = err;
    b = OC_HEADER_BUFF{};
  }
  return first;
}

STATUS OCClearHeaderBuff(int task, WORD buffer) {
  OCContext(task)->hbuf[buffer - 1].used = 0;
  return NOERROR;
}

STATUS OCAppendHeaderBuff(int task, WORD buffer, const void* bytes, DWORD length) {
  OC_HEADER_BUFF& b = OCContext(task)->hbuf[buffer - 1];
  if (b.capacity - b.used < length) {
    const DWORD capacity = b.used + length;
    char* grown = static_cast<char*>(OCMemRealloc(task, b.data, capacity));
    if (grown == nullptr) {
      // The failed resize has freed the block: forget it.
      b = OC_HEADER_BUFF{};
      return OC_STS_NOMEM;
    }
    b.data = grown;
    b.capacity = capacity;
  }
  if (length) std::memcpy(b.data + b.used, bytes, length);
  b.used += length;
  return NOERROR;
}

STATUS OCWriteHeaderBuffsToUMsg(int task, OC_UNIQUE_MSG* copy) {
  OC_CONTEXT* oc = OCContext(task);
  for (const OC_HEADER_BUFF& b : oc->hbuf) {
    if (b.used == 0) continue;
    const STATUS err = OCWQOutbAppendSMTPBodyHeader(task, copy, b.data, b.used);
    if (err != NOERROR) return err;
  }
  return NOERROR;
}
