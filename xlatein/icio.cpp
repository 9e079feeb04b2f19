// The body reader: the queued message's text (header block, blank line,
// body) comes from the WQBody stream in fills of 64,512 bytes and is
// delivered line by line into a growable line buffer; in header mode
// continuation lines are unfolded (a line of blanks that no header field
// follows ends the header block), and every line is checked against the
// MIME boundaries.  A physical line longer than the line buffer's limit
// is delivered in pieces.  Also the save and restore of a stream position
// and the two helpers of the rich-text conversion (cut a block at its last
// line end, decide its charset).
#include <cstring>

#include "charsets.h"
#include "ic.h"
#include "mta_ctx.h"

namespace {

ICIOState* IO(int task) { return &ICState(task)->io; }

// Makes room for `need` bytes of text in the line buffer; false when that
// would pass the limit.
bool GrowLine(ICIOState* io, DWORD need, STATUS* err) {
  *err = NOERROR;
  if (need <= io->lineCap) return true;
  const DWORD cap = (need + 1023) / 1024 * 1024;
  if (cap > IC_LINE_LIMIT) return false;
  char* line = static_cast<char*>(ICHMallocGSM(IO_REALLOC_LINE, cap + 1, io->task));
  if (!line) {
    IC_TRACE(io->task, IC_STS_NOMEM_PLAIN, "MTARealloc()");
    *err = IC_STS_NOMEM;
    return false;
  }
  std::memcpy(line, io->line, io->lineCap + 1);
  ICHFreeGSM(io->line, io->task);
  io->line = line;
  io->lineCap = cap;
  return true;
}

void Append(ICIOState* io, DWORD* length, const char* p, DWORD n) {
  std::memcpy(io->line + *length, p, n);
  *length += n;
  io->line[*length] = '\0';
}

// A NUL in a header is read as a blank: the header's text is handled as a
// C string further on, and a NUL would cut it short there.
void BlankNuls(ICIOState* io, DWORD length) {
  for (DWORD i = 0; i < length; ++i)
    if (io->line[i] == '\0') io->line[i] = ' ';
}

void Consume(ICIOState* io, DWORD n) {
  io->readPtr += n;
  io->bytesLeft -= n;
  io->bufferEmpty = io->bytesLeft == 0;
}

// Appends the rest of the current physical line.  `allowPiece`: a line that
// does not fit is cut at the limit (the rest is the next line); without it
// nothing is consumed and *overflow is set.
STATUS ICCopyLine(ICIOState* io, WQMsg* msg, DWORD* length, int keep, int* overflow, int allowPiece) {
  for (;;) {
    if (io->bufferEmpty) {
      const STATUS err = ICFillBuf(io, msg);
      if (err == IC_STS_EOD) {
        // The text ends without a line end: the line is what was gathered.
        if (io->pendingCR) {
          io->pendingCR = 0;
          STATUS g;
          if (GrowLine(io, *length + 1, &g)) Append(io, length, "\r", 1);
        }
        io->endOfStream = 1;
        return NOERROR;
      }
      if (err != NOERROR) {
        IC_TRACE(io->task, err, "ICFillBuf()");
        return err;
      }
    }
    const char* p = io->readPtr;
    const DWORD avail = io->bytesLeft;
    if (io->pendingCR) {
      io->pendingCR = 0;
      if (p[0] == '\n') {
        Consume(io, 1);
        if (keep) {
          STATUS g;
          if (GrowLine(io, *length + 2, &g)) Append(io, length, "\r\n", 2);
        }
        return NOERROR;
      }
      STATUS g;
      if (GrowLine(io, *length + 1, &g)) Append(io, length, "\r", 1);
    }
    DWORD n = 0;
    bool found = false;
    while (n < avail) {
      if (p[n] == '\r' && n + 1 < avail && p[n + 1] == '\n') {
        found = true;
        break;
      }
      ++n;
    }
    // A CR that ends the fill may pair with an LF at the start of the next.
    const bool crAtEnd = !found && n > 0 && p[n - 1] == '\r' && !io->endOfStream;
    const DWORD text = crAtEnd ? n - 1 : n;
    const DWORD need = *length + text + ((found && keep) ? 2 : 0);
    STATUS err;
    if (!GrowLine(io, need, &err)) {
      if (err != NOERROR) return err;
      if (!allowPiece) {
        *overflow = 1;
        return NOERROR;
      }
      // The physical line is longer than the limit: deliver what fits.
      const DWORD room = IC_LINE_LIMIT - *length;
      if (!GrowLine(io, IC_LINE_LIMIT, &err)) return err != NOERROR ? err : IC_STS_NOMEM;
      Append(io, length, p, room);
      Consume(io, room);
      io->piece = 1;
      return NOERROR;
    }
    Append(io, length, p, text);
    if (found) {
      if (keep) Append(io, length, "\r\n", 2);
      Consume(io, text + 2);
      return NOERROR;
    }
    Consume(io, n);
    if (crAtEnd) io->pendingCR = 1;
    // No line end in this fill: go on with the next.
    if (io->endOfStream && io->bytesLeft == 0 && !io->pendingCR) return NOERROR;
  }
}

// The length with CR LF of a line of blanks only at p (n bytes of the
// fill); 0 when the line holds more, or its end is not in the fill.
DWORD BlankLine(const char* p, DWORD n) {
  DWORD i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  return i + 1 < n && p[i] == '\r' && p[i + 1] == '\n' ? i + 2 : 0;
}

// Whether a header field (a name and a colon) starts at p.
bool FieldStart(const char* p, DWORD n) {
  DWORD i = 0;
  while (i < n && p[i] > ' ' && p[i] < 127 && p[i] != ':') ++i;
  return i > 0 && i < n && p[i] == ':';
}

// A line of blanks that no header field follows ends a header block as an
// empty line does: mail programs end header blocks so, and the body after
// it must not be read as headers.
bool EndsHeaderBlock(const char* p, DWORD n) {
  const DWORD blank = BlankLine(p, n);
  return blank != 0 && !FieldStart(p + blank, n - blank);
}

// Header mode: appends the continuation lines that follow.
STATUS ICUnfoldLine(ICIOState* io, WQMsg* msg, DWORD* length) {
  int overflow = 0;
  for (;;) {
    if (io->bufferEmpty) {
      const STATUS err = ICFillBuf(io, msg);
      if (err == IC_STS_EOD) {
        io->continuation = 0;
        return NOERROR;
      }
      if (err != NOERROR) return err;
    }
    if ((*io->readPtr != ' ' && *io->readPtr != '\t') || EndsHeaderBlock(io->readPtr, io->bytesLeft)) {
      io->continuation = 0;
      return NOERROR;
    }
    const STATUS err = ICCopyLine(io, msg, length, 0, &overflow, 0);
    if (err != NOERROR) {
      IC_TRACE(io->task, err, "ICCopyLine()");
      return err;
    }
    if (overflow) {
      io->continuation = 1;
      return NOERROR;
    }
  }
}

}  // namespace

