// Header conversion: the header block of the queued message line by line
// through the sorted header table aHdrs (a header longer than the line
// buffer joined from its pieces first), each header's converter storing its value in
// MsgState (originators, recipient lists, dates, subject, message id,
// Received count, return-receipt request, MIME information), and the
// BlindCopyTo entries of envelope recipients no header names.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asconfig.h"
#include "asinbound.h"
#include "chhelpers.h"
#include "ic.h"
#include "mailitems.h"
#include "mta_ctx.h"
#include "mta_util.h"
#include "strtable.h"
#include "timedate.h"
#include "zdbitem.h"

namespace {

// Turns the header lines that ICReadLine delivers into values of MsgState. ICGetHeaders drives it:
// ICGetHeaderLines reads up to the blank line, ICProcessHeader finds the table row and joins a
// long header, and ICCnvHdr calls the row's converter and logs its failure. The address converters
// parse, reduce and store through a few shared helpers that the small table functions set up with
// flags. ICGetBCCForEnv must run after the last header line, because it compares the envelope with
// the finished recipient lists.
MsgState& MS(int task) { return ICState(task)->ms; }

// Null when conversion is switched off for the task; the callers then keep the header text as it
// came.
MTAi18nHandle* I18n(int task) {
  if (mtaIsi18nDisabled(task)) return nullptr;
  return reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task));
}

void LogBadAddress(int task, const char* text) {
  SMLSQuickLog(IC_EV, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(task), NOERROR, TXT_ADDRESS_DOES_NOT_PARSE,
               text ? text : "");
}

// The delivery name of a header address, or the address itself.
void ICRouteHdrRecip(int task, const char* address, char* name) {
  // The name is emptied first, so that a name still empty after the routing call means there is no
  // delivery name and the address is copied instead.
  name[0] = '\0';
  ASRouteSMTPInbNonResponsible(ICState(task)->hRouting, address, name);
  // strncpy writes no end mark when the address fills the whole length, so the caller's buffer
  // must be zeroed beforehand, as ICCnvRecips does.
  if (!name[0]) std::strncpy(name, address, AS_OUTTEXT_SIZE - 1);
}

// Takes the parsed addresses one at a time: reduce, route to the delivery name, filter, decode,
// add to the list. `count` adds the stored text to the summary size, `only` keeps just those
// recipients found in the envelope, and `original` stores the reduced address beside the routed
// name. The parse list stays the caller's to free.
STATUS ICCnvRecips(int task, FPParseNode* parses, RecipDesc* list, int count, int only, int original) {
  MsgState& ms = MS(task);
  STATUS last = NOERROR;
  for (FPParseNode* p = parses; p; p = p->next) {
    if (!p->head) {
      LogBadAddress(task, p->text);
      continue;
    }
    char* reduced = ICStripAddress(task, p, 1);
    if (!reduced) return IC_STS_NOMEM;
    char name[AS_OUTTEXT_SIZE] = {};
    ICRouteHdrRecip(task, reduced, name);
    const char* text = name;
    // The envelope is searched with the routed name before it is decoded. An address that reduces
    // and routes to nothing is passed over without an error.
    if (!*text || (only && !ICFindRecip(&ms.envelope, text))) {
      ICHFreeGSM(reduced, task);
      continue;
    }
    char* decoded = nullptr;
    // The decoded form is used only when the conversion succeeds and yields a string; otherwise
    // the routed name is stored unchanged.
    if (MTAi18nHandle* h = I18n(task)) {
      if (MTAi18nProcInboundHeader(h, text, &decoded) == 0 && decoded) text = decoded;
    }
    last = original ? ICAddEnvRecip(task, list, text, reduced) : ICAddRecip(task, list, text);
    if (last != NOERROR) IC_TRACE(task, last, "ICAddRecip()");
    if (count && last == NOERROR) ICUpdateStringSummarySize(task, list, text);
    // `text` may point into `decoded`, so this must wait until the list and the summary size have
    // been served. The two strings come from different allocators and are released by different
    // calls.
    std::free(decoded);
    ICHFreeGSM(reduced, task);
  }
  // The failure carries the IC_MSGFAIL bit on top of the status, so it must be compared through
  // ERR(), not directly.
  return last != NOERROR ? static_cast<STATUS>(last | IC_MSGFAIL) : NOERROR;
}

