// Views and name look-ups.  A view's entries are computed when its
// collection is opened: the documents its "$SelectionFormula" selects, one
// entry per value of its "$KeyItems", sorted by key (case-insensitive) and
// note id.  Collections are read in batches with a "more" signal and
// searched by key; NAMELookup returns chosen items of the matching
// documents in one memory block.
#include <algorithm>
#include <cstdio>

#include "osenv.h"
#include "zdb_formula.h"

namespace zdb {

// One opened view: a snapshot taken by BuildCollection and not refreshed, so documents changed
// later show up only in a newly built one. The search state lives here too: ZCXFindByName records
// the key it found, and ZCXReadEntries compares against it when asked for key matches. NAMELookup
// uses one as a plain local, without a handle.
struct Collection {
  struct Entry {
    std::string key;
    NOTEID id;
  };
  std::vector<Entry> entries;
  // Holds the key as spelled in the first matching entry, not as the caller typed it. The flag
  // beside it is needed because an empty string is itself a possible key.
  std::string foundKey;
  bool haveFoundKey = false;
};

namespace {

// Turns an item into its texts; a null item or any other type gives an empty list. The data begins
// with a 2-byte type word, hence the offsets from p + 2. Numbers become text so that they can
// serve as view keys.
std::vector<std::string> TextValues(const Item* it) {
  std::vector<std::string> out;
  if (!it) return out;
  const BYTE* p = it->Data();
  DWORD n = it->Size();
  WORD type = it->Type();
  if (type == TYPE_TEXT) {
    out.emplace_back(reinterpret_cast<const char*>(p + 2), n - 2);
  } else if (type == TYPE_TEXT_LIST && n >= 4) {
    // A list is the type word, a count word, one length word per text, then the texts back to
    // back. For "ab" and "c" the texts start at 4 + 2 * 2 = 8, "c" is at 10 and n is 11.
    WORD count = GetW(p + 2);
    if (n < 4u + 2u * count) return out;
    DWORD at = 4u + 2u * count;
    for (WORD i = 0; i < count; ++i) {
      WORD len = GetW(p + 4 + 2 * i);
      // A length that runs past the item ends the list; the texts before it are kept.
      if (at + len > n) break;
      out.emplace_back(reinterpret_cast<const char*>(p + at), len);
      at += len;
    }
  } else if (type == TYPE_NUMBER && n >= 10) {
    double d;
    std::memcpy(&d, p + 2, 8);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    out.emplace_back(buf);
  }
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// A title may carry several names split by '|', and a text list may carry several such titles.
// "People | Contacts" matches either name, since the blanks around each part are trimmed before
// comparing.
bool TitleMatches(const Item* title, std::string_view name) {
  for (const std::string& t : TextValues(title)) {
    std::string_view rest = t;
    for (;;) {
      std::size_t bar = rest.find('|');
      if (IEqual(Trim(rest.substr(0, bar)), Trim(name))) return true;
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return false;
}

// Scans the design notes in id order, so the lowest id wins when several share a title. Notes
// whose items cannot be decoded are passed over.
STATUS FindDesign(sqlite3* db, std::string_view name, WORD mask, NOTEID* id) {
  Stmt q(db, "SELECT id, summary, items FROM notes WHERE deleted = 0 AND (class & ?) != 0 ORDER BY id");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  // Data documents are masked out whatever the caller asks for, so a document that happens to have
  // a "$TITLE" item is not taken for a design note.
  q.Bind(1, mask & ~NOTE_CLASS_DOCUMENT);
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    Note n;
    if (DeserializeItems(q.Blob(2), q.Bytes(2), n) != NOERROR) continue;
    if (TitleMatches(n.Find("$TITLE"), name)) {
      *id = static_cast<NOTEID>(q.Int(0));
      return NOERROR;
    }
  }
  // The loop also ends on a database error, which must not be reported as a missing name.
  return rc == SQLITE_DONE ? ERR_ZDB_NOT_FOUND : SqlStatus(rc);
}

// Appends to c, so c must come in empty. On an error it may be left partly filled and unsorted;
// both callers drop it then.
STATUS BuildCollection(sqlite3* viewDb, sqlite3* dataDb, NOTEID viewId, Collection* c) {
  Note view;
  STATUS s = LoadNote(viewDb, viewId, view);
  if (s != NOERROR) return s;
  if (view.noteClass != NOTE_CLASS_VIEW) return ERR_ZDB_NOT_FOUND;
  Formula f;
  std::vector<std::string> ft = TextValues(view.Find("$SelectionFormula"));
  if (!ft.empty() && !ft[0].empty()) {
    s = ParseFormula(ft[0], &f, nullptr);
    if (s != NOERROR) return s;
  }
  std::vector<std::string> keys = TextValues(view.Find("$KeyItems"));
  Stmt q(dataDb, "SELECT id, items FROM notes WHERE deleted = 0 AND class = ? ORDER BY id");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(dataDb));
  q.Bind(1, NOTE_CLASS_DOCUMENT);
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    Note n;
    if (DeserializeItems(q.Blob(1), q.Bytes(1), n) != NOERROR) continue;
    if (!EvalFormula(f, n)) continue;
    NOTEID id = static_cast<NOTEID>(q.Int(0));
    std::vector<std::string> values;
    for (const std::string& k : keys)
      for (std::string& v : TextValues(n.Find(k))) {
        // Values are compared ignoring case across all key items of one document: "Smith" and
        // "SMITH" give a single entry, under the first spelling.
        bool dup = std::any_of(values.begin(), values.end(), [&](const std::string& x) { return IEqual(x, v); });
        if (!dup) values.push_back(std::move(v));
      }
    // A view without key items still lists each selected document once, under an empty key. Where
    // there are key items but the document has no value for them, it gets no entry.
    if (keys.empty()) values.push_back("");
    for (std::string& v : values) c->entries.push_back({std::move(v), id});
  }
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  // KeyRange searches with the same ICompare, so the two must stay in step. Equal keys go by note
  // id: ("ann", 7) and ("Ann", 3) end up with note 3 first.
  std::stable_sort(c->entries.begin(), c->entries.end(), [](const auto& a, const auto& b) {
    int o = ICompare(a.key, b.key);
    return o != 0 ? o < 0 : a.id < b.id;
  });
  return NOERROR;
}

// Index range [first, last) of the entries whose key equals `name`.
std::pair<std::size_t, std::size_t> KeyRange(const Collection& c, std::string_view name) {
  // Binary search for the first match, then a walk over its equals. With keys a, b, B, c the name
  // "b" gives {1, 3}; a name not present gives an empty range.
  auto lo = std::lower_bound(c.entries.begin(), c.entries.end(), name,
                             [](const Collection::Entry& e, std::string_view k) { return ICompare(e.key, k) < 0; });
  auto hi = lo;
  while (hi != c.entries.end() && ICompare(hi->key, name) == 0) ++hi;
  return {static_cast<std::size_t>(lo - c.entries.begin()), static_cast<std::size_t>(hi - c.entries.begin())};
}

// Null for a bad handle. The shared pointer keeps the collection alive while the caller works on
// it, even if the handle is removed meanwhile.
std::shared_ptr<Collection> GetCollection(HANDLE h) {
  return std::static_pointer_cast<Collection>(GetHandle(Kind::Collection, h));
}

}  // namespace
}  // namespace zdb