STATUS ICInitIO(int task) {
  CHLogMsgText(task, SMLS_LEVEL_VERBOSE, "Initializing SMTP MTA ICH I/O");
  ICIOState* io = IO(task);
  io->block = static_cast<char*>(ICHMallocGSM(IO_ALLOC_BUF, IC_FILL_SIZE + 1, task));
  io->line = static_cast<char*>(ICHMallocGSM(IO_ALLOC_LINE, IC_LINE_START + 1, task));
  if (!io->block || !io->line) {
    IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
    return IC_STS_NOMEM;
  }
  io->fillSize = IC_FILL_SIZE;
  io->lineCap = IC_LINE_START;
  io->task = task;
  return ICReinitIO(io);
}

STATUS ICReinitIO(ICIOState* io) {
  io->readPtr = io->block;
  io->endOfStream = 0;
  io->bufferEmpty = 1;
  io->bytesLeft = 0;
  io->filled = 0;
  io->pendingCR = 0;
  io->piece = 0;
  io->continuation = 0;
  return NOERROR;
}

STATUS ICTermIO(int task) {
  ICHSTATE* st = ICState(task);
  if (!st) return NOERROR;
  SMLSTraceLogText(IC_TR, task, "Terminating SMTP MTA ICH I/O");
  STATUS err = ICShutdownFree(st->io.block, task);
  const STATUS err2 = ICShutdownFree(st->io.line, task);
  st->io.block = st->io.line = nullptr;
  return err != NOERROR ? err : err2;
}

STATUS ICFillBuf(ICIOState* io, WQMsg* msg) {
  if (io->endOfStream) return IC_STS_EOD;
  DWORD got = 0;
  const STATUS err = WQInbGetSMTPBody(msg, &io->streamState, io->block, io->fillSize, &got);
  if (err != NOERROR) {
    io->bufferEmpty = 1;
    IC_TRACE(io->task, err, "WQInbGetSMTPBody()");
    return err;
  }
  io->filled = got;
  if (got == 0) {
    io->bufferEmpty = 1;
    io->endOfStream = 1;
    io->bytesLeft = 0;
    return IC_STS_EOD;
  }
  io->bufferEmpty = 0;
  io->endOfStream = got < io->fillSize;
  io->readPtr = io->block;
  io->bytesLeft = got;
  io->block[got] = '\0';
  return NOERROR;
}

