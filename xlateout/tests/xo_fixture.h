// Fixture of the xlateout task tests: the test process plays the
// controller over a data directory seeded as `tavorn init` seeds it (the
// server CN=Relay/O=Acme in domain ACME), deposits documents into SMTP.BOX
// as the router leaves them, starts xlateout as its child task and reads
// back what it queued: the outbound queue messages with their recipients
// and text, and the state items of the SMTP.BOX documents.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "control_task_fixture.h"
#include "mta_config.h"
#include "tavorn_types.h"

namespace xotest {

// One item of a deposited document: a text list (one entry: a text list of
// one entry).
using Item = std::pair<std::string, std::vector<std::string>>;

struct QueuedRecipient {
  std::string addr, nextHop, orig;
  DWORD state = 0, reason = 0, kind = 0;
};

struct QueuedMessage {
  NOTEID noteID = 0;
  DWORD state = 0;
  DWORD sourceNote = 0;
  DWORD ndrReason = 0;
  DWORD reportFlags = 0;
  DWORD retriesLeft = 0;
  std::string from;      // WQFrom ("<none>" when absent)
  std::string errStr;    // WQErrStr
  std::string msgID;     // WQMsgID
  std::vector<QueuedRecipient> recips;
  std::string text;      // WQPreHeader + WQBodyHeader + WQBody
};

// A part of a parsed message that is not a multipart.
struct ParsedPart {
  std::string type, fileName, description, cte, charset;
  std::string payload;      // decoded
  std::string image;        // "FORMAT WxH SHA" when PIL opens it as an image (SHA-256 of its RGB pixels)
};

// A leaf part as Python's email parser decodes it (always read).
struct LeafPart {
  std::string type, cte, charset;  // "-" for what the part lacks
  bool named = false;
  std::string fileName;            // get_filename() (UTF-8)
  std::string payload;             // the transfer encoding undone
};

// The result of Python's email parser on a message text (tests/eml_check.py).
struct ParsedMessage {
  bool ok = false;
  std::string defects;                  // "" when none
  std::map<std::string, std::vector<std::string>> headers;  // lower-case name -> values
  std::string body;                     // text of the plain part(s)
  std::string contentType;
  std::map<std::string, std::string> params;  // of the message's Content-Type, lower-case names
  int maxLine = 0;
  std::vector<ParsedPart> parts;               // with Parse(text, true)
  std::vector<LeafPart> leaves;                           // every leaf part
  std::vector<std::pair<std::string, std::string>> texts; // text/plain parts: charset, text (UTF-8)
  std::vector<std::pair<std::string, std::string>> uu;    // without MIME: uuencoded name, bytes
  int bareLineEnds = -1;                                  // line ends other than CR LF
  std::string eightBit;                                   // where 8-bit bytes do not belong
};

class XlateoutTest : public testsupport::ControlTaskTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Extra "tavorn.ini" variables before the task starts.
  void Ini(const std::vector<std::string>& vars) { ini_.insert(ini_.end(), vars.begin(), vars.end()); }
  // Seeds the data directory (call once, before Deposit and Start).
  void Prepare();
  // Starts xlateout with the configuration read from the address book,
  // then changed by `configure`.
  void Start(const std::function<void(Config&)>& configure = {});
  // Stops the task (asks it to quit now and halts it).
  void Stop();
  // Kills the task's process with SIGKILL and reaps it; Restart() starts
  // a new one under the same controller.
  void Kill();
  void Restart();
  // The task's state in this process instead: the contexts of the
  // controller and of xlateout, then OCStartup; Pass() runs one pass.
  void StartInProcess(const std::function<void(Config&)>& configure = {});
  STATUS Pass();
  // Sends a task named sendcontrol into being (a context, no process), so
  // that outbound notices are sent; Notices() counts those that reached
  // this process's queue.
  void AddSendControl();
  int Notices();

  // A document in SMTP.BOX: the items (text lists), the body text (one
  // paragraph per line) when not null; its note id.
  NOTEID Deposit(const std::vector<Item>& items, const char* body = "Hello world.\nSecond line.");
  // A plain message from alice to the given recipients (form Memo unless
  // the extra items name another).
  NOTEID DepositMail(const std::vector<std::string>& to, const std::string& subject = "Test",
                     const std::vector<Item>& extra = {});
  // Deletes the forms database's default form, so that a note of an
  // unknown form renders its Body alone (call after Prepare).
  void RemoveDefaultForm();

  // The conversion state of an SMTP.BOX document (-1 absent, -2 no document)
  // and its copy count (-1 absent).
  int State(NOTEID id);
  int Copies(NOTEID id);
  // Waits (bounded) until every listed document has a state other than 0.
  bool WaitConverted(const std::vector<NOTEID>& ids);
  // Every outbound queue message of a source note (all when 0), in note-id order.
  std::vector<QueuedMessage> Queued(NOTEID source = 0);
  // The documents of the outbound queue without WQMsgStatus.
  int OtherQueueDocuments();
  // Checks the invariants between SMTP.BOX states and the queue.
  void CheckInvariant(NOTEID id);
  // Whether a recovery record names the note: the task ended between saving
  // the note's copies and writing its state, which its next start completes.
  bool RecoveryPending(NOTEID id);

  // Python's email parser on a message text; with `parts` also every
  // part that is not a multipart, decoded.
  ParsedMessage Parse(const std::string& text, bool parts = false);

  // A work directory (SMTPWork) of its own below the data directory, for
  // the task started afterwards; the names of the files in it.
  void UseWorkDirectory();
  std::vector<std::string> WorkFiles();
  std::string work_;

  // Called on each deposited note before it is saved (may be empty).
  std::function<void(HANDLE)> depositHook_;
  std::vector<std::string> ini_;
  int task_ = -1;  // the in-process xlateout context
  HANDLE box_ = NULLHANDLE;
  bool started_ = false;
};

// The header block of a message text (up to the first empty line).
std::string HeaderBlock(const std::string& text);
// The lines of the header block that begin with `name` (e.g. "Bcc: ").
std::vector<std::string> HeaderLines(const std::string& text, const std::string& name);

}  // namespace xotest
