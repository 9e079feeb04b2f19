// MIME structure of a message converted with MIME: the headers of the
// message, its renderings and its body parts, computed from the parts
// before anything of the body is written; the boundary strings; and the
// writers of every MIME line into each copy's body stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "timedate.h"

namespace {

// Decides from a message's parts and renderings which MIME labels go where, then writes those
// labels into each copy. OCCalcMIMEHeaders has to run first: it fills the header of each
// rendering, lifts a lone rendering's header to the message and marks the parts that need none of
// their own. The writers read these results from the shared message state and walk the copies from
// m.head. Level 0 is the message's outer boundary, level 1 that of a mixed rendering inside an
// alternative. OCMIMEInitBoundryStrings must precede the first request for a boundary.
constexpr char boundaryCharTable[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// 26 + 26 + 10 characters. sizeof the table would give 63, counting the terminating NUL, which
// must not be drawn into a boundary.
inline constexpr int kBoundaryChars = 62;

// Compares row numbers of the string table, the form in which a header keeps its type and subtype.
bool IsTextPlain(const OC_MIME_HEADER& h) { return h.type == OCR_TEXT && h.subtype == OCR_PLAIN; }

// Turns a rendering into multipart/mixed. The encoding row goes to 0 because the parts carry their
// own transfer encodings. A charset copied from the first part stays in the header but is not
// written, since AppendCharsetParam accepts text/plain only.
void MakeMixed(OC_RENDER_DESC* r) {
  r->hdr.type = OCR_MULTIPART;
  r->hdr.subtype = OCR_MIXED;
  r->hdr.encoding = 0;
  r->hdr.write = 1;
  r->nested = 1;
}

// Empty text makes no queue call and counts as success, so callers need not test for it.
STATUS Append(int task, OC_UNIQUE_MSG* c, std::string_view s) {
  return s.empty() ? NOERROR : OCWQOutbAppendSMTPBody(task, c, s.data(), static_cast<DWORD>(s.size()));
}

// Writes the dashes and the boundary without a line end: a delimiter line adds CR LF after it, a
// closing line adds two more dashes first.
STATUS AppendBoundary(int task, OC_UNIQUE_MSG* c, DWORD level) {
  const char* b = nullptr;
  DWORD len = 0;
  STATUS err = OCMIMEGetBoundaryStr(task, level, &b, &len);
  if (err == NOERROR) err = Append(task, c, OCRowText(OCR_DASHES));
  if (err == NOERROR) err = Append(task, c, std::string_view(b, len));
  return err;
}

// "; " CR LF TAB "Boundary=" and the quoted boundary of the level.
STATUS AppendDeclaringBoundary(int task, OC_UNIQUE_MSG* c, DWORD level) {
  // The declared string lacks the leading dashes that AppendBoundary puts before it in the body.
  // Both take the text from OCMIMEGetBoundaryStr with the same level, which is what makes them
  // match.
  const char* b = nullptr;
  DWORD len = 0;
  STATUS err = OCMIMEGetBoundaryStr(task, level, &b, &len);
  if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_PARAMSEP, OCR_BOUNDARY_PARAM, OCR_QUOTE, 0);
  if (err == NOERROR) err = Append(task, c, std::string_view(b, len));
  if (err == NOERROR) err = Append(task, c, OCRowText(OCR_QUOTE));
  return err;
}

// "; charset=" and the label of a text/plain entity, when the layer
// converts bodies and the entity has one.
STATUS AppendCharsetParam(int task, OC_UNIQUE_MSG* c, const OC_MIME_HEADER& h) {
  if (mtaIsi18nDisabledBdy(task) || !IsTextPlain(h) || h.charset.name[0] == '\0') return NOERROR;
  STATUS err = Append(task, c, OCRowText(OCR_CHARSET_PARAM));
  if (err == NOERROR) err = Append(task, c, h.charset.name);
  return err;
}

}  // namespace

