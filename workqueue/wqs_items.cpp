// Single items of a queued message (numbers, times, texts, flags, the
// message state), USERDATA values and stored arrays, the message-id text,
// and the small value helpers the other storage files share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "osmem.h"
#include "wqs.h"
#include "wqs_internal.h"
#include "zdbitem.h"
#include "zdbnote.h"

// Reads and writes the single items of an open note. The typed getters go through WQSFindValue,
// which steps over the leading type word and hands out a pointer into the note's own value, so
// nothing is copied until a caller does so. USERDATA values add a format-name head behind the type
// word, which WQSAppendUserData and WQSOverwriteUserData must lay out identically. The two copy
// functions return blocks that stay locked and belong to the caller, to be released through
// WQSFreeHandle.
STATUS WQSFindValue(HANDLE hNote, const char* name, WORD* type, const BYTE** data, DWORD* dataLen) {
  BLOCKID bid{};
  WORD t = 0;
  DWORD len = 0;
  const STATUS sts = ZDBItemInfo(hNote, name, 0xFFFF, nullptr, &t, &bid, &len);
  if (sts != NOERROR) return sts;
  const auto* p = static_cast<const BYTE*>(OSLockBlock(bid));
  if (p == nullptr || len < sizeof(WORD)) return ERR_WQ_CORRUPT;
  if (type) *type = t;
  if (data) *data = p + sizeof(WORD);
  if (dataLen) *dataLen = len - static_cast<DWORD>(sizeof(WORD));
  return NOERROR;
}

STATUS WQSFindUserData(HANDLE hNote, const char* name, const BYTE** payload, DWORD* payloadLen) {
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  const STATUS sts = WQSFindValue(hNote, name, &type, &data, &len);
  if (sts != NOERROR) return sts;
  const DWORD head = static_cast<DWORD>(WQ_USERDATA_HEADER - sizeof(WORD));
  // The type word is already gone from len, so only the rest of the head is compared. A value of
  // 40 bytes arrives here as 38 and leaves a payload of 6.
  if (type != WQ_TYPE_USERDATA || len < head) return ERR_WQ_CORRUPT;
  *payload = data + head;
  *payloadLen = len - head;
  return NOERROR;
}

// Succeeds only if the stored item could be mistaken for a freshly appended one. Every test comes
// before the first write, so a false return leaves the value untouched and the caller free to
// delete and append.
bool WQSOverwriteValue(HANDLE hNote, const char* name, WORD flags, WORD type, const void* head, DWORD headLen,
                       const void* data, DWORD dataLen) {
  BLOCKID item{}, value{};
  WORD t = 0, f = 0;
  DWORD len = 0;
  if (ZDBItemInfo(hNote, name, 0xFFFF, &item, &t, &value, &len) != NOERROR) return false;
  // The sum is made in 64 bits so that large lengths cannot wrap into a false match. A status
  // number needs 2 + 0 + 8 = 10 bytes.
  if (t != type || len != sizeof(WORD) + static_cast<unsigned long long>(headLen) + dataLen) return false;
  if (ZDBItemQuery(hNote, item, nullptr, 0, nullptr, &f, nullptr, nullptr, nullptr) != NOERROR || f != flags)
    return false;
  BLOCKID next{};
  // A second item of the same name rules out the overwrite, since only the first would change.
  if (ZDBItemInfoNext(hNote, item, name, 0xFFFF, &next, nullptr, nullptr, nullptr) == NOERROR) return false;
  auto* p = static_cast<BYTE*>(OSLockBlock(value));
  if (p == nullptr) return false;
  // Copying starts behind the type word, which already matches. The length tests matter because
  // WQSReplaceStatus passes a null head with length 0.
  if (headLen != 0) std::memcpy(p + sizeof(WORD), head, headLen);
  if (dataLen != 0) std::memcpy(p + sizeof(WORD) + headLen, data, dataLen);
  return true;
}

bool WQSOverwriteUserData(HANDLE hNote, const char* name, const char* formatName, const void* payload,
                          DWORD payloadLen) {
  // Zero-filled, so a short format name is padded just as in an appended item; names beyond 31
  // bytes are cut.
  BYTE head[WQ_USERDATA_HEADER - sizeof(WORD)] = {};
  head[0] = 32;
  std::memcpy(head + 1, formatName, std::min<std::size_t>(std::strlen(formatName), 31));
  return WQSOverwriteValue(hNote, name, 0, WQ_TYPE_USERDATA, head, sizeof head, payload, payloadLen);
}