using namespace zdb;

STATUS ZCXFindDesignNote(HANDLE db, const char* name, WORD noteClassMask, NOTEID* retNoteId) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!name) return ERR_ZDB_BAD_ARG;
  NOTEID id = 0;
  STATUS s = FindDesign(d->db, name, noteClassMask, &id);
  // A failed search yields id 0; the early returns above leave the output untouched.
  if (retNoteId) *retNoteId = s == NOERROR ? id : 0;
  return s;
}

STATUS ZCXOpenCollection(HANDLE viewDb, HANDLE dataDb, NOTEID viewNoteId, WORD, HANDLE* retCollection) {
  if (!retCollection) return ERR_ZDB_BAD_ARG;
  *retCollection = NULLHANDLE;
  auto v = GetDb(viewDb);
  // A zero dataDb means the view selects from the database it is stored in.
  auto d = GetDb(dataDb ? dataDb : viewDb);
  if (!v || !d) return ERR_ZDB_BAD_HANDLE;
  auto c = std::make_shared<Collection>();
  STATUS s = BuildCollection(v->db, d->db, viewNoteId, c.get());
  if (s != NOERROR) return s;
  // The handle is made only after the build has succeeded, so no handle ever leads to a half-built
  // collection.
  HANDLE h = AddHandle(Kind::Collection, c);
  if (!h) return ERR_ZDB_NO_HANDLES;
  *retCollection = h;
  return NOERROR;
}

