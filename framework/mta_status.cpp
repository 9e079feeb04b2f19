// Console status lines of the tasks.
#include "mta_log.h"

STATUS SMLSCreateStatus(int) { return NOERROR; }
STATUS SMLSSetStatusV(int, const char*, STATUS, SMLSArgs) { return NOERROR; }
STATUS SMLSDeleteStatus(int) { return NOERROR; }