STATUS WQSAppendUserData(HANDLE hNote, const char* name, const char* formatName, const void* payload,
                         DWORD payloadLen) {
  const DWORD head = static_cast<DWORD>(WQ_USERDATA_HEADER - sizeof(WORD));
  // Added in 64 bits: a payload of 0xFFFFFFF0 bytes plus 34 would wrap to 18 in a DWORD and
  // allocate far too little.
  const unsigned long long total = static_cast<unsigned long long>(head) + payloadLen + sizeof(WORD);
  if (total > 0xFFFFFFFFull) return ERR_WQ_MEMORY;
  HANDLE h = NULLHANDLE;
  if (OSMemAlloc(MEMTYPE_WQ_STREAMBUF, static_cast<DWORD>(total), &h) != NOERROR) return ERR_WQ_MEMORY;
  auto* p = static_cast<BYTE*>(OSLockObject(h));
  if (p == nullptr) {
    OSMemFree(h);
    return ERR_WQ_MEMORY;
  }
  // Type word, the byte 32, the format name zero-filled to 31 bytes, payload.
  std::memset(p, 0, static_cast<std::size_t>(total));
  const WORD type = WQ_TYPE_USERDATA;
  std::memcpy(p, &type, sizeof type);
  p[2] = 32;
  const std::size_t nameLen = std::min<std::size_t>(std::strlen(formatName), 31);
  std::memcpy(p + 3, formatName, nameLen);
  if (payloadLen != 0) std::memcpy(p + WQ_USERDATA_HEADER, payload, payloadLen);
  OSUnlockObject(h);
  // On success the note takes over the block, so it is freed here only when the append fails.
  const STATUS sts = ZDBItemAppendByBLOCKID(hNote, 0, name, 0xFFFF, BLOCKID{h, 0}, static_cast<DWORD>(total));
  if (sts != NOERROR) OSMemFree(h);
  return sts;
}

STATUS WQSCopyStoredArray(HANDLE hNote, const char* name, DWORD entrySize, WORD memType, HANDLE* h,
                          DynArray** da) {
  *h = NULLHANDLE;
  *da = nullptr;
  const BYTE* payload = nullptr;
  DWORD len = 0;
  const STATUS sts = WQSFindUserData(hNote, name, &payload, &len);
  if (sts != NOERROR) return sts;
  // The image is checked before anything is allocated, because its own header is relied on once it
  // becomes an array.
  if (!DAStoredImageValid(payload, len, entrySize)) return ERR_WQ_CORRUPT;
  HANDLE nh = NULLHANDLE;
  if (OSMemAlloc(memType, len, &nh) != NOERROR) return ERR_WQ_MEMORY;
  void* p = OSLockObject(nh);
  if (p == nullptr) {
    OSMemFree(nh);
    return ERR_WQ_MEMORY;
  }
  // The new block stays locked from here on, since the returned array lies inside it.
  std::memcpy(p, payload, len);
  *h = nh;
  *da = DAFromStoredCopy(p, len, nh);
  return NOERROR;
}

STATUS WQSCopyValue(HANDLE hNote, const char* name, WORD memType, HANDLE* h, DWORD* length) {
  *h = NULLHANDLE;
  *length = 0;
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  const STATUS sts = WQSFindValue(hNote, name, &type, &data, &len);
  if (sts != NOERROR) return sts;
  // WQSFindValue took the type word off; it is counted again because the copy begins with it, as
  // WQSListEntry expects.
  const DWORD total = len + static_cast<DWORD>(sizeof(WORD));
  HANDLE nh = NULLHANDLE;
  if (OSMemAlloc(memType, total, &nh) != NOERROR) return ERR_WQ_MEMORY;
  auto* p = static_cast<BYTE*>(OSLockObject(nh));
  if (p == nullptr) {
    OSMemFree(nh);
    return ERR_WQ_MEMORY;
  }
  std::memcpy(p, &type, sizeof type);
  std::memcpy(p + sizeof type, data, len);
  *h = nh;
  *length = total;
  return NOERROR;
}

// Undoes the lock left by WQSCopyValue and WQSCopyStoredArray before freeing. Clearing the handle
// makes a repeated call do nothing.
void WQSFreeHandle(HANDLE* h) {
  if (*h == NULLHANDLE) return;
  OSUnlockObject(*h);
  OSMemFree(*h);
  *h = NULLHANDLE;
}

STATUS WQSDeleteItem(HANDLE hNote, const char* name) {
  const STATUS sts = ZDBItemDelete(hNote, name, 0xFFFF);
  return ERR(sts) == ERR_WQ_ITEM_NOT_FOUND ? NOERROR : sts;
}

