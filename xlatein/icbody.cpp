// The body conversion driver: the note that the recipient list was split
// or truncated, the RFC 822 header block (as rich text at the start of
// "Body", as the text item "$AdditionalHeaders", or not at all, as
// SMTP822HeaderOption says) and the body: a MIME body through the
// content-type handlers, a plain body as text gathered in runs of at most
// 64,512 bytes that each end at a line end, with its uuencoded blocks (and
// BinHex blocks when Macintosh formats are on) turned into attachments.
#include <cstring>

#include "charsets.h"
#include "chhelpers.h"
#include "ic.h"
#include "mailitems.h"
#include "mta_config.h"

namespace {

const char kTruncNote[] =
    "Note: The recipient list has been truncated due to the buffer limitation.\n"
    "       Please refer to the SMTP Header for complete recipients information.\n\n";

MsgState& MS(int task) { return ICState(task)->ms; }

STATUS ICAddTrunRcpMsgToBody(int task) {
  ICSetCVSText(task, 0);
  const STATUS err = ICCnvToRichText(task, kTruncNote, sizeof kTruncNote - 1, CSID_ASCII, "truncate header recipients",
                                     "Body");
  if (err != NOERROR) {
    IC_TRACE(task, err, "MailAppendBodyItemLine() err");
    CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "The truncation note cannot be written");
  }
  return err;
}

STATUS ICAddBody(int task, DWORD option) {
  if (option == 3) return NOERROR;
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ICSetCVSHdrText(task, 0);
  DWORD pos = 0;
  STATUS err = WQInbGetBodyReadPos(ms.msg, &pos);
  if (err != NOERROR) return err;
  bool reread = false;
  DWORD length = ms.headerLen;
  if (pos > IC_FILL_SIZE) {
    // The header block did not fit the first fill: read that fill again
    // and take it up to its last line end.
    err = ICWQSavePos(task, 0);
    if (err == NOERROR) err = WQInbBodySeek(ms.msg, 0, 1);
    if (err != NOERROR) return err;
    st->io.endOfStream = 0;
    st->io.pendingCR = 0;
    err = ICFillBuf(&st->io, ms.msg);
    if (err != NOERROR) return err;
    reread = true;
    length = st->io.filled;
    DWORD cut = 0;
    ICCheckEOL(task, st->io.block, &length, &cut);
  }
  // The header text is not read in the body's declared charset.
  MIMEINFO* mi = ICIsMIMEBP(task, 0) ? ICGetMIMEInfoPtr(task) : nullptr;
  MIMEPARAM* charset = mi ? mi->pCharset : nullptr;
  if (mi) mi->pCharset = nullptr;
  // A copy: the text item conversion rewrites line ends in place.
  char* copy = ICAllocStringN(MSG822_HDR, task, st->io.block, length);
  if (!copy) {
    err = IC_STS_NOMEM;
  } else if (option == 2) {
    err = ICCnvToText(task, "$AdditionalHeaders", copy, length);
  } else {
    err = ICCnvToRichText(task, copy, length, CSID_ASCII, "SMTP Headers (60k max)", MAIL_BODY_ITEM);
  }
  ICHFreeGSM(copy, task);
  if (mi) mi->pCharset = charset;
  if (err != NOERROR) {
    IC_TRACE(task, err, "MailAppendBodyItemLine() err");
    return err;
  }
  if (reread) return ICWQRestorePos(task);
  return NOERROR;
}

// Adds the line just read to the gathered text; length 0 flushes.
STATUS ICWriteASCIIText(int task, DWORD length) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  if (length != 0 && ms.decodeLen + length <= IC_FILL_SIZE) {
    std::memcpy(ms.decodeBuf + ms.decodeLen, st->io.line, length);
    ms.decodeLen += length;
    return NOERROR;
  }
  ms.decodeBuf[ms.decodeLen] = '\0';
  const STATUS err = ICCnvToRichText(task, ms.decodeBuf, ms.decodeLen, CSID_ASCII, "non-mime text body", MAIL_BODY_ITEM);
  ms.decodeLen = 0;
  if (err == NOERROR && length != 0) {
    std::memcpy(ms.decodeBuf, st->io.line, length);
    ms.decodeLen = length;
  }
  return err;
}

