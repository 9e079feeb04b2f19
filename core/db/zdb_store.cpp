// Notes as stored rows: item serialisation, loading a note, writing a note
// (new id, replacement by originator id, modified times, sequence number,
// the indexed summary value WQMsgStatus) and the ownership of the objects
// that "$FILE" items refer to.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "zdb_internal.h"

namespace zdb {

// --- items and notes in memory ----------------------------------------------------

SpillFile::~SpillFile() {
  if (fd >= 0) ::close(fd);
}

namespace {

bool PreadAll(int fd, void* out, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<BYTE*>(out);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool PwriteAll(int fd, const void* data, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<const BYTE*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

// An unlinked file for spilled values in the directory of the note's
// database (beside the data it will be saved into), else in the temporary
// directory; -1 when none can be made.
int OpenSpillFile(const std::string& dbPath) {
  std::string dirs[2];
  const std::size_t slash = dbPath.rfind('/');
  if (slash != std::string::npos) dirs[0] = dbPath.substr(0, slash ? slash : 1);
  const char* tmp = std::getenv("TMPDIR");
  dirs[1] = tmp && *tmp ? tmp : "/tmp";
  for (const std::string& d : dirs) {
    if (d.empty()) continue;
    int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name(d);
    name.append("/.zdbspill.XXXXXX");
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::unlink(name.c_str());
      return fd;
    }
  }
  return -1;
}

}  // namespace

// --- items and notes in memory ----------------------------------------------------

Item::~Item() {
  if (block) {
    ForgetItemBlock(block);
    OSMemFree(block);
  }
}

const BYTE* Item::Data() const {
  if (block) return static_cast<const BYTE*>(OSLockObject(block));
  if (spill) {
    // Asked for whole: the value comes back into memory for good.  A
    // value that cannot be read back is zeros here, and its note is not
    // saved (see StoreNote).
    value.resize(spillLen);
    if (!PreadAll(spill->fd, value.data(), spillLen, spillAt)) {
      std::fill(value.begin(), value.end(), BYTE{0});
      unreadable = true;
    }
    spill.reset();
  }
  return value.data();
}

DWORD Item::Size() const {
  if (block) return blockLen;
  return spill ? spillLen : static_cast<DWORD>(value.size());
}

WORD Item::Type() const {
  if (!block && spill) return spillType;
  const BYTE* p = Data();
  return Size() >= 2 && p ? GetW(p) : 0;
}

bool Item::ReadValue(std::uint64_t at, void* out, std::size_t len) const {
  if (at > Size() || len > Size() - at) return false;
  if (!block && spill) return PreadAll(spill->fd, out, len, spillAt + at);
  if (len) std::memcpy(out, Data() + at, len);
  return true;
}

STATUS Item::ValueBlock(BLOCKID* bid) {
  if (!block) {
    Data();   // a spilled value into memory first
    HANDLE h = NULLHANDLE;
    STATUS s = OSMemAlloc(kMemType, std::max<DWORD>(static_cast<DWORD>(value.size()), 1), &h);
    if (s != NOERROR) return s;
    BYTE* p = static_cast<BYTE*>(OSLockObject(h));
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    OSUnlockObject(h);
    block = h;
    blockLen = static_cast<DWORD>(value.size());
    std::vector<BYTE>().swap(value);
  }
  if (bid) *bid = BLOCKID{block, 0};
  return NOERROR;
}

Item* Note::Find(std::string_view name, bool summaryOnly) const {
  for (auto& it : items)
    if (IEqual(it->name, name) && (!summaryOnly || (it->flags & ITEM_SUMMARY))) return it.get();
  return nullptr;
}

Item* Note::FindSerial(WORD serial) const {
  for (auto& it : items)
    if (it->serial == serial) return it.get();
  return nullptr;
}

Item* Note::NewItem(std::string_view name, WORD flags) {
  auto it = std::make_unique<Item>();
  it->name.assign(name);
  it->flags = flags;
  it->serial = nextSerial++;
  if (nextSerial == 0) nextSerial = 1;
  items.push_back(std::move(it));
  return items.back().get();
}

bool Note::WouldSpill(WORD type, DWORD len) const {
  // "$FILE" values stay in memory: the store patches their object ids.
  return type != TYPE_OBJECT && len >= kSpillItemMin && appended + len > kSpillAfter;
}

bool Note::SpillWrite(const void* p, std::size_t n, std::uint64_t* at) {
  if (!spill) {
    const int fd = OpenSpillFile(objectDbPath);
    if (fd < 0) return false;
    spill = std::make_shared<SpillFile>();
    spill->fd = fd;
  }
  if (!PwriteAll(spill->fd, p, n, spill->end)) return false;
  *at = spill->end;
  spill->end += n;
  return true;
}

Item* Note::AppendSpilled(std::string_view name, WORD flags, WORD type, std::uint64_t at, DWORD size) {
  Item* it = NewItem(name, flags);
  it->spill = spill;
  it->spillAt = at;
  it->spillLen = size;
  it->spillType = type;
  appended += size - 2;
  return it;
}

Item* Note::AppendCopy(const Item& from) {
  if (!from.spill || from.block) return Append(from.name, from.flags, from.Type(), from.Data() + 2, from.Size() - 2);
  // The file's bytes never change once written: both items read them.
  Item* it = NewItem(from.name, from.flags);
  it->spill = from.spill;
  it->spillAt = from.spillAt;
  it->spillLen = from.spillLen;
  it->spillType = from.spillType;
  appended += from.spillLen - 2;
  return it;
}

Item* Note::Append(std::string_view name, WORD flags, WORD type, const void* data, DWORD len) {
  if (data && WouldSpill(type, len)) {
    BYTE word[2];
    PutW(word, type);
    std::uint64_t at = 0, rest = 0;
    // A file that cannot be written leaves the value in memory.
    if (SpillWrite(word, 2, &at) && SpillWrite(data, len, &rest)) return AppendSpilled(name, flags, type, at, 2 + len);
  }
  Item* it = NewItem(name, flags);
  it->value.resize(2 + static_cast<std::size_t>(len));
  PutW(it->value.data(), type);
  if (len && data) std::memcpy(it->value.data() + 2, data, len);
  appended += len;
  return it;
}

// --- serialisation ------------------------------------------------------------------

void PutOid(BYTE* p, const ORIGINATORID& oid) {
  PutD(p, oid.File.Innards[0]);
  PutD(p + 4, oid.File.Innards[1]);
  PutD(p + 8, oid.Note.Innards[0]);
  PutD(p + 12, oid.Note.Innards[1]);
  PutD(p + 16, oid.Sequence);
  PutD(p + 20, oid.SequenceTime.Innards[0]);
  PutD(p + 24, oid.SequenceTime.Innards[1]);
}

ORIGINATORID GetOid(const BYTE* p) {
  ORIGINATORID o;
  o.File.Innards[0] = GetD(p);
  o.File.Innards[1] = GetD(p + 4);
  o.Note.Innards[0] = GetD(p + 8);
  o.Note.Innards[1] = GetD(p + 12);
  o.Sequence = GetD(p + 16);
  o.SequenceTime.Innards[0] = GetD(p + 20);
  o.SequenceTime.Innards[1] = GetD(p + 24);
  return o;
}

namespace {

// An items blob up to this size is read and written in one piece; a larger
// one (a queued message's text, a long body) goes through SQLite's
// incremental blob calls in pieces, so that a note is never held a second
// time as its serialised form, nor a third time in SQLite's record.
inline constexpr std::size_t kWholeItemsMax = std::size_t{1} << 20;
// The window through which a large items blob is read or written.
inline constexpr std::size_t kItemsPiece = std::size_t{1} << 16;

// Bytes of an item's entry in the serialised form: its head, name and value.
std::size_t EntrySize(const Item& it) { return 8 + it.name.size() + it.Size(); }

// The head of an item's entry (8 bytes) and its name into p.
void PutEntryHead(BYTE* p, const Item& it) {
  PutW(p, static_cast<WORD>(it.name.size()));
  PutW(p + 2, it.flags);
  PutD(p + 4, it.Size());
  std::memcpy(p + 8, it.name.data(), it.name.size());
}

std::size_t SerializedSize(const Note& note, bool summaryOnly) {
  std::size_t size = 4;
  for (auto& it : note.items)
    if (!summaryOnly || (it->flags & ITEM_SUMMARY)) size += EntrySize(*it);
  return size;
}

// The serialised items, from memory or read in pieces from a stored
// note's items blob.
class ItemsSource {
 public:
  ItemsSource(const BYTE* p, std::size_t n) : mem_(p), size_(n) {}
  explicit ItemsSource(sqlite3_blob* blob)
      : blob_(blob), size_(static_cast<std::size_t>(sqlite3_blob_bytes(blob))) {}
  std::size_t Left() const { return size_ - pos_; }
  // The next n bytes into out; false when the blob ends or cannot be read.
  bool Read(void* out, std::size_t n) {
    if (n > Left()) return false;
    auto* o = static_cast<BYTE*>(out);
    if (mem_) {
      if (n) std::memcpy(o, mem_ + pos_, n);
      pos_ += n;
      return true;
    }
    while (n > 0) {
      if (winPos_ < win_.size()) {
        const std::size_t k = std::min(n, win_.size() - winPos_);
        std::memcpy(o, win_.data() + winPos_, k);
        winPos_ += k;
        pos_ += k;
        o += k;
        n -= k;
      } else if (n >= kItemsPiece) {
        // A large value goes straight into its place.
        if (!BlobRead(o, n, pos_)) return false;
        pos_ += n;
        n = 0;
      } else if (!Fill()) {
        return false;
      }
    }
    return true;
  }
  // Passes over n bytes.
  bool Skip(std::size_t n) {
    if (n > Left()) return false;
    if (mem_) {
      pos_ += n;
      return true;
    }
    const std::size_t inWindow = std::min(n, win_.size() - winPos_);
    winPos_ += inWindow;
    pos_ += n;
    if (inWindow < n) Drop();
    return true;
  }

