// The files object of a session and the file calls that take the session.
#include "cvsfilesobj.h"

#include <cstring>
#include <string>

#include "charsets.h"
#include "cfile.h"
#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsfiles.h"
#include "cvsobject.h"
#include "cvsresobj.h"
#include "cvssession.h"
#include "cvsstr.h"

namespace {

// Keeps a session's file-naming state in one object: the charset handles, the separators and the
// full work path. cvsFilesInit creates that object, and the calls that take a session reach it
// through WithFiles, which locks it while they work. Names arrive in the application charset and
// are translated to the system's bytes before a file is touched; cutting and composing names is
// done in UCS-2. The configured work path is resolved once and stored, so a change of it has to go
// through cvsFilesBuildFullWorkPath.
constexpr std::uint32_t kResDirSeparator = 70;
constexpr std::uint32_t kResDriveSeparator = 71;
// The terminator is included, so a separator has at most seven units.
constexpr std::uint32_t kSeparatorUnits = 8;
constexpr std::uint16_t kCreateMode = 0x0C;  // read and write
constexpr std::uint16_t kOpenMode = 0x41;    // read, shared
// Most bytes of a caller's name in the application charset (every unit of
// the longest name in up to four bytes).
constexpr std::uint32_t kAppNameBytesMax = 4 * kCVSNameUnitsMax;

// The three `str` fields are charset handles that this object owns and gives back with
// cvsCharSetFree; zero means none is held. The texts are stored inside the body with their
// terminators, so they do not depend on memory held elsewhere.
struct FilesBody {
  std::uint32_t session;
  std::uint16_t fsCharset;
  std::uint16_t appCharset;
  std::uint32_t strFS;
  std::uint32_t strApp;
  std::uint32_t strUCS2;
  char16_t fullWorkPath[kCVSNameUnitsMax];
  std::uint16_t fullWorkPathLength;
  char16_t dirSep[kSeparatorUnits];
  char16_t driveSep[kSeparatorUnits];
  std::uint32_t dirSepLength;
  std::uint32_t driveSepLength;
};

// The resource text is copied into the body. A text of eight or more units is refused, because the
// copy includes the terminator.
wpkCVSResult Separator(std::uint32_t session, std::uint32_t id, char16_t* to, std::uint32_t* length) {
  const char16_t* text = nullptr;
  wpkCVSResult r = cvsResourceStrGet(session, id, &text);
  if (r != wpkCVSOK) return r;
  std::u16string s(text);
  if (s.size() >= kSeparatorUnits) return wpkCVSFailed;
  std::memcpy(to, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  *length = static_cast<std::uint32_t>(s.size());
  return wpkCVSOK;
}

// Needs the separators and the file-system and UCS-2 handles to be set already. The body is
// written only after all checks, so a failure leaves the earlier path in place. The current
// directory is fetched even for an absolute path, and failing to get it fails the call.
wpkCVSResult BuildFullWorkPath(FilesBody* b, const char16_t* configured) {
  char cwd[kFileSpecMax + 1] = {};
  // Close is passed here for its mapping: a general failure becomes plain wpkCVSFailed.
  wpkCVSResult r = cvsMapFileError(cFileGetCurrentDir(cwd), cvsFileOp::Close);
  char16_t cwdUnits[kFileSpecMax + 1];
  if (r == wpkCVSOK) r = cvsStrXlateText(b->strUCS2, b->strFS, cwd, sizeof cwd, cwdUnits, sizeof cwdUnits);
  if (r != wpkCVSOK) return r;
  std::u16string full = cvsFilesFullWorkPath(configured, cwdUnits, b->dirSep, b->driveSep);
  // A path of exactly kCVSNameUnitsMax units is refused too, as its terminator would not fit.
  if (full.size() >= kCVSNameUnitsMax) return wpkCVSBadSize;
  std::memcpy(b->fullWorkPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
  b->fullWorkPathLength = static_cast<std::uint16_t>(full.size());
  return wpkCVSOK;
}

// Carries the arguments of cvsFilesInit through the untyped `data` pointer. `workPath` points into
// a local buffer there, so FilesInit must copy what it keeps.
struct FilesInitArgs {
  std::uint32_t session;
  const char16_t* workPath;
};

// Undoes a partly finished FilesInit: handles not yet obtained are zero and skipped. Results of
// the frees are dropped because the caller returns the error that stopped the setup.
void GiveBack(FilesBody* b) {
  for (std::uint32_t* s : {&b->strUCS2, &b->strApp, &b->strFS}) {
    if (*s) cvsCharSetFree(b->session, *s);
    *s = 0;
  }
}

// Each step runs only if those before it succeeded, and the order matters: a charset's id is read
// before its handle is requested, and the work path comes last because it uses the separators and
// two of the handles.
wpkCVSResult FilesInit(void* p, void* data) {
  auto* b = static_cast<FilesBody*>(p);
  const auto* args = static_cast<const FilesInitArgs*>(data);
  b->session = args->session;
  wpkCVSResult r = cvsResourceCharSetOSGet(&b->fsCharset);
  if (r == wpkCVSOK) r = Separator(b->session, kResDirSeparator, b->dirSep, &b->dirSepLength);
  if (r == wpkCVSOK) r = Separator(b->session, kResDriveSeparator, b->driveSep, &b->driveSepLength);
  if (r == wpkCVSOK) r = cvsConfigGetCharSetApp(b->session, &b->appCharset);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, b->fsCharset, &b->strFS);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, CSID_UCS2, &b->strUCS2);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, b->appCharset, &b->strApp);
  if (r == wpkCVSOK) r = BuildFullWorkPath(b, args->workPath);
  if (r != wpkCVSOK) GiveBack(b);
  return r;
}

