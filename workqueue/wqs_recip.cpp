// Recipients of a queued message: appending to the split address lists of
// inbound (simple) messages and the three parallel lists of outbound
// (extended) messages, reading a recipient back by number, and the
// recipient records.
#include <cstdio>
#include <cstring>

#include "osmem.h"
#include "wqs.h"
#include "wqs_internal.h"
#include "zdbitem.h"
#include "zdblist.h"

namespace {

// Adds one entry at the end of a list built by handle.
STATUS AddToList(HANDLE h, WORD* size, const char* text, WORD len) {
  // Entries are numbered from zero, so the present count is the index that appends. The lock is
  // held just long enough to read it: ListAddEntry works on the handle and updates *size, and p
  // must not be used after it.
  void* p = OSLockObject(h);
  if (p == nullptr) return ERR_WQ_MEMORY;
  const WORD count = ListGetNumEntries(p, TRUE_);
  OSUnlockObject(h);
  return ListAddEntry(h, TRUE_, size, count, text, len);
}

// Bytes of the current list without its type word.
DWORD ListBytes(WORD sizeWithType) { return sizeWithType >= 2 ? sizeWithType - 2u : 0u; }

// A block that cannot be locked counts as zero entries, the same as an empty list.
WORD ListEntries(HANDLE h) {
  const void* p = OSLockObject(h);
  const WORD n = p ? ListGetNumEntries(p, TRUE_) : 0;
  if (p) OSUnlockObject(h);
  return n;
}

// Block i holds the stored list item numbered i, because LoadCopies adds the blocks in that order.
const WQSListBlock* ListBlock(const WQSMsg* msg, DWORD i) {
  return static_cast<const WQSListBlock*>(DAGetEntry(msg->listBlocks, static_cast<WORD>(i)));
}

// The block stays locked on success, since the caller receives a pointer and a length instead of a
// copy of the text.
STATUS EntryOf(HANDLE h, DWORD length, WORD entry, const char** text, WORD* len) {
  const void* p = OSLockObject(h);
  if (p == nullptr) return ERR_WQ_MEMORY;
  return WQSListEntry(p, length, entry, text, len);
}

}  // namespace

// Works only on a message being built; an opened one has its lists in listBlocks, not in hCurList.
STATUS WQSAppendRecipient(WQSMsg* msg, const WQRecipient* recip) {
  if (!msg->isNew || msg->recipData == nullptr) return ERR_WQ_MEMORY;
  // The recipient count is a WORD: refuse the append instead of wrapping.
  if (msg->image.info.recipCount >= WQ_MAX_RECIPIENTS) return ERR_WQ_MEMORY;
  const STATUS sts = msg->image.msgType == WQ_MSGTYPE_EXTENDED ? WQSAppendExtendedMsgRecipient(msg, recip)
                                                               : WQSAppendSimpleMsgRecipient(msg, recip);
  if (sts != NOERROR) return sts;
  // Counted only once the address and its record are both in. The stored count has to equal the
  // number of records, or LoadCopies rejects the message as corrupt when it is opened.
  msg->image.info.recipCount++;
  msg->recipsChanged = TRUE_;
  return NOERROR;
}

STATUS WQSAppendSimpleMsgRecipient(WQSMsg* msg, const WQRecipient* recip) {
  // Each list stays below WQ_MAX_LIST_BYTES: one more entry costs its
  // length word and its text.
  const DWORD growth = 2u + recip->addrLen;
  if (4u + growth >= WQ_MAX_LIST_BYTES) return ERR_WQ_MEMORY;  // would not fit even alone
  STATUS sts = NOERROR;
  // With 1002 bytes in the list and a 20-byte address, 1000 + 22 is compared with the limit. An
  // empty list is never split off, so no item without entries is written here.
  if (ListBytes(msg->curListSize) + growth >= WQ_MAX_LIST_BYTES && ListEntries(msg->hCurList) != 0) {
    // listCount is a WORD, and one more increment would wrap it to 0.
    if (msg->image.listCount == 0xFFFF) return ERR_WQ_MEMORY;
    char name[32];
    // Items are numbered from 0: while listCount is 1 the current list becomes number 0.
    // WQSCloseAndSaveMsg names the last list by the same rule, and LoadCopies reads 0 to listCount
    // - 1.
    std::snprintf(name, sizeof name, "%s%u", WQ_ITEM_RECIP, static_cast<unsigned>(msg->image.listCount - 1));
    HANDLE hNew = NULLHANDLE;
    WORD newSize = 0;
    void* p = nullptr;
    // The new list is made before the full one is given away, so a failure here leaves the message
    // as it was.
    if (ListAllocate(0, 0, TRUE_, &hNew, &p, &newSize) != NOERROR) return ERR_WQ_MEMORY;
    OSUnlockObject(hNew);
    sts = ZDBItemAppendByBLOCKID(msg->hNote, 0, name, 0xFFFF, BLOCKID{msg->hCurList, 0}, msg->curListSize);
    // The note did not take the full list, so the message still owns it and only the new one is
    // freed.
    if (sts != NOERROR) {
      WQSFreeHandle(&hNew);
      return sts;
    }
    // The note now owns the old block; the handle is replaced without freeing it.
    msg->hCurList = hNew;
    msg->curListSize = newSize;
    msg->image.listCount++;
  }
  sts = AddToList(msg->hCurList, &msg->curListSize, recip->addr, recip->addrLen);
  if (sts != NOERROR) return sts;
  if (!DAAddEntry(&msg->recipData, &recip->data)) return ERR_WQ_MEMORY;
  return NOERROR;
}

