// Header conversion: the Tavorn mail items of a message become the RFC 822
// header lines of every copy, through a table of header descriptions and
// their converters; plus the lines each copy gets for itself (Received,
// Bcc, Message-ID) and the RFC 822 date.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "rfc822date.h"
#include "timedate.h"
#include "zdbitem.h"
#include "zdblist.h"

namespace {

// Address kinds of a header.
inline constexpr WORD kPlain = 0;
inline constexpr WORD kOriginator = 1;
inline constexpr WORD kRecipients = 2;

// The Row fields index the string table behind OCRowText and OCRowCStr; in OCConvertTextHeader a
// delimiterRow or terminatorRow of 0 appends nothing. buffer counts from 1, since the buffer
// functions subtract 1 from it.
struct OC_HEADER_IO_BLOCK {
  DWORD required;
  DWORD skipNDR;
  DWORD reserved;
  WORD kind;
  WORD itemRow;
  WORD headerRow;
  WORD delimiterRow;
  WORD terminatorRow;
  WORD buffer;
};

using Converter = STATUS (*)(int, const OC_HEADER_IO_BLOCK*);

STATUS OCConvertTextHeader(int task, const OC_HEADER_IO_BLOCK* io);
STATUS OCConvertFromItemHeader(int task, const OC_HEADER_IO_BLOCK* io);
STATUS OCConvertReturnReceiptHeader(int task, const OC_HEADER_IO_BLOCK* io);
STATUS OCConvertDateHeader(int task, const OC_HEADER_IO_BLOCK* io);
// Keeps a row in the table for a header that is not written; its item is not even looked up.
STATUS OCConvertNothing(int, const OC_HEADER_IO_BLOCK*) { return NOERROR; }

constexpr OC_HEADER_IO_BLOCK FromDomainIOBlock{0, 0, 0, kPlain, OCR_ITEM_FROMDOMAIN, OCR_XFROMDOMAIN, 0, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK DeliveryReportIOBlock{0, 1, 0, kPlain, OCR_ITEM_DELIVERYREPORT, OCR_XDELIVERYREPORT, 0, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK DeliveryPriorityIOBlock{0, 1, 0, kPlain, OCR_ITEM_DELIVERYPRIORITY, OCR_XDELIVERYPRIORITY, 0, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK ReturnReceiptIOBlock{0, 1, 0, kPlain, OCR_ITEM_RETURNRECEIPT, OCR_RETURNRECEIPT, 0, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK FromIOBlock{1, 0, 0, kOriginator, OCR_ITEM_FROM, OCR_FROM, 0, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK ReplyToIOBlock{0, 1, 0, kOriginator, OCR_ITEM_REPLYTO, OCR_REPLYTO, 0, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK ToIOBlock{0, 0, 0, kRecipients, OCR_ITEM_SENDTO, OCR_TO, OCR_LISTDELIM, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK CCIOBlock{0, 1, 0, kRecipients, OCR_ITEM_COPYTO, OCR_CC, OCR_LISTDELIM, OCR_CRLF, 1};
constexpr OC_HEADER_IO_BLOCK DateIOBlock{0, 0, 0, kPlain, OCR_ITEM_POSTEDDATE, OCR_DATE, 0, OCR_CRLF, 3};
constexpr OC_HEADER_IO_BLOCK SubjectIOBlock{0, 0, 0, kPlain, OCR_ITEM_SUBJECT, OCR_SUBJECT, 0, OCR_CRLF, 3};
// Not in the table below, because its value differs per copy: OCConvertHeaders hands it to
// OCConvertBCCHeader inside the copy loop.
constexpr OC_HEADER_IO_BLOCK BCCIOBlock{0, 0, 0, kRecipients, OCR_ITEM_BLINDCOPYTO, OCR_BCC, 0, OCR_CRLF, 2};

struct VectorRow {
  const OC_HEADER_IO_BLOCK* io;
  Converter convert;
};
// Converters append as they run, so row order is line order within a buffer: From stands before To
// in buffer 1, Date before Subject in buffer 3.
constexpr VectorRow headerConvertVectorTable[] = {
    {&FromDomainIOBlock, OCConvertTextHeader},
    {&DeliveryReportIOBlock, OCConvertNothing},
    {&DeliveryPriorityIOBlock, OCConvertNothing},
    {&ReturnReceiptIOBlock, OCConvertReturnReceiptHeader},
    {&FromIOBlock, OCConvertFromItemHeader},
    {&ReplyToIOBlock, OCConvertFromItemHeader},
    {&ToIOBlock, OCConvertTextHeader},
    {&CCIOBlock, OCConvertTextHeader},
    {&DateIOBlock, OCConvertDateHeader},
    {&SubjectIOBlock, OCConvertTextHeader},
};

STATUS AppendRow(int task, WORD buffer, WORD row) {
  const std::string_view t = OCRowText(row);
  return t.empty() ? NOERROR : OCAppendHeaderBuff(task, buffer, t.data(), static_cast<DWORD>(t.size()));
}

// Absent or empty item: a failure of the message when the header is required.
STATUS Absent(const OC_HEADER_IO_BLOCK* io) { return io->required ? OCMsgFail(OC_STS_REQUIRED) : NOERROR; }

// One entry of a header's item: rewritten when it is an address, through
// the i18n layer unless that is off for headers, into the header's buffer.
// An entry "phrase <address>" whose phrase is not ASCII: the phrase and
// the address apart (the address services take ASCII addresses only).
bool SplitEightBitPhrase(std::string_view entry, std::string_view* phrase, std::string_view* address) {
  while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
  const size_t lt = OCLastASCII(entry.data(), static_cast<DWORD>(entry.size()), '<');
  // At least one character must stand between the brackets: "<a>" has lt 0 and size 3 and passes
  // this test, giving the 1 character at position 1 as address; "<>" has size 2 and is refused.
  if (lt == std::string_view::npos || entry.size() < lt + 3 || entry.back() != '>') return false;
  *phrase = entry.substr(0, lt);
  *address = entry.substr(lt + 1, entry.size() - lt - 2);
  // Both outputs are already set when this yields false, so the caller must go by the result. The
  // phrase keeps the blank before the bracket, which lets AppendEntry rejoin it without adding
  // one.
  return OCBeyondASCII(phrase->data(), static_cast<DWORD>(phrase->size()));
}

// `first`: the entry starts the header's line (else it follows a list
// delimiter, on a continuation line).
STATUS AppendEntry(int task, const OC_HEADER_IO_BLOCK* io, const char* text, WORD len, bool first = true) {
  char address[AS_BUFSIZE];
  WORD alen = 0;
  STATUS err = NOERROR;
  std::string phrased;
  std::string_view phrase, inner;
  // The two views point into the caller's text, so the callers keep the list locked across this
  // call. Plain text is not split, even if it happens to end in a bracketed part.
  const bool split = io->kind != kPlain && SplitEightBitPhrase(std::string_view(text, len), &phrase, &inner);
  if (split) {
    text = inner.data();
    len = static_cast<WORD>(inner.size());
  }
  if (io->kind == kOriginator) {
    if ((err = OCFixupOriginatorHeaderAddress(task, text, len, address, &alen)) != NOERROR) return err;
    text = address;
    len = alen;
  } else if (io->kind == kRecipients) {
    if ((err = OCFixupNonResponsibleAddress(task, text, len, address, &alen)) != NOERROR) return err;
    text = address;
    len = alen;
  }
  // If the rewritten text already contains a bracket, wrapping it again would nest the brackets,
  // so it is then used as it came, without the phrase.
  if (split && std::memchr(text, '<', len) == nullptr) {
    // The sender's own display name goes back in front of the rewritten address.
    phrased = std::string(phrase) + "<" + std::string(text, len) + ">";
    text = phrased.c_str();
    len = static_cast<WORD>(phrased.size());
  }
  const DWORD column = first ? static_cast<DWORD>(OCRowText(io->headerRow).size()) : OC_CONTINUATION_COLUMN;
  if (io->kind != kPlain) {
    std::string entry(text, len);
    char* named = nullptr;
    if ((err = OCEncodeDisplayName(task, entry.c_str(), column, &named)) != NOERROR) return err;
    // A null result without an error leaves the entry to the ordinary path below. Otherwise the
    // string is owned here and is freed whether or not the append succeeded.
    if (named != nullptr) {
      // Encoded words, folds and an ASCII address: nothing left to clean.
      err = OCAppendHeaderBuff(task, io->buffer, named, static_cast<DWORD>(std::strlen(named)));
      std::free(named);
      return err;
    }
  }
  if (mtaIsi18nDisabledHdr(task)) return OCAppendRawHeaderValue(task, io->buffer, text, len, column);
  char* out = nullptr;
  err = OCHeaderThroughLayer(task, text, len, column, io->kind == kPlain ? 1 : 0, &out);
  if (err != NOERROR) return err;
  err = OCAppendHeaderBuff(task, io->buffer, out, static_cast<DWORD>(std::strlen(out)));
  std::free(out);
  return err;
}

STATUS OCConvertTextHeader(int task, const OC_HEADER_IO_BLOCK* io) {
  OC_MSG_STATE& m = OCContext(task)->m;
  if (io->skipNDR && m.tavornNDR) return NOERROR;
  BLOCKID value{};
  // In this case the To line takes its entries from recipValue instead of the note's item; the
  // lock and the loop below treat both sources alike.
  if (m.tavornNDR && io->itemRow == OCR_ITEM_SENDTO && m.originatorUsed) {
    value = m.recipValue;
  } else {
    WORD type = 0;
    const STATUS err = ZDBItemInfo(m.note, OCRowCStr(io->itemRow), 0xFFFF, nullptr, &type, &value, nullptr);
    if (err == ERR_ZDB_ITEM_NOT_FOUND) return Absent(io);
    if (err != NOERROR) {
      OC_TRACE(task, err, "ZDBItemInfo");
      return err;
    }
    if (type != TYPE_TEXT_LIST) return OCMsgFail(OC_STS_NOTLIST);
  }
  const void* list = OSLockBlock(value);
  if (list == nullptr) return OC_STS_LOCK;
  const WORD n = ListGetNumEntries(list, TRUE_);
  char* text = nullptr;
  WORD len = 0;
  // A single empty entry counts as no item: without this test a blank subject would yield a header
  // name with nothing behind it.
  if (n == 1 && ListGetText(list, TRUE_, 0, &text, &len) == NOERROR && len == 0) {
    OSUnlockBlock(value);
    return Absent(io);
  }
  STATUS err = AppendRow(task, io->buffer, io->headerRow);
  // Follows the output rather than the index, because empty entries are skipped: for "", "a", "b"
  // the entry a starts the line and one delimiter precedes b.
  bool wrote = false;
  for (WORD i = 0; i < n && err == NOERROR; ++i) {
    if ((err = ListGetText(list, TRUE_, i, &text, &len)) != NOERROR) {
      OC_TRACE(task, err, "ListGetText");
      err = OCMsgFail(err);  // a damaged value: this message's fault
      break;
    }
    if (len == 0) continue;
    // The delimiter goes before every entry written after the first.
    if (wrote && io->delimiterRow) err = AppendRow(task, io->buffer, io->delimiterRow);
    if (err == NOERROR) err = AppendEntry(task, io, text, len, !wrote);
    wrote = true;
  }
  // text points into the locked list, so the unlock waits for the end of the loop; entries that
  // fail leave the loop and pass here too.
  OSUnlockBlock(value);
  if (err == NOERROR && io->terminatorRow) err = AppendRow(task, io->buffer, io->terminatorRow);
  return err;
}

// For a tavornNDR message the note's item is not read: the value is the postmaster row followed by
// the configured host domain.
STATUS OCConvertFromItemHeader(int task, const OC_HEADER_IO_BLOCK* io) {
  OC_CONTEXT* oc = OCContext(task);
  if (!oc->m.tavornNDR) return OCConvertTextHeader(task, io);
  STATUS err = AppendRow(task, io->buffer, io->headerRow);
  if (err == NOERROR) err = AppendRow(task, io->buffer, OCR_POSTMASTER);
  if (err == NOERROR)
    err = OCAppendRawHeaderValue(task, io->buffer, oc->cfg.SMTPFullHostDomain,
                                 static_cast<DWORD>(std::strlen(oc->cfg.SMTPFullHostDomain)), 0);
  if (err == NOERROR) err = AppendRow(task, io->buffer, io->terminatorRow);
  return err;
}

// The item is only a switch: its first entry must be exactly "1", and the value written is
// envFrom, not text from the item. A missing item, another type or another text leaves the header
// out without an error.
STATUS OCConvertReturnReceiptHeader(int task, const OC_HEADER_IO_BLOCK* io) {
  OC_CONTEXT* oc = OCContext(task);
  const char* item = OCRowCStr(io->itemRow);
  if (!OCNoteItemPresent(task, item)) return NOERROR;
  WORD type = 0;
  BLOCKID value{};
  STATUS err = ZDBItemInfo(oc->m.note, item, 0xFFFF, nullptr, &type, &value, nullptr);
  if (err != NOERROR) return OCMsgFail(err);
  if (type != TYPE_TEXT_LIST) return NOERROR;
  const void* list = OSLockBlock(value);
  if (list == nullptr) return OC_STS_LOCK;
  char* text = nullptr;
  WORD len = 0;
  // The order of the tests matters: entry 0 is fetched only if the list has one, and text is read
  // only once len is known to be 1.
  const bool yes = ListGetNumEntries(list, TRUE_) >= 1 && ListGetText(list, TRUE_, 0, &text, &len) == NOERROR &&
                   len == 1 && text[0] == '1';
  OSUnlockBlock(value);
  if (!yes) return NOERROR;
  err = AppendRow(task, io->buffer, io->headerRow);
  if (err == NOERROR) err = OCAppendRawHeaderValue(task, io->buffer, oc->m.envFrom, oc->m.envFromLen, 0);
  if (err == NOERROR) err = AppendRow(task, io->buffer, io->terminatorRow);
  return err;
}

STATUS OCConvertDateHeader(int task, const OC_HEADER_IO_BLOCK* io) {
  TIMEDATE td{};
  // Without a posted date the current time stands in, so the line can still be written.
  if (!ZDBItemGetTime(OCContext(task)->m.note, OCRowCStr(io->itemRow), &td)) OSCurrentTIMEDATE(&td);
  char date[UTC_RFC_TEXT_SIZE];
  // A posted date that cannot be written fails this message only.
  STATUS err = OCConvertTIMEDATEtoRFCStr(task, &td, date);
  if (err != NOERROR) return OCMsgFail(err);
  err = AppendRow(task, io->buffer, io->headerRow);
  if (err == NOERROR) err = OCAppendHeaderBuff(task, io->buffer, date, static_cast<DWORD>(std::strlen(date)));
  if (err == NOERROR) err = AppendRow(task, io->buffer, io->terminatorRow);
  return err;
}

// "Bcc: " and the copy's BlindCopyTo entry, its display name carried as
// To and Cc carry theirs.
STATUS OCConvertBCCHeader(int task, WORD index, const OC_HEADER_IO_BLOCK* io) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const void* list = OSLockBlock(m.bccValue);
  if (list == nullptr) return OC_STS_LOCK;
  char* text = nullptr;
  WORD len = 0;
  // Only this copy's own entry is read, so the other blind recipients are not named in it.
  STATUS err = ListGetText(list, TRUE_, index, &text, &len);
  if (err != NOERROR) err = OCMsgFail(err);
  if (err == NOERROR) err = AppendRow(task, io->buffer, io->headerRow);
  if (err == NOERROR) err = AppendEntry(task, io, text, len);
  OSUnlockBlock(m.bccValue);
  if (err == NOERROR) err = AppendRow(task, io->buffer, io->terminatorRow);
  return err;
}

}  // namespace

// Converts the note's items once and reuses the result for the copies: buffers 1 and 3 stay
// unchanged through the copy loop while buffer 2 is refilled. Because the buffers are written in
// the order 1, 2, 3, Bcc and Message-ID land after the address headers and before Date. The msgID
// of each copy must be set beforehand.
STATUS OCConvertHeaders(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = OCAllocHeaderBuff(task);
  if (err != NOERROR) return OC_STS_NOMEM;
  for (const VectorRow& row : headerConvertVectorTable) {
    if ((err = row.convert(task, row.io)) != NOERROR) {
      OC_TRACE(task, err, "headerConvertVectorTable");
      OCFreeHeaderBuffs(task);
      return err;
    }
  }
  // Has to follow the table loop: buffer 3 is written last, and the end of the block must come
  // after Date and Subject.
  if (oc->sw.mime == 0 && (err = AppendRow(task, 3, OCR_HDREND)) != NOERROR) {
    OCFreeHeaderBuffs(task);
    return err;
  }
  OC_UNIQUE_MSG* c = nullptr;
  // TRUE_ starts the scan and FALSE_ continues it. A failure stops the loop, but copies handled
  // before it already have their headers.
  for (int more = OCScanUniqueMsgList(task, TRUE_, &c); more && err == NOERROR;
       more = OCScanUniqueMsgList(task, FALSE_, &c)) {
    if (c->blind) err = OCConvertBCCHeader(task, c->bccIndex, &BCCIOBlock);
    if (err == NOERROR) err = AppendRow(task, 2, OCR_MSGID);
    if (err == NOERROR) err = OCAppendHeaderBuff(task, 2, c->msgID, static_cast<DWORD>(std::strlen(c->msgID)));
    if (err == NOERROR) err = AppendRow(task, 2, OCR_GT);
    if (err == NOERROR) err = AppendRow(task, 2, OCR_CRLF);
    if (err == NOERROR) err = OCWriteHeaderBuffsToUMsg(task, c);
    // Without this the next copy would also carry this copy's Bcc and Message-ID lines. The memory
    // is kept for refilling.
    OCClearHeaderBuff(task, 2);
  }
  const STATUS fe = OCFreeHeaderBuffs(task);
  return err != NOERROR ? err : fe;
}

// The index is written in hexadecimal with at least two digits: 10 gives key.0A@host and 256 gives
// key.100@host. Under one key, copies with different indexes thus get different ids.
STATUS OCGen822MsgIDNumericComponent(int task, OC_UNIQUE_MSG* copy) {
  OC_CONTEXT* oc = OCContext(task);
  std::snprintf(copy->msgID, sizeof copy->msgID, "%s.%02lX@%s", oc->m.key, static_cast<unsigned long>(copy->index),
                oc->cfg.SMTPFullHostDomain);
  return NOERROR;
}

STATUS OCConvertTIMEDATEtoRFCStr(int /*task*/, const TIMEDATE* td, char* text) {
  return TIMEDATE2rfc(td, text) == 0 ? NOERROR : OC_STS_DATE;
}

// Appends its line straight to the copy, bypassing the header buffers, so its position among the
// headers depends on whether it is called before or after OCConvertHeaders.
STATUS OCAppendReceivedHeader(int task, OC_UNIQUE_MSG* copy) {
  OC_CONTEXT* oc = OCContext(task);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char date[UTC_RFC_TEXT_SIZE];
  // Not wrapped in OCMsgFail as in OCConvertDateHeader: the time comes from the clock, not from
  // the message.
  if (OCConvertTIMEDATEtoRFCStr(task, &now, date) != NOERROR) return OC_STS_DATE;
  std::string line(OCRowText(OCR_RECEIVED));
  line += oc->cfg.SMTPFullHostDomain;
  line.append(oc->product, oc->productLen);
  line += OCRowText(OCR_BLANK);
  line += OCRowText(OCR_ID);
  // A null pointer must not be added to a std::string, so a copy without a wqID gets an empty id.
  line += copy->wqID ? copy->wqID : "";
  line += OCRowText(OCR_BLANK);
  line += OCRowText(OCR_SEMI);
  line += date;
  line += OCRowText(OCR_CRLF);
  return OCWQOutbAppendSMTPBodyHeader(task, copy, line.data(), static_cast<DWORD>(line.size()));
}
