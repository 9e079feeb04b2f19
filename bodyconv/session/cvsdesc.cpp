// Body-part descriptors inside the library and as client objects, the
// body-part-type table, and the table of client classes.
#include "cvsdesc.h"

#include <cstring>
#include <initializer_list>

#include "cmem.h"
#include "cvsbplist.h"
#include "cvsfilesobj.h"
#include "cvsobject.h"

namespace {

// Keeps descriptors in two forms: internal ones hold memory handles, while the views given to
// clients hold pointers. A client object stores the internal form together with the handle of a
// view block. Building the view locks the data and fills in the pointers, and releasing it undoes
// those locks, so the pointers are good only in between. A table leads from an object's class to
// its build, release and free functions. Ownership is settled in the plain descriptor functions,
// which the objects call too: a descriptor owns its handles, and a file-kind one also owns the
// work file it names.
struct BodyPartToFileType {
  std::uint32_t bodyPartType;
  std::uint32_t fileType;
};
// Several body part types share a file type, so the mapping cannot be reversed: fax and PCX both
// give 5.
constexpr BodyPartToFileType aBodyPartToFileType[] = {
    {kBPTypeAttachedFile, 1}, {kBPTypePlainText, 3}, {kBPTypeColorRuns, 1}, {kBPTypeEnrichedText, 1},
    {kBPTypeOtherText, 4},    {kBPTypeFax, 5},       {kBPTypePCX, 5},       {kBPTypeTIFF, 6},
};
constexpr std::uint32_t kDefaultFileType = 1;

// The init function does not set the view handle, and the build function takes 0 to mean "not
// allocated yet", so the body has to arrive zeroed.
struct BodyPartDescBody {
  cvsBPDesc desc;
  std::uint32_t session;
  std::uint32_t view;  // holds a BPDesc
};

void* Lock(std::uint32_t handle) { return cvsHandleLock(handle); }
void Unlock(std::uint32_t handle) { cvsHandleUnlock(handle); }
wpkCVSResult FreeHandle(std::uint32_t* handle) { return cvsHandleFree(handle); }

// A new handle holding a NUL-terminated text (0 for null).
wpkCVSResult NewText(const char* text, std::uint32_t* dst) {
  *dst = 0;
  if (!text) return wpkCVSOK;
  // The terminator is counted, so "abc" takes 4 bytes. An empty text still gets a handle of its
  // own with 1 byte, which keeps it distinct from a null text.
  std::uint32_t size = static_cast<std::uint32_t>(std::strlen(text)) + 1;
  wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(size, dst, 0));
  if (r == wpkCVSOK) std::memcpy(Lock(*dst), text, size);
  Unlock(*dst);
  return r;
}

// A new handle holding the same NUL-terminated text (0 for 0).
wpkCVSResult CopyText(std::uint32_t src, std::uint32_t* dst) {
  *dst = 0;
  if (!src) return wpkCVSOK;
  const char* text = static_cast<const char*>(Lock(src));
  // A nonzero handle that cannot be locked is an error, not a missing text.
  if (!text) return wpkCVSBadMemory;
  wpkCVSResult r = NewText(text, dst);
  Unlock(src);
  return r;
}

// The init function takes a single data pointer, so the session and the descriptor travel
// together.
struct BodyPartDescArgs {
  std::uint32_t session;
  const cvsBPDesc* desc;
};

wpkCVSResult BodyPartDescInit(void* p, void* data) {
  auto* body = static_cast<BodyPartDescBody*>(p);
  const auto* args = static_cast<const BodyPartDescArgs*>(data);
  // Copies the handles, not the texts behind them: from here on the object frees them.
  body->desc = *args->desc;
  body->session = args->session;
  return wpkCVSOK;
}

