// The platform layer of the portable files: one call per file operation
// over the OS file calls (same arguments as the cFile* call, reached only
// after its checks), the error translation and the mode checks.
#pragma once

#include "cfile.h"

namespace Error {
// The file status of an OS error number (0 gives 0, an unknown one 775).
int statusFromOsCode(int osError);
// The file status of a failed OS call: the error number shifted into the
// high half, its status in the low half.
int makeStatus(int osError);
}  // namespace Error

namespace Settings {
inline constexpr int invalidHandle = kFileInvalidHandleValue;
inline constexpr int inheritHandles = 1;
// Low four bits not all 0, none of the bits 0xFC80; exactly one access; a
// known share mode.
bool isValidOpenPerm(std::uint16_t mode);
}  // namespace Settings

namespace Mappings {
// The open(2) flags of a mode's access (O_RDONLY, O_WRONLY or O_RDWR).
int accessMode(std::uint16_t mode);
// lseek's whence of an origin; -1 for an unknown origin.
int seekLocation(int origin);
}  // namespace Mappings

int iFileCreate(const char* path, std::uint16_t mode, int* handle);
// Creates a new file only (never an existing name, never through a
// symbolic link), readable and writable by the owner alone.
int iFileCreateNew(const char* path, std::uint16_t mode, int* handle);
int iFileOpen(const char* path, std::uint16_t mode, int* handle);
int iFileClose(int handle);
int iFileRead(int handle, void* buffer, std::uint32_t size, std::uint32_t* read);
int iFileWrite(int handle, const void* data, std::uint32_t length, std::uint32_t* written);
int iFileSeek(int handle, std::int32_t offset, int origin, std::uint32_t* position);
int iFileGetPosition(int handle, std::uint32_t* position);
int iFileGetSize(const char* path, std::uint32_t* size);
int iFileIsEof(int handle, std::uint16_t* eof);
int iFileIsExist(const char* path, std::uint16_t* exists);
int iFileRemove(const char* path);
int iFileRename(const char* from, const char* to);
int iFileCreateDir(const char* path);
int iFileRemoveDir(const char* path);
int iFileLock(int handle, std::uint32_t offset, std::uint32_t length);
int iFileUnlock(int handle, std::uint32_t offset, std::uint32_t length);
int iFileGetCurrentDir(char* buffer);
int iFileGetTempDir(char* buffer);
int iFileGetDiskFree(const char* path, std::uint32_t* bytes);
