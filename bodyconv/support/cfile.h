// The support layer's portable files: the exported calls cFile* check
// their arguments and hand the work to the platform layer (ifile.h), which
// turns an OS error into a file status: the low 16 bits one of the codes
// below, the high 16 bits the OS error number; 0 is success.
#pragma once

#include <cstdint>

#include "cvsexport.h"

extern "C" {

enum : int {
  kFileAccessDenied = 769,
  kFileInvalidArg = 770,
  kFileInvalidHandle = 771,
  kFileNotFound = 772,
  kFileTooManyOpen = 773,
  kFileLocked = 774,
  kFileFailed = 775,     // any other failure; also a create with read access
  kFileDiskFull = 776,
  kFileNoMemory = 777,
};

// Open modes: one access of 1, 2, 4; bit 3 accepted; a share mode of 0,
// 0x10, 0x20 or 0x40 (no effect); media-fail bits 8-11 (no effect).
inline constexpr std::uint16_t kFileRead = 0x0001;
inline constexpr std::uint16_t kFileWrite = 0x0002;
inline constexpr std::uint16_t kFileReadWrite = 0x0004;
inline constexpr std::uint16_t maskAccessMode = 0x0007;
inline constexpr std::uint16_t maskShareMode = 0x00F0;
inline constexpr std::uint16_t maskMediaFail = 0x0F00;

enum eFileSeek : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

inline constexpr int kFileInvalidHandleValue = -1;
inline constexpr int kFileSpecMax = 260;  // bytes of a path, without its NUL

struct cFileVersionRecord {
  std::uint16_t field[9];
};

// The status code (low half) of a file status.
inline int cFileStatusCode(int status) { return status & 0xFFFF; }

// Creates or truncates `path` (0666 less the process mask); 775 for a mode
// with read access.  *handle = the descriptor, -1 on failure.
CVS_EXPORT int cFileCreate(const char* path, std::uint16_t mode, const void* macInfo, int* handle);
// Opens an existing file with the mode's access.
CVS_EXPORT int cFileOpen(const char* path, std::uint16_t mode, int* handle);
CVS_EXPORT int cFileClose(int handle);
// Reads up to `size` bytes; *read = bytes read (0 at the end, and on failure).
CVS_EXPORT int cFileRead(int handle, void* buffer, std::uint32_t size, std::uint32_t* read);
CVS_EXPORT int cFileWrite(int handle, const void* data, std::uint32_t length, std::uint32_t* written);
// Moves the position; *position (when asked) = the new position from the start.
CVS_EXPORT int cFileSeek(int handle, std::int32_t offset, int origin, std::uint32_t* position);
CVS_EXPORT int cFileGetPosition(int handle, std::uint32_t* position);
// Size of the named file.
CVS_EXPORT int cFileGetSize(const char* path, std::uint32_t* size);
// *eof = 1 when the position is the end of the file.
CVS_EXPORT int cFileIsEof(int handle, std::uint16_t* eof);
// *exists = 1 when the path exists; always success for valid arguments.
CVS_EXPORT int cFileIsExist(const char* path, std::uint16_t* exists);
CVS_EXPORT int cFileRemove(const char* path);
CVS_EXPORT int cFileRename(const char* from, const char* to);
// Creates a directory for the owner alone.
CVS_EXPORT int cFileCreateDir(const char* path);
CVS_EXPORT int cFileRemoveDir(const char* path);
// Locks a byte range without waiting; the position does not move.
CVS_EXPORT int cFileLock(int handle, std::uint32_t offset, std::uint32_t length);
CVS_EXPORT int cFileUnlock(int handle, std::uint32_t offset, std::uint32_t length);
// No effect on files (success for a valid handle).
CVS_EXPORT int cFileFlush(int handle);
CVS_EXPORT int cFileSetSize(int handle, std::uint32_t size);
// The current directory, NUL-terminated, cut to 260 bytes.
CVS_EXPORT int cFileGetCurrentDir(char buffer[kFileSpecMax + 1]);
// "/tmp".
CVS_EXPORT int cFileGetTempDir(char buffer[kFileSpecMax + 1]);
// Free bytes for the caller on the file system of the path (cut to 32 bits).
CVS_EXPORT int cFileGetDiskFree(const char* path, std::uint32_t* bytes);
// *out = the descriptor; 770 when out is null or smaller than 4 bytes.
CVS_EXPORT int cFileGetPlatformHandle(int handle, std::uint32_t* out, std::uint16_t outSize);
CVS_EXPORT int cFilePrepLock(std::uint16_t unused);
CVS_EXPORT int cFileTermLock();
// Fills the version record (0, 8, 202, 6, 0, 0, 0, 1, 4) and returns it.
CVS_EXPORT cFileVersionRecord* cFileVersion(cFileVersionRecord* v);

}  // extern "C"
