// Marks of a database (zdbmark.h): the table "marks", made by the first
// mark stored, read as empty while it does not exist.
#include "zdb_internal.h"
#include "zdbmark.h"

using namespace zdb;

namespace {

// Stores small key and value pairs in a table of the database, with keys and values bounded by
// ZDB_MARK_MAX. Writers work inside a WriteTxn and return before Commit on failure, so a call's
// changes take effect together or not at all. Readers and ZDBMarkDrop ask HasTable first, because
// preparing a statement on a missing table would be an SQL error instead of an empty result.
constexpr char kMakeTable[] = "CREATE TABLE IF NOT EXISTS marks(key BLOB PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID";

bool HasTable(sqlite3* db) {
  Stmt q(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'marks'", Stmt::kKept);
  return q.ok() && q.Step() == SQLITE_ROW;
}

STATUS CheckKey(const void* key, WORD keyLen) {
  return key && keyLen > 0 && keyLen <= ZDB_MARK_MAX ? NOERROR : ERR_ZDB_BAD_ARG;
}

}  // namespace

STATUS ZDBMarkPut(HANDLE db, const void* key, WORD keyLen, const void* value, WORD valueLen) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (d->untrusted) return ERR_ZDB_BAD_ARG;
  STATUS s = CheckKey(key, keyLen);
  if (s != NOERROR || valueLen > ZDB_MARK_MAX || (!value && valueLen)) return s != NOERROR ? s : ERR_ZDB_BAD_ARG;
  WriteTxn txn(d->db);
  if (txn.status() != NOERROR) return txn.status();
  // Made inside the same transaction as the insert, so a failed first put does not commit an empty
  // table.
  if (!HasTable(d->db) && (s = Exec(d->db, kMakeTable)) != NOERROR) return s;
  Stmt q(d->db, "INSERT OR REPLACE INTO marks(key, value) VALUES(?, ?)", Stmt::kKept);
  if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
  q.BindBlob(1, key, keyLen);
  q.BindBlob(2, value, valueLen);
  if (int rc = q.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
  return txn.Commit();
}

STATUS ZDBMarkGet(HANDLE db, const void* key, WORD keyLen, void* value, WORD size, WORD* valueLen) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (STATUS s = CheckKey(key, keyLen); s != NOERROR) return s;
  // Cleared before the lookup, so a missing mark or one that is too long reports length 0.
  if (valueLen) *valueLen = 0;
  if (!HasTable(d->db)) return ERR_ZDB_NOT_FOUND;
  Stmt q(d->db, "SELECT value FROM marks WHERE key = ?", Stmt::kKept);
  if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
  q.BindBlob(1, key, keyLen);
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return ERR_ZDB_NOT_FOUND;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  const std::size_t n = q.Bytes(0);
  // A value longer than the buffer is refused whole; nothing is copied in part.
  if (n > size) return ERR_ZDB_TOO_BIG;
  if (n) std::memcpy(value, q.Blob(0), n);
  if (valueLen) *valueLen = static_cast<WORD>(n);
  return NOERROR;
}

// Takes count keys of equal length laid end to end: with keyLen 16 and count 3 they start at bytes
// 0, 16 and 32. A key without a mark deletes no row and is no error. Count 0 succeeds before the
// key check, so keys may then be null.
STATUS ZDBMarkDrop(HANDLE db, const void* keys, WORD keyLen, DWORD count) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (count == 0) return NOERROR;
  if (STATUS s = CheckKey(keys, keyLen); s != NOERROR) return s;
  if (!HasTable(d->db)) return NOERROR;
  WriteTxn txn(d->db, false);
  if (txn.status() != NOERROR) return txn.status();
  const BYTE* k = static_cast<const BYTE*>(keys);
  for (DWORD i = 0; i < count; ++i, k += keyLen) {
    Stmt q(d->db, "DELETE FROM marks WHERE key = ?", Stmt::kKept);
    if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
    q.BindBlob(1, k, keyLen);
    if (int rc = q.Step(); rc != SQLITE_DONE) return SqlStatus(rc);
  }
  return txn.Commit();
}

STATUS ZDBMarkCount(HANDLE db, DWORD* count) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!count) return ERR_ZDB_BAD_ARG;
  *count = 0;
  if (!HasTable(d->db)) return NOERROR;
  Stmt q(d->db, "SELECT count(*) FROM marks", Stmt::kKept);
  if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
  if (int rc = q.Step(); rc != SQLITE_ROW) return SqlStatus(rc);
  *count = static_cast<DWORD>(q.Int(0));
  return NOERROR;
}
