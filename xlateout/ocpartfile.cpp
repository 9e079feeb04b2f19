// A file streamed into every copy as one body part: the rows that read it
// chunk by chunk, encode each chunk with the part's transfer encoding,
// append it and flush the encoder at the end.  The image and the
// encapsulated-message machines run them behind their own first row.
// Every read is bounded by the size measured when the file was opened, so
// a short or failed read ends the part instead of looping.
#include <cstdio>
#include <cstring>

#include "oc.h"
#include "ocstrings.h"

namespace {

// The part being streamed (the task is single-threaded and converts one
// part at a time).
OC_PART_FILE g_part{};

}  // namespace

OC_PART_FILE* OCPartFile(int /*task*/) { return &g_part; }

STATUS OCPartFileNote(int /*task*/, STATUS status) {
  if (status != NOERROR) g_part.failed = 1;
  return status;
}

STATUS OCPartFileOpen(int task, const char* path, WORD encoding) {
  g_part = OC_PART_FILE{};
  g_part.encoding = encoding;
  std::snprintf(g_part.path, sizeof g_part.path, "%s", path);
  STATUS err = OCFileOpen(task, path, "rb", &g_part.file);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCFileOpen");
    return err;
  }
  long length = -1;
  if (std::fseek(g_part.file, 0, SEEK_END) == 0) length = std::ftell(g_part.file);
  if (length < 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul || std::fseek(g_part.file, 0, SEEK_SET) != 0) {
    std::fclose(g_part.file);
    g_part.file = nullptr;
    OC_TRACE(task, OC_STS_SHORTREAD, "ftell");
    return OCMsgFail(OC_STS_SHORTREAD);
  }
  g_part.size = static_cast<DWORD>(length);
  return NOERROR;
}

STATUS OCPartFileRead(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  OC_CONV_BUFF& b = oc->buf[2];
  OCClearOneConversionBuff(task, b.id);
  DWORD want = oc->m.chunkLimit ? oc->m.chunkLimit : OC_CONV_BUFF_SIZE;
  if (want > OC_CONV_BUFF_SIZE) want = OC_CONV_BUFF_SIZE;
  if (want > g_part.size - g_part.pos) want = g_part.size - g_part.pos;
  const size_t got = want ? std::fread(b.base, 1, want, g_part.file) : 0;
  if (got != want) {
    OC_TRACE(task, OC_STS_SHORTREAD, "fread");
    return OCPartFileNote(task, OCMsgFail(OC_STS_SHORTREAD));
  }
  g_part.pos += want;
  b.length = want;
  b.cur = b.base + want;
  oc->source = b.id;
  return NOERROR;
}

STATUS OCPartFileEncode(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  const WORD enc = g_part.encoding;
  if (enc != OC_ENC_BASE64 && enc != OC_ENC_QP && enc != OC_ENC_UU) return NOERROR;
  const OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
  OC_CONV_BUFF* dst = OCGetCurDestConversionBuff(task);
  OCClearOneConversionBuff(task, dst->id);
  const int kind = g_part.uu.first ? OC_ENC_FIRST : OC_ENC_CONTINUE;
  DWORD room = enc == OC_ENC_UU ? OC_CONV_BUFF_SIZE : OC_ENC_ROOM_FILE;
  STATUS err = NOERROR;
  const char* name = "OCEncUU";
  if (enc == OC_ENC_BASE64) {
    err = OCEncBase64(src->base, src->length, dst->base, &room, kind);
    name = "OCEncBase64";
  } else if (enc == OC_ENC_QP) {
    err = OCEncQP(src->base, src->length, dst->base, &room, kind);
    name = "OCEncQP";
  } else {
    err = OCEncUU(&g_part.uu, src->base, src->length, dst->base, &room, kind);
  }
  if (err != NOERROR) {
    OC_TRACE(task, err, name);
    return OCPartFileNote(task, OCMsgFail(err));
  }
  g_part.uu.first = 0;
  dst->length = room;
  dst->cur = dst->base + room;
  oc->source = dst->id;
  return NOERROR;
}

STATUS OCPartFileWrite(int task, int* again) {
  const OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
  const STATUS err = src->length ? OCAppendBodyToAll(task, src->base, src->length) : NOERROR;
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCWQOutbAppendSMTPBody");
    return OCPartFileNote(task, err);
  }
  *again = g_part.pos < g_part.size ? 1 : 0;
  return NOERROR;
}

STATUS OCPartFileEnd(int task, int* /*again*/) {
  STATUS err = NOERROR;
  const WORD enc = g_part.encoding;
  if (!g_part.failed) {
    OC_CONV_BUFF* dst = OCGetCurDestConversionBuff(task);
    OCClearOneConversionBuff(task, dst->id);
    DWORD room = OC_CONV_BUFF_SIZE;
    const char* name = "OCEncUU";
    if (enc == OC_ENC_BASE64) {
      err = OCEncBase64(nullptr, 0, dst->base, &room, OC_ENC_FINAL);
      name = "OCEncBase64";
    } else if (enc == OC_ENC_QP) {
      err = OCEncQP(nullptr, 0, dst->base, &room, OC_ENC_FINAL);
      name = "OCEncQP";
    } else if (enc == OC_ENC_UU) {
      err = OCEncUU(&g_part.uu, nullptr, 0, dst->base, &room, OC_ENC_FINAL);
    } else {
      room = 0;
    }
    if (err != NOERROR) {
      OC_TRACE(task, err, name);
      err = OCMsgFail(err);
    }
    if (err == NOERROR && room) err = OCAppendBodyToAll(task, dst->base, room);
    if (err == NOERROR) {
      const std::string_view crlf = OCRowText(OCR_CRLF);
      err = OCAppendBodyToAll(task, crlf.data(), static_cast<DWORD>(crlf.size()));
    }
    if (err != NOERROR) OC_TRACE(task, err, "OCWQOutbAppendSMTPBody");
  }
  if (g_part.file != nullptr) {
    const int closed = std::fclose(g_part.file);
    g_part.file = nullptr;
    if (closed != 0 && err == NOERROR) {
      OC_TRACE(task, OC_STS_ENCAPFILE, "fclose");
      err = OC_STS_ENCAPFILE;
    }
  }
  return err;
}
