// Recipient lists of the task: singly linked lists of texts (envelope,
// relay and header recipients), appended at the tail; the grouping of the
// envelope recipients for split delivery; the summary-size accounting; the
// exact search; and the writing of a list as a text-list item.
#include <cstring>

#include "ic.h"
#include "mailmsg.h"
#include "osmem.h"
#include "zdblist.h"

// Copies both texts into a new node and links it only when every allocation has succeeded, so a
// failure leaves the list as it was. A null original is allowed and stays distinct from one that
// could not be copied.
STATUS ICAddEnvRecip(int task, RecipDesc* list, const char* address, const char* original, int index) {
  if (!list || !address) return IC_STS_NOMEM;
  RecipNode* node = static_cast<RecipNode*>(ICHMallocGSM(RECIP_ALLOC, sizeof(RecipNode), task));
  if (!node) return IC_STS_NOMEM;
  node->index = index;
  node->address = ICAllocString(ENV_ADDR, task, address);
  if (original) node->original = ICAllocString(ENV_ORGADDR, task, original);
  if (!node->address || (original && !node->original)) {
    ICHFreeGSM(node->address, task);
    ICHFreeGSM(node->original, task);
    ICHFreeGSM(node, task);
    return IC_STS_NOMEM;
  }
  // pRecipTail is read only when head is set, so the two must be reset together, as ICDelRecips
  // does.
  if (!list->head)
    list->head = node;
  else
    list->pRecipTail->next = node;
  list->pRecipTail = node;
  return NOERROR;
}

STATUS ICAddRecip(int task, RecipDesc* list, const char* address) {
  return ICAddEnvRecip(task, list, address, nullptr);
}

// Frees the nodes and their texts but not the descriptor, which can be filled again.
int ICDelRecips(int task, RecipDesc* list) {
  RecipNode* n = list->head;
  while (n) {
    RecipNode* next = n->next;
    ICHFreeGSM(n->address, task);
    ICHFreeGSM(n->original, task);
    ICHFreeGSM(n, task);
    n = next;
  }
  list->head = list->pRecipTail = nullptr;
  list->total = 0;
  return 1;
}

// Frees the group nodes too, the first included, so that one must come from the same allocator. A
// group without a list is accepted because ICAddRecipDesc can leave one behind when memory runs
// out.
int ICDelRecipDescList(int task, RecipDescNode* group) {
  while (group) {
    RecipDescNode* next = group->next;
    if (group->list) {
      ICDelRecips(task, group->list);
      ICHFreeGSM(group->list, task);
    }
    ICHFreeGSM(group, task);
    group = next;
  }
  return 1;
}

// Copies the envelope recipients, in order, into groups whose address lengths add up to at most
// ms.budget. The caller supplies the first group node; an empty envelope gives one group with an
// empty list. After a failure the groups built so far stay chained to it, for the caller to free
// with ICDelRecipDescList.
STATUS ICAddRecipDesc(int task, RecipDescNode* group, DWORD* count) {
  MsgState& ms = ICState(task)->ms;
  *count = 0;
  group->next = nullptr;
  group->list = static_cast<RecipDesc*>(ICHMallocGSM(RECIP_ALLOC, sizeof(RecipDesc), task));
  if (!group->list) return IC_STS_NOMEM;
  *count = 1;
  RecipDescNode* cur = group;
  DWORD sum = 0;
  for (RecipNode* n = ms.envelope.head; n; n = n->next) {
    const DWORD len = static_cast<DWORD>(std::strlen(n->address));
    // With a budget of 20, lengths 12, 8 and 5 give two groups: 12 + 8 = 20 still fits, 25 does
    // not. The head test lets an address longer than the budget into an empty group, instead of
    // opening another group for it.
    if (cur->list->head && sum + len > ms.budget) {
      RecipDescNode* g = static_cast<RecipDescNode*>(ICHMallocGSM(RECIP_ALLOC, sizeof(RecipDescNode), task));
      if (!g) return IC_STS_NOMEM;
      g->list = static_cast<RecipDesc*>(ICHMallocGSM(RECIP_ALLOC, sizeof(RecipDesc), task));
      // Linked before its list is checked, so that the caller's cleanup reaches it either way.
      cur->next = g;
      if (!g->list) return IC_STS_NOMEM;
      cur = g;
      sum = 0;
      ++*count;
    }
    const STATUS err = ICAddEnvRecip(task, cur->list, n->address, n->original, n->index);
    if (err != NOERROR) return err;
    sum += len;
  }
  return NOERROR;
}

RecipNode* ICFindRecip(const RecipDesc* list, const char* address) {
  for (RecipNode* n = list->head; n; n = n->next)
    if (std::strcmp(n->address, address) == 0) return n;
  return nullptr;
}

// A null list adds to the message total only.
STATUS ICUpdateSummarySize(int task, RecipDesc* list, DWORD n) {
  MsgState& ms = ICState(task)->ms;
  ms.summaryTotal += n;
  if (list) {
    list->total += n;
    if (n > list->longest) list->longest = n;
  }
  return NOERROR;
}

STATUS ICUpdateStringSummarySize(int task, RecipDesc* list, const char* text) {
  return ICUpdateSummarySize(task, list, text ? static_cast<DWORD>(std::strlen(text)) : 0);
}

STATUS ICAddRecipsToMsg(int task, RecipDesc* list, WORD item) {
  MsgState& ms = ICState(task)->ms;
  HANDLE h = NULLHANDLE;
  void* p = nullptr;
  WORD size = 0;
  STATUS err = ListAllocate(0, 0, TRUE_, &h, &p, &size);
  if (err != NOERROR) return static_cast<STATUS>(err & ~IC_MSGFAIL);
  OSUnlockObject(h);
  WORD i = 0;
  int index = 0;
  // index counts every recipient, for the log; i counts only those stored and is the next entry's
  // position, so a refused address leaves no gap in the text list.
  for (RecipNode* n = list->head; n; n = n->next, ++index) {
    err = ListAddEntry(h, TRUE_, &size, i, n->address, static_cast<WORD>(std::strlen(n->address)));
    if (err != NOERROR) {
      IC_TRACE(task, err, "MailAddHeaderItem()");
      ICLogf(task, SMLS_LEVEL_MINIMAL, "Error processing recipient # %d: %s", index + 1, n->address);
      continue;
    }
    ++i;
  }
  if (i > 0) {
    SMLSTraceLogText(IC_TR, task, "Adding %d '%d' recipients to Note", static_cast<int>(i), static_cast<int>(item));
    err = MailAddHeaderItemByHandle(ms.note, item, h, size, 0);
    // The handle is freed here only when the item was not added; after success it is left alone.
    if (err != NOERROR) OSMemFree(h);
    return err;
  }
  SMLSTraceLogText(IC_TR, task, "%d '%d' recipients processed -- freeing list", static_cast<int>(i),
                   static_cast<int>(item));
  return OSMemFree(h);
}
