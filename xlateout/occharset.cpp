// Charset conversion of the rendered text parts.  The body conversion
// library renders text in the server's character set (KMBCS) when the
// internationalisation layer is on; before anything is written, every such
// part is replaced by one part per charset run the layer finds in it, each
// converted into its network charset and labelled with it, with the
// transfer encoding that charset asks for (8-bit text of a charset that
// asks for none takes the message's base64 or quoted-printable, or says
// 8bit).  Runs too long for one pass
// through a conversion buffer are split first, behind a line end where the
// text has one and never inside a character.  The server's character set
// never leaves: a layer failure fails the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chhelpers.h"
#include "mta_ctx.h"
#include "oc.h"

namespace {

MTAi18nHandle* Layer(int task) { return reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task)); }

// A converted part: the node, its list entry, data and part descriptors
// and the converted text behind them, in one block freed through the node.
struct OCConvertedPart {
  OC_BODY_PART node;
  BodyPartListEntry entry;
  BFDesc data;
  BPDesc desc;
};
static_assert(offsetof(OCConvertedPart, node) == 0, "the block is freed through its node");

// The text-only form (the message's own MIME switch off): no labels and
// no transfer encoding, whatever the charset asks for.
bool TextOnly(int task) { return OCContext(task)->sw.mime == 0; }

STATUS ConvertTextParts(int task);

// True when no byte of the converted text has its eighth bit set; looked
// at a word at a time, since every text part of every message passes here.
bool SevenBit(const MTAi18nDataDesc& net) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const auto* b = static_cast<const BYTE*>(net.data);
  DWORD i = 0;
  for (std::uint64_t word = 0; i + sizeof word <= net.size; i += sizeof word) {
    std::memcpy(&word, b + i, sizeof word);
    if (word & kHighBits) return false;
  }
  for (; i < net.size; ++i)
    if (b[i] >= 0x80) return false;
  return true;
}

}  // namespace

DWORD OCi18nFragmentLimit(int task, const I18nFragment* f) {
  if (TextOnly(task)) return 0;
  switch (f->charset.bodyEncoding) {
    case MTAi18nEBASE64:
    case MTAi18nEUUENCODE: return OCChunkLimit(OC_ENC_BASE64);  // uuencoded text goes as base64
    case MTAi18nEQP: return OCChunkLimit(OC_ENC_QP);
    default: return 0;
  }
}

STATUS OCi18nFreecsLink(int /*task*/, I18nFragment* list) {
  while (list != nullptr) {
    I18nFragment* next = list->next;
    std::free(list);
    list = next;
  }
  return NOERROR;
}

STATUS OCSplitCSNode(int /*task*/, const BYTE* text, DWORD limit, I18nFragment* f) {
  (void)limit;
  const BYTE* p = text + f->start;
  const DWORD len = f->length, middle = len / 2;
  // Walk the characters: the piece ends behind the first CR LF at or after
  // the middle; without one (or when it ends the run) at the start of the
  // character that holds the middle, or behind the first character.
  DWORD split = 0, holder = 0, firstEnd = 0;
  for (DWORD at = 0, n = 0; at < len; at += n) {
    n = MTAi18nKMBCSCharLength(p + at);
    if (n == 0 || at + n > len) n = len - at;
    if (at == 0) firstEnd = n;
    if (at <= middle) holder = at;
    if (at >= middle && at + 1 < len && p[at] == '\r' && p[at + 1] == '\n') {
      split = at + 2;
      break;
    }
  }
  if (split == 0 || split >= len) split = holder != 0 ? holder : firstEnd;
  if (split >= len) return NOERROR;  // one character: nothing to split
  auto* copy = static_cast<I18nFragment*>(std::malloc(sizeof(I18nFragment)));
  if (copy == nullptr) return OC_STS_NOMEM;
  *copy = *f;
  copy->start = f->start + split;
  copy->length = len - split;
  copy->prev = f;
  copy->next = f->next;
  if (f->next != nullptr) f->next->prev = copy;
  f->next = copy;
  f->length = split;
  return NOERROR;
}

STATUS OCSizeLimitCSListItems(int task, const BYTE* text, I18nFragment* list) {
  for (I18nFragment* f = list; f != nullptr;) {
    const DWORD limit = OCi18nFragmentLimit(task, f);
    if (limit != 0 && f->length > limit) {
      const DWORD before = f->length;
      const STATUS err = OCSplitCSNode(task, text, limit, f);
      if (err != NOERROR) return err;
      if (f->length < before) continue;  // the first piece is checked again
    }
    f = f->next;
  }
  return NOERROR;
}

