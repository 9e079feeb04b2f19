// SMTP bounces: the non-delivery text (postmaster header lines, the reasons
// and failed addresses in the network charset) and the two roads that turn
// a failed queued message into a bounce addressed to its envelope sender,
// in outbound state 1 with an empty sender of its own: a move out of the
// inbound queue and a clone inside the outbound queue.  Also the test for
// senders that must never receive a bounce.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mta_log.h"
#include "osmem.h"
#include "osstatus.h"
#include "rfc822date.h"
#include "rpt.h"
#include "timedate.h"

namespace {

// A macro rather than a function, so that __LINE__ and __FILE__ name the place of the failing
// call.
#define RPT_API(task, sts, call) SMLSTraceLogAPI(RPT_TR, (task), (sts), (call), __LINE__, __FILE__)

// Longest reason text in bytes without its terminator; buffers for it are declared one byte
// larger, because ReasonText writes buf[n] and n may reach 1023.
constexpr WORD kReasonRoom = 1023;

// Writes into the bounce block; a piece that does not fit whole is left out,
// so nothing is ever written past the block.
struct NdrText {
  // Must be the locked block of RPT_NDR_BLOCK bytes; Put does not check it for null, so the
  // creator has to.
  char* base;
  // Bytes written so far. It never passes RPT_NDR_BLOCK, which keeps the unsigned subtraction in
  // Put from wrapping round.
  DWORD pos = 0;
  void Put(const char* text, std::size_t len) {
    if (len > RPT_NDR_BLOCK - pos) return;
    std::memcpy(base + pos, text, len);
    pos += static_cast<DWORD>(len);
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
};

// Loads a reason text, strips its insertion marks and converts it into the
// network charset; false when the conversion failed.
bool ReasonText(MTATaskCookie task, RPTCntrl_t* b, STATUS number, char* buf) {
  // The stripping must come before the conversion, since it looks for the plain bytes "%" and
  // space. The same buffer serves as input and output of the conversion, which RPTi18nConvertMsg
  // allows.
  WORD n = OSLoadString(0, number, buf, kReasonRoom);
  buf[n] = '\0';
  n = RPTStripPercent2NextSpace(buf, n);
  const STATUS sts = RPTi18nConvertMsg(b, buf, n, buf, kReasonRoom, &n);
  if (sts != NOERROR) {
    RPT_API(task, sts, "RPTi18nConvertMsg()");
    return false;
  }
  return true;
}

// Reads the sender into the block; next hop from WQIBNHE (inbound only) or
// the sender's domain.
STATUS ReadSenderAndHop(MTATaskCookie task, RPTCntrl_t* b, WQMsg* msg, bool inbound) {
  // Both fields are emptied first, so a failed read cannot leave the address of the previous
  // message in the shared control block.
  b->sender[0] = b->nextHop[0] = '\0';
  b->senderLen = b->nextHopLen = 0;
  WORD len = 0;
  // Asking for RPT_ADDR - 1 bytes keeps one free for the terminator written at sender[len].
  const STATUS sts = inbound ? WQInbGetFromItem(msg, b->sender, RPT_ADDR - 1, &len)
                             : WQOutbGetFromItem(msg, b->sender, RPT_ADDR - 1, &len);
  if (sts != NOERROR) {
    RPT_API(task, sts, inbound ? "WQInbGetFromItem()" : "WQOutbGetFromItem()");
    return sts;
  }
  b->sender[len] = '\0';
  b->senderLen = len;
  WORD hop = 0;
  char nhe[260];
  if (inbound && WQInbHKGetNHE(msg, nhe, &hop) == NOERROR && hop > 0) {
    std::memcpy(b->nextHop, nhe, hop);
  } else {
    hop = 0;
    const char* at = std::strrchr(b->sender, '@');
    if (at != nullptr) {
      hop = static_cast<WORD>(std::strlen(at + 1));
      std::memcpy(b->nextHop, at + 1, hop);
    }
  }
  b->nextHop[hop] = '\0';
  b->nextHopLen = hop;
  return NOERROR;
}

// The steps both roads share once the bounce exists: its text, its one
// recipient (the envelope sender) and its empty sender.
STATUS FillBounce(MTATaskCookie task, RPTCntrl_t* b, WQMsg* bounce, const char* text, DWORD length) {
  // Uses b->sender and b->nextHop as ReadSenderAndHop left them, so nothing may overwrite these
  // fields in between. On failure the bounce is half filled, and the caller has to discard it.
  STATUS sts = WQOutbHKAppendNDRHeader(bounce, text, length);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQOutbHKAppendNDRHeader()");
    return sts;
  }
  sts = WQOutbAppendRecipientsList(bounce, b->sender, b->senderLen, b->nextHop, b->nextHopLen, b->sender,
                                   b->senderLen, WQ_NEXTHOP_DOMAIN, 0);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQOutbAppendRecipientsList()");
    return sts;
  }
  // The empty sender makes RPTIsUmnOrRetRcpt answer TRUE_ for this message should it fail in its
  // turn, so no bounce is made for a bounce.
  sts = WQOutbAddFromItem(bounce, "", 0);
  if (sts != NOERROR) RPT_API(task, sts, "WQOutbAddFromItem()");
  return sts;
}

