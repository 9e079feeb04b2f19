// File attachments: the steps every attachment machine runs (begin, decode
// chunks into a temporary file, attach it with its icon and label, end),
// the temporary files (the conversion helpers' temporary files in the work
// directory, removed at the end of their part, at the end of the message
// and, when a killed run left them, at the next start), the attachment's names (the label and the
// attachment file name, reduced to a safe last path element) and the
// description from the MIME tables.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charsets.h"
#include "chhelpers.h"
#include "ic.h"
#include "mailitems.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "wpcvs.h"
#include "zdbobject.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

inline constexpr char kDescLead[] = "Local Attachment Info --> ";
inline constexpr DWORD kFileTypeHasExtension = 0x10;

// The default label: "att" + number + the extension the MIME tables know
// for the file, else ".unk".
void DefaultName(int task, char* display, int number) {
  MsgState& ms = MS(task);
  MTSFileIdInfo info{};
  if (ms.tempPath[0] && ICMTSMapFileId(task, ms.tempPath, nullptr, &info) == NOERROR &&
      (info.flags & kFileTypeHasExtension) && info.extensionLength > 0) {
    std::snprintf(display, IC_NAME_MAX + 1, "att%d.%.*s", number, static_cast<int>(info.extensionLength),
                  info.extension);
    char safe[IC_NAME_MAX + 1];
    if (ICSafeAttachName(display, safe, sizeof safe)) {
      std::memcpy(display, safe, sizeof safe);
      return;
    }
  }
  std::snprintf(display, IC_NAME_MAX + 1, "att%d.unk", number);
}

// The raw name of the entity: its name or filename parameter (of the
// information its begin step kept), else the name of a uuencode begin line.
const char* RawName(int task) {
  const MIMEINFO* mi = MS(task).attachInfo;
  if (mi && mi->pName && mi->pName->pAttrValue && *mi->pName->pAttrValue) return mi->pName->pAttrValue;
  return MS(task).uudName;
}

void FreeAttachInfo(int task) {
  MsgState& ms = MS(task);
  mime_info_free(task, ms.attachInfo);
  ms.attachInfo = nullptr;
}

void LogSwept(int task, const char* name) {
  ICLogf(task, SMLS_LEVEL_INFORMATIONAL, "Removed the left-over file %s", name);
}

}  // namespace

DWORD ICKmbcsCharBytes(const unsigned char* c, size_t left) {
  const unsigned char g = c[0];
  if (g == KMBCS_GROUP_UNICODE) return left >= 3 ? 3 : 1;
  if (g >= KMBCS_GROUP_JAPANESE && g <= KMBCS_GROUP_SIMP_CHINESE) return left >= 3 && c[1] >= 0x80 ? 3 : 1;
  if (g == KMBCS_GROUP_CONTROLS) return left >= 2 ? 2 : 1;
  if ((g >= KMBCS_GROUP_LATIN1 && g <= KMBCS_GROUP_LATIN2 && g != KMBCS_GROUP_EMPTY) || g == KMBCS_GROUP_TURKISH ||
      g == KMBCS_GROUP_THAI)
    return left >= 2 && c[1] >= 0x80 ? 2 : 1;
  return 1;
}

void ICCutKmbcs(char* text, DWORD max) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const size_t length = std::strlen(text);
  size_t at = 0;
  while (at < length) {
    const DWORD n = ICKmbcsCharBytes(t + at, length - at);
    if (at + n > max) break;
    at += n;
  }
  text[at] = '\0';
}

namespace {

// Whether the KMBCS character of `n` bytes at `c` is a control character
// (C0, DEL, a group byte without its character, the controls' group).
bool KmbcsControl(const unsigned char* c, DWORD n) {
  if (n == 1) return c[0] < 32 || c[0] == 127;
  return c[0] == KMBCS_GROUP_CONTROLS;
}

}  // namespace

bool ICSafeAttachName(const char* name, char* out, DWORD size) {
  out[0] = '\0';
  if (!name || size < 2) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(name);
  const size_t length = std::strlen(name);
  // Character by character, so that a trail byte is never taken for a
  // path separator and no character is cut in two.
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    const DWORD n = ICKmbcsCharBytes(text + i, length - i);
    if (n == 1 && (text[i] == '/' || text[i] == '\\' || text[i] == ':')) start = i + 1;
    i += n;
  }
  DWORD used = 0;
  const DWORD limit = size - 1 < IC_NAME_MAX ? size - 1 : IC_NAME_MAX;
  for (size_t i = start; i < length;) {
    const DWORD n = ICKmbcsCharBytes(text + i, length - i);
    if (!KmbcsControl(text + i, n)) {
      if (used + n > limit) break;
      std::memcpy(out + used, text + i, n);
      used += n;
    }
    i += n;
  }
  out[used] = '\0';
  if (used == 0 || std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) {
    out[0] = '\0';
    return false;
  }
  return true;
}