STATUS OCi18nSplitBuffDesc(int /*task*/, const BFDesc* part, MTAi18nDataDesc* slice, const I18nFragment* f) {
  slice->type = part->kind;
  slice->size = f->length;
  slice->data = static_cast<BYTE*>(part->data) + f->start;
  return NOERROR;
}

STATUS OCi18nSetEncoding(int task, OC_BODY_PART* node, std::int32_t bodyEncoding) {
  switch (bodyEncoding) {
    case MTAi18nEBASE64:
    case MTAi18nEUUENCODE: node->encoding = OC_ENC_BASE64; break;  // a text has no name for a begin line
    case MTAi18nEQP: node->encoding = OC_ENC_QP; break;
    case MTAi18nENONE: node->encoding = OC_ENC_NONE; break;
    default:
      SMLSTraceLogText(OC_TR, task, "MTAi18nELANGDEFAULT shouldn't appear!");
      return NOERROR;
  }
  node->hdr.encoding = OCEncodingRow(node->encoding);
  return NOERROR;
}

OC_BODY_PART* Oi18nSplitBodyPartNode(int task, const OC_BODY_PART* node, const MTAi18nDataDesc* converted,
                                     OC_BODY_PART** first, OC_BODY_PART** last) {
  auto* b = static_cast<OCConvertedPart*>(OCMemAlloc(task, OC_MT_BODY, sizeof(OCConvertedPart) + converted->size + 1));
  if (b == nullptr) {
    OC_TRACE(task, OC_STS_NOMEM, "Oi18nSplitBodyPartNode");
    return nullptr;
  }
  BYTE* text = reinterpret_cast<BYTE*>(b + 1);
  if (converted->size) std::memcpy(text, converted->data, converted->size);
  b->node.include = node->include;
  b->node.encoding = node->encoding;
  b->node.hdr = node->hdr;
  b->node.fromList = 0;
  b->node.next = nullptr;
  const BPDesc* old = node->entry ? node->entry->desc : nullptr;
  b->desc.type = old ? old->type : kBPTypePlainText;
  b->desc.reserved1 = old ? old->reserved1 : 0;
  b->desc.charset = old ? old->charset : kBPCharsetNone;
  b->desc.reserved2 = old ? old->reserved2 : 0;
  b->data.kind = converted->type;
  b->data.size = converted->size;
  b->data.data = text;
  b->entry.partNumber = node->entry ? node->entry->partNumber : 0;
  b->entry.data = &b->data;
  b->entry.desc = &b->desc;
  b->node.entry = &b->entry;
  if (*last != nullptr) (*last)->next = &b->node;
  else *first = &b->node;
  *last = &b->node;
  return &b->node;
}

STATUS OCi18nCharsetConvertBP(int task, OC_BODY_PART* node, OC_BODY_PART** first, OC_BODY_PART** last,
                              I18nFragment* list) {
  *first = *last = nullptr;
  const BFDesc* data = node->entry->data;
  const BYTE* text = static_cast<const BYTE*>(data->data);
  STATUS err = NOERROR;
  DWORD made = 0;
  for (I18nFragment* f = list; f != nullptr && err == NOERROR;) {
    OC_BODY_PART tmpl = *node;
    tmpl.hdr.charset = f->charset;
    if (TextOnly(task)) tmpl.hdr.charset.bodyEncoding = tmpl.hdr.charset.headerEncoding = MTAi18nENONE;
    MTAi18nDataDesc slice{};
    OCi18nSplitBuffDesc(task, data, &slice, f);
    MTAi18nDataDesc net{MTAI18N_DATA_MEMORY, 0, nullptr};
    const int rc = MTAi18nConvertKMBCSToNet(Layer(task), &slice, &net, &tmpl.hdr.charset);
    if (rc != 0) {
      std::free(net.data);
      CHLogMsgText(task, SMLS_LEVEL_NORMAL, "KMBCS->net charset conv. err");
      err = OCMsgFail(CHConverti18nError(rc));
      break;
    }
    // A charset that asks for no transfer encoding but whose text is not
    // 7-bit: the message's base64 or quoted-printable, else labelled 8bit.
    WORD eightBit = OC_ENC_NONE;
    if (!TextOnly(task) && f->charset.bodyEncoding == MTAi18nENONE && !SevenBit(net)) {
      const WORD asked = OCContext(task)->sw.encoding;
      eightBit = (asked == OC_ENC_BASE64 || asked == OC_ENC_QP) ? asked : OC_ENC_8BIT;
    }
    // A run that grew past its encoding's limit in its charset is halved
    // and converted again, so that every piece fits one buffer encoded.
    const DWORD limit = eightBit == OC_ENC_NONE || eightBit == OC_ENC_8BIT ? OCi18nFragmentLimit(task, f)
                                                                          : OCChunkLimit(eightBit);
    if (limit != 0 && net.size > limit) {
      const DWORD before = f->length;
      err = OCSplitCSNode(task, text, limit, f);
      if (err == NOERROR && f->length < before) {
        std::free(net.data);
        continue;
      }
    }
    OC_BODY_PART* made1 = err == NOERROR ? Oi18nSplitBodyPartNode(task, &tmpl, &net, first, last) : nullptr;
    std::free(net.data);
    if (made1 == nullptr) {
      if (err == NOERROR) err = OC_STS_NOMEM;
      break;
    }
    if (!TextOnly(task)) {
      made1->hdr.write = 1;
      OCi18nSetEncoding(task, made1, f->charset.bodyEncoding);
      if (eightBit != OC_ENC_NONE) {
        made1->encoding = eightBit;
        made1->hdr.encoding = OCEncodingRow(eightBit);
      }
    } else if (made > 0) {
      // Without MIME the runs are one text again: written as one stream,
      // with no line break of their own between them.
      made1->merged = 1;
    }
    ++made;
    f = f->next;
  }
  if (err != NOERROR) {
    while (*first != nullptr) {
      OC_BODY_PART* next = (*first)->next;
      OCMemFree(task, *first);
      *first = next;
    }
    *last = nullptr;
    return err;
  }
  OCContext(task)->m.partCount = static_cast<WORD>(OCContext(task)->m.partCount + made - 1);
  return NOERROR;
}