 private:
  bool BlobRead(void* out, std::size_t n, std::size_t at) {
    return sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(at)) == SQLITE_OK;
  }
  bool Fill() {
    win_.resize(std::min(kItemsPiece, Left()));
    winPos_ = 0;
    return BlobRead(win_.data(), win_.size(), pos_);
  }
  void Drop() {
    win_.clear();
    winPos_ = 0;
  }
  const BYTE* mem_ = nullptr;
  sqlite3_blob* blob_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::vector<BYTE> win_;
  std::size_t winPos_ = 0;
};

// Appends an item whose len bytes of value come from src in pieces into
// the note's spill file, never whole into memory; a file that cannot be
// written leaves the value in memory (what was spilled is read back).
STATUS SpillValue(ItemsSource& src, Note& note, std::string_view name, WORD flags, WORD type, DWORD len) {
  BYTE word[2];
  PutW(word, type);
  std::uint64_t at = 0, ignored = 0;
  const bool spilling = note.SpillWrite(word, 2, &at);
  std::vector<BYTE> piece(std::min<std::size_t>(kItemsPiece, len));
  for (DWORD done = 0; spilling && done < len;) {
    const std::size_t k = std::min<std::size_t>(piece.size(), len - done);
    if (!src.Read(piece.data(), k)) return ERR_ZDB_CORRUPT;
    if (!note.SpillWrite(piece.data(), k, &ignored)) {
      Item* it = note.Append(name, flags, type, nullptr, len);
      BYTE* v = it->value.data() + 2;
      if (!PreadAll(note.spill->fd, v, done, at + 2)) return ERR_ZDB_IO;
      std::memcpy(v + done, piece.data(), k);
      return src.Read(v + done + k, len - done - k) ? NOERROR : ERR_ZDB_CORRUPT;
    }
    done += static_cast<DWORD>(k);
  }
  if (spilling) {
    note.AppendSpilled(name, flags, type, at, 2 + len);
    return NOERROR;
  }
  Item* it = note.Append(name, flags, type, nullptr, len);
  return src.Read(it->value.data() + 2, len) ? NOERROR : ERR_ZDB_CORRUPT;
}

// Reads the serialised items: into note when given, and the object ids of
// its "$FILE" values into objectIds when given (other values are then
// passed over unread).
STATUS ReadItems(ItemsSource& src, Note* note, std::set<DWORD>* objectIds) {
  BYTE head[8];
  if (!src.Read(head, 4)) return ERR_ZDB_CORRUPT;
  const DWORD count = GetD(head);
  std::string name;
  for (DWORD i = 0; i < count; ++i) {
    if (!src.Read(head, 8)) return ERR_ZDB_CORRUPT;
    const WORD nl = GetW(head);
    const WORD flags = GetW(head + 2);
    const DWORD vl = GetD(head + 4);
    if (src.Left() < nl || src.Left() - nl < vl || vl < 2) return ERR_ZDB_CORRUPT;
    name.resize(nl);
    BYTE type[2];
    if (!src.Read(name.data(), nl) || !src.Read(type, 2)) return ERR_ZDB_CORRUPT;
    if (note && note->WouldSpill(GetW(type), vl - 2)) {
      STATUS s = SpillValue(src, *note, name, flags, GetW(type), vl - 2);
      if (s != NOERROR) return s;
    } else if (note) {
      Item* it = note->Append(name, flags, GetW(type), nullptr, vl - 2);
      if (!src.Read(it->value.data() + 2, vl - 2)) return ERR_ZDB_CORRUPT;
      if (objectIds && it->Type() == TYPE_OBJECT && it->Size() >= 10) objectIds->insert(GetD(it->Data() + 6));
    } else if (objectIds && GetW(type) == TYPE_OBJECT && vl >= 10) {
      BYTE fixed[8];
      if (!src.Read(fixed, 8) || !src.Skip(vl - 10)) return ERR_ZDB_CORRUPT;
      objectIds->insert(GetD(fixed + 4));
    } else if (!src.Skip(vl - 2)) {
      return ERR_ZDB_CORRUPT;
    }
  }
  return NOERROR;
}

// Reads the items of stored note id: from the items value of q's row
// (column col) when the query gave it, else in pieces from the stored
// blob.  Into note and objectIds as ReadItems.
STATUS ReadStoredItems(sqlite3* db, NOTEID id, Stmt& q, int col, Note* note, std::set<DWORD>* objectIds) {
  if (!q.IsNull(col)) {
    ItemsSource src(q.Blob(col), q.Bytes(col));
    return ReadItems(src, note, objectIds);
  }
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "notes", "items", id, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return SqlStatus(sqlite3_errcode(db));
  }
  ItemsSource src(blob);
  STATUS s = ReadItems(src, note, objectIds);
  sqlite3_blob_close(blob);
  return s;
}

// Writes the items of note into the items blob of stored note id, which
// holds zeros of their serialised size already, through a window of
// kItemsPiece bytes.
class ItemsSink {
 public:
  explicit ItemsSink(sqlite3_blob* blob) : blob_(blob) { win_.reserve(kItemsPiece); }
  bool Write(const void* p, std::size_t n) {
    auto* b = static_cast<const BYTE*>(p);
    if (win_.size() + n > kItemsPiece && !Flush()) return false;
    if (n >= kItemsPiece) {
      if (sqlite3_blob_write(blob_, b, static_cast<int>(n), static_cast<int>(pos_)) != SQLITE_OK) return false;
      pos_ += n;
      return true;
    }
    win_.insert(win_.end(), b, b + n);
    return true;
  }
  bool Flush() {
    if (win_.empty()) return true;
    if (sqlite3_blob_write(blob_, win_.data(), static_cast<int>(win_.size()), static_cast<int>(pos_)) != SQLITE_OK)
      return false;
    pos_ += win_.size();
    win_.clear();
    return true;
  }
  std::size_t Written() const { return pos_; }

