// Scheduled housekeeping and compaction of the controller: the frequent,
// less frequent, daily and retry timers, and the compaction of the work
// queues and SMTP.BOX with the children halted and started again.
#include "housekeeping.h"

#include <cstring>
#include <string>
#include <vector>

#include "addin.h"
#include "addin_main.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "osmq.h"
#include "osstatus.h"
#include "timedate.h"
#include "zdbdatabase.h"

namespace {


// Splits the work between deciding and doing. MTARunScheduledHK asks MTAHKTick which actions are
// due and turns them into command texts on the public queue, so nothing is compacted inside the
// timer pass itself. When a Compact command is run later, MTACompactDbs halts the children, has
// MTADbHotCompact work through the chosen databases and restarts what it halted. The two halves
// are linked by the daily state: MTAHKTick sets its bits when the daily run falls due, a
// successful compaction clears them through the caller's pointer, and a mailbox bit still set
// leads to retries.
constexpr int kCompactAttempts = 200;
constexpr WORD kQueuePriority = 0xFFFF;

// Argument numbers of the Compact command (console keyword table).
constexpr int kArgNone = 0, kArgInbound = 1, kArgOutbound = 2, kArgAll = 6, kArgMailbox = 16;

bool AtOrAfter(const TIMEDATE& a, const TIMEDATE& b) { return TimeDateCompare(&a, &b) >= 0; }

// Works on its own copy of t, so the timer passed in changes only when the caller assigns the
// result.
TIMEDATE Plus(TIMEDATE t, int seconds, int minutes, int days) {
  TimeDateAdjust(&t, seconds, minutes, 0, days, 0, 0);
  return t;
}

// A failed put is only traced. The timers have already moved by then, so the command is not queued
// again until its next due time.
void QueueCommand(const MTAGlobalCtx* global, int root, const char* text) {
  const STATUS st = MQPut(global->publicQueue, kQueuePriority, text,
                          static_cast<WORD>(std::strlen(text)), 0);
  if (st != NOERROR) SMLSTraceLogAPI(MTA_TRACE_CONTROLLER, root, st, "MQPut()", __LINE__, __FILE__);
}

// Falls back to the fixed name when the string table yields no text, so the compaction still has a
// file to open.
std::string DatabaseName(STATUS text, const char* fallback) {
  char buf[257];
  const WORD n = OSLoadString(NULLHANDLE, text, buf, sizeof buf);
  return n ? std::string(buf, n) : std::string(fallback);
}

// What is needed to start a child again, copied out before the halt because its context may be
// gone afterwards.
struct SavedChild {
  char name[32];
  MTATaskSetup setup;
};

// Starts the saved children again, the last halted first.
void RestartChildren(int root, const std::vector<SavedChild>& saved) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    // Once the server wants the add-in to end, children started here would only have to be halted
    // again.
    if (AddInShouldTerminate()) return;
    const STATUS st = SMTPStartChildTask(root, it->name, 0, "", it->setup.memType);
    // One child that does not start is logged and the rest are still tried. strnlen bounds the
    // read to the array even if the name fills all 32 bytes.
    if (st != NOERROR)
      SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, root, 0, TXT_RESTART_FAILED,
                   std::string(it->name, strnlen(it->name, sizeof it->name)));
  }
}

}  // namespace

// One instance per process, handed out by reference, so that changes made in one pass are still
// there in the next.
MTAHKTimers& MTAHKState() {
  static MTAHKTimers timers;
  return timers;
}

TIMEDATE MTAHKNextDaily(const TIMEDATE& daily_at, const TIMEDATE& now) {
  // The time of day of daily_at, today or, when it has passed, tomorrow.
  LONG diff = static_cast<LONG>(daily_at.Innards[0] % TICKS_PER_DAY) -
              static_cast<LONG>(TimeExtractTicks(&now));
  // With daily_at 01:00 and now 23:00 the difference is -22 hours, and adding a day gives +2
  // hours. When both times of day are equal it is 0 and the result is now itself.
  if (diff < 0) diff += static_cast<LONG>(TICKS_PER_DAY);
  TIMEDATE t = now;
  TimeDateIncrement(&t, diff);
  return t;
}

