// The configuration reader (stub bodies until the reader lands).
#include "mta_config.h"

#include <cstring>

const MTACFItemRow MTACFserver_tbl[1] = {};
const std::size_t MTACFserver_tbl_count = 0;
const MTACFItemRow MTACFdomain_tbl[1] = {};
const std::size_t MTACFdomain_tbl_count = 0;
const MTACFKeywordTable* MTACFFindKeywordTable(STATUS) { return nullptr; }
int MTACFGetText(HANDLE, const MTACFItemRow&, Config&) { return 0; }
int MTACFGetKeyword(HANDLE, const MTACFItemRow&, Config&) { return 0; }
int MTACFGetInt(HANDLE, const MTACFItemRow&, Config&) { return 0; }
int MTACFGetNum(HANDLE, const MTACFItemRow&, Config&) { return 0; }
int MTACFGetTime(HANDLE, const MTACFItemRow&, Config&) { return 0; }
int MTACFStoreText(const MTACFItemRow&, std::string_view, Config&) { return 0; }
int MTACFStoreKeyword(const MTACFItemRow&, std::string_view, Config&) { return 0; }
int MTACFStoreInt(const MTACFItemRow&, long, Config&) { return 0; }
int MTACFStoreNum(const MTACFItemRow&, std::string_view, Config&) { return 0; }
std::string_view MTACFTrim(std::string_view t) { return t; }
void MTACFSplitDomainEntry(std::string_view, char, MTACFDomainEntry& out) { std::memset(&out, 0, sizeof out); }
void MTACFAddListEntry(std::string_view, char*, std::size_t, int, DWORD&) {}
std::string MTACFGetLogText(STATUS, DWORD) { return {}; }
void MTACFSetDefaults(Config& c, const char*) { std::memset(&c, 0, sizeof c); c.SMTPLogLevel = 1; }
int MTACFinit(MTAGlobalCtx*) { return 1; }
STATUS MTACFGetConfigData(Config*) { return NOERROR; }
int MTACFGetConfigDataTAVORNINI(Config*) { return 0; }
STATUS MTACFReloadConfigNAB(Config*) { return NOERROR; }
int MTACFReloadConfigTAVORNINI(Config*) { return 0; }
int MTACFChkConfigChanged() { return 0; }
int MTACFLogConfigData(const Config*) { return 0; }
int MTACFCleanup(Config*) { return 1; }
char MTACFSpaceReplChar(const char* v) { return (v && v[0] == '.') ? '.' : '_'; }