STATUS ICReadLine(int task, DWORD* length) {
  ICHSTATE* st = ICState(task);
  ICIOState* io = &st->io;
  ICResetBoundaryFlag(task);
  *length = 0;
  if (io->bufferEmpty && !io->pendingCR) {
    const STATUS err = ICFillBuf(io, st->ms.msg);
    if (err != NOERROR) return err;
  }
  io->line[0] = '\0';
  io->piece = 0;
  int overflow = 0;
  const int keep = (st->ms.flags & MS_KEEP_CRLF) != 0;
  STATUS err = ICCopyLine(io, st->ms.msg, length, keep, &overflow, 1);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICGetLine()");
    return err;
  }
  if (io->piece) {
    // The rest of the physical line follows as the next piece.
    if (st->ms.flags & MS_HEADER_MODE) {
      io->continuation = 1;
      BlankNuls(io, *length);
    }
    return NOERROR;
  }
  if ((st->ms.flags & MS_HEADER_MODE) && *length != 0 && (io->line[0] == ' ' || io->line[0] == '\t') &&
      !io->continuation) {
    DWORD i = 0;
    while (i < *length && (io->line[i] == ' ' || io->line[i] == '\t')) ++i;
    if (i == *length && !FieldStart(io->readPtr, io->bytesLeft)) {
      *length = 0;
      io->line[0] = '\0';
    }
  }
  if ((st->ms.flags & MS_HEADER_MODE) && *length != 0) {
    err = ICUnfoldLine(io, st->ms.msg, length);
    if (err != NOERROR) {
      IC_TRACE(task, err, "ICUnfoldLine()");
      return err;
    }
    BlankNuls(io, *length);
  } else {
    io->continuation = 0;
  }
  if (ICIsBoundary(task)) return IC_STS_EOD;
  return NOERROR;
}

STATUS ICPeekLineLen(int task, ICIOState* io, LONG* length, int* complete) {
  *length = -1;
  *complete = 1;
  if (io->bufferEmpty) {
    const STATUS err = ICFillBuf(io, ICState(task)->ms.msg);
    if (err != NOERROR) {
      IC_TRACE(task, err, "ICFillBuf()");
      return err;
    }
  }
  DWORD n = 0;
  while (n < io->bytesLeft && !(io->readPtr[n] == '\r' && n + 1 < io->bytesLeft && io->readPtr[n + 1] == '\n')) ++n;
  if (n == io->bytesLeft) *complete = 0;
  *length = static_cast<LONG>(n + ((ICState(task)->ms.flags & MS_KEEP_CRLF) ? 2 : 0));
  return NOERROR;
}

bool ICIsReadEOF(int task) {
  ICHSTATE* st = ICState(task);
  ICIOState* io = &st->io;
  if (io->bytesLeft == 0 && !io->pendingCR) {
    if (io->endOfStream) return true;
    // Ask the stream: a header block that ends exactly at a fill's end
    // leaves the body in the next fill.
    if (ICFillBuf(io, st->ms.msg) != NOERROR) return true;
  }
  return false;
}

STATUS ICWQSavePos(int task, DWORD back) {
  ICHSTATE* st = ICState(task);
  DWORD offset = 0;
  const STATUS err = WQInbGetBodyReadPos(st->ms.msg, &offset);
  if (err != NOERROR) return err;
  const DWORD consumed = static_cast<DWORD>(st->io.readPtr - st->io.block);
  st->ms.savedPos = offset - st->io.filled + consumed - back;
  return NOERROR;
}

STATUS ICWQRestorePos(int task) {
  ICHSTATE* st = ICState(task);
  const STATUS err = WQInbBodySeek(st->ms.msg, st->ms.savedPos, 1);
  if (err != NOERROR) return err;
  st->io.endOfStream = 0;
  st->io.pendingCR = 0;
  return ICFillBuf(&st->io, st->ms.msg);
}

STATUS ICCheckEOL(int /*task*/, const char* block, DWORD* length, DWORD* cut) {
  for (DWORD i = *length; i-- > 1;) {
    if (block[i] == '\n' && block[i - 1] == '\r') {
      *cut += *length - (i + 1);
      *length = i + 1;
      break;
    }
  }
  return NOERROR;
}

STATUS ICCheckCharSet(int task, const char* block, DWORD length, WORD* charset, char** converted,
                      DWORD* convertedLength) {
  *converted = nullptr;
  *convertedLength = 0;
  if (mtaIsi18nDisabled(task)) return NOERROR;
  MTAi18nHandle* h = reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task));
  if (!h) return NOERROR;
  int declared = 0;
  const char* name = "";
  if (ICIsMIMEBP(task, 1)) {
    const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
    if (mi && mi->pCharset && mi->pCharset->pAttrValue && *mi->pCharset->pAttrValue) {
      declared = 1;
      name = mi->pCharset->pAttrValue;
    }
  }
  MTAi18nDataDesc data{};
  data.type = 0;
  data.size = length;
  data.data = const_cast<char*>(block);
  I18nCharsetInfo info{};
  if (MTAi18nProcInboundBody(h, declared, name, &data, &info) != 0) {
    CHLogMsgText(task, SMLS_LEVEL_INFORMATIONAL, "default charset not defined. assuming US-ASCII");
    *charset = CSID_ASCII;
    return NOERROR;
  }
  if (info.CSID != CSID_NO_ID) {
    *charset = static_cast<WORD>(info.CSID);
    return NOERROR;
  }
  MTAi18nDataDesc out{};
  std::int32_t csid = CSID_ASCII;
  if (MTAi18nConvertNetToDelegate(h, &data, &out, info.name, &csid) == 0 && out.data) {
    *converted = static_cast<char*>(out.data);
    *convertedLength = out.size;
    *charset = static_cast<WORD>(csid);
  } else {
    *charset = CSID_ASCII;
  }
  return NOERROR;
}