// Records the returned message under both queue ids, with the next hop and sender still held in
// the block. The status is dropped: a tracking failure does not undo a bounce that is already
// saved.
void Track(MTATaskCookie task, RPTCntrl_t* b, const char* bounceId, const char* sourceId) {
  const BYTE code = 5;
  const WORD code1 = TXT_TRACK_RECIPIENT_ACTIVITY.number, code2 = TXT_TRACK_RETURNED.number;
  RPTMsgtRecipientActivity(task, b->nextHop, bounceId, sourceId, nullptr, b->sender, nullptr, &code, &code1, &code2,
                           2);
}

// Calls the tracking function with no fields and type 0; used where a clone could not be saved.
void ClearTrack(MTATaskCookie task) {
  RPTMsgtRecipientActivity(task, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Builds the text of the message into a locked block; 0 with *text set.
STATUS BuildText(MTATaskCookie task, BOOL inbound, WQMsg* msg, const msg_state_block_t* view, HANDLE* block,
                 DWORD* length, char** text) {
  // On success the caller gets the block locked and must release it with FreeText; on failure
  // *block is NULLHANDLE and nothing is left to free.
  STATUS sts = RPTProcessWQBasedErrors(task, inbound, msg, view, view->ndrReason, block, length);
  if (sts != NOERROR) {
    RPT_API(task, sts, "RPTProcessWQBasedErrors()");
    return sts;
  }
  *text = static_cast<char*>(OSLockObject(*block));
  if (*text == nullptr) {
    RPT_API(task, RPT_ERR_LOCK, "OSLockObject()");
    OSMemFree(*block);
    *block = NULLHANDLE;
    return RPT_ERR_LOCK;
  }
  return NOERROR;
}

// Expects a locked block. Clearing the handle makes a second call harmless.
void FreeText(HANDLE* block) {
  if (*block == NULLHANDLE) return;
  OSUnlockObject(*block);
  OSMemFree(*block);
  *block = NULLHANDLE;
}

}  // namespace

// Tells whether the message must not be bounced: its sender is empty or holds one of two daemon
// names. A failed read also returns FALSE_, so look at *status before trusting the answer. The
// sender stays in the control block and the next hop is emptied.
BOOL RPTIsUmnOrRetRcpt(MTATaskCookie task, WQMsg* msg, const msg_state_block_t* view, STATUS* status) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTIsUmnOrRetRcpt()");
  RPTCntrl_t* b = RPTBlock(task);
  *status = NOERROR;
  b->sender[0] = b->nextHop[0] = '\0';
  b->senderLen = b->nextHopLen = 0;
  if (view->wOriginator == 4)
    SMLSTraceLogText(RPT_TR, task, "Message (msg_state_block_t)->wOriginator IS NOT set to WQ_ORIG_ICH");
  WORD len = 0;
  // The state in the view decides which queue's read function fits the message; the two failed
  // states named here mean inbound, every other state outbound.
  const bool inbound = view->state == WQ_MSG_FAILED || view->state == WQ_RECIPS_FAILED;
  const STATUS sts = inbound ? WQInbGetFromItem(msg, b->sender, RPT_ADDR - 1, &len)
                             : WQOutbGetFromItem(msg, b->sender, RPT_ADDR - 1, &len);
  if (sts != NOERROR) {
    *status = sts;
    RPT_API(task, sts, "WQGetFromItem()");
    return FALSE_;
  }
  b->sender[len] = '\0';
  b->senderLen = len;
  // Case-sensitive on purpose: the bounce's own empty sender is what ends
  // loops; these two names only catch daemons that announce themselves.
  return (len == 0 || std::strstr(b->sender, "Mailer-Daemon") != nullptr ||
          std::strstr(b->sender, "POSTMASTER") != nullptr)
             ? TRUE_
             : FALSE_;
}

