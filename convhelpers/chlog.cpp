// The conversion tasks' one-line server-log wrappers.
#include "chhelpers.h"

STATUS CHLogMsg(int task, int level, MTAPlainText text) {
  return SMLSQuickLog(SMLS_FLAGS_EVENT, level, task, NOERROR, text);
}

STATUS CHLogMsgText(int task, int level, const char* text) {
  // Passing the text as an argument of %s keeps percent signs in it from being read as
  // conversions.
  return SMLSQuickLogText(SMLS_FLAGS_EVENT, level, task, NOERROR, "%s", text ? text : "");
}
