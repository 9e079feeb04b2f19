// Logging and tracing of every task: events, trace lines, trace entries.
#include "mta_log.h"

int SMLSEventKind(DWORD flags) {
  const bool b28 = flags & 0x10000000, b29 = flags & 0x20000000, b30 = flags & 0x40000000;
  if (!b28) return b29 ? 1 : 0;
  if (b29) return 3;
  return b30 ? 2 : 6;
}
WORD SMLSLogEntryFlags(DWORD flags) {
  WORD f = 4;
  if (flags & 0x10000000) f |= 0x10;
  if (flags & 0x40000000) f |= 0x8;
  return f;
}
void SMLSFormat(std::string_view fmt, SMLSArgs, std::string& out) { out.assign(fmt); }
STATUS SMLSInit(int) { return NOERROR; }
STATUS SMLSOpenTraceLog(int) { return NOERROR; }
STATUS SMLSCloseTraceLog(int) { return NOERROR; }
STATUS SMLSTraceLogAPI(DWORD, int, STATUS, const char*, int, const char*) { return NOERROR; }
STATUS SMLSTraceLogV(DWORD, int, STATUS, SMLSArgs) { return NOERROR; }
STATUS SMLSTraceLogTextV(DWORD, int, const char*, SMLSArgs) { return NOERROR; }
STATUS SMLSQuickLogV(DWORD, int, int, STATUS, STATUS, SMLSArgs) { return NOERROR; }
STATUS SMLSQuickLogTextV(DWORD, int, int, STATUS, const char*, SMLSArgs) { return NOERROR; }
int SMLSBuildLogFmtString(BOOL, int, STATUS, const char*, char* buf, std::size_t size) {
  if (size) buf[0] = 0;
  return 1;
}
DWORD SMLSGetTraceVal(const char*) { return 0; }
DWORD SMLSGetSrvLogLevel() { return 0; }
DWORD SMLSGetMTALogLevel(const char*) { return 0; }
STATUS SMLSSetTraceOn(const char*, DWORD) { return NOERROR; }
STATUS SMLSSetTraceOff(const char*, DWORD) { return NOERROR; }
bool SMLSMessageTrackingOff() { return false; }