wpkCVSResult BodyPartDescBuildView(void* p, void** view) {
  auto* body = static_cast<BodyPartDescBody*>(p);
  // The view block is allocated at the first build and kept until the object is freed; later
  // builds only refill it.
  if (!body->view) {
    wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(sizeof(BPDesc), &body->view, kMemZeroInit));
    if (r != wpkCVSOK) return r;
  }
  auto* v = static_cast<BPDesc*>(Lock(body->view));
  if (!v) return wpkCVSBadMemory;
  const cvsBPDesc& d = body->desc;
  v->type = d.type;
  v->reserved1 = d.reserved1;
  v->charset = d.charset;
  v->reserved2 = d.reserved2;
  // Each text is locked for as long as the view is out. A display name that shares the file name's
  // handle is locked twice here and unlocked twice on release.
  v->title = static_cast<char*>(Lock(d.title));
  v->description = static_cast<char*>(Lock(d.description));
  v->displayName = static_cast<char*>(Lock(d.displayName));
  v->fileName = static_cast<char*>(Lock(d.fileName));
  *view = v;
  return wpkCVSOK;
}

wpkCVSResult BodyPartDescReleaseView(void* p) {
  auto* body = static_cast<BodyPartDescBody*>(p);
  // Takes the handles from the descriptor rather than the pointers from the view, so a client that
  // changed the view cannot upset the unlocking.
  for (std::uint32_t h : {body->desc.title, body->desc.description, body->desc.displayName, body->desc.fileName})
    Unlock(h);
  Unlock(body->view);
  return wpkCVSOK;
}

wpkCVSResult BodyPartDescFreeObject(void* p, void*) {
  auto* body = static_cast<BodyPartDescBody*>(p);
  // Both frees are attempted, and the first error is the one returned.
  wpkCVSResult r = cvsBodyPartDescFree(&body->desc);
  wpkCVSResult v = FreeHandle(&body->view);
  return r == wpkCVSOK ? v : r;
}

// Keeps the session because deleting a work file, when the object is freed, needs one.
struct BuffFileDescBody {
  std::uint32_t session;
  cvsBFDesc desc;
  std::uint32_t view;  // holds a BFDesc
};

struct BuffFileDescArgs {
  std::uint32_t session;
  const cvsBFDesc* desc;
};

wpkCVSResult BuffFileDescInit(void* p, void* data) {
  auto* body = static_cast<BuffFileDescBody*>(p);
  const auto* args = static_cast<const BuffFileDescArgs*>(data);
  body->session = args->session;
  body->desc = *args->desc;
  return wpkCVSOK;
}

wpkCVSResult BuffFileDescBuildView(void* p, void** view) {
  auto* body = static_cast<BuffFileDescBody*>(p);
  if (!body->view) {
    wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(sizeof(BFDesc), &body->view, kMemZeroInit));
    if (r != wpkCVSOK) return r;
  }
  auto* v = static_cast<BFDesc*>(Lock(body->view));
  if (!v) return wpkCVSBadMemory;
  wpkCVSResult r = cvsBuffFileDescLock(&body->desc, v);
  if (r != wpkCVSOK) {
    // A failed build must not leave the view block locked, since no view is handed out.
    Unlock(body->view);
    return r;
  }
  *view = v;
  return wpkCVSOK;
}

wpkCVSResult BuffFileDescReleaseView(void* p) {
  auto* body = static_cast<BuffFileDescBody*>(p);
  cvsBuffFileDescUnlock(&body->desc);
  Unlock(body->view);
  return wpkCVSOK;
}

wpkCVSResult BuffFileDescFreeObject(void* p, void*) {
  auto* body = static_cast<BuffFileDescBody*>(p);
  wpkCVSResult r = cvsBuffFileDescFree(body->session, &body->desc);
  wpkCVSResult v = FreeHandle(&body->view);
  return r == wpkCVSOK ? v : r;
}