void WQSFormatMsgID(HANDLE hNote, char* buffer, std::size_t size) {
  ORIGINATORID oid{};
  ZDBNoteGetInfo(hNote, _NOTE_OID, &oid);
  // Innards[1] comes first: 0x1A there and 0x2B in Innards[0] give "0000001A.0000002B". The full
  // text needs 18 bytes with its terminator; a smaller buffer gets it cut.
  std::snprintf(buffer, size, "%08X.%08X", static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
}

// ---- Single items ---------------------------------------------------------

STATUS WQSDeleteMsgObject(WQSMsg* msg, const char* itemName) { return WQSDeleteItem(msg->hNote, itemName); }

// The value is stored as a double, which holds every DWORD exactly. Only a summary argument of
// exactly 1 sets the summary flag; other nonzero values do not.
STATUS WQSAddDWORD(WQSMsg* msg, BOOL summary, const char* itemName, DWORD value) {
  const double d = static_cast<double>(value);
  return ZDBItemAppend(msg->hNote, summary == 1 ? WQ_ITEM_SUMMARY : 0, itemName, 0xFFFF, WQ_TYPE_NUMBER, &d,
                       sizeof d);
}

STATUS WQSGetDWORD(WQSMsg* msg, const char* itemName, DWORD* value) {
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  // Any failure to find the value, a damaged item included, is reported as ERR_WQ_NO_ITEM.
  if (WQSFindValue(msg->hNote, itemName, &type, &data, &len) != NOERROR) return ERR_WQ_NO_ITEM;
  if (type != WQ_TYPE_NUMBER || len < sizeof(double)) return ERR_WQ_NO_ITEM;
  double d = 0;
  // Copied bytewise because the data follows a two-byte type word and may not be aligned for a
  // double.
  std::memcpy(&d, data, sizeof d);
  // Out-of-range stored numbers read as 0 rather than as undefined values.
  *value = (std::isfinite(d) && d >= 0 && d <= 4294967295.0) ? static_cast<DWORD>(d) : 0;
  return NOERROR;
}

STATUS WQSAddTIMEDATE(WQSMsg* msg, BOOL summary, const char* itemName, const TIMEDATE* td) {
  return ZDBItemAppend(msg->hNote, summary == 1 ? WQ_ITEM_SUMMARY : 0, itemName, 0xFFFF, WQ_TYPE_TIME, td,
                       sizeof *td);
}

STATUS WQSGetTIMEDATE(WQSMsg* msg, const char* itemName, TIMEDATE* td) {
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  if (WQSFindValue(msg->hNote, itemName, &type, &data, &len) != NOERROR) return ERR_WQ_NO_ITEM;
  if (type != WQ_TYPE_TIME || len < sizeof(TIMEDATE)) return ERR_WQ_NO_ITEM;
  std::memcpy(td, data, sizeof *td);
  return NOERROR;
}

STATUS WQSAddDataBlock(WQSMsg* msg, BOOL summary, const char* itemName, const void* data, WORD length) {
  return ZDBItemAppend(msg->hNote, summary == 1 ? WQ_ITEM_SUMMARY : 0, itemName, 0xFFFF, WQ_TYPE_TEXT, data,
                       length);
}

// The item's type is not checked and no terminator is added. With a size of 10, an item of 25
// bytes yields 10 bytes and length 10, so the caller cannot tell that it was cut.
STATUS WQSGetDataBlock(WQSMsg* msg, const char* itemName, void* buffer, WORD size, WORD* length) {
  *length = 0;
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  if (WQSFindValue(msg->hNote, itemName, &type, &data, &len) != NOERROR) return NOERROR;
  const DWORD n = len < size ? len : size;
  if (n != 0) std::memcpy(buffer, data, n);
  *length = static_cast<WORD>(n);
  return NOERROR;
}

STATUS WQSAddBool(WQSMsg* msg, BOOL summary, const char* itemName, BOOL value) {
  const char c = value ? '1' : '0';
  return WQSAddDataBlock(msg, summary, itemName, &c, 1);
}

STATUS WQSGetBool(WQSMsg* msg, const char* itemName, BOOL* value) {
  WORD type = 0;
  const BYTE* data = nullptr;
  DWORD len = 0;
  // An empty value counts as missing, which also keeps the read of data[0] within the value.
  if (WQSFindValue(msg->hNote, itemName, &type, &data, &len) != NOERROR || len < 1) return ERR_WQ_NO_ITEM;
  *value = data[0] != '0' ? TRUE_ : FALSE_;
  return NOERROR;
}

// Tries the in-place write first, which keeps the item order. The fallback appends with the same
// flag and type that the overwrite tests for, so the next state change can again be made in place.
STATUS WQSReplaceStatus(WQSMsg* msg, WORD state) {
  const double d = static_cast<double>(state);
  if (WQSOverwriteValue(msg->hNote, WQ_ITEM_STATUS, WQ_ITEM_SUMMARY, WQ_TYPE_NUMBER, nullptr, 0, &d, sizeof d))
    return NOERROR;
  const STATUS sts = WQSDeleteItem(msg->hNote, WQ_ITEM_STATUS);
  if (sts != NOERROR) return sts;
  return WQSAddDWORD(msg, TRUE_, WQ_ITEM_STATUS, state);
}

// Stores the array as it lies in memory, DASize bytes from its start, which is the image
// WQSCopyStoredArray later checks and copies.
STATUS WQSAppendDynArrayToNote(HANDLE hNote, const DynArray* da, const char* itemName, const char* formatName) {
  return WQSAppendUserData(hNote, itemName, formatName, da, DASize(da));
}