// The result is either 0 or contains MTAHK_ACT_FREQUENT, because the other timers are looked at
// only when the frequent one is due. A daily time can therefore be noticed about two minutes late.
int MTAHKTick(MTAHKTimers& t, const TIMEDATE& now, DWORD enable_hk, const TIMEDATE& daily_at) {
  if (!t.started) {
    t.started = true;
    t.frequent = Plus(now, 0, 2, 0);
    t.less_frequent = Plus(now, 0, 4, 0);
    t.daily = MTAHKNextDaily(daily_at, now);
    t.daily_at_used = daily_at;
    t.retries_left = 3;
  }
  if (!AtOrAfter(now, t.frequent)) return 0;
  int act = MTAHK_ACT_FREQUENT;
  if (AtOrAfter(now, t.less_frequent)) act |= MTAHK_ACT_LESS_FREQUENT;
  if (enable_hk) {
    // A changed SMTPDailyHKAt takes effect here without a restart. Only the time part is compared,
    // since the date in it plays no role.
    if (daily_at.Innards[0] != t.daily_at_used.Innards[0]) {
      t.daily = MTAHKNextDaily(daily_at, now);
      t.daily_at_used = daily_at;
    }
    if (AtOrAfter(now, t.daily)) act |= MTAHK_ACT_DAILY;
    // Tested before the daily branch below sets the bits, so a daily run does not trigger its own
    // retry in the same tick.
    if ((act & MTAHK_ACT_LESS_FREQUENT) && (t.daily_state & MTAHK_MAILBOX)) {
      // With 3 retries left, three less frequent ticks queue a retry (3 to 2, 2 to 1, 1 to 0). The
      // fourth gives up by clearing the mailbox bit and restores the count.
      if (t.retries_left < 1) {
        t.retries_left = 3;
        t.daily_state = static_cast<WORD>(t.daily_state & ~MTAHK_MAILBOX);
      } else {
        act |= MTAHK_ACT_RETRY;
        --t.retries_left;
      }
    }
  }
  t.frequent = Plus(now, 59, 1, 0);
  if (act & MTAHK_ACT_LESS_FREQUENT) t.less_frequent = Plus(now, 0, 58, 0);
  if (act & MTAHK_ACT_DAILY) {
    t.daily_state = MTAHK_INBOUND | MTAHK_OUTBOUND | MTAHK_MAILBOX;
    // Counted from the previous due time and not from now, so a late tick does not shift the hour
    // of the following days.
    t.daily = Plus(t.daily, 0, 0, 1);
  }
  return act;
}

STATUS MTARunScheduledHK(MTAGlobalCtx* global, int root) {
  SMLSTraceLogText(MTA_TRACE_CONTROLLER_ENTRY, root, "Entering MTARunScheduledHK()");
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  const int act =
      MTAHKTick(MTAHKState(), now, global->config.SMTPEnableHK, global->config.SMTPDailyHKAt);
  if (act & MTAHK_ACT_FREQUENT) {
    SMLSSetStatus(root, nullptr, TXT_CHECKING_CONFIGURATION_CHANGES);
    SMLSTraceLog(MTA_TRACE_CONTROLLER, root, TXT_CHECKING_CONFIGURATION_CHANGES);
    QueueCommand(global, root, "Refresh Config");
  }
  if (act & MTAHK_ACT_LESS_FREQUENT) {
    SMLSSetStatus(root, nullptr, TXT_PERFORMING_HOURLY_HOUSEKEEPING);
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_VERBOSE, root, 0, TXT_PERFORMING_HOURLY_HOUSEKEEPING);
  }
  if (act & MTAHK_ACT_DAILY) {
    SMLSSetStatus(root, nullptr, TXT_COMPACTING_DATABASES);
    QueueCommand(global, root, "Compact All");
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_INFORMATIONAL, root, 0, TXT_COMPACTING_DATABASES);
  }
  if (act & MTAHK_ACT_RETRY) {
    SMLSSetStatus(root, nullptr, TXT_COMPACTING_DATABASES);
    QueueCommand(global, root, "Compact Mailbox");
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_INFORMATIONAL, root, 0, TXT_COMPACTING_DATABASES);
  }
  return NOERROR;
}