STATUS WQSAppendExtendedMsgRecipient(WQSMsg* msg, const WQRecipient* recip) {
  // The three lists grow together; a list that cannot take the entry
  // leaves the others as they were.
  STATUS sts = AddToList(msg->hCurList, &msg->curListSize, recip->addr, recip->addrLen);
  if (sts != NOERROR) return sts;
  sts = AddToList(msg->hNHE, &msg->nheSize, recip->nextHop, recip->nextHopLen);
  if (sts != NOERROR) {
    // The entry just added is the last: if the list held three, it now holds four and index 3 is
    // removed.
    ListRemoveEntry(msg->hCurList, TRUE_, &msg->curListSize, static_cast<WORD>(ListEntries(msg->hCurList) - 1));
    return sts;
  }
  sts = AddToList(msg->hPO, &msg->poSize, recip->origAddr, recip->origAddrLen);
  if (sts != NOERROR) {
    ListRemoveEntry(msg->hCurList, TRUE_, &msg->curListSize, static_cast<WORD>(ListEntries(msg->hCurList) - 1));
    ListRemoveEntry(msg->hNHE, TRUE_, &msg->nheSize, static_cast<WORD>(ListEntries(msg->hNHE) - 1));
    return sts;
  }
  if (!DAAddEntry(&msg->recipData, &recip->data)) return ERR_WQ_MEMORY;
  return NOERROR;
}

// Counts the records, not image.info.recipCount, so it serves new and opened messages alike.
WORD WQSGetRecipientCount(const WQSMsg* msg) {
  return msg->recipData ? static_cast<WORD>(DAGetNumberOfEntries(msg->recipData)) : 0;
}

STATUS WQSGetRecipient(WQSMsg* msg, WORD recipNum, WQRecipient* recip) {
  return msg->image.msgType == WQ_MSGTYPE_EXTENDED ? WQSGetExtendedMsgRecipient(msg, recipNum, recip)
                                                   : WQSGetSimpleMsgRecipient(msg, recipNum, recip);
}

// Recipient numbers run on through all lists. With lists of 3 and 4 entries, number 5 passes the
// first (before becomes 3) and is entry 2 of the second, while its record is still at index 5.
STATUS WQSGetSimpleMsgRecipient(WQSMsg* msg, WORD recipNum, WQRecipient* recip) {
  std::memset(recip, 0, sizeof *recip);
  if (msg->isNew || msg->listBlocks == nullptr || recipNum >= WQSGetRecipientCount(msg)) return ERR_WQ_CORRUPT;
  DWORD before = 0;
  for (DWORD i = 0; i < DAGetNumberOfEntries(msg->listBlocks); ++i) {
    const WQSListBlock* block = ListBlock(msg, i);
    const void* p = OSLockObject(block->h);
    const WORD n = WQSListCount(p, block->length);
    if (recipNum < before + n) {
      const STATUS sts =
          EntryOf(block->h, block->length, static_cast<WORD>(recipNum - before), &recip->addr, &recip->addrLen);
      if (sts != NOERROR) return sts;
      std::memcpy(&recip->data, DAGetEntry(msg->recipData, recipNum), sizeof recip->data);
      return NOERROR;
    }
    before += n;
  }
  // Reached when there are more records than addresses in the lists.
  return ERR_WQ_CORRUPT;
}

STATUS WQSGetExtendedMsgRecipient(WQSMsg* msg, WORD recipNum, WQRecipient* recip) {
  std::memset(recip, 0, sizeof *recip);
  if (msg->isNew || msg->listBlocks == nullptr || DAGetNumberOfEntries(msg->listBlocks) == 0 ||
      recipNum >= WQSGetRecipientCount(msg))
    return ERR_WQ_CORRUPT;
  // One block is enough: OpenFromNote refuses an extended message whose listCount is not 1. The
  // same number therefore indexes all three lists and the records.
  const WQSListBlock* block = ListBlock(msg, 0);
  STATUS sts = EntryOf(block->h, block->length, recipNum, &recip->addr, &recip->addrLen);
  if (sts == NOERROR) sts = EntryOf(msg->hNHE, msg->nheSize, recipNum, &recip->nextHop, &recip->nextHopLen);
  if (sts == NOERROR) sts = EntryOf(msg->hPO, msg->poSize, recipNum, &recip->origAddr, &recip->origAddrLen);
  if (sts != NOERROR) return sts;
  std::memcpy(&recip->data, DAGetEntry(msg->recipData, recipNum), sizeof recip->data);
  return NOERROR;
}

// Hands out the record itself, so writing through the pointer changes the message without setting
// recipsChanged. Do not keep it across an append, which may replace the array.
STATUS WQSGetRecipientData(WQSMsg* msg, WORD recipNum, WQSRecipData** data) {
  *data = nullptr;
  if (recipNum >= WQSGetRecipientCount(msg)) return ERR_WQ_CORRUPT;
  *data = static_cast<WQSRecipData*>(DAGetEntry(msg->recipData, recipNum));
  return NOERROR;
}

// Changes the record in memory only. For an opened message it reaches the note through
// WQSUpdateMsg or WQSCloseMsgAndUpdate; WQSCloseMsg drops it.
STATUS WQSSetRecipientData(WQSMsg* msg, WORD recipNum, const WQSRecipData* data) {
  if (recipNum >= WQSGetRecipientCount(msg)) return ERR_WQ_CORRUPT;
  DAChangeEntry(msg->recipData, recipNum, data);
  msg->recipsChanged = TRUE_;
  return NOERROR;
}