// Leaves a header that is to be written but has no labels yet. Row 0 means "no string", which
// OCWriteIndexedStrings skips, and an empty charset name suppresses the charset parameter.
void OCMIMEClearHeader(OC_MIME_HEADER* hdr) {
  hdr->write = 1;
  hdr->type = hdr->subtype = hdr->encoding = 0;
  hdr->charset.name[0] = '\0';
  hdr->charset.CSID = 0;
}

// Maps an encoding code to its row in the string table. 0 tells the callers to write no transfer
// encoding line. The encoding in an OC_MIME_HEADER is already such a row, while sw.encoding and a
// body part's own encoding are codes and have to pass through here.
WORD OCEncodingRow(WORD encoding) {
  switch (encoding) {
    case OC_ENC_BASE64: return OCR_BASE64;
    case OC_ENC_QP: return OCR_QP;
    case OC_ENC_UU: return OCR_XUUENCODE;
    case OC_ENC_8BIT: return OCR_8BIT;
    default: return 0;
  }
}

// Computes one rendering's header and, on the way, changes the shared parts: it clears their write
// flags and sets merged and selfLabelled. An encapsulated rendering returns before the parts are
// looked at, a message without parts gets no header, and a single part lends its header to the
// rendering.
STATUS OCCalcMIMERendHeaders(int task, OC_RENDER_DESC* r) {
  OC_MSG_STATE& m = OCContext(task)->m;
  r->nested = 0;
  OCMIMEClearHeader(&r->hdr);
  if (r->sw.encap != 0) {
    r->hdr.type = OCR_APPLICATION;
    r->hdr.subtype = r->sw.encap == 1 ? OCR_XENCAP1 : OCR_XENCAP2;
    r->hdr.encoding = OCEncodingRow(r->sw.encoding);
    return NOERROR;
  }
  OC_BODY_PART* first = m.parts;
  if (m.partCount == 0 || first == nullptr) {
    r->hdr.write = 0;
    return NOERROR;
  }
  r->hdr = first->hdr;
  if (m.partCount == 1 || first->next == nullptr) {
    // The rendering now carries this part's labels; written again with the part they would appear
    // twice.
    first->hdr.write = 0;
    // An attached file or an image alone: its own header lines (its type,
    // name and transfer encoding) are the rendering's, written by the part.
    const std::uint32_t type = first->entry && first->entry->desc ? first->entry->desc->type : 0;
    first->selfLabelled =
        (type == kBPTypeAttachedFile || type == kBPTypeFax || type == kBPTypePCX || type == kBPTypeTIFF) ? 1 : 0;
    return NOERROR;
  }
  bool mixed = false;
  // The loop below looks at pairs, but a first part that is not plain text settles the matter at
  // once.
  if (!IsTextPlain(first->hdr)) {
    MakeMixed(r);
    mixed = true;
  }
  // Joins neighbouring plain texts of one charset. With CSIDs 1, 1, 2 the second part merges into
  // the first, the third differs and makes the rendering mixed, and the first and third keep
  // headers of their own.
  for (OC_BODY_PART* prev = first; prev->next != nullptr; prev = prev->next) {
    OC_BODY_PART* p = prev->next;
    // Only direct neighbours are compared. In text, image, text the last text stays separate even
    // if its charset equals the first one's, because the image lies between them.
    if (!IsTextPlain(p->hdr) || !IsTextPlain(prev->hdr) || p->hdr.charset.CSID != prev->hdr.charset.CSID) {
      if (!mixed) MakeMixed(r);
      mixed = true;
      continue;
    }
    // Same charset as the text before it: one stream with it.
    p->hdr.write = 0;
    p->merged = 1;
  }
  // Everything merged into one text stream, so the rendering's header describes it and the first
  // part needs none.
  if (!mixed) first->hdr.write = 0;
  return NOERROR;
}