STATUS MTACompactDbs(int root, int argument, WORD* daily_state) {
  SMLSTraceLogText(MTA_TRACE_CONTROLLER_ENTRY, root, "Entering MTACompactDbs()");
  std::vector<SavedChild> saved;
  const MTAGlobalCtx* g = MTAReturnGlobal();
  const DWORD slots = g ? g->slotCount : 0;
  // The search starts from NULLTASKCONTEXT on each pass because the child found before has been
  // halted. The slot count bounds the loop even if a halted child were found again.
  for (DWORD pass = 0; pass < slots; ++pass) {
    SavedChild child{};
    MTATaskCookie cookie = NULLTASKCONTEXT;
    if (!MTAFindChildCTX(root, child.name, &cookie)) break;
    child.setup = mtaGetTaskCreationStruct(cookie);
    const STATUS st = MTAHaltChildTask(root, &cookie, child.name, MTA_HALT_TIMEOUT);
    // A child that is already gone counts as halted and is saved for the restart too. Any other
    // failure abandons the compaction: the children halted so far are started again and the daily
    // bits stay set.
    if (st != NOERROR && ERR(st) != MTA_ERR_NO_TASK) {
      SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, root, 0,
                       "'%s' line %d file '%s' I:%d", "MTAHaltChildTask()", __LINE__, __FILE__,
                       static_cast<int>(ERR(st)));
      RestartChildren(root, saved);
      return NOERROR;
    }
    saved.push_back(child);
  }
  SMLSSetStatus(root, nullptr, TXT_COMPACTING_DATABASES);
  struct Target {
    WORD bit;
    std::string name;
  };
  const Target inbound{MTAHK_INBOUND, DatabaseName(TXT_WQ_INB_FILE.number, "smtpibwq.zdb")};
  const Target outbound{MTAHK_OUTBOUND, DatabaseName(TXT_WQ_OUTB_FILE.number, "smtpobwq.zdb")};
  const Target mailbox{MTAHK_MAILBOX, "smtp.box"};
  std::vector<const Target*> targets;
  switch (argument) {
    case kArgNone:
    case kArgAll: targets = {&inbound, &outbound, &mailbox}; break;
    case kArgInbound: targets = {&inbound}; break;
    case kArgOutbound: targets = {&outbound}; break;
    case kArgMailbox: targets = {&mailbox}; break;
    // An argument that names no database leaves the list empty, and the children are still
    // restarted.
    default: break;
  }
  // Each bit is cleared only when its own database was compacted, so one failure does not hide
  // another. MTAHKTick retries on the mailbox bit alone.
  for (const Target* t : targets)
    if (MTADbHotCompact(root, t->name.c_str()) && daily_state)
      *daily_state = static_cast<WORD>(*daily_state & ~t->bit);
  RestartChildren(root, saved);
  return NOERROR;
}

// Returns 1 for success and 0 for failure, unlike the STATUS functions around it.
int MTADbHotCompact(int cookie, const char* path) {
  SMLSTraceLogText(MTA_TRACE_COMMON, cookie, "Entering MTADbHotCompact(%s)", path);
  SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, 0, TXT_COMPACTING_NAMED, path);
  DWORD sizes[2] = {0, 0};
  STATUS st = NOERROR;
  for (int attempt = 0; attempt < kCompactAttempts; ++attempt) {
    st = ZDBDbCompact(path, 0, sizes);
    // Only a database in use is worth another try.
    if (st == NOERROR || ERR(st) != ERR_ZDB_BUSY) break;
    // Leaving here keeps the busy status in st, so an interrupted wait is reported as a failure
    // and returns 0.
    if (AddInIdleDelay(50)) break;
    SMLSTraceLog(MTA_TRACE_COMMON, cookie, TXT_COMPACT_RETRY_BUSY, path);
  }
  if (st != NOERROR) {
    // The status goes with the event, so that its text follows the line.
    SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, ERR(st), TXT_COMPACT_FAILED_BUSY, path);
    return 0;
  }
  SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, 0, TXT_COMPACTED, path);
  if (sizes[0] >= sizes[1])
    SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_VERBOSE, cookie, 0,
                     "%s start size: %lu compacted size: %lu", path, sizes[0], sizes[1]);
  return 1;
}
