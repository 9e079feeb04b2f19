// ID tables: ascending note ids in one memory block.  Layout: DWORD count,
// DWORD scan position, then the ids.
#include <algorithm>

#include "zdb_internal.h"

using namespace zdb;

namespace {

// A view of a locked table block: base, and any pointer taken from ids(), goes stale when the
// block is reallocated.
struct Table {
  BYTE* base;
  DWORD count() const { return GetD(base); }
  NOTEID* ids() const { return reinterpret_cast<NOTEID*>(base + 8); }
};

bool Lock(HANDLE h, Table* t) {
  t->base = static_cast<BYTE*>(OSLockObject(h));
  return t->base != nullptr;
}

}  // namespace

STATUS IDCreateTable(DWORD, HANDLE* rethTable) {
  if (!rethTable) return ERR_ZDB_BAD_ARG;
  *rethTable = NULLHANDLE;
  HANDLE h;
  // Room for 16 ids at first: the 8-byte header and 4 bytes for each id, 72 bytes in all.
  STATUS s = OSMemAlloc(kMemType, 8 + 4 * 16, &h);
  if (s != NOERROR) return s;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  PutD(p, 0);
  PutD(p + 4, 0);
  OSUnlockObject(h);
  *rethTable = h;
  return NOERROR;
}

STATUS IDDestroyTable(HANDLE hTable) { return OSMemFree(hTable); }

STATUS IDInsert(HANDLE hTable, NOTEID id, BOOL* retInserted) {
  if (retInserted) *retInserted = FALSE_;
  Table t;
  if (!Lock(hTable, &t)) return ERR_ZDB_BAD_HANDLE;
  DWORD n = t.count();
  NOTEID* pos = std::lower_bound(t.ids(), t.ids() + n, id);
  // An id already present is a success with retInserted left FALSE_, so an insert adds no
  // duplicate.
  if (pos != t.ids() + n && *pos == id) return NOERROR;
  DWORD index = static_cast<DWORD>(pos - t.ids());
  DWORD size = 0;
  OSMemGetSize(hTable, &size);
  if (8 + 4ull * (n + 1) > size) {
    // Asks for twice the ids needed so that steady inserts seldom reallocate: the 17th id needs 76
    // bytes, more than 72, and the block grows to 144, room for 34. The sum is 64-bit so that it
    // cannot wrap before the limit is tested.
    std::uint64_t want = 8 + 4ull * (n + 1) * 2;
    if (want > 0xFFFFFFF0ull) return ERR_ZDB_TOO_BIG;
    STATUS s = OSMemRealloc(hTable, static_cast<DWORD>(want));
    if (s != NOERROR) return s;
    // The block may have moved: index still marks the insertion point, while pos refers to the old
    // address.
    if (!Lock(hTable, &t)) return ERR_ZDB_BAD_HANDLE;
  }
  std::memmove(t.ids() + index + 1, t.ids() + index, 4ull * (n - index));
  t.ids()[index] = id;
  PutD(t.base, n + 1);
  if (retInserted) *retInserted = TRUE_;
  return NOERROR;
}

STATUS IDDelete(HANDLE hTable, NOTEID id, BOOL* retDeleted) {
  if (retDeleted) *retDeleted = FALSE_;
  Table t;
  if (!Lock(hTable, &t)) return ERR_ZDB_BAD_HANDLE;
  DWORD n = t.count();
  NOTEID* pos = std::lower_bound(t.ids(), t.ids() + n, id);
  if (pos == t.ids() + n || *pos != id) return NOERROR;
  DWORD index = static_cast<DWORD>(pos - t.ids());
  std::memmove(t.ids() + index, t.ids() + index + 1, 4ull * (n - index - 1));
  // Only the count shrinks; the block keeps its size for later inserts.
  PutD(t.base, n - 1);
  if (retDeleted) *retDeleted = TRUE_;
  return NOERROR;
}

DWORD IDEntries(HANDLE hTable) {
  Table t;
  return Lock(hTable, &t) ? t.count() : 0;
}

BOOL IDIsPresent(HANDLE hTable, NOTEID id) {
  Table t;
  if (!Lock(hTable, &t)) return FALSE_;
  return std::binary_search(t.ids(), t.ids() + t.count(), id) ? TRUE_ : FALSE_;
}

BOOL IDScan(HANDLE hTable, BOOL first, NOTEID* retId) {
  Table t;
  if (!Lock(hTable, &t)) return FALSE_;
  DWORD n = t.count();
  // The position is the last id returned; entries may be inserted or
  // deleted between calls, so the next id is found by value.
  DWORD index = 0;
  if (!first) {
    NOTEID last = GetD(t.base + 4);
    // With ids 4, 8 and 12 and 8 returned last, upper_bound gives 12 whether or not 8 has been
    // deleted since.
    index = static_cast<DWORD>(std::upper_bound(t.ids(), t.ids() + n, last) - t.ids());
  }
  if (index >= n) return FALSE_;
  NOTEID id = t.ids()[index];
  PutD(t.base + 4, id);
  if (retId) *retId = id;
  return TRUE_;
}
