// Console commands of the controller: the keyword tables and matcher, the
// reading of one command from the public queue, and every command's effect
// and answer.
#include "console.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "addin.h"
#include "addin_main.h"
#include "housekeeping.h"
#include "mta_child.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "mta_util.h"
#include "osmq.h"
#include "osstatus.h"

// Turns text from the public queue into actions on the controller and its child tasks.
// MTARunConCmds waits for a message and hands it to MTARunConCmdText, which splits it into words,
// finds the command by prefix and calls its Cmd function. A lookup answers with the row's index,
// which the CMD_ and ARG_ cases are compared with, so rows cannot be reordered on their own. A
// quit, typed or signalled on the queue, goes through AsyncShutdown; the ismta_quiting flag set
// there makes later calls of MTARunConCmds report only whether a task is left.
const MTACmdKeyword cmd_keywords[MTA_CMD_KEYWORDS] = {
    {"", 1},      {"Start", 3}, {"Stop", 3}, {"Refresh", 2}, {"Loglevel", 1}, {"Show", 2},
    {"Route", 2}, {"Exit", 1},  {"Quit", 1}, {"Compact", 1}, {"Help", 1}};

// The minimum lengths keep shared beginnings apart: "Con" matches nothing, "Conv" gives Conversion
// and "Conf" gives Config. Where they do not, the earlier row wins: "R" gives RPTask, and Routing
// needs at least "Ro".
const MTAArgKeyword arg_keywords[MTA_ARG_KEYWORDS] = {
    {"", 1},           {"Inbound", 3},  {"Outbound", 1}, {"Transport", 1}, {"Conversion", 4},
    {"RPTask", 1},     {"All", 1},      {"Config", 4},   {"MTAInfo", 2},   {"Routing", 1},
    {"Minimal", 2},    {"Normal", 1},   {"Informational", 3}, {"Verbose", 4}, {"Version", 4},
    {"Queues", 1},     {"Mailbox", 2},  {"Memory", 2}};

namespace {

constexpr WORD kQueuePriority = 0xFFFF;
constexpr DWORD kCommandWaitMs = 5000;  // the longest wait for a console command
// Has to lead CmdRefresh() to ARG_CONFIG. A text that led to ARG_NONE or ARG_ALL would queue
// itself again each time it was read.
constexpr const char* kRefreshConfig = "Refresh Config";

// A word names a keyword when it is a prefix of it at least `min_len` long,
// compared case-insensitively.
bool KeywordMatches(std::string_view word, std::string_view keyword, int min_len) {
  // Row 0 has an empty keyword and is ruled out here. A word longer than the keyword cannot be its
  // prefix, so "Starting" is not taken for Start.
  if (keyword.empty() || word.size() > keyword.size()) return false;
  if (word.size() < static_cast<std::size_t>(min_len)) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) !=
        std::tolower(static_cast<unsigned char>(keyword[i])))
      return false;
  return true;
}

// Keeps a missing word apart from a wrong one: an empty word gives 0, a match gives its row, and
// no match gives count. "St" is below the minimum of 3 for both Start and Stop, so it gives count
// and is answered as unknown.
template <class Row>
int FindKeyword(std::string_view word, const Row* table, int count) {
  if (word.empty()) return 0;
  for (int i = 0; i < count; ++i)
    if (KeywordMatches(word, table[i].keyword, table[i].min_len)) return i;
  return count;
}

// The command as it goes into events: control characters removed.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast keeps bytes from 0x80 up: where char is signed they would compare as negative and be
  // dropped with the control characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

// The words are views into text, not copies, so the string behind it must outlive them. Runs of
// separators give no empty words; a tab does not separate.
std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\r' && text[i] != '\n') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// One command while it is being carried out. The words point into the text held by
// MTARunConCmdText(), so a Command must not be kept after that call returns.
struct Command {
  MTAGlobalCtx* global;
  int root;
  std::string text;  // printable command text for the answers
  std::vector<std::string_view> words;

