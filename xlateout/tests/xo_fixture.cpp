// The xlateout task fixture: data directory, deposits, the task as a child
// and the read-back of the outbound queue.
#include "xo_fixture.h"
#include "xo_stream_read.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "compound.h"
#include "datadir_seed.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_msg.h"
#include "oc.h"
#include "osmq.h"
#include "osenv.h"
#include "osmem.h"
#include "test_programs.h"
#include "timedate.h"
#include "wq_api.h"
#include "zdbdatabase.h"
#include "zdbidtable.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace xotest {

namespace {

constexpr int kWaitPolls = 600;  // 100 ms each: a minute at most
constexpr const char* kBox = "SMTP.BOX";

// Decodes two hex digits to each byte, so "4869" gives "Hi". The bound i + 1 < size drops an odd
// last digit, and an empty string decodes to an empty one.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Search callback for Select: param must point to a std::vector<NOTEID>, and a note is added only
// if its flags say the formula matched.
STATUS Collect(void* param, const SEARCH_MATCH* match) {
  if (match->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

// Note ids of the documents of db that the formula selects.
std::vector<NOTEID> Select(HANDLE db, const char* formula) {
  std::vector<NOTEID> ids;
  HANDLE f = NULLHANDLE;
  WORD len = 0, off = 0;
  // A formula that does not compile gives the same empty list as one that matches nothing, so a
  // caller cannot tell the two apart.
  if (ZDBFormulaCompile(nullptr, 0, formula, 0xFFFF, &f, &len, &off) != NOERROR) return ids;
  ZDBSearch(db, f, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
  OSMemFree(f);
  // Sorting makes the result independent of the search order; Queued therefore returns its
  // messages by ascending note id.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// Cuts at the first empty line but keeps the CRLF of the last header: in "A: b\r\n\r\nbody" the
// match is at 4, so the first 6 characters are returned. Text without an empty line is returned
// whole.
std::string HeaderBlock(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? text : text.substr(0, end + 2);
}

// Matches name as a case-sensitive prefix, so pass the colon as well to keep longer header names
// out. getline removes only the LF, so each returned line still ends in CR, and folded
// continuation lines are not joined to their header.
std::vector<std::string> HeaderLines(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(HeaderBlock(text));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) out.push_back(line);
  return out;
}

void XlateoutTest::SetUp() {
  MakeDataDirectory("xlateout_");
  testsupport::LinkProgramsBesideTest({"xlateout"});
  // The task finds the table library and its plug-ins beside the programs.
  if (const char* bin = std::getenv("MAILRELAY_BIN")) setenv("LD_LIBRARY_PATH", bin, 1);
}

// Must run before Start, StartInProcess or any deposit, since it writes the environment file,
// seeds the directory and opens the box. ini_ holds names and values in turn and has to be filled
// before this call.
void XlateoutTest::Prepare() {
  std::vector<std::string> vars = {"Directory", dir_, "Domain", "ACME", "ServerName", kServerName};
  vars.insert(vars.end(), ini_.begin(), ini_.end());
  std::vector<const char*> pairs;
  // The pointers refer into vars, which must not change from here until the file is written.
  for (const std::string& v : vars) pairs.push_back(v.c_str());
  ASSERT_EQ(OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs.data(), pairs.size() / 2), NOERROR);
  ASSERT_EQ(SeedDataDirectory(dir_.c_str()), NOERROR);
  ASSERT_EQ(OSSharedArenaCreate(dir_.c_str()), NOERROR);
  arena_ = true;
  ASSERT_EQ(WQInit(), NOERROR);
  // An existing box is opened as it is; only if that fails is one created. The handle stays open
  // in box_ for deposits and state reads until TearDown.
  if (ZDBDbOpen(kBox, &box_) != NOERROR) {
    ASSERT_EQ(ZDBDbCreate(kBox, 0xFF01, FALSE_), NOERROR);
    ASSERT_EQ(ZDBDbOpen(kBox, &box_), NOERROR);
  }
}

void XlateoutTest::Start(const std::function<void(Config&)>& configure) {
  const std::string dir = dir_;
  StartControlTask("xlateout", MTA_MEMTYPE_XLATEOUT, [&](Config& c) {
    std::snprintf(pGlobCtx->domain, sizeof pGlobCtx->domain, "ACME");
    std::snprintf(pGlobCtx->dataDirectory, sizeof pGlobCtx->dataDirectory, "%s", dir.c_str());
    MTACFinit(pGlobCtx);
    ASSERT_EQ(MTACFGetConfigData(&c), NOERROR);
    // Runs after the configuration has been read, so what a test sets here replaces the values
    // from the file.
    if (configure) configure(c);
  });
  started_ = true;
}

// Builds the contexts that a running relay would have, but in the test process: the root with a
// message queue, then the xlateout context beneath it. No conversion loop is started; a test calls
// Pass or single OC functions itself. Prepare has to come first, and UseWorkDirectory too if it is
// wanted.
void XlateoutTest::StartInProcess(const std::function<void(Config&)>& configure) {
  ASSERT_EQ(MTACreateGlobal(1), NOERROR);
  std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "%s", kServerName);
  std::snprintf(pGlobCtx->domain, sizeof pGlobCtx->domain, "ACME");
  std::snprintf(pGlobCtx->dataDirectory, sizeof pGlobCtx->dataDirectory, "%s", dir_.c_str());
  Config& c = pGlobCtx->config;
  MTACFinit(pGlobCtx);
  ASSERT_EQ(MTACFGetConfigData(&c), NOERROR);
  // work_ is copied into the configuration only here, so a later UseWorkDirectory would not reach
  // the task. configure comes afterwards and can still replace the path.
  if (!work_.empty()) std::snprintf(c.SMTPWork, sizeof c.SMTPWork, "%s", work_.c_str());
  if (configure) configure(c);
  ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root_), NOERROR);
  MTATaskCtx* t = mtaInternalize(root_);
  // The process id keeps the queue names of test processes that run at the same time apart.
  std::snprintf(t->queueName, sizeof t->queueName, "XOTEST%d", static_cast<int>(getpid()));
  ASSERT_EQ(MQCreate(t->queueName, MTA_QUEUE_MESSAGES, 0), NOERROR);
  ASSERT_EQ(MQOpen(t->queueName, 0, &t->ownQueue), NOERROR);
  ASSERT_EQ(MTAIPCInit(root_), NOERROR);
  SMLSInit(root_);
  ASSERT_EQ(MTACreateCTX(root_, "xlateout", &task_), NOERROR);
  MTATaskCtx* x = mtaInternalize(task_);
  // Set before OCStartup, so the task has the root's queue as its parent queue from the start.
  x->parentQueue = t->ownQueue;
  ASSERT_EQ(OCStartup(task_), NOERROR) << Log();
}