// Writes header lines, a blank line, the intro, the reasons with their addresses and the closing
// text into one new block. The sender must already be in the control block. On success the caller
// owns the block, which is returned unlocked; its text has no terminator, so *length is the only
// measure of it.
STATUS RPTProcessWQBasedErrors(MTATaskCookie task, BOOL inbound, WQMsg* msg, const msg_state_block_t* view,
                               WORD reasonId, HANDLE* block, DWORD* length) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTProcessWQBasedRecips()");
  RPTCntrl_t* b = RPTBlock(task);
  *block = NULLHANDLE;
  *length = 0;
  HANDLE h = NULLHANDLE;
  STATUS sts = OSMemAlloc(mtaGetTaskGSMsig(task) | 0x8000, RPT_NDR_BLOCK, &h);
  if (sts != NOERROR) {
    RPT_API(task, sts, "OSMemAlloc()");
    return sts;
  }
  NdrText t{static_cast<char*>(OSLockObject(h))};
  if (t.base == nullptr) {
    RPT_API(task, RPT_ERR_LOCK, "OSLockObject()");
    OSMemFree(h);
    return RPT_ERR_LOCK;
  }
  const char* eol = b->lineEnd;
  const std::size_t eolLen = std::strlen(eol);
  t.Put("From: ");
  t.Put(b->postmaster);
  t.Put(eol);
  t.Put("To: ");
  t.Put(b->sender);
  t.Put(eol);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  WORD dateLen = 0;
  // A date that cannot be formed does not stop the bounce; the Date line then goes out empty.
  if ((sts = RPTConvertTIMEDATEtoRFCStr(task, &now, b->date, &dateLen)) != NOERROR) {
    RPT_API(task, sts, "RPTConvertTIMEDATEtoRFCStr()");
    b->date[0] = '\0';
  }
  t.Put("Date: ");
  t.Put(b->date);
  t.Put(eol);
  t.Put(b->reportHead);
  t.Put(eol);
  char buf[kReasonRoom + 1];
  // The MIME lines are written only when charsetLines is 1. The charset name is put directly
  // behind the content type text, so that text has to end where the name belongs.
  if (b->charsetLines == 1) {
    WORD n = OSLoadString(0, TXT_MIME_VERSION_1_0.number, buf, kReasonRoom);
    t.Put(buf, n);
    t.Put(eol);
    n = OSLoadString(0, TXT_CONTENT_TYPE_TEXT_PLAIN.number, buf, kReasonRoom);
    t.Put(buf, n);
    char cs[RPT_TEXT];
    if ((sts = RPTi18nGetCharsetName(b, cs, sizeof cs)) != NOERROR) {
      RPT_API(task, sts, "RPTi18nGetCharsetName()");
      cs[0] = '\0';
    }
    t.Put(cs);
    t.Put(eol);
  }
  // This empty line ends the header; anything put after it is body text.
  t.Put(eol);
  t.Put(b->reportIntro);
  t.Put(eol);
  t.Put(eol);
  // The two top bits are masked off before the test. 0xC001 gives text 1 for the whole message,
  // while 0xC000 gives 0 and takes the branch that lists each failed recipient.
  if ((reasonId & 0x3FFF) != 0) {
    ReasonText(task, b, reasonId & 0x3FFF, buf);
    if (t.pos < RPT_NDR_REASON_LIMIT) {
      t.Put(buf);
      t.Put(eol);
    }
  } else {
    for (WORD i = 0; view->failedIndex != nullptr && i < view->failedCount; ++i) {
      // failedIndex holds recipient numbers, not recipients; each one is looked up in the queue
      // the message came from.
      const WORD r = *static_cast<const WORD*>(DAGetEntry(static_cast<const DynArray*>(view->failedIndex), i));
      WQHKRecipientInfo info{};
      sts = inbound ? WInbHKGetRecipientInfo(msg, r, &info) : WOutbHKGetRecipientInfo(msg, r, &info);
      if (sts != NOERROR) {
        RPT_API(task, sts, "WHKGetRecipientInfo()");
        continue;
      }
      // A recipient without a reason of its own gets the default text. If the conversion fails,
      // the recipient is left out, address included.
      if (!ReasonText(task, b, info.reason ? info.reason : RPT_REASON_DEFAULT, buf)) continue;
      // A reason is at most 1022 bytes after conversion, so one begun at 59389 ends by 60411 and
      // its line end still fits in 60416. Once the limit is reached, later recipients are no
      // longer listed.
      if (t.pos >= RPT_NDR_REASON_LIMIT) continue;
      t.Put(buf);
      t.Put(eol);
      // An address may end at 60411 at most, which leaves room for two line ends of two bytes each
      // (60415). A longer one is dropped, while its reason stays.
      if (t.pos + info.textLen < RPT_NDR_FIELD_LIMIT) {
        t.Put(info.text, info.textLen);
        t.Put(eol);
        t.Put(eol);
      }
    }
  }
  const std::size_t closing = std::strlen(b->reportClosing);
  // The closing text is written with both line ends or not at all.
  if (t.pos + closing < RPT_NDR_FIELD_LIMIT && t.pos + closing + 2 * eolLen <= RPT_NDR_BLOCK) {
    t.Put(eol);
    t.Put(b->reportClosing);
    t.Put(eol);
  }
  OSUnlockObject(h);
  *block = h;
  *length = t.pos;
  return NOERROR;
}

