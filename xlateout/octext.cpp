// Text body parts: each rendered text part, with the parts merged into it
// under one header, goes into every copy through a small state machine
// (header, encode, write).  A run of merged parts is one stream: the
// encoder starts at its first text, flushes after its last, and the line
// break that ends the part follows the last text only.
#include "chhelpers.h"
#include "oc.h"
#include "ocstrings.h"

namespace {

// The run being written (the task is single-threaded).
struct TextRun {
  OC_BODY_PART* node;  // the part whose header opens the run
  bool first;
  bool last;
};
TextRun g_run{};

STATUS OCMIMEConvertTextBegin(int task, int* /*again*/) {
  if (!g_run.first || !g_run.node->hdr.write) return NOERROR;
  OC_CONTEXT* oc = OCContext(task);
  const DWORD level = oc->m.curRender ? oc->m.curRender->level : 0;
  for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr; c = c->next) {
    STATUS err = OCWriteBasicBodyPartHeader(task, c, g_run.node, level, nullptr, 0);
    if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_CRLF, 0, 0, 0);
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

STATUS OCMIMEConvertTextCharSet(int, int*) { return NOERROR; }

STATUS OCMIMEConvertTextEncode(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  const WORD enc = g_run.node->encoding;
  if (enc != OC_ENC_BASE64 && enc != OC_ENC_QP) return NOERROR;
  OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
  OC_CONV_BUFF* dst = OCGetCurDestConversionBuff(task);
  OCClearOneConversionBuff(task, dst->id);
  auto* encoder = enc == OC_ENC_BASE64 ? OCEncBase64 : OCEncQP;
  DWORD room = OC_CONV_BUFF_SIZE;
  STATUS err = encoder(src->base, src->length, dst->base, &room, g_run.first ? OC_ENC_FIRST : OC_ENC_CONTINUE);
  if (err != NOERROR) return OCMsgFail(err);
  DWORD length = room;
  if (g_run.last) {
    DWORD tail = OC_CONV_BUFF_SIZE - length;
    err = encoder(nullptr, 0, dst->base + length, &tail, OC_ENC_FINAL);
    if (err != NOERROR) return OCMsgFail(err);
    length += tail;
  }
  dst->length = length;
  dst->cur = dst->base + length;
  oc->source = dst->id;
  return NOERROR;
}

STATUS OCMIMEConvertTextWrite(int task, int* /*again*/) {
  const OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
  STATUS err = src->length ? OCAppendBodyToAll(task, src->base, src->length) : NOERROR;
  if (err == NOERROR && g_run.last) {
    const std::string_view crlf = OCRowText(OCR_CRLF);
    err = OCAppendBodyToAll(task, crlf.data(), static_cast<DWORD>(crlf.size()));
  }
  return err;
}

STATUS OCMIMEConvertTextEnd(int, int*) { return NOERROR; }

constexpr StateEntry textMIMEStateTable[] = {
    {1, OCMIMEConvertTextBegin}, {2, OCMIMEConvertTextCharSet}, {3, OCMIMEConvertTextEncode},
    {5, OCMIMEConvertTextWrite}, {6, OCMIMEConvertTextEnd},     {CH_STATE_TABLE_END, nullptr},
};

DWORD OCTextMIMEStateTrans(int, const StateDesc*, DWORD current, DWORD) { return current + 1; }

constexpr StateDesc kTextMachine{0, 0, 0xFFFFFFFF, 4, OCTextMIMEStateTrans, textMIMEStateTable};

}  // namespace

STATUS OCMIMEConvertTextBodyPart(int task, const void* text, DWORD size) {
  OC_CONTEXT* oc = OCContext(task);
  OCClearConversionBuffs(task);
  OC_CONV_BUFF& b = oc->buf[1];
  b.base = static_cast<BYTE*>(const_cast<void*>(text));
  b.cur = b.base + size;
  b.length = size;
  oc->source = 2;
  return CHMsgState(task, &kTextMachine);
}

STATUS OCMIMEConvertTextRun(int task, OC_BODY_PART* node, OC_BODY_PART** next) {
  OC_BODY_PART* last = node;
  while (last->next != nullptr && last->next->merged && last->next->include) last = last->next;
  *next = last->next;
  for (OC_BODY_PART* p = node;; p = p->next) {
    g_run = TextRun{node, p == node, p == last};
    const BFDesc* data = p->entry ? p->entry->data : nullptr;
    const STATUS err = OCMIMEConvertTextBodyPart(task, data ? data->data : nullptr, data ? data->size : 0);
    if (err != NOERROR || p == last) {
      g_run = TextRun{};
      return err;
    }
  }
}
