// Line breaking of session text: the next place where a line may be broken,
// keeping opening marks with what follows them and closing marks with what
// precedes them (with the East Asian kinsoku rules in UCS-2 sessions).
// Both return 0 with *p moved to the break, or 0x608 with *p unchanged when
// no break lies in reach; 0x600 for a bad session or argument.
#pragma once

#include <cstdint>

#include "csdefs.h"

// The next line-break opportunity after *p before the terminator.
WPSTR_EXPORT wpkSTRStatus wpSTRLineBrk(wpSTRSession s, const char** p);
// The next line-break opportunity within the next n characters of *p; in
// UCS-2 sessions a break at white space leaves *p on the white space.
WPSTR_EXPORT wpkSTRStatus wpSTRnLineBrkExt(wpSTRSession s, const char** p, std::uint32_t n);