// The length is taken from the stored text, so it stays right even if snprintf had to shorten the
// date.
STATUS RPTConvertTIMEDATEtoRFCStr(MTATaskCookie task, const TIMEDATE* time, char* text, WORD* length) {
  char out[UTC_RFC_TEXT_SIZE];
  if (TIMEDATE2rfc(time, out) != 0) {
    SMLSTraceLogText(RPT_TR, task, "TIMEDATE2rfc");
    return RPT_ERR_DATE;
  }
  std::snprintf(text, RPT_DATE, "%s", out);
  *length = static_cast<WORD>(std::strlen(text));
  return NOERROR;
}

// Works in place, as the write position never passes the read position. "Host %s refused" (15)
// becomes "Host  refused" (13): the space that ends the mark is kept, so two remain. Punctuation
// right behind a mark goes with it.
WORD RPTStripPercent2NextSpace(char* text, WORD length) {
  if (length == 0 || text == nullptr || text[0] == '\0' || std::strlen(text) != length) return 0;
  if (std::memchr(text, '%', length) == nullptr) return length;
  WORD out = 0;
  for (WORD i = 0; i < length;) {
    if (text[i] == '%') {
      while (i < length && text[i] != ' ') ++i;
      continue;
    }
    text[out++] = text[i++];
  }
  text[out] = '\0';
  return out;
}

// `out` may be the same buffer as `text`: the result arrives in a buffer of its own and is copied
// only afterwards. If the query or the conversion fails, `out` and *outLength stay as they were;
// if the result is too long, both are emptied.
STATUS RPTi18nConvertMsg(RPTCntrl_t* b, const char* text, WORD length, char* out, WORD outSize, WORD* outLength) {
  I18nCharsetInfo cs{};
  if (b->i18n == nullptr || MTAi18nQuery(b->i18n, "defaultCharset", &cs) != 0) return RPT_ERR_CONFIG;
  MTAi18nDataDesc src{0, length, const_cast<char*>(text)};
  MTAi18nDataDesc res{0, 0, nullptr};
  if (MTAi18nConvertKMBCSToNet(b->i18n, &src, &res, &cs) != 0) return RPT_ERR_CONFIG;
  // Strictly less, to leave a byte for the terminator: with outSize 1023 at most 1022 bytes are
  // accepted.
  if (res.size < outSize) {
    std::memmove(out, res.data, res.size);
    out[res.size] = '\0';
    std::free(res.data);
    if (outLength) *outLength = static_cast<WORD>(res.size);
    return NOERROR;
  }
  std::free(res.data);
  if (outLength) *outLength = 0;
  out[0] = '\0';
  return RPT_ERR_CONFIG;
}

STATUS RPTi18nGetCharsetName(RPTCntrl_t* b, char* buffer, WORD size) {
  I18nCharsetInfo cs{};
  if (b->i18n == nullptr || MTAi18nQuery(b->i18n, "defaultCharset", &cs) != 0) return RPT_ERR_CONFIG;
  // The length is bounded by the array, so a name that fills it without a terminator is not read
  // past its end.
  const std::size_t n = strnlen(cs.name, sizeof cs.name);
  if (n >= size) return RPT_ERR_CONFIG;
  std::memcpy(buffer, cs.name, n);
  buffer[n] = '\0';
  return NOERROR;
}

