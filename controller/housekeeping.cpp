// Scheduled housekeeping and compaction (stub bodies until they land).
#include "housekeeping.h"

MTAHKTimers& MTAHKState() { static MTAHKTimers t; return t; }
int MTAHKTick(MTAHKTimers&, const TIMEDATE&, DWORD, const TIMEDATE&) { return 0; }
TIMEDATE MTAHKNextDaily(const TIMEDATE&, const TIMEDATE& now) { return now; }
STATUS MTARunScheduledHK(MTAGlobalCtx*, int) { return NOERROR; }
STATUS MTACompactDbs(int, int, WORD*) { return NOERROR; }
int MTADbHotCompact(int, const char*) { return 0; }
