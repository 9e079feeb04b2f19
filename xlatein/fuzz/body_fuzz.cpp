// A libFuzzer target of the inbound MIME body path: each input becomes the
// body of a queued message under one of a few header blocks (multipart
// with part headers, a digest, base64, quoted-printable, uuencode, BinHex,
// AppleDouble, AppleSingle, an embedded message, an encapsulated document,
// a plain body; or the input is the whole message), converted by the
// task's conversion of a list of queued messages, as a pass of its main
// loop converts it, in this process with the Macintosh formats on.  The
// conversion must end normally and leave no temporary file of an
// attachment.  The task's state lives in a data directory made at the
// first call.
//
// Speed (over twenty times the first form of this target on a busy
// machine): the task's queue and the mailbox stay open across inputs (a
// pass of the main loop opens the mailbox and lists the queue three times,
// and every open of a database reads its schema and maps its log index),
// the data directory lies in memory where there is one (each input commits
// several times, and every commit syncs), the allocator's quarantine is
// small, and the entropic schedule is off unless asked for (fuzz_speed.h).
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/support/fuzz_speed.h"
#include "datadir_seed.h"
#include "ic.h"
#include "mailmsg.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "osenv.h"
#include "osmem.h"
#include "wq_api.h"
#include "wq_hk.h"
#include "wqs.h"
#include "zdbdatabase.h"
#include "zdbnote.h"
#include "zdbsearch.h"

namespace {

// The header blocks an input is put under (the one after the plain body is
// none: the input is the whole message).
const char* const kHeads[] = {
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n",
    "MIME-Version: 1.0\r\nContent-Type: multipart/digest; boundary=b\r\n\r\n",
    ("MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=x.bin\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n"),
    "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
    "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n",
    "MIME-Version: 1.0\r\nContent-Type: application/mac-binhex40\r\n\r\n",
    "MIME-Version: 1.0\r\nContent-Type: multipart/appledouble; boundary=b\r\n\r\n",
    "Subject: plain\r\n\r\n",
    "",
    "MIME-Version: 1.0\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n",
    "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n",
    ("MIME-Version: 1.0\r\nContent-Type: application/x-korvel-encap2\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n"),
};
constexpr size_t kHeadCount = sizeof kHeads / sizeof kHeads[0];

int g_task = -1;
std::string g_dir;
void* g_i18n = nullptr;

constexpr char kScratchPrefix[] = "icbodyfuzz.";

// The scratch directory's parent: memory-backed /dev/shm when there is one.
std::string ScratchBase() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp"; }

void RemoveStaleScratch() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ScratchBase(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    const long pid = std::atol(name.c_str() + sizeof kScratchPrefix - 1);
    if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0) continue;
    OSSharedArenaRemove(e.path().c_str());
    std::filesystem::remove_all(e.path(), ec);
  }
}