 private:
  sqlite3_blob* blob_;
  std::size_t pos_ = 0;
  std::vector<BYTE> win_;
};

STATUS WriteItemsInPieces(sqlite3* db, NOTEID id, const Note& note, std::size_t size) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "notes", "items", id, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return SqlStatus(sqlite3_errcode(db));
  }
  ItemsSink sink(blob);
  BYTE head[8 + 0xFFFF];
  PutD(head, static_cast<DWORD>(note.items.size()));
  bool ok = sink.Write(head, 4);
  std::vector<BYTE> piece;
  for (auto it = note.items.begin(); ok && it != note.items.end(); ++it) {
    const Item& item = **it;
    PutEntryHead(head, item);
    ok = sink.Write(head, 8 + item.name.size());
    if (!item.spill || item.block) {
      ok = ok && sink.Write(item.Data(), item.Size());
      continue;
    }
    // A spilled value goes from its file to the blob in pieces.
    piece.resize(kItemsPiece);
    for (std::size_t at = 0; ok && at < item.Size(); at += piece.size()) {
      const std::size_t k = std::min<std::size_t>(piece.size(), item.Size() - at);
      ok = item.ReadValue(at, piece.data(), k) && sink.Write(piece.data(), k);
    }
  }
  ok = ok && sink.Flush() && sink.Written() == size;
  const int rc = sqlite3_blob_close(blob);
  if (!ok) return ERR_ZDB_IO;
  return rc == SQLITE_OK ? NOERROR : SqlStatus(rc);
}

}  // namespace

