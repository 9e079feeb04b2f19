// Item calls on open notes: look-up by name and by block id, walking items
// of one name, appending (by data, by memory block, objects), copying,
// deleting, and typed set and get of text, numbers, times and text lists.
#include <algorithm>
#include <cstdio>
#include <map>

#include "zdb_internal.h"

using namespace zdb;

namespace {

// Memory blocks that hold item values, so that a block handed to
// ZDBItemAppendByBLOCKID is freed only when it is the caller's own.
std::mutex g_blockMutex;
// Maps each block to the length of its value in bytes, type word included. Callers hold
// g_blockMutex, since nothing here takes it.
std::map<HANDLE, DWORD>& ItemBlocks() {
  static std::map<HANDLE, DWORD> s;
  return s;
}

bool IsItemBlock(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_blockMutex);
  return ItemBlocks().count(h) != 0;
}

BLOCKID ItemBid(const Note& n, const Item& it) { return BLOCKID{n.self, it.serial}; }

// Fills only the results asked for; a null pointer skips one. Asking for retValue moves the value
// into a memory block, so leave it null when type and length are enough.
STATUS Describe(Note& n, Item& it, BLOCKID* retItem, WORD* retType, BLOCKID* retValue,
                DWORD* retValueLen) {
  if (retItem) *retItem = ItemBid(n, it);
  if (retType) *retType = it.Type();
  if (retValueLen) *retValueLen = it.Size();
  if (retValue) {
    STATUS s = it.ValueBlock(retValue);
    if (s != NOERROR) return s;
    std::lock_guard<std::mutex> lock(g_blockMutex);
    // Recording the block keeps ZDBItemAppendObject from freeing it as the caller's own and lets
    // ValueLengthOf find it.
    ItemBlocks()[it.block] = it.blockLen;
  }
  return NOERROR;
}

void DeleteAll(Note& n, std::string_view name) {
  auto& v = n.items;
  for (auto it = v.begin(); it != v.end();) {
    if (IEqual((*it)->name, name)) {
      {
        // The inner braces release g_blockMutex before the erase below destroys the item: the
        // mutex is not recursive, and ForgetItemBlock, meant for an item going away, takes it too.
        std::lock_guard<std::mutex> lock(g_blockMutex);
        ItemBlocks().erase((*it)->block);
      }
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

// Replaces an item's whole value (type word included); a value already in
// a memory block stays in that block, so its block id stays valid.
STATUS SetValue(Item& it, const std::vector<BYTE>& bytes) {
  if (it.block) {
    // At least one byte is asked for, so an empty value does not become a request of size zero.
    STATUS s = OSMemRealloc(it.block, std::max<DWORD>(static_cast<DWORD>(bytes.size()), 1));
    if (s != NOERROR) return s;
    std::memcpy(OSLockObject(it.block), bytes.data(), bytes.size());
    OSUnlockObject(it.block);
    it.blockLen = static_cast<DWORD>(bytes.size());
    std::lock_guard<std::mutex> lock(g_blockMutex);
    auto f = ItemBlocks().find(it.block);
    if (f != ItemBlocks().end()) f->second = it.blockLen;
  } else {
    // The item must let go of its spilled value and the read error that went with it, or the old
    // value would still stand for it instead of the new bytes.
    it.spill.reset();
    it.unreadable = false;
    it.value = bytes;
  }
  return NOERROR;
}

// Entries of a TEXT or TEXT_LIST value (type word first).
bool ListEntries(const BYTE* p, DWORD n, std::vector<std::string_view>* out) {
  // The views point into p and last no longer than its bytes. After a false return, out may hold
  // the entries read so far.
  out->clear();
  if (n < 2) return false;
  WORD type = GetW(p);
  if (type == TYPE_TEXT) {
    out->emplace_back(reinterpret_cast<const char*>(p + 2), n - 2);
    return true;
  }
  if (type != TYPE_TEXT_LIST || n < 4) return false;
  WORD count = GetW(p + 2);
  // The length table must fit before it is read. For "ab" and "c" the count is 2, the texts begin
  // at 4 + 2 * 2 = 8 and the value is 11 bytes long.
  if (n < 4u + 2u * count) return false;
  DWORD at = 4u + 2u * count;
  for (WORD i = 0; i < count; ++i) {
    WORD len = GetW(p + 4 + 2 * i);
    // at does not exceed n here, so the subtraction cannot wrap and a length running past the
    // value is caught.
    if (n - at < len) return false;
    out->emplace_back(reinterpret_cast<const char*>(p + at), len);
    at += len;
  }
  return true;
}

// Lays out a whole TEXT_LIST value the way ListEntries reads it: type word, count, a table of
// lengths, then the texts end to end without terminators.
std::vector<BYTE> BuildList(const std::vector<std::string_view>& entries) {
  std::size_t size = 4 + 2 * entries.size();
  for (auto e : entries) size += e.size();
  std::vector<BYTE> v(size);
  PutW(v.data(), TYPE_TEXT_LIST);
  PutW(v.data() + 2, static_cast<WORD>(entries.size()));
  std::size_t at = 4 + 2 * entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PutW(v.data() + 4 + 2 * i, static_cast<WORD>(entries[i].size()));
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!entries[i].empty()) std::memcpy(v.data() + at, entries[i].data(), entries[i].size());
    at += entries[i].size();
  }
  return v;
}

// Copies at most bufferSize - 1 characters and adds a NUL: a 5-byte buffer gets "Hell" from
// "Hello" and the result is 4, with no sign that the text was cut.
WORD CopyOut(std::string_view s, char* buffer, WORD bufferSize) {
  if (!buffer || bufferSize == 0) return 0;
  std::size_t n = std::min<std::size_t>(s.size(), bufferSize - 1u);
  if (n) std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return static_cast<WORD>(n);
}

std::string NumberText(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

}  // namespace

namespace zdb {
bool ValueLengthOf(const void* p, DWORD* len) {
  std::lock_guard<std::mutex> lock(g_blockMutex);
  for (auto& [h, n] : ItemBlocks()) {
    // Only the start of a recorded block matches; a pointer further into the value gives false.
    if (OSLockObject(h) == p) {
      *len = n;
      return true;
    }
  }
  return false;
}

// Called when an item with a value block goes away.
void ForgetItemBlock(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_blockMutex);
  ItemBlocks().erase(h);
}
}  // namespace zdb