void Cleanup() {
  if (g_task != -1) {
    MsgState& ms = ICState(g_task)->ms;
    if (ms.mailbox != NULLHANDLE) MailCloseMessageFile(ms.mailbox);
    ms.mailbox = NULLHANDLE;
    ICTaskEnd(g_task);
  }
  OSSharedArenaDetach();
  OSSharedArenaRemove(g_dir.c_str());
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

STATUS Collect(void* param, const SEARCH_MATCH* match) {
  static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

// Deletes every document of the database in one commit (the queue keeps
// converted messages, and the mailbox grows with each input): the
// databases stay small, and so does the page cache of the connections
// held open.
void Empty(HANDLE db) {
  std::vector<NOTEID> ids;
  ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
  if (ids.empty()) return;
  const bool section = ZDBDbBeginUpdateSection(db, ZDB_SECTION_UNSYNCED) == NOERROR;
  for (NOTEID id : ids) ZDBNoteDelete(db, id, 0);
  if (section) ZDBDbEndUpdateSection(db, TRUE_);
}

void CheckNoTempFile() {
  if (DIR* d = opendir(ICState(g_task)->cfg->SMTPWork)) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, IC_TEMP_PREFIX, sizeof IC_TEMP_PREFIX - 1) == 0) {
        std::fprintf(stderr, "body_fuzz: a temporary file was left: %s\n", e->d_name);
        std::abort();
      }
    }
    closedir(d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzspeed::EntropicOff(argc, argv);
  MTARegisterTexts();
  RemoveStaleScratch();
  std::string tmpl = ScratchBase() + "/" + std::string(kScratchPrefix) + std::to_string(getpid()) + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dir = tmpl;
  setenv("TAVORN_DATA", g_dir.c_str(), 1);
  if (OSSetDataDirectory(g_dir.c_str()) != NOERROR) std::abort();
  const char* vars[] = {"Directory", g_dir.c_str(), "Domain", "Local", "ServerName", "CN=Relay/O=Acme"};
  if (OSWriteEnvironmentFile(OSGetEnvironmentFile(), vars, 3) != NOERROR) std::abort();
  if (SeedDataDirectory(g_dir.c_str()) != NOERROR || OSSharedArenaCreate(g_dir.c_str()) != NOERROR ||
      WQInit() != NOERROR)
    std::abort();
  OSSetEnvironmentInt("SMTP_ENABLE_MAC", 1);
  if (MTACreateGlobal(1) != NOERROR) std::abort();
  std::snprintf(pGlobCtx->serverName, sizeof pGlobCtx->serverName, "CN=Relay/O=Acme");
  std::snprintf(pGlobCtx->dataDirectory, sizeof pGlobCtx->dataDirectory, "%s", g_dir.c_str());
  MTACFinit(pGlobCtx);
  if (MTACFGetConfigData(&pGlobCtx->config) != NOERROR) std::abort();
  MTATaskCookie root = NULLTASKCONTEXT;
  if (MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root) != NOERROR) std::abort();
  if (MTACreateCTX(root, "xlatein", &g_task) != NOERROR) std::abort();
  if (ICTaskBegin(g_task) != NOERROR) std::abort();
  // The task keeps its i18n handle only in the shared block, which the
  // leak checker does not scan: held here too, it is not reported as lost.
  g_i18n = reinterpret_cast<void*>(mtaGetI18nHandle(g_task));
  // The mailbox a pass opens, held for the whole run.
  if (MailOpenMessageFile("MAIL.BOX", &ICState(g_task)->ms.mailbox) != NOERROR) std::abort();
  std::atexit(Cleanup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string head = kHeads[data[0] % kHeadCount];
  const std::string text = "From: s@x.org\r\n" + head + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  MsgState& ms = ICState(g_task)->ms;
  WQMsg m{};
  char* id = nullptr;
  const char from[] = "s@x.org", to[] = "bob@mailrelay.test";
  if (WQInbCreateMessage(ms.queue, &m) != NOERROR || WQInbSetMsgIDStr(&m, &id) != NOERROR ||
      WQInbAddFromItem(&m, from, sizeof from - 1) != NOERROR ||
      WQInbAppendRecipientsList(&m, to, sizeof to - 1) != NOERROR)
    std::abort();
  for (size_t at = 0; at < text.size(); at += 4096) {
    const size_t n = text.size() - at < 4096 ? text.size() - at : 4096;
    WQInbAppendSMTPBody(&m, text.data() + at, static_cast<DWORD>(n));
  }
  WQInbStampPostedDateItem(&m);
  WQInbOutbSetMessageInfo(&m, 0, 0, 0, 0, 0, 0);
  WQInbAddPeerTrustedItem(&m, TRUE_);
  if (WQInbCloseMessage(&m) != NOERROR) std::abort();
  // What a pass of the main loop does with a list of one message (its
  // recipient is local: nothing is relayed).
  if (WQInbCreateMessageList(ms.queue, ms.list, &ms.count) != NOERROR) std::abort();
  const STATUS err = ICConvertMsgs(g_task);
  WQInbFreeMessageList(ms.list);
  ms.count = 0;
  if (err != NOERROR) {
    std::fprintf(stderr, "body_fuzz: the conversion ended with %u\n", static_cast<unsigned>(err));
    std::abort();
  }
  CheckNoTempFile();
  Empty(ms.queue->hDB);
  Empty(ms.mailbox);
  return 0;
}
