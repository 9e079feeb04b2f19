// Objects (byte arrays stored by id) and file attachments: allocate, write,
// read and free objects; attach a file as a "$FILE" item; extract an
// attachment into a file, plain or in MacBinary II form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ods.h"
#include "oscrc.h"
#include "timedate.h"
#include "zdb_internal.h"

using namespace zdb;

// Keeps attachment bytes as rows of the objects table, while the note carries an item that names
// the row by id. Attaching opens the input files, allocates an object of their total size, copies
// them in by pieces and appends the item; extracting parses the item with ZDBFileInfoRead, reads
// the object and writes the output file. Both go through OpenObjectDb, since a note's objects may
// live in another database than the one its handle names. Object writes run in their own
// transactions, apart from the update that stores the note.
static_assert(ZDB_FILE_FIXED_LEN == sizeof(WORD) + sizeof(FILEOBJECT), "type word, then the file object");

namespace {

// A connection to the database that holds a note's objects.
struct ObjectDb {
  sqlite3* db = nullptr;
  // True when the connection was opened for this use and the destructor must close it; false when
  // it is borrowed from an open database handle.
  bool own = false;
  ~ObjectDb() {
    if (own && db) CloseConnection(db);
  }
};

STATUS OpenObjectDb(const Note& n, ObjectDb* out) {
  auto d = GetDb(n.db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  // An empty path or the path of the note's own database borrows the connection that is already
  // open.
  if (n.objectDbPath.empty() || n.objectDbPath == d->path) {
    out->db = d->db;
    return NOERROR;
  }
  // Set before opening, so that a connection left behind by a failed open is closed too.
  out->own = true;
  return n.untrustedObjects ? OpenUntrustedConnection(n.objectDbPath, &out->db)
                            : OpenConnection(n.objectDbPath, false, &out->db);
}

STATUS AllocObject(sqlite3* db, DWORD size, WORD objClass, WORD privileges, DWORD* id) {
  WriteTxn txn(db);
  if (txn.status() != NOERROR) return txn.status();
  // zeroblob gives the object its final length now, because SQLite's incremental blob writes can
  // change bytes but not the size.
  Stmt q(db, "INSERT INTO objects(class, privileges, data) VALUES(?, ?, zeroblob(?))");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  q.Bind(1, objClass);
  q.Bind(2, privileges);
  q.Bind(3, size);
  if (int rc = q.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
  *id = static_cast<DWORD>(sqlite3_last_insert_rowid(db));
  return txn.Commit();
}

STATUS FreeObject(sqlite3* db, DWORD id) {
  WriteTxn txn(db);
  if (txn.status() != NOERROR) return txn.status();
  Stmt q(db, "DELETE FROM objects WHERE id = ?");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(db));
  q.Bind(1, id);
  if (int rc = q.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
  // Deleting no row is a success to SQLite, so the change count tells whether the object existed.
  if (sqlite3_changes(db) == 0) return ERR_ZDB_NO_OBJECT;
  return txn.Commit();
}

STATUS WriteObjectBytes(sqlite3* db, DWORD id, const void* p, DWORD offset, DWORD length) {
  WriteTxn txn(db);
  if (txn.status() != NOERROR) return txn.status();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "objects", "data", id, 1, &blob) != SQLITE_OK) {
    // Closing after a failed open is harmless, since SQLite ignores a null blob handle.
    sqlite3_blob_close(blob);
    return ERR_ZDB_NO_OBJECT;
  }
  int size = sqlite3_blob_bytes(blob);
  STATUS s = NOERROR;
  // Added in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and pass the
  // check.
  if (static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size))
    s = ERR_ZDB_BAD_ARG;
  else if (length && sqlite3_blob_write(blob, p, static_cast<int>(length), static_cast<int>(offset)) != SQLITE_OK)
    s = ERR_ZDB_IO;
  // Closed before the commit, so that no blob handle is open across it.
  sqlite3_blob_close(blob);
  return s != NOERROR ? s : txn.Commit();
}