// Handles the renderings first because the message header is derived from theirs. One rendering
// gives the message its own header, two or more become multipart/alternative, and with none the
// header stays cleared and no boundary is used.
STATUS OCCalcMIMEHeaders(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  for (OC_RENDER_DESC* r = m.renders; r != nullptr; r = r->next) {
    const STATUS err = OCCalcMIMERendHeaders(task, r);
    if (err != NOERROR) return err;
  }
  m.boundariesUsed = 0;
  m.nesting = 0;
  OCMIMEClearHeader(&m.hdr);
  if (m.renderCount == 1 && m.renders) {
    m.hdr = m.renders->hdr;
    // Cleared after the copy, so the message header keeps the original flag. OCWriteMIMEAltTrailer
    // also relies on it: a lone mixed rendering uses level 0, which OCWriteMsgTermination closes.
    m.renders->hdr.write = 0;
    if (m.hdr.type == OCR_MULTIPART && m.hdr.subtype == OCR_MIXED) m.boundariesUsed = 1;
  } else if (m.renderCount >= 2) {
    m.hdr.type = OCR_MULTIPART;
    m.hdr.subtype = OCR_ALTERNATIVE;
    m.hdr.encoding = 0;
    m.boundariesUsed = 1;
    for (OC_RENDER_DESC* r = m.renders; r != nullptr; r = r->next)
      if (r->hdr.type == OCR_MULTIPART && r->hdr.subtype == OCR_MIXED) {
        // Level 0 already separates the alternatives, so a mixed rendering needs a second boundary
        // for its parts. Two mixed renderings both use level 1; each is closed by its trailer
        // before the next begins.
        r->nested = 1;
        r->level = 1;
      }
  }
  return NOERROR;
}

// True when the single part of the message writes its own type, name and encoding lines, so the
// callers must leave them out. Null is allowed and gives false; callers pass it when the message
// does not have exactly one rendering.
bool OCRenderingSelfLabelled(int task, const OC_RENDER_DESC* r) {
  const OC_MSG_STATE& m = OCContext(task)->m;
  return r != nullptr && r->sw.encap == 0 && m.parts != nullptr && m.parts->next == nullptr && m.parts->selfLabelled;
}

bool OCMessageIsEncapsulation(int task) {
  const OC_MSG_STATE& m = OCContext(task)->m;
  return m.renderCount == 1 && m.renders != nullptr && m.renders->sw.encap != 0;
}

