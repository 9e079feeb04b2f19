// Table library file: finding krvcsx13.tlb (search modes, the user list,
// the platform list), mapping it once per process after a strict check, the
// header list and its blocks, and the header field accessors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csdefs.h"

// Search modes of wpSTRSetTLBPath.
inline constexpr std::uint16_t kTLBSearchPlatform = 0;        // platform list only
inline constexpr std::uint16_t kTLBSearchUserFirst = 1;       // user list, then platform list
inline constexpr std::uint16_t kTLBSearchPlatformFirst = 2;   // platform list, then user list
inline constexpr std::uint16_t kTLBSearchUserOnly = 3;        // user list only
inline constexpr int kTLBUserPaths = 4;                       // names kept by wpSTRSetTLBPath
inline constexpr std::size_t kTLBUserPathMax = 1024;          // characters of one kept name
inline constexpr std::size_t kTLBDirMax = 255;                // a directory with its "/" must fit

struct wptSTRTLBInfo {
  char name[32];
  std::uint32_t loaded;  // 1 when the header list is available
};

// Maps the file on first use and reports the header list (any out pointer
// may be null; *fileHandle is set to 0).  0x60C when the file cannot be
// found, mapped or fails its check.
WPSTR_EXPORT wpkSTRStatus wpSTRIGetTableHeaders(const std::uint8_t** firstHeader, std::uint16_t* count, std::uint16_t* headerSize,
                                   std::uint32_t* fileHandle);
// Nothing to release (the mapping stays): 0.
WPSTR_EXPORT wpkSTRStatus wpSTRIFreeTableHeaders();
// Which mapping of the table library is in use: 0 before the first, one
// more with each (a header pointer names a table only within its mapping).
std::uint32_t wpSTRITableLibraryGeneration();
// 0 when the header list is available, 1 when not.
WPSTR_EXPORT wpkSTRStatus wpSTRIGetTableHeadersStatus();
// The table block of a header of the list; 0x60C when the header has no
// block reference.
WPSTR_EXPORT wpkSTRStatus wpSTRILoadTable(const std::uint8_t* header, const std::uint8_t** block, std::uint32_t* fileHandle);
// Opens the table library read-only by the search mode; 0x612 when no
// candidate opens.
WPSTR_EXPORT wpkSTRStatus wpSTRIOpenTLB(int* fd);
// Nothing to do: 0.
WPSTR_EXPORT wpkSTRStatus wpSTRICloseTLB(std::uint32_t fileHandle);
WPSTR_EXPORT wpkSTRStatus wpSTRGetTLBInfo(wptSTRTLBInfo* info);
// Keeps up to 4 full file names of the null-ended list and the mode; 0x600
// when no name was kept (the mode then stays).
WPSTR_EXPORT wpkSTRStatus wpSTRSetTLBPath(const char* const* names, std::uint16_t mode);
struct wptSTRTLBPath {
  char path[kTLBUserPathMax + 1];
  std::uint32_t value;
};
// No table library is shared between processes here: always 0x619.
WPSTR_EXPORT wpkSTRStatus wpSTRGetTLBPath(wptSTRTLBPath* out);

// A list of candidate file names, in search order.
inline constexpr int kTLBMaxCandidates = 2 * kTLBUserPaths;
struct wptSTRTLBList {
  int count;
  char names[kTLBMaxCandidates][kTLBUserPathMax + 1];
};
// The platform list (LD_LIBRARY_PATH, PATH, "./", KORVEL_CLS), built anew.
WPSTR_EXPORT void wpSTRIPlatformGetTLBSearchList(wptSTRTLBList* list);
// The candidates of the current search mode (user and platform lists).
WPSTR_EXPORT void wpSTRITLBCandidates(wptSTRTLBList* list);

// The mapped file and its size (null before mapping), for the offsets that
// table handles carry.
WPSTR_EXPORT const std::uint8_t* wpSTRIMappedTLB(std::size_t* size);

// Tests only: forget the mapping and the search settings, so that another
// file can be mapped.  No session may be open.
WPSTR_EXPORT void wpSTRIResetTLBForTests();

// Header and block field accessors; 0x611 when the magic is wrong.
wpkSTRStatus KNL_get_table_class(const std::uint8_t* table, std::uint16_t* cls);
wpkSTRStatus KNL_get_table_charset(const std::uint8_t* table, CSID* charset);
wpkSTRStatus KNL_get_table_name(const std::uint8_t* table, const char** name);
wpkSTRStatus KNL_get_table_rev(const std::uint8_t* table, std::uint16_t* revision);
wpkSTRStatus KNL_get_table_countries(const std::uint8_t* table, const char** countries);
wpkSTRStatus KNL_get_table_languages(const std::uint8_t* table, const char** languages);
// Translation tables: the two charsets and the two names (0xFFFF and null
// first); 0x60C for a table of another class.
wpkSTRStatus KNL_get_table_xlate_charsets(const std::uint8_t* table, CSID* first, CSID* second);
wpkSTRStatus KNL_get_table_xlate_names(const std::uint8_t* table, const char** first, const char** second);
