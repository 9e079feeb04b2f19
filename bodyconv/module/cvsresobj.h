// The session's resources object: the library's texts (UCS-2) and icons,
// loaded from the resource file at session open and fetched by id.
#pragma once

#include <cstdint>

#include "cvsresult.h"

// Creates the object and loads every listed string and icon (1 when the
// resource file or any of them cannot be had).
wpkCVSResult cvsResourceInit(std::uint32_t hSession, std::uint32_t* hResources);
wpkCVSResult cvsResourceDeinit(std::uint32_t hResources);
// The stored NUL-terminated UCS-2 text of a string id, valid while the
// session is open; 3 for a 0 session, 1 for an id that is not loaded.
wpkCVSResult cvsResourceStrGet(std::uint32_t hSession, std::uint32_t id, const char16_t** text);
// The stored bytes of an icon id and their count.
wpkCVSResult cvsResourceIconGet(std::uint32_t hSession, std::uint32_t id, std::uint32_t* size, const void** data);
// The operating system's file-name charset: ISO 8859-1.
wpkCVSResult cvsResourceCharSetOSGet(std::uint16_t* charset);
