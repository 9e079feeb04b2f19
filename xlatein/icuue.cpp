// uuencode: the begin line ("begin" mode name), the decoding of one line,
// the decoder of uuencoded MIME parts and of uuencoded blocks in plain
// bodies, and the machine that turns such a block into an attachment.
#include <cstring>

#include "ic.h"
#include "wpcvs.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

inline constexpr DWORD kUUMaxLine = 45;  // bytes one line may carry

STATUS BeginError(int task, const char* what) {
  SMLSTraceLogText(IC_TR, task, what);
  return IC_STS_NOT_BEGIN;
}

BPDesc RFC822FileBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
char kUUETitle[] = "uuencoded file attachment";

STATUS ICBegUUE(int task, int*) {
  MsgState& ms = MS(task);
  // The begin line's name outlives the start of the attachment.
  char* name = ms.uudName;
  ms.uudName = nullptr;
  const STATUS err = ICBegFileAttach(task);
  ms.uudName = name;
  ms.decoderState = 0;  // the begin line has been read
  return err;
}

STATUS ICDecodeUUE(int task, int* again) { return ICDecodeFileAttach(task, again, ICDecodeMIMEUUE); }

STATUS ICWriteUUEToCMF(int task, int* again) {
  RFC822FileBPDesc.title = kUUETitle;
  return ICWriteFileAttachToCMF(task, again, &RFC822FileBPDesc);
}

STATUS ICEndUUE(int task, int* again) { return ICEndFileAttach(task, again, &RFC822FileBPDesc); }

const StateEntry aUUEStates[] = {
    {0, ICBegUUE}, {1, ICDecodeUUE}, {2, ICWriteUUEToCMF}, {3, ICEndUUE}, {CH_STATE_TABLE_END, nullptr}};

}  // namespace

const StateDesc UUEStateDesc{0, 1, 1, 3, ICNextStateTrans, aUUEStates};

STATUS ICParseUUEBegin(int task, const char* line, DWORD length) {
  length = ICLineLength(line, length);
  if (length < 6 || std::memcmp(line, "begin ", 6) != 0) return IC_STS_NOT_BEGIN;
  const char* mode = line + 6;
  const char* end = line + length;
  const char* space = static_cast<const char*>(std::memchr(mode, ' ', static_cast<size_t>(end - mode)));
  if (!space) return BeginError(task, "Parse begin error: can't find second space");
  const long modeLen = space - mode;
  if (modeLen < 1 || modeLen > 3) return BeginError(task, "Parse begin error: improper length for mode");
  int value = 0;
  for (const char* c = mode; c < space; ++c) {
    if (*c < '0' || *c > '7') return BeginError(task, "Parse begin error: improper character in mode");
    value = value * 8 + (*c - '0');
  }
  const char* name = space + 1;
  const char* nameEnd = static_cast<const char*>(std::memchr(name, ' ', static_cast<size_t>(end - name)));
  if (!nameEnd) nameEnd = end;
  if (nameEnd == name) return BeginError(task, "Parse begin error: no name");
  for (const char* c = name; c < nameEnd; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if ((u < 32 && u != 27) || u == 127) return BeginError(task, "Parse begin error: improper character in name");
  }
  char* copy = ICAllocStringN(UUD_FILENAME, task, name, static_cast<DWORD>(nameEnd - name));
  if (!copy) return IC_STS_NOMEM;
  ICFreeUUDName(task);
  MS(task).uudName = copy;
  MS(task).uudMode = value;
  return NOERROR;
}

int ICIsBeginLine(int task, const char* line, DWORD length) {
  length = ICLineLength(line, length);
  if (length < 7 || std::memcmp(line, "begin ", 6) != 0) return 0;
  return ICParseUUEBegin(task, line, length) == NOERROR ? 1 : 0;
}

STATUS ICReadUUELine(int task, DWORD* length) {
  const STATUS err = ICReadLine(task, length);
  if (err == NOERROR) *length = ICLineLength(ICState(task)->io.line, *length);
  return err;
}

STATUS uudecode(int task, const char* line, DWORD length, char* out, DWORD* bytes) {
  *bytes = 0;
  if (length == 0) {
    SMLSTraceLogText(IC_TR, task, "UUDecode error: improper input line length");
    return IC_STS_UUDECODE;
  }
  const unsigned char first = static_cast<unsigned char>(line[0]);
  if (first < 32 || first > 96) {
    SMLSTraceLogText(IC_TR, task, "UUDecode error: improper encoded line length");
    return IC_STS_UUDECODE;
  }
  const DWORD count = (first - 32u) & 63u;
  if (count > kUUMaxLine) {
    SMLSTraceLogText(IC_TR, task, "UUDecode error: output line length too long");
    return IC_STS_UUDECODE;
  }
  const DWORD need = (count + 2) / 3 * 4;
  if (length - 1 < need)
    SMLSTraceLogText(IC_TR, task, "UUDecode warning: expected encoded length longer than input length");
  auto at = [&](DWORD i) -> DWORD {
    // A short line is padded with spaces (the value 0).
    const unsigned char c = 1 + i < length ? static_cast<unsigned char>(line[1 + i]) : ' ';
    return (c - 32u) & 63u;
  };
  DWORD n = 0;
  for (DWORD i = 0; n < count; i += 4) {
    const DWORD v = at(i) << 18 | at(i + 1) << 12 | at(i + 2) << 6 | at(i + 3);
    const char b[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    for (int k = 0; k < 3 && n < count; ++k) out[n++] = b[k];
  }
  *bytes = n;
  return NOERROR;
}

STATUS ICDecodeMIMEUUE(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ms.decodeLen = 0;
  STATUS err = NOERROR;
  if (ms.decoderState == 1) {
    // The first line that is not empty decides whether the part is
    // uuencoded; when not, it is copied as 7bit text, line ends included.
    DWORD length = 0;
    err = ICReadFirstLine(task, &length);
    if (err != NOERROR) return err;
    if (!ICIsBeginLine(task, st->io.line, length)) return ICCopyAs7bit(task, length);
    ms.decoderState = 0;
  }
  // After the end line the rest of the part is read over.
  if (ms.decoderState == 2) return ICReadOver(task);
  while (IC_DECODE_ROOM - ms.decodeLen > kUUMaxLine) {
    DWORD length = 0;
    err = ICReadUUELine(task, &length);
    if (err != NOERROR) break;
    if (length == 3 && std::memcmp(st->io.line, "end", 3) == 0) {
      ms.decoderState = 2;
      // In a plain body the end line ends the block; the text goes on.
      if (ms.plainBody) err = IC_STS_EOD;
      break;
    }
    DWORD bytes = 0;
    err = uudecode(task, st->io.line, length, ms.decodeBuf + ms.decodeLen, &bytes);
    if (err != NOERROR) return err;
    ms.decodeLen += bytes;
  }
  ms.decodeBuf[ms.decodeLen] = '\0';
  if (err != NOERROR && err != IC_STS_EOD) return err;
  const STATUS c = ICCountDecoded(task, ms.decodeLen);
  return c != NOERROR ? c : err;
}