// An empty field is no error, while a text that yields no parse list returns IC_STS_NO_RECIPIENT.
// The parse list belongs to this function and is freed after ICCnvRecips, whatever that returned.
STATUS ICCnvHdrAddrs(int task, const char* text, RecipDesc* list, int count, int only, int original) {
  if (!text || !*text) {
    SMLSTraceLogText(IC_TR, task, "Empty address field found: %s", ICState(task)->io.line);
    return NOERROR;
  }
  FPParseNode* parses = ICFullParse(task, text);
  if (!parses) {
    LogBadAddress(task, text);
    IC_TRACE(task, IC_STS_NO_RECIPIENT, "full_parse()");
    return IC_STS_NO_RECIPIENT;
  }
  const STATUS err = ICCnvRecips(task, parses, list, count, only, original);
  if (err != NOERROR) IC_TRACE(task, err, "ICCnvRecips()");
  free_parse(task, parses);
  return err;
}

// The local part of an address in angle brackets without a domain
// ("<MAILER-DAEMON>"), which the reduction leaves empty: the words of the
// route.
std::string RouteWords(const FPParseNode* p) {
  std::string out;
  // Words count only between the route's start and end, and are joined with nothing between them.
  // Without a route the result is empty, and the caller then keeps the empty reduction.
  bool inRoute = false;
  for (const APNode* n = p->head; n; n = n->next) {
    if (n->type == AP_ROUTE_START) {
      inRoute = true;
    } else if (n->type == AP_ROUTE_END) {
      break;
    } else if (inRoute && n->type == AP_WORD && n->text) {
      out += n->text;
    }
    if (n->link != 2) break;
  }
  return out;
}

// Builds the new value completely before it touches *target, so a header that fails leaves an
// earlier value in place, and a repeated header that succeeds replaces it. `type` is handed to
// ICAllocString for the copies made here.
STATUS ICCnvHdrFroms(int task, const char* text, DWORD type, char** target) {
  if (!text || !*text) {
    SMLSTraceLogText(IC_TR, task, "Empty address field found: %s", ICState(task)->io.line);
    return NOERROR;
  }
  // Of several addresses the first that parses is the originator.
  FPParseNode* parses = ICFullParse(task, text);
  FPParseNode* p = parses;
  while (p && !p->head) p = p->next;
  // No address could be parsed: the header is logged and left out, and the message goes on without
  // an error.
  if (!p) {
    LogBadAddress(task, text);
    free_parse(task, parses);
    return NOERROR;
  }
  char* reduced = ICStripAddress(task, p, 1);
  if (reduced && !*reduced) {
    const std::string local = RouteWords(p);
    if (!local.empty()) {
      ICHFreeGSM(reduced, task);
      reduced = ICAllocString(type, task, local.c_str());
    }
  }
  // RouteWords reads the nodes of `p`, which belong to this list, so the list can be freed only
  // now. The null test that follows covers both the reduction and the replacement made from the
  // route words.
  free_parse(task, parses);
  if (!reduced) {
    IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
    return IC_STS_NOMEM;
  }
  // The originator form of the address is the address itself.
  char* value = reduced;
  if (MTAi18nHandle* h = I18n(task)) {
    char* decoded = nullptr;
    if (MTAi18nProcInboundHeader(h, reduced, &decoded) == 0 && decoded) {
      char* copy = ICAllocString(type, task, decoded);
      std::free(decoded);
      // If the copy cannot be allocated, the undecoded address remains the value.
      if (copy) {
        ICHFreeGSM(reduced, task);
        value = copy;
      }
    }
  }
  // PutText later passes the text's length as a WORD, so the length is bounded here, before the
  // value is stored.
  ICCutKmbcs(value, IC_TEXT_ITEM_MAX);
  ICHFreeGSM(*target, task);
  *target = value;
  return NOERROR;
}

