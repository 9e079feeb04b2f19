// The transfer decoders of MIME parts: ICDecode picks one by the part's
// Content-Transfer-Encoding and leaves the next decoded chunk of the part
// in the decode buffer.  Parts without an encoding are copied line by line
// with their line ends; base64 and quoted-printable are read line by line
// (so that a boundary is always seen by the reader) and decoded by strict
// stream decoders whose state carries over from line to line.  A decoding
// error fails the message (TXT_BASE64_QP_ERROR).
#include <cstdio>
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

// Feeds `length` bytes to the decoder at the end of the decode buffer:
// false on an error of the decoder (its output full).
bool Feed(MsgState& ms, StreamDecoder decoder, ICStreamDecState* ds, const char* in, DWORD length, int flags) {
  DWORD room = IC_DECODE_ROOM - ms.decodeLen;
  int error = 0;
  decoder(ds, in, length, ms.decodeBuf + ms.decodeLen, &room, flags, &error);
  if (error != 0) return false;
  ms.decodeLen += room;
  return true;
}

// Reads the part's lines and decodes them until the chunk is nearly full
// (a whole line always fits) or the part ends.  Quoted-printable lines go
// in without their CR LF, which follows with the next line: the CR LF
// before a delimiter belongs to the delimiter.
STATUS ICDecodeMIME(int task, StreamDecoder decoder, ICStreamDecState* ds, const char* what) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  int flags = ms.decoderState == 1 ? 1 : 0;
  if (flags) ms.heldCRLF = 0;
  ms.decoderState = 0;
  const DWORD carried = ms.textCarry;
  ms.decodeLen = carried;
  ms.textCarry = 0;
  const bool lineEnds = decoder == smtp_dec_qp;
  const DWORD keep = ms.flags & MS_KEEP_CRLF;
  ms.flags |= MS_KEEP_CRLF;  // quoted-printable needs the line ends
  STATUS err = NOERROR;
  while (IC_DECODE_ROOM - ms.decodeLen >= IC_LINE_LIMIT + 2) {
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) break;
    const bool held = ms.heldCRLF != 0;
    ms.heldCRLF = 0;
    if (lineEnds && length >= 2 && st->io.line[length - 2] == '\r' && st->io.line[length - 1] == '\n') {
      length -= 2;
      ms.heldCRLF = 1;
    }
    if ((held && !Feed(ms, decoder, ds, "\r\n", 2, flags)) ||
        !Feed(ms, decoder, ds, st->io.line, length, held ? 0 : flags)) {
      err = IC_STS_B64QP;
      break;
    }
    flags = 0;
  }
  if (err == IC_STS_EOD) {
    // The part has ended: a CR LF held back goes in only at the end of the
    // body, not at a delimiter.
    const bool held = ms.heldCRLF != 0 && !ICIsBodyEOF(task, err);
    ms.heldCRLF = 0;
    if ((held && !Feed(ms, decoder, ds, "\r\n", 2, flags)) ||
        !Feed(ms, decoder, ds, "", 0, (held ? 0 : flags) | 2))
      err = IC_STS_B64QP;
    if (err == IC_STS_EOD && ds->repaired) ICNoteRepair(task, what);
  }
  ms.flags = (ms.flags & ~MS_KEEP_CRLF) | keep;
  ms.decodeBuf[ms.decodeLen] = '\0';
  if (err == IC_STS_B64QP) {
    IC_TRACE(task, err, decoder == smtp_dec_qp ? "smtp_dec_qp()" : "smtp_dec_base64()");
    return err;
  }
  if (err != NOERROR && err != IC_STS_EOD) return err;
  const STATUS c = ICCountDecoded(task, ms.decodeLen - carried);
  return c != NOERROR ? c : err;
}

}  // namespace