// 0 an ordinary line, 1 a uuencode begin line, 2 a BinHex banner.
int ICFindEncodedText(int task, DWORD length) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  const char* line = st->io.line;
  const DWORD n = ICLineLength(line, length);
  if (ICIsBeginLine(task, line, n)) {
    ms.decoderState = 0;
    return 1;
  }
  if (ms.macFormats && ICIsBinHexLine(line, n)) {
    ms.decoderState = 0;
    smtp_init_binhex_dec_state(&ms.binhex);
    ms.binhexRestLen = 0;
    return 2;
  }
  return 0;
}

// Turns the block that starts at the current line into an attachment; a
// block that does not decode stays text from its first line on.
STATUS ICWriteDecodedText(int task, DWORD length, int kind) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  ms.flags &= ~MS_KEEP_CRLF;
  const DWORD textLen = ms.decodeLen;
  STATUS err = ICWQSavePos(task, length);
  if (err != NOERROR) return err;
  if (kind == 1) {
    err = CHMsgState(task, &UUEStateDesc);
  } else if (kind == 2) {
    err = ICMacBinHex(task);
  } else {
    err = IC_STS_UUDECODE;
  }
  if (err == NOERROR || err == IC_STS_EOD) ms.decodeLen = 0;
  if (err == IC_STS_UUDECODE || err == IC_STS_BINHEX) {
    ms.decodeLen = textLen;
    st->io.endOfStream = 0;
    err = ICWQRestorePos(task);
    if (err != NOERROR) return err;
    ms.flags |= MS_KEEP_CRLF;
    DWORD again = 0;
    err = ICReadLine(task, &again);
    if (err == NOERROR) err = ICWriteASCIIText(task, again);
  }
  ms.flags |= MS_KEEP_CRLF;
  return err;
}

STATUS ICConvertRFC822Body(int task) {
  MsgState& ms = MS(task);
  if (ICIsReadEOF(task)) return NOERROR;
  ICSetCVSText(task, 0);
  ms.flags |= MS_KEEP_CRLF;
  ms.plainBody = 1;
  ms.decodeLen = 0;
  STATUS err;
  for (;;) {
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) break;
    const int kind = ICFindEncodedText(task, length);
    if (kind != 0) {
      err = ICWriteASCIIText(task, 0);
      if (err == NOERROR) err = ICWriteDecodedText(task, length, kind);
      if (err == IC_STS_EOD) err = NOERROR;
    } else {
      err = ICWriteASCIIText(task, length);
    }
    if (err != NOERROR) break;
  }
  ms.flags &= ~MS_KEEP_CRLF;
  ms.plainBody = 0;
  if (err == IC_STS_EOD) err = ICWriteASCIIText(task, 0);
  return err == IC_STS_EOD ? NOERROR : err;
}

STATUS ICConvertMIMEBody(int task) {
  MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  if (!mi) return NOERROR;
  if (mi->iType == 0 && !mi->pOrgContentType) {
    // No Content-Type: text/plain.
    mi->pOrgContentType = ICAllocString(DUMMY_ORG_CT, task, "text/plain");
    if (!mi->pOrgContentType) return IC_STS_NOMEM;
    mi->iType = MIME_TYPE_TEXT;
    mi->iSubtype = MIME_SUB_PLAIN;
  }
  MS(task).decodeLen = 0;
  const int type = mi->iType >= 0 && mi->iType <= 8 ? mi->iType : 8;
  return pfMIMETypeHandlers[type](task);
}

}  // namespace

STATUS ICConvertMIMEorRFC822Body(int task, int nested) {
  ICState(task)->cvs.flags &= ~IC_CVS_CONTINUE;
  const MIMEINFO* mi = ICIsMIMEBP(task, nested) ? ICGetMIMEInfoPtr(task) : nullptr;
  if (mi && mi->pOrgVersion) {
    CHLogMsgText(task, SMLS_LEVEL_INFORMATIONAL, "Converting MIME message");
    const STATUS err = ICConvertMIMEBody(task);
    return err == IC_STS_EOD ? NOERROR : err;
  }
  CHLogMsgText(task, SMLS_LEVEL_INFORMATIONAL, "Converting non-MIME message");
  return ICConvertRFC822Body(task);
}

STATUS ICConvertBody(int task) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  if (ms.split || ms.truncate) ICAddTrunRcpMsgToBody(task);
  STATUS err = ICAddBody(task, st->cfg->SMTP822HeaderOption);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICAddBody error");
    return err;
  }
  return ICConvertMIMEorRFC822Body(task, 0);
}
