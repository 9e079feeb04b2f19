// Message-tracking switch behind the tracking hooks of mta_log.h: the hooks
// do nothing while MAILRELAY_MESSAGETRACKING_OFF is set in the global context.
#include "mta_ctx.h"
#include "mta_log.h"

bool SMLSMessageTrackingOff() {
  const MTAGlobalCtx* g = MTAReturnGlobal();
  return g != nullptr && g->messageTrackingOff != 0;
}