// Goes on freeing after a failure so that the remaining handles are still released, and returns
// the first error met.
wpkCVSResult FilesDeinit(void* p, void*) {
  auto* b = static_cast<FilesBody*>(p);
  wpkCVSResult r = wpkCVSOK;
  for (std::uint32_t* s : {&b->strUCS2, &b->strApp, &b->strFS}) {
    if (*s) {
      wpkCVSResult f = cvsCharSetFree(b->session, *s);
      if (r == wpkCVSOK) r = f;
    }
    *s = 0;
  }
  return r;
}

// Runs `work` on the files object under its write lock.
template <typename F>
wpkCVSResult WithFiles(std::uint32_t session, F work) {
  std::uint32_t h = 0;
  void* p = nullptr;
  wpkCVSResult r = cvsSessionObjectLock(session, kCVSClassFiles, kCVSLockWrite, &h, &p);
  if (r != wpkCVSOK) return r;
  r = work(static_cast<FilesBody*>(p));
  // A return inside `work` leaves just the callable, so the unlock still runs. An unlock error is
  // reported only when the work itself succeeded.
  wpkCVSResult u = cvsObjectUnlock(h, p);
  return r == wpkCVSOK ? u : r;
}

// An application-charset name as the system's bytes.
wpkCVSResult ToSystem(const FilesBody* b, const char* name, char* out) {
  if (!name) return wpkCVSBadFile;
  // The name's length is not known here, so the largest size is passed as its bound. `out` must
  // have room for kCVSSystemNameMax + 1 bytes.
  wpkCVSResult r = cvsStrXlateText(b->strFS, b->strApp, name, kAppNameBytesMax, out, kCVSSystemNameMax + 1);
  return r == wpkCVSOK ? r : wpkCVSBadFile;
}

// Source sizes are in bytes and include the terminator: a name of three units is passed as 8.
// Unlike ToSystem, this keeps the translation's own error, and *out is unchanged on failure.
wpkCVSResult UnitsToSystem(const FilesBody* b, const std::u16string& name, std::string* out) {
  char buffer[kCVSSystemNameMax + 1];
  wpkCVSResult r = cvsStrXlateText(b->strFS, b->strUCS2, name.c_str(), (name.size() + 1) * 2, buffer, sizeof buffer);
  if (r == wpkCVSOK) *out = buffer;
  return r;
}

}  // namespace

