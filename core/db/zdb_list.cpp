// Text lists in memory blocks: allocate, add and remove entries, count and
// read entries (a TEXT value reads as a list of one entry).
#include <algorithm>

#include "zdb_internal.h"

using namespace zdb;

namespace {

// Start of the list proper (after the type word when prefixed).
const BYTE* Body(const void* pList, BOOL prefix) {
  return static_cast<const BYTE*>(pList) + (prefix ? 2 : 0);
}

bool IsText(const void* pList, BOOL prefix) {
  return prefix && GetW(static_cast<const BYTE*>(pList)) == TYPE_TEXT;
}

// Size in bytes of the list proper.
DWORD BodySize(const BYTE* b) {
  WORD count = GetW(b);
  DWORD size = 2u + 2u * count;
  for (WORD i = 0; i < count; ++i) size += GetW(b + 2 + 2 * i);
  return size;
}

}  // namespace

STATUS ListAllocate(WORD entries, WORD textSize, BOOL prefixDataType, HANDLE* rethList, void** retpList,
                    WORD* retListSize) {
  if (!rethList) return ERR_ZDB_BAD_ARG;
  *rethList = NULLHANDLE;
  DWORD size = (prefixDataType ? 2u : 0u) + 2u + 2u * entries + textSize;
  if (size > 0xFFFF) return ERR_ZDB_TOO_BIG;
  HANDLE h;
  STATUS s = OSMemAlloc(kMemType, size, &h);
  if (s != NOERROR) return s;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  std::memset(p, 0, size);
  if (prefixDataType) PutW(p, TYPE_TEXT_LIST);
  PutW(p + (prefixDataType ? 2 : 0), entries);
  // Empty entries: their lengths are 0; textSize bytes stay reserved at the end.
  *rethList = h;
  if (retpList) {
    *retpList = p;
  } else {
    OSUnlockObject(h);
  }
  if (retListSize) *retListSize = static_cast<WORD>(size - textSize);
  return NOERROR;
}

STATUS ListAddEntry(HANDLE hList, BOOL prefixDataType, WORD* pListSize, WORD entryNumber, const char* text,
                    WORD textLen) {
  BYTE* p = static_cast<BYTE*>(OSLockObject(hList));
  if (!p) return ERR_ZDB_BAD_HANDLE;
  if (textLen && !text) return ERR_ZDB_BAD_ARG;
  DWORD blockSize = 0;
  OSMemGetSize(hList, &blockSize);
  DWORD off = prefixDataType ? 2 : 0;
  WORD count = GetW(p + off);
  if (entryNumber > count) return ERR_ZDB_BAD_ARG;
  DWORD used = off + BodySize(p + off);
  if (used > blockSize) return ERR_ZDB_CORRUPT;
  DWORD newUsed = used + 2 + textLen;
  if (newUsed > 0xFFFF || count == 0xFFFF) return ERR_ZDB_TOO_BIG;
  if (newUsed > blockSize) {
    STATUS s = OSMemRealloc(hList, newUsed);
    if (s != NOERROR) return s;
    p = static_cast<BYTE*>(OSLockObject(hList));
  }
  BYTE* b = p + off;
  // Offset of the text of entry `entryNumber` within the old layout.
  DWORD textStart = 2u + 2u * count;
  DWORD insertAt = textStart;
  for (WORD i = 0; i < entryNumber; ++i) insertAt += GetW(b + 2 + 2 * i);
  DWORD bodyUsed = used - off;
  // Texts after the insertion point move by 2 + textLen, the ones before by 2.
  std::memmove(b + insertAt + 2 + textLen, b + insertAt, bodyUsed - insertAt);
  std::memmove(b + textStart + 2, b + textStart, insertAt - textStart);
  std::memmove(b + 2 + 2 * (entryNumber + 1), b + 2 + 2 * entryNumber, 2u * (count - entryNumber));
  PutW(b + 2 + 2 * entryNumber, textLen);
  if (textLen) std::memcpy(b + insertAt + 2, text, textLen);
  PutW(b, static_cast<WORD>(count + 1));
  if (pListSize) *pListSize = static_cast<WORD>(newUsed);
  return NOERROR;
}

STATUS ListRemoveEntry(HANDLE hList, BOOL prefixDataType, WORD* pListSize, WORD entryNumber) {
  BYTE* p = static_cast<BYTE*>(OSLockObject(hList));
  if (!p) return ERR_ZDB_BAD_HANDLE;
  DWORD off = prefixDataType ? 2 : 0;
  BYTE* b = p + off;
  WORD count = GetW(b);
  if (entryNumber >= count) return ERR_ZDB_BAD_ARG;
  DWORD bodyUsed = BodySize(b);
  DWORD textStart = 2u + 2u * count;
  DWORD at = textStart;
  for (WORD i = 0; i < entryNumber; ++i) at += GetW(b + 2 + 2 * i);
  WORD len = GetW(b + 2 + 2 * entryNumber);
  // Drop the text, then the length word.
  std::memmove(b + at, b + at + len, bodyUsed - at - len);
  std::memmove(b + 2 + 2 * entryNumber, b + 2 + 2 * (entryNumber + 1), bodyUsed - len - (2u + 2u * (entryNumber + 1)));
  PutW(b, static_cast<WORD>(count - 1));
  if (pListSize) *pListSize = static_cast<WORD>(off + bodyUsed - len - 2);
  return NOERROR;
}

WORD ListGetNumEntries(const void* pList, BOOL prefixDataType) {
  if (!pList) return 0;
  if (IsText(pList, prefixDataType)) return 1;
  return GetW(Body(pList, prefixDataType));
}

STATUS ListGetText(const void* pList, BOOL prefixDataType, WORD entryNumber, char** retText, WORD* retTextLen) {
  if (!pList) return ERR_ZDB_BAD_ARG;
  if (IsText(pList, prefixDataType)) {
    // A TEXT value: the whole text is entry 0.  Its length is known for
    // item values of open notes; other blocks end the text at a NUL.
    if (entryNumber != 0) return ERR_ZDB_BAD_ARG;
    const char* t = static_cast<const char*>(pList) + 2;
    DWORD len = 0;
    if (!ValueLengthOf(pList, &len)) len = static_cast<DWORD>(strnlen(t, 0xFFFD)) + 2;
    if (retText) *retText = const_cast<char*>(t);
    if (retTextLen) *retTextLen = static_cast<WORD>(std::min<DWORD>(len - 2, 0xFFFF));
    return NOERROR;
  }
  const BYTE* b = Body(pList, prefixDataType);
  WORD count = GetW(b);
  if (entryNumber >= count) return ERR_ZDB_BAD_ARG;
  DWORD at = 2u + 2u * count;
  for (WORD i = 0; i < entryNumber; ++i) at += GetW(b + 2 + 2 * i);
  if (retText) *retText = reinterpret_cast<char*>(const_cast<BYTE*>(b + at));
  if (retTextLen) *retTextLen = GetW(b + 2 + 2 * entryNumber);
  return NOERROR;
}

WORD ListGetSize(const void* pList, BOOL prefixDataType) {
  if (!pList) return 0;
  DWORD size = (prefixDataType ? 2u : 0u) + BodySize(Body(pList, prefixDataType));
  return static_cast<WORD>(std::min<DWORD>(size, 0xFFFF));
}
