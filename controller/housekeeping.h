// Scheduled housekeeping and compaction of the controller.
//
// Every pass of the main loop runs MTARunScheduledHK, which on four timers
// queues console commands on the controller's own public queue: "Refresh
// Config" about every 2 minutes (frequent), an event every 58 minutes (less
// frequent), "Compact All" once a day at SMTPDailyHKAt (when SMTPEnableHK),
// and "Compact Mailbox" as a retry of a failed mailbox compaction.  The
// Compact command runs MTACompactDbs: halt the children, compact the work
// queues and SMTP.BOX in place, start the children again.
#pragma once

#include "tavorn_types.h"

struct MTAGlobalCtx;

// Bits of the daily state: what is still to be compacted.
inline constexpr WORD MTAHK_INBOUND = 4;
inline constexpr WORD MTAHK_OUTBOUND = 2;
inline constexpr WORD MTAHK_MAILBOX = 1;

// Actions that a timer tick makes due.
inline constexpr int MTAHK_ACT_FREQUENT = 1;
inline constexpr int MTAHK_ACT_LESS_FREQUENT = 2;
inline constexpr int MTAHK_ACT_DAILY = 4;
inline constexpr int MTAHK_ACT_RETRY = 8;

// Timer state of the controller process.
struct MTAHKTimers {
  bool started = false;
  TIMEDATE frequent{};
  TIMEDATE less_frequent{};
  TIMEDATE daily{};
  TIMEDATE daily_at_used{};   // SMTPDailyHKAt the daily timer was computed from
  int retries_left = 3;
  WORD daily_state = 0;       // w_DailyHKState
};

// The controller's own timers and daily state.
MTAHKTimers& MTAHKState();

// One tick at `now`: starts the timers on the first call, decides which
// actions are due and moves the timers (the schedule half of
// MTARunScheduledHK, without queueing anything).  Returns MTAHK_ACT_* bits.
int MTAHKTick(MTAHKTimers& timers, const TIMEDATE& now, DWORD enable_hk,
              const TIMEDATE& daily_at);

// The next instant at or after `now` whose time of day is that of
// `daily_at`.
TIMEDATE MTAHKNextDaily(const TIMEDATE& daily_at, const TIMEDATE& now);

STATUS MTARunScheduledHK(MTAGlobalCtx* global, int root_cookie);
STATUS MTACompactDbs(int root_cookie, int argument, WORD* daily_state);
int MTADbHotCompact(int cookie, const char* path);