STATUS ZDBItemInfo(HANDLE note, const char* name, WORD nameLen, BLOCKID* retItem, WORD* retType,
                   BLOCKID* retValue, DWORD* retValueLen) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  Item* it = n->Find(NameArg(name, nameLen));
  if (!it) return ERR_ZDB_ITEM_NOT_FOUND;
  return Describe(*n, *it, retItem, retType, retValue, retValueLen);
}

// Offset and lengths here count the data after the type word, unlike ZDBItemInfo, whose length
// includes it. ReadValue lets a caller take a large value piece by piece without bringing it whole
// into memory.
STATUS ZDBItemReadData(HANDLE note, const char* name, WORD nameLen, DWORD offset, void* out, DWORD length,
                       WORD* retType, DWORD* retDataLen) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  if (length && !out) return ERR_ZDB_BAD_ARG;
  Item* it = n->Find(NameArg(name, nameLen));
  if (!it) return ERR_ZDB_ITEM_NOT_FOUND;
  if (it->Size() < 2) return ERR_ZDB_CORRUPT;
  if (retType) *retType = it->Type();
  if (retDataLen) *retDataLen = it->Size() - 2;
  // Subtracting avoids the wrap that offset + length could have: with 10 data bytes and offset 8,
  // a length of 2 passes and 3 is refused. Type and data length are already set, so a call with
  // offset and length 0 learns them without a buffer.
  if (offset > it->Size() - 2 || length > it->Size() - 2 - offset) return ERR_ZDB_BAD_ARG;
  return it->ReadValue(std::uint64_t{2} + offset, out, length) ? NOERROR : ERR_ZDB_IO;
}

STATUS ZDBItemInfoNext(HANDLE note, BLOCKID prevItem, const char* name, WORD nameLen, BLOCKID* retItem,
                       WORD* retType, BLOCKID* retValue, DWORD* retValueLen) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, nameLen);
  bool passed = false;
  for (auto& it : n->items) {
    if (!passed) {
      passed = it->serial == prevItem.block;
      continue;
    }
    if (IEqual(it->name, nm)) return Describe(*n, *it, retItem, retType, retValue, retValueLen);
  }
  // ERR_ZDB_ITEM_NOT_FOUND is the normal end of a walk; ERR_ZDB_BAD_ARG means that prevItem is not
  // in the note, for instance because it was deleted in between.
  return passed ? ERR_ZDB_ITEM_NOT_FOUND : ERR_ZDB_BAD_ARG;
}

