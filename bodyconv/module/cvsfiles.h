// Work files of the body conversion library, the parts that need no
// session: the work-file types and their name parts, the library results
// of file statuses, the full work path, the last component of a name,
// unique work-file names with random digits created without ever reusing
// an existing file, and the file operations that take only a handle.
// Names here are UCS-2 text; turning them into the operating
// system's bytes is the caller's (the session's files object).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cvsresult.h"

// Name parts of a work-file type: resource string ids.
struct cvsFileTypeDesc {
  std::uint32_t type;
  std::uint32_t prefixId;
  std::uint32_t extensionId;
};
// The name parts of a work-file type (1 to 6), or null.
const cvsFileTypeDesc* cvsFileTypeLookup(std::uint32_t type);

// The operations whose failures map differently.
enum class cvsFileOp { Create, Delete, Read, Write, Open, Close };
// The library result of a file status of the support layer.
wpkCVSResult cvsMapFileError(int fileStatus, cvsFileOp op);

// Characters a prefix and the random digits take together.
inline constexpr std::size_t kWorkNameStemLength = 8;
inline constexpr int kUniqueAttempts = 5000;

// The full work path of a configured path: an absolute path as it is,
// else the current directory, a separator and the path; ending in the
// directory separator `dirSep`.  `driveSep` marks a drive letter.
std::u16string cvsFilesFullWorkPath(const std::u16string& configured, const std::u16string& currentDir,
                                    const std::u16string& dirSep, const std::u16string& driveSep);

// The text after the last directory or drive separator (all of it when
// there is none).
std::u16string cvsFilesLastComponent(const std::u16string& name, const std::u16string& dirSep,
                                     const std::u16string& driveSep);

// Writes `value` right-aligned in decimal into `count` characters at
// `at`, zero-filled on the left; only its lowest digits when it has more.
void cvsFilesPutDigits(std::u16string& name, std::size_t at, std::size_t count, std::uint16_t value);

// A random 16-bit number from the system's generator.
std::uint16_t cvsFilesRandom();

// Creates a new work file named work path + prefix (cut to 8) + random
// digits (8 less the prefix) + extension.  `toSystem` turns a UCS-2 name
// into the system's bytes (false: the name cannot be had, result 19).  A
// file is created only when no file of the name exists; an existing name is
// tried again with new digits, up to kUniqueAttempts times.  On success
// *name is the name created and *handle its descriptor (or the file is
// closed when handle is null).  Result 19 when no name could be created.
wpkCVSResult cvsFilesCreateUnique(const std::u16string& workPath, const std::u16string& prefix,
                                  const std::u16string& extension,
                                  const std::function<bool(const std::u16string&, std::string*)>& toSystem,
                                  std::u16string* name, int* handle,
                                  const std::function<std::uint16_t()>& random = cvsFilesRandom);

// File operations by handle.
wpkCVSResult cvsFileClose(int handle);
// Reads up to `size` bytes (the count is not reported).
wpkCVSResult cvsFileRead(int handle, void* buffer, std::uint32_t size);
wpkCVSResult cvsFileWrite(int handle, const void* data, std::uint32_t length);
// Moves to `offset` from the beginning.
wpkCVSResult cvsFileSeek(int handle, std::uint32_t offset);
// Moves to the end and reports that position.
wpkCVSResult cvsFileSize(int handle, std::uint32_t* size);