// Unlike ICCnvRecips, this stores the reduced address as it is, neither routed nor decoded, and
// stops at the first address that cannot be added. Addresses added before that stay in the list.
STATUS ICCnvHdrReplyTo(int task, const char* text, RecipDesc* list) {
  if (!text || !*text) return NOERROR;
  FPParseNode* parses = ICFullParse(task, text);
  if (!parses) {
    LogBadAddress(task, text);
    IC_TRACE(task, IC_STS_NO_RECIPIENT, "full_parse()");
    return IC_STS_NO_RECIPIENT;
  }
  STATUS last = NOERROR;
  for (FPParseNode* p = parses; p && last == NOERROR; p = p->next) {
    if (!p->head) {
      LogBadAddress(task, p->text);
      continue;
    }
    char* reduced = ICStripAddress(task, p, 1);
    if (!reduced) {
      last = IC_STS_NOMEM;
      break;
    }
    last = ICAddRecip(task, list, reduced);
    if (last == NOERROR) ICUpdateStringSummarySize(task, list, reduced);
    ICHFreeGSM(reduced, task);
  }
  free_parse(task, parses);
  return last;
}

// A date that does not convert is no error: *td gets the current time but *set stays 0, and
// ICPutHdrDate goes by the flag, so it passes on to the next date header that did convert.
STATUS ICCnvDate(int task, const char* text, TIMEDATE* td, int* set) {
  UTCTime date;
  if (rfc2UTC(task, text, &date) == 0 && ICUTCToTIMEDATE(&date, td) == NOERROR) {
    *set = 1;
  } else {
    *set = 0;
    OSCurrentTIMEDATE(td);
    SMLSTraceLogText(IC_TR, task, "Error converting SMTP date; using current date");
  }
  ICUpdateSummarySize(task, nullptr, 8);
  return NOERROR;
}

// Common frame of the MIME converters: ICCheckMimeState supplies the MIMEINFO and the given parser
// fills it from the header value. A parser's failure is logged and returned, and ICGetHeaderLines
// still goes on with the next header.
STATUS ICCnvHdrMime(int task, const char* text, MimeParser parser) {
  MIMEINFO* info = nullptr;
  STATUS err = ICCheckMimeState(task, &info);
  if (err != NOERROR) return err;
  err = parser(task, text, info);
  if (err != NOERROR) {
    IC_TRACE(task, err, "pfMimeParser()");
    SMLSQuickLog(IC_EV, SMLS_LEVEL_INFORMATIONAL, mtaGetRootTaskContext(task), NOERROR, MTAPlainText::OfStatus(err));
  }
  return err;
}