std::vector<BYTE> SerializeItems(const Note& note, bool summaryOnly) {
  // Sized once: a large note is never copied by the vector's growth.
  std::vector<BYTE> out(SerializedSize(note, summaryOnly));
  DWORD count = 0;
  std::size_t at = 4;
  for (auto& it : note.items) {
    if (summaryOnly && !(it->flags & ITEM_SUMMARY)) continue;
    PutEntryHead(out.data() + at, *it);
    at += 8 + it->name.size();
    if (it->Size()) std::memcpy(out.data() + at, it->Data(), it->Size());
    at += it->Size();
    ++count;
  }
  PutD(out.data(), count);
  return out;
}

STATUS DeserializeItems(const BYTE* p, std::size_t n, Note& note) {
  ItemsSource src(p, n);
  return ReadItems(src, &note, nullptr);
}

// --- objects referred to by "$FILE" items ----------------------------------------------

namespace {

std::set<DWORD> ObjectIds(const Note& note) {
  std::set<DWORD> ids;
  for (auto& it : note.items) {
    if (it->Type() != TYPE_OBJECT || it->Size() < 10) continue;
    ids.insert(GetD(it->Data() + 6));
  }
  return ids;
}

}  // namespace

STATUS CopyNoteObjects(sqlite3* db, const std::string& fromPath, Note& note) {
  sqlite3* from = nullptr;
  bool own = false;
  std::string here = sqlite3_db_filename(db, "main") ? sqlite3_db_filename(db, "main") : "";
  if (fromPath == here) {
    from = db;
  } else {
    STATUS s = note.untrustedObjects ? OpenUntrustedConnection(fromPath, &from)
                                     : OpenConnection(fromPath, false, &from);
    if (s != NOERROR) return s;
    own = true;
  }
  STATUS result = NOERROR;
  for (auto& it : note.items) {
    if (it->Type() != TYPE_OBJECT || it->Size() < 10) continue;
    DWORD oldId = GetD(it->Data() + 6);
    Stmt get(from, "SELECT class, privileges, data FROM objects WHERE id = ?");
    get.Bind(1, oldId);
    if (!get.ok() || get.Step() != SQLITE_ROW) {
      result = ERR_ZDB_NO_OBJECT;
      break;
    }
    Stmt put(db, "INSERT INTO objects(class, privileges, data) VALUES(?, ?, ?)");
    if (!put.ok()) {
      result = SqlStatus(sqlite3_errcode(db));
      break;
    }
    put.Bind(1, get.Int(0));
    put.Bind(2, get.Int(1));
    put.BindBlob(3, get.Blob(2), get.Bytes(2));
    if (int rc = put.Step(); rc != SQLITE_DONE) {
      result = SqlStatus(rc);
      break;
    }
    DWORD newId = static_cast<DWORD>(sqlite3_last_insert_rowid(db));
    if (it->block) {
      BYTE* p = static_cast<BYTE*>(OSLockObject(it->block));
      PutD(p + 6, newId);
      OSUnlockObject(it->block);
    } else {
      PutD(it->value.data() + 6, newId);
    }
  }
  if (own) CloseConnection(from);
  return result;
}