// Reads from offset and cuts length at the end of the object; the defaults read it whole. In an
// object of 100 bytes, offset 90 with length 50 gives 10 bytes, offset 100 gives none and offset
// 101 is ERR_ZDB_BAD_ARG.
STATUS ReadObjectBytes(sqlite3* db, DWORD id, std::vector<BYTE>* out, DWORD offset = 0, DWORD length = 0xFFFFFFFF) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "objects", "data", id, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return ERR_ZDB_NO_OBJECT;
  }
  DWORD size = static_cast<DWORD>(sqlite3_blob_bytes(blob));
  STATUS s = NOERROR;
  if (offset > size) {
    s = ERR_ZDB_BAD_ARG;
  } else {
    length = std::min(length, size - offset);
    out->resize(length);
    if (length && sqlite3_blob_read(blob, out->data(), static_cast<int>(length), static_cast<int>(offset)) != SQLITE_OK)
      s = ERR_ZDB_IO;
  }
  sqlite3_blob_close(blob);
  return s;
}

// Innards[1] takes the day number and Innards[0] the hundredths of a second since midnight. For
// 90061 seconds that is one day after 1970-01-01 and 3661 * 100 = 366100.
TIMEDATE FromUnix(time_t secs) {
  TIMEDATE t;
  t.Innards[1] = JULIAN_1970_01_01 + static_cast<DWORD>(secs / 86400);
  t.Innards[0] = static_cast<DWORD>(secs % 86400) * 100;
  return t;
}

// Seconds since 1904-01-01 (the Macintosh epoch) of a TIMEDATE.
DWORD MacSeconds(const TIMEDATE& t) {
  // 24107 days lie between 1904-01-01 and 1970-01-01, and 24107 * 86400 is the 2082844800 added
  // below. Earlier dates and a missing date give 0.
  if (t.Innards[1] < JULIAN_1970_01_01 - 24107 || t.Innards[1] == TIMEDATE_NO_DATE) return 0;
  std::int64_t unix = (static_cast<std::int64_t>(t.Innards[1]) - JULIAN_1970_01_01) * 86400 + t.Innards[0] / 100;
  return static_cast<DWORD>(unix + 2082844800LL);
}

// Stores the high byte first whatever the host's order, as MacBinary headers need: 0x01020304
// becomes 01 02 03 04.
void PutBE32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// write may take fewer bytes than asked or be interrupted by a signal, so it is repeated until n
// bytes are out.
STATUS WriteAll(int fd, const BYTE* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return ERR_ZDB_FILE;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return NOERROR;
}

}  // namespace

STATUS ZDBFileInfoRead(const void* value, DWORD valueLen, ZDBFILEINFO* info) {
  if (!value || !info) return ERR_ZDB_BAD_ARG;
  const BYTE* p = static_cast<const BYTE*>(value);
  // The length is tested first, so GetW does not read past a short value. It also keeps the
  // subtractions below from going under zero.
  if (valueLen < ZDB_FILE_FIXED_LEN || GetW(p) != TYPE_OBJECT) return ERR_ZDB_WRONG_TYPE;
  *info = ZDBFILEINFO{};
  void* canonical = const_cast<BYTE*>(p + 2);
  // The call gets its own pointer variable, which it may move; the offsets below count from p.
  ODSReadMemory(&canonical, ODS_FILEOBJECT, static_cast<FILEOBJECT*>(info), 1);
  if (valueLen - ZDB_FILE_FIXED_LEN < info->FileNameLength) return ERR_ZDB_CORRUPT;
  // Points into the caller's value and has no NUL of its own: use it with FileNameLength and while
  // value is alive.
  info->FileName = reinterpret_cast<const char*>(p + ZDB_FILE_FIXED_LEN);
  DWORD rest = valueLen - ZDB_FILE_FIXED_LEN - info->FileNameLength;
  // The 16 bytes after the name are creator, file type, data fork length and resource fork length,
  // 4 bytes each, as ZDBNoteAttachMacFile writes them. Without them HasMacInfo keeps its zero from
  // the reset above.
  if (info->HostType == HOST_MAC && rest >= 16) {
    const BYTE* m = p + ZDB_FILE_FIXED_LEN + info->FileNameLength;
    info->HasMacInfo = TRUE_;
    std::memcpy(info->Creator, m, 4);
    std::memcpy(info->FileType, m + 4, 4);
    info->DataForkLength = GetD(m + 8);
    info->ResourceForkLength = GetD(m + 12);
  }
  return NOERROR;
}