// ---- the converters ----------------------------------------------------------------
STATUS ICCnvHdrAFrom(int t, char* v, void*) { return ICCnvHdrFroms(t, v, HDR_AFROM, &MS(t).apparentlyFrom); }
STATUS ICCnvHdrFrom(int t, char* v, void*) { return ICCnvHdrFroms(t, v, HDR_FROM, &MS(t).from); }
STATUS ICCnvHdrRFrom(int t, char* v, void*) { return ICCnvHdrFroms(t, v, HDR_RFROM, &MS(t).resentFrom); }
// The three numbers passed to ICCnvHdrAddrs here and below are `count`, `only` and `original`.
// Apparently-To is stored without being counted in the summary size.
STATUS ICCnvHdrAT(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).apparentlyTo, 0, 0, 0); }
STATUS ICCnvHdrTo(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).to, 1, 0, 0); }
STATUS ICCnvHdrResentTo(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).resentTo, 1, 0, 0); }
STATUS ICCnvHdrCc(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).cc, 1, 0, 0); }
STATUS ICCnvHdrResentCc(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).resentCc, 1, 0, 0); }
// With `only` set, a Bcc address is kept only if it is also an envelope recipient; the others are
// dropped, so the mailbox message does not name them.
STATUS ICCnvHdrBcc(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).bcc, 1, 1, 0); }
STATUS ICCnvHdrResentBcc(int t, char* v, void*) { return ICCnvHdrAddrs(t, v, &MS(t).resentBcc, 1, 1, 0); }
STATUS ICCnvHdrRT(int t, char* v, void*) { return ICCnvHdrReplyTo(t, v, &MS(t).replyTo); }
STATUS ICCnvHdrResentRT(int t, char* v, void*) { return ICCnvHdrReplyTo(t, v, &MS(t).resentReplyTo); }
STATUS ICCnvHdrDate(int t, char* v, void*) { return ICCnvDate(t, v, &MS(t).date, &MS(t).dateSet); }
STATUS ICCnvHdrResentDate(int t, char* v, void*) { return ICCnvDate(t, v, &MS(t).resentDate, &MS(t).resentDateSet); }
STATUS ICCnvHdrPostedDate(int t, char* v, void*) { return ICCnvDate(t, v, &MS(t).postedDate, &MS(t).postedDateSet); }
STATUS ICCnvHdrMimeVer(int t, char* v, void*) { return ICCnvHdrMime(t, v, mime_parse_version); }
STATUS ICCnvHdrMimeCID(int t, char* v, void*) { return ICCnvHdrMime(t, v, mime_parse_content_id); }
STATUS ICCnvHdrMimeCDesc(int t, char* v, void*) { return ICCnvHdrMime(t, v, mime_parse_content_description); }
STATUS ICCnvHdrMimeCDisp(int t, char* v, void*) { return ICCnvHdrMime(t, v, mime_parse_content_disposition); }
STATUS ICCnvHdrMimeCTE(int t, char* v, void*) { return ICCnvHdrMime(t, v, mime_parse_transfer_encoding); }
// Accepts the header and drops its value. Since the row matches, ICProcessHeader still reads a
// long header to its end first.
STATUS ICCnvHdrNYI(int, char*, void*) { return NOERROR; }

// Stores the receipt addresses and decides whether a receipt is requested. With SMTPReturnReceipts
// 0 the mere presence of the header sets the flag; otherwise the first address must equal the
// originator or the From address.
STATUS ICCnvHdrRRT(int task, char* text, void*) {
  MsgState& ms = MS(task);
  ms.returnReceipt = 1;
  if (ICState(task)->cfg->SMTPReturnReceipts == 0) return NOERROR;
  // Two table rows lead here, and a header can be repeated; clearing the list makes the latest one
  // count alone.
  ICDelRecips(task, &ms.rrt);
  const STATUS err = ICCnvHdrAddrs(task, text, &ms.rrt, 0, 0, 1);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICCnvHdrAddrs()");
    return err;
  }
  ms.returnReceipt = 0;
  // `original` is compared rather than the routed name, because the From value is not routed
  // either.
  if (ms.rrt.head && ms.rrt.head->original) {
    const char* first = ms.rrt.head->original;
    if ((ms.originator && std::strcmp(first, ms.originator) == 0) || (ms.from && std::strcmp(first, ms.from) == 0))
      ms.returnReceipt = 1;
  }
  return NOERROR;
}

// Counts before it compares: with a limit of 25 the 25th Received line passes and the 26th returns
// IC_STS_TOO_MANY_HOPS, the one converter status that ends the loop in ICGetHeaderLines.
STATUS ICCnvHdrReceived(int task, char*, void*) {
  MsgState& ms = MS(task);
  if (++ms.receivedCount > ms.receivedLimit) return IC_STS_TOO_MANY_HOPS;
  return NOERROR;
}

// A failed decoding is reported in the returned status, but the subject is stored all the same, as
// the raw header text.
STATUS ICCnvHdrSubject(int task, char* text, void*) {
  MsgState& ms = MS(task);
  STATUS status = NOERROR;
  const char* value = text;
  char* decoded = nullptr;
  if (MTAi18nHandle* h = I18n(task)) {
    const int rc = MTAi18nProcInboundHeader(h, text, &decoded);
    if (rc == 0 && decoded)
      value = decoded;
    else if (rc != 0)
      status = CHConverti18nError(rc);
  }
  ICHFreeGSM(ms.subject, task);
  ms.subject = ICAllocString(SUBJECT, task, value);
  std::free(decoded);
  if (!ms.subject) return IC_STS_NOMEM;
  // The item keeps what fits, cut at a character.
  ICCutKmbcs(ms.subject, IC_TEXT_ITEM_MAX);
  // Counted after the cut, so that the summary size reflects the text really kept.
  ICUpdateStringSummarySize(task, nullptr, ms.subject);
  return status;
}

