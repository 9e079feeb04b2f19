// libFuzzer driver of the inbound header path: each input is a header
// block whose lines go through the header tables (of the message: addresses,
// dates, MIME headers and the rest; of body parts and embedded messages:
// their MIME headers), and the whole input also through the address
// parser with its reduction, the date parser and the MIME header parsers.
// Nothing may crash, read past its text or leak; the task's state is set
// up once in a private framework block.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ic.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "osenv.h"
#include "osmem.h"

namespace {

int g_task = NULLTASKCONTEXT;

bool Setup() {
  char tmpl[] = "/tmp/icfuzzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  OSSetDataDirectory(tmpl);
  const char* pairs[] = {"Directory", tmpl, "Domain", "fuzz.example"};
  OSWriteEnvironmentFile(OSGetEnvironmentFile(), pairs, 2);
  if (OSSharedArenaCreateForTest() != NOERROR) return false;
  OSSetEnvironmentInt("MAILRELAY_MAX_TASKS", 4);
  if (MTACreateGlobal(1) != NOERROR) return false;
  MTATaskCookie root = NULLTASKCONTEXT, task = NULLTASKCONTEXT;
  if (MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root) != NOERROR) return false;
  if (MTACreateCTX(root, "xlatein", &task) != NOERROR) return false;
  ICHSTATE* st = static_cast<ICHSTATE*>(ICAlignedAlloc(sizeof(ICHSTATE), task));
  st->cfg = static_cast<Config*>(ICAlignedAlloc(sizeof(Config), task));
  st->io.line = static_cast<char*>(ICAlignedAlloc(IC_LINE_LIMIT + 1, task));
  st->io.lineCap = IC_LINE_LIMIT;
  st->io.task = task;
  st->ms.receivedLimit = IC_RECEIVED_LIMIT;
  mtaPutClientCookie(task, reinterpret_cast<ADDRWORD>(st));
  mtaPutI18nDisabled(task, 1);
  g_task = task;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  if (!ready) std::abort();
  const int task = g_task;
  ICHSTATE* st = ICState(task);
  const std::string text(reinterpret_cast<const char*>(data), size > 4096 ? 4096 : size);

  // The header block, line by line (a line as the reader delivers it: no
  // CR LF, NUL-terminated, folded lines already joined).
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line = line.c_str();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The message's table, then those of body parts and embedded
    // messages (which read Content-Disposition too).
    const ICHdrRow* tables[] = {aHdrs, aMPMimeHdrs, aMsg822MimeHdrs};
    const int rows[] = {aHdrsRows, aMPMimeHdrsRows, aMsg822MimeHdrsRows};
    for (int t = 0; t < 3; ++t) {
      std::memcpy(st->io.line, line.c_str(), line.size() + 1);
      st->io.continuation = 0;
      ICProcessHeader(task, tables[t], rows[t], nullptr);
    }
    at = end + 1;
  }
  // Each parser on the whole text.
  const std::string whole = text.c_str();
  FPParseNode* p = full_parse(task, whole.c_str());
  for (FPParseNode* n = p; n; n = n->next) {
    if (!n->head) continue;
    for (int quote = 0; quote < 2; ++quote) {
      char* bare = ICStripAddress(task, n, quote);
      if (!bare) std::abort();
      ICHFreeGSM(bare, task);
    }
  }
  free_parse(task, p);
  UTCTime date;
  if (rfc2UTC(task, whole.c_str(), &date) == 0) {
    TIMEDATE td;
    ICUTCToTIMEDATE(&date, &td);
  }
  MIMEINFO* mi = static_cast<MIMEINFO*>(ICHMallocGSM(MIMEINFO_T, sizeof(MIMEINFO), task));
  mime_parse_content_type(task, whole.c_str(), mi);
  mime_parse_content_disposition(task, whole.c_str(), mi);
  mime_parse_transfer_encoding(task, whole.c_str(), mi);
  mime_parse_version(task, whole.c_str(), mi);
  MIMEINFO* clone = ICCloneMIMEINFO(task, mi);
  mime_info_free(task, clone);
  mime_info_free(task, mi);

  FreeMsgState(task);
  pop_mstate(task, nullptr, st->mstate);
  st->mstate = nullptr;
  st->ms.receivedCount = 0;
  st->ms.dateSet = st->ms.postedDateSet = st->ms.resentDateSet = 0;
  return 0;
}