// A new client class needs a row here; without one, cvsClientClassOpsOf returns null for it. The
// list functions come from the body part list module.
constexpr cvsClientClassOps aClientClassOps[] = {
    {kCVSClassBuffFileDesc, BuffFileDescBuildView, BuffFileDescReleaseView, BuffFileDescFreeObject},
    {kCVSClassBodyPartDesc, BodyPartDescBuildView, BodyPartDescReleaseView, BodyPartDescFreeObject},
    {kCVSClassBodyPartList, cvsBodyPartListBuildView, cvsBodyPartListReleaseView, cvsBodyPartListFreeObject},
};

}  // namespace

const cvsClientClassOps* cvsClientClassOpsOf(std::uint32_t objClass) {
  for (const cvsClientClassOps& ops : aClientClassOps)
    if (ops.objClass == objClass) return &ops;
  return nullptr;
}

// A linear search of the table. For example, TIFF gives 6, and a type with no row gives the
// default 1.
std::uint32_t cvsBodyPartTypeToFileType(std::uint32_t type) {
  for (const BodyPartToFileType& e : aBodyPartToFileType)
    if (e.bodyPartType == type) return e.fileType;
  return kDefaultFileType;
}

wpkCVSResult cvsCDGetInitDefaultDesc(std::uint16_t charset, cvsBPDesc* desc) {
  if (!desc) return wpkCVSFailed;
  *desc = cvsBPDesc{};
  // The descriptor was cleared first, so all four text handles are 0 and there is nothing to free
  // yet.
  desc->type = kBPTypePlainText;
  desc->charset = charset;
  return wpkCVSOK;
}

wpkCVSResult cvsBodyPartDescFree(cvsBPDesc* desc) {
  if (!desc) return wpkCVSFailed;
  // One handle may serve as both display name and file name. Clearing the first leaves a single
  // owner, so the block is freed once.
  if (desc->displayName == desc->fileName) desc->displayName = 0;
  wpkCVSResult r = wpkCVSOK;
  for (std::uint32_t* h : {&desc->title, &desc->description, &desc->displayName, &desc->fileName}) {
    // An error does not stop the loop. If the title fails to free, the other three are still tried
    // and the title's error is returned.
    wpkCVSResult f = FreeHandle(h);
    if (r == wpkCVSOK) r = f;
  }
  return r;
}

wpkCVSResult cvsBodyPartDescCopy(std::uint32_t, const cvsBPDesc* src, cvsBPDesc* dst) {
  if (!src || !dst) return wpkCVSFailed;
  cvsBPDesc copy = *src;
  // Cleared before any text is copied, so that the cleanup after a failure frees only new handles
  // and never those of the source.
  copy.title = copy.description = copy.displayName = copy.fileName = 0;
  wpkCVSResult r = CopyText(src->title, &copy.title);
  if (r == wpkCVSOK) r = CopyText(src->description, &copy.description);
  // The file name comes before the display name because a shared handle is taken over from the
  // finished copy.
  if (r == wpkCVSOK) r = CopyText(src->fileName, &copy.fileName);
  if (r == wpkCVSOK) {
    // A display name that is the file name stays one handle in the copy.
    if (src->displayName && src->displayName == src->fileName)
      copy.displayName = copy.fileName;
    else
      r = CopyText(src->displayName, &copy.displayName);
  }
  if (r != wpkCVSOK) {
    cvsBodyPartDescFree(&copy);
    return r;
  }
  *dst = copy;
  return wpkCVSOK;
}

wpkCVSResult cvsBodyPartDescFromClient(const BPDesc* src, cvsBPDesc* dst) {
  if (!src || !dst) return wpkCVSFailed;
  // Plain fields are copied and the handles start at 0, so cleanup works after a failure at any of
  // the four texts. Each text gets its own handle, even if the client passed the same pointer
  // twice.
  cvsBPDesc copy{src->type, src->reserved1, src->charset, src->reserved2, 0, 0, 0, 0};
  wpkCVSResult r = NewText(src->title, &copy.title);
  if (r == wpkCVSOK) r = NewText(src->description, &copy.description);
  if (r == wpkCVSOK) r = NewText(src->displayName, &copy.displayName);
  if (r == wpkCVSOK) r = NewText(src->fileName, &copy.fileName);
  if (r != wpkCVSOK) {
    cvsBodyPartDescFree(&copy);
    return r;
  }
  *dst = copy;
  return wpkCVSOK;
}

