// Console commands of the controller (stub bodies until they land).
#include "console.h"

const MTACmdKeyword cmd_keywords[MTA_CMD_KEYWORDS] = {
    {"", 1},     {"Start", 3}, {"Stop", 3}, {"Refresh", 2}, {"Loglevel", 1}, {"Show", 2},
    {"Route", 2}, {"Exit", 1}, {"Quit", 1}, {"Compact", 1}, {"Help", 1}};
const MTAArgKeyword arg_keywords[MTA_ARG_KEYWORDS] = {
    {"", 1},        {"Inbound", 3},      {"Outbound", 1}, {"Transport", 1}, {"Conversion", 4},
    {"RPTask", 1},  {"All", 1},          {"Config", 4},   {"MTAInfo", 2},   {"Routing", 1},
    {"Minimal", 2}, {"Normal", 1},       {"Informational", 3}, {"Verbose", 4}, {"Version", 4},
    {"Queues", 1},  {"Mailbox", 2},      {"Memory", 2}};
int MTAFindConCmd(std::string_view w, const MTACmdKeyword*, int count) { return w.empty() ? 0 : count; }
int MTAFindConArg(std::string_view w, const MTAArgKeyword*, int count) { return w.empty() ? 0 : count; }
STATUS MTARunConCmds(MTAGlobalCtx*) { return NOERROR; }
STATUS MTARunConCmdText(MTAGlobalCtx*, std::string_view) { return NOERROR; }
STATUS MTARefreshConfig(MTAGlobalCtx*) { return NOERROR; }
