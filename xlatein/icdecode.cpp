// The transfer decoders of MIME parts: ICDecode picks one by the part's
// Content-Transfer-Encoding and leaves the next decoded chunk of the part
// in the decode buffer.  Parts without an encoding are copied line by line
// with their line ends; base64 and quoted-printable are read line by line
// (so that a boundary is always seen by the reader) and decoded by strict
// stream decoders whose state carries over from line to line.  A decoding
// error fails the message (TXT_BASE64_QP_ERROR).
#include <cstring>

#include "ic.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

// Room for one chunk of copied text: text parts are converted in units of
// IC_CHUNK, everything else fills the decode buffer.
DWORD CopyRoom(int task) {
  ICHSTATE* st = ICState(task);
  if (!st->mstate) return IC_DECODE_ROOM;
  const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  return mi && mi->iType == MIME_TYPE_TEXT ? IC_CHUNK : IC_DECODE_ROOM;
}

int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using StreamDecoder = int (*)(ICStreamDecState*, const char*, DWORD, char*, DWORD*, int, int*);

// Reads the part's lines and decodes them until the chunk is nearly full
// (a whole line always fits) or the part ends.
STATUS ICDecodeMIME(int task, StreamDecoder decoder, ICStreamDecState* ds, const char* name) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  int flags = ms.decoderState == 1 ? 1 : 0;
  ms.decoderState = 0;
  ms.decodeLen = 0;
  const DWORD keep = ms.flags & MS_KEEP_CRLF;
  ms.flags |= MS_KEEP_CRLF;  // quoted-printable needs the line ends
  STATUS err = NOERROR;
  while (IC_DECODE_ROOM - ms.decodeLen >= IC_LINE_LIMIT + 2) {
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) break;
    DWORD room = IC_DECODE_ROOM - ms.decodeLen;
    int error = 0;
    decoder(ds, st->io.line, length, ms.decodeBuf + ms.decodeLen, &room, flags, &error);
    flags = 0;
    if (error != 0) {
      err = IC_STS_B64QP;
      break;
    }
    ms.decodeLen += room;
  }
  if (err == IC_STS_EOD) {
    // The part has ended: unfinished input is an error.
    DWORD room = IC_DECODE_ROOM - ms.decodeLen;
    int error = 0;
    decoder(ds, "", 0, ms.decodeBuf + ms.decodeLen, &room, flags | 2, &error);
    if (error != 0) {
      err = IC_STS_B64QP;
    } else {
      ms.decodeLen += room;
    }
  }
  ms.flags = (ms.flags & ~MS_KEEP_CRLF) | keep;
  ms.decodeBuf[ms.decodeLen] = '\0';
  if (err == IC_STS_B64QP) {
    IC_TRACE(task, err, name);
    return err;
  }
  if (err != NOERROR && err != IC_STS_EOD) return err;
  const STATUS c = ICCountDecoded(task, ms.decodeLen);
  return c != NOERROR ? c : err;
}

}  // namespace

int smtp_dec_base64(ICStreamDecState* s, const char* in, DWORD length, char* out, DWORD* room, int flags,
                    int* error) {
  *error = 0;
  if (flags & 1) *s = ICStreamDecState{};
  const DWORD cap = *room;
  DWORD written = 0;
  DWORD i = 0;
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v;
    if (c == '=') {
      v = 0;
      // More padding than a group holds, also right after a padded group.
      if (++s->pad > 2 || (s->count == 0 && s->state == 1)) {
        *error = -201;
        break;
      }
    } else {
      v = B64Value(c);
      // A character outside the alphabet, or data after padding in a group.
      if (v < 0 || s->pad > 0) {
        *error = -202;
        break;
      }
    }
    s->value = (s->value << 6) | static_cast<DWORD>(v);
    if (++s->count < 4) continue;
    if (cap - written < 3) {
      *error = -203;
      break;
    }
    const char bytes[3] = {static_cast<char>(s->value >> 16), static_cast<char>(s->value >> 8),
                           static_cast<char>(s->value)};
    const DWORD n = 3 - static_cast<DWORD>(s->pad);
    std::memcpy(out + written, bytes, n);
    written += n;
    s->state = s->pad > 0 ? 1 : 0;
    s->count = s->pad = 0;
    s->value = 0;
  }
  if (*error == 0 && (flags & 2) && s->count != 0) *error = -204;
  *room = written;
  return static_cast<int>(i);
}

