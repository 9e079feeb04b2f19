// The operating-system layer for modules and resources: a table of loaded
// libraries over the dynamic loader (slot 0 is this library itself) and
// the library's resources, read from "res/C/wpcvs.res" beside its own file.
// Every failure is -1.
#pragma once

#include <cstdint>

#include "cvsexport.h"

extern "C" {

// The file name of this library, by which it finds itself and its resources.
inline constexpr const char* kResCVSDLLName = "libbodyconv.so";

// Resource types.
inline constexpr std::uint32_t kResTypeString = 6;
inline constexpr std::uint32_t kResTypeRawData = 10;

// Loads a library by name (the loader's own search) into the next slot;
// on failure `errorText` holds "Load Failed:".
CVS_EXPORT int DosLoadModule(char* errorText, std::uint32_t errorSize, const char* moduleName, std::uint16_t* handle);
// The address of an entry of a loaded library (null on failure).
CVS_EXPORT int DosQueryProcAddr(std::uint16_t handle, std::uint32_t unused, const char* entryName, void** address);
// Unloads a library; slot 0 (this library) is never unloaded and gives 0.
CVS_EXPORT int DosFreeModule(std::uint16_t handle);
// The slot of a module: kResCVSDLLName gives 0 (found on first use),
// another name the first library loaded under that base name.
CVS_EXPORT int DosQueryModuleHandle(const char* moduleName, std::uint16_t* handle);
// A new copy of a resource (a string comes back NUL-terminated with its
// escapes resolved); free it with DosFreeResource.
CVS_EXPORT int DosGetResource(std::uint16_t handle, std::uint32_t type, std::uint32_t id, void** data);
// The size of a resource (of a string: its length byte).
CVS_EXPORT int DosQueryResourceSize(std::uint16_t handle, std::uint32_t type, std::uint32_t id, std::uint32_t* size);
CVS_EXPORT int DosFreeResource(void* data);
// 31.
CVS_EXPORT int DosGetCP(std::uint16_t* codePage);
// LANG, cut to 31 bytes, or "C".
CVS_EXPORT int DosGetLocale(char locale[32]);

}  // extern "C"

// What the layer reads from a resource file (exposed for its tests).
namespace dosres {

// Resolves the escapes of a resource string in place; returns its new length.
std::uint32_t ResolveEscapes(char* text, std::uint32_t length);

}  // namespace dosres
