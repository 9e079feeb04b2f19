// Attached files.  The attachment table indexes the message's $FILE items
// by file name, so that the attached-file parts of the rendered body find
// their items and the items the body never shows are still sent.  One
// attachment goes into every copy through a small state machine: the item
// is extracted into a temporary file of the task (Macintosh files in
// MacBinary form), read in chunks of the message's chunk size, each chunk
// encoded with the message's transfer encoding and appended to the copies.
// With MIME the part's header carries the file-type table's type and the
// file's name; without MIME a text line introduces the uuencoded file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chhelpers.h"
#include "mailitems.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "zdbitem.h"
#include "zdbobject.h"

namespace {


bool IsAttachmentHost(WORD host) { return host == HOST_MSDOS || host == HOST_MAC || host == HOST_UNKNOWN || host == HOST_HPFS; }

MTAi18nHandle* Layer(int task) { return reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task)); }

// A name for a line of the body, bytes as they go out: control bytes (tab
// included) become blanks, but for the ESC, SO and SI of a name converted
// into an ISO-2022 charset (`converted`); at most OC_NAME_LINE_MAX bytes
// are kept.
void PutLineName(const char* text, DWORD length, char* out, WORD* outLen, bool converted = false) {
  if (length > OC_NAME_LINE_MAX) length = OC_NAME_LINE_MAX;
  std::memcpy(out, text, length);
  out[length] = '\0';
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    const bool shift = converted && (c == 0x1B || c == 0x0E || c == 0x0F);
    if ((c < 0x20 || c == 0x7F) && !shift) out[i] = ' ';
  }
  *outLen = static_cast<WORD>(length);
}

// A name in the server's character set with its control characters (tab
// included) as blanks.
std::string CleanName(const char* name, DWORD length) {
  std::string clean(name, length);
  OCBlankControlChars(clean.data(), length, true);
  return clean;
}

// Bytes of the whole characters of a name in the server's character set
// that begin before `limit` and end at or before it.
DWORD CharsWithin(const std::string& name, DWORD limit) {
  DWORD at = 0;
  while (at < name.size()) {
    DWORD n = MTAi18nKMBCSCharLength(reinterpret_cast<const std::uint8_t*>(name.data() + at));
    if (n == 0) n = 1;
    if (at + n > limit) break;
    at += n;
  }
  return at;
}