// --- load and store -----------------------------------------------------------------------

STATUS LoadNote(sqlite3* db, NOTEID id, Note& note) {
  Stmt q(db,
         "SELECT class, deleted, oid, modified, added, CASE WHEN length(items) <= ?2 THEN items END"
         " FROM notes WHERE id = ?1",
         Stmt::kKept);
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  q.Bind(1, id);
  q.Bind(2, static_cast<std::int64_t>(kWholeItemsMax));
  int rc = q.Step();
  if (rc == SQLITE_DONE) return ERR_ZDB_INVALID_NOTE;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (q.Int(1)) return ERR_ZDB_NOTE_DELETED;
  if (q.Bytes(2) != 28) return ERR_ZDB_CORRUPT;
  note.id = id;
  note.noteClass = static_cast<WORD>(q.Int(0));
  note.oid = GetOid(q.Blob(2));
  note.modified = CountToTime(q.Int(3));
  note.added = CountToTime(q.Int(4));
  note.items.clear();
  return ReadStoredItems(db, id, q, 5, &note, nullptr);
}

namespace {

std::int64_t UnidPart(const TIMEDATE& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.Innards[1]) << 32) | t.Innards[0]);
}

// Id of the live or deleted note with this universal id, 0 when none.
NOTEID FindByUnid(sqlite3* db, const ORIGINATORID& oid) {
  Stmt q(db, "SELECT id FROM notes WHERE unid_note = ? AND unid_file = ? ORDER BY deleted, id LIMIT 1", Stmt::kKept);
  if (!q.ok()) return 0;
  q.Bind(1, UnidPart(oid.Note));
  q.Bind(2, UnidPart(oid.File));
  return q.Step() == SQLITE_ROW ? static_cast<NOTEID>(q.Int(0)) : 0;
}

}  // namespace