// On success the object takes over the descriptor's handles, and the caller must not free them
// again.
wpkCVSResult cvsAPIBodyPartDescCreate(std::uint32_t session, cvsBPDesc* desc, std::uint32_t* hObject) {
  if (hObject) *hObject = 0;
  if (!desc) return wpkCVSFailed;
  BodyPartDescArgs args{session, desc};
  return cvsObjectInit(session, kCVSClassBodyPartDesc, sizeof(BodyPartDescBody), BodyPartDescInit, &args, hObject);
}

wpkCVSResult cvsAPIBuffFileDescCreate(std::uint32_t session, cvsBFDesc* desc, std::uint32_t* hObject) {
  if (hObject) *hObject = 0;
  if (!desc) return wpkCVSFailed;
  BuffFileDescArgs args{session, desc};
  // The arguments live on this stack frame and the init function copies what it needs from them.
  return cvsObjectInit(session, kCVSClassBuffFileDesc, sizeof(BuffFileDescBody), BuffFileDescInit, &args, hObject);
}

wpkCVSResult cvsAPIBuffFileDescFree(std::uint32_t hObject) { return wpCVSObjectFree(hObject); }

wpkCVSResult cvsAPIBuffFileDescLock(std::uint32_t hObject, BFDesc** view) { return cvsClientLockAs(hObject, view); }

wpkCVSResult cvsAPIBuffFileDescUnlock(std::uint32_t hObject) { return wpCVSObjectUnlock(hObject); }

wpkCVSResult cvsBuffFileDescLock(const cvsBFDesc* src, BFDesc* dst) {
  if (!src || !dst) return wpkCVSFailed;
  // A descriptor without data gives an empty memory view, whatever its kind, so callers can test
  // the size alone.
  if (!src->data) {
    *dst = BFDesc{kBFDescMemory, 0, nullptr};
    return wpkCVSOK;
  }
  void* data = Lock(src->data);
  // For the file kind the pointer leads to the path, not to the body. The target view is left
  // unwritten on this failure.
  if (!data) return wpkCVSBadMemory;
  *dst = BFDesc{src->kind, src->size, data};
  return wpkCVSOK;
}

wpkCVSResult cvsBuffFileDescUnlock(const cvsBFDesc* desc) {
  if (!desc) return wpkCVSFailed;
  Unlock(desc->data);
  return wpkCVSOK;
}

wpkCVSResult cvsBuffFileDescFree(std::uint32_t session, cvsBFDesc* desc) {
  if (!desc) return wpkCVSFailed;
  wpkCVSResult r = wpkCVSOK;
  // The work file is deleted before the handle is freed, because the path is read from that very
  // block.
  if (desc->kind == kBFDescFile && desc->data) {
    const char* path = static_cast<const char*>(Lock(desc->data));
    // The path must end within its block.
    if (!path || desc->size == 0 || std::memchr(path, 0, desc->size) == nullptr)
      r = wpkCVSBadFile;
    else
      r = cvsFileDelete(session, path);
    Unlock(desc->data);
  }
  wpkCVSResult f = FreeHandle(&desc->data);
  return r == wpkCVSOK ? f : r;
}

// Passes the handle to the general object call; its class is not checked here.
wpkCVSResult cvsAPIBodyPartDescFree(std::uint32_t hObject) { return wpCVSObjectFree(hObject); }

wpkCVSResult cvsAPIBodyPartDescLock(std::uint32_t hObject, BPDesc** view) { return cvsClientLockAs(hObject, view); }

wpkCVSResult cvsAPIBodyPartDescUnlock(std::uint32_t hObject) { return wpCVSObjectUnlock(hObject); }