  // A word past the end is empty, which the lookup turns into row 0. That is how "Start" alone
  // reaches the ARG_NONE case without a check of the word count.
  std::string_view Word(std::size_t i) const {
    return i < words.size() ? words[i] : std::string_view();
  }
  int Arg(std::size_t i) const { return MTAFindConArg(Word(i), arg_keywords, MTA_ARG_KEYWORDS); }
};

void Event(int root, MTAPlainText msg, DWORD flags = SMLS_FLAGS_EVENT, int level = SMLS_LEVEL_MINIMAL) {
  SMLSQuickLog(flags, level, root, 0, msg);
}

void Unknown(const Command& c, DWORD flags = SMLS_FLAGS_EVENT) {
  SMLSQuickLog(flags, SMLS_LEVEL_MINIMAL, c.root, 0, TXT_UNKNOWN_COMMAND, c.text);
}

void LogFailure(int root, const char* call, STATUS st) {
  SMLSQuickLogText(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, root, 0, "'%s' line %d file '%s' I:%d",
                   call, __LINE__, __FILE__, static_cast<int>(ERR(st)));
}

// Names are compared without regard to case. The 0 for an unlisted task makes SMTPStartChildTask()
// fall back to the controller's memory type.
WORD MemTypeOf(const char* task) {
  for (const MTAChildTaskDef& d : MTAChildTasks)
    if (MTAstricmp(d.name, task) == 0) return d.memType;
  return 0;
}

// Starts one child; an already running one counts as started.  Children
// that died since the main loop last looked are reaped first, so that a
// dead task is started again rather than counted as running.
bool StartTask(int root, const char* task) {
  MTAReapChildTasks(root);
  const STATUS st = SMTPStartChildTask(root, task, 0, "", MemTypeOf(task));
  // True does not prove that the child runs: SMTPStartChildTask() also gives NOERROR when the
  // start was given up because of a shutdown.
  if (st == NOERROR) return true;
  LogFailure(root, "SMTPStartChildTask()", st);
  return false;
}

// Starts the tasks in order, stopping at the first failure.
bool StartTasks(int root, std::initializer_list<const char*> tasks) {
  // Tasks started before a failure are left running; nothing is rolled back.
  for (const char* t : tasks)
    if (!StartTask(root, t)) return false;
  return true;
}

// Halts one child by name; one that is not running counts as halted.
bool HaltTask(int root, const char* task) {
  MTATaskCookie child = NULLTASKCONTEXT;
  const STATUS st = MTAHaltChildTask(root, &child, task, MTA_HALT_TIMEOUT);
  if (st == NOERROR || ERR(st) == MTA_ERR_NO_TASK) return true;
  LogFailure(root, "MTAHaltChildTask()", st);
  return false;
}

// Halts the tasks in order; a later one only when the earlier were halted.
bool HaltTasks(int root, std::initializer_list<const char*> tasks) {
  for (const char* t : tasks)
    if (!HaltTask(root, t)) return false;
  return true;
}

// Halts the children one at a time, each with its own timeout, until the search finds none. A
// failure other than a missing task ends the loop, and the children not yet reached keep running.
void HaltAllChildren(int root) {
  SMLSSetStatus(root, nullptr, TXT_STOPPING_ALL);
  Event(root, TXT_STOPPING_ALL, SMLS_FLAGS_EVENT, SMLS_LEVEL_NORMAL);
  // Bounds the loop in case a child is found again and again. With 5 slots there are 6 passes,
  // enough for five halts and the search that finds nothing; without a global block there is one
  // pass.
  const DWORD slots = MTAReturnGlobal() ? MTAReturnGlobal()->slotCount : 0;
  for (DWORD pass = 0; pass <= slots; ++pass) {
    // Cleared on each pass, unlike in AsyncShutdown(), so that the next search does not start from
    // a child that has just been halted.
    char name[32] = {};
    MTATaskCookie child = NULLTASKCONTEXT;
    if (!MTAFindChildCTX(root, name, &child)) return;
    const STATUS st = MTAHaltChildTask(root, &child, name, MTA_HALT_TIMEOUT);
    if (st != NOERROR && ERR(st) != MTA_ERR_NO_TASK) {
      LogFailure(root, "MTAHaltChildTask()", st);
      return;
    }
    SMLSSetStatus(root, nullptr, TXT_IDLE);
  }
}

