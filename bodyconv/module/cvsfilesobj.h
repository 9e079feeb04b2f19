// The session's work files: the files object (file-system and application
// charsets with their string sessions, the full work path, the separators)
// and the file calls that take the session, whose names are text in the
// application charset translated for the operating system.
#pragma once

#include <cstdint>

#include "cvsresult.h"

// Bytes of a name translated for the operating system, without its NUL.
inline constexpr std::uint32_t kCVSSystemNameMax = 260;
// UCS-2 units of a name the files object builds, with its terminator.
inline constexpr std::uint32_t kCVSNameUnitsMax = 1025;

// Creates and destroys the files object (session open and close).
wpkCVSResult cvsFilesInit(std::uint32_t hSession, std::uint32_t* hFiles);
wpkCVSResult cvsFilesDeinit(std::uint32_t hFiles);
// Rebuilds the full work path from a configured UCS-2 path (10 when the
// result does not fit).
wpkCVSResult cvsFilesBuildFullWorkPath(std::uint32_t hSession, const char16_t* workPath);
// Takes a new application charset.
wpkCVSResult cvsFilesUpdateCharSetApp(std::uint32_t hSession, std::uint16_t charset);
// Creates or truncates a file for reading and writing; with a null handle
// pointer it is closed again at once.
wpkCVSResult cvsFileCreate(std::uint32_t hSession, const char* name, int* handle);
// Creates a new work file of a type (1 to 6) with a unique name in the
// work directory; the full name, in the application charset, into `name`
// of `nameSize` bytes.  1 for a null name or an unknown type; 19 when no
// name could be created.
wpkCVSResult cvsFileCreateUnique(std::uint32_t hSession, std::uint32_t fileType, char* name, std::uint32_t nameSize,
                                 int* handle);
// Opens a file for reading (16 when it cannot be opened).
wpkCVSResult cvsFileOpen(std::uint32_t hSession, const char* name, int* handle);
// 0 when the path exists, else 16.
wpkCVSResult cvsFileExists(std::uint32_t hSession, const char* name);
wpkCVSResult cvsFileDelete(std::uint32_t hSession, const char* name);
// Replaces a name by its last component, in place.
wpkCVSResult cvsFileStripPathName(std::uint32_t hSession, char* name);
// The system's name of a name in the application charset, in `out` of
// kCVSSystemNameMax + 1 bytes (15 when it does not fit).
wpkCVSResult cvsFileSystemName(std::uint32_t hSession, const char* name, char* out);
