// The property memo of a session: the answers of its property table kept by
// character key, so that text walked character by character (line breaking,
// classification) asks the table once per character met, not once per
// visit.  Held inline in the session record; a copy of the record carries a
// valid memo along with the tables it was made for.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Entries of the direct-mapped memo (a power of two).
inline constexpr std::uint32_t kPropsMemoEntries = 512;

struct KNL_PropsMemoEntry {
  std::uint32_t key;
  std::uint16_t value;
  std::uint8_t read;   // source bytes of the key
  std::uint8_t epoch;  // the memo's epoch when kept: an entry of another is void
};

struct KNL_PropsMemo {
  // What the answers were made with; any other makes them void.
  bool valid;
  std::uint8_t epoch;           // emptying starts a new one (0: none yet)
  std::uint32_t generation;     // of the table library's mapping
  const std::uint8_t* table;    // the property table
  CSID charset;
  std::uint8_t optGroup;
  KNL_PropsMemoEntry entry[kPropsMemoEntries];
};

struct QNO_INFO;

// The kept value of the key read as read bytes by the session's property
// table; false when none is kept.  Empties the memo first when the
// session's table, charset, KMBCS group or the library's mapping changed.
bool KNL_props_memo_find(const QNO_INFO* s, const std::uint8_t* table, std::uint32_t key, std::uint32_t read,
                         std::uint16_t* value);
// Keeps the value of the key (after a find of it that failed).
void KNL_props_memo_keep(const QNO_INFO* s, std::uint32_t key, std::uint32_t read, std::uint16_t value);
// Voids the memo (a table or the charset set anew).
void KNL_props_memo_forget(QNO_INFO* s);
