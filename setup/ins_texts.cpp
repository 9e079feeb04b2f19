// The installer's texts by row, its message buffer and the texts of core
// statuses.
#include <cstdarg>
#include <cstdio>

#include "ins.h"
#include "osstatus.h"

// Holds the installer's texts and the one buffer that carries its latest message. InsText finds a
// text by row number, InsSetMessage formats it into gReturnMessage, and InsGetTavornMsg turns a
// core status into words for a %s. A new message replaces the one before, so it must be printed or
// copied before the next is set.
char gReturnMessage[INS_MESSAGE_MAX + 1];

namespace {

struct Row {
  int row;
  const char* text;
};

// Where a row is used as a format, its conversions must match the caller's arguments in order and
// type.
const Row kRows[] = {
    {INS_SENDMAIL_RUNNING,
     "Detected SENDMAIL running (SMTP Gateway).  Note that Tavorn SMTP MTA can not run if SENDMAIL is running."},
    {INS_CANT_OPEN_TARGET, "Unable to open target Tavorn database: %s. %s"},
    {INS_CANT_LOCATE, "Unable to locate %s in file: %s. %s"},
    {INS_CANT_COPY, "Unable to copy %s to database %s. %s"},
    {INS_CANT_OPEN_TEMPLATE, "Can't open template %s in InsCreateDb(%d)."},
    {INS_CANT_CREATE_DB, "Can't create new Tavorn database %s in InsCreateDb(%d)."},
    {INS_CANT_OPEN_NEW_DB, "Can't open new database %s in InsCreateDb(%d)."},
    {INS_CANT_COPY_TEMPLATE, "Can't copy from template %s to database %s in InsCreateDb(%d)."},
    {INS_CANT_CREATE_ACL, "Can't create ACL for new database %s in InsCreateDb(%d)."},
    {INS_CANT_CLOSE_NEW_DB, "Can't close new database %s in InsCreateDb(%d)."},
    {INS_CANT_CLOSE_TEMPLATE, "Can't close template %s in InsCreateDb(%d)."},
    {INS_PATH, "PATH"},
    {INS_SCANENV_ERROR, "DosScanEnv error in InsPgm0: %u"},
    {INS_CONTROLLER_PROGRAM, "mailrelay"},
    {INS_SUBFORM_TEMPLATE, "smtpaddr.ztp"},
    {INS_UNABLE_TO_OPEN, "Unable to open %s"},
    {INS_FORMS_DESIGN_TEMPLATE, "smtpform.ztp"},
    {INS_ALREADY_INSTALLED, "Detected SMTP already installed.  Upgrading with new SMTP binaries"},
};

}  // namespace

// An unknown row gives an empty text, never null.
const char* InsText(int row) {
  for (const Row& r : kRows)
    if (r.row == row) return r.text;
  return "";
}

// Longer messages are cut to INS_MESSAGE_MAX characters. No argument may point into
// gReturnMessage, which is being overwritten.
void InsSetMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gReturnMessage, sizeof gReturnMessage, format, args);
  va_end(args);
}

std::string InsGetTavornMsg(STATUS status) {
  char text[256] = "";
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
  return std::string(text, Cstrlen(text));
}
