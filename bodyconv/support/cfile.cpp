// The exported portable file calls: argument checks, then the platform
// layer.
#include "cfile.h"

#include <cstring>

#include "ifile.h"

namespace {

// Checks the arguments of the portable file calls and passes accepted ones to the iFile*
// functions, whose status goes back to the caller unchanged. Create, open, read and write clear
// their result before the checks, so a refused call leaves the invalid handle or a count of 0
// there. A handle is compared only with the invalid value; whether it names an open file is left
// to the platform layer. A null path and an empty one are refused alike.
bool BadPath(const char* path) { return !path || !path[0]; }

}  // namespace

extern "C" {

int cFileCreate(const char* path, std::uint16_t mode, const void*, int* handle) {
  if (handle) *handle = Settings::invalidHandle;
  if (BadPath(path) || !handle || !Settings::isValidOpenPerm(mode)) return kFileInvalidArg;
  // kFileReadWrite is a bit of its own (4), so mode 4 passes this test and reaches iFileCreate,
  // while mode 1 ends here with 775 and no file is created.
  if (mode & kFileRead) return kFileFailed;  // a new file is not opened for reading only
  return iFileCreate(path, mode, handle);
}

int cFileOpen(const char* path, std::uint16_t mode, int* handle) {
  if (handle) *handle = Settings::invalidHandle;
  if (BadPath(path) || !handle || !Settings::isValidOpenPerm(mode)) return kFileInvalidArg;
  return iFileOpen(path, mode, handle);
}

int cFileClose(int handle) {
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  return iFileClose(handle);
}

// The handle is tested before the buffer, so a call with both wrong gives 771, not 770. The count
// is already 0 by then, which lets a caller rely on it after a refusal.
int cFileRead(int handle, void* buffer, std::uint32_t size, std::uint32_t* read) {
  if (read) *read = 0;
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  if (!buffer || !read) return kFileInvalidArg;
  return iFileRead(handle, buffer, size, read);
}

int cFileWrite(int handle, const void* data, std::uint32_t length, std::uint32_t* written) {
  if (written) *written = 0;
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  if (!data || !written) return kFileInvalidArg;
  return iFileWrite(handle, data, length, written);
}

// A null position is accepted here, unlike in cFileGetPosition, because the new position is
// optional.
int cFileSeek(int handle, std::int32_t offset, int origin, std::uint32_t* position) {
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  // A negative mapping marks an origin as refused; the caller's own origin value, not the mapped
  // one, is passed on.
  if (Mappings::seekLocation(origin) < 0) return kFileInvalidArg;
  return iFileSeek(handle, offset, origin, position);
}

int cFileGetPosition(int handle, std::uint32_t* position) {
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  if (!position) return kFileInvalidArg;
  return iFileGetPosition(handle, position);
}

int cFileGetSize(const char* path, std::uint32_t* size) {
  if (BadPath(path) || !size) return kFileInvalidArg;
  return iFileGetSize(path, size);
}

int cFileIsEof(int handle, std::uint16_t* eof) {
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  if (!eof) return kFileInvalidArg;
  return iFileIsEof(handle, eof);
}

int cFileIsExist(const char* path, std::uint16_t* exists) {
  if (BadPath(path) || !exists) return kFileInvalidArg;
  return iFileIsExist(path, exists);
}

int cFileRemove(const char* path) { return BadPath(path) ? kFileInvalidArg : iFileRemove(path); }

int cFileRename(const char* from, const char* to) {
  return BadPath(from) || BadPath(to) ? kFileInvalidArg : iFileRename(from, to);
}

int cFileCreateDir(const char* path) { return BadPath(path) ? kFileInvalidArg : iFileCreateDir(path); }

int cFileRemoveDir(const char* path) { return BadPath(path) ? kFileInvalidArg : iFileRemoveDir(path); }

int cFileLock(int handle, std::uint32_t offset, std::uint32_t length) {
  return handle == Settings::invalidHandle ? kFileInvalidHandle : iFileLock(handle, offset, length);
}

int cFileUnlock(int handle, std::uint32_t offset, std::uint32_t length) {
  return handle == Settings::invalidHandle ? kFileInvalidHandle : iFileUnlock(handle, offset, length);
}

int cFileFlush(int handle) { return handle == Settings::invalidHandle ? kFileInvalidHandle : 0; }

// The size is ignored, so a call with 0 does not truncate the file.
int cFileSetSize(int handle, std::uint32_t) { return handle == Settings::invalidHandle ? kFileInvalidHandle : 0; }

int cFileGetCurrentDir(char buffer[kFileSpecMax + 1]) {
  return buffer ? iFileGetCurrentDir(buffer) : kFileInvalidArg;
}

int cFileGetTempDir(char buffer[kFileSpecMax + 1]) { return buffer ? iFileGetTempDir(buffer) : kFileInvalidArg; }

int cFileGetDiskFree(const char* path, std::uint32_t* bytes) {
  if (BadPath(path) || !bytes) return kFileInvalidArg;
  return iFileGetDiskFree(path, bytes);
}

int cFileGetPlatformHandle(int handle, std::uint32_t* out, std::uint16_t outSize) {
  if (handle == Settings::invalidHandle) return kFileInvalidHandle;
  // Guards the 4-byte store below: with an outSize of 2 the call gives 770 and out is not written.
  if (!out || outSize < sizeof *out) return kFileInvalidArg;
  *out = static_cast<std::uint32_t>(handle);
  return 0;
}

int cFilePrepLock(std::uint16_t) { return 0; }

int cFileTermLock() { return 0; }

cFileVersionRecord* cFileVersion(cFileVersionRecord* v) {
  static constexpr std::uint16_t kVersion[9] = {0, 8, 202, 6, 0, 0, 0, 1, 4};
  // Copies all 18 bytes, nine 16-bit fields; a null v skips the copy and is returned as null.
  if (v) std::memcpy(v->field, kVersion, sizeof kVersion);
  return v;
}

}  // extern "C"
