// Reading address lists copied out of a queued document: the entry count
// and one entry's text, each checked against the value's real length so
// that a damaged list fails its read instead of running past its block.
#include <cstring>

#include "wqs_internal.h"
#include "zdblist.h"

namespace {

// TRUE when `value` (type word included, `length` bytes) is a whole text
// list: its count, length words and texts all lie inside the value.
bool ListSound(const void* value, DWORD length) {
  const auto* p = static_cast<const BYTE*>(value);
  if (value == nullptr || length < 2 * sizeof(WORD)) return false;
  WORD type = 0;
  std::memcpy(&type, p, sizeof type);
  if (type == WQ_TYPE_TEXT) return true;  // a TEXT value reads as one entry
  if (type != WQ_TYPE_TEXT_LIST) return false;
  WORD count = 0;
  std::memcpy(&count, p + 2, sizeof count);
  unsigned long long need = 4ull + 2ull * count;
  if (need > length) return false;
  for (WORD i = 0; i < count; ++i) {
    WORD len = 0;
    std::memcpy(&len, p + 4 + 2 * i, sizeof len);
    need += len;
  }
  return need <= length;
}

}  // namespace

WORD WQSListCount(const void* value, DWORD length) {
  if (!ListSound(value, length)) return 0;
  return ListGetNumEntries(value, TRUE_);
}

STATUS WQSListEntry(const void* value, DWORD length, WORD entry, const char** text, WORD* textLen) {
  if (!ListSound(value, length) || entry >= ListGetNumEntries(value, TRUE_)) return ERR_WQ_CORRUPT;
  char* t = nullptr;
  WORD len = 0;
  if (ListGetText(value, TRUE_, entry, &t, &len) != NOERROR) return ERR_WQ_CORRUPT;
  *text = t;
  *textLen = len;
  return NOERROR;
}
