// Helpers shared by the task-level work-queue files: opening and closing
// the three streams of a message context, releasing what a context holds
// besides its document, and the key and drop of an inbound message's
// attempt record.  Not part of the library's interface.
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

// The key of an open inbound message's attempt record: its universal id.
inline constexpr WORD WQ_ATTEMPT_KEY_LEN = 16;
void WQInbAttemptKey(const WQMsg* msg, BYTE* key);
// Drops the attempt record of that key (with the caller's update section,
// when one is open); a drop that fails is let be.
void WQInbDropAttemptRecord(HANDLE db, const BYTE* key);