int smtp_dec_qp(ICStreamDecState* s, const char* in, DWORD length, char* out, DWORD* room, int flags, int* error) {
  *error = 0;
  if (flags & 1) {
    *s = ICStreamDecState{};
    s->state = 1;
  }
  if (s->state == 0) s->state = 1;
  const DWORD cap = *room;
  DWORD written = 0;
  auto put = [&](char c) { out[written++] = c; };
  DWORD i = 0;
  for (; i < length && *error == 0; ++i) {
    const char c = in[i];
    switch (s->state) {
      case 1:
        if (c == '=') {
          s->state = 3;
        } else if (c == ' ' || c == '\t') {
          s->held[0] = c;
          s->count = 1;
          s->state = 2;
        } else {
          put(c);
        }
        break;
      case 2:
        if (c == ' ' || c == '\t') {
          if (s->count < static_cast<int>(sizeof s->held)) s->held[s->count++] = c;
        } else if (c == '\r') {
          // White space before a line end is transport padding.
          s->count = 0;
          put(c);
          s->state = 1;
        } else {
          std::memcpy(out + written, s->held, static_cast<size_t>(s->count));
          written += static_cast<DWORD>(s->count);
          s->count = 0;
          if (c == '=') {
            s->state = 3;
          } else {
            put(c);
            s->state = 1;
          }
        }
        break;
      case 3:
        if (c == '\r') {
          s->state = 5;
        } else if (HexValue(static_cast<unsigned char>(c)) >= 0) {
          s->value = static_cast<DWORD>(HexValue(static_cast<unsigned char>(c)));
          s->state = 4;
        } else {
          *error = -205;
        }
        break;
      case 4:
        if (HexValue(static_cast<unsigned char>(c)) >= 0) {
          put(static_cast<char>((s->value << 4) | static_cast<DWORD>(HexValue(static_cast<unsigned char>(c)))));
          s->state = 1;
        } else {
          *error = -205;
        }
        break;
      default:  // 5: "=" CR
        if (c == '\n') {
          s->state = 1;
        } else {
          *error = -205;
        }
        break;
    }
    if (*error == 0 && written + static_cast<DWORD>(s->count) + 3 > cap) *error = -203;
  }
  if (*error == 0 && (flags & 2)) {
    if (s->state == 3 || s->state == 4) *error = -204;
    s->count = 0;
  }
  *room = written;
  return static_cast<int>(i);
}

STATUS ICDecodeBase64(int task) { return ICDecodeMIME(task, smtp_dec_base64, &MS(task).b64, "smtp_dec_base64()"); }

STATUS ICDecodeQP(int task) { return ICDecodeMIME(task, smtp_dec_qp, &MS(task).qp, "smtp_dec_qp()"); }

STATUS ICNoDecode(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  const DWORD room = CopyRoom(task);
  ms.decodeLen = 0;
  STATUS err = NOERROR;
  for (;;) {
    LONG peek = -1;
    int complete = 1;
    err = ICPeekLineLen(task, &st->io, &peek, &complete);
    if (err != NOERROR || peek < 0) break;
    // A line that does not fit waits for the next chunk; when the chunk is
    // empty it is taken as it comes (a long line in pieces of the reader's
    // line limit), so that the part always makes progress.
    if (ms.decodeLen != 0 && (static_cast<DWORD>(peek) >= room - ms.decodeLen || !complete)) break;
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) break;
    if (length > IC_DECODE_ROOM - ms.decodeLen) length = IC_DECODE_ROOM - ms.decodeLen;
    std::memcpy(ms.decodeBuf + ms.decodeLen, st->io.line, length);
    ms.decodeLen += length;
    if (ms.decodeLen >= room) break;
  }
  ms.decodeBuf[ms.decodeLen] = '\0';
  if (err != NOERROR && err != IC_STS_EOD) return err;
  const STATUS c = ICCountDecoded(task, ms.decodeLen);
  return c != NOERROR ? c : err;
}

STATUS ICDecode(int task) {
  MsgState& ms = MS(task);
  ms.decodeLen = 0;
  const MIMEINFO* mi = ICState(task)->mstate ? ICGetMIMEInfoPtr(task) : nullptr;
  const int encoding = mi ? mi->iEncoding : 0;
  switch (encoding) {
    case 3: return ICDecodeBase64(task);
    case 5: return ICDecodeQP(task);
    case 6: return ICDecodeMIMEUUE(task);
    case 7: SMLSTraceLogText(IC_TR, task, "Unknown CTE; treat as '7bit'"); break;
    default: break;
  }
  ms.flags |= MS_KEEP_CRLF;
  const STATUS err = ICNoDecode(task);
  ms.flags &= ~MS_KEEP_CRLF;
  return err;
}

DWORD ICLineLength(const char* line, DWORD length) {
  while (length && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  return length;
}

STATUS ICReadOver(int task) {
  STATUS err;
  DWORD length = 0;
  do err = ICReadLine(task, &length);
  while (err == NOERROR);
  return err;
}

STATUS ICReadFirstLine(int task, DWORD* length) {
  for (;;) {
    const STATUS err = ICReadLine(task, length);
    if (err != NOERROR) return err;
    *length = ICLineLength(ICState(task)->io.line, *length);
    if (*length != 0) return NOERROR;
  }
}

STATUS ICCopyAs7bit(int task, DWORD length) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  MIMEINFO* mi = st->mstate ? ICGetMIMEInfoPtr(task) : nullptr;
  if (mi) mi->iEncoding = 1;
  ms.flags |= MS_KEEP_CRLF;
  std::memcpy(ms.decodeBuf, st->io.line, length);
  std::memcpy(ms.decodeBuf + length, "\r\n", 2);
  ms.decodeLen = length + 2;
  ms.decodeBuf[ms.decodeLen] = '\0';
  ms.decoderState = 0;
  return ICCountDecoded(task, ms.decodeLen);
}

STATUS ICCountDecoded(int task, DWORD bytes) {
  MsgState& ms = MS(task);
  if (bytes > IC_MAX_DECODED - ms.decodedTotal) {
    ms.decodedTotal = IC_MAX_DECODED;
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_DECODED));
    return IC_STS_DECODED;
  }
  ms.decodedTotal += bytes;
  return NOERROR;
}