STATUS ZDBDbAllocObject(HANDLE db, DWORD size, WORD objClass, WORD privileges, DWORD* retObjectId) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!retObjectId) return ERR_ZDB_BAD_ARG;
  // Keeps sizes within a signed int, which the SQLite blob calls use for lengths and offsets.
  if (size > 0x7FFFFFF0u) return ERR_ZDB_TOO_BIG;
  return AllocObject(d->db, size, objClass, privileges, retObjectId);
}

// offset applies to the object alone; the bytes come from the start of the buffer. length is
// checked against the buffer here and against the object in WriteObjectBytes, which cannot make
// the object longer.
STATUS ZDBDbWriteObject(HANDLE db, DWORD objectId, HANDLE hBuffer, DWORD offset, DWORD length) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  const void* p = OSLockObject(hBuffer);
  DWORD size = 0;
  if (!p || OSMemGetSize(hBuffer, &size) != NOERROR) return ERR_ZDB_BAD_HANDLE;
  if (length > size) return ERR_ZDB_BAD_ARG;
  STATUS s = WriteObjectBytes(d->db, objectId, p, offset, length);
  OSUnlockObject(hBuffer);
  return s;
}

STATUS ZDBDbReadObject(HANDLE db, DWORD objectId, DWORD offset, DWORD length, HANDLE* rethBuffer) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!rethBuffer) return ERR_ZDB_BAD_ARG;
  *rethBuffer = NULLHANDLE;
  std::vector<BYTE> bytes;
  STATUS s = ReadObjectBytes(d->db, objectId, &bytes, offset, length);
  if (s != NOERROR) return s;
  HANDLE h;
  // An empty result still gets a block of 1 byte, so the block size does not tell that nothing was
  // read. The caller receives the block unlocked and owns it.
  s = OSMemAlloc(kMemType, std::max<DWORD>(static_cast<DWORD>(bytes.size()), 1), &h);
  if (s != NOERROR) return s;
  if (!bytes.empty()) std::memcpy(OSLockObject(h), bytes.data(), bytes.size());
  OSUnlockObject(h);
  *rethBuffer = h;
  return NOERROR;
}

STATUS ZDBDbGetObjectSize(HANDLE db, DWORD objectId, DWORD* retSize, WORD* retClass, WORD* retPrivileges) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  Stmt q(d->db, "SELECT length(data), class, privileges FROM objects WHERE id = ?");
  if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
  q.Bind(1, objectId);
  if (q.Step() != SQLITE_ROW) return ERR_ZDB_NO_OBJECT;
  if (retSize) *retSize = static_cast<DWORD>(q.Int(0));
  if (retClass) *retClass = static_cast<WORD>(q.Int(1));
  if (retPrivileges) *retPrivileges = static_cast<WORD>(q.Int(2));
  return NOERROR;
}

STATUS ZDBDbFreeObject(HANDLE db, DWORD objectId) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  return FreeObject(d->db, objectId);
}

