// The task rpt: start-up and configuration of its control block, its hooks
// on the framework's task loop (it posts itself QCMD_RPT_POLL every poll
// interval), the sweep over the four databases, and shutdown.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "mailmsg.h"
#include "mta_child.h"
#include "mta_control.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_task_loop.h"
#include "mta_util.h"
#include "osstatus.h"
#include "rpt.h"
#include "timedate.h"

namespace {

#define RPT_API(task, sts, call) SMLSTraceLogAPI(RPT_TR, (task), (sts), (call), __LINE__, __FILE__)

// Five seconds: the first wait of the task and the wait after each sweep. Poll then sets a longer
// or shorter one to meet the due time.
constexpr DWORD kWaitMs = 5000;

void LoadText(STATUS number, char* buffer, WORD room = RPT_LOAD_MAX) {
  // The buffer must hold room + 1 bytes, because the terminator is written behind the loaded text.
  const WORD n = OSLoadString(0, number, buffer, room);
  buffer[n] = '\0';
}

void CloseI18n(RPTCntrl_t* b) {
  if (b->i18n != nullptr) MTAi18nClose(b->i18n);
  // A null handle is also the sign that the set-up is missing: RPTSweep looks at it and calls
  // RPTLoadMTAConfig again.
  b->i18n = nullptr;
}

void SetNextPoll(RPTCntrl_t* b) {
  OSCurrentTIMEDATE(&b->nextPoll);
  // The interval is in seconds and runs from now, so a late or long sweep moves the following ones
  // instead of making them pile up.
  TimeDateAdjust(&b->nextPoll, b->pollInterval, 0, 0, 0, 0, 0);
}

}  // namespace

RPTCntrl_t* RPTBlock(MTATaskCookie task) {
  // The control block travels in the task's client cookie. The result is null before RPTStartup
  // has stored it and after RPTShutdown has cleared it.
  return reinterpret_cast<RPTCntrl_t*>(static_cast<std::uintptr_t>(mtaGetClientCookie(task)));
}

STATUS RPTReLoadMTAConfig(MTATaskCookie task) {
  RPTCntrl_t* b = RPTBlock(task);
  // Refreshes the task's configuration first; everything below is read from it. The function can
  // be called again at any time while the control block exists and leaves the internationalisation
  // handles alone.
  MTARefreshTaskConfig(task, false);
  const Config& c = MTATaskConfig();
  // At least one second: a period of 0 or less would make every poll due at once.
  b->pollInterval = static_cast<int>(c.SMTPPollingPeriod) < 1 ? 1 : static_cast<int>(c.SMTPPollingPeriod);
  b->bounceRetries = static_cast<WORD>(c.SMTPRetryAttempts);
  b->adminCount = static_cast<int>(c.admin_count > RPT_MAX_ADMINS ? RPT_MAX_ADMINS : c.admin_count);
  // Unused places are cleared, so a shorter list after a refresh leaves no old names behind. The
  // entries are pointers taken from the configuration, which is why they are set again after each
  // refresh.
  for (int i = 0; i < RPT_MAX_ADMINS; ++i) b->admins[i] = i < b->adminCount ? c.administrators[i] : nullptr;
  std::snprintf(b->domain, sizeof b->domain, "%s", c.Domain);
  b->domainSep[0] = c.SMTPTavornDomainSepChar;
  b->domainSep[1] = '\0';
  std::snprintf(b->hostDomain, sizeof b->hostDomain, "%s", c.SMTPFullHostDomain);
  const MTAGlobalCtx* g = MTAReturnGlobal();
  // The server name falls back to the common name when it is empty. Without the global context the
  // name set earlier is kept.
  if (g != nullptr)
    std::snprintf(b->serverName, sizeof b->serverName, "%s", g->serverName[0] ? g->serverName : g->commonName);
  // Built from hostDomain, so it must follow that line. The precision limits the result to 11 +
  // 4084 = 4095 characters and the terminator.
  std::snprintf(b->postmaster, sizeof b->postmaster, "POSTMASTER@%.4084s", b->hostDomain);
  LoadText(TXT_RPT_EMPTY.number, b->routeSuffix);
  return NOERROR;
}

