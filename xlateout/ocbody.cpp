// The body of a message: its rendering into text parts by the body
// conversion library, the task's list of part nodes and render
// descriptors, the MIME structure around them and the conversion of each
// part into every copy.
//
// Images go out as parts of their own; the encapsulated forms (content
// options 3 to 5) as one more rendering (ocencap.cpp).
#include <cstddef>
#include <cstring>

#include "charsets.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "zdbitem.h"

namespace {

inline constexpr char kASCIILabel[] = "US-ASCII";

bool IsImage(std::uint32_t type) { return type == kBPTypeFax || type == kBPTypePCX || type == kBPTypeTIFF; }

// The text alternative of a message that renders to no part: an empty line.
char kNullText[] = "\r\n";
BFDesc kNullData{kBFDescMemory, 2, kNullText};
BPDesc kNullDesc{kBPTypePlainText, 0, kBPCharsetNone, 0, nullptr, nullptr, nullptr, nullptr};
const BodyPartListEntry kNullEntry{0, &kNullData, &kNullDesc};

bool AllASCII(const BFDesc* d) {
  if (d == nullptr || d->data == nullptr) return true;
  const auto* p = static_cast<const BYTE*>(d->data);
  for (std::uint32_t i = 0; i < d->size; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

// Appends a node for the list entry.  An attached-file part takes the
// first item of its name that no part has taken yet; one without such an
// item is dropped.  `attach` (parts this task adds): the item it converts.
// `node` may be given (allocated with its entry by the caller).
STATUS OCCreateBodyPartNode(int task, const BodyPartListEntry* entry, DWORD fromList, OC_ATTACH_ENTRY* attach,
                            OC_BODY_PART* node = nullptr) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  const std::uint32_t type = entry->desc ? entry->desc->type : 0;
  const bool image = IsImage(type);
  if (type != kBPTypePlainText && type != kBPTypeAttachedFile && !image) return NOERROR;  // nothing of this kind is written
  if (type == kBPTypeAttachedFile && attach == nullptr) {
    const char* name = entry->desc->fileName;
    const WORD len = name ? static_cast<WORD>(strnlen(name, 0xFFFF)) : 0;
    if (OCFileGetFileDescFromHashTable(task, name, len, TRUE_, &attach) != NOERROR) return NOERROR;
  }
  if (node == nullptr) node = static_cast<OC_BODY_PART*>(OCMemAlloc(task, OC_MT_BODY, sizeof(OC_BODY_PART)));
  if (node == nullptr) return OC_STS_NOMEM;
  node->include = 1;
  OCMIMEClearHeader(&node->hdr);
  node->entry = entry;
  node->fromList = fromList;
  if (image) {
    // Its subtype comes from the MIME tables when it is written.
    node->hdr.type = OCR_IMAGE;
    node->encoding = oc->sw.encoding;
    node->hdr.encoding = OCEncodingRow(node->encoding);
  } else if (type == kBPTypeAttachedFile) {
    node->hdr.type = OCR_APPLICATION;
    node->hdr.subtype = OCR_OCTETSTREAM;
    node->encoding = oc->sw.encoding;
    node->hdr.encoding = OCEncodingRow(node->encoding);
    node->attach = attach;
    attach->referred = 1;
    ++m.attach.referred;
  } else {
    node->hdr.type = OCR_TEXT;
    node->hdr.subtype = OCR_PLAIN;
    node->encoding = OC_ENC_NONE;
    // Text goes out as rendered; plain ASCII says so.
    if (AllASCII(entry->data)) {
      std::strcpy(node->hdr.charset.name, kASCIILabel);
      node->hdr.charset.CSID = CSID_ASCII;
    }
  }
  if (oc->sw.mime == 0) node->hdr.write = 0;
  OC_BODY_PART** tail = &m.parts;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  ++m.partCount;
  return NOERROR;
}

// A node with a list entry of its own (one allocation: node, entry,
// descriptor) for an attachment item the rendered body does not show.
STATUS OCCreateCVSStylePartListEntry(int task, OC_ATTACH_ENTRY* attach) {
  struct Block {
    OC_BODY_PART node;
    BodyPartListEntry entry;
    BPDesc desc;
  };
  auto* b = static_cast<Block*>(OCMemAlloc(task, OC_MT_BODY, sizeof(Block)));
  if (b == nullptr) return OC_STS_NOMEM;
  b->desc.type = kBPTypeAttachedFile;
  b->desc.displayName = attach->name;
  b->desc.fileName = attach->name;
  b->entry.desc = &b->desc;
  static_assert(offsetof(Block, node) == 0, "the node's block is freed through the node");
  return OCCreateBodyPartNode(task, &b->entry, 0, attach, &b->node);
}

// Parts for the attachment items no rendered part refers to, bucket by
// bucket.
STATUS OCAddAttachmentBodyParts(int task) {
  OC_ATTACH_TABLE& t = OCContext(task)->m.attach;
  for (OC_ATTACH_ENTRY* head : t.bucket)
    for (OC_ATTACH_ENTRY* e = head; e != nullptr; e = e->next) {
      if (e->referred) continue;
      const STATUS err = OCCreateCVSStylePartListEntry(task, e);
      if (err != NOERROR) return err;
    }
  return NOERROR;
}

STATUS OCAddRenderDescriptor(int task, OC_RENDER_DESC** out) {
  OC_MSG_STATE& m = OCContext(task)->m;
  auto* r = static_cast<OC_RENDER_DESC*>(OCMemAlloc(task, OC_MT_BODY, sizeof(OC_RENDER_DESC)));
  if (r == nullptr) return OC_STS_NOMEM;
  OC_RENDER_DESC** tail = &m.renders;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  ++m.renderCount;
  *out = r;
  return NOERROR;
}

// A rendering with the task's switches: its encapsulation type, and 1 in
// `parts` when it converts the attachments and images of the body.
STATUS OCAddRendering(int task, WORD encap, DWORD parts) {
  OC_CONTEXT* oc = OCContext(task);
  OC_RENDER_DESC* r = nullptr;
  const STATUS err = OCAddRenderDescriptor(task, &r);
  if (err != NOERROR) return err;
  r->sw = oc->sw;
  r->sw.encap = encap;
  r->sw.attachments = parts;
  r->sw.images = parts;
  OCMIMEClearHeader(&r->hdr);
  if (oc->sw.mime == 0) r->hdr.write = 0;
  return NOERROR;
}

// The full conversion, then the encapsulated message: with both, they are
// the alternatives of the message.
STATUS OCGenMsgRendDescList(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = NOERROR;
  if (oc->sw.full == 1) err = OCAddRendering(task, 0, 1);
  if (err == NOERROR && oc->sw.encap != 0) err = OCAddRendering(task, oc->sw.encap, 0);
  return err;
}

STATUS OCConvertBodyPartsList(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  OC_BODY_PART* node = m.parts;
  while (node != nullptr) {
    if (!node->include) {
      node = node->next;
      continue;
    }
    m.curPart = node;
    OC_BODY_PART* next = node->next;
    const BPDesc* d = node->entry ? node->entry->desc : nullptr;
    STATUS err = NOERROR;
    if (d != nullptr && IsImage(d->type)) {
      if (m.curRender == nullptr || m.curRender->sw.images == 1) err = OCConvertImageBodyPart(task, node);
    } else if (d != nullptr && d->type == kBPTypeAttachedFile) {
      if (m.curRender == nullptr || m.curRender->sw.attachments == 1) err = OCConvertFileBodyPart(task, node, d->displayName);
    } else {
      err = OCMIMEConvertTextRun(task, node, &next);
    }
    if (err != NOERROR) return err;
    node = next;
  }
  return NOERROR;
}

STATUS OCProcessOneRendering(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const OC_RENDER_DESC* r = m.curRender;
  if (r->sw.encap != 0) return OCEncapsulateMsg(task);
  if (m.partCount == 0) return NOERROR;
  STATUS err = NOERROR;
  if (r->hdr.write) err = OCWriteMIMEAltHeader(task);
  if (err == NOERROR) err = OCConvertBodyPartsList(task);
  if (err == NOERROR && r->hdr.write) err = OCWriteMIMEAltTrailer(task);
  return err;
}

}  // namespace

STATUS OCInitMsgRendering(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  m.renders = nullptr;
  m.renderCount = 0;
  return NOERROR;
}

STATUS OCClearMsgRendering(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  STATUS first = OCDestroyBodyPartsList(task);
  const STATUS ae = OCTerminateAttachmentHandling(task);
  if (first == NOERROR) first = ae;
  while (m.renders != nullptr) {
    OC_RENDER_DESC* next = m.renders->next;
    const STATUS err = OCMemFree(task, m.renders);
    if (first == NOERROR) first = err;
    m.renders = next;
  }
  m.renderCount = 0;
  m.curRender = nullptr;
  const STATUS dr = OCDisposeMsgRendering(task);
  return first != NOERROR ? first : dr;
}

STATUS OCCreateBodyPartList(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  STATUS err = OCCreateMsgRendering(task);
  if (err != NOERROR) return err;
  BFDesc rt{kBFDescMemory, m.renderedSize, m.renderedBytes};
  const WORD charset = mtaIsi18nDisabledBdy(task) ? oc->renderCharset : CSID_KMBCS;
  const wpkCVSResult r = wpCVSRenderRichTextBody(oc->session, &rt, charset, 0, &m.partList);
  oc->renderCharset = CSID_ASCII;
  OCDisposeMsgRendering(task);
  if (r != 0) {
    m.partList = 0;
    return OCMapCVSError(task, r);
  }
  void* view = nullptr;
  const wpkCVSResult lr = wpCVSObjectLock(m.partList, &view);
  if (lr != 0 || view == nullptr) return OCMapCVSError(task, lr ? lr : wpkCVSNullPointer);
  m.partView = static_cast<const BodyPartList*>(view);
  if ((err = OCFileCreateAttachmentHashTable(task)) != NOERROR) return err;
  const std::uint16_t n = m.partView->parts < m.partView->entries ? m.partView->parts : m.partView->entries;
  for (std::uint16_t i = 0; i < n; ++i)
    if ((err = OCCreateBodyPartNode(task, &m.partView->entry[i], 1, nullptr)) != NOERROR) return err;
  // Text in the server's character set never leaves: each text part in its
  // network charsets.
  if (!mtaIsi18nDisabledBdy(task) && (err = OCi18nCharsetConversion(task)) != NOERROR) return err;
  if (m.attach.items > m.attach.referred && (err = OCAddAttachmentBodyParts(task)) != NOERROR) return err;
  // Beside the encapsulated message there is always a text alternative.
  if (m.partCount == 0 && (oc->sw.encap == 1 || oc->sw.encap == 3)) err = OCCreateBodyPartNode(task, &kNullEntry, 0, nullptr);
  return err;
}

STATUS OCDestroyBodyPartsList(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  STATUS first = NOERROR;
  if (m.partList != 0) {
    if (m.partView != nullptr) wpCVSObjectUnlock(m.partList);
    const wpkCVSResult r = wpCVSObjectFree(m.partList);
    if (r != 0) first = OCMapCVSError(task, r);
  }
  m.partList = 0;
  m.partView = nullptr;
  while (m.parts != nullptr) {
    OC_BODY_PART* next = m.parts->next;
    const STATUS err = OCMemFree(task, m.parts);
    if (first == NOERROR) first = err;
    m.parts = next;
  }
  m.partCount = 0;
  m.curPart = nullptr;
  return first;
}

STATUS OCConvertBody(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  // The form this message is rendered with, none until it is.
  oc->formID = 0;
  STATUS err = NOERROR;
  const char* failed = nullptr;
  if (oc->sw.full == 1 && (err = OCCreateBodyPartList(task)) != NOERROR) failed = "OCCreateBodyPartList";
  if (!failed && (err = OCGenMsgRendDescList(task)) != NOERROR) failed = "OCGenMsgRendDescList";
  if (!failed && oc->sw.mime == 1) {
    if ((err = OCCalcMIMEHeaders(task)) != NOERROR) failed = "OCCalcMIMEHeaders";
    else if ((err = OCWriteMIMEMsgHeader(task)) != NOERROR) failed = "OCWriteMIMEMsgHeader";
  }
  for (OC_RENDER_DESC* r = m.renders; !failed && r != nullptr; r = r->next) {
    m.curRender = r;
    if ((err = OCProcessOneRendering(task)) != NOERROR) failed = "OCProcessOneRendering";
  }
  if (!failed && (err = OCWriteMsgTermination(task)) != NOERROR) failed = "OCWriteMsgTermination";
  // Nothing of this message stays for the next one, whatever failed.
  STATUS de = OCDestroyBodyPartsList(task);
  const STATUS te = OCTerminateAttachmentHandling(task);
  if (de == NOERROR) de = te;
  if (failed) {
    OC_TRACE(task, err, failed);
    return err;
  }
  return de;
}
