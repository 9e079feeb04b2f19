// Helpers shared by the task-level work-queue files: opening and closing
// the three streams of a message context and releasing what a context
// holds besides its document.  Not part of the library's interface.
#pragma once

#include "wq_api.h"

// Opens WQPreHeader, WQBodyHeader and WQBody of an opened message for
// reading; on failure the streams opened so far are closed again.
STATUS WQOpenStreamsForRead(WQMsg* msg);
// Frees the three stream descriptors (tables and write buffers).
void WQCloseStreams(WQMsg* msg);
// Frees the streams and, for inbound and house-keeping contexts, the
// recipient index.  ERR_WQ_INDEX when the index cannot be freed.
STATUS WQReleaseMsgExtras(WQMsg* msg);
// TRUE when the "tavorn.ini" variable MAILRELAY_DEBUG_WQ is 1.
BOOL WQDebugOn();
