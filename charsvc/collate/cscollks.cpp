// The Korean comparison (see cscollfn.h).
#include "cscollfn.h"
#include "cscollwalk.h"

WPSTR_COLLATE_FN(wpSTRICollateKSFN) {
  (void)compare;
  (void)noCollateFn;
  (void)param;
  if (!s || !a || !b || !data || !result) return wpkSTRFailure;
  // Every weight by the full lookup; a terminator always ends the walk.
  return KNLINT_collate_walk(s, *data, a, b, n, CollWalkRules{false, true, true}, result);
}
