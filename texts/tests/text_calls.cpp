// Calls of numbered texts, for the compile check: built as it stands it
// must compile; built with one TEXT_CALL_* case defined it must not, since
// that case passes a text the wrong arguments.
#include "mta_log.h"

void Calls(int cookie, const char* name, unsigned long when, unsigned long command) {
  SMLSSetStatus(cookie, nullptr, TXT_TASK_RUNNING, name);
  SMLSSetStatus(cookie, nullptr, TXT_IDLE);
  SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, 0, TXT_UNEXPECTED_MESSAGE, name, when, command, name);
  SMLSTraceLog(MTA_TRACE_CHILD, cookie, TXT_ALL_WORKERS_BUSY, 3);
  SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, 0, MTAPlainText::OfStatus(1126));
  const MTAPlainText chosen = TXT_IDLE;
  SMLSSetStatus(cookie, nullptr, chosen);
#if defined(TEXT_CALL_MISSING_ARGUMENT)
  SMLSSetStatus(cookie, nullptr, TXT_TASK_RUNNING);
#elif defined(TEXT_CALL_ARGUMENTS_SHORT)
  SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, 0, TXT_UNEXPECTED_MESSAGE, name, name);
#elif defined(TEXT_CALL_EXTRA_ARGUMENT)
  SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL, cookie, 0, TXT_IDLE, name);
#elif defined(TEXT_CALL_TEXT_FOR_NUMBER)
  SMLSTraceLog(MTA_TRACE_CHILD, cookie, TXT_ALL_WORKERS_BUSY, name);
#elif defined(TEXT_CALL_NUMBER_FOR_TEXT)
  SMLSTraceLog(MTA_TRACE_CHILD, cookie, TXT_CONNECTED, 42);
#elif defined(TEXT_CALL_BARE_NUMBER)
  SMLSSetStatus(cookie, nullptr, 13089);
#elif defined(TEXT_CALL_RUN_TIME_TEXT_WITH_ARGUMENTS)
  const MTAPlainText wrong = TXT_TASK_RUNNING;
  SMLSSetStatus(cookie, nullptr, wrong);
#endif
}