namespace {

// The piece in which a file is copied into an object.
inline constexpr std::size_t kFilePiece = std::size_t{1} << 16;

// A regular file opened for reading, with its size and modification time.
struct InputFile {
  int fd = -1;
  DWORD size = 0;
  time_t modified = 0;
  // Closes the descriptor on every return path, including when OpenInputFile opened the file and
  // then refused it.
  ~InputFile() {
    if (fd >= 0) ::close(fd);
  }
};

STATUS OpenInputFile(const char* path, InputFile* f) {
  // The file is read through its descriptor: the name is never a path here.
  f->fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (f->fd < 0) return ERR_ZDB_FILE;
  struct stat st;
  // Asking the descriptor makes size and time those of the file that was opened, even if the path
  // is replaced meanwhile. Only regular files pass, as the object is allocated from this size.
  if (::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFF0) return ERR_ZDB_FILE;
  f->size = static_cast<DWORD>(st.st_size);
  f->modified = st.st_mtime;
  return NOERROR;
}

// Copies the files one after another into the object id, which is as long
// as they are together, in pieces of kFilePiece bytes: a large attachment
// is never held in memory.  One transaction, so that a failure leaves the
// object as it was.
STATUS CopyFilesIntoObject(sqlite3* db, DWORD id, const InputFile* const* files, int count) {
  WriteTxn txn(db);
  if (txn.status() != NOERROR) return txn.status();
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "objects", "data", id, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return ERR_ZDB_NO_OBJECT;
  }
  std::vector<BYTE> piece(kFilePiece);
  STATUS s = NOERROR;
  // Position in the object. It runs on across the files, so the second one starts where the first
  // ended.
  std::size_t at = 0;
  for (int i = 0; i < count && s == NOERROR; ++i) {
    DWORD left = files[i]->size;
    while (left > 0 && s == NOERROR) {
      // Reads no more than the size seen at opening, so a file that has grown since cannot run
      // past the object. A file of 100000 bytes goes in as 65536 and then 34464.
      ssize_t r = ::read(files[i]->fd, piece.data(), std::min<std::size_t>(left, piece.size()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        s = ERR_ZDB_FILE;   // shorter than it was when opened
      } else if (sqlite3_blob_write(blob, piece.data(), static_cast<int>(r), static_cast<int>(at)) != SQLITE_OK) {
        s = ERR_ZDB_IO;
      } else {
        at += static_cast<std::size_t>(r);
        left -= static_cast<DWORD>(r);
      }
    }
  }
  sqlite3_blob_close(blob);
  return s != NOERROR ? s : txn.Commit();
}

// Appends the "$FILE" item `item` naming the object of `fo`: the type word,
// the file object (its type and name length set here), the name, then
// `extra` (the Macintosh fields, or nothing).
void AppendFileItem(Note& n, std::string_view item, FILEOBJECT fo, std::string_view name,
                    const std::vector<BYTE>& extra) {
  std::vector<BYTE> v(ZDB_FILE_FIXED_LEN + name.size(), 0);
  BYTE* p = v.data();
  PutW(p, TYPE_OBJECT);
  fo.ObjectType = 0;
  // Callers must have bounded the name, or this cast would cut its length.
  fo.FileNameLength = static_cast<WORD>(name.size());
  void* canonical = p + 2;
  ODSWriteMemory(&canonical, ODS_FILEOBJECT, &fo, 1);
  if (!name.empty()) std::memcpy(p + ZDB_FILE_FIXED_LEN, name.data(), name.size());
  v.insert(v.end(), extra.begin(), extra.end());
  // Append takes the type as an argument, so the value passed starts after the type word.
  n.Append(item, ITEM_SUMMARY, TYPE_OBJECT, v.data() + 2, static_cast<DWORD>(v.size() - 2));
}

// Stores the files, one after another, as a new object of the note's
// database and appends the "$FILE" item naming it: the fixed part, the
// name, then `extra` (the Macintosh fields, or nothing).
STATUS AttachFiles(Note& n, std::string_view item, std::string_view name, WORD hostType,
                   const InputFile* const* files, int count, time_t modified, const std::vector<BYTE>& extra) {
  // Summed in 64 bits, since two files near the limit together nearly fill 32 bits and the check
  // below must see the true total.
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += files[i]->size;
  if (total > 0x7FFFFFF0) return ERR_ZDB_TOO_BIG;
  ObjectDb odb;
  STATUS s = OpenObjectDb(n, &odb);
  if (s != NOERROR) return s;
  DWORD id = 0;
  // Committed before the copy begins, so a failed copy has to free the object itself. With a total
  // of 0 the item still gets an object, of length 0.
  s = AllocObject(odb.db, static_cast<DWORD>(total), 1, 0, &id);
  if (s != NOERROR) return s;
  if (total > 0) s = CopyFilesIntoObject(odb.db, id, files, count);
  if (s != NOERROR) {
    FreeObject(odb.db, id);   // nothing refers to it yet
    return s;
  }

  FILEOBJECT fo{};
  fo.ObjectID = id;
  fo.HostType = hostType;
  fo.FileSize = static_cast<DWORD>(total);
  fo.FileCreated = fo.FileModified = FromUnix(modified);
  AppendFileItem(n, item, fo, name, extra);
  return NOERROR;
}

}  // namespace

