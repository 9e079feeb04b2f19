// The resources object of a session over the table of texts and icons.
#include "cvsresobj.h"

#include <new>

#include "charsets.h"
#include "cvsobject.h"
#include "cvsres.h"
#include "cvssession.h"

namespace {

// Keeps one resource table behind a session's object handle and serves pointers into it. Creation
// runs ResourceInit on the object's body to load the table, and destruction runs ResourceDeinit to
// free it. Each getter by id locks the object for reading, looks the id up and unlocks. What it
// returns is the table's own storage, not a copy, so those pointers die with the object.
constexpr std::uint16_t kFileSystemCharset = CSID_8859_1;  // ISO 8859-1

struct ResourcesBody {
  std::uint32_t session;
  // Owned by the body: allocated in ResourceInit, deleted in ResourceDeinit.
  cvsResourceTable* table;
};

wpkCVSResult ResourceInit(void* p, void* data) {
  auto* body = static_cast<ResourcesBody*>(p);
  body->session = *static_cast<std::uint32_t*>(data);
  auto* table = new (std::nothrow) cvsResourceTable;
  if (!table) return wpkCVSOutOfMemory;
  wpkCVSResult r = cvsResourceTableLoad(table);
  if (r != wpkCVSOK) {
    // The body does not hold the table yet, so it must be freed here.
    delete table;
    return r;
  }
  body->table = table;
  return wpkCVSOK;
}

wpkCVSResult ResourceDeinit(void* p, void*) {
  auto* body = static_cast<ResourcesBody*>(p);
  delete body->table;
  body->table = nullptr;
  return wpkCVSOK;
}

}  // namespace

wpkCVSResult cvsResourceInit(std::uint32_t hSession, std::uint32_t* hResources) {
  return cvsObjectInit(hSession, kCVSClassResources, sizeof(ResourcesBody), ResourceInit, &hSession, hResources);
}

wpkCVSResult cvsResourceDeinit(std::uint32_t hResources) {
  return cvsObjectDeinit(kCVSClassResources, hResources, ResourceDeinit, nullptr);
}

wpkCVSResult cvsResourceStrGet(std::uint32_t hSession, std::uint32_t id, const char16_t** text) {
  if (!text) return wpkCVSFailed;
  *text = nullptr;
  std::uint32_t h = 0;
  void* p = nullptr;
  wpkCVSResult r = cvsSessionObjectLock(hSession, kCVSClassResources, kCVSLockRead, &h, &p);
  if (r != wpkCVSOK) return r;
  const std::u16string* s = nullptr;
  r = cvsResourceTableString(*static_cast<ResourcesBody*>(p)->table, id, &s);
  // Points into the table, which no getter changes, so the text outlasts the unlock below.
  if (r == wpkCVSOK) *text = s->c_str();
  wpkCVSResult u = cvsObjectUnlock(h, p);
  // A failed lookup still unlocks, and its code takes precedence over the unlock's result.
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult cvsResourceIconGet(std::uint32_t hSession, std::uint32_t id, std::uint32_t* size, const void** data) {
  if (!size || !data) return wpkCVSFailed;
  *size = 0;
  *data = nullptr;
  std::uint32_t h = 0;
  void* p = nullptr;
  wpkCVSResult r = cvsSessionObjectLock(hSession, kCVSClassResources, kCVSLockRead, &h, &p);
  if (r != wpkCVSOK) return r;
  const std::vector<std::uint8_t>* icon = nullptr;
  r = cvsResourceTableIcon(*static_cast<ResourcesBody*>(p)->table, id, &icon);
  // On an unknown id, size and data keep the zero and null set above.
  if (r == wpkCVSOK) {
    *size = static_cast<std::uint32_t>(icon->size());
    *data = icon->data();
  }
  wpkCVSResult u = cvsObjectUnlock(h, p);
  return r == wpkCVSOK ? u : r;
}

wpkCVSResult cvsResourceCharSetOSGet(std::uint16_t* charset) {
  if (!charset) return wpkCVSFailed;
  *charset = kFileSystemCharset;
  return wpkCVSOK;
}