STATUS XlateoutTest::Pass() { return OCMainLoop(task_); }

void XlateoutTest::UseWorkDirectory() {
  work_ = dir_ + "/work";
  std::filesystem::create_directories(work_);
}

// Gives bare file names in no fixed order. With the error_code overload a directory that cannot be
// opened yields an empty list instead of an exception.
std::vector<std::string> XlateoutTest::WorkFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(work_, ec)) out.push_back(e.path().filename().string());
  return out;
}

// The context has no process behind it. Its cookie can be dropped because TearDown finds the
// children of the root again and frees them.
void XlateoutTest::AddSendControl() {
  MTATaskCookie sc = NULLTASKCONTEXT;
  ASSERT_EQ(MTACreateCTX(root_, "sendcontrol", &sc), NOERROR);
}

// Takes messages from the root's queue until the wait returns an error, so each call counts only
// what has arrived since the last one. Messages with other codes are taken too, but not counted.
int XlateoutTest::Notices() {
  int n = 0;
  for (;;) {
    MTATaskCookie sender = NULLTASKCONTEXT;
    DWORD code = 0;
    WORD len = 0;
    const STATUS err = MTAMultiWait(1, mtaGetTaskMQhandle(root_), &sender, nullptr, &code, 0, nullptr, &len);
    if (err != NOERROR) break;
    if (code == QCMD_OUTBOUND_PENDING) ++n;
  }
  return n;
}