STATUS RPTLoadMTAConfig(MTATaskCookie task) {
  RPTCntrl_t* b = RPTBlock(task);
  // Comes first so that the plain settings, the poll interval among them, are in place even if the
  // set-up below fails.
  RPTReLoadMTAConfig(task);
  const Config& c = MTATaskConfig();
  // Closed before the tables, because the old handle was given a pointer to b->mts. Each failure
  // below leaves b->i18n null, so that the next sweep starts the set-up again from here.
  CloseI18n(b);
  if (MTAi18nOpen(&b->i18n) != 0) {
    SMLSTraceLogText(RPT_TR, task, "MTAi18nOpen() failed");
    b->i18n = nullptr;
    return RPT_ERR_CONFIG;
  }
  // Either pointer being set shows tables still open from an earlier set-up. They are closed
  // before MTSInit fills the same structure again.
  if (b->mts.fileIds != nullptr || b->mts.charSets != nullptr) {
    const STATUS sts = MTSClose(&b->mts);
    if (sts != NOERROR) {
      RPT_API(task, sts, "MTSClose()");
      CloseI18n(b);
      return RPT_ERR_CONFIG;
    }
  }
  STATUS core = NOERROR;
  if (MTSInit(MTS_FILEIDS | MTS_CHARSETS, &b->mts, &core) != NOERROR) {
    SMLSTraceLogText(RPT_TR, task, "MTSInit() failed");
    MTSClose(&b->mts);
    CloseI18n(b);
    return RPT_ERR_CONFIG;
  }
  if (MTAi18nConfig(b->i18n, "mtsHndl", &b->mts) != 0) {
    SMLSTraceLogText(RPT_TR, task, "MTAi18nConfig(mtsHndl) failed");
    CloseI18n(b);
    MTSClose(&b->mts);
    return RPT_ERR_CONFIG;
  }
  // The language setting is optional, and the first configured one is used. One that is refused
  // fails the whole set-up.
  if (c.lang_param_count > 0 && MTAi18nConfig(b->i18n, "languages", c.lang_params[0]) != 0) {
    SMLSTraceLogText(RPT_TR, task, "MTAi18nConfig(languages) failed");
    CloseI18n(b);
    MTSClose(&b->mts);
    return RPT_ERR_CONFIG;
  }
  b->charsetLines = c.SMTPMessageContent == 2 ? 0 : 1;
  return NOERROR;
}

STATUS RPTStartup(MTATaskCookie task) {
  // A shared-memory block is only 4-byte aligned behind its header: the
  // control block starts at the next boundary of its own alignment.
  void* raw = MTAMalloc(sizeof(RPTCntrl_t) + alignof(RPTCntrl_t), task, MTA_GSM_PRIVATE);
  if (raw == nullptr) {
    SMLSTraceLogAPI(RPT_TR, task, RPT_ERR_MEMORY, "RPTStartup() RPTCntrl_t", __LINE__, __FILE__);
    SMLSQuickLog(0x30000000, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(task), 0, TXT_SHUTTING_DOWN_NAMED,
                 MTATaskName(task));
    return RPT_ERR_MEMORY;
  }
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
  // Rounds up to the alignment; the extra bytes allocated above leave room for the shift. With an
  // alignment of 8, 0x1004 becomes (0x1004 + 7) & ~7 = 0x1008.
  auto* b = reinterpret_cast<RPTCntrl_t*>((at + alignof(RPTCntrl_t) - 1) & ~(alignof(RPTCntrl_t) - 1));
  // The null pointers this leaves are relied on: RPTLoadMTAConfig tests i18n and the table
  // pointers before it closes anything.
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  // The address as allocated is kept because it may differ from b, and it is the one RPTShutdown
  // has to free.
  b->gsm = raw;
  // Must be stored before the configuration is loaded, since RPTLoadMTAConfig finds the block
  // through RPTBlock.
  mtaPutClientCookie(task, static_cast<ADDRWORD>(reinterpret_cast<std::uintptr_t>(b)));
  // Without the internationalisation layer (MIME tables or table library
  // missing) the task still starts, so that it answers its parent; every
  // sweep tries the set-up again and is skipped while it fails.
  const STATUS sts = RPTLoadMTAConfig(task);
  if (sts != NOERROR) {
    RPT_API(task, sts, "RPTLoadMTAConfig()");
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_MINIMAL, task, 0, MTAPlainText::OfStatus(sts));
  }
  // Needs the poll interval, which is set even when the load above failed.
  SetNextPoll(b);
  LoadText(TXT_SUBJECT_RETURNED_MAIL_DELIVERY.number, b->reportHead);
  LoadText(TXT_RPT_LINE_END.number, b->lineEnd);
  LoadText(TXT_YOUR_MESSAGE_COULD_NOT.number, b->reportIntro);
  LoadText(TXT_REPORT_GENERATED_MAIL_TRANSFER.number, b->reportClosing);
  b->hSmtpBox = b->hMailBox = NULLHANDLE;
  b->outbQueue.hDB = b->inbQueue.hDB = NULLHANDLE;
  SMLSTraceLogText(RPT_TR, task, "RPTStartup() completed");
  return NOERROR;
}

