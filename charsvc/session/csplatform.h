// Path helpers of the table library's shared-memory variant: absolute and
// squashed paths, the path hash and the share name.  Nothing on this
// platform shares the table library between processes, so nothing calls
// them; they are kept with the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csdefs.h"

// Removes in place every "." component and every directory component
// followed by ".."; 0x618 when a ".." has no directory before it.
WPSTR_EXPORT wpkSTRStatus wpSTRISquashPathname(char* path);
// The absolute, squashed form of path (relative ones are joined to the
// current directory) into out of size bytes; 0x618 when it cannot be made.
WPSTR_EXPORT wpkSTRStatus wpSTRIGetFullPath(const char* path, char* out, std::size_t size);
// Hash of a terminated byte string: h starts as the first byte, then
// h = byte + h * 511 for every byte, the first included (32-bit).
WPSTR_EXPORT std::uint32_t wpSTRIHashBuffer(const char* text);
// The share name "-KRVCS-%08lX" of a path: its hash plus number.
WPSTR_EXPORT void wpSTRIMakeShareName(const char* path, std::uint32_t number, char out[16]);
// Frees a block of the shared variant.
WPSTR_EXPORT wpkSTRStatus wpSTRISharedMemFree(void* block);
WPSTR_EXPORT wpkSTRStatus wpSTRIFreeSharedTableMemory(void* block);