// Tells every child to end at once and marks the controller as stopping.
void AsyncShutdown(MTAGlobalCtx* global, int root, int level) {
  // Both are set once and carried from one search to the next. The children are only told to end,
  // not waited for, so the walk has to move on from the last one found.
  char name[32] = {};
  MTATaskCookie child = NULLTASKCONTEXT;
  while (MTAFindChildCTX(root, name, &child)) {
    MQHANDLE q = mtaGetTaskMQhandle(child);
    // A child without a task queue handle is reached through the queue handle kept for it as a
    // child.
    if (q == 0) q = mtaGetChildMQhandle(child);
    MTAPutMsg(root, q, QCMD_SEND(QCMD_ASYNC_SHUTDOWN), 0, nullptr);
    mtaPutQuitNowFlag(child, 1);
    SMLSSetStatus(root, nullptr, TXT_SHUTTING_DOWN_TASK, name);
    SMLSQuickLog(SMLS_FLAGS_EVENT, level, root, 0, TXT_SHUTTING_DOWN_TASK, name);
  }
  // The root is flagged only after the walk over the children. ismta_quiting then keeps
  // MTARunConCmds() from reading further commands.
  mtaPutQuitNowFlag(root, 1);
  global->ismta_quiting = 1;
}

STATUS CmdStart(const Command& c) {
  const int r = c.root;
  switch (c.Arg(1)) {
    case ARG_NONE:
      // The announcement needs all five starts to succeed. The names repeat the order of
      // MTAChildTasks and have to be kept in step with it.
      if (StartTasks(r, {"xlateout", "sendcontrol", "xlatein", "recvcontrol", "rpt"}))
        SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, r, 0, TXT_STARTED, "MTA");
      break;
    case ARG_INBOUND:
    case ARG_OUTBOUND: {
      const bool in = c.Arg(1) == ARG_INBOUND;
      const char* conversion = in ? "xlatein" : "xlateout";
      const char* transport = in ? "recvcontrol" : "sendcontrol";
      // Stays false when the third word is unknown, so "Start Inbound Foo" is answered as unknown
      // and nothing is announced as started.
      bool ok = false;
      switch (c.Arg(2)) {
        case ARG_NONE: ok = StartTasks(r, {conversion, transport}); break;
        case ARG_TRANSPORT: ok = StartTask(r, transport); break;
        case ARG_CONVERSION: ok = StartTask(r, conversion); break;
        default: Unknown(c); break;
      }
      // Only what really started is announced.
      if (ok)
        SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, r, 0, TXT_STARTED,
                     in ? "Inbound" : "Outbound");
      break;
    }
    case ARG_TRANSPORT:
      if (StartTasks(r, {"sendcontrol", "recvcontrol"}))
        SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, r, 0, TXT_STARTED, "Transport");
      break;
    case ARG_CONVERSION:
      if (StartTasks(r, {"xlateout", "xlatein"}))
        SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, r, 0, TXT_STARTED, "Conversion");
      break;
    case ARG_RPTASK:
      StartTask(r, "rpt");
      break;
    default:
      Unknown(c);
      break;
  }
  return NOERROR;
}

// Takes the same words as CmdStart(). For Transport and Conversion the tasks are halted in the
// reverse of their start order: Start Transport begins with sendcontrol, Stop Transport with
// recvcontrol. If the first cannot be halted, the second is left alone.
STATUS CmdStop(const Command& c) {
  const int r = c.root;
  switch (c.Arg(1)) {
    case ARG_NONE:
      HaltAllChildren(r);
      break;
    case ARG_INBOUND:
    case ARG_OUTBOUND: {
      const bool in = c.Arg(1) == ARG_INBOUND;
      const char* conversion = in ? "xlatein" : "xlateout";
      const char* transport = in ? "recvcontrol" : "sendcontrol";
      switch (c.Arg(2)) {
        case ARG_NONE: HaltTasks(r, {conversion, transport}); break;
        case ARG_TRANSPORT: HaltTask(r, transport); break;
        case ARG_CONVERSION: HaltTask(r, conversion); break;
        default: Unknown(c); break;
      }
      break;
    }
    case ARG_TRANSPORT: HaltTasks(r, {"recvcontrol", "sendcontrol"}); break;
    case ARG_CONVERSION: HaltTasks(r, {"xlatein", "xlateout"}); break;
    case ARG_RPTASK: HaltTask(r, "rpt"); break;
    default: Unknown(c); break;
  }
  return NOERROR;
}