wpkCVSResult cvsFilesInit(std::uint32_t hSession, std::uint32_t* hFiles) {
  auto path = std::u16string(kCVSNameUnitsMax, u'\0');
  wpkCVSResult r = cvsConfigGetWorkPath(hSession, path.data());
  if (r != wpkCVSOK) return r;
  FilesInitArgs args{hSession, path.c_str()};
  return cvsObjectInit(hSession, kCVSClassFiles, sizeof(FilesBody), FilesInit, &args, hFiles);
}

wpkCVSResult cvsFilesDeinit(std::uint32_t hFiles) {
  return cvsObjectDeinit(kCVSClassFiles, hFiles, FilesDeinit, nullptr);
}

wpkCVSResult cvsFilesBuildFullWorkPath(std::uint32_t hSession, const char16_t* workPath) {
  if (!workPath) return wpkCVSFailed;
  return WithFiles(hSession, [workPath](FilesBody* b) { return BuildFullWorkPath(b, workPath); });
}

// The new handle is obtained before the old one is freed, so if the charset cannot be had the
// object goes on working with its previous one.
wpkCVSResult cvsFilesUpdateCharSetApp(std::uint32_t hSession, std::uint16_t charset) {
  return WithFiles(hSession, [charset](FilesBody* b) -> wpkCVSResult {
    std::uint32_t fresh = 0;
    wpkCVSResult r = cvsCharSetGet(b->session, charset, &fresh);
    if (r != wpkCVSOK) return r;
    cvsCharSetFree(b->session, b->strApp);
    b->strApp = fresh;
    b->appCharset = charset;
    return wpkCVSOK;
  });
}

wpkCVSResult cvsFileSystemName(std::uint32_t hSession, const char* name, char* out) {
  if (!out) return wpkCVSFailed;
  return WithFiles(hSession, [name, out](FilesBody* b) { return ToSystem(b, name, out); });
}

wpkCVSResult cvsFileCreate(std::uint32_t hSession, const char* name, int* handle) {
  return WithFiles(hSession, [name, handle](FilesBody* b) -> wpkCVSResult {
    char path[kCVSSystemNameMax + 1];
    wpkCVSResult r = ToSystem(b, name, path);
    int fd = -1;
    if (r == wpkCVSOK) r = cvsMapFileError(cFileCreate(path, kCreateMode, nullptr, &fd), cvsFileOp::Create);
    if (r != wpkCVSOK) return r;
    // With a null handle the caller wants just the file to exist, so the descriptor is closed here
    // and not leaked.
    if (handle)
      *handle = fd;
    else
      cFileClose(fd);
    return wpkCVSOK;
  });
}

// `nameSize` is the room in `name` in bytes of the application charset. The name is composed in
// UCS-2 and handed out translated, and the file is already on disk by then.
wpkCVSResult cvsFileCreateUnique(std::uint32_t hSession, std::uint32_t fileType, char* name, std::uint32_t nameSize,
                                 int* handle) {
  const cvsFileTypeDesc* type = cvsFileTypeLookup(fileType);
  if (!name || !type) return wpkCVSFailed;
  return WithFiles(hSession, [=](FilesBody* b) -> wpkCVSResult {
    const char16_t* prefix = nullptr;
    const char16_t* extension = nullptr;
    wpkCVSResult r = cvsResourceStrGet(b->session, type->prefixId, &prefix);
    if (r == wpkCVSOK) r = cvsResourceStrGet(b->session, type->extensionId, &extension);
    if (r != wpkCVSOK) return r;
    auto toSystem = [b](const std::u16string& units, std::string* out) {
      // Leaves room for the terminator within kCVSNameUnitsMax. A false result makes
      // cvsFilesCreateUnique stop with a creation error instead of trying other digits.
      return units.size() < kCVSNameUnitsMax && UnitsToSystem(b, units, out) == wpkCVSOK;
    };
    std::u16string created;
    int fd = -1;
    // The descriptor is requested even if the caller passed no handle, so that the file stays open
    // until its name has been translated.
    r = cvsFilesCreateUnique(b->fullWorkPath, prefix, extension, toSystem, &created, &fd);
    if (r != wpkCVSOK) return r;
    r = cvsStrXlateText(b->strApp, b->strUCS2, created.c_str(), (created.size() + 1) * 2, name, nameSize);
    if (r != wpkCVSOK) {
      // The name cannot be handed out: the file is not left behind.
      std::string system;
      cFileClose(fd);
      // Only the UCS-2 name came back from the creation, so the system's form is made again for
      // the removal. The caller still gets the translation error, not the outcome of this cleanup.
      if (UnitsToSystem(b, created, &system) == wpkCVSOK) cFileRemove(system.c_str());
      return r;
    }
    if (handle)
      *handle = fd;
    else
      cFileClose(fd);
    return wpkCVSOK;
  });
}