bool PrintableASCII(const char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A MIME token character that needs no percent sign in an extended value.
bool AttributeChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

// The charset a name outside printable ASCII goes out in: through the
// layer, the charset of its first fragment beyond US-ASCII, or, when its
// characters need several charsets, the "un" language's UTF-7 (where that
// is listed), which holds them all.  *layer false: the layer is off, and
// the bytes go as they are, labelled unknown-8bit.
STATUS NameCharset(int task, const char* name, DWORD length, I18nCharsetInfo* cs, bool* layer) {
  *cs = us_ascii_cs;
  *layer = !mtaIsi18nDisabledBdy(task) && mtaGetI18nHandle(task) != 0;
  if (!*layer) return NOERROR;
  std::string copy(name, length);
  MTAi18nDataDesc src{MTAI18N_DATA_MEMORY, length, copy.data()};
  I18nFragment* list = nullptr;
  const int rc = MTAi18nProcOutboundBody(Layer(task), &src, &list);
  bool chosen = false, several = false;
  for (I18nFragment* f = list; f != nullptr; f = f->next) {
    if (!chosen && (f->charset.CSID != us_ascii_cs.CSID || f->next == nullptr)) {
      *cs = f->charset;
      chosen = true;
    } else if (chosen && f->charset.CSID != us_ascii_cs.CSID && f->charset.CSID != cs->CSID) {
      several = true;
    }
  }
  I18nCharsetInfo all{};
  if (rc == 0 && several && MTAi18nQuery(Layer(task), ":un:defaultCharset", &all) == 0) *cs = all;
  while (list != nullptr) {
    I18nFragment* next = list->next;
    std::free(list);
    list = next;
  }
  if (rc == 0) return NOERROR;
  const STATUS err = CHConverti18nError(rc);
  OC_TRACE(task, err, "MTAi18nProcOutboundBody");
  return OCMsgFail(err);
}

// The bytes of a name (or a piece of whole characters of it) in cs.
STATUS ConvertName(int task, const I18nCharsetInfo& cs, bool layer, const char* name, DWORD length,
                   std::string* bytes) {
  if (!layer) {
    bytes->assign(name, length);
    return NOERROR;
  }
  std::string copy(name, length);
  MTAi18nDataDesc src{MTAI18N_DATA_MEMORY, length, copy.data()};
  MTAi18nDataDesc out{MTAI18N_DATA_MEMORY, 0, nullptr};
  I18nCharsetInfo target = cs;
  const int rc = MTAi18nConvertKMBCSToNet(Layer(task), &src, &out, &target);
  if (rc != 0) {
    std::free(out.data);
    const STATUS err = CHConverti18nError(rc);
    OC_TRACE(task, err, "MTAi18nConvertKMBCSToNet");
    return OCMsgFail(err);
  }
  bytes->assign(static_cast<const char*>(out.data), out.size);
  std::free(out.data);
  return NOERROR;
}

// The label of a name's charset in an extended parameter.
std::string CharsetLabel(const I18nCharsetInfo& cs, bool layer) {
  std::string label;
  if (layer)
    for (const char* p = cs.name; *p && p < cs.name + sizeof cs.name; ++p)
      if (AttributeChar(static_cast<unsigned char>(*p)) && *p != '\'' && *p != '%') label += *p;
  return label.empty() ? "unknown-8bit" : label;
}

// The charset label and bytes of a whole name outside printable ASCII.
STATUS NetName(int task, const char* name, DWORD length, std::string* charset, std::string* bytes) {
  I18nCharsetInfo cs{};
  bool layer = false;
  STATUS err = NameCharset(task, name, length, &cs, &layer);
  if (err == NOERROR) err = ConvertName(task, cs, layer, name, length, bytes);
  if (err == NOERROR) *charset = CharsetLabel(cs, layer);
  return err;
}

// Bytes of `count` whole characters of a name in the server's character
// set from `from` (fewer at its end).
DWORD CharsFrom(const std::string& name, DWORD from, DWORD count) {
  DWORD at = from;
  for (DWORD i = 0; i < count && at < name.size(); ++i) {
    DWORD n = MTAi18nKMBCSCharLength(reinterpret_cast<const std::uint8_t*>(name.data() + at));
    at += n == 0 ? 1 : n;
  }
  return at > name.size() ? static_cast<DWORD>(name.size()) : at;
}

// Percent-encoded bytes of an extended parameter value.
std::string PercentEncoded(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    char unit[4];
    if (AttributeChar(c)) unit[0] = static_cast<char>(c), unit[1] = '\0';
    else std::snprintf(unit, sizeof unit, "%%%02X", c);
    out += unit;
  }
  return out;
}

// Pieces of a parameter value, each ending at a whole unit (an escape
// pair or a percent triple), so that no line grows past a few dozen bytes.
inline constexpr size_t kParamPiece = 60;

}  // namespace

// ---- Names ------------------------------------------------------------------

STATUS OCAttachNameParam(int task, const char* name, DWORD length, std::string* out) {
  out->clear();
  const std::string clean = CleanName(name, length);
  std::vector<std::string> pieces;
  bool extended = false;
  std::string charset;
  if (PrintableASCII(clean.data(), length)) {
    std::string piece;
    for (char c : clean) {
      std::string unit = (c == '"' || c == '\\') ? std::string{'\\', c} : std::string(1, c);
      if (piece.size() + unit.size() > kParamPiece) pieces.push_back(std::move(piece)), piece.clear();
      piece += unit;
    }
    pieces.push_back(std::move(piece));
  } else {
    I18nCharsetInfo cs{};
    bool layer = false;
    STATUS err = NameCharset(task, clean.data(), length, &cs, &layer);
    if (err != NOERROR) return err;
    charset = CharsetLabel(cs, layer);
    extended = true;
    // Each piece is whole characters converted on their own: a reader may
    // decode every piece by itself (Python does), so an ISO-2022 piece
    // shifts back before it ends.  The count of characters a piece holds
    // starts from the last piece's.
    std::string piece, more, bytes;
    DWORD count = 1;
    for (DWORD at = 0; at < length;) {
      if (count == 0) count = 1;
      for (;;) {
        if ((err = ConvertName(task, cs, layer, clean.data() + at, CharsFrom(clean, at, count) - at, &bytes)) != NOERROR)
          return err;
        piece = PercentEncoded(bytes);
        if (piece.size() <= kParamPiece || count == 1) break;
        --count;
      }
      while (piece.size() <= kParamPiece && CharsFrom(clean, at, count) < length) {
        const DWORD end = CharsFrom(clean, at, count + 1);
        if ((err = ConvertName(task, cs, layer, clean.data() + at, end - at, &bytes)) != NOERROR) return err;
        more = PercentEncoded(bytes);
        if (more.size() > kParamPiece) break;
        ++count;
        piece.swap(more);
      }
      pieces.push_back(piece);
      at = CharsFrom(clean, at, count);
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) *out += OCRowText(OCR_PARAMSEP);
    *out += "\r\n\tname";
    if (pieces.size() > 1) *out += "*" + std::to_string(i);
    if (extended) {
      *out += "*=";
      if (i == 0) *out += charset + "''";
      *out += pieces[i];
    } else {
      *out += "=\"" + pieces[i] + "\"";
    }
  }
  return NOERROR;
}