STATUS CmdRefresh(const Command& c) {
  switch (c.Arg(1)) {
    case ARG_NONE:
    case ARG_ALL: {
      // The refresh is queued, not done here. A later MTARunConCmds() reads "Refresh Config",
      // whose second word leads to the ARG_CONFIG case below.
      const STATUS st = MQPut(c.global->publicQueue, kQueuePriority, kRefreshConfig,
                              static_cast<WORD>(std::strlen(kRefreshConfig)), 0);
      if (st != NOERROR) LogFailure(c.root, "MQPut()", st);
      break;
    }
    case ARG_CONFIG:
      return MTARefreshConfig(c.global);
    case ARG_MTAINFO:
      SMLSSetStatus(c.root, nullptr, TXT_MTAINFO_REFRESHED);
      Event(c.root, TXT_MTAINFO_REFRESHED);
      break;
    case ARG_ROUTING:
      SMLSSetStatus(c.root, nullptr, TXT_ROUTING_REFRESHED);
      Event(c.root, TXT_ROUTING_REFRESHED);
      break;
    default:
      Unknown(c);
      break;
  }
  return NOERROR;
}

STATUS CmdLoglevel(const Command& c) {
  // The level words are accepted and change nothing.
  const int a = c.Arg(1);
  if (a == ARG_NONE || a == ARG_MINIMAL || a == ARG_NORMAL || a == ARG_INFORMATIONAL ||
      a == ARG_VERBOSE || a == ARG_UNKNOWN)
    return NOERROR;
  Unknown(c);
  return NOERROR;
}

STATUS CmdShow(const Command& c) {
  switch (c.Arg(1)) {
    case ARG_NONE:
    case ARG_ALL:
      // Show alone and Show All answer with the configuration first and the release after it; the
      // two cases below give one part each.
      MTACFLogConfigData(&c.global->config);
      Event(c.root, TXT_RELEASE, SMLS_FLAGS_ANSWER);
      break;
    case ARG_VERSION:
      Event(c.root, TXT_RELEASE, SMLS_FLAGS_ANSWER);
      break;
    case ARG_CONFIG:
      MTACFLogConfigData(&c.global->config);
      break;
    default:
      Unknown(c);
      break;
  }
  return NOERROR;
}

STATUS CmdQuit(const Command& c) {
  SMLSSetStatus(c.root, nullptr, TXT_MTA_QUITTING);
  AsyncShutdown(c.global, c.root, SMLS_LEVEL_NORMAL);
  // Passed up unchanged through MTARunConCmdText(). MTARunConCmds() returns the same number when
  // the queue itself signals the quit, so its caller sees one result for both.
  return TXT_MTA_QUITTING.number;
}

STATUS CmdCompact(const Command& c) {
  SMLSSetStatus(c.root, nullptr, TXT_COMPACTING_DATABASES);
  const int a = c.Arg(1);
  if (a == ARG_UNKNOWN) {
    Unknown(c);
    return NOERROR;
  }
  // The keyword row goes on as it is, with ARG_NONE when no word was given. Only a word that
  // matches no row was turned away above.
  const STATUS st = MTACompactDbs(c.root, a, &MTAHKState().daily_state);
  if (st != NOERROR) SMLSQuickLog(SMLS_FLAGS_EVENT, SMLS_LEVEL_MINIMAL, c.root, 0, MTAPlainText::OfStatus(ERR(st)));
  return NOERROR;
}