int smtp_dec_base64(ICStreamDecState* s, const char* in, DWORD length, char* out, DWORD* room, int flags,
                    int* error) {
  *error = 0;
  if (flags & 1) *s = ICStreamDecState{};
  const DWORD cap = *room;
  DWORD written = 0;
  // A group of two or three values ended early gives one or two bytes.
  auto flushShort = [&]() {
    if (s->count == 2) {
      out[written++] = static_cast<char>(s->value >> 4);
    } else if (s->count == 3) {
      out[written++] = static_cast<char>(s->value >> 10);
      out[written++] = static_cast<char>(s->value >> 2);
    }
    s->count = 0;
    s->value = 0;
  };
  DWORD i = 0;
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (cap - written < 3) {
      *error = -203;
      break;
    }
    if (c == '=') {
      // Padding ends a group of two or three values; the "=" after a
      // padded group are its second padding character or surplus.
      if (s->count >= 2) {
        flushShort();
        s->state = 1;
      } else if (s->count == 1 || s->state != 1) {
        s->repaired = 1;
      }
      continue;
    }
    const int v = B64Value(c);
    if (v < 0) {
      // A character outside the alphabet is read over.
      s->repaired = 1;
      continue;
    }
    s->state = 0;
    s->value = (s->value << 6) | static_cast<DWORD>(v);
    if (++s->count < 4) continue;
    out[written++] = static_cast<char>(s->value >> 16);
    out[written++] = static_cast<char>(s->value >> 8);
    out[written++] = static_cast<char>(s->value);
    s->count = 0;
    s->value = 0;
  }
  if (*error == 0 && (flags & 2) && s->count != 0) {
    // The data ends inside a group (its padding missing, or truncated):
    // the whole bytes it holds are kept.
    if (cap - written < 3) {
      *error = -203;
    } else {
      s->repaired = 1;
      flushShort();
    }
  }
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
  auto putHeld = [&]() {
    std::memcpy(out + written, s->held, static_cast<size_t>(s->count));
    written += static_cast<DWORD>(s->count);
    s->count = 0;
  };
  DWORD i = 0;
  for (; i < length && *error == 0; ++i) {
    const char c = in[i];
    // An escape that does not decode is kept as it stands and the
    // character after it read again as ordinary text.
    bool again = false;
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
          putHeld();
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
          s->held[0] = c;
          s->state = 4;
        } else if (c == ' ' || c == '\t') {
          // "=" and transport padding before a line end: a soft line break.
          s->held[0] = c;
          s->count = 1;
          s->state = 6;
        } else {
          put('=');
          again = true;
        }
        break;
      case 4:
        if (HexValue(static_cast<unsigned char>(c)) >= 0) {
          put(static_cast<char>((s->value << 4) | static_cast<DWORD>(HexValue(static_cast<unsigned char>(c)))));
          s->state = 1;
        } else {
          put('=');
          put(s->held[0]);
          again = true;
        }
        break;
      case 5:  // "=" CR
        if (c == '\n') {
          s->state = 1;
        } else {
          put('=');
          put('\r');
          again = true;
        }
        break;
      default:  // 6: "=" and white space
        if (c == ' ' || c == '\t') {
          if (s->count < static_cast<int>(sizeof s->held)) s->held[s->count++] = c;
        } else if (c == '\r') {
          s->count = 0;
          s->state = 5;
        } else {
          put('=');
          putHeld();
          again = true;
        }
        break;
    }
    if (again) {
      s->repaired = 1;
      s->state = 1;
      --i;
    }
    if (written + static_cast<DWORD>(s->count) + 3 > cap) *error = -203;
  }
  if (*error == 0 && (flags & 2)) {
    // At the end of the part "=" (and white space) is a soft line break
    // whose line end went with the delimiter; "=" and one digit stay.
    if (s->state == 4) {
      put('=');
      put(s->held[0]);
      s->repaired = 1;
    }
    s->state = 1;
    s->count = 0;
  }
  *room = written;
  return static_cast<int>(i);
}

STATUS ICDecodeBase64(int task) {
  return ICDecodeMIME(task, smtp_dec_base64, &MS(task).b64, "base64 data that does not decode was read over");
}

STATUS ICDecodeQP(int task) {
  return ICDecodeMIME(task, smtp_dec_qp, &MS(task).qp, "quoted-printable escapes that do not decode were kept as they stand");
}