// A value that does not parse as one address leaves an earlier message id untouched and is not an
// error. The id is copied out before the parse node that holds it is freed.
STATUS ICCnvHdrMID(int task, char* text, void*) {
  MsgState& ms = MS(task);
  FPParseNode* p = ICFullParseOneAddr(task, text);
  if (!p) return NOERROR;
  ICHFreeGSM(ms.messageId, task);
  ms.messageId = ICAllocString(MSGID, task, p->text);
  free_parse(task, p);
  return NOERROR;
}

// Logs a converter's failure in one place and returns it unchanged; IC_STS_EOD is not logged,
// being an end rather than a failure.
STATUS ICCnvHdr(int task, char* value, void* work, const ICHdrRow* table, int row) {
  const STATUS err = table[row].pfCnvHdrFunc(task, value, work);
  if (err != NOERROR && ERR(err) != IC_STS_EOD) {
    SMLSQuickLog(IC_EV, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(task), NOERROR,
                 MTAPlainText::OfStatus(static_cast<STATUS>(ERR(err) & 0x3FFF)));
    IC_TRACE(task, err, "(*aHdrs[i].pfCnvHdrFunc)");
  }
  return err;
}

// The rest of a header longer than the line buffer, read piece by piece
// and appended to `text`, which keeps its first IC_HEADER_TEXT_MAX bytes:
// the converter gets the header whole, so that no piece replaces another
// and no address or encoded word is cut in two.
STATUS ICGetFoldedHeaders(int task, std::string* text) {
  ICHSTATE* st = ICState(task);
  // ICReadLine leaves `continuation` at 1 while more of the same header follows and clears it with
  // the last piece.
  while (st->io.continuation == 1) {
    DWORD length = 0;
    const STATUS err = ICReadLine(task, &length);
    if (err != NOERROR) {
      IC_TRACE(task, err, "ICReadLine() err");
      return err;
    }
    // Pieces past the limit are still read, only not kept; otherwise the rest of this header would
    // be taken for the next one. With 10 bytes of room left, a piece of 100 adds its first 10.
    if (text->size() < IC_HEADER_TEXT_MAX)
      text->append(st->io.line, std::min<size_t>(length, IC_HEADER_TEXT_MAX - text->size()));
  }
  return NOERROR;
}

}  // namespace

