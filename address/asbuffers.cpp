// Address services: the two work buffers that the RFC 822 parser fills and
// the routing functions read.
#include "asconfig.h"

char szLocalPart[AS_BUFSIZE];
char szDomain[AS_BUFSIZE];