// Order matters: sender, next hop and text are settled before the queue is touched, so a failure
// there needs no undoing. After the move, every failure must discard the bounce.
STATUS RPTSendSmtpUmnFromInb(MTATaskCookie task, WQMsg* msg, const msg_state_block_t* view, DWORD id[2]) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTSendSmtpUmnFromInb()");
  RPTCntrl_t* b = RPTBlock(task);
  STATUS sts = ReadSenderAndHop(task, b, msg, true);
  if (sts != NOERROR) return sts;
  if (b->nextHopLen == 0) {
    SMLSTraceLogText(RPT_TR, task, "Neither WQInbHKGetNHE() nor parsing for the Domain Part worked.");
    return RPT_ERR_NO_NEXTHOP;
  }
  HANDLE block = NULLHANDLE;
  DWORD length = 0;
  char* text = nullptr;
  if ((sts = BuildText(task, TRUE_, msg, view, &block, &length, &text)) != NOERROR) return sts;
  char sourceId[WQ_MSGID_BUF] = "";
  char* idp = nullptr;
  // Copied because idp is used again for the bounce's id. An id that cannot be read leaves the
  // string empty and does not stop the bounce.
  if (WQInbGetMsgIDStr(msg, &idp) == NOERROR && idp) std::snprintf(sourceId, sizeof sourceId, "%s", idp);
  // The move deletes the inbound message only once the bounce is saved
  // (WQCloseMovedMessage); every failure before that leaves it in place.
  WQMsg bounce{};
  sts = WQMoveInbMsgToOutbQueue(&b->inbQueue, &b->outbQueue, msg, &bounce);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQMoveInbMsgToOutbQueue()");
    FreeText(&block);
    return sts;
  }
  sts = FillBounce(task, b, &bounce, text, length);
  FreeText(&block);
  if (sts != NOERROR) {
    WQDiscardMovedMessage(&bounce);
    return sts;
  }
  // The id is read while the bounce is still open, and so is the queue id below; both must stay
  // ahead of the close.
  RPTGetMsgID(task, bounce.wqs.hNote, id);
  char bounceId[WQ_MSGID_BUF] = "";
  if (WQOutbGetMsgIDStr(&bounce, &idp) == NOERROR && idp) std::snprintf(bounceId, sizeof bounceId, "%s", idp);
  WQInbOutbSetMessageInfo(&bounce, 0, 0, 0, 0, static_cast<WORD>(b->bounceRetries + 1), 0);
  sts = WQCloseMovedMessage(&bounce);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQCloseMovedMessage()");
    WQDiscardMovedMessage(&bounce);
    return sts;
  }
  // Tracked only after the save, so no return is recorded for a bounce that was discarded.
  Track(task, b, bounceId, sourceId);
  return NOERROR;
}

// Same course as the inbound road, but the bounce is a clone, so the source message is neither
// closed nor marked here; that is left to the caller.
STATUS RPTSendSmtpUmnFromOutb(MTATaskCookie task, WQMsg* msg, const msg_state_block_t* view, DWORD id[2]) {
  SMLSTraceLogText(RPT_TR, task, "Entering RPTSendSmtpUmnFromOutb()");
  RPTCntrl_t* b = RPTBlock(task);
  STATUS sts = ReadSenderAndHop(task, b, msg, false);
  if (sts != NOERROR) return sts;
  HANDLE block = NULLHANDLE;
  DWORD length = 0;
  char* text = nullptr;
  if ((sts = BuildText(task, FALSE_, msg, view, &block, &length, &text)) != NOERROR) return sts;
  WQMsg bounce{};
  sts = WQCloneOutbMessage(&b->outbQueue, msg, &bounce);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQCloneOutbMessage()");
    FreeText(&block);
    return sts;
  }
  sts = FillBounce(task, b, &bounce, text, length);
  // The text is needed only by FillBounce, so it is freed before the status test and neither
  // outcome can leak it.
  FreeText(&block);
  if (sts != NOERROR) {
    WQDiscardClonedMessage(&bounce);
    return sts;
  }
  WQInbOutbSetMessageInfo(&bounce, 0, 0, 0, 0, static_cast<WORD>(b->bounceRetries + 1), 0);
  RPTGetMsgID(task, bounce.wqs.hNote, id);
  char sourceId[WQ_MSGID_BUF] = "", bounceId[WQ_MSGID_BUF] = "";
  char* idp = nullptr;
  if (WQOutbGetMsgIDStr(msg, &idp) == NOERROR && idp) std::snprintf(sourceId, sizeof sourceId, "%s", idp);
  if (WQOutbGetMsgIDStr(&bounce, &idp) == NOERROR && idp) std::snprintf(bounceId, sizeof bounceId, "%s", idp);
  sts = WQCloseClonedMessage(&bounce);
  if (sts != NOERROR) {
    RPT_API(task, sts, "WQCloseClonedMessage()");
    WQDiscardClonedMessage(&bounce);
    ClearTrack(task);
    return sts;
  }
  Track(task, b, bounceId, sourceId);
  return NOERROR;
}