STATUS OCAttachNameLine(int task, const char* name, DWORD length, char* out, WORD* outLen, DWORD max) {
  *outLen = 0;
  out[0] = '\0';
  if (max > OC_NAME_LINE_MAX) max = OC_NAME_LINE_MAX;
  const std::string clean = CleanName(name, length);
  if (PrintableASCII(clean.data(), length)) {
    PutLineName(clean.data(), length < max ? length : max, out, outLen);
    return NOERROR;
  }
  // A name too long is cut by whole characters before it is converted, so
  // that the line ends on a whole character (and an ISO-2022 name shifted
  // back).  Every character converts to at least half as many bytes as it
  // has, so the first cut leaves no more than needed.
  std::string charset, bytes;
  DWORD keep = CharsWithin(clean, 2 * max + 3);
  for (;;) {
    const STATUS err = NetName(task, clean.data(), keep, &charset, &bytes);
    if (err != NOERROR) return err;
    if (bytes.size() <= max || keep == 0) break;
    keep = CharsWithin(clean, keep - 1);
  }
  PutLineName(bytes.data(), static_cast<DWORD>(bytes.size() < max ? bytes.size() : max), out, outLen, true);
  return NOERROR;
}

// ---- The attachment table -----------------------------------------------------

DWORD OCFileGetHashValue(const char* name, WORD length) {
  DWORD sum = 0;
  for (WORD i = 0; i < length; ++i) sum += static_cast<DWORD>(static_cast<signed char>(name[i]));
  return sum % OC_ATTACH_BUCKETS;
}

STATUS OCFileLoadNodeToHashTable(int task, OC_ATTACH_ENTRY* entry) {
  OC_ATTACH_TABLE& t = OCContext(task)->m.attach;
  const DWORD b = OCFileGetHashValue(entry->name, entry->nameLen);
  entry->next = t.bucket[b];
  t.bucket[b] = entry;
  return NOERROR;
}

STATUS OCFileLoadBIDToHashTable(int task, BLOCKID item, BLOCKID value, DWORD valueLen) {
  const void* p = OSLockBlock(value);
  if (p == nullptr) return OC_STS_LOCK;
  ZDBFILEINFO info{};
  STATUS err = ZDBFileInfoRead(p, valueLen, &info);
  if (err != NOERROR) {
    OSUnlockBlock(value);
    OC_TRACE(task, err, "ZDBFileInfoRead");
    return OCMsgFail(err);  // a damaged value: this message's fault
  }
  if (!IsAttachmentHost(info.HostType)) {
    OSUnlockBlock(value);
    return NOERROR;
  }
  if (info.FileNameLength == 0) {
    OSUnlockBlock(value);
    OCNDRMessage(task, OC_STS_NONAME);
    return OCMsgFail(OC_STS_NONAME);
  }
  auto* e = static_cast<OC_ATTACH_ENTRY*>(
      OCMemAlloc(task, OC_MT_ATTACH, static_cast<DWORD>(sizeof(OC_ATTACH_ENTRY)) + info.FileNameLength + 1u));
  if (e == nullptr) {
    OSUnlockBlock(value);
    return OC_STS_NOMEM;
  }
  e->item = item;
  e->value = value;
  e->valueLen = valueLen;
  e->name = reinterpret_cast<char*>(e + 1);
  std::memcpy(e->name, info.FileName, info.FileNameLength);
  e->name[info.FileNameLength] = '\0';
  e->nameLen = info.FileNameLength;
  OSUnlockBlock(value);
  return OCFileLoadNodeToHashTable(task, e);
}