STATUS ZDBItemQuery(HANDLE note, BLOCKID item, char* name, WORD nameSize, WORD* retNameLen,
                    WORD* retFlags, WORD* retType, BLOCKID* retValue, DWORD* retValueLen) {
  // An item id carries its note's handle in pool, which wins over the note argument; that one
  // serves only when pool is zero.
  auto n = GetNote(item.pool ? item.pool : note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  Item* it = n->FindSerial(item.block);
  if (!it) return ERR_ZDB_ITEM_NOT_FOUND;
  WORD len = CopyOut(it->name, name, nameSize);
  // Without a buffer the full name length comes back, so that a caller can size one; with a buffer
  // it is the count copied, perhaps cut short.
  if (retNameLen) *retNameLen = name ? len : static_cast<WORD>(it->name.size());
  if (retFlags) *retFlags = it->flags;
  return Describe(*n, *it, nullptr, retType, retValue, retValueLen);
}

BOOL ZDBItemIsPresent(HANDLE note, const char* name, WORD nameLen) {
  auto n = GetNote(note);
  return n && n->Find(NameArg(name, nameLen)) ? TRUE_ : FALSE_;
}

STATUS ZDBItemScan(HANDLE note, ZDBITEMSCANPROC proc, void* param) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  if (!proc) return ERR_ZDB_BAD_ARG;
  // The serials are gathered first because proc may append or delete items, which would upset an
  // iterator over items. Items deleted meanwhile are skipped, and ones appended meanwhile are not
  // visited.
  std::vector<WORD> serials;
  for (auto& it : n->items) serials.push_back(it->serial);
  for (WORD serial : serials) {
    Item* it = n->FindSerial(serial);
    if (!it) continue;
    BLOCKID value;
    STATUS s = Describe(*n, *it, nullptr, nullptr, &value, nullptr);
    if (s != NOERROR) return s;
    s = proc(param, ItemBid(*n, *it), it->name.data(), static_cast<WORD>(it->name.size()), it->flags,
             it->Type(), value, it->Size());
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

STATUS ZDBItemAppend(HANDLE note, WORD flags, const char* name, WORD nameLen, WORD type,
                     const void* data, DWORD dataLen) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, nameLen);
  // Null data with a length is refused, since Note::Append would take it as a request for that
  // many zero bytes.
  if (nm.empty() || nm.size() > 255 || (dataLen && !data)) return ERR_ZDB_BAD_ARG;
  if (dataLen > 0x7FFFFFF0u) return ERR_ZDB_TOO_BIG;
  n->Append(nm, flags, type, data, dataLen);
  return NOERROR;
}

STATUS ZDBItemAppendObject(HANDLE note, WORD flags, const char* name, WORD nameLen, BLOCKID value,
                           DWORD valueLen, BOOL dealloc) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, nameLen);
  if (nm.empty() || nm.size() > 255 || valueLen < 2 || !value.pool) return ERR_ZDB_BAD_ARG;
  DWORD blockSize = 0;
  if (OSMemGetSize(value.pool, &blockSize) != NOERROR) return ERR_ZDB_BAD_HANDLE;
  // value.block is the offset of the value within the pool; the sum is 64-bit so that it cannot
  // wrap and slip under the block size.
  if (static_cast<std::uint64_t>(value.block) + valueLen > blockSize) return ERR_ZDB_BAD_ARG;
  const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
  if (!p) return ERR_ZDB_BAD_HANDLE;
  // The value starts with its type word, which Append takes apart from the data, so 2 bytes come
  // off the length.
  n->Append(nm, flags, GetW(p), p + 2, valueLen - 2);
  OSUnlockBlock(value);
  // The caller's block now belongs to the note: it is no longer needed.
  if (dealloc && !IsItemBlock(value.pool)) OSMemFree(value.pool);
  return NOERROR;
}

STATUS ZDBItemAppendByBLOCKID(HANDLE note, WORD flags, const char* name, WORD nameLen, BLOCKID value,
                              DWORD valueLen) {
  return ZDBItemAppendObject(note, flags, name, nameLen, value, valueLen, TRUE_);
}

STATUS ZDBItemCopy(HANDLE note, BLOCKID item) {
  auto n = GetNote(note);
  auto src = GetNote(item.pool);
  if (!n || !src) return ERR_ZDB_BAD_HANDLE;
  Item* it = src->FindSerial(item.block);
  if (!it) return ERR_ZDB_ITEM_NOT_FOUND;
  n->AppendCopy(*it);
  return NOERROR;
}

