// The installer relaysetup: installs the relay on a server that is set up
// already.  It finds the server's program directory (where "tavorn" is
// found in PATH) and data directory (TAVORN_DATA), warns about too little
// disk space, a process holding the SMTP port and an earlier installation,
// copies the kit's "bin" and "data" into them, creates or refreshes the
// forms database "mtaforms.zdb", copies the SMTP subforms into the address
// book and gives the copied files the owners of the server's own files.
// Progress and results go to standard output.
//
// The installer runs as root in directories that the server's user owns,
// so nothing it writes there goes through a link: files are copied into
// fresh temporary files and renamed over their targets, owners are set on
// descriptors, and the database steps run with the server user's ids.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "tavorn_types.h"

// --- strings (ins_cstr.cpp) --------------------------------------------------

// Length of the NUL-terminated `s`; 0 for null.
std::size_t Cstrlen(const char* s);
// Copies `src` with its NUL into `dst` (which holds Cstrlen(src) + 1
// bytes; null copies as ""); returns dst.
char* Cstrcpy(char* dst, const char* src);

// --- texts (ins_texts.cpp) ---------------------------------------------------

// Rows of the installer's table of texts that it uses.
enum InsRow : int {
  INS_SENDMAIL_RUNNING = 5,
  INS_CANT_OPEN_TARGET = 11,
  INS_CANT_LOCATE = 18,
  INS_CANT_COPY = 19,
  INS_CANT_OPEN_TEMPLATE = 22,
  INS_CANT_CREATE_DB = 23,
  INS_CANT_OPEN_NEW_DB = 24,
  INS_CANT_COPY_TEMPLATE = 26,
  INS_CANT_CREATE_ACL = 27,
  INS_CANT_CLOSE_NEW_DB = 28,
  INS_CANT_CLOSE_TEMPLATE = 29,
  INS_PATH = 45,
  INS_SCANENV_ERROR = 46,
  INS_CONTROLLER_PROGRAM = 47,
  INS_SUBFORM_TEMPLATE = 74,
  INS_UNABLE_TO_OPEN = 75,
  INS_FORMS_DESIGN_TEMPLATE = 87,
  INS_ALREADY_INSTALLED = 89,
};
// The text of a row; "" for a row this installer does not use.
const char* InsText(int row);

// The message the configuration steps hand back (at most 200 characters;
// longer texts are cut).  Every step empties it first.
inline constexpr std::size_t INS_MESSAGE_MAX = 200;
extern char gReturnMessage[INS_MESSAGE_MAX + 1];
// Formats into gReturnMessage.
void InsSetMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of a core status (at most 255 characters).
std::string InsGetTavornMsg(STATUS status);

// --- directories (ins_dirs.cpp) ----------------------------------------------

// Longest program or data directory kept (with its trailing '/').
inline constexpr std::size_t INS_DIR_MAX = 255;

// Searches `fileName` as a readable file: under its bare name in the
// current directory, else in the directories of the ':'-separated `list`
// (empty elements skipped; null finds nothing).  The result is the absolute
// path of what was found; returns its length, 0 for none.
std::size_t SearchPath(const char* list, const char* fileName, std::string* result);
// As SearchPath, but what is found must be a regular file that `accept`
// takes (a directory of that name is passed over).
std::size_t SearchPath(const char* list, const char* fileName, std::string* result,
                       bool (*accept)(const char* path));
// The program directory with a trailing '/': where the regular, executable
// file "tavorn" is found in PATH, else in LD_LIBRARY_PATH; found once and
// kept; "" when none.
const std::string& FINDTAVORNDIR();
// The data directory with a trailing '/': the core's data directory
// (TAVORN_DATA) when it holds "tavorn.ini"; found once and kept; "" when none.
const std::string& FINDDATADIR();
// The kit directory (where relaysetup itself is), with a trailing '/'.
const std::string& InsKitDirectory();
// True when `dir` is the kit directory or lies inside it.
bool InsInsideKit(const std::string& dir);

