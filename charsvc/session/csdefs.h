// Character set services: the status codes, charset ids, table classes and
// handle types that every part of libcharsvc and its callers share.
#pragma once

#include <cstdint>

#include "charsets.h"

// Marks a call of the library's interface: libcharsvc is built with hidden
// visibility and exports only what carries this mark (the wpSTR calls).
#define WPSTR_EXPORT __attribute__((visibility("default")))

using wpkSTRStatus = std::uint32_t;
using CSID = std::uint16_t;

// A string session handle: an id looked up in the library's registry of
// open sessions (0 = none).  It is not an address.
using wpSTRSession = std::uint32_t;

// Status codes of the library.
inline constexpr wpkSTRStatus wpkSTRSuccess = 0;
inline constexpr wpkSTRStatus wpkSTRNotDone = 1;           // unknown callback type, key not found on free
inline constexpr wpkSTRStatus wpkSTRFailure = 0x600;       // bad argument or failure
inline constexpr wpkSTRStatus wpkSTROutputTooSmall = 0x601; // output did not fit
inline constexpr wpkSTRStatus wpkSTRReadFailed = 0x607;    // source file could not be read
inline constexpr wpkSTRStatus wpkSTRNotFound = 0x608;      // no such item, end of text
inline constexpr wpkSTRStatus wpkSTRNoTable = 0x60C;       // table library or table not available
inline constexpr wpkSTRStatus wpkSTRTrue = 0x60E;          // yes answer of the predicates
inline constexpr wpkSTRStatus wpkSTRBadMagic = 0x611;      // a header without the table magic
inline constexpr wpkSTRStatus wpkSTRNoFile = 0x612;        // file or matching table not found
inline constexpr wpkSTRStatus wpkSTROutOfMemory = 0x613;   // out of memory
inline constexpr wpkSTRStatus wpkSTRBadCompose = 0x614;
inline constexpr wpkSTRStatus wpkSTRNotComposable = 0x615;
inline constexpr wpkSTRStatus wpkSTRNoCollation = 0x616;
inline constexpr wpkSTRStatus wpkSTRBadPath = 0x618;
inline constexpr wpkSTRStatus wpkSTRNoSharedPath = 0x619;
inline constexpr wpkSTRStatus wpkSTRWriteFailed = 0x61A;
inline constexpr wpkSTRStatus wpkSTRXlateTaken = 0x61B;

// Charset ids (CSID_*) are the registry's.

// Number of table classes, i.e. of table slots in a session.
inline constexpr int kSTRTableClasses = 18;