STATUS RPTOpenAllDbs(MTATaskCookie task) {
  RPTCntrl_t* b = RPTBlock(task);
  STATUS sts = NOERROR;
  // A database already open is left as it is, so this can follow a close that did not succeed for
  // all of them. If smtp.box fails, the others are not tried.
  if (b->hSmtpBox == NULLHANDLE && (sts = MailOpenMessageFile("smtp.box", &b->hSmtpBox)) != NOERROR) {
    SMLSQuickLogText(RPT_EV, SMLS_LEVEL_MINIMAL, task, sts, "%s", "smtp.box");
    b->hSmtpBox = NULLHANDLE;
    return sts;
  }
  const char* failed = nullptr;
  if (b->hMailBox == NULLHANDLE && (sts = MailOpenMessageFile("mail.box", &b->hMailBox)) != NOERROR) {
    b->hMailBox = NULLHANDLE;
    // Each branch of the chain is tried only when the ones before it found or got their database
    // open, so failed names the first that could not be opened.
    failed = "mail.box";
  } else if (b->outbQueue.hDB == NULLHANDLE && (sts = WQOutbHKOpenMessageQueue(&b->outbQueue)) != NOERROR) {
    failed = "smtpobwq.zdb";
  } else if (b->inbQueue.hDB == NULLHANDLE && (sts = WQInbHKOpenMessageQueue(&b->inbQueue)) != NOERROR) {
    failed = "smtpibwq.zdb";
  }
  if (failed != nullptr) {
    SMLSQuickLogText(RPT_EV, SMLS_LEVEL_MINIMAL, task, sts, "%s", failed);
    // All or nothing: a sweep never runs with part of the databases, so the ones opened so far are
    // closed again. sts still holds the error of the opening.
    RPTCloseAllDbs(task);
  }
  return sts;
}

STATUS RPTCloseAllDbs(MTATaskCookie task) {
  RPTCntrl_t* b = RPTBlock(task);
  STATUS first = NOERROR;
  auto note = [&](STATUS s, const char* call) {
    // True means closed, and only then is the handle cleared. A handle whose close failed stays
    // set for a later attempt; the first error is kept as the result, and the remaining databases
    // are still closed.
    if (s == NOERROR) return true;
    RPT_API(task, s, call);
    if (first == NOERROR) first = s;
    return false;
  };
  if (b->hSmtpBox && note(MailCloseMessageFile(b->hSmtpBox), "MailCloseMessageFile(smtp.box)")) b->hSmtpBox = NULLHANDLE;
  if (b->hMailBox && note(MailCloseMessageFile(b->hMailBox), "MailCloseMessageFile(mail.box)")) b->hMailBox = NULLHANDLE;
  if (b->outbQueue.hDB && note(WQOutbHKCloseMessageQueue(&b->outbQueue), "WQOutbHKCloseMessageQueue()"))
    b->outbQueue.hDB = NULLHANDLE;
  if (b->inbQueue.hDB && note(WQInbHKCloseMessageQueue(&b->inbQueue), "WQInbHKCloseMessageQueue()"))
    b->inbQueue.hDB = NULLHANDLE;
  return first;
}