STATUS CmdHelp(const Command& c) {
  // The second word is looked up among the commands, not the arguments, under the same prefix
  // rule: "Help Sto" gives the text for Stop.
  const int cmd = MTAFindConCmd(c.Word(1), cmd_keywords, MTA_CMD_KEYWORDS);
  switch (cmd) {
    case CMD_NONE: Event(c.root, TXT_HELP_COMMANDS, SMLS_FLAGS_ANSWER); break;
    case CMD_START:
    case CMD_STOP: Event(c.root, TXT_HELP_START_STOP, SMLS_FLAGS_ANSWER); break;
    case CMD_REFRESH: Event(c.root, TXT_HELP_REFRESH, SMLS_FLAGS_ANSWER); break;
    case CMD_LOGLEVEL: break;
    case CMD_SHOW:
    case CMD_EXIT:
    case CMD_QUIT:
    case CMD_COMPACT:
    case CMD_HELP: Event(c.root, TXT_HELP_OTHER, SMLS_FLAGS_ANSWER); break;
    default: Unknown(c, SMLS_FLAGS_ANSWER); break;
  }
  return NOERROR;
}

int RootOf(const MTAGlobalCtx* global) { return global->rootCookie; }

}  // namespace

int MTAFindConCmd(std::string_view word, const MTACmdKeyword* table, int count) {
  return FindKeyword(word, table, count);
}

int MTAFindConArg(std::string_view word, const MTAArgKeyword* table, int count) {
  return FindKeyword(word, table, count);
}

STATUS MTARunConCmdText(MTAGlobalCtx* global, std::string_view text) {
  // The text ends at its first NUL, as a C string would.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // Owns the characters that the words point into, so it has to live until the command is done.
  // The printable text in c is a separate string, used for the answers.
  const std::string copy(text);
  Command c{global, RootOf(global), Printable(copy), {}};
  // Split from the raw copy, not from the printable text. "Start", a tab and "Inbound" therefore
  // make one word that matches no command, and the answer shows it as "StartInbound".
  c.words = SplitWords(copy);
  STATUS st = NOERROR;
  switch (MTAFindConCmd(c.Word(0), cmd_keywords, MTA_CMD_KEYWORDS)) {
    case CMD_NONE: break;
    case CMD_START: st = CmdStart(c); break;
    case CMD_STOP: st = CmdStop(c); break;
    case CMD_REFRESH: st = CmdRefresh(c); break;
    case CMD_LOGLEVEL: st = CmdLoglevel(c); break;
    case CMD_SHOW: st = CmdShow(c); break;
    case CMD_ROUTE: Unknown(c); break;
    case CMD_EXIT:
    case CMD_QUIT: st = CmdQuit(c); break;
    case CMD_COMPACT: st = CmdCompact(c); break;
    case CMD_HELP: st = CmdHelp(c); break;
    default: Unknown(c); break;
  }
  AddInIdleDelay(1);
  return st;
}