STATUS StoreNote(sqlite3* db, Note& note) {
  // A spilled value that could not be read back is never saved as zeros.
  for (auto& it : note.items)
    if (it->unreadable) return ERR_ZDB_IO;
  NOTEID target = note.id;
  bool isNew = false;
  if (target == ZDB_NOTEID_ADD_OR_REPLACE) {
    target = FindByUnid(db, note.oid);
    isNew = target == 0;
  } else if (target == 0) {
    isNew = true;
  } else if (target == ZDB_NOTEID_INFO) {
    return ERR_ZDB_INVALID_NOTE;
  }
  if (note.noteClass == NOTE_CLASS_ICON && isNew) {
    // One information note per database: a new one replaces the old.
    Stmt q(db, "SELECT id FROM notes WHERE class = ? AND deleted = 0 ORDER BY id LIMIT 1");
    q.Bind(1, NOTE_CLASS_ICON);
    if (q.ok() && q.Step() == SQLITE_ROW) {
      target = static_cast<NOTEID>(q.Int(0));
      isNew = false;
    }
  }
  std::set<DWORD> oldObjects;
  std::int64_t added = 0;
  // An update that keeps the stored note's class, universal id and live
  // state sets only the columns that change: SQLite rewrites the entry of
  // every index with a column it sets, the universal-id index's too.
  bool sameKeys = false;
  if (!isNew) {
    Stmt q(db,
           "SELECT deleted, added, class, unid_file, unid_note,"
           " CASE WHEN length(items) <= ?2 THEN items END FROM notes WHERE id = ?1",
           Stmt::kKept);
    if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
    q.Bind(1, target);
    q.Bind(2, static_cast<std::int64_t>(kWholeItemsMax));
    int rc = q.Step();
    if (rc == SQLITE_DONE) return ERR_ZDB_INVALID_NOTE;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    bool wasDeleted = q.Int(0) != 0;
    added = q.Int(1);
    if (wasDeleted && note.id != ZDB_NOTEID_ADD_OR_REPLACE) return ERR_ZDB_NOTE_DELETED;
    sameKeys = !wasDeleted && q.Int(2) == note.noteClass && q.Int(3) == UnidPart(note.oid.File) &&
               q.Int(4) == UnidPart(note.oid.Note);
    // Only the old "$FILE" values are read: the rest of a large old
    // version is passed over.
    if (ReadStoredItems(db, target, q, 5, nullptr, &oldObjects) != NOERROR) oldObjects.clear();
  }

  // Objects of another database (or shared with the note this one was
  // copied from) are copied so that every note owns its objects.
  std::string here = sqlite3_db_filename(db, "main") ? sqlite3_db_filename(db, "main") : "";
  std::set<DWORD> newObjects = ObjectIds(note);
  if (!newObjects.empty()) {
    std::string from = note.objectDbPath.empty() ? here : note.objectDbPath;
    if (from != here || (isNew && !note.freshObjects)) {
      STATUS s = CopyNoteObjects(db, from, note);
      if (s != NOERROR) return s;
      newObjects = ObjectIds(note);
    }
  }

  std::int64_t modified = 0;
  STATUS s = NextTimeCount(db, "last_write", &modified);
  if (s == NOERROR)
    s = MetaSetInt(db, note.noteClass == NOTE_CLASS_DOCUMENT ? "data_modified" : "nondata_modified",
                   modified);
  if (s != NOERROR) return s;
  if (isNew) added = modified;

  ORIGINATORID oid = note.oid;
  oid.Sequence += 1;
  oid.SequenceTime = CountToTime(modified);
  BYTE oidBytes[28];
  PutOid(oidBytes, oid);

  Item* status = note.Find("WQMsgStatus", true);
  bool hasStatus = status && status->Type() == TYPE_NUMBER && status->Size() >= 10;
  double statusValue = 0;
  if (hasStatus) std::memcpy(&statusValue, status->Data() + 2, sizeof statusValue);

  std::vector<BYTE> summary = SerializeItems(note, true);
  const std::size_t itemsSize = SerializedSize(note, false);
  const bool inPieces = itemsSize > kWholeItemsMax;
  std::vector<BYTE> items;
  if (!inPieces) items = SerializeItems(note, false);

  // The statements number their values alike; a value a statement does not
  // use is bound all the same.
  const char* sql =
      isNew ? "INSERT INTO notes(class, deleted, oid, unid_file, unid_note, modified, added,"
              " wqstatus, summary, items) VALUES(?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
      : sameKeys ? "UPDATE notes SET oid = ?2, modified = ?5, wqstatus = ?7, summary = ?8, items = ?9 WHERE id = ?10"
                 : "UPDATE notes SET class = ?1, deleted = 0, oid = ?2, unid_file = ?3, unid_note = ?4,"
                   " modified = ?5, added = ?6, wqstatus = ?7, summary = ?8, items = ?9 WHERE id = ?10";
  Stmt w(db, sql, Stmt::kKept);
  if (!w.ok()) return SqlStatus(sqlite3_errcode(db));
  w.Bind(1, note.noteClass);
  w.BindBlob(2, oidBytes, sizeof oidBytes);
  w.Bind(3, UnidPart(oid.File));
  w.Bind(4, UnidPart(oid.Note));
  w.Bind(5, modified);
  w.Bind(6, added);
  if (hasStatus)
    w.BindDouble(7, statusValue);
  else
    w.BindNull(7);
  w.BindBlob(8, summary.data(), summary.size());
  // A large items value is stored as zeros of its size (the last column,
  // which SQLite then does not build in memory) and written in pieces.
  if (inPieces)
    sqlite3_bind_zeroblob64(w.get(), 9, itemsSize);
  else
    w.BindBlob(9, items.data(), items.size());
  if (!isNew) w.Bind(10, target);
  int rc = w.Step();
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  if (isNew) target = static_cast<NOTEID>(sqlite3_last_insert_rowid(db));
  if (inPieces) {
    STATUS ws = WriteItemsInPieces(db, target, note, itemsSize);
    if (ws != NOERROR) return ws;
  }

  for (DWORD id : oldObjects) {
    if (newObjects.count(id)) continue;
    Stmt d(db, "DELETE FROM objects WHERE id = ?");
    if (!d.ok()) return SqlStatus(sqlite3_errcode(db));
    d.Bind(1, id);
    if (int r = d.Step(); r != SQLITE_DONE) return SqlStatus(r);
  }

  // Only now, with every write done, does the in-memory note change; the
  // caller still rolls back on a failed commit, see ZDBNoteUpdate.
  note.id = target;
  note.oid = oid;
  note.modified = CountToTime(modified);
  note.added = CountToTime(added);
  note.objectDbPath = here;
  note.freshObjects = false;
  note.untrustedObjects = false;
  return NOERROR;
}

}  // namespace zdb