STATUS RPTShutdown(MTATaskCookie task, int synchronous) {
  RPTCntrl_t* b = RPTBlock(task);
  // The block is missing when RPTStartup could not allocate it. The task must still be able to log
  // and end, so each use of b is guarded.
  if (b != nullptr) {
    CloseI18n(b);
    if (b->mts.fileIds != nullptr || b->mts.charSets != nullptr) MTSClose(&b->mts);
  }
  SMLSTraceLogText(RPT_TR, task, "Entering RPTShutdown()");
  char name[32];
  // Copied once so that the same text serves every message up to the last one.
  std::snprintf(name, sizeof name, "%s", MTATaskName(task));
  if (synchronous) {
    SMLSTraceLogText(RPT_TR, task, "Performing Synchronous Shutdown");
    SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN_NAMED, name);
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_SHUTTING_DOWN_NAMED, name);
  } else {
    SMLSTraceLogText(RPT_TR, task, "Performing Asynchronous Shutdown");
    SMLSSetStatus(task, nullptr, TXT_ASYNC_SHUTDOWN, name);
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_INFORMATIONAL, task, 0, TXT_ASYNC_SHUTDOWN, name);
  }
  if (b != nullptr) {
    const STATUS sts = RPTCloseAllDbs(task);
    if (sts != NOERROR) SMLSQuickLog(RPT_EV, SMLS_LEVEL_MINIMAL, task, 0, MTAPlainText::OfStatus(sts));
    // The databases must be closed before this, since their handles lie in the block. Clearing the
    // cookie afterwards makes RPTBlock return null instead of freed memory.
    MTAFreeGSM(b->gsm, task);
    mtaPutClientCookie(task, 0);
  }
  SMLSQuickLog(RPT_EV, SMLS_LEVEL_NORMAL, task, 0, TXT_SHUTDOWN_COMPLETE, name);
  return MTAEndTask(task, RPT_EV, RPT_TR);
}

STATUS RPTSweep(MTATaskCookie task) {
  RPTCntrl_t* b = RPTBlock(task);
  STATUS result = NOERROR;
  // Tries the set-up again if it is missing. When that or the opening of the databases fails, the
  // sweep is skipped and reported, but the result stays NOERROR so that the task lives on until
  // the next poll.
  if (b->i18n == nullptr && RPTLoadMTAConfig(task) != NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_MINIMAL, task, 0, MTAPlainText::OfStatus(RPT_ERR_CONFIG));
  } else if (RPTOpenAllDbs(task) != NOERROR) {
    SMLSQuickLog(RPT_EV, SMLS_LEVEL_MINIMAL, task, 0, TXT_OPEN_DATABASES_HOUSE_KEEPING);
  } else {
    // Outbound goes first because its statistics replace the old figures and the inbound ones are
    // added to them.
    result = RPTMainLoop(task, RPT_PASS_OUTBOUND, nullptr, 0);
    if (result == NOERROR) result = RPTMainLoop(task, RPT_PASS_INBOUND, nullptr, 0);
    if (result != NOERROR) {
      RPT_API(task, result, "RPTMainLoop()");
      // The databases stay open on this path; Work answers the failure with RPTShutdown, which
      // closes them.
      return result;
    }
    const STATUS sts = RPTCloseAllDbs(task);
    if (sts != NOERROR) RPT_API(task, sts, "RPTCloseAllDbs()");
  }
  // Set after the work and also after a skipped sweep, so the interval is counted from the end of
  // the attempt.
  SetNextPoll(b);
  SMLSTraceLogText(RPT_TR, task, "RPT will wait %ld seconds before polling the queues", static_cast<long>(b->pollInterval));
  return NOERROR;
}