STATUS OCFileCreateAttachmentHashTable(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  m.attach = OC_ATTACH_TABLE{};
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD len = 0;
  STATUS err = ZDBItemInfo(m.note, MAIL_FILE_ITEM, MAIL_FILE_ITEM_LEN, &item, &type, &value, &len);
  while (err == NOERROR) {
    if (type == TYPE_OBJECT) {
      if ((err = OCFileLoadBIDToHashTable(task, item, value, len)) != NOERROR) return err;
      ++m.attach.items;
    }
    err = ZDBItemInfoNext(m.note, item, MAIL_FILE_ITEM, MAIL_FILE_ITEM_LEN, &item, &type, &value, &len);
  }
  if (err == ERR_ZDB_ITEM_NOT_FOUND) return NOERROR;
  OC_TRACE(task, err, "ZDBItemInfo");
  return ERR(err);
}

STATUS OCFileGetFileDescFromHashTable(int task, const char* name, WORD length, BOOL unreferred,
                                      OC_ATTACH_ENTRY** entry) {
  *entry = nullptr;
  if (name == nullptr) return OC_STS_NOATTACH;
  const OC_ATTACH_TABLE& t = OCContext(task)->m.attach;
  for (OC_ATTACH_ENTRY* e = t.bucket[OCFileGetHashValue(name, length)]; e != nullptr; e = e->next) {
    if (!OCBuffComp(e->name, e->nameLen, name, length)) continue;
    if (unreferred && e->referred) continue;
    *entry = e;
    return NOERROR;
  }
  return OC_STS_NOATTACH;
}

STATUS OCFileDestroyAttachmentHashTable(int task) {
  OC_ATTACH_TABLE& t = OCContext(task)->m.attach;
  STATUS first = NOERROR;
  for (OC_ATTACH_ENTRY*& head : t.bucket) {
    while (head != nullptr) {
      OC_ATTACH_ENTRY* next = head->next;
      const STATUS err = OCMemFree(task, head);
      if (first == NOERROR) first = err;
      head = next;
    }
  }
  t.items = t.referred = 0;
  return ERR(first);
}

STATUS OCTerminateAttachmentHandling(int task) { return OCFileDestroyAttachmentHashTable(task); }

// ---- One attachment ----------------------------------------------------------