STATUS ICNoDecode(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  const DWORD room = CopyRoom(task);
  const DWORD carried = ms.textCarry;
  ms.decodeLen = carried;
  ms.textCarry = 0;
  STATUS err = NOERROR;
  for (;;) {
    LONG peek = -1;
    int complete = 1;
    err = ICPeekLineLen(task, &st->io, &peek, &complete);
    if (err != NOERROR || peek < 0) break;
    // A line that does not fit waits for the next chunk; when the chunk
    // holds nothing new it is taken as it comes (a long line in pieces of
    // the reader's line limit), so that the part always makes progress.
    if (ms.decodeLen != carried && (ms.decodeLen + static_cast<DWORD>(peek) >= room || !complete)) break;
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) break;
    // The line's CR LF is written before the next line: the CR LF before
    // a delimiter belongs to the delimiter.
    if (ms.heldCRLF) {
      std::memcpy(ms.decodeBuf + ms.decodeLen, "\r\n", 2);
      ms.decodeLen += 2;
    }
    ms.heldCRLF = length >= 2 && st->io.line[length - 2] == '\r' && st->io.line[length - 1] == '\n';
    if (ms.heldCRLF) length -= 2;
    if (length > IC_DECODE_ROOM - ms.decodeLen) length = IC_DECODE_ROOM - ms.decodeLen;
    std::memcpy(ms.decodeBuf + ms.decodeLen, st->io.line, length);
    ms.decodeLen += length;
    if (ms.decodeLen >= room) break;
  }
  if (err == IC_STS_EOD) {
    // At the end of the body (not at a delimiter) the last line end stays.
    if (ms.heldCRLF && !ICIsBodyEOF(task, err)) {
      std::memcpy(ms.decodeBuf + ms.decodeLen, "\r\n", 2);
      ms.decodeLen += 2;
    }
    ms.heldCRLF = 0;
  }
  ms.decodeBuf[ms.decodeLen] = '\0';
  if (err != NOERROR && err != IC_STS_EOD) return err;
  const STATUS c = ICCountDecoded(task, ms.decodeLen - carried);
  return c != NOERROR ? c : err;
}

STATUS ICDecode(int task) {
  MsgState& ms = MS(task);
  ms.decodeLen = 0;
  const MIMEINFO* mi = ICState(task)->mstate ? ICGetMIMEInfoPtr(task) : nullptr;
  const int encoding = mi ? mi->iEncoding : 0;
  // A part's first chunk: nothing held back from another part.
  if (ms.decoderState == 1 && encoding != 6) ms.heldCRLF = 0;
  switch (encoding) {
    case 3: return ICDecodeBase64(task);
    case 5: return ICDecodeQP(task);
    case 6: return ICDecodeMIMEUUE(task);
    case 7: SMLSTraceLogText(IC_TR, task, "Unknown CTE; treat as '7bit'"); break;
    default: break;
  }
  if (ms.decoderState == 1) ms.decoderState = 0;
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

void ICNoteRepair(int task, const char* what) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ++ms.repairs;
  const MIMEINFO* mi = st->mstate ? ICGetMIMEInfoPtr(task) : nullptr;
  const char* type = mi && mi->pOrgContentType ? mi->pOrgContentType : "text/plain";
  const char* name = mi && mi->pName && mi->pName->pAttrValue ? mi->pName->pAttrValue : "";
  const char* id = ms.messageId ? ms.messageId : ms.queueId ? ms.queueId : "<>";
  char part[32] = "body";
  if (ms.partCount) std::snprintf(part, sizeof part, "part %u", static_cast<unsigned>(ms.partCount));
  ICLogf(task, SMLS_LEVEL_MINIMAL, "Warning: message %s, %s (%s%s%s%s): %s", id, part, type, *name ? ", \"" : "",
         name, *name ? "\"" : "", what);
}

DWORD ICTextCut(const char* text, DWORD length, DWORD window) {
  const DWORD floor = length > window ? length - window : 0;
  for (DWORD i = length; i > floor; --i)
    if (text[i - 1] == '\n') return i;
  for (DWORD i = length; i > floor; --i) {
    const unsigned char c = static_cast<unsigned char>(text[i - 1]);
    // ESC opens an ISO-2022 escape sequence: not cut after it.
    if (c < 0x40 && c != 0x1B) return i;
  }
  // Before a UTF-8 sequence that the end cuts.
  DWORD i = length;
  while (i > floor && length - i < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i;
  if (i > floor && i > 1 && static_cast<unsigned char>(text[i - 1]) >= 0xC0) return i - 1;
  return length;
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