STATUS OCi18nCharsetConversion(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  MTAi18nHandle* layer = Layer(task);
  const std::uint32_t lostBefore = layer->outboundBodyLost;
  const STATUS err = ConvertTextParts(task);
  // Characters no listed charset holds leave as "?": said once a message.
  const std::uint32_t lost = layer->outboundBodyLost - lostBefore;
  if (lost != 0 && !m.lostLogged) {
    m.lostLogged = 1;
    SMLSQuickLog(OC_EV, SMLS_LEVEL_NORMAL, task, NOERROR, TXT_MESSAGE_CHARACTERS_LOST, m.key, static_cast<int>(lost));
  }
  return err;
}

namespace {

// Replaces each rendered text part by its charset parts.
STATUS ConvertTextParts(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  OC_BODY_PART* prev = nullptr;
  for (OC_BODY_PART* node = m.parts; node != nullptr;) {
    const BPDesc* d = node->entry ? node->entry->desc : nullptr;
    const BFDesc* data = node->entry ? node->entry->data : nullptr;
    if (d == nullptr || d->type != kBPTypePlainText || data == nullptr || data->size == 0) {
      prev = node;
      node = node->next;
      continue;
    }
    MTAi18nDataDesc body{data->kind, data->size, data->data};
    I18nFragment* list = nullptr;
    const int rc = MTAi18nProcOutboundBody(Layer(task), &body, &list);
    if (rc != 0) {
      OCi18nFreecsLink(task, list);
      CHLogMsgText(task, SMLS_LEVEL_NORMAL, "MTAi18nProcOutboundBody fails");
      return OCMsgFail(CHConverti18nError(rc));
    }
    // A length of 0 runs to the end of the text; nothing lies outside it.
    for (I18nFragment* f = list; f != nullptr; f = f->next) {
      if (f->start > data->size) f->start = data->size;
      if (f->length == 0 || f->length > data->size - f->start) f->length = data->size - f->start;
    }
    STATUS err = OCSizeLimitCSListItems(task, static_cast<const BYTE*>(data->data), list);
    if (err == NOERROR && list == nullptr) {
      prev = node;
      node = node->next;
      continue;
    }
    if (err == NOERROR && list->next != nullptr && TextOnly(task))
      CHLogMsgText(task, SMLS_LEVEL_NORMAL,
                   "The message contains more than 1 charset and the administrator chose text-only setting.");
    OC_BODY_PART *first = nullptr, *last = nullptr;
    if (err == NOERROR) err = OCi18nCharsetConvertBP(task, node, &first, &last, list);
    OCi18nFreecsLink(task, list);
    if (err != NOERROR) return err;
    // The new parts take the old one's place.
    last->next = node->next;
    if (prev != nullptr) prev->next = first;
    else m.parts = first;
    if (m.curPart == node) m.curPart = nullptr;
    OCMemFree(task, node);
    prev = last;
    node = last->next;
  }
  return NOERROR;
}

}  // namespace