namespace {

// Set when a state fails, so that End only cleans up.
bool g_fileBroken = false;

STATUS Broken(STATUS s) {
  if (s != NOERROR) g_fileBroken = true;
  return s;
}

STATUS AppendText(int task, OC_UNIQUE_MSG* c, std::string_view s) {
  return s.empty() ? NOERROR : OCWQOutbAppendSMTPBody(task, c, s.data(), static_cast<DWORD>(s.size()));
}

// The header lines of an attached file: Content-type (the given text),
// the transfer encoding, the description of a known file.  `own`: the
// part labels its container, so no boundary and no part header of its own.
STATUS WriteFileHeader(int task, OC_UNIQUE_MSG* c, const OC_BODY_PART* node, bool own, const std::string& type) {
  OC_CONTEXT* oc = OCContext(task);
  const OC_FILE_STATE& fs = oc->file;
  STATUS err = NOERROR;
  if (own) {
    err = AppendText(task, c, OCRowText(OCR_CONTENTTYPE));
    if (err == NOERROR) err = AppendText(task, c, type);
    if (err == NOERROR) err = AppendText(task, c, OCRowText(OCR_CRLF));
    const WORD row = OCEncodingRow(node->encoding);
    if (err == NOERROR && row != 0) err = OCWriteIndexedStrings(task, c, OCR_CTE, row, OCR_CRLF, 0);
  } else {
    const DWORD level = oc->m.curRender ? oc->m.curRender->level : 0;
    err = OCWriteBasicBodyPartHeader(task, c, node, level, type.data(), static_cast<DWORD>(type.size()));
  }
  if (err == NOERROR && fs.known && fs.fileId.description[0] != '\0') {
    char desc[sizeof fs.fileId.description + 1] = {};
    WORD n = 0;
    PutLineName(fs.fileId.description, static_cast<DWORD>(strnlen(fs.fileId.description, sizeof fs.fileId.description)),
                desc, &n);
    err = AppendText(task, c, OCRowText(OCR_CONTENTDESC));
    if (err == NOERROR) err = AppendText(task, c, std::string_view(desc, n));
    if (err == NOERROR) err = AppendText(task, c, OCRowText(OCR_CRLF));
  }
  if (err == NOERROR) err = AppendText(task, c, OCRowText(OCR_CRLF));
  return err;
}

STATUS OCConvertFileBegin(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  OC_FILE_STATE& fs = oc->file;
  const OC_BODY_PART* node = oc->m.curPart;
  fs.uu.first = 1;
  fs.uu.pendingCount = 0;
  if (oc->sw.mime == 1) {
    DWORD known = 0;
    STATUS err = OCMTSMapFileId(task, fs.source ? fs.source : fs.tempName, &known);
    if (err != NOERROR) return Broken(err);
    fs.known = known;
    std::string type;
    if (known) {
      char t[sizeof fs.fileId.type + sizeof fs.fileId.subtype + 2] = {};
      WORD n = 0;
      PutLineName(fs.fileId.type, static_cast<DWORD>(strnlen(fs.fileId.type, sizeof fs.fileId.type)), t, &n);
      type.assign(t, n);
      type += OCRowText(OCR_SLASH);
      PutLineName(fs.fileId.subtype, static_cast<DWORD>(strnlen(fs.fileId.subtype, sizeof fs.fileId.subtype)), t, &n);
      type.append(t, n);
    } else {
      type = std::string(OCRowText(OCR_APPLICATION)) + std::string(OCRowText(OCR_OCTETSTREAM));
    }
    std::string param;
    if ((err = OCAttachNameParam(task, fs.hdrName, fs.hdrNameLen, &param)) != NOERROR) return Broken(err);
    type += OCRowText(OCR_PARAMSEP);
    type += param;
    const bool own = node != nullptr && node->selfLabelled;
    for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr; c = c->next)
      if ((err = WriteFileHeader(task, c, node, own, type)) != NOERROR) return Broken(err);
    return NOERROR;
  }
  char line[OC_NAME_LINE_MAX + 1];
  WORD n = 0;
  STATUS err = OCAttachNameLine(task, fs.hdrName, fs.hdrNameLen, line, &n, OC_NAME_LINE_MAX);
  if (err != NOERROR) return Broken(err);
  for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr && err == NOERROR; c = c->next) {
    err = AppendText(task, c, OCRowText(OCR_UUINTRO));
    if (err == NOERROR) err = AppendText(task, c, std::string_view(line, n));
    if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_UUFOLLOWS, OCR_CRLF, OCR_CRLF, 0);
  }
  return Broken(err);
}

STATUS OCConvertFileRead(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  OC_FILE_STATE& fs = oc->file;
  OC_CONV_BUFF& b = oc->buf[1];
  const size_t got = std::fread(fs.chunk, 1, oc->m.chunkLimit, fs.file);
  b.base = fs.chunk;
  b.length = static_cast<DWORD>(got);
  b.cur = b.base + got;
  oc->source = 2;
  fs.offset += static_cast<DWORD>(got);
  // The file ended (or failed) before its size was read: the part would
  // go out cut short.
  if (got < oc->m.chunkLimit && fs.offset < fs.size) {
    OC_TRACE(task, OC_STS_SHORTREAD, "fread");
    return Broken(OCMsgFail(OC_STS_SHORTREAD));
  }
  return NOERROR;
}

STATUS Encode(int task, const void* src, DWORD length, int kind, DWORD* written) {
  OC_CONTEXT* oc = OCContext(task);
  OC_CONV_BUFF* dst = OCGetCurDestConversionBuff(task);
  OCClearOneConversionBuff(task, dst->id);
  STATUS err = NOERROR;
  DWORD room = OC_ENC_ROOM_FILE;
  switch (oc->m.curPart ? oc->m.curPart->encoding : oc->sw.encoding) {
    case OC_ENC_BASE64: err = OCEncBase64(src, length, dst->base, &room, kind); break;
    case OC_ENC_QP: err = OCEncQP(src, length, dst->base, &room, kind | OC_ENC_BINARY); break;
    case OC_ENC_UU: {
      DWORD first = 0;
      room = 0;
      // An empty file still gets its begin line.
      if (kind == OC_ENC_FINAL && oc->file.uu.first) err = OCEncUU(&oc->file.uu, nullptr, 0, dst->base, &first, OC_ENC_FIRST);
      if (err == NOERROR) err = OCEncUU(&oc->file.uu, src, length, dst->base + first, &room, kind);
      room += first;
      break;
    }
    default: *written = 0; return NOERROR;
  }
  if (err != NOERROR) return OCMsgFail(err);
  dst->length = room;
  dst->cur = dst->base + room;
  oc->source = dst->id;
  *written = room;
  return NOERROR;
}