void XlateoutTest::Kill() {
  const pid_t pid = MTAGetChildPid(control_);
  // This check must precede the kill: a pid of 0 would signal the test's own process group, and -1
  // every process it may signal.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The framework notices the end through the process id and frees the slot.
  for (int i = 0; i < kWaitPolls && MTAReapChildTasks(root_) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Makes Stop return at once unless Restart has set the flag again.
  started_ = false;
}

// Starts a new child under the same root and configuration, without the setup done by Start.
// control_ is overwritten, so the next Kill looks up the new process.
void XlateoutTest::Restart() {
  MTATaskSetup setup;
  MTAFillTaskSetup(&setup, MTA_TASKTYPE_PROCESS, 0, 0, "xlateout", 0, 0, MTA_MEMTYPE_XLATEOUT);
  ASSERT_EQ(MTACreateChildTask(root_, &control_, "xlateout", "", &setup), NOERROR) << Log();
  started_ = true;
}

void XlateoutTest::Stop() {
  if (!started_) return;
  MTAHaltChildTask(root_, nullptr, "xlateout", MTA_HALT_TIMEOUT);
  WaitUntilAllChildrenExit();
  started_ = false;
}

void XlateoutTest::TearDown() {
  if (box_ != NULLHANDLE) ZDBDbClose(box_);
  box_ = NULLHANDLE;
  // Only StartInProcess sets task_. The task is shut down while its context still exists, and the
  // slots are freed after that.
  if (task_ != -1) {
    OCShutdown(task_);
    // Contexts without a process: freed here rather than waited for.
    char name[32];
    MTATaskCookie c = NULLTASKCONTEXT;
    // The cookies are collected first because c also carries the position of the search; freeing
    // slots inside that loop would remove the entry it continues from.
    std::vector<MTATaskCookie> children;
    while (MTAFindChildCTX(root_, name, &c)) children.push_back(c);
    for (MTATaskCookie k : children) MTAFreeSlot(k);
    task_ = -1;
  }
  ControlTaskTest::TearDown();
}

// Each value is appended to the text list of its item, so {"Recipients", {"a", "b"}} becomes one
// item with two entries, and an item without values is not created. Failures are reported with
// EXPECT because ASSERT cannot be used in a function that returns a value.
NOTEID XlateoutTest::Deposit(const std::vector<Item>& items, const char* body) {
  HANDLE note = NULLHANDLE;
  EXPECT_EQ(ZDBNoteCreate(box_, &note), NOERROR);
  for (const Item& it : items)
    for (const std::string& v : it.second)
      EXPECT_EQ(ZDBItemAppendTextList(note, it.first.c_str(), v.c_str(), static_cast<WORD>(v.size()), TRUE_), NOERROR);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  ZDBItemSetTime(note, "PostedDate", &now);
  // A null body adds no Body item, which leaves room for a hook that writes its own, as LoneImage
  // does.
  if (body != nullptr) {
    HANDLE ct = NULLHANDLE;
    EXPECT_EQ(CompoundTextCreate(note, "Body", &ct), NOERROR);
    EXPECT_EQ(CompoundTextAddText(ct, 0, 0, body, static_cast<DWORD>(std::strlen(body)), "\n", 0, nullptr),
              NOERROR);
    EXPECT_EQ(CompoundTextClose(ct, nullptr, nullptr, nullptr, 0), NOERROR);
  }
  // The hook runs before the only save, so a running task never sees the note without the
  // attachments or body the hook adds.
  if (depositHook_) depositHook_(note);
  EXPECT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteClose(note);
  return id;
}

void XlateoutTest::RemoveDefaultForm() {
  HANDLE forms = NULLHANDLE;
  ASSERT_EQ(ZDBDbOpen("mtaforms.zdb", &forms), NOERROR);
  NOTEID def = 0;
  // EXPECT instead of ASSERT here, so that a failure still reaches the close below.
  EXPECT_EQ(ZDBDbGetSpecialNoteID(forms, ZDB_SPECIAL_DEFAULT_FORM, &def), NOERROR);
  EXPECT_EQ(ZDBNoteDelete(forms, def, 0), NOERROR);
  ZDBDbClose(forms);
}

NOTEID XlateoutTest::DepositMail(const std::vector<std::string>& to, const std::string& subject,
                                 const std::vector<Item>& extra) {
  std::vector<Item> items = {{"From", {"CN=Alice Admin/O=ACME"}},
                             {"SendTo", to},
                             {"Recipients", to},
                             {"Subject", {subject}}};
  // The Memo form unless the extra items name one.
  if (std::none_of(extra.begin(), extra.end(), [](const Item& i) { return i.first == "Form"; }))
    items.insert(items.begin(), Item{"Form", {"Memo"}});
  // Extra items add to the defaults and do not replace them: an extra "Recipients" appends its
  // addresses to those in to.
  items.insert(items.end(), extra.begin(), extra.end());
  return Deposit(items);
}

// Returns -2 if the note cannot be opened and -1 if it has no state item yet; otherwise the number
// as an integer. WaitConverted and CheckInvariant treat 3 and 4 as the finished states.
int XlateoutTest::State(NOTEID id) {
  HANDLE note = NULLHANDLE;
  if (ZDBNoteOpen(box_, id, 0, &note) != NOERROR) return -2;
  double v = 0;
  const int s = ZDBItemGetNumber(note, "$MAILRELAYOCHState", &v) ? static_cast<int>(v) : -1;
  ZDBNoteClose(note);
  return s;
}

// Uses the same -2 and -1 as State. The count is what the note itself records; CheckInvariant
// compares it with the copies found in the queue.
int XlateoutTest::Copies(NOTEID id) {
  HANDLE note = NULLHANDLE;
  if (ZDBNoteOpen(box_, id, 0, &note) != NOERROR) return -2;
  double v = 0;
  const int s = ZDBItemGetNumber(note, "OCHQueueMsgCopies", &v) ? static_cast<int>(v) : -1;
  ZDBNoteClose(note);
  return s;
}

// True once every note is in state 3 or 4 in the same poll, and at once for an empty list. A note
// that cannot be opened counts as unfinished, so it uses up the whole wait.
bool XlateoutTest::WaitConverted(const std::vector<NOTEID>& ids) {
  for (int poll = 0; poll < kWaitPolls; ++poll) {
    bool all = true;
    for (NOTEID id : ids) {
      const int s = State(id);
      if (s != 3 && s != 4) all = false;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Reads back the messages made from one source note, or all of them if source is 0. An empty
// result can also mean that the queue did not open.
std::vector<QueuedMessage> XlateoutTest::Queued(NOTEID source) {
  std::vector<QueuedMessage> out;
  WQSQueue q{};
  if (WQOutbOpenMessageQueue(&q) != NOERROR) return out;
  for (NOTEID id : Select(q.hDB, "@IsAvailable(WQMsgStatus)")) {
    WQSMsg msg{};
    if (WQSOpenMsgByMsgID(&q, id, &msg) != NOERROR) continue;
    QueuedMessage m;
    m.noteID = id;
    WQSGetDWORD(&msg, WQ_ITEM_STATUS, &m.state);
    WQSMsgInfo* info = nullptr;
    if (WQSGetMsgInfo(&msg, &info) == NOERROR && info) {
      m.sourceNote = info->origNoteID;
      m.ndrReason = info->ndrReason;
      m.reportFlags = info->reportFlags;
      m.retriesLeft = info->retriesLeft;
    }
    // Filtering here spares foreign messages the reading of recipients and streams; the message
    // must be closed on this path too.
    if (source != 0 && m.sourceNote != source) {
      WQSCloseMsg(&msg);
      continue;
    }
    char buf[1024];
    m.from = ZDBItemIsPresent(msg.hNote, WQ_ITEM_FROM, 0xFFFF)
                 ? std::string(buf, ZDBItemGetText(msg.hNote, WQ_ITEM_FROM, buf, sizeof buf))
                 : "<none>";
    m.errStr = std::string(buf, ZDBItemGetText(msg.hNote, WQ_ITEM_ERRSTR, buf, sizeof buf));
    m.msgID = std::string(buf, ZDBItemGetText(msg.hNote, WQ_ITEM_MSGID, buf, sizeof buf));
    for (WORD i = 0; i < WQSGetRecipientCount(&msg); ++i) {
      WQRecipient r{};
      if (WQSGetRecipient(&msg, i, &r) != NOERROR) continue;
      QueuedRecipient q2;
      // Addresses are copied by their stored length and not up to a terminator; a null pointer is
      // replaced because assign must not be given one.
      q2.addr.assign(r.addr ? r.addr : "", r.addrLen);
      q2.nextHop.assign(r.nextHop ? r.nextHop : "", r.nextHopLen);
      q2.orig.assign(r.origAddr ? r.origAddr : "", r.origAddrLen);
      q2.state = r.data.state;
      q2.reason = r.data.reason;
      q2.kind = r.data.nextHopKind;
      m.recips.push_back(q2);
    }
    // The order matters: joined this way the three streams form the complete message that Parse
    // reads, with the preheader at offset 0.
    m.text = ReadStream(&msg, WQ_STREAM_PREHEADER) + ReadStream(&msg, WQ_STREAM_BODYHEADER) +
             ReadStream(&msg, WQ_STREAM_BODY);
    WQSCloseMsg(&msg);
    out.push_back(std::move(m));
  }
  WQOutbCloseMessageQueue(&q);
  return out;
}

int XlateoutTest::OtherQueueDocuments() {
  WQSQueue q{};
  // -1 and not 0, so a test that expects no other documents fails if the queue cannot be opened.
  if (WQOutbOpenMessageQueue(&q) != NOERROR) return -1;
  const int n = static_cast<int>(Select(q.hDB, "!@IsAvailable(WQMsgStatus)").size());
  WQOutbCloseMessageQueue(&q);
  return n;
}

// Looks for a queue document whose OCHRecoveryNoteID is this note. The kill tests skip
// CheckInvariant while one exists, because the note's state may lag behind its saved copies until
// the next start.
bool XlateoutTest::RecoveryPending(NOTEID id) {
  WQSQueue q{};
  if (WQOutbOpenMessageQueue(&q) != NOERROR) return false;
  const std::string formula = "OCHRecoveryNoteID = " + std::to_string(id);
  const bool found = !Select(q.hDB, formula.c_str()).empty();
  WQOutbCloseMessageQueue(&q);
  return found;
}

// Compares the note's state with what the queue holds for it. The two are read one after the
// other, so the note must not be converting meanwhile: call this after Kill or WaitConverted.
void XlateoutTest::CheckInvariant(NOTEID id) {
  const int state = State(id);
  const std::vector<QueuedMessage> q = Queued(id);
  int copies = 0, requests = 0;
  for (const QueuedMessage& m : q) {
    // Messages in states other than 1, 9 and 10 count as neither copy nor request.
    if (m.state == 1) ++copies;
    if (m.state == 9 || m.state == 10) ++requests;
  }
  SCOPED_TRACE("note " + std::to_string(id) + " state " + std::to_string(state));
  // State 4 needs at least one copy, exactly as many as the note records, and allows one request
  // beside them. A note with one routable and one unroutable recipient ends with 1 copy and 1
  // request.
  if (state == 4) {
    EXPECT_GE(copies, 1);
    EXPECT_EQ(Copies(id), copies);
    EXPECT_LE(requests, 1);
  } else if (state == 3) {
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(copies, 0);
  } else {
    // Any other state, including -1 for none, means that nothing may be queued yet; a copy found
    // here would be made a second time by the next pass.
    EXPECT_EQ(copies + requests, 0);
  }
}

// Hands the text to a Python script and reads its output line by line: a tag letter, a separator,
// then the fields. Text that could contain spaces or line ends travels as hex. ok stays false
// unless the script ran and exited with 0.
ParsedMessage XlateoutTest::Parse(const std::string& text, bool parts) {
  ParsedMessage p;
  const std::string file = dir_ + "/parse.eml";
  {
    // The inner block closes the stream, so the whole text is written out before the script opens
    // the file.
    std::ofstream f(file, std::ios::binary);
    f << text;
  }
  const std::string partDir = dir_ + "/parse.parts";
  std::string cmd = std::string("/usr/bin/python3 ") + XLATEOUT_TEST_DIR + "/eml_check.py " + file;
  if (parts) {
    // Part files of an earlier call would otherwise be taken for parts of this message.
    std::filesystem::remove_all(partDir);
    std::filesystem::create_directories(partDir);
    cmd += " " + partDir;
  }
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return p;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  p.ok = pclose(pipe) == 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // A shorter line has no room for tag and separator, and substr(2) would throw on a single
    // character.
    if (line.size() < 2) continue;
    const std::string rest = line.substr(2);
    switch (line[0]) {
      case 'D': p.defects += rest + ";"; break;
      case 'H': {
        const size_t sp = rest.find(' ');
        // Repeated headers collect under one name in output order: "H 61 62" adds "b" to
        // headers["a"]. The parameters under 'A' differ in that a later value replaces an earlier
        // one.
        p.headers[FromHex(rest.substr(0, sp))].push_back(FromHex(sp == std::string::npos ? "" : rest.substr(sp + 1)));
        break;
      }
      case 'B': p.body = FromHex(rest); break;
      case 'C': p.contentType = rest; break;
      case 'M': p.maxLine = std::stoi(rest); break;
      case 'A': {
        const size_t sp = rest.find(' ');
        p.params[FromHex(rest.substr(0, sp))] = FromHex(sp == std::string::npos ? "" : rest.substr(sp + 1));
        break;
      }
      case 'P': {
        std::istringstream f(rest);
        size_t n = 0;
        std::string type, name, desc, enc, charset;
        f >> n >> type >> name >> desc >> enc >> charset;
        ParsedPart part;
        part.type = type;
        // "-" stands for an absent field, since an empty one would be skipped by >> and shift all
        // that follow.
        part.fileName = name == "-" ? "" : FromHex(name);
        part.description = desc == "-" ? "" : FromHex(desc);
        part.cte = enc == "-" ? "" : enc;
        part.charset = charset == "-" ? "" : charset;
        // The payload comes from the file the script numbered n, not from the output line.
        std::ifstream in(partDir + "/part" + std::to_string(n), std::ios::binary);
        part.payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        p.parts.push_back(part);
        break;
      }
      case 'I': {
        const size_t sp = rest.find(' ');
        const size_t n = std::stoul(rest.substr(0, sp));
        // n is a position in parts, so the 'P' line must have come before; an index beyond the
        // list is ignored. "I 0 PCX 64x48 L" sets the image of the first part to "PCX 64x48 L".
        if (n < p.parts.size()) p.parts[n].image = rest.substr(sp + 1);
        break;
      }
      case 'F': {
        std::istringstream f(rest);
        LeafPart part;
        std::string name, payload;
        f >> part.type >> part.cte >> part.charset >> name >> payload;
        // Keeps a part without a name apart from one whose name is empty.
        part.named = name != "-";
        if (part.named) part.fileName = FromHex(name);
        if (payload != "-") part.payload = FromHex(payload);
        p.leaves.push_back(part);
        break;
      }
      case 'T': case 'U': {
        const size_t sp = rest.find(' ');
        const std::string a = rest.substr(0, sp), b = sp == std::string::npos ? "-" : rest.substr(sp + 1);
        auto& list = line[0] == 'T' ? p.texts : p.uu;
        // The first field is hex only for 'U'; for 'T' it is taken as it stands. In both, "-"
        // becomes an empty string.
        list.emplace_back(line[0] == 'U' && a != "-" ? FromHex(a) : (a == "-" ? "" : a), b == "-" ? "" : FromHex(b));
        break;
      }
      case 'L': p.bareLineEnds = std::stoi(rest); break;
      case '8': p.eightBit += rest + ";"; break;
      default: break;
    }
  }
  return p;
}

}  // namespace xotest
