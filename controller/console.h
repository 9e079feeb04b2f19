// Console commands of the controller.
//
// The operator's commands arrive as text on the controller's public queue
// ("MQ$" + upper-cased add-in name); the controller puts its own there too
// (the first command at start, "Refresh Config", "Compact All", ...).
// MTARunConCmds, called once per pass of the main loop, takes at most one
// command, parses it with the two keyword tables (abbreviations down to each
// keyword's minimum length) and runs it.
#pragma once

#include <string_view>

#include "tavorn_types.h"

struct MTAGlobalCtx;

// Command numbers: position in cmd_keywords.
enum MTAConCmdNo : int {
  CMD_NONE = 0,
  CMD_START = 1,
  CMD_STOP = 2,
  CMD_REFRESH = 3,
  CMD_LOGLEVEL = 4,
  CMD_SHOW = 5,
  CMD_ROUTE = 6,
  CMD_EXIT = 7,
  CMD_QUIT = 8,
  CMD_COMPACT = 9,
  CMD_HELP = 10,
  CMD_UNKNOWN = 11,
};

// Argument numbers: position in arg_keywords.
enum MTAConArgNo : int {
  ARG_NONE = 0,
  ARG_INBOUND = 1,
  ARG_OUTBOUND = 2,
  ARG_TRANSPORT = 3,
  ARG_CONVERSION = 4,
  ARG_RPTASK = 5,
  ARG_ALL = 6,
  ARG_CONFIG = 7,
  ARG_MTAINFO = 8,
  ARG_ROUTING = 9,
  ARG_MINIMAL = 10,
  ARG_NORMAL = 11,
  ARG_INFORMATIONAL = 12,
  ARG_VERBOSE = 13,
  ARG_VERSION = 14,
  ARG_QUEUES = 15,
  ARG_MAILBOX = 16,
  ARG_MEMORY = 17,
  ARG_UNKNOWN = 18,
};

struct MTACmdKeyword {
  char keyword[20];
  int min_len;
};
struct MTAArgKeyword {
  char keyword[32];
  int min_len;
};
inline constexpr int MTA_CMD_KEYWORDS = 11;
inline constexpr int MTA_ARG_KEYWORDS = 18;
extern const MTACmdKeyword cmd_keywords[MTA_CMD_KEYWORDS];
extern const MTAArgKeyword arg_keywords[MTA_ARG_KEYWORDS];

// The command number of `word`: 0 for no word, `count` when nothing matches.
int MTAFindConCmd(std::string_view word, const MTACmdKeyword* table, int count);
// The argument number of `word`: 0 for no word, `count` when nothing matches.
int MTAFindConArg(std::string_view word, const MTAArgKeyword* table, int count);

// Takes and runs at most one console command.  0 after a command or when
// none came; 13111 when the controller began to stop in this call; 13108
// when it is stopping and no child context is left; a failed queue read's
// status otherwise.
STATUS MTARunConCmds(MTAGlobalCtx* global);

// Runs one command text as if it had arrived on the public queue (the
// parsing and command half of MTARunConCmds).
STATUS MTARunConCmdText(MTAGlobalCtx* global, std::string_view text);

// Changes test and reload ("Refresh Config"); sends QCMD_CONFIG_REFRESH to
// every child after a reload.
STATUS MTARefreshConfig(MTAGlobalCtx* global);