// ICFindHdr searches by halves, so the rows must stay sorted, and the names are written with their
// closing colon. A row put in the wrong place can hide itself or others from the search.
const ICHdrRow aHdrs[] = {
    {"apparently-from:", ICCnvHdrAFrom},
    {"apparently-to:", ICCnvHdrAT},
    {"bcc:", ICCnvHdrBcc},
    {"cc:", ICCnvHdrCc},
    {"content-description:", ICCnvHdrMimeCDesc},
    {"content-disposition:", ICCnvHdrMimeCDisp},
    {"content-id:", ICCnvHdrMimeCID},
    {"content-transfer-encoding:", ICCnvHdrMimeCTE},
    {"content-type:", ICCnvHdrMimeCT},
    {"date:", ICCnvHdrDate},
    {"disposition-notification-to:", ICCnvHdrRRT},
    {"from:", ICCnvHdrFrom},
    {"message-id:", ICCnvHdrMID},
    {"mime-version:", ICCnvHdrMimeVer},
    {"posted-date:", ICCnvHdrPostedDate},
    {"received:", ICCnvHdrReceived},
    {"reply-to:", ICCnvHdrRT},
    {"resent-bcc:", ICCnvHdrResentBcc},
    {"resent-cc:", ICCnvHdrResentCc},
    {"resent-date:", ICCnvHdrResentDate},
    {"resent-from:", ICCnvHdrRFrom},
    {"resent-reply-to:", ICCnvHdrResentRT},
    {"resent-to:", ICCnvHdrResentTo},
    {"return-receipt-to:", ICCnvHdrRRT},
    {"subject:", ICCnvHdrSubject},
    {"to:", ICCnvHdrTo},
};
const int aHdrsRows = sizeof aHdrs / sizeof aHdrs[0];
// With this table ICGetHeaderLines does nothing but count Received lines against the limit; other
// headers find no row and are passed over.
const ICHdrRow aRelayHdrs[] = {{"received:", ICCnvHdrReceived}};
// Body parts and embedded messages read the file name of their
// Content-Disposition as the message does.
const ICHdrRow aMPMimeHdrs[] = {
    {"content-description:", ICCnvHdrNYI},
    {"content-disposition:", ICCnvHdrMimeCDisp},
    {"content-id:", ICCnvHdrNYI},
    {"content-transfer-encoding:", ICCnvHdrMimeCTE},
    {"content-type:", ICCnvHdrMimeCT},
};
const int aMPMimeHdrsRows = sizeof aMPMimeHdrs / sizeof aMPMimeHdrs[0];
// The colon takes part in the order: "content-id:" stands before "content-identifier:" because ':'
// sorts before 'e'.
const ICHdrRow aMsg822MimeHdrs[] = {
    {"content-description:", ICCnvHdrNYI},
    {"content-disposition:", ICCnvHdrMimeCDisp},
    {"content-id:", ICCnvHdrNYI},
    {"content-identifier:", ICCnvHdrNYI},
    {"content-transfer-encoding:", ICCnvHdrMimeCTE},
    {"content-type:", ICCnvHdrMimeCT},
    {"mime-version:", ICCnvHdrMimeVer},
};
const int aMsg822MimeHdrsRows = sizeof aMsg822MimeHdrs / sizeof aMsg822MimeHdrs[0];

STATUS ICCnvHdrMimeCT(int task, char* value, void*) { return ICCnvHdrMime(task, value, mime_parse_content_type); }

// Binary search for the name at the start of the current line; returns the row, or -1 for an
// unknown header or a line without a colon. "Subject: Hi" in the 26 rows of aHdrs tries rows 12,
// 19, 22 and 24, matches there, and leaves *value at "Hi". *value is set only on a match.
int ICFindHdr(const ICHdrRow* table, int rows, int task, char** value) {
  char* line = ICState(task)->io.line;
  char* colon = std::strchr(line, ':');
  if (!colon) return -1;
  const size_t n = static_cast<size_t>(colon - line) + 1;
  int lo = 0, hi = rows - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const size_t rowLen = std::strlen(table[mid].name);
    int cmp = MTAstrnicmp(line, table[mid].name, n < rowLen ? n : rowLen);
    // Equal over the shorter length means that one name begins the other; the shorter one sorts
    // first.
    if (cmp == 0 && n != rowLen) cmp = n < rowLen ? -1 : 1;
    if (cmp < 0) {
      hi = mid - 1;
    } else if (cmp > 0) {
      lo = mid + 1;
    } else {
      // The value points into the line buffer and lasts only until the next ICReadLine. It can be
      // empty but is not null.
      char* v = colon + 1;
      while (*v == ' ' || *v == '\t') ++v;
      *value = v;
      return mid;
    }
  }
  return -1;
}

STATUS ICProcessHeader(int task, const ICHdrRow* table, int rows, void* work) {
  char* value = nullptr;
  const int row = ICFindHdr(table, rows, task, &value);
  if (row < 0) return NOERROR;
  // A header that fits is converted in place. A longer one has to be copied first, since reading
  // its next piece overwrites the buffer that `value` points into.
  if (ICState(task)->io.continuation != 1) return ICCnvHdr(task, value, work, table, row);
  // What was read is converted also when the text ends within the header.
  std::string whole(value);
  const STATUS read = ICGetFoldedHeaders(task, &whole);
  const STATUS err = ICCnvHdr(task, whole.data(), work, table, row);
  // A read error takes precedence over the converter's status, because the caller's reading
  // depends on it.
  return read != NOERROR ? read : err;
}

