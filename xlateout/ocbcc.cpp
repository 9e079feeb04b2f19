// Blind-copy recipients: a table of the message's "BlindCopyTo" entries by
// their keys, so that each recipient that is one of them gets a copy of
// its own with a Bcc header naming only it.
#include <cstring>

#include "oc.h"
#include "osmem.h"
#include "zdblist.h"

namespace {

// Reads entry i of the BlindCopyTo list and its key.
STATUS EntryKey(const void* list, WORD i, const char** key, WORD* keyLen) {
  // The key is not copied: it points into the list and holds only while the caller keeps the block
  // locked.
  char* text = nullptr;
  WORD len = 0;
  const STATUS err = ListGetText(list, TRUE_, i, &text, &len);
  if (err != NOERROR) return err;
  return OCChopTavornDomainsFromBCCAddress(text, len, key, keyLen);
}

}  // namespace

// Adds the bytes as signed values, so 0xE9 counts as -23, and the sum wraps as a DWORD. "ab" and
// "ba" share a bucket, so callers must still compare the keys.
DWORD OCGetStringHashValue(const char* text, WORD length) {
  DWORD sum = 0;
  for (WORD i = 0; i < length; ++i) sum += static_cast<DWORD>(static_cast<LONG>(static_cast<signed char>(text[i])));
  return sum % OC_HASH_BUCKETS;
}

int OCBuffComp(const char* a, WORD aLen, const char* b, WORD bLen) {
  return aLen == bLen && std::memcmp(a, b, aLen) == 0 ? 1 : 0;
}

// Cuts the text before its second "@" outside quotes and drops the blanks in front of it:
// "Ann@Hill @Acme@Net" gives "Ann@Hill", length 8. With fewer than two the whole text is the key.
STATUS OCChopTavornDomainsFromBCCAddress(const char* text, WORD length, const char** key, WORD* keyLength) {
  *key = text;
  *keyLength = length;
  bool quoted = false;
  int ats = 0;
  for (WORD i = 0; i < length; ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == '@' && !quoted && ++ats == 2) {
      WORD end = i;
      while (end > 0 && text[end - 1] == ' ') --end;
      *keyLength = end;
      break;
    }
  }
  return NOERROR;
}

// Nodes store only the entry's index, so keys are read again from the locked list for each
// comparison. Of entries with equal keys the first is kept. After a failure the nodes linked so
// far stay for OCClearBCCHashTable to free.
STATUS OCHashBCCList(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const void* list = OSLockBlock(m.bccValue);
  if (list == nullptr) return OC_STS_LOCK;
  STATUS err = NOERROR;
  for (WORD i = 0; i < m.bccCount && err == NOERROR; ++i) {
    const char* key = nullptr;
    WORD keyLen = 0;
    if ((err = EntryKey(list, i, &key, &keyLen)) != NOERROR) {
      OC_TRACE(task, err, "ListGetText");
      err = OCMsgFail(err);
      break;
    }
    OC_BCC_NODE** link = &m.bcc[OCGetStringHashValue(key, keyLen)];
    bool known = false;
    // Noted before the walk below moves link; it selects the memory type of the new node.
    const bool firstInBucket = *link == nullptr;
    while (*link != nullptr && !known) {
      const char* other = nullptr;
      WORD otherLen = 0;
      if ((err = EntryKey(list, (*link)->index, &other, &otherLen)) != NOERROR) {
        err = OCMsgFail(err);
        break;
      }
      known = OCBuffComp(key, keyLen, other, otherLen) == 1;
      link = &(*link)->next;
    }
    // An error also ends the outer loop through its condition, so the list is still unlocked
    // below.
    if (err != NOERROR || known) continue;
    auto* node = static_cast<OC_BCC_NODE*>(
        OCMemAlloc(task, firstInBucket ? OC_MT_BCC1 : OC_MT_BCC2, sizeof(OC_BCC_NODE)));
    if (node == nullptr) {
      SMLSTraceLogText(OC_TR, task, "OCMemAlloc returns NULL");
      err = OC_STS_NOMEM;
      break;
    }
    node->index = i;
    node->next = nullptr;
    *link = node;
  }
  OSUnlockBlock(m.bccValue);
  return err;
}

// Sets blind and index when the recipient equals a stored key. Its text is hashed and compared
// uncut, so it has to be in the form of the keys already.
STATUS OCScanForBCC(int task, const OC_ROUTE_ADDR* ra, DWORD* blind, WORD* index) {
  OC_MSG_STATE& m = OCContext(task)->m;
  *blind = 0;
  *index = 0;
  const char* text = ra->entry ? ra->entry : ra->text;
  const WORD textLen = ra->entry ? ra->entryLen : ra->textLen;
  const OC_BCC_NODE* node = m.bcc[OCGetStringHashValue(text, textLen)];
  // Equal texts hash alike, so an empty bucket settles it without locking the list.
  if (node == nullptr) return NOERROR;
  const void* list = OSLockBlock(m.bccValue);
  if (list == nullptr) return OC_STS_LOCK;
  STATUS err = NOERROR;
  for (; node != nullptr; node = node->next) {
    const char* key = nullptr;
    WORD keyLen = 0;
    if ((err = EntryKey(list, node->index, &key, &keyLen)) != NOERROR) {
      err = OCMsgFail(err);
      break;
    }
    if (OCBuffComp(text, textLen, key, keyLen)) {
      *blind = 1;
      *index = node->index;
      break;
    }
  }
  OSUnlockBlock(m.bccValue);
  return err;
}

STATUS OCClearBCCHashTable(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  // A reference to the bucket itself, so that clearing head empties the table for the next
  // message.
  for (OC_BCC_NODE*& head : m.bcc) {
    OC_BCC_NODE* n = head;
    while (n != nullptr) {
      // Read before the node is freed. A failed free is only traced, and the walk goes on.
      OC_BCC_NODE* next = n->next;
      if (OCMemFree(task, n) != NOERROR) OC_TRACE(task, OC_STS_FREE, "OCMemFree");
      n = next;
    }
    head = nullptr;
  }
  return NOERROR;
}
