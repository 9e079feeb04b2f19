// tavorn mail DIR queue and eml: the outbound work queue as the relay left
// it.  `queue` prints, under a header row, a line per queued message (note
// id, the id administrator messages name it by, state, the note id of its
// SMTP.BOX message with the id administrator messages name that by,
// WQFrom, the reason of a non-delivery request and WQErrStr) and after it
// a line per recipient (address, state, next hop, original address,
// reason), fields separated by tabs; states and reasons by number and
// name.  `eml NOTEID` writes a queued message's text (its three streams in
// order) byte for byte to standard output.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail.h"
#include "osstatus.h"
#include "wq_api.h"
#include "wqs.h"
#include "zdb.h"

namespace {

// Bytes read from a stream at a time.
constexpr DWORD kReadSize = 32768;

// The queue's bytes on one line: control bytes as blanks.
std::string Field(const char* p, std::size_t n) {
  std::string out(p ? p : "", p ? n : 0);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string DataBlock(WQSMsg* msg, const char* item) {
  std::vector<char> buf(0xFFFF);
  WORD len = 0;
  WQSGetDataBlock(msg, item, buf.data(), static_cast<WORD>(buf.size()), &len);
  return Field(buf.data(), len);
}

// Opens the outbound work queue; ERR_WQ_NO_QUEUE (quietly) when the relay
// has not made it yet, any other failure printed.
STATUS OpenQueue(const char* command, WQSQueue* queue) {
  WQSQueueNames names{};
  STATUS s = WQLoadQueueNames(FALSE_, &names);
  if (s == NOERROR) s = WQSOpenQueueForRead(&names, 0, queue);
  if (s != NOERROR && ERR(s) != ERR_WQ_NO_QUEUE)
    MailError(std::string(command) + ": the outbound work queue " + names.file + " cannot be opened: " + OSStatusText(s));
  return s;
}

STATUS Collect(void* param, const SEARCH_MATCH* m) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(m->NoteID);
  return NOERROR;
}

// The two header rows, printed above the first queued message.
constexpr const char kQueueHeader[] =
    "NOTE\tMESSAGE ID\tSTATE\tSMTP.BOX NOTE (NOTE ID)\tFROM\tREASON\tERROR\n"
    "\tRECIPIENT\tSTATE\tNEXT HOP\tORIGINAL ADDRESS\tREASON\n";

void PrintMessage(WQSMsg* msg, NOTEID id) {
  DWORD state = 0;
  WQSGetDWORD(msg, WQ_ITEM_STATUS, &state);
  WQSMsgInfo* info = nullptr;
  DWORD source = 0, reason = 0;
  if (WQSGetMsgInfo(msg, &info) == NOERROR && info) {
    source = info->origNoteID;
    reason = info->ndrReason;
  }
  const std::string sourceText = source ? std::to_string(source) + " (" + MailAdminNoteId(source) + ")" : "-";
  std::printf("%lu\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<unsigned long>(id), MailAdminMessageId(msg->hNote).c_str(),
              MailMessageStateText(state).c_str(), sourceText.c_str(), DataBlock(msg, WQ_ITEM_FROM).c_str(),
              MailReasonText(reason).c_str(), DataBlock(msg, WQ_ITEM_ERRSTR).c_str());
  WORD count = WQSGetRecipientCount(msg);
  for (WORD i = 0; i < count; ++i) {
    WQRecipient r{};
    if (WQSGetRecipient(msg, i, &r) != NOERROR) {
      std::printf("\trecipient %u cannot be read\n", static_cast<unsigned>(i));
      continue;
    }
    std::printf("\t%s\t%s\t%s\t%s\t%s\n", Field(r.addr, r.addrLen).c_str(), MailRecipientStateText(r.data.state).c_str(),
                Field(r.nextHop, r.nextHopLen).c_str(), Field(r.origAddr, r.origAddrLen).c_str(),
                MailReasonText(r.data.reason).c_str());
  }
}

bool WriteAll(const char* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The stream `name` of the open message to standard output.
STATUS WriteStream(WQSMsg* msg, const char* name) {
  WQSDataStreamBlock dsb;
  STATUS s = WQSOpenDataStreamBlock(msg, name, &dsb);
  if (s != NOERROR) return s;
  std::vector<char> buf(kReadSize);
  WORD state = WQ_READ_MORE;
  while (s == NOERROR && state != WQ_READ_END) {
    DWORD n = 0;
    s = WQSGetDataStreamBlock(msg, &dsb, &state, buf.data(), kReadSize, &n);
    if (s == NOERROR && !WriteAll(buf.data(), n)) s = ERR_ZDB_FILE;
  }
  WQSCloseDataStreamBlock(&dsb);
  return s;
}

}  // namespace

int MailQueue(int argc, char**) {
  if (argc != 1) return MailUsage("queue");
  WQSQueue queue{};
  STATUS opened = OpenQueue("queue", &queue);
  // A data directory whose relay never ran has no queue, so nothing queued.
  if (ERR(opened) == ERR_WQ_NO_QUEUE) return 0;
  if (opened != NOERROR) return 1;
  std::vector<NOTEID> ids;
  STATUS s = ZDBSearch(queue.hDB, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
  std::sort(ids.begin(), ids.end());
  bool header = false;
  for (NOTEID id : ids) {
    if (s != NOERROR) break;
    // Queued messages only: other documents of the queue carry no state.
    WQSMsg msg{};
    if (WQSOpenMsgByMsgID(&queue, id, &msg) != NOERROR) continue;
    DWORD state = 0;
    if (WQSGetDWORD(&msg, WQ_ITEM_STATUS, &state) == NOERROR) {
      if (!header) std::fputs(kQueueHeader, stdout);
      header = true;
      PrintMessage(&msg, id);
    }
    WQSCloseMsg(&msg);
  }
  WQSCloseQueueForRead(&queue);
  if (s != NOERROR) {
    MailError(std::string("queue: ") + OSStatusText(s));
    return 1;
  }
  return 0;
}

int MailEml(int argc, char** argv) {
  char* end = nullptr;
  unsigned long id = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
  if (argc != 2 || !*argv[1] || *end || id == 0 || id > 0xFFFFFFFFul) return MailUsage("eml");
  WQSQueue queue{};
  STATUS opened = OpenQueue("eml", &queue);
  if (ERR(opened) == ERR_WQ_NO_QUEUE) MailError("eml: there is no outbound work queue yet");
  if (opened != NOERROR) return 1;
  WQSMsg msg{};
  STATUS s = WQSOpenMsgByMsgID(&queue, static_cast<NOTEID>(id), &msg);
  if (s != NOERROR) {
    MailError("eml: " + std::string(argv[1]) + " is no queued message: " + OSStatusText(s));
    WQSCloseQueueForRead(&queue);
    return 1;
  }
  for (const char* name : {WQ_STREAM_PREHEADER, WQ_STREAM_BODYHEADER, WQ_STREAM_BODY})
    if (s == NOERROR) s = WriteStream(&msg, name);
  WQSCloseMsg(&msg);
  WQSCloseQueueForRead(&queue);
  if (s != NOERROR) {
    MailError("eml: " + std::string(argv[1]) + ": its text cannot be read: " + OSStatusText(s));
    return 1;
  }
  return 0;
}