// path is opened, while fileName is merely stored as the attachment's name and need not match it.
// The item lives in memory until ZDBNoteUpdate, but the object is written at once.
STATUS ZDBNoteAttachFile(HANDLE note, const char* itemName, WORD itemNameLen, const char* path,
                         const char* fileName, WORD) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view item = NameArg(itemName, itemNameLen);
  if (item.empty() || !path || !fileName) return ERR_ZDB_BAD_ARG;
  std::string_view name(fileName);
  if (name.size() > 0xFFFF - ZDB_FILE_FIXED_LEN - 2) return ERR_ZDB_TOO_BIG;
  InputFile file;
  STATUS s = OpenInputFile(path, &file);
  if (s != NOERROR) return s;
  const InputFile* files[] = {&file};
  return AttachFiles(*n, item, name, HOST_MSDOS, files, 1, file.modified, {});
}

STATUS ZDBNoteAttachMacFile(HANDLE note, const char* itemName, WORD itemNameLen, const char* dataPath,
                            const char* resourcePath, const char* fileName, const BYTE fileType[4],
                            const BYTE creator[4], WORD) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view item = NameArg(itemName, itemNameLen);
  if (item.empty() || !dataPath || !fileName || !fileType || !creator) return ERR_ZDB_BAD_ARG;
  std::string_view name(fileName);
  if (name.size() > 0xFFFF - ZDB_FILE_FIXED_LEN - ZDB_FILE_MAC_EXTRA - 2) return ERR_ZDB_TOO_BIG;
  // Without a resource path, resource keeps size 0 and descriptor -1; the copy loop then reads
  // nothing from it.
  InputFile data, resource;
  STATUS s = OpenInputFile(dataPath, &data);
  if (s == NOERROR && resourcePath) s = OpenInputFile(resourcePath, &resource);
  if (s != NOERROR) return s;
  std::vector<BYTE> extra(ZDB_FILE_MAC_EXTRA, 0);
  std::memcpy(extra.data(), creator, 4);
  std::memcpy(extra.data() + 4, fileType, 4);
  // The data fork length is what lets extraction find where the resource fork begins in the joined
  // object.
  PutD(extra.data() + 8, data.size);
  PutD(extra.data() + 12, resource.size);
  // The object holds the data fork, then the resource fork.
  const InputFile* files[] = {&data, &resource};
  // The later of the two times counts; a missing resource file takes part with time 0.
  return AttachFiles(*n, item, name, HOST_MAC, files, 2, std::max(data.modified, resource.modified), extra);
}

// Appends an item for an object that the caller has allocated. No bytes are copied, and the object
// id is taken from fileObject without looking it up. The name goes by its length and needs no NUL.
STATUS ZDBNoteAttachObject(HANDLE note, const char* itemName, WORD itemNameLen, const FILEOBJECT* fileObject,
                           const char* fileName, WORD fileNameLen) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  std::string_view item = NameArg(itemName, itemNameLen);
  if (item.empty() || !fileObject || (!fileName && fileNameLen)) return ERR_ZDB_BAD_ARG;
  if (fileNameLen > 0xFFFF - ZDB_FILE_FIXED_LEN - 2) return ERR_ZDB_TOO_BIG;
  AppendFileItem(*n, item, *fileObject, std::string_view(fileName ? fileName : "", fileNameLen), {});
  return NOERROR;
}