STATUS OCConvertFileEncode(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  const OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
  if (src->length == 0) return NOERROR;
  DWORD n = 0;
  const STATUS err = Encode(task, src->base, src->length, oc->file.uu.first ? OC_ENC_FIRST : OC_ENC_CONTINUE, &n);
  if (err != NOERROR) return Broken(err);
  oc->file.uu.first = 0;
  return NOERROR;
}

STATUS OCConvertFileWrite(int task, int* again) {
  OC_CONTEXT* oc = OCContext(task);
  const OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
  const DWORD written = src->length;
  const STATUS err = written ? OCAppendBodyToAll(task, src->base, written) : NOERROR;
  if (err != NOERROR) return Broken(err);
  if (written >= 2) oc->file.endsWithCRLF = src->base[written - 2] == '\r' && src->base[written - 1] == '\n';
  *again = (oc->file.offset < oc->file.size || oc->buf[1].length != 0) ? 1 : 0;
  return NOERROR;
}

STATUS OCConvertFileEnd(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  OC_FILE_STATE& fs = oc->file;
  STATUS err = NOERROR;
  if (!g_fileBroken) {
    const WORD enc = oc->m.curPart ? oc->m.curPart->encoding : oc->sw.encoding;
    DWORD n = 0;
    // base64 and quoted-printable: an encoder never started starts and ends at once.
    const int kind = (enc != OC_ENC_UU && fs.uu.first) ? (OC_ENC_FIRST | OC_ENC_FINAL) : OC_ENC_FINAL;
    err = Encode(task, nullptr, 0, kind, &n);
    const OC_CONV_BUFF* src = OCGetCurSourceConversionBuff(task);
    if (err == NOERROR && n) err = OCAppendBodyToAll(task, src->base, n);
    if (n >= 2) fs.endsWithCRLF = src->base[n - 2] == '\r' && src->base[n - 1] == '\n';
    // The only part of a message ends the message: a line break after the
    // encoder's last line would be data to a quoted-printable reader.
    const bool own = oc->m.curPart != nullptr && oc->m.curPart->selfLabelled;
    if (err == NOERROR && (!own || (!fs.endsWithCRLF && fs.offset + n > 0))) {
      const std::string_view crlf = OCRowText(OCR_CRLF);
      err = OCAppendBodyToAll(task, crlf.data(), static_cast<DWORD>(crlf.size()));
    }
  }
  const bool closed = fs.file == nullptr || std::fclose(fs.file) == 0;
  fs.file = nullptr;
  const STATUS removed = OCTempFileRemove(task, fs.tempName);
  if (err == NOERROR && (!closed || removed != NOERROR)) err = OC_STS_TEMPFILE;
  return err;
}

// The first row of the machine that runs: a part's own (OCRunFileMachine),
// else the attachment's header.
STATUS (*g_begin)(int task, int* again) = nullptr;

STATUS OCConvertPartBegin(int task, int* again) {
  return Broken(g_begin ? g_begin(task, again) : OCConvertFileBegin(task, again));
}

constexpr StateEntry fileStateTable[] = {
    {7, OCConvertPartBegin}, {10, OCConvertFileRead}, {8, OCConvertFileEncode},
    {11, OCConvertFileWrite}, {12, OCConvertFileEnd}, {CH_STATE_TABLE_END, nullptr},
};

DWORD OCFileStateTrans(int, const StateDesc*, DWORD current, DWORD) { return current + 1; }

constexpr StateDesc kFileMachine{0, 1, 3, 4, OCFileStateTrans, fileStateTable};

// Undoes what OCConvertFileItem set up when the machine does not run.
void DropFileState(int task) {
  OC_FILE_STATE& fs = OCContext(task)->file;
  if (fs.file != nullptr) std::fclose(fs.file);
  fs.file = nullptr;
  OCTempFileRemove(task, fs.tempName);
  if (fs.chunk != nullptr) OCMemFree(task, fs.chunk);
  fs.chunk = nullptr;
}

}  // namespace

