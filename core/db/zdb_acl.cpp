// Access control lists: kept as a blob in the database (stored and copied,
// not enforced) and handed to callers in a memory block.  Layout: DWORD
// count, then per entry WORD level, WORD flags, WORD name length, the name.
#include <algorithm>

#include "zdb_internal.h"

using namespace zdb;

namespace {

struct AclEntry {
  std::string name;
  WORD level;
  WORD flags;
};

// Fills out in stored order. Bytes left over after the counted entries are ignored. On false, out
// may hold the entries read so far, so callers must drop it.
bool Parse(const BYTE* p, std::size_t n, std::vector<AclEntry>* out) {
  out->clear();
  if (n < 4) return false;
  DWORD count = GetD(p);
  std::size_t at = 4;
  for (DWORD i = 0; i < count; ++i) {
    // at never exceeds n, so these subtractions cannot wrap. Comparing what is left, rather than
    // adding to at, keeps a damaged count or name length from reading past the end.
    if (n - at < 6) return false;
    WORD len = GetW(p + at + 4);
    if (n - at - 6 < len) return false;
    out->push_back({std::string(reinterpret_cast<const char*>(p + at + 6), len), GetW(p + at), GetW(p + at + 2)});
    at += 6u + len;
  }
  return true;
}

// The inverse of Parse. One entry named "-Default-" takes 4 + 6 + 9 = 19 bytes. Names must fit a
// WORD length: parsed ones do by their format, and ACLAddEntry checks new ones.
std::vector<BYTE> Build(const std::vector<AclEntry>& e) {
  std::vector<BYTE> v(4);
  PutD(v.data(), static_cast<DWORD>(e.size()));
  for (auto& x : e) {
    std::size_t at = v.size();
    v.resize(at + 6 + x.name.size());
    PutW(v.data() + at, x.level);
    PutW(v.data() + at + 2, x.flags);
    PutW(v.data() + at + 4, static_cast<WORD>(x.name.size()));
    std::memcpy(v.data() + at + 6, x.name.data(), x.name.size());
  }
  return v;
}

// On success the caller owns the new block.
STATUS ToBlock(const std::vector<BYTE>& v, HANDLE* h) {
  STATUS s = OSMemAlloc(kMemType, static_cast<DWORD>(v.size()), h);
  if (s != NOERROR) return s;
  std::memcpy(OSLockObject(*h), v.data(), v.size());
  OSUnlockObject(*h);
  return NOERROR;
}

STATUS FromBlock(HANDLE h, std::vector<AclEntry>* out) {
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
  DWORD size = 0;
  if (!p || OSMemGetSize(h, &size) != NOERROR) return ERR_ZDB_BAD_HANDLE;
  return Parse(p, size, out) ? NOERROR : ERR_ZDB_CORRUPT;
}

STATUS ReadStored(sqlite3* db, std::vector<AclEntry>* out) {
  std::vector<BYTE> blob;
  // With no stored list, four zero bytes stand in for it: a count of 0, which parses as an empty
  // list rather than as damage.
  if (!MetaGetBlob(db, "acl", &blob)) blob.assign(4, 0);
  return Parse(blob.data(), blob.size(), out) ? NOERROR : ERR_ZDB_CORRUPT;
}

STATUS Store(sqlite3* db, const std::vector<AclEntry>& e) {
  std::vector<BYTE> v = Build(e);
  WriteTxn txn(db);
  if (txn.status() != NOERROR) return txn.status();
  STATUS s = MetaSetBlob(db, "acl", v.data(), v.size());
  // If the write fails, txn is destroyed uncommitted and rolls back, so the old list stays.
  return s != NOERROR ? s : txn.Commit();
}

}  // namespace

// Replaces the target's whole list; nothing is merged.
STATUS ZDBDbCopyACL(HANDLE src, HANDLE dst) {
  auto s = GetDb(src);
  auto d = GetDb(dst);
  if (!s || !d) return ERR_ZDB_BAD_HANDLE;
  std::vector<AclEntry> e;
  STATUS st = ReadStored(s->db, &e);
  return st != NOERROR ? st : Store(d->db, e);
}

STATUS ZDBDbCreateACLFromTemplate(HANDLE src, HANDLE dst, const char*, WORD defaultAccess, HANDLE* rethAcl) {
  auto s = GetDb(src);
  // dst only has to be a valid database handle; nothing is written to it. The caller gets the list
  // as a block.
  if (!s || !GetDb(dst)) return ERR_ZDB_BAD_HANDLE;
  if (!rethAcl) return ERR_ZDB_BAD_ARG;
  *rethAcl = NULLHANDLE;
  std::vector<AclEntry> e;
  STATUS st = ReadStored(s->db, &e);
  if (st != NOERROR) return st;
  // defaultAccess counts only when the template has no default entry; an existing one keeps its
  // level.
  if (std::none_of(e.begin(), e.end(), [](auto& x) { return IEqual(x.name, "-Default-"); }))
    e.insert(e.begin(), AclEntry{"-Default-", defaultAccess, 0});
  return ToBlock(Build(e), rethAcl);
}

STATUS ZDBDbReadACL(HANDLE db, HANDLE* rethAcl) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!rethAcl) return ERR_ZDB_BAD_ARG;
  *rethAcl = NULLHANDLE;
  std::vector<AclEntry> e;
  STATUS st = ReadStored(d->db, &e);
  return st != NOERROR ? st : ToBlock(Build(e), rethAcl);
}

STATUS ZDBDbStoreACL(HANDLE db, HANDLE hAcl, DWORD, WORD) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  std::vector<AclEntry> e;
  // Parsing first refuses a malformed block before the database is touched, and Store then writes
  // a freshly built blob.
  STATUS st = FromBlock(hAcl, &e);
  return st != NOERROR ? st : Store(d->db, e);
}

STATUS ACLAddEntry(HANDLE hAcl, const char* name, WORD accessLevel, const void*, WORD accessFlags) {
  if (!name || !*name || std::strlen(name) > 0xFFFF) return ERR_ZDB_BAD_ARG;
  std::vector<AclEntry> e;
  STATUS st = FromBlock(hAcl, &e);
  if (st != NOERROR) return st;
  // Names are unique regardless of case: adding "bob" to a list with "Bob" fails and leaves the
  // block as it was.
  if (std::any_of(e.begin(), e.end(), [&](auto& x) { return IEqual(x.name, name); })) return ERR_ZDB_ACL_EXISTS;
  e.push_back({name, accessLevel, accessFlags});
  std::vector<BYTE> v = Build(e);
  st = OSMemRealloc(hAcl, static_cast<DWORD>(v.size()));
  if (st != NOERROR) return st;
  // Locked only after the resize, so that the pointer is to the resized block.
  std::memcpy(OSLockObject(hAcl), v.data(), v.size());
  OSUnlockObject(hAcl);
  return NOERROR;
}

STATUS ACLLookupAccess(HANDLE hAcl, const char* name, WORD* retAccessLevel) {
  std::vector<AclEntry> e;
  STATUS st = FromBlock(hAcl, &e);
  if (st != NOERROR) return st;
  // The name's own entry wins wherever it stands in the list. With "Bob" at 3 and "-Default-" at
  // 1, "bob" gives 3 and "Ann" gives 1. A null name goes straight to the default.
  for (const char* want : {name, "-Default-"}) {
    if (!want) continue;
    for (auto& x : e)
      if (IEqual(x.name, want)) {
        if (retAccessLevel) *retAccessLevel = x.level;
        return NOERROR;
      }
  }
  return ERR_ZDB_NOT_FOUND;
}