// One pass over the console: reads at most one command and runs it. NOERROR means carry on, also
// when nothing came; a quit and the end of the last task come back as text numbers, and other
// queue errors unchanged.
STATUS MTARunConCmds(MTAGlobalCtx* global) {
  const int root = RootOf(global);
  SMLSTraceLogText(MTA_TRACE_CONTROLLER_ENTRY, root, "Entering MTARunConCmnds()");
  if (global->ismta_quiting) {
    SMLSTraceLogText(MTA_TRACE_CONTROLLER, root, "MTARunConCmnds() reports ismta_quiting == TRUE");
    // While quitting, each call looks for a task after the root. As long as there is one it
    // returns NOERROR, and once there is none TXT_STOPPING_ALL's number says that the children are
    // gone.
    const MTATaskCookie next = mtaGetTaskSuccessor(root);
    if (next == NULLTASKCONTEXT) return TXT_STOPPING_ALL.number;
    const char* name = mtaGetTaskName(next);
    SMLSTraceLogText(MTA_TRACE_CONTROLLER, root, "MTAFindChildCTX() found Task: %s",
                     std::string(name, strnlen(name, 32)));
    return NOERROR;
  }
  // One byte more than the longest command, for the terminator.
  char buffer[256];
  WORD length = 0;
  // Preset so that a quit already pending on the public queue skips the wait and falls into the
  // quitting branch below.
  STATUS st = ERR_MQ_QUITTING;
  if (!MQIsQuitPending(global->publicQueue)) {
    // The wait for a command also ends when a task's message reaches the
    // root's own queue, so that the pass goes on at once to route it
    // (a pending notice would otherwise wait out the 5 seconds).
    // A quit pending on the root's queue is the service loop's to handle.
    const MQHANDLE own = mtaGetTaskMQhandle(root);
    const MQHANDLE queues[] = {global->publicQueue, own};
    // The root's queue comes second in the array, so a count of 1 leaves it out when it does not
    // exist or has a quit pending.
    const int n = own != 0 && !MQIsQuitPending(own) ? 2 : 1;
    st = MQWaitAny(queues, n, kCommandWaitMs);
    // Must not wait: when the root's own queue ended the wait, the public queue may be empty, and
    // the resulting ERR_MQ_EMPTY is treated like a timeout.
    if (st == NOERROR) st = MQGet(global->publicQueue, buffer, 255, MQ_NO_WAIT, 0, &length);
  }
  if (st == ERR_MQ_TIMEOUT || st == ERR_MQ_EMPTY) {
    // Either the wait took its 5 seconds or a task's message ended it.
    SMLSSetStatus(root, nullptr, TXT_IDLE);
    return NOERROR;
  }
  if (st == ERR_MQ_QUITTING || st == ERR_TERMINATING) {
    SMLSSetStatus(root, nullptr, TXT_MTA_QUITTING);
    SMLSTraceLogText(MTA_TRACE_CONTROLLER, root,
                     "MTARunConCmnds() detected console quit or exit performing asynch shutdown");
    // The children are told before the status is returned, as in CmdQuit(), but at the
    // informational log level instead of the normal one.
    AsyncShutdown(global, root, SMLS_LEVEL_INFORMATIONAL);
    return TXT_MTA_QUITTING.number;
  }
  if (st != NOERROR) return st;
  if (length > 255) length = 255;
  return MTARunConCmdText(global, std::string_view(buffer, length));
}

STATUS MTARefreshConfig(MTAGlobalCtx* global) {
  const int root = RootOf(global);
  // A set of bits: 1 reloads the NAB part, 2 the TAVORNINI part, and 3 does both. With 0 the
  // children are not told and no refresh is announced.
  const int changed = MTACFChkConfigChanged();
  if (changed == 0) return NOERROR;
  if (changed & 1) MTACFReloadConfigNAB(&global->config);
  if (changed & 2) {
    MTACFReloadConfigTAVORNINI(&global->config);
    // The name is read up to 32 characters at most, so a name that fills its field without a
    // terminator is not overrun. The trace mask is read again only along with the TAVORNINI part.
    const std::string var =
        std::string(mtaGetTaskName(root), strnlen(mtaGetTaskName(root), 32)) + "_TRACE_LEVEL";
    global->traceMask = SMLSGetTraceVal(var.c_str());
  }
  SMLSSetStatus(root, nullptr, TXT_CONFIGURATION_REFRESHED);
  Event(root, TXT_CONFIGURATION_REFRESHED);
  char name[32] = {};
  MTATaskCookie child = NULLTASKCONTEXT;
  // Comes after the reloads, so that the controller's own configuration is up to date before a
  // child is told. The queue is chosen as in AsyncShutdown(), with the child handle as the
  // fallback.
  while (MTAFindChildCTX(root, name, &child)) {
    MQHANDLE q = mtaGetTaskMQhandle(child);
    if (q == 0) q = mtaGetChildMQhandle(child);
    MTAPutMsg(root, q, QCMD_SEND(QCMD_CONFIG_REFRESH), 0, nullptr);
    SMLSTraceLogText(MTA_TRACE_CONTROLLER, root, "Sent Config Refresh IPC to: %s", name);
  }
  return NOERROR;
}
