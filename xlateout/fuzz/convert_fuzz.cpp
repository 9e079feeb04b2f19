// A libFuzzer target of the outbound conversion: each input is a document
// of SMTP.BOX (arbitrary values of the items the conversion reads, a
// stored form among them, and a body text), converted by one pass of the
// task's code in this process; the header block of every copy is checked:
// no CR or LF but in CR LF, and every line a header or the continuation of
// one.  The task's state lives in a data directory made at the first call.
//
// Input: a sequence of records; a record's first byte picks its kind.  A
// text item's record runs to the next NUL, its value's entries separated by
// 0x01.  The binary kinds (a rich-text Body item as stored, a file
// attachment, a Macintosh attachment) give their length in the two bytes
// after the kind (little-endian, cut to what is left), then their bytes:
// an attachment's are its name's length in one byte, the name, then (a
// Macintosh file's) file type, creator and data fork length in four bytes
// each, the data fork and the resource fork, or (any other file) its
// contents.  The seeds are documents made by `tavorn mail send`
// (make_convert_seeds.sh), so that the fuzzer starts from real bodies with
// text, images and attachments.
//
// Speed: the allocator's quarantine is small and the entropic schedule off
// unless asked for (fuzz_speed.h): about three times as many inputs a
// second.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compound.h"
#include "datadir_seed.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "mta_log.h"
#include "mta_msg.h"
#include "oc.h"
#include "osenv.h"
#include "osmem.h"
#include "strtable.h"
#include "wq_api.h"
#include "../../tests/support/fuzz_speed.h"
#include "../tests/xo_stream_read.h"
#include "convert_fuzz_input.h"
#include "xo_fuzz_task.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdbnote.h"
#include "zdbobject.h"
#include "zdbsearch.h"

namespace {

// An attachment's file is written here (in the data directory) first.
constexpr char kAttachFile[] = "fuzz-attachment";
constexpr char kResourceFile[] = "fuzz-resource";

int g_task = -1;
HANDLE g_box = NULLHANDLE;
std::string g_dir;

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "convert_fuzz: %s\n%s\n", what, text.c_str());
  std::abort();
}

