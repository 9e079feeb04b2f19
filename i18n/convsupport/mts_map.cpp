// Look-ups in the loaded MIME tables: a charset name to its canonical name
// and id, a file to its file-type record.  See mts.h.
#include <cctype>
#include <cstring>

#include "mta_util.h"
#include "mts.h"
#include "ostext.h"

namespace {

// Answers look-ups by walking the loaded tables from the front, so the first matching entry in
// view order wins. Results are copied into the caller's structure and hold no pointers into the
// tables, so they stay usable after MTSClose. Both look-ups clear the result once the arguments
// pass, so a later failure leaves no old data in it.
void CopyRecord(const MTSFileIdEntry& e, MTSFileIdInfo* out) {
  out->id = e.id;
  out->typeLength = e.typeLength;
  out->subtypeLength = e.subtypeLength;
  out->extensionLength = e.extensionLength;
  out->descriptionLength = e.descriptionLength;
  out->flags = e.flags;
  std::memcpy(out->type, e.type, sizeof out->type);
  std::memcpy(out->subtype, e.subtype, sizeof out->subtype);
  std::memcpy(out->extension, e.extension, sizeof out->extension);
  std::memcpy(out->description, e.description, sizeof out->description);
}

}  // namespace

STATUS MTSMapCSet2Id(MTSHandle* handle, char* name, MTSCharSetInfo* out, STATUS* status) {
  if (name != nullptr)
    for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (handle == nullptr || name == nullptr || out == nullptr || status == nullptr) return ERR_MTS_BAD_ARGS;
  *out = MTSCharSetInfo{};
  *status = NOERROR;
  // A charset table that was not loaded gives the same status as a name that is not in it.
  if (handle->charSets == nullptr) return ERR_MTS_CHARSET_UNKNOWN;
  const MTSCharSetEntry* entries = handle->charSets->entries();
  for (DWORD i = 0; i < handle->charSets->count; ++i) {
    const MTSCharSetEntry& e = entries[i];
    for (DWORD n = 0; n < e.nameCount; ++n) {
      // An exact compare is enough because the loader stored the names in lower case and the
      // argument was lowered above.
      if (std::strcmp(e.names[n].name, name) != 0) continue;
      // Whichever name matched, the first one is returned: with names "iso-8859-1" and "latin1",
      // the argument "Latin1" matches at n = 1 and yields "iso-8859-1".
      std::memcpy(out->name, e.names[0].name, sizeof out->name);
      out->length = e.names[0].length;
      out->CSID = e.CSID;
      return NOERROR;
    }
  }
  return ERR_MTS_CHARSET_UNKNOWN;
}

STATUS MTSMapFileId(MTSHandle* handle, const char* filePath, const char* fileName, MTSFileIdInfo* out,
                    STATUS* status) {
  if (handle == nullptr || filePath == nullptr || out == nullptr || status == nullptr) return ERR_MTS_BAD_ARGS;
  *out = MTSFileIdInfo{};
  *status = NOERROR;
  DWORD id = 0;
  const char* extension = nullptr;
  if (FIIdFile(filePath, &id) != NOERROR) {
    // Without the recogniser the name's extension decides.
    const char* dot = fileName ? std::strrchr(fileName, '.') : nullptr;
    if (dot == nullptr || dot[1] == '\0') return ERR_MTS_FILE_NOT_FOUND;
    // Only the part after the last dot counts, so "a.tar.gz" is looked up as "gz".
    extension = dot + 1;
    // Zero matches no entry, since the loader accepts only ids from 1 to 65535; this leaves the
    // extension as the sole test.
    id = 0;
  }
  if (handle->fileIds != nullptr) {
    const MTSFileIdEntry* entries = handle->fileIds->entries();
    for (DWORD i = 0; i < handle->fileIds->count; ++i) {
      const MTSFileIdEntry& e = entries[i];
      if (e.id == id || (extension != nullptr && OSEqualNoCase(e.extension, extension))) {
        CopyRecord(e, out);
        return NOERROR;
      }
    }
  }
  // A miss still reports the recognised id, or 0 when the extension was used.
  out->id = static_cast<WORD>(id);
  return fileName ? ERR_MTS_FILE_NOT_FOUND : ERR_MTS_FILE_NOT_FOUND_NONAME;
}
