// Assimilating the rich-text items of a note, or a rich-text value in
// memory, into a compound text.  Each
// item numbers its own paragraph definitions, so every definition gets a
// fresh id of the compound text, and the paragraph references and style
// names that name it follow.  A reference to an id that the item does not
// define takes the id it got from an earlier item of the same call, else it
// stays as it is.
#include <cstring>

#include "compound_internal.h"
#include "osmem.h"
#include "rtstream.h"
#include "zdbitem.h"

namespace compound {
namespace {

using IdMap = std::map<WORD, WORD>;

// Paragraph definition ids of one call: those of earlier items, the first
// definition of each id of the item at hand (given ahead, for references
// that come before their definition), and those the walk has met so far.
struct Renumbering {
  IdMap earlier, ahead, met;
  WORD Lookup(WORD old) const {
    if (auto it = met.find(old); it != met.end()) return it->second;
    if (auto it = ahead.find(old); it != ahead.end()) return it->second;
    if (auto it = earlier.find(old); it != earlier.end()) return it->second;
    return old;
  }
};

// The record in host form when it is one of `type` with its whole fixed part.
bool AsHost(const RT_RECORD& rec, WORD type, void* host) {
  const ODS_KIND* k = ODSKindOfType(type);
  if (rec.Key != k->Key || rec.Header != k->Header || rec.Length < ODSLength(type)) return false;
  void* p = const_cast<BYTE*>(rec.Data);
  ODSReadMemory(&p, type, host, 1);
  return true;
}

// Appends the record with its fixed part taken from `host`.
void AppendWithFixedPart(std::vector<BYTE>& out, const RT_RECORD& rec, WORD type, const void* host) {
  std::size_t at = out.size();
  WORD fixed = ODSLength(type);
  out.resize(at + fixed);
  void* p = out.data() + at;
  ODSWriteMemory(&p, type, host, 1);
  out.insert(out.end(), rec.Data + fixed, rec.Data + rec.Length);
  if (rec.Length & 1) out.push_back(0);
}

STATUS CheckAndNumber(CompoundText& ct, const BYTE* s, DWORD size, Renumbering& ids) {
  ids.ahead.clear();
  ids.met.clear();
  for (DWORD at = 0; at < size;) {
    RT_RECORD rec;
    if (!RTRecordAt(s, size, at, &rec, nullptr)) return ERR_ZDB_CORRUPT;
    RT_PABDEF def;
    if (AsHost(rec, ODS_RT_PABDEF, &def) && !ids.ahead.count(def.PABID)) {
      WORD id;
      if (!NextPabId(ct, &id)) return ERR_ZDB_TOO_BIG;
      ids.ahead[def.PABID] = id;
    }
    at = RTNextOffset(rec, size);
  }
  return NOERROR;
}

STATUS CopyRenumbered(CompoundText& ct, const BYTE* s, DWORD size, Renumbering& ids, std::vector<BYTE>& out) {
  IdMap firstSeen;
  for (DWORD at = 0; at < size;) {
    RT_RECORD rec;
    RTRecordAt(s, size, at, &rec, nullptr);  // checked whole before
    RT_PABDEF def;
    RT_PABREF ref;
    RT_STYLE_NAME style;
    if (AsHost(rec, ODS_RT_PABDEF, &def)) {
      WORD id;
      if (!firstSeen.count(def.PABID)) {
        id = ids.ahead[def.PABID];
        firstSeen[def.PABID] = id;
      } else if (!NextPabId(ct, &id)) {
        return ERR_ZDB_TOO_BIG;  // a second definition of the same id
      }
      ids.met[def.PABID] = id;
      def.PABID = id;
      AppendWithFixedPart(out, rec, ODS_RT_PABDEF, &def);
    } else if (AsHost(rec, ODS_RT_PABREF, &ref)) {
      ref.PABID = ids.Lookup(ref.PABID);
      AppendWithFixedPart(out, rec, ODS_RT_PABREF, &ref);
    } else if (AsHost(rec, ODS_RT_STYLE_NAME, &style)) {
      style.PABID = ids.Lookup(style.PABID);
      AppendWithFixedPart(out, rec, ODS_RT_STYLE_NAME, &style);
    } else {
      AppendRaw(out, rec.Data, rec.Length);
    }
    at = RTNextOffset(rec, size);
  }
  for (const auto& [old, id] : ids.met) ids.earlier[old] = id;
  return NOERROR;
}

// Checks a record stream whole, then copies it renumbered into `out`.
STATUS CheckAndCopy(CompoundText& ct, const BYTE* s, DWORD size, Renumbering& ids, std::vector<BYTE>& out) {
  STATUS status = CheckAndNumber(ct, s, size, ids);
  return status == NOERROR ? CopyRenumbered(ct, s, size, ids, out) : status;
}

}  // namespace
}  // namespace compound

using namespace compound;

STATUS CompoundTextAssimilateItem(HANDLE hCompound, HANDLE note, const char* itemName, DWORD) {
  CompoundText* ct = Find(hCompound);
  if (!ct) return ERR_ZDB_BAD_HANDLE;
  if (!itemName) return ERR_ZDB_BAD_ARG;
  WORD nameLen = static_cast<WORD>(std::strlen(itemName));
  WORD firstFreeId = ct->nextPabId;
  Renumbering ids;
  std::vector<BYTE> out;
  BLOCKID item, value;
  WORD type;
  DWORD valueLen;
  STATUS s = ZDBItemInfo(note, itemName, nameLen, &item, &type, &value, &valueLen);
  while (s == NOERROR) {
    if (type == TYPE_COMPOSITE && valueLen >= 2) {
      const BYTE* v = static_cast<const BYTE*>(OSLockBlock(value));
      if (!v) {
        s = ERR_ZDB_BAD_HANDLE;
        break;
      }
      s = CheckAndCopy(*ct, v + 2, valueLen - 2, ids, out);
      OSUnlockBlock(value);
      if (s != NOERROR) break;
    }
    s = ZDBItemInfoNext(note, item, itemName, nameLen, &item, &type, &value, &valueLen);
  }
  if (s != ERR_ZDB_ITEM_NOT_FOUND) {
    ct->nextPabId = firstFreeId;  // nothing of this call is kept
    return s;
  }
  ct->records.insert(ct->records.end(), out.begin(), out.end());
  return NOERROR;
}

STATUS CompoundTextAssimilateBuffer(HANDLE hCompound, const void* value, DWORD valueLen, DWORD) {
  CompoundText* ct = Find(hCompound);
  if (!ct) return ERR_ZDB_BAD_HANDLE;
  const BYTE* v = static_cast<const BYTE*>(value);
  if (!v || valueLen < 2 || (v[0] | (v[1] << 8)) != TYPE_COMPOSITE) return ERR_ZDB_BAD_ARG;
  WORD firstFreeId = ct->nextPabId;
  Renumbering ids;
  std::vector<BYTE> out;
  STATUS s = CheckAndCopy(*ct, v + 2, valueLen - 2, ids, out);
  if (s != NOERROR) {
    ct->nextPabId = firstFreeId;
    return s;
  }
  ct->records.insert(ct->records.end(), out.begin(), out.end());
  return NOERROR;
}