// Writes the MIME-Version line into each copy and then, unless the body has no labels or its part
// writes them, the message's own labels up to the empty line. An error stops at once, so earlier
// copies may already hold their header.
STATUS OCWriteMIMEMsgHeader(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  for (OC_UNIQUE_MSG* c = m.head; c != nullptr; c = c->next) {
    STATUS err = OCWriteIndexedStrings(task, c, OCR_MIMEVERSION, OCR_CRLF, 0, 0);
    if (err != NOERROR) return err;
    // Nothing to label: the copy gets the version line only.
    if (m.partCount == 0 && oc->sw.encap == 0) continue;
    if (OCRenderingSelfLabelled(task, m.renderCount == 1 ? m.renders : nullptr)) continue;
    err = OCWriteIndexedStrings(task, c, OCR_CONTENTTYPE, m.hdr.type, m.hdr.subtype, 0);
    if (err == NOERROR && m.renderCount == 1 && m.renders && m.renders->sw.encap != 0)
      err = OCWriteIndexedStrings(task, c, OCR_PARAMSEP, OCR_NAME_PARAM,
                                  m.renders->sw.encap == 1 ? OCR_ENCAP1FILE : OCR_ENCAP2FILE, OCR_QUOTE);
    if (err == NOERROR) err = AppendCharsetParam(task, c, m.hdr);
    // The outer boundary is declared here, on the Content-Type line, so it must come before the CR
    // LF that ends that line.
    if (err == NOERROR && m.boundariesUsed) err = AppendDeclaringBoundary(task, c, 0);
    if (err == NOERROR && oc->sw.encap == 1) err = OCWriteIndexedStrings(task, c, OCR_PARAMSEP, OCR_ENCAP_PARAM, OCR_ENCAP1, 0);
    if (err == NOERROR && oc->sw.encap == 3) err = OCWriteIndexedStrings(task, c, OCR_PARAMSEP, OCR_ENCAP_PARAM, OCR_ENCAP3, 0);
    if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
    if (err == NOERROR && m.hdr.encoding) err = OCWriteIndexedStrings(task, c, OCR_CTE, m.hdr.encoding, OCR_CRLF, 0);
    // The empty line that ends the header; a text begins with one more,
    // the encapsulated file at once (a line there would be its data).
    if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_CRLF, OCMessageIsEncapsulation(task) ? 0 : OCR_CRLF, 0, 0);
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

// Starts the alternative in m.curRender, which must be set. Each copy gets the level 0 delimiter,
// then the labels and an empty line.
STATUS OCWriteMIMEAltHeader(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const OC_RENDER_DESC* r = m.curRender;
  for (OC_UNIQUE_MSG* c = m.head; c != nullptr; c = c->next) {
    STATUS err = NOERROR;
    if (m.boundariesUsed) {
      err = AppendBoundary(task, c, 0);
      if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
    }
    // The delimiter is still needed, but the part follows it directly with its own header lines.
    if (err == NOERROR && OCRenderingSelfLabelled(task, r)) continue;
    if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_CONTENTTYPE, r->hdr.type, r->hdr.subtype, 0);
    // A single part is the alternative itself: its labels are the
    // alternative's, as they would be the message's.
    if (err == NOERROR && !r->nested) err = AppendCharsetParam(task, c, r->hdr);
    // A mixed rendering declares the boundary of its parts instead of a charset, and below it gets
    // no transfer encoding.
    if (err == NOERROR && r->nested) err = AppendDeclaringBoundary(task, c, r->level);
    if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
    if (err == NOERROR && !r->nested && r->hdr.encoding)
      err = OCWriteIndexedStrings(task, c, OCR_CTE, r->hdr.encoding, OCR_CRLF, 0);
    if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

// Closes the inner boundary of a mixed rendering. The outer one stays open for the next
// alternative or for OCWriteMsgTermination.
STATUS OCWriteMIMEAltTrailer(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const OC_RENDER_DESC* r = m.curRender;
  if (!r->hdr.write || !r->nested) return NOERROR;
  for (OC_UNIQUE_MSG* c = m.head; c != nullptr; c = c->next) {
    STATUS err = AppendBoundary(task, c, r->level);
    if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_DASHES, OCR_CRLF, OCR_CRLF, 0);
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

// Closes the outer boundary, if one is used, with dashes on both sides. It has to follow the last
// part and the last alternative's trailer.
STATUS OCWriteMsgTermination(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  for (OC_UNIQUE_MSG* c = m.head; c != nullptr; c = c->next) {
    STATUS err = NOERROR;
    if (m.boundariesUsed) {
      err = AppendBoundary(task, c, 0);
      if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_DASHES, OCR_CRLF, 0, 0);
    }
    // A message that is one attached file or the encapsulated file alone
    // ends with the file's last line.
    if (err == NOERROR && !OCRenderingSelfLabelled(task, m.renderCount == 1 ? m.renders : nullptr) &&
        !OCMessageIsEncapsulation(task))
      err = Append(task, c, OCRowText(OCR_CRLF));
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

// Writes the delimiter and labels of one part into one copy; without MIME it writes nothing. A
// given contentType is used as it stands, for length bytes, and takes precedence over the type in
// the node.
STATUS OCWriteBasicBodyPartHeader(int task, OC_UNIQUE_MSG* c, const OC_BODY_PART* node, DWORD level,
                                  const char* contentType, DWORD length) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc->sw.mime == 0) return NOERROR;
  STATUS err = NOERROR;
  if (oc->m.boundariesUsed) {
    err = AppendBoundary(task, c, level);
    if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
  }
  const bool layerOn = !mtaIsi18nDisabledBdy(task);
  const bool textPlain = IsTextPlain(node->hdr);
  if (err == NOERROR && contentType != nullptr) {
    err = Append(task, c, OCRowText(OCR_CONTENTTYPE));
    if (err == NOERROR) err = Append(task, c, std::string_view(contentType, length));
    if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
  } else if (err == NOERROR && !layerOn) {
    err = OCWriteIndexedStrings(task, c, OCR_CONTENTTYPE, node->hdr.type, node->hdr.subtype, OCR_CRLF);
  } else if (err == NOERROR && textPlain && node->hdr.charset.name[0] != '\0') {
    err = OCWriteIndexedStrings(task, c, OCR_CONTENTTYPE, OCR_TEXT, OCR_PLAIN, OCR_CHARSET_PARAM);
    if (err == NOERROR) err = Append(task, c, node->hdr.charset.name);
    if (err == NOERROR) err = Append(task, c, OCRowText(OCR_CRLF));
  }
  const WORD row = OCEncodingRow(node->encoding);
  if (err == NOERROR && row != 0) {
    err = OCWriteIndexedStrings(task, c, OCR_CTE, row, OCR_CRLF, 0);
    // This empty line ends the header of an encoded text. In the other cases this function adds
    // none.
    if (err == NOERROR && layerOn && textPlain) err = Append(task, c, OCRowText(OCR_CRLF));
  }
  return err;
}

// Writes up to four table strings in the order given. Row 0 is a filler and is skipped, so callers
// can pass a row that may be absent, as OCWriteMIMEMsgHeader does for its last line break.
STATUS OCWriteIndexedStrings(int task, OC_UNIQUE_MSG* c, WORD a, WORD b, WORD cc, WORD d) {
  for (WORD row : {a, b, cc, d}) {
    if (row == 0) continue;
    const STATUS err = Append(task, c, OCRowText(row));
    if (err != NOERROR) return err;
  }
  return NOERROR;
}

// Returns the boundary of a level, creating the missing ones up to it: asking for level 1 first
// creates 0 and 1. Later calls return the stored string, so all copies share it. The text has no
// terminating NUL; use the length.
STATUS OCMIMEGetBoundaryStr(int task, DWORD level, const char** text, DWORD* length) {
  OC_MSG_STATE& m = OCContext(task)->m;
  if (m.boundaries == nullptr) return OC_STS_NOMEM;
  while (DAGetNumberOfEntries(m.boundaries) <= level) {
    char b[OC_BOUNDARY_SIZE];
    OCMIMEGenerateBoundaryStr(task, DAGetNumberOfEntries(m.boundaries), b, sizeof b);
    if (!DAAddEntry(&m.boundaries, b)) return OC_STS_NOMEM;
  }
  *text = static_cast<const char*>(DAGetEntry(m.boundaries, static_cast<WORD>(level)));
  *length = OC_BOUNDARY_SIZE;
  return NOERROR;
}

// Fills the buffer completely and adds no NUL. Level 0 begins with "0__=" and level 1 with "1__=",
// followed by random characters up to size.
STATUS OCMIMEGenerateBoundaryStr(int /*task*/, DWORD level, char* buffer, DWORD size) {
  char lead[16];
  const int n = std::snprintf(lead, sizeof lead, "%lu__=", static_cast<unsigned long>(level));
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  // Seeded from the clock on each call, so two levels made at the same moment draw the same
  // characters; the level number in front keeps them different.
  std::srand(now.Innards[0] + now.Innards[1]);
  DWORD i = 0;
  for (; i < size && i < static_cast<DWORD>(n); ++i) buffer[i] = lead[i];
  // The remainder is 0 to 61 and so stays within the table.
  for (; i < size; ++i) buffer[i] = boundaryCharTable[(std::rand() & 0xFFFF) % kBoundaryChars];
  return NOERROR;
}

STATUS OCMIMEInitBoundryStrings(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  m.boundaries = DACreate(OC_BOUNDARY_SIZE, 2);
  return m.boundaries ? NOERROR : OC_STS_NOMEM;
}

// The pointer is cleared even if the release fails, so a second call finds nothing to free and
// returns NOERROR.
STATUS OCMIMEDestroyBoundryStrings(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const BOOL ok = m.boundaries == nullptr || DADestroy(m.boundaries);
  m.boundaries = nullptr;
  return ok ? NOERROR : OC_STS_FREE;
}