STATUS ZDBNoteExtractFile(HANDLE note, BLOCKID item, const char* path, const void* decryptionKey) {
  return ZDBNoteExtractFileExt(note, item, path, decryptionKey, 0);
}

STATUS ZDBNoteExtractFileExt(HANDLE note, BLOCKID item, const char* path, const void* decryptionKey,
                             WORD flags) {
  // A handle in item.pool takes precedence over the note argument.
  auto n = GetNote(item.pool ? item.pool : note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  // Extraction with a decryption key is not supported and is refused.
  if (!path || decryptionKey) return ERR_ZDB_BAD_ARG;
  Item* it = n->FindSerial(item.block);
  if (!it) return ERR_ZDB_ITEM_NOT_FOUND;
  // Must outlive info, whose FileName points into this copy.
  std::vector<BYTE> value(it->Data(), it->Data() + it->Size());
  ZDBFILEINFO info;
  STATUS s = ZDBFileInfoRead(value.data(), static_cast<DWORD>(value.size()), &info);
  if (s != NOERROR) return s;
  ObjectDb odb;
  s = OpenObjectDb(*n, &odb);
  if (s != NOERROR) return s;
  std::vector<BYTE> data;
  s = ReadObjectBytes(odb.db, info.ObjectID, &data);
  if (s != NOERROR) return s;

  std::vector<BYTE> out;
  // Without the flag or the Macintosh fields the object goes out as stored, which for a Macintosh
  // file is both forks joined.
  if ((flags & EXTRACT_MACBINARY) && info.HasMacInfo) {
    // The stored fork lengths are cut to the bytes present. With 100 bytes, a data fork of 80 and
    // a resource fork of 50 give 80 and 20, so the ranges below stay inside data.
    DWORD dataLen = std::min<DWORD>(info.DataForkLength, static_cast<DWORD>(data.size()));
    DWORD rsrcLen = std::min<DWORD>(info.ResourceForkLength, static_cast<DWORD>(data.size()) - dataLen);
    BYTE h[128] = {};
    // 63 bytes is the most that fits between the length byte at 1 and the file type at 65.
    BYTE nameLen = static_cast<BYTE>(std::min<WORD>(info.FileNameLength, 63));
    h[1] = nameLen;
    std::memcpy(h + 2, info.FileName, nameLen);
    std::memcpy(h + 65, info.FileType, 4);
    std::memcpy(h + 69, info.Creator, 4);
    PutBE32(h + 83, dataLen);
    PutBE32(h + 87, rsrcLen);
    PutBE32(h + 91, MacSeconds(info.FileCreated));
    PutBE32(h + 95, MacSeconds(info.FileModified));
    h[122] = 129;  // MacBinary II
    h[123] = 129;
    // Covers header bytes 0 to 123, so those fields must be set before this line.
    WORD crc = OSCrc16(h, 124, 0);
    h[124] = static_cast<BYTE>(crc >> 8);
    h[125] = static_cast<BYTE>(crc);
    out.assign(h, h + 128);
    // Fills up to the next multiple of 128, as MacBinary wants each fork to start on such a
    // boundary. Header and a 100-byte fork make 228, padded to 256; a length already on the
    // boundary gains nothing.
    auto pad = [&out] { out.resize((out.size() + 127) / 128 * 128, 0); };
    out.insert(out.end(), data.begin(), data.begin() + dataLen);
    pad();
    out.insert(out.end(), data.begin() + dataLen, data.begin() + dataLen + rsrcLen);
    pad();
  } else {
    out = std::move(data);
  }
  // Opened after the object was read, so a missing item or object leaves an existing file at path
  // untouched. From here on its old content is gone.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERR_ZDB_FILE;
  s = WriteAll(fd, out.data(), out.size());
  // close can report a write error that write did not, so it counts as a failure too, and a
  // partial file is removed.
  if (::close(fd) != 0 && s == NOERROR) s = ERR_ZDB_FILE;
  if (s != NOERROR) ::unlink(path);
  return s;
}