STATUS ZCXCloseCollection(HANDLE collection) {
  return RemoveHandle(Kind::Collection, collection) ? NOERROR : ERR_ZDB_BAD_HANDLE;
}

// Reads one batch. Tumbler[0] goes in as the current entry and comes out as the last one returned,
// so a caller continues by skipping 1. With five entries, position 0, skip 1 and count 2, entries
// 1 and 2 are returned and the position becomes 2; the next such call starts at 3.
STATUS ZCXReadEntries(HANDLE collection, COLLECTIONPOSITION* pos, WORD skipNavigator, DWORD skipCount,
                      WORD returnNavigator, DWORD returnCount, DWORD returnMask, HANDLE* rethBuffer,
                      WORD* retBufferLength, DWORD* retNumEntriesSkipped, DWORD* retNumEntriesReturned,
                      WORD* retSignalFlags) {
  if (rethBuffer) *rethBuffer = NULLHANDLE;
  if (retBufferLength) *retBufferLength = 0;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = 0;
  if (retNumEntriesReturned) *retNumEntriesReturned = 0;
  if (retSignalFlags) *retSignalFlags = 0;
  auto c = GetCollection(collection);
  if (!c) return ERR_ZDB_BAD_HANDLE;
  const std::size_t total = c->entries.size();
  std::size_t cur = pos ? pos->Tumbler[0] : 0;  // 1-based, 0 before the first
  DWORD skipped = 0;
  if (skipNavigator != NAVIGATE_CURRENT) {
    // Stops one past the end and reports the steps really taken: from entry 2 of 3 with a skip
    // count of 5, cur ends at 4 and skipped at 2.
    for (DWORD i = 0; i < skipCount && cur <= total; ++i, ++skipped) ++cur;
  }
  if (cur == 0) cur = 1;
  // index1 must lie in 1..total, so the callers below test the range first. Without an earlier
  // successful ZCXFindByName, a key-match read returns nothing.
  auto keyMatches = [&](std::size_t index1) {
    return returnNavigator != NAVIGATE_NEXT_KEY_MATCH ||
           (c->haveFoundKey && ICompare(c->entries[index1 - 1].key, c->foundKey) == 0);
  };
  std::vector<NOTEID> ids;
  std::size_t last = 0;
  // At most 16383 ids fit the WORD buffer length.
  DWORD limit = std::min<DWORD>(returnCount, 16383);
  while (ids.size() < limit && cur >= 1 && cur <= total && keyMatches(cur)) {
    ids.push_back(c->entries[cur - 1].id);
    last = cur;
    // This navigator does not advance, so it yields one entry at most.
    if (returnNavigator == NAVIGATE_CURRENT) break;
    ++cur;
  }
  // An empty batch leaves the caller's position where it was.
  if (pos && last) pos->Tumbler[0] = static_cast<DWORD>(last);
  if (pos && last) pos->Level = 0;
  std::size_t next = last ? last + 1 : cur;
  // An empty batch never signals more, so a loop driven by the signal ends even with a count of
  // zero. In a key-match read the signal stops at the last equal key, though other entries follow.
  bool more = next >= 1 && next <= total && keyMatches(next) && !ids.empty();
  if (retSignalFlags && more) *retSignalFlags = SIGNAL_MORE_TO_DO;
  if (retNumEntriesSkipped) *retNumEntriesSkipped = skipped;
  if (retNumEntriesReturned) *retNumEntriesReturned = static_cast<DWORD>(ids.size());
  // Without the note id mask the position and counts are still delivered, but no buffer is made.
  if (!ids.empty() && rethBuffer && (returnMask & READ_MASK_NOTEID)) {
    HANDLE h;
    STATUS s = OSMemAlloc(kMemType, static_cast<DWORD>(4 * ids.size()), &h);
    if (s != NOERROR) return s;
    std::memcpy(OSLockObject(h), ids.data(), 4 * ids.size());
    OSUnlockObject(h);
    *rethBuffer = h;
    if (retBufferLength) *retBufferLength = static_cast<WORD>(4 * ids.size());
  }
  return NOERROR;
}