STATUS ICFreeUUDName(int task) {
  MsgState& ms = MS(task);
  ICHFreeGSM(ms.uudName, task);
  ms.uudName = nullptr;
  return NOERROR;
}

STATUS ICMTSMapFileId(int task, const char* path, const char* name, MTSFileIdInfo* out) {
  STATUS core = NOERROR;
  const STATUS err = MTSMapFileId(&ICState(task)->mts, path, name, out, &core);
  if (err != NOERROR) SMLSTraceLogText(IC_TR, task, "MTSMapFileId() ");
  return err;
}

STATUS ICGenAttachName(int task, char* display, char* file, int number) {
  display[0] = '\0';
  const char* raw = RawName(task);
  if (raw) {
    // Encoded words decoded, the text in the server's character set.
    char* decoded = nullptr;
    MTAi18nHandle* h = mtaIsi18nDisabled(task) ? nullptr : reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task));
    if (h && MTAi18nProcInboundHeader(h, raw, &decoded) == 0 && decoded && std::strlen(decoded) <= IC_NAME_MAX)
      raw = decoded;
    ICSafeAttachName(raw, display, IC_NAME_MAX + 1);
    std::free(decoded);
  }
  if (!display[0]) DefaultName(task, display, number);
  // The attachment file name keeps the label's extension.
  const char* dot = std::strrchr(display, '.');
  const int n = dot ? std::snprintf(file, IC_NAME_MAX + 1, "att%d%s", number, dot) : -1;
  if (n < 0 || n > static_cast<int>(IC_NAME_MAX)) std::snprintf(file, IC_NAME_MAX + 1, "att%d.unk", number);
  return NOERROR;
}

STATUS ICOpenTempFileName(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  int fd = -1;
  if (const int err = CHTempFileCreate(st->cfg->SMTPWork, IC_TEMP_PREFIX, &st->tempCounter, ms.tempPath,
                                       sizeof ms.tempPath, &fd)) {
    IC_TRACE(task, IC_STS_TEMPFILE, std::strerror(err));
    return IC_STS_TEMPFILE;
  }
  ms.tempFile = fdopen(fd, "wb");
  if (!ms.tempFile) {
    close(fd);
    IC_TRACE(task, IC_STS_TEMPFILE, "fdopen()");
    return IC_STS_TEMPFILE;
  }
  return NOERROR;
}

STATUS ICBegFileAttach(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ms.decoderState = 1;
  ms.decodeLen = 0;
  ms.textCarry = 0;
  ms.heldCRLF = 0;
  ++ms.attachNum;
  ms.tempFile = nullptr;
  ms.tempPath[0] = '\0';
  st->cvs.flags &= ~IC_CVS_CONTINUE;
  FreeAttachInfo(task);
  if (ICIsMIMEBP(task, 1)) {
    if (const MIMEINFO* mi = ICGetMIMEInfoPtr(task)) {
      ms.attachInfo = ICCloneMIMEINFO(task, mi);
      if (!ms.attachInfo) return IC_STS_NOMEM;
    }
  }
  return ICFreeUUDName(task);
}

STATUS ICDecodeFileAttach(int task, int* again, ICDecoder decoder) {
  MsgState& ms = MS(task);
  *again = 0;
  const STATUS d = decoder(task);
  const bool data = d == NOERROR || d == IC_STS_EOD;
  STATUS err = NOERROR;
  if (data && !ms.tempFile && !ms.tempPath[0]) err = ICOpenTempFileName(task);
  if (data && err == NOERROR && ms.tempFile) {
    // IC_STS_EOD with a BinHex line pending still has data to come.
    if (d == NOERROR || ms.decoderState == 3) *again = 1;
    if (ms.decodeLen && std::fwrite(ms.decodeBuf, 1, ms.decodeLen, ms.tempFile) != ms.decodeLen) err = IC_STS_SHORT_WRITE;
  }
  if (*again && err == NOERROR) return NOERROR;
  *again = 0;
  if (ms.tempFile) {
    if (std::fclose(ms.tempFile) != 0 && err == NOERROR) err = IC_STS_SHORT_WRITE;
    ms.tempFile = nullptr;
  }
  if (!data) return d;
  if (err != NOERROR) IC_TRACE(task, err, "fwrite()");
  return err;
}

