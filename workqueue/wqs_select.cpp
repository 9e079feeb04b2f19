// Selection lists of the storage layer: the note ids of the documents that
// a formula selects (at most a maximum, least recently modified first), or
// of the first entries of a named view, the notes a list holds open for
// its entries, and freeing a list.
#include <cstring>

#include "osmem.h"
#include "wqs.h"
#include "wqs_internal.h"
#include "zdbnote.h"
#include "zdbsearch.h"
#include "zdbview.h"

namespace {

struct SearchState {
  WQSMsgList* list;
};

// Keeps the note id of every match while room is left; always returns 0
// so that the search runs through.
STATUS WQSSearchZDBCallBack(void* param, const SEARCH_MATCH* match) {
  auto* st = static_cast<SearchState*>(param);
  if ((match->SERetFlags & SE_FMATCH) != 0 && st->list->room > 0) {
    st->list->table[st->list->count] = match->NoteID;
    st->list->room--;
    st->list->count++;
  }
  return NOERROR;
}

// A block of a list's memory, allocated and locked: its handle and
// address, or ERR_WQ_MEMORY with the handle empty.
template <typename T>
STATUS AllocLocked(DWORD bytes, HANDLE* handle, T** at) {
  if (OSMemAlloc(MEMTYPE_WQ_NOTEIDS, bytes, handle) != NOERROR) {
    *handle = NULLHANDLE;
    return ERR_WQ_MEMORY;
  }
  *at = static_cast<T*>(OSLockObject(*handle));
  if (*at == nullptr) {
    OSMemFree(*handle);
    *handle = NULLHANDLE;
    return ERR_WQ_MEMORY;
  }
  return NOERROR;
}

STATUS AllocTable(WQSMsgList* list, WORD maximum) {
  const DWORD bytes = static_cast<DWORD>(maximum) * sizeof(DWORD);
  return AllocLocked(bytes != 0 ? bytes : sizeof(DWORD), &list->hTable, &list->table);
}

void FreeTable(WQSMsgList* list) {
  WQSFreeHandle(&list->hTable);
  list->table = nullptr;
}

STATUS SelectByFormula(WQSMsgList* list, WORD maximum, const char* formula) {
  HANDLE hFormula = NULLHANDLE;
  WORD formulaLen = 0;
  WORD errOffset = 0;
  STATUS sts = ZDBFormulaCompile(nullptr, 0, formula, 0xFFFF, &hFormula, &formulaLen, &errOffset);
  if (sts != NOERROR) return sts;
  sts = AllocTable(list, maximum);
  if (sts != NOERROR) {
    OSMemFree(hFormula);
    return sts;
  }
  SearchState st{list};
  sts = ZDBSearch(list->queue.hDB, hFormula, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr,
                  WQSSearchZDBCallBack, &st, nullptr);
  OSMemFree(hFormula);
  if (sts != NOERROR || list->count == 0) {
    FreeTable(list);
    list->count = 0;
  }
  return sts;
}

// The note ids of the first entries of a named view.
STATUS SelectByView(WQSMsgList* list, WORD maximum, const char* viewName) {
  NOTEID viewID = 0;
  STATUS sts = ZCXFindDesignNote(list->queue.hDB, viewName, NOTE_CLASS_VIEW, &viewID);
  if (sts != NOERROR) return sts;
  HANDLE coll = NULLHANDLE;
  sts = ZCXOpenCollection(list->queue.hDB, list->queue.hDB, viewID, 0, &coll);
  if (sts != NOERROR) return sts;
  COLLECTIONPOSITION pos{};
  HANDLE hBuf = NULLHANDLE;
  DWORD returned = 0;
  sts = ZCXReadEntries(coll, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, maximum, READ_MASK_NOTEID, &hBuf, nullptr,
                       nullptr, &returned, nullptr);
  ZCXCloseCollection(coll);
  if (sts == NOERROR && returned > 0) {
    sts = AllocTable(list, maximum);
    const auto* ids = hBuf != NULLHANDLE ? static_cast<const NOTEID*>(OSLockObject(hBuf)) : nullptr;
    for (DWORD i = 0; sts == NOERROR && ids != nullptr && i < returned && list->room > 0; ++i) {
      list->table[list->count++] = ids[i];
      list->room--;
    }
  }
  if (hBuf != NULLHANDLE) WQSFreeHandle(&hBuf);
  if (sts != NOERROR) return sts;
  if (list->count == 0) {
    FreeTable(list);
    return ERR_WQ_VIEW_EMPTY;
  }
  return NOERROR;
}

}  // namespace

STATUS WQSCreateMsgList(const WQSQueue* queue, WORD maximum, WORD method, const char* formula, WQSMsgList* list,
                        WORD* count) {
  std::memset(list, 0, sizeof *list);
  list->queue = *queue;
  list->room = maximum;
  *count = 0;
  STATUS sts = NOERROR;
  if (method == WQS_SELECT_FORMULA) {
    sts = SelectByFormula(list, maximum, formula);
  } else if (method == WQS_SELECT_VIEW) {
    sts = SelectByView(list, maximum, formula);
  } else {
    sts = ERR_WQ_CORRUPT;
  }
  *count = list->count;
  return sts;
}

STATUS WQSListHoldNote(WQSMsgList* list, WORD index, HANDLE note) {
  // The holding table has a place for every entry the selection could keep.
  const DWORD places = static_cast<DWORD>(list->count) + list->room;
  if (index >= places) return ERR_WQ_CORRUPT;
  if (list->notes == nullptr) {
    const DWORD bytes = places * sizeof(HANDLE);
    if (STATUS err = AllocLocked(bytes, &list->hNotes, &list->notes); err != NOERROR) return err;
    std::memset(list->notes, 0, bytes);
  }
  if (list->notes[index] != NULLHANDLE) ZDBNoteClose(list->notes[index]);
  list->notes[index] = note;
  return NOERROR;
}

STATUS WQSCloseMsgList(WQSMsgList* list) {
  if (list->notes != nullptr) {
    const DWORD places = static_cast<DWORD>(list->count) + list->room;
    for (DWORD i = 0; i < places; ++i)
      if (list->notes[i] != NULLHANDLE) ZDBNoteClose(list->notes[i]);
    WQSFreeHandle(&list->hNotes);
    list->notes = nullptr;
  }
  FreeTable(list);
  list->count = 0;
  return NOERROR;
}
