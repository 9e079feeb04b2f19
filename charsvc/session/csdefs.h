// Character set services: the status codes, charset ids, table classes and
// handle types that every part of libcharsvc and its callers share.
#pragma once

#include <cstdint>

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

// Charset ids.
inline constexpr CSID CSID_ASCII = 31;
inline constexpr CSID CSID_8859_1 = 32;
inline constexpr CSID CSID_8859_9 = 40;
inline constexpr CSID CSID_SJIS = 18;
inline constexpr CSID CSID_EUCJP = 23;
inline constexpr CSID CSID_KSC5601 = 24;
inline constexpr CSID CSID_BIG5 = 26;
inline constexpr CSID CSID_GB = 27;
inline constexpr CSID CSID_DBCS_SJISLEAD = 97;
inline constexpr CSID CSID_UCS2 = 160;
inline constexpr CSID CSID_UTF7 = 170;
inline constexpr CSID CSID_UTF8 = 171;
inline constexpr CSID CSID_KMBCS = 256;
inline constexpr CSID CSID_T61 = 2816;
inline constexpr CSID CSID_IA5 = 2817;
inline constexpr CSID CSID_ASN1 = 2832;
inline constexpr CSID CSID_ISO2022JP = 3277;
inline constexpr CSID CSID_ISO2022_96 = 3298;
inline constexpr CSID CSID_ISO2022_JPMB = 3300;
inline constexpr CSID CSID_JA_LOCALE = 3301;
inline constexpr CSID CSID_EUCTW = 3302;
inline constexpr CSID CSID_ISO2022KR = 3303;
inline constexpr CSID CSID_KOI8R = 3308;
inline constexpr CSID CSID_DBCS_VAR_FIRST = 0xF001;
inline constexpr CSID CSID_DBCS_VAR_LAST = 0xF006;
inline constexpr CSID CSID_KMBCS_VAR = 0xF007;
inline constexpr CSID CSID_INTERNAL_U16 = 0xFFFC;   // engine: key from flags and a byte, not consumed
inline constexpr CSID CSID_INTERNAL_UNIT = 0xFFFD;  // engine: the u16 at the source, not consumed
inline constexpr CSID CSID_ANY = 0xFFFE;            // only in table headers
inline constexpr CSID CSID_NONE = 0xFFFF;

// Number of table classes, i.e. of table slots in a session.
inline constexpr int kSTRTableClasses = 18;