// The handle is set to the invalid value before locking and name translation, so a failure in
// either does not leave the caller with a stale descriptor.
wpkCVSResult cvsFileOpen(std::uint32_t hSession, const char* name, int* handle) {
  if (!handle) return wpkCVSFailed;
  *handle = kFileInvalidHandleValue;
  return WithFiles(hSession, [name, handle](FilesBody* b) -> wpkCVSResult {
    char path[kCVSSystemNameMax + 1];
    wpkCVSResult r = ToSystem(b, name, path);
    return r == wpkCVSOK ? cvsMapFileError(cFileOpen(path, kOpenMode, handle), cvsFileOp::Open) : r;
  });
}

wpkCVSResult cvsFileExists(std::uint32_t hSession, const char* name) {
  return WithFiles(hSession, [name](FilesBody* b) -> wpkCVSResult {
    char path[kCVSSystemNameMax + 1];
    wpkCVSResult r = ToSystem(b, name, path);
    std::uint16_t exists = 0;
    if (r == wpkCVSOK) r = cvsMapFileError(cFileIsExist(path, &exists), cvsFileOp::Open);
    // The check can succeed and still find nothing; that case becomes wpkCVSFileNotFound, so
    // wpkCVSOK means the file is there.
    return r == wpkCVSOK && !exists ? wpkCVSFileNotFound : r;
  });
}

wpkCVSResult cvsFileDelete(std::uint32_t hSession, const char* name) {
  return WithFiles(hSession, [name](FilesBody* b) -> wpkCVSResult {
    char path[kCVSSystemNameMax + 1];
    wpkCVSResult r = ToSystem(b, name, path);
    return r == wpkCVSOK ? cvsMapFileError(cFileRemove(path), cvsFileOp::Delete) : r;
  });
}

// Works in place. The name is cut in UCS-2, where a separator is compared as whole units and
// cannot match one byte inside a multi-byte character. The original length plus terminator bounds
// the result: "/tmp/a.pcx" gives 11 bytes of room in a single-byte charset, and "a.pcx" needs 6.
wpkCVSResult cvsFileStripPathName(std::uint32_t hSession, char* name) {
  if (!name) return wpkCVSFailed;
  return WithFiles(hSession, [name](FilesBody* b) -> wpkCVSResult {
    std::uint32_t bytes = 0;
    wpkCVSResult r = cvsStrMeasureBounded(b->strApp, name, kAppNameBytesMax, &bytes);
    std::u16string units(kCVSNameUnitsMax, u'\0');
    if (r == wpkCVSOK) r = cvsStrXlateText(b->strUCS2, b->strApp, name, bytes + cvsStrNulSize(b->strApp),
                                           units.data(), kCVSNameUnitsMax * 2);
    if (r != wpkCVSOK) return r == wpkCVSOutOfMemory ? wpkCVSBadFile : r;
    // The buffer was made at full size; without this cut the padding after the terminator would
    // count as part of the last component.
    units.resize(std::char_traits<char16_t>::length(units.c_str()));
    std::u16string last = cvsFilesLastComponent(units, b->dirSep, b->driveSep);
    return cvsStrXlateText(b->strApp, b->strUCS2, last.c_str(), (last.size() + 1) * 2, name,
                           bytes + cvsStrNulSize(b->strApp));
  });
}
