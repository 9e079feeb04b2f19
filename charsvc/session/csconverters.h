// The converter lists: the rows of translation (XlateFNList) and collation
// (CollateFNList) converter functions that a table attaches by its converter
// set number (counted from 1).  A row's functions that are not part of the
// library yet are null; the set then attaches nothing for them.
#pragma once

#include "cssession.h"

struct XlateFNRow {
  wpSTRInitFN init;
  wpSTRXlateFN xlate;
  wpSTRXlateFN fallback;
  wpSTRCleanupFN cleanup;
};
struct CollateFNRow {
  wpSTRInitFN init;
  wpSTRCollateFN collate;
  wpSTRCollFallbackFN fallback;
  wpSTRCleanupFN cleanup;
};

inline constexpr int kXlateFNRows = 20;
inline constexpr int kCollateFNRows = 3;

extern const XlateFNRow XlateFNList[kXlateFNRows];
extern const CollateFNRow CollateFNList[kCollateFNRows];