// --- checks (ins_checks.cpp) -------------------------------------------------

// Free kilobytes of the file system of `path`; 0, or -1 with the error
// printed.
int DiskFreeSpace(const char* path, long* kilobytes);
// 0 when both directories have strictly more room than "smtp_sizes" of the
// kit asks for (or when there is no such file), 1 otherwise (printed).
int CheckDiskSpace(const std::string& programDir, const std::string& dataDir);
// The port the relay will listen on: SMTP_IPORT, else SMTP_PORT (their
// leading digits), else 25.
unsigned short InsSmtpPort();
// 1 when that port cannot be bound and listened on now.
int isSendMailRunning();
// Warnings of an occupied SMTP port and of an earlier installation into
// `message`; 1 when PATH is not set.
int INSPGM0(char* message);

// --- files (ins_files.cpp) ---------------------------------------------------

// Owner and group of `path` (followed); false with errno when it cannot be
// examined.
bool getUidAndGid(const char* path, uid_t* uid, gid_t* gid);
// The owners given to the installed files: those of the program
// directory's "tavorn" and of the data directory's "tavorn.ini"; an owner
// that could not be examined is left unknown and its files keep theirs.
struct InsOwner {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
};
struct InsOwners {
  InsOwner program;
  InsOwner data;
};
InsOwners InsFindOwners(const std::string& programDir, const std::string& dataDir);
// Copies the kit's "bin" into the program directory and its "data" into
// the data directory (modes, times and owners kept, no link followed);
// 0, or 1 with the failure printed.
int MoveFilesToTheirPlaces(const std::string& programDir, const std::string& dataDir, const InsOwners& owners);
// Gives the installed files (and "mtaforms.zdb") the owners found, without
// following links.
void ChangeOwnership(const std::string& programDir, const std::string& dataDir, const InsOwners& owners);
// Gives the owner to the file `name` of the open directory: only to a
// regular file that is no link and has no other name (a hard link to a
// file of the system is left alone); true when done.
bool InsOwnFile(int dirFd, const char* name, const InsOwner& owner);

// Runs the database steps with the effective ids of the data directory's
// owner (when the installer runs as root and that owner is another user),
// so that what the core creates belongs to that owner and no link planted
// in the directory reaches a file the owner could not write anyway.
class InsAsDataOwner {
 public:
  explicit InsAsDataOwner(const InsOwner& owner);
  ~InsAsDataOwner();
  InsAsDataOwner(const InsAsDataOwner&) = delete;
  InsAsDataOwner& operator=(const InsAsDataOwner&) = delete;

 private:
  bool switched_ = false;
  gid_t gid_ = 0;  // the group to return to
};

// --- databases (ins_forms.cpp, ins_subforms.cpp) -------------------------------

// Template (source) and target of a design copy.
extern HANDLE hdbFrom;
extern HANDLE hdbTo;
// Closes an open database (none: nothing) and clears its handle.
STATUS InsCloseDb(HANDLE* db);

// The forms database: created from its template, or refreshed; 0 or 1.
int INSPGM(char* message);
// Raises the design class "StdR4Mail" of an existing forms database to
// "StdR45Mail"; 0 or 1.
int InsRefreshMtaformsDesign(const std::string& dbPath);
// Creates `dbPath` from the template with the title (null title: refreshes
// it from the template instead); 0 or 1.
int InsCreateDb(const std::string& dbPath, const std::string& templatePath, const char* title);
int InsRefreshDbFromTemplate(const std::string& dbPath, const std::string& templatePath);
// The SMTP subforms into the address book; 0 or 1.
int INSNA(char* message);
// Copies the design notes named in `list` (null-terminated) from hdbFrom
// into the database `targetPath`, unless the target's version is higher;
// NOERROR or the failing core status (message in gReturnMessage).
STATUS InsCopyStuff(const char* sourceName, const char* targetPath, const char* const* list);
// The version of a design note: the second-to-last entry of its "$TITLE"
// list when it has more than two entries, else 0.
long InsDesignVersion(HANDLE note);