STATUS ICGetHeaderLines(int task, MsgState* ms, const ICHdrRow* table, int rows) {
  // In header mode ICReadLine unfolds continuation lines and turns NULs into blanks. The loop is
  // left by `break` only, so that the flag is always cleared before the body is read.
  ms->flags |= MS_HEADER_MODE;
  ms->headerLen = 0;
  STATUS err = NOERROR;
  for (;;) {
    DWORD length = 0;
    err = ICReadLine(task, &length);
    if (err != NOERROR) {
      IC_TRACE(task, err, "ICReadLine() err");
      break;
    }
    if (length == 0) break;
    err = ICProcessHeader(task, table, rows, nullptr);
    // One bad header does not stop the block: the next ICReadLine overwrites this status, and only
    // too many hops leaves the loop with it.
    if (err != NOERROR) IC_TRACE(task, err, "ICProcessHeader()");
    if (ERR(err) == IC_STS_TOO_MANY_HOPS) break;
  }
  ms->flags &= ~MS_HEADER_MODE;
  ms->headersRead = 1;
  ICHSTATE* st = ICState(task);
  // Taken after the loop, when readPtr stands behind the last line read. It is an offset within
  // the buffer's current fill, as ICFillBuf sets readPtr back to the start each time.
  ms->headerLen = static_cast<DWORD>(st->io.readPtr - st->io.block);
  return err;
}

namespace {

// Envelope recipients named in no recipient header become BlindCopyTo.
STATUS ICGetBCCForEnv(int task) {
  MsgState& ms = MS(task);
  // A Resent list replaces its plain counterpart here: with a Resent-To present, an envelope
  // recipient named only in To counts as unnamed. With To a and Cc b, an envelope of a, b and c
  // adds just c.
  const RecipDesc* toSide = ms.resentTo.head ? &ms.resentTo
                            : (!ms.to.head && ms.apparentlyTo.head) ? &ms.apparentlyTo : &ms.to;
  const RecipDesc* ccSide = ms.resentCc.head ? &ms.resentCc : &ms.cc;
  const RecipDesc* bccSide = ms.resentBcc.head ? &ms.resentBcc : &ms.bcc;
  for (RecipNode* n = ms.envelope.head; n; n = n->next) {
    if (ICFindRecip(toSide, n->address) || ICFindRecip(ccSide, n->address) || ICFindRecip(bccSide, n->address))
      continue;
    // Written before split or truncate mode is decided: never cut.
    STATUS err;
    if (!ZDBItemIsPresent(ms.note, MAIL_BLINDCOPYTO_ITEM, 0xFFFF))
      err = ZDBItemCreateTextList(ms.note, MAIL_BLINDCOPYTO_ITEM, n->address, 0xFFFF);
    else
      err = ZDBItemAppendTextList(ms.note, MAIL_BLINDCOPYTO_ITEM, n->address, 0xFFFF, TRUE_);
    if (err != NOERROR) {
      IC_TRACE(task, err, "ICAddHeaderRecips()");
      return err;
    }
  }
  return NOERROR;
}

}  // namespace

STATUS ICGetHeaders(int task) {
  CHLogMsgText(task, SMLS_LEVEL_VERBOSE, "Converting SMTP Headers");
  STATUS err = ICGetHeaderLines(task, &MS(task), aHdrs, aHdrsRows);
  // The text may end without a blank line, as in a message of headers only; that is a normal end
  // of the block.
  if (err == IC_STS_EOD) err = NOERROR;
  if (err != NOERROR) {
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(ERR(err)));
    IC_TRACE(task, err, "ICGetHeaderLines()");
    return err;
  }
  err = ICGetBCCForEnv(task);
  if (err != NOERROR) IC_TRACE(task, err, "ICGetBCCForEnv()");
  return err;
}