namespace {

pid_t g_parentPid = 0;  // the controller that started this task

STATUS Start(MTATaskLoop* loop) {
  const MTATaskCookie task = loop->task;
  // Taken at the start, while the parent is still there. When a parent process ends its children
  // get another one, and Poll sees that as a changed id.
  g_parentPid = getppid();
  SMLSTraceLogText(RPT_TR, task, "Entering RPTMain()");
  SMLSSetStatus(task, nullptr, TXT_INITIALIZING);
  return RPTStartup(task);
}

// The wait lasts until the next sweep is due; then the sweep is posted and
// runs as the next message.
MTALoopStep Poll(MTATaskLoop* loop, STATUS waitResult) {
  const MTATaskCookie task = loop->task;
  if (getppid() != g_parentPid) {
    // Nobody is left to stop this task when its parent is gone.
    loop->result = RPTShutdown(task, 0);
    return MTA_LOOP_END;
  }
  if (waitResult == MTA_STS_QUEUE_EMPTY) {
    loop->waitMs = kWaitMs;
    // On this result the due time is not looked at; the loop just waits another five seconds.
    return MTA_LOOP_IDLE;
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  // Seconds still to go. If the next sweep is 40 seconds away the wait becomes 40000 ms; at 0 or
  // below the sweep is due.
  const LONG secs = TimeDateDifference(&RPTBlock(task)->nextPoll, &now);
  if (secs > 0) {
    loop->waitMs = static_cast<DWORD>(secs) * 1000;
  } else {
    loop->waitMs = 1;
    // The sweep is posted and not called from here, so it reaches Work as a message of its own.
    // The wait of 1 ms lets the loop come round to it at once.
    MTAPutMsg(task, mtaGetTaskMQhandle(task), QCMD_SEND(QCMD_RPT_POLL), sizeof loop->waitMs, &loop->waitMs);
  }
  return MTA_LOOP_IDLE;
}

MTALoopStep Refresh(MTATaskLoop* loop) {
  // Takes over the plain settings only. The language and table set-up stays as it was loaded, and
  // the next poll keeps its time until the following sweep.
  RPTReLoadMTAConfig(loop->task);
  SMLSTraceLogText(MTA_TRACE_CHILD, loop->task, "Configuration copied again");
  return MTA_LOOP_IDLE;
}

// QCMD_RPT_POLL: the sweep; a failed one ends the task.
MTALoopStep Work(MTATaskLoop* loop) {
  // The poll message is the one code handled here; any other is handed back to the task loop as
  // unknown.
  if (loop->code != QCMD_RPT_POLL) return MTA_LOOP_UNKNOWN;
  if (RPTSweep(loop->task) != NOERROR) {
    loop->result = RPTShutdown(loop->task, 0);
    return MTA_LOOP_END;
  }
  loop->waitMs = kWaitMs;
  return MTA_LOOP_IDLE;
}

STATUS End(MTATaskLoop* loop, MTATaskEnd how) {
  const MTATaskCookie task = loop->task;
  STATUS sts = NOERROR;
  switch (how) {
    case MTA_END_ORDERED:
    // An ordered end and the quit flag both shut down synchronously; they differ in that a failing
    // shutdown is traced for the ordered one alone.
    case MTA_END_QUIT:
      SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN_NAMED, MTATaskName(task));
      if ((sts = RPTShutdown(task, 1)) != NOERROR && how == MTA_END_ORDERED) RPT_API(task, sts, "RPTShutdown()");
      break;
    case MTA_END_ASYNC:
      SMLSSetStatus(task, nullptr, TXT_SHUTTING_DOWN);
      if ((sts = RPTShutdown(task, 0)) != NOERROR) {
        RPT_API(task, sts, "RPTShutdown()");
        SMLSQuickLog(0x20000000, SMLS_LEVEL_MINIMAL, task, 0, MTAPlainText::OfStatus(sts));
      }
      break;
    default:
      // Any other way of ending is treated as asynchronous, without a status text of its own
      // beforehand.
      sts = RPTShutdown(task, 0);
      break;
  }
  return sts;
}

void Idle(MTATaskLoop* loop) { SMLSSetStatus(loop->task, nullptr, TXT_IDLE); }

// Start creates the control block that the other hooks use, and End releases it. Poll and Work
// release it too when they end the loop themselves, leaving their status in loop->result.
const MTATaskHooks kReporter = {
    .traceClass = RPT_TR, .firstWaitMs = kWaitMs, .unexpectedLogFlags = RPT_EV,
    .waitFailureCall = "RPTMain() MTAMultiWait error", .options = MTA_TASK_UNEXPECTED_INTO_ROOT,
    .eventLogFlags = RPT_EV, .refreshLogLevel = SMLS_LEVEL_INFORMATIONAL,
    .start = Start, .afterWait = nullptr, .poll = Poll, .refresh = Refresh, .work = Work, .end = End, .idle = Idle};

}  // namespace

STATUS RPTMain(const char* arguments) {
  // The outcome of the run is not passed on: the task program gets NOERROR however the loop ended.
  MTARunTask(arguments, kReporter, nullptr);
  return NOERROR;
}