STATUS ZDBItemDelete(HANDLE note, const char* name, WORD nameLen) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, nameLen);
  // Looked up first because DeleteAll does not tell whether it removed anything.
  if (!n->Find(nm)) return ERR_ZDB_ITEM_NOT_FOUND;
  DeleteAll(*n, nm);
  return NOERROR;
}

STATUS ZDBItemDeleteByBLOCKID(HANDLE note, BLOCKID item) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  for (auto it = n->items.begin(); it != n->items.end(); ++it) {
    if ((*it)->serial == item.block) {
      ForgetItemBlock((*it)->block);
      n->items.erase(it);
      return NOERROR;
    }
  }
  return ERR_ZDB_ITEM_NOT_FOUND;
}

STATUS ZDBItemSetText(HANDLE note, const char* name, const char* text, WORD len) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, 0xFFFF);
  if (nm.empty()) return ERR_ZDB_BAD_ARG;
  // For the text only 0xFFFF means NUL-terminated: a len of 0 is an empty text, unlike the
  // convention of NameArg. Null text also gives an empty item rather than none.
  std::string_view t = text ? (len == 0xFFFF ? std::string_view(text) : std::string_view(text, len)) : "";
  DeleteAll(*n, nm);
  n->Append(nm, ITEM_SUMMARY, TYPE_TEXT, t.data(), static_cast<DWORD>(t.size()));
  return NOERROR;
}

STATUS ZDBItemSetNumber(HANDLE note, const char* name, double value) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, 0xFFFF);
  if (nm.empty()) return ERR_ZDB_BAD_ARG;
  DeleteAll(*n, nm);
  n->Append(nm, ITEM_SUMMARY, TYPE_NUMBER, &value, sizeof value);
  return NOERROR;
}

STATUS ZDBItemSetTime(HANDLE note, const char* name, const TIMEDATE* value) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, 0xFFFF);
  if (nm.empty() || !value) return ERR_ZDB_BAD_ARG;
  DeleteAll(*n, nm);
  BYTE b[8];
  PutD(b, value->Innards[0]);
  PutD(b + 4, value->Innards[1]);
  n->Append(nm, ITEM_SUMMARY, TYPE_TIME, b, sizeof b);
  return NOERROR;
}

WORD ZDBItemGetText(HANDLE note, const char* name, char* buffer, WORD bufferSize) {
  // Cleared first so that the failing returns below leave an empty string in the buffer.
  if (buffer && bufferSize) buffer[0] = 0;
  auto n = GetNote(note);
  if (!n) return 0;
  Item* it = n->Find(NameArg(name, 0xFFFF));
  if (!it) return 0;
  const BYTE* p = it->Data();
  DWORD size = it->Size();
  WORD type = it->Type();
  if (type == TYPE_NUMBER && size >= 10) {
    double d;
    std::memcpy(&d, p + 2, sizeof d);
    return CopyOut(NumberText(d), buffer, bufferSize);
  }
  std::vector<std::string_view> entries;
  // A plain text counts as one entry; of a list only the first entry is returned.
  if (!ListEntries(p, size, &entries) || entries.empty()) return 0;
  return CopyOut(entries[0], buffer, bufferSize);
}

BOOL ZDBItemGetNumber(HANDLE note, const char* name, double* retValue) {
  auto n = GetNote(note);
  if (!n) return FALSE_;
  Item* it = n->Find(NameArg(name, 0xFFFF));
  if (!it || it->Type() != TYPE_NUMBER || it->Size() < 10) return FALSE_;
  if (retValue) std::memcpy(retValue, it->Data() + 2, sizeof(double));
  return TRUE_;
}

LONG ZDBItemGetLong(HANDLE note, const char* name, LONG defaultValue) {
  double d;
  if (!ZDBItemGetNumber(note, name, &d)) return defaultValue;
  // The open bounds admit fractions that truncate into range: 2147483647.9 becomes 2147483647,
  // while 2147483648.0 gives defaultValue.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return defaultValue;  // also NaN
  return static_cast<LONG>(d);
}