STATUS ICAddAttDesc(int task, const char* text, DWORD length, BPDesc* desc) {
  const DWORD old = desc->description ? static_cast<DWORD>(std::strlen(desc->description)) : 0;
  const DWORD lead = desc->description ? old + 2 : static_cast<DWORD>(sizeof kDescLead - 1);
  char* d = static_cast<char*>(ICHMallocGSM(BP_DESC, lead + length + 1, task));
  if (!d) return IC_STS_NOMEM;
  if (desc->description) {
    std::memcpy(d, desc->description, old);
    std::memcpy(d + old, "\r\n", 2);
  } else {
    std::memcpy(d, kDescLead, lead);
  }
  std::memcpy(d + lead, text, length);
  d[lead + length] = '\0';
  if (desc->description && ICHFreeGSM(desc->description, task) != 0) {
    SMLSTraceLogText(IC_TR, task, "MTAFree() ");
    ICHFreeGSM(d, task);
    return IC_STS_FREE;
  }
  desc->description = d;
  return NOERROR;
}

STATUS ICAttachFile(int task, BPDesc* desc, const char* display, const char* file) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  desc->displayName = const_cast<char*>(display);
  desc->fileName = const_cast<char*>(file);
  std::uint32_t object = 0;
  const wpkCVSResult r = wpCVSEmbedFileIcon(st->cvs.session, nullptr, desc, 0, &object);
  STATUS err = r != 0 ? CHConvertCVSError(r) : ICWriteCVSConversion(task, object, MAIL_BODY_ITEM, TYPE_COMPOSITE);
  if (err == NOERROR) {
    err = ZDBNoteAttachFile(ms.note, MAIL_FILE_ITEM, MAIL_FILE_ITEM_LEN, ms.tempPath, file, 1);
    // A storage failure: the message goes back to the queue.
    if (err != NOERROR) {
      IC_TRACE(task, err, "ZDBNoteAttachFile()");
      err = static_cast<STATUS>(ERR(err) | IC_MSGFAIL);
    }
  }
  desc->displayName = desc->fileName = nullptr;
  return err;
}

STATUS ICWriteFileAttachToCMF(int task, int*, BPDesc* desc) {
  MsgState& ms = MS(task);
  char display[IC_NAME_MAX + 1];
  char file[IC_NAME_MAX + 1];
  ICGenAttachName(task, display, file, ms.attachNum);
  MTSFileIdInfo info{};
  if (ICMTSMapFileId(task, ms.tempPath, display, &info) == NOERROR && info.descriptionLength > 0) {
    const STATUS err = ICAddAttDesc(task, info.description, info.descriptionLength, desc);
    if (err != NOERROR) return err;
  }
  return ICAttachFile(task, desc, display, file);
}

STATUS ICEndFileAttach(int task, int*, BPDesc* desc) {
  MsgState& ms = MS(task);
  STATUS first = NOERROR;
  if (ms.tempFile) {
    std::fclose(ms.tempFile);
    ms.tempFile = nullptr;
  }
  // The encapsulated database and the AppleDouble pair are removed by
  // their own steps.
  const MIMEINFO* mi = ICIsMIMEBP(task, 1) ? ICGetMIMEInfoPtr(task) : nullptr;
  const bool kept = mi && (mi->iSubtype == MIME_SUB_ENCAP2 || mi->iSubtype == 20);
  if (!kept && CHTempFileRemove(ms.tempPath) != 0) {
    IC_TRACE(task, IC_STS_REMOVE, "remove()");
    first = IC_STS_REMOVE;
  }
  if (desc->description) {
    if (ICHFreeGSM(desc->description, task) != 0) {
      SMLSTraceLogText(IC_TR, task, "MTAFree() ");
      if (first == NOERROR) first = IC_STS_FREE;
    }
    desc->description = nullptr;
  }
  ICFreeUUDName(task);
  FreeAttachInfo(task);
  return first;
}

STATUS ICDropTempFile(int task) {
  MsgState& ms = MS(task);
  if (ms.tempFile) {
    std::fclose(ms.tempFile);
    ms.tempFile = nullptr;
  }
  CHTempFileRemove(ms.tempPath);
  FreeAttachInfo(task);
  return ICFreeUUDName(task);
}

STATUS ICRemoveStaleTempFiles(int task) {
  CHTempFilesSweep(ICState(task)->cfg->SMTPWork, IC_TEMP_PREFIX, LogSwept, task);
  return NOERROR;
}
