// Subcommands of the `tavorn` tool, the stand-in for the Tavorn server
// around the relay.  Each subcommand lives in a file of its own and takes
// the words after its name (argv[0] is the subcommand word).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

int TavornCmdInit(int argc, char** argv);   // tavorn init DIR
int TavornCmdServer(int argc, char** argv); // tavorn server DIR
int TavornCmdQuit(int argc, char** argv);   // tavorn quit DIR
int TavornCmdTell(int argc, char** argv);   // tavorn tell DIR ADDIN "command"
int TavornCmdShow(int argc, char** argv);   // tavorn show DIR tasks|stats
int TavornCmdLog(int argc, char** argv);    // tavorn log DIR
int TavornCmdDb(int argc, char** argv);     // tavorn db DIR dump|set NAME ...
int TavornCmdMail(int argc, char** argv);   // tavorn mail DIR send|queue|eml|list|show ...
int TavornCmdConfig(int argc, char** argv); // tavorn config DIR [NAME [VALUE...]]

// Helpers shared by the subcommands (tavorn_common.cpp).

// The option words among argv[1] .. argv[upto - 1] of a subcommand whose
// other words never begin with "--": --help or -h prints `usage` on
// standard output and gives 0; another word beginning with "--" prints
// "tavorn COMMAND: unknown option WORD" and the usage on standard error and
// gives 2; -1 when there is no option word.
int TavornOptionWords(const char* command, const char* usage, int argc, char** argv, int upto);

// The absolute data directory for `arg`, which must hold "tavorn.ini";
// prints why and returns "" when it does not.
std::string TavornDataDirectory(const char* command, const char* arg);

// Sets the data directory and attaches the running server's shared arena;
// prints why and returns false when no server runs there (no server holds
// the lock, whatever shared memory is left) or its arena cannot be reached.
bool TavornAttachServer(const char* command, const std::string& dir);

// The file in the data directory that a running server keeps locked.
inline constexpr const char* kTavornServerLockFile = "tavorn.lock";
// Takes the server lock of dir for the rest of this process's life and
// writes this process's id into the file: TAVORN_LOCK_TAKEN;
// TAVORN_LOCK_HELD when another server holds it (*holder gets its process
// id, 0 when unknown); TAVORN_LOCK_FAILED when the file cannot be used
// (errno tells).
inline constexpr int TAVORN_LOCK_TAKEN = 0;
inline constexpr int TAVORN_LOCK_HELD = 1;
inline constexpr int TAVORN_LOCK_FAILED = 2;
int TavornTakeServerLock(const std::string& dir, pid_t* holder);
// Gives up the lock taken above at a clean stop, leaving the file empty
// so it names no process that has gone.
void TavornReleaseServerLock();
// True while a server holds the lock of dir; *pid gets its process id (0
// when it has not written it yet).
bool TavornServerRunning(const std::string& dir, pid_t* pid);

// The TCP ports on which the server process `server` or one of its
// descendants listens, ascending (from /proc; empty when none).
std::vector<unsigned short> TavornListeningPorts(pid_t server);

// Names the program directory as the place of the shared libraries and of
// the character set tables where the environment names none: in
// LD_LIBRARY_PATH, and in KORVEL_CLS, which names one directory and is
// never split.  The table library's search splits the path lists at
// blanks, semicolons and colons too, so a program directory holding them
// is found only through KORVEL_CLS.
void TavornNameProgramDirectory();

// The queue on which a running server takes `tavorn quit`.
inline constexpr const char* kTavornServerQueue = "MQ$TAVORN.SERVER";