BOOL ZDBItemGetTime(HANDLE note, const char* name, TIMEDATE* retValue) {
  auto n = GetNote(note);
  if (!n) return FALSE_;
  Item* it = n->Find(NameArg(name, 0xFFFF));
  if (!it) return FALSE_;
  const BYTE* p = it->Data();
  DWORD size = it->Size();
  const BYTE* t = nullptr;
  if (it->Type() == TYPE_TIME && size >= 10) {
    t = p + 2;
  } else if (it->Type() == TYPE_TIME_RANGE && size >= 6) {
    WORD singles = GetW(p + 2), pairs = GetW(p + 4);
    // After the two counts come 8 bytes for each single time and 16 for each pair, so one of each
    // needs 6 + 8 + 16 = 30 bytes. The time taken is the first single one or, without singles, the
    // first of the first pair.
    if ((singles || pairs) && size >= 6u + 8u * singles + 16u * pairs) t = p + 6;
  }
  if (!t) return FALSE_;
  if (retValue) *retValue = TIMEDATE{{GetD(t), GetD(t + 4)}};
  return TRUE_;
}

// A result of 0 stands for a missing item or a wrong type as well as an empty list; a plain text,
// even an empty one, counts as 1.
WORD ZDBItemGetTextListEntries(HANDLE note, const char* name) {
  auto n = GetNote(note);
  if (!n) return 0;
  Item* it = n->Find(NameArg(name, 0xFFFF));
  if (!it) return 0;
  std::vector<std::string_view> entries;
  if (!ListEntries(it->Data(), it->Size(), &entries)) return 0;
  return static_cast<WORD>(entries.size());
}

WORD ZDBItemGetTextListEntry(HANDLE note, const char* name, WORD entry, char* buffer, WORD bufferSize) {
  if (buffer && bufferSize) buffer[0] = 0;
  auto n = GetNote(note);
  if (!n) return 0;
  Item* it = n->Find(NameArg(name, 0xFFFF));
  if (!it) return 0;
  std::vector<std::string_view> entries;
  // Entries are numbered from 0, so entry must stay below the count that ZDBItemGetTextListEntries
  // returns.
  if (!ListEntries(it->Data(), it->Size(), &entries) || entry >= entries.size()) return 0;
  return CopyOut(entries[entry], buffer, bufferSize);
}

STATUS ZDBItemCreateTextList(HANDLE note, const char* name, const char* text, WORD len) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, 0xFFFF);
  if (nm.empty()) return ERR_ZDB_BAD_ARG;
  std::string_view t = text ? (len == 0xFFFF ? std::string_view(text) : std::string_view(text, len)) : "";
  DeleteAll(*n, nm);
  std::vector<BYTE> v = BuildList({t});
  // BuildList writes the type word itself, while Append takes it as an argument, so the first 2
  // bytes are left out.
  n->Append(nm, ITEM_SUMMARY, TYPE_TEXT_LIST, v.data() + 2, static_cast<DWORD>(v.size() - 2));
  return NOERROR;
}

STATUS ZDBItemAppendTextList(HANDLE note, const char* name, const char* text, WORD len,
                             BOOL allowDuplicates) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view nm = NameArg(name, 0xFFFF);
  if (nm.empty()) return ERR_ZDB_BAD_ARG;
  std::string_view t = text ? (len == 0xFFFF ? std::string_view(text) : std::string_view(text, len)) : "";
  Item* it = n->Find(nm);
  if (!it) return ZDBItemCreateTextList(note, name, t.data(), static_cast<WORD>(t.size()));
  // The entries are views into this copy, so it must live until BuildList has copied them.
  std::vector<BYTE> old(it->Data(), it->Data() + it->Size());
  std::vector<std::string_view> entries;
  if (!ListEntries(old.data(), static_cast<DWORD>(old.size()), &entries)) return ERR_ZDB_WRONG_TYPE;
  // Texts are compared byte for byte, and a duplicate is a success without change, even when the
  // list is already full.
  if (!allowDuplicates && std::find(entries.begin(), entries.end(), t) != entries.end()) return NOERROR;
  // A new entry costs 2 bytes for its length plus its text: a list of "a" and "bc" takes 11 bytes,
  // and adding "def" makes 16.
  if (entries.size() >= 0xFFFF || old.size() + t.size() + 2 > 0xFFFF) return ERR_ZDB_TOO_BIG;
  entries.push_back(t);
  // Changing the item in place keeps its serial and flags, where deleting and appending would make
  // a new item. A plain text item becomes a list here.
  return SetValue(*it, BuildList(entries));
}