STATUS ZCXFindByName(HANDLE collection, const char* name, WORD, COLLECTIONPOSITION* retPos,
                     DWORD* retNumMatches) {
  auto c = GetCollection(collection);
  if (!c) return ERR_ZDB_BAD_HANDLE;
  if (!name) return ERR_ZDB_BAD_ARG;
  if (retNumMatches) *retNumMatches = 0;
  // The whole key has to match, not just a prefix. After a miss, the key from an earlier search
  // stays in force.
  auto [first, last] = KeyRange(*c, Trim(name));
  if (first == last) return ERR_ZDB_NOT_FOUND;
  c->foundKey = c->entries[first].key;
  c->haveFoundKey = true;
  if (retPos) {
    *retPos = COLLECTIONPOSITION{};
    // Positions are 1-based, so index 0 becomes 1. Reading on from here with NAVIGATE_CURRENT as
    // the skip navigator includes this first match.
    retPos->Tumbler[0] = static_cast<DWORD>(first + 1);
  }
  if (retNumMatches) *retNumMatches = static_cast<DWORD>(last - first);
  return NOERROR;
}

// --- NAMELookup ---------------------------------------------------------------------
// Block: DWORD match count; per match: DWORD note id, WORD item count, then
// per item: WORD type (0: absent), DWORD length, the value without its type word.

STATUS NAMELookup(HANDLE addressBook, const char* viewName, const char* name, WORD numItems,
                  const char* const* items, HANDLE* rethLookup) {
  // The view is computed anew on each call, so the cost grows with the whole database, not with
  // the matches. A name without matches is no error: the block then holds just a zero count.
  if (!rethLookup || !viewName || !name || (numItems && !items)) return ERR_ZDB_BAD_ARG;
  *rethLookup = NULLHANDLE;
  HANDLE db = addressBook;
  bool opened = false;
  if (!db) {
    STATUS s = ZDBDbOpen("names.zdb", &db);
    if (s != NOERROR) return s;
    opened = true;
  }
  // Closes the database on each return path, but only if it was opened here; a handle passed in
  // stays open.
  struct Closer {
    HANDLE db;
    bool on;
    ~Closer() { if (on) ZDBDbClose(db); }
  } closer{db, opened};
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  NOTEID viewId = 0;
  STATUS s = FindDesign(d->db, viewName, NOTE_CLASS_VIEW, &viewId);
  if (s != NOERROR) return s;
  Collection c;
  s = BuildCollection(d->db, d->db, viewId, &c);
  if (s != NOERROR) return s;
  auto [first, last] = KeyRange(c, Trim(name));
  // Room for the match count, filled in after the loop because notes that fail to load are left
  // out.
  std::vector<BYTE> out(4);
  DWORD matches = 0;
  std::vector<NOTEID> seen;
  for (std::size_t i = first; i < last; ++i) {
    NOTEID id = c.entries[i].id;
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    Note n;
    if (LoadNote(d->db, id, n) != NOERROR) continue;
    // Kept as an offset, not a pointer, because each resize may move the buffer.
    std::size_t at = out.size();
    out.resize(at + 6);
    PutD(out.data() + at, id);
    PutW(out.data() + at + 4, numItems);
    for (WORD k = 0; k < numItems; ++k) {
      Item* it = items[k] ? n.Find(items[k]) : nullptr;
      // The stored size includes the type word, which is written separately. A text item "Bob" has
      // size 5 and length 3, so its record takes 6 + 3 = 9 bytes. An absent item still gets its
      // 6-byte head, which keeps item indexes in line with the caller's list.
      DWORD len = it ? it->Size() - 2 : 0;
      at = out.size();
      out.resize(at + 6 + len);
      PutW(out.data() + at, it ? it->Type() : 0);
      PutD(out.data() + at + 2, len);
      if (len) std::memcpy(out.data() + at + 6, it->Data() + 2, len);
    }
    ++matches;
  }
  PutD(out.data(), matches);
  HANDLE h;
  s = OSMemAlloc(kMemType, static_cast<DWORD>(out.size()), &h);
  if (s != NOERROR) return s;
  std::memcpy(OSLockObject(h), out.data(), out.size());
  OSUnlockObject(h);
  *rethLookup = h;
  return NOERROR;
}

// Takes the address of the locked block, not its handle; so do the functions below.
DWORD NAMEGetMatchCount(const void* lookup) {
  return lookup ? GetD(static_cast<const BYTE*>(lookup)) : 0;
}