STATUS OCConvertFileItem(int task, OC_ATTACH_ENTRY* entry, const char* displayName) {
  OC_CONTEXT* oc = OCContext(task);
  OC_FILE_STATE& fs = oc->file;
  OCClearConversionBuffs(task);
  oc->source = 2;
  fs = OC_FILE_STATE{};
  g_fileBroken = false;
  const void* p = OSLockBlock(entry->value);
  if (p == nullptr) return OC_STS_LOCK;
  ZDBFILEINFO info{};
  STATUS err = ZDBFileInfoRead(p, entry->valueLen, &info);
  OSUnlockBlock(entry->value);
  if (err != NOERROR) return OCMsgFail(err);
  fs.hostType = info.HostType;
  fs.entry = entry;
  if (displayName != nullptr && displayName[0] != '\0') {
    fs.hdrName = displayName;
    fs.hdrNameLen = static_cast<WORD>(strnlen(displayName, 0xFFFF));
  } else {
    fs.hdrName = entry->name;
    fs.hdrNameLen = entry->nameLen;
  }
  // The begin line names the item's own file.
  WORD uuLen = 0;
  if ((err = OCAttachNameLine(task, entry->name, entry->nameLen, fs.uuName, &uuLen, OC_NAME_LINE_MAX)) != NOERROR)
    return err;
  fs.uu.name = fs.uuName;
  fs.uu.nameLen = uuLen;

  if ((err = OCTempFileCreate(task, fs.tempName, sizeof fs.tempName)) != NOERROR) return err;
  if (fs.hostType == HOST_MAC) {
    // The MacBinary header names the file as the part does, in its network charset.
    char macName[OC_NAME_LINE_MAX + 1];
    WORD macLen = 0;
    err = OCAttachNameLine(task, fs.hdrName, fs.hdrNameLen, macName, &macLen, OC_MAC_NAME_MAX);
    if (err == NOERROR) err = OCExtractMacFile(task, oc->m.note, entry->item, macName, fs.tempName);
    if (err != NOERROR) OC_TRACE(task, err, "OCExtractMacFile");
  } else {
    err = ZDBNoteExtractFile(oc->m.note, entry->item, fs.tempName, nullptr);
    if (err != NOERROR) OC_TRACE(task, err, "ZDBNoteExtractFile");
  }
  if (err == NOERROR) err = OCFileOpen(task, fs.tempName, "rb", &fs.file);
  long size = -1;
  if (err == NOERROR && std::fseek(fs.file, 0, SEEK_END) == 0) size = std::ftell(fs.file);
  if (err == NOERROR && (size < 0 || size > 0x7FFFFFFFL || std::fseek(fs.file, 0, SEEK_SET) != 0)) err = OC_STS_TEMPFILE;
  if (err != NOERROR) {
    DropFileState(task);
    return (err == OC_STS_QUIT || OCIsMsgFail(err)) ? err : OCMsgFail(err);
  }
  fs.size = static_cast<DWORD>(size);
  return OCRunFileMachine(task);
}

STATUS OCRunFileMachine(int task, STATUS (*begin)(int task, int* again)) {
  OC_CONTEXT* oc = OCContext(task);
  OC_FILE_STATE& fs = oc->file;
  g_fileBroken = false;
  g_begin = begin;
  fs.chunk = static_cast<BYTE*>(OCMemAlloc(task, OC_MT_ATTACH, oc->m.chunkLimit));
  STATUS err = fs.chunk == nullptr ? OC_STS_NOMEM : CHMsgState(task, &kFileMachine);
  g_begin = nullptr;
  DropFileState(task);
  oc->buf[1] = OC_CONV_BUFF{2, nullptr, nullptr, 0};
  return err;
}

STATUS OCConvertFileBodyPart(int task, OC_BODY_PART* node, const char* displayName) {
  OC_ATTACH_ENTRY* entry = node->attach;
  if (entry == nullptr) {
    const BPDesc* d = node->entry ? node->entry->desc : nullptr;
    const char* name = d ? d->fileName : nullptr;
    const STATUS err = OCFileGetFileDescFromHashTable(task, name, name ? static_cast<WORD>(strnlen(name, 0xFFFF)) : 0,
                                                       FALSE_, &entry);
    if (err != NOERROR) return err;
  }
  return OCConvertFileItem(task, entry, displayName);
}
