// wqbench: the benchmarks' helper over a relay's data directory.
//   wqbench count DIR in|out STATE        number of queued messages in STATE
//                                         (0: in any state)
//   wqbench preload DIR N HOPS BYTES      N new outbound messages, one
//                                         recipient each, for the next hops
//                                         hop0.test .. hop<HOPS-1>.test in
//                                         turn, bodies of about BYTES bytes
//   wqbench set DIR ITEM NUMBER           a number item of this server's
//                                         Server document
// The preloaded messages are written as the outbound conversion writes
// them: originator, message info, one recipient with its next hop, the
// RFC 822 header and the body, saved in the new state.  Counting reads the
// queue database directly and may run beside a running relay.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osenv.h"
#include "osmem.h"
#include "osstatus.h"
#include "strtable.h"
#include "wq_api.h"
#include "zdb.h"

namespace {

int Fail(const char* what, STATUS s) {
  std::fprintf(stderr, "wqbench: %s: %s (%u)\n", what, OSStatusText(s), static_cast<unsigned>(ERR(s)));
  return 1;
}

STATUS CountOne(void* param, const SEARCH_MATCH* match) {
  if (match->SERetFlags & SE_FMATCH) ++*static_cast<long*>(param);
  return NOERROR;
}

int Count(const char* which, long state) {
  const char* file = std::strcmp(which, "in") == 0 ? "smtpibwq.zdb" : "smtpobwq.zdb";
  HANDLE db = NULLHANDLE;
  STATUS s = ZDBDbOpen(file, &db);
  if (s != NOERROR) return Fail(file, s);
  const std::string text =
      state == 0 ? std::string("@IsAvailable(WQMsgStatus)") : "WQMsgStatus = " + std::to_string(state);
  long count = 0;
  HANDLE formula = NULLHANDLE;
  WORD len = 0;
  s = ZDBFormulaCompile(nullptr, 0, text.c_str(), 0xFFFF, &formula, &len, nullptr);
  if (s == NOERROR)
    s = ZDBSearch(db, formula, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, CountOne, &count, nullptr);
  if (formula) OSMemFree(formula);
  ZDBDbClose(db);
  if (s != NOERROR) return Fail("search", s);
  std::printf("%ld\n", count);
  return 0;
}

int Preload(long n, long hops, long bytes) {
  WQSQueue queue{};
  STATUS s = WQInit();
  if (s == NOERROR) s = WQOutbOpenMessageQueue(&queue);
  if (s != NOERROR) return Fail("opening the outbound queue", s);
  // A 2 KB-ish message: header plus body lines of 76 characters.
  std::string line(74, 'x');
  line += "\r\n";
  std::string body;
  while (body.size() + line.size() <= static_cast<std::size_t>(bytes)) body += line;
  for (long i = 0; i < n && s == NOERROR; ++i) {
    const std::string hop = "hop" + std::to_string(i % hops) + ".test";
    const std::string rcpt = "user" + std::to_string(i) + "@" + hop;
    const std::string header = "From: bench@relay.test\r\nTo: " + rcpt + "\r\nSubject: bench " + std::to_string(i) +
                               "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=US-ASCII\r\n\r\n";
    WQMsg m{};
    char* id = nullptr;
    s = WQOutbCreateMessage(&queue, &m);
    if (s == NOERROR) s = WQOutbSetMsgIDStr(&m, &id);
    if (s == NOERROR) s = WQOutbAddFromItem(&m, "bench@relay.test", 16);
    if (s == NOERROR) s = WQOutbStampPostedDateItem(&m);
    if (s == NOERROR) s = WQInbOutbSetMessageInfo(&m, 0, 0, 0, 0, 3, 0);
    if (s == NOERROR)
      s = WQOutbAppendRecipientsList(&m, rcpt.data(), static_cast<WORD>(rcpt.size()), hop.data(),
                                     static_cast<WORD>(hop.size()), rcpt.data(), static_cast<WORD>(rcpt.size()),
                                     WQ_NEXTHOP_DOMAIN, 0);
    if (s == NOERROR) s = WQOutbAppendSMTPBodyHeader(&m, header.data(), static_cast<DWORD>(header.size()));
    if (s == NOERROR) s = WQOutbAppendSMTPBody(&m, body.data(), static_cast<DWORD>(body.size()));
    if (s == NOERROR) {
      s = WQOutbCloseMessage(&m);
    } else if (m.wqs.hNote) {
      WQOutbDiscardMessage(&m);
    }
  }
  WQOutbCloseMessageQueue(&queue);
  WQClose();
  return s == NOERROR ? 0 : Fail("writing a message", s);
}

// Sets a number (text null) or a text item of the server's Server document.
int SetServerItem(const char* item, double value, const char* text) {
  char server[256] = "";
  if (!OSGetEnvironmentString("ServerName", server, sizeof server) || !server[0]) {
    std::fprintf(stderr, "wqbench: no ServerName in tavorn.ini\n");
    return 1;
  }
  const char* items[] = {"ServerName"};
  HANDLE lookup = NULLHANDLE;
  STATUS s = NAMELookup(NULLHANDLE, "$Servers", server, 1, items, &lookup);
  if (s != NOERROR) return Fail("server look-up", s);
  const void* p = OSLockObject(lookup);
  const DWORD matches = NAMEGetMatchCount(p);
  const NOTEID id = matches ? NAMEGetNoteID(p, 0) : 0;
  OSUnlockObject(lookup);
  OSMemFree(lookup);
  if (!id) {
    std::fprintf(stderr, "wqbench: no Server document for %s\n", server);
    return 1;
  }
  HANDLE db = NULLHANDLE, note = NULLHANDLE;
  s = ZDBDbOpen("names.zdb", &db);
  if (s == NOERROR) s = ZDBNoteOpen(db, id, 0, &note);
  if (s == NOERROR) s = text ? ZDBItemSetText(note, item, text, 0xFFFF) : ZDBItemSetNumber(note, item, value);
  if (s == NOERROR) s = ZDBNoteUpdate(note, 0);
  if (note) ZDBNoteClose(note);
  if (db) ZDBDbClose(db);
  return s == NOERROR ? 0 : Fail(item, s);
}

int Usage() {
  std::fprintf(stderr,
               "usage: wqbench count DIR in|out STATE\n"
               "       wqbench preload DIR N HOPS BYTES\n"
               "       wqbench set DIR ITEM NUMBER\n"
               "       wqbench settext DIR ITEM TEXT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  MTARegisterTexts();
  const std::string cmd = argv[1];
  STATUS s = OSSetDataDirectory(argv[2]);
  if (s != NOERROR) return Fail(argv[2], s);
  if (cmd == "count" && argc == 5) return Count(argv[3], std::atol(argv[4]));
  if (cmd == "preload" && argc == 6) {
    const long n = std::atol(argv[3]), hops = std::atol(argv[4]), bytes = std::atol(argv[5]);
    if (n < 0 || hops < 1 || bytes < 0) return Usage();
    return Preload(n, hops, bytes);
  }
  if (cmd == "set" && argc == 5) return SetServerItem(argv[3], std::atof(argv[4]), nullptr);
  if (cmd == "settext" && argc == 5) return SetServerItem(argv[3], 0, argv[4]);
  return Usage();
}