namespace {

// Start of match `match` in a look-up block, null past the end.
const BYTE* MatchAt(const void* lookup, DWORD match) {
  // Matches vary in length and the block has no index, so the ones before are stepped over item by
  // item. The stored lengths are followed without a bounds check: the block must be one NAMELookup
  // wrote.
  const BYTE* p = static_cast<const BYTE*>(lookup);
  if (!p || match >= GetD(p)) return nullptr;
  p += 4;
  for (DWORD m = 0; m < match; ++m) {
    WORD count = GetW(p + 4);
    p += 6;
    for (WORD k = 0; k < count; ++k) p += 6 + GetD(p + 2);
  }
  return p;
}

}  // namespace

// The returned data points into the block and is valid only while that stays locked. Type 0 marks
// an item the note did not have, which is told apart from an index out of range.
STATUS NAMEGetItem(const void* lookup, DWORD match, WORD itemIndex, WORD* retType, const void** retData,
                   WORD* retLen) {
  const BYTE* p = MatchAt(lookup, match);
  if (!p) return ERR_ZDB_BAD_ARG;
  WORD count = GetW(p + 4);
  if (itemIndex >= count) return ERR_ZDB_BAD_ARG;
  p += 6;
  for (WORD k = 0; k < itemIndex; ++k) p += 6 + GetD(p + 2);
  WORD type = GetW(p);
  if (!type) return ERR_ZDB_ITEM_NOT_FOUND;
  if (retType) *retType = type;
  if (retData) *retData = p + 6;
  // The block stores a DWORD length, so a longer value is reported as 65535 bytes.
  if (retLen) *retLen = static_cast<WORD>(std::min<DWORD>(GetD(p + 2), 0xFFFF));
  return NOERROR;
}

namespace {

// Same list layout as in TextValues, but without the type word, so the offsets are 2 lower: "ab"
// and "c" start at 6 and 8. The views point into the block and copy nothing.
std::vector<std::string_view> LookupEntries(const void* lookup, DWORD match, WORD itemIndex) {
  std::vector<std::string_view> out;
  WORD type, len;
  const void* data;
  if (NAMEGetItem(lookup, match, itemIndex, &type, &data, &len) != NOERROR) return out;
  const BYTE* p = static_cast<const BYTE*>(data);
  if (type == TYPE_TEXT) {
    out.emplace_back(reinterpret_cast<const char*>(p), len);
  } else if (type == TYPE_TEXT_LIST && len >= 2) {
    WORD count = GetW(p);
    if (len < 2u + 2u * count) return out;
    DWORD at = 2u + 2u * count;
    for (WORD i = 0; i < count; ++i) {
      WORD l = GetW(p + 2 + 2 * i);
      if (at + l > len) break;
      out.emplace_back(reinterpret_cast<const char*>(p + at), l);
      at += l;
    }
  }
  return out;
}

}  // namespace

// Returns the length copied, cutting the text to fit its terminating zero: "Robert" in a buffer of
// 4 gives "Rob" and 3. A result of 0 can mean an empty text as well as a missing one.
WORD NAMEGetTextItem(const void* lookup, DWORD match, WORD itemIndex, WORD entry, char* buffer, WORD bufferSize) {
  if (buffer && bufferSize) buffer[0] = 0;
  if (!buffer || bufferSize == 0) return 0;
  WORD type, len;
  const void* data;
  if (NAMEGetItem(lookup, match, itemIndex, &type, &data, &len) != NOERROR) return 0;
  std::string text;
  // A number has only entry 0; higher entries fall to the branch below, where LookupEntries yields
  // nothing for a number.
  if (type == TYPE_NUMBER && len >= 8 && entry == 0) {
    double d;
    std::memcpy(&d, data, 8);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    text = buf;
  } else {
    auto entries = LookupEntries(lookup, match, itemIndex);
    if (entry >= entries.size()) return 0;
    text = std::string(entries[entry]);
  }
  std::size_t n = std::min<std::size_t>(text.size(), bufferSize - 1u);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<WORD>(n);
}

// An absent item has 0 entries, and a present one that is no text list counts as 1 whatever its
// type.
WORD NAMEGetItemEntries(const void* lookup, DWORD match, WORD itemIndex) {
  WORD type, len;
  const void* data;
  if (NAMEGetItem(lookup, match, itemIndex, &type, &data, &len) != NOERROR) return 0;
  if (type == TYPE_TEXT_LIST) return static_cast<WORD>(LookupEntries(lookup, match, itemIndex).size());
  return 1;
}

// Gives 0 for a null block and for a match past the end.
NOTEID NAMEGetNoteID(const void* lookup, DWORD match) {
  const BYTE* p = MatchAt(lookup, match);
  return p ? GetD(p) : 0;
}
