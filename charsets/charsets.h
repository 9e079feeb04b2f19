// The charset registry in C++: the constants CSID_*, KMBCS_GROUP_* and
// SUBKEY_* and the rows of charsets.def, for every layer from the seeded
// databases up to the conversion tasks.  Needs only the C library.
#pragma once

#include <cstdint>

// Charset ids.
#define CHARSET(NAME, ID, ...) inline constexpr std::uint16_t CSID_##NAME = ID;
#include "charsets.def"

// Ids that name no charset of the registry.
inline constexpr std::uint16_t CSID_NO_ID = 0;               // the charset is converted by its module
inline constexpr std::uint16_t CSID_INTERNAL_U16 = 0xFFFC;   // engine: key from flags and a byte, not consumed
inline constexpr std::uint16_t CSID_INTERNAL_UNIT = 0xFFFD;  // engine: the u16 at the source, not consumed
inline constexpr std::uint16_t CSID_ANY = 0xFFFE;            // any charset, only in table headers
inline constexpr std::uint16_t CSID_NONE = 0xFFFF;           // end of a list
// The double-byte variants, first and last.
inline constexpr std::uint16_t CSID_DBCS_VAR_FIRST = CSID_DBCS_VAR1;
inline constexpr std::uint16_t CSID_DBCS_VAR_LAST = CSID_DBCS_VAR6;

// KMBCS group bytes.
#define KMBCS_GROUP(NAME, BYTE) inline constexpr std::uint8_t KMBCS_GROUP_##NAME = BYTE;
#include "charsets.def"

// Sub-session keys.
#define SUB_SESSION(NAME, KEY) inline constexpr std::uint32_t SUBKEY_##NAME = KEY;
#include "charsets.def"

// Most MIME names of one row, and one more for the null that ends them.
inline constexpr int kCharsetMaxMimeNames = 8;

// One row of the registry.
struct CharsetRow {
  std::uint16_t id;
  const char* name;    // the constant's name without CSID_
  const char* label;   // the name of the table library's tables
  const char* data;    // source data file, "" for a converter's charset
  std::uint8_t group;  // KMBCS group, 0 none
  const char* module;  // charset module, "" none
  char mimeType;       // 'S', 'M', 'U'; 0 no MIME table row
  const char* mimeNames[kCharsetMaxMimeNames];  // canonical first, null-ended
};

inline constexpr CharsetRow kCharsetRows[] = {
#define CHARSET(NAME, ID, LABEL, DATA, GROUP, MODULE, MIME_TYPE, ...) \
  {ID, #NAME, LABEL, DATA, GROUP, MODULE, MIME_TYPE, {__VA_ARGS__}},
#include "charsets.def"
};
inline constexpr int kCharsetRowCount = sizeof kCharsetRows / sizeof kCharsetRows[0];

// The row of charset id, or null.
constexpr const CharsetRow* CharsetFind(std::uint16_t id) {
  for (const CharsetRow& r : kCharsetRows)
    if (r.id == id) return &r;
  return nullptr;
}

// The KMBCS group of charset id's double-byte characters, 0 for none.
constexpr std::uint8_t CharsetKmbcsGroup(std::uint16_t id) {
  switch (id) {
#define CHARSET(NAME, ID, LABEL, DATA, GROUP, ...) \
  case ID:                                         \
    return GROUP;
#include "charsets.def"
    default:
      return 0;
  }
}

// Every id once, every row with MIME names has a type and a name.
constexpr bool CharsetRowsSound() {
  for (int i = 0; i < kCharsetRowCount; ++i) {
    if ((kCharsetRows[i].mimeType != 0) != (kCharsetRows[i].mimeNames[0] != nullptr)) return false;
    for (int j = i + 1; j < kCharsetRowCount; ++j)
      if (kCharsetRows[i].id == kCharsetRows[j].id) return false;
  }
  return true;
}
static_assert(CharsetRowsSound(), "charsets.def: an id twice, or a MIME row without a type or names");