STATUS Collect(void* param, const SEARCH_MATCH* match) {
  if (match->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

void CheckHeaderBlock(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  const std::string head = text.substr(0, end == std::string::npos ? text.size() : end + 2);
  size_t start = 0;
  while (start < head.size()) {
    const size_t crlf = head.find("\r\n", start);
    const std::string line = head.substr(start, crlf == std::string::npos ? std::string::npos : crlf - start);
    if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos)
      Fail("a raw CR or LF in a header line", head);
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    const size_t colon = line.find(':');
    if (!continuation && (colon == std::string::npos || colon == 0)) Fail("a line that is no header", head);
    if (crlf == std::string::npos) break;
    start = crlf + 2;
  }
}

// Every queued message: its header block checked, then deleted.
void CheckQueue() {
  WQSQueue q{};
  if (WQOutbOpenMessageQueue(&q) != NOERROR) return;
  std::vector<NOTEID> ids;
  HANDLE f = NULLHANDLE;
  WORD len = 0, off = 0;
  if (ZDBFormulaCompile(nullptr, 0, "@All", 0xFFFF, &f, &len, &off) == NOERROR) {
    ZDBSearch(q.hDB, f, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
    OSMemFree(f);
  }
  for (NOTEID id : ids) {
    WQSMsg msg{};
    if (WQSOpenMsgByMsgID(&q, id, &msg) == NOERROR) {
      CheckHeaderBlock(xotest::ReadStream(&msg, WQ_STREAM_BODYHEADER) + xotest::ReadStream(&msg, WQ_STREAM_BODY));
      WQSCloseMsg(&msg);
    }
    ZDBNoteDelete(q.hDB, id, 0);
  }
  WQOutbCloseMessageQueue(&q);
}

constexpr char kScratchPrefix[] = "xofuzz.";

bool WriteFile(const std::string& path, const std::uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// A binary record's value onto the note.
void AddBinary(HANDLE note, size_t kind, const std::uint8_t* p, size_t n) {
  if (kind == kRichBody) {
    ZDBItemAppend(note, 0, "Body", 0xFFFF, TYPE_COMPOSITE, p, static_cast<DWORD>(n));
    return;
  }
  if (n < 1 || n < 1u + p[0]) return;
  const std::string name(reinterpret_cast<const char*>(p + 1), p[0]);
  p += 1 + p[0];
  n -= 1 + name.size();
  const std::string data = g_dir + "/" + kAttachFile;
  if (kind == kFile) {
    if (WriteFile(data, p, n)) ZDBNoteAttachFile(note, "$FILE", 5, data.c_str(), name.c_str(), 0);
    return;
  }
  if (n < 12) return;
  const BYTE* type = p;
  const BYTE* creator = p + 4;
  const size_t fork = std::min<size_t>(Get32(p + 8), n - 12);
  p += 12;
  n -= 12;
  const std::string resource = g_dir + "/" + kResourceFile;
  if (WriteFile(data, p, fork) && WriteFile(resource, p + fork, n - fork))
    ZDBNoteAttachMacFile(note, "$FILE", 5, data.c_str(), n > fork ? resource.c_str() : nullptr, name.c_str(), type,
                         creator, 0);
}

void Cleanup() {
  if (g_box != NULLHANDLE) ZDBDbClose(g_box);
  xofuzz::StopTask(g_task, g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzspeed::EntropicOff(argc, argv);
  g_task = xofuzz::StartTask(kScratchPrefix, {}, &g_dir);
  if (ZDBDbOpen("SMTP.BOX", &g_box) != NOERROR &&
      (ZDBDbCreate("SMTP.BOX", 0xFF01, FALSE_) != NOERROR || ZDBDbOpen("SMTP.BOX", &g_box) != NOERROR))
    std::abort();
  std::atexit(Cleanup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HANDLE note = NULLHANDLE;
  if (ZDBNoteCreate(g_box, &note) != NOERROR) return 0;
  bool hasRecipients = false;
  size_t pos = 0;
  while (pos < size) {
    const size_t kind = data[pos] % kKindCount;
    if (kind >= kItemCount) {
      size_t n = pos + 2 < size ? (data[pos + 1] | data[pos + 2] << 8) : 0;
      pos = std::min(pos + 3, size);
      n = std::min(n, size - pos);
      AddBinary(note, kind, data + pos, n);
      pos += n;
      continue;
    }
    size_t end = pos;
    while (end < size && data[end] != 0) ++end;
    if (end > pos) {
      const char* item = kItems[kind];
      const std::string value(reinterpret_cast<const char*>(data + pos + 1), end - pos - 1);
      if (std::strcmp(item, "Body") == 0) {
        HANDLE ct = NULLHANDLE;
        if (CompoundTextCreate(note, "Body", &ct) == NOERROR) {
          CompoundTextAddText(ct, 0, 0, value.data(), static_cast<DWORD>(value.size()), "\n", 0, nullptr);
          CompoundTextClose(ct, nullptr, nullptr, nullptr, 0);
        }
      } else if (std::strcmp(item, "$Body") == 0) {
        ZDBItemAppend(note, 0, item, 0xFFFF, TYPE_COMPOSITE, value.data(), static_cast<DWORD>(value.size()));
      } else {
        size_t s = 0;
        for (size_t e = 0; e <= value.size(); ++e) {
          if (e < value.size() && value[e] != '\x01') continue;
          ZDBItemAppendTextList(note, item, value.data() + s, static_cast<WORD>(e - s), TRUE_);
          s = e + 1;
        }
        hasRecipients |= std::strcmp(item, "Recipients") == 0;
      }
    }
    pos = end + 1;
  }
  // A document the router left has recipients and a sender.
  if (!hasRecipients) ZDBItemAppendTextList(note, "Recipients", "a@example.com", 0xFFFF, TRUE_);
  if (!ZDBItemIsPresent(note, "From", 0xFFFF)) ZDBItemAppendTextList(note, "From", "CN=Alice Admin/O=ACME", 0xFFFF, TRUE_);
  ZDBNoteUpdate(note, 0);
  NOTEID id = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  ZDBNoteClose(note);
  // Each input on its own: a run of body conversion failures (which ends a
  // pass once it reaches its limit, the library taken for broken) starts
  // afresh, so that a damaged body fails its message alone.
  OCEndCVSFailureRun(g_task);
  const STATUS err = OCMainLoop(g_task);
  if (err != NOERROR && err != OC_STS_QUIT) {
    std::fprintf(stderr, "convert_fuzz: the pass ended with %u\n", static_cast<unsigned>(err));
    std::abort();
  }
  CheckQueue();
  ZDBNoteDelete(g_box, id, 0);
  return 0;
}
