// Which collation tables a session uses, as a version record, and loading
// the tables a record names into a session.
#pragma once

#include <cstdint>

#include "csdefs.h"

// Revisions of the session's collation tables (class 4 weights, class 16
// expansions, class 5 contractions; 0 = none) and the locale they serve.
struct wptSTRCollTableVersionTag {
  std::uint16_t weightsRevision;
  std::uint16_t expansionsRevision;
  std::uint16_t contractionsRevision;
  std::uint16_t zero;
  char country[2];
  char language[2];
};
static_assert(sizeof(wptSTRCollTableVersionTag) == 12);

// Flag of wpSTRLoadCollation: without a matching weight table, load the
// expansion and contraction tables of the record's country and language.
inline constexpr std::uint8_t kLoadCollByLocale = 0x01;

// Fills the record from the session's tables.  0; 0x612 when the session
// has no collation weight table; 0x600 for a bad session or record.
WPSTR_EXPORT wpkSTRStatus wpSTRGetCollTableVersion(wpSTRSession session, wptSTRCollTableVersionTag* version);

// Attaches the collation tables the record names in place of the
// session's.  0; 0x600 bad arguments (no weight revision); 0x612 no table
// library or no matching table; 0x613 no memory; 0x616 a table failed to
// attach: the session is then closed and its handle no longer valid.
WPSTR_EXPORT wpkSTRStatus wpSTRLoadCollation(wpSTRSession session, const wptSTRCollTableVersionTag* version, std::uint8_t flags);
