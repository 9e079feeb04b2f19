// The envelope of a queued message: its originator (WQFrom) and its
// recipients, each routed as local (delivered into MAIL.BOX), to be relayed
// (another host; only for a message from a trusted client) or failed; and
// the writing of the originator and the local recipients onto each
// mailbox message.
#include <cstring>
#include <string>

#include "asconfig.h"
#include "asinbound.h"
#include "asoutbound.h"
#include "chhelpers.h"
#include "ic.h"
#include "mailitems.h"
#include "mailmsg.h"
#include "mta_ctx.h"
#include "strtable.h"
#include "zdbitem.h"

namespace {

// The size includes the terminating NUL: ICGetEnvFrom asks for at most 4095 bytes, so that the
// terminator written at buffer[length] stays inside the allocation.
inline constexpr WORD kFromBuffer = 4096;

MsgState& MS(int task) { return ICState(task)->ms; }

// Reads the queued originator, parses it and keeps the reduced address in ms.originator. Text that
// does not parse fails with IC_STS_NO_RECIPIENT, which makes ICGetEnvelope stop before any
// recipient is looked at.
STATUS ICGetEnvFrom(int task) {
  MsgState& ms = MS(task);
  char* buffer = static_cast<char*>(ICHMallocGSM(ENV_FROM_ORG, kFromBuffer, task));
  if (!buffer) return IC_STS_NOMEM;
  WORD length = 0;
  STATUS err = WQInbGetFromItem(ms.msg, buffer, kFromBuffer - 1, &length);
  if (err != NOERROR) {
    IC_TRACE(task, err, "WQInbGetFromItem()");
    ICHFreeGSM(buffer, task);
    return err;
  }
  buffer[length] = '\0';
  // An empty originator is valid: the step succeeds without setting ms.originator, and
  // ICPurgeRecip and ICPutEnvelope both test for that null.
  if (length == 0) {
    ICHFreeGSM(buffer, task);
    return NOERROR;
  }
  FPParseNode* p = ICFullParseOneAddr(task, buffer);
  if (p) {
    ICLogf(task, SMLS_LEVEL_INFORMATIONAL, "Originator: %s", buffer);
    ms.originator = ICStripAddress(task, p, 1);
    if (!ms.originator) {
      IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
      err = IC_STS_NOMEM;
    }
  } else {
    err = IC_STS_NO_RECIPIENT;
    IC_TRACE(task, err, "full_parse()");
    SMLSQuickLog(IC_EV, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(task), NOERROR, TXT_ADDRESS_DOES_NOT_PARSE,
                 buffer);
  }
  free_parse(task, p);
  ICHFreeGSM(buffer, task);
  return err;
}

// One recipient text parsed and reduced; *bad when it does not parse (it
// is failed then); a bare local part gets the full host domain.
STATUS ICParseRecip(int task, const char* text, WORD length, WORD index, char** address, int* bad) {
  MsgState& ms = MS(task);
  *address = nullptr;
  *bad = 0;
  // The queue hands over text with a length; the parser and the %s log lines below need a string,
  // hence the copy.
  char* copy = ICAllocStringN(ENV_PARSE_RECIP, task, text, length);
  if (!copy) {
    IC_TRACE(task, IC_STS_NOMEM_PLAIN, "MTAMalloc()");
    return IC_STS_NOMEM;
  }
  FPParseNode* p = ICFullParseOneAddr(task, copy);
  if (!p) {
    *bad = 1;
    SMLSQuickLog(IC_EV, SMLS_LEVEL_MINIMAL, mtaGetRootTaskContext(task), NOERROR, TXT_ADDRESS_DOES_NOT_PARSE, copy);
    ICLogf(task, SMLS_LEVEL_MINIMAL, "Error processing recipient # %d: %s", index + 1, copy);
    ICHFreeGSM(copy, task);
    ms.lastFailure = IC_STS_NO_RECIPIENT;
    // The purge's own status is returned: when it succeeds the caller sees NOERROR with *bad set
    // and goes on to the next recipient, while a failed purge ends the whole recipient loop.
    return ICPurgeRecip(task, index, IC_STS_NO_RECIPIENT);
  }
  char* reduced = ICStripAddress(task, p, 0);
  // A parse of one single AP_LOCAL node is a bare local part; anything else counts as complete.
  // This has to be worked out before free_parse releases the nodes.
  const bool complete = p->head->next != nullptr || p->head->type != AP_LOCAL;
  free_parse(task, p);
  ICHFreeGSM(copy, task);
  if (!reduced) return IC_STS_NOMEM;
  if (complete) {
    *address = reduced;
    return NOERROR;
  }
  std::string full = std::string(reduced) + "@" + ICState(task)->cfg->SMTPFullHostDomain;
  ICHFreeGSM(reduced, task);
  *address = ICAllocString(ADD_DOMAIN, task, full.c_str());
  return *address ? NOERROR : IC_STS_NOMEM;
}

// 0 local (name holds the delivery name or stays empty), IC_STS_RELAY relay,
// or the recipient's failure (already recorded).
STATUS ICRouteRespRecip(int task, const char* address, WORD index, char* name) {
  ICHSTATE* st = ICState(task);
  // The caller's array is uninitialised and ICCheckRecipForRelay tests its first character, so it
  // must be a valid empty string even when routing supplies no name.
  name[0] = '\0';
  char work1[AS_OUTTEXT_SIZE] = {}, work2[AS_OUTTEXT_SIZE] = {}, work3[AS_OUTTEXT_SIZE] = {};
  char errorText[AS_OUTTEXT_SIZE] = {};
  DWORD mode = 2, flag = 0;
  WORD core = 0;
  const STATUS r = ASRouteSMTPInbRecipient(task, st->hRouting, st->domain, address, &mode, work1, work2, work3,
                                           errorText, &flag, name, &core);
  if (r == NOERROR) return NOERROR;
  // A nonzero core status takes precedence; otherwise the routing result is offset into the
  // converter's own range, so r = 5 gives IC_STS_AS_BASE + 5. The relay test below works on this
  // combined status, not on r.
  const STATUS status = core != 0 ? core : static_cast<STATUS>(IC_STS_AS_BASE + r);
  IC_TRACE(task, status, "ASRouteSMTPInbRecipient()");
  if (errorText[0]) {
    SMLSTraceLogText(IC_TR, task, "AS error text:\n%s", errorText);
    ICLogf(task, SMLS_LEVEL_MINIMAL, "Error Reason: %s", errorText);
  }
  if (status == IC_STS_RELAY) {
    CHLogMsg(task, SMLS_LEVEL_INFORMATIONAL, MTAPlainText::OfStatus(IC_STS_RELAY));
    // Marked done only once its outbound copy is saved (ICPutRelays).
    return status;
  }
  ICLogf(task, SMLS_LEVEL_MINIMAL, "Error processing recipient # %d: %s", index + 1, address);
  st->ms.lastFailure = status;
  // The result of the purge is dropped: the caller gets the routing failure and skips the
  // recipient, which must not be purged again.
  ICPurgeRecip(task, index, status);
  return status;
}

// Files a routed recipient in ms.relays or ms.envelope and counts it only once it has been added.
// A recipient that cannot be added is purged and NOERROR returned, so one failure does not stop
// the others.
STATUS ICCheckRecipForRelay(int task, WORD index, STATUS r, const char* address, const char* name) {
  MsgState& ms = MS(task);
  // Without a delivery name the address stands in for it, both in the log and in the local
  // recipient list.
  if (!*name) name = address;
  ICLogf(task, SMLS_LEVEL_INFORMATIONAL, "Recipient # %d: %s", index + 1, name);
  STATUS err;
  if (r == IC_STS_RELAY) {
    if (!ms.trusted) {
      // Only trusted clients may relay; the SMTP server refuses such
      // recipients already, so this is a message queued some other way.
      ICLogf(task, SMLS_LEVEL_MINIMAL, "Recipient # %d: %s is not local and the client may not relay", index + 1,
             address);
      ms.lastFailure = IC_STS_RELAY_REFUSED;
      return ICPurgeRecip(task, index, IC_STS_RELAY_REFUSED);
    }
    err = ICAddEnvRecip(task, &ms.relays, address, address, index);
    if (err == NOERROR) ++ms.relayCount;
  } else {
    err = ICAddEnvRecip(task, &ms.envelope, name, address, index);
    if (err == NOERROR) {
      ++ms.accepted;
      ICUpdateStringSummarySize(task, &ms.envelope, name);
    }
  }
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICAddRecip()");
    ICLogf(task, SMLS_LEVEL_MINIMAL, "Error processing recipient # %d: %s", index + 1, address);
    ms.lastFailure = err;
    ICPurgeRecip(task, index, err);
  }
  return NOERROR;
}

// Takes each queued recipient through parsing, routing and filing. The index i identifies the
// recipient in every purge, so the loop relies on a purge leaving the other indexes and
// ms.recipCount as they were.
STATUS ICGetEnvRecips(int task) {
  MsgState& ms = MS(task);
  ICLogf(task, SMLS_LEVEL_INFORMATIONAL, "Number of Recipients: %d", static_cast<int>(ms.recipCount));
  for (WORD i = 0; i < ms.recipCount; ++i) {
    const char* text = nullptr;
    WORD length = 0;
    STATUS err = WQInbGetMessageRecipient(ms.msg, i, &text, &length);
    if (err != NOERROR) {
      IC_TRACE(task, err, "WQInbGetMessageRecipient()");
      ICPurgeRecip(task, i, err);
      continue;
    }
    char* address = nullptr;
    int bad = 0;
    err = ICParseRecip(task, text, length, i, &address, &bad);
    // Only failures such as lack of memory or a failed purge arrive here, and they end the
    // envelope; an address that merely does not parse comes back as bad and was purged already.
    if (err != NOERROR) {
      IC_TRACE(task, err, "ICParseRecip()");
      ICHFreeGSM(address, task);
      return err;
    }
    if (bad) continue;
    char name[AS_OUTTEXT_SIZE];
    const STATUS r = ICRouteRespRecip(task, address, i, name);
    if (r == NOERROR || r == IC_STS_RELAY) ICCheckRecipForRelay(task, i, r, address, name);
    ICHFreeGSM(address, task);
  }
  ICLogf(task, SMLS_LEVEL_VERBOSE, "Processed %d recipients and %d relays out of %d total",
         static_cast<int>(ms.accepted), static_cast<int>(ms.relayCount), static_cast<int>(ms.recipCount));
  // Whatever was neither accepted nor relayed counts as rejected, refused relays included: 5
  // recipients with 3 accepted and 1 relay give 1 rejected.
  ICLogf(task, SMLS_LEVEL_VERBOSE, "Rejected %d recipients out of %d total",
         static_cast<int>(ms.recipCount - ms.accepted - ms.relayCount), static_cast<int>(ms.recipCount));
  // One usable recipient is enough, and a message with relays alone also succeeds.
  return ms.accepted + ms.relayCount > 0 ? NOERROR : IC_STS_NO_RECIPIENT;
}

}  // namespace

// Fails one recipient in the queue. If there is an originator, its outbound route is looked up
// first and the relay host found is appended to the message as a next hop; trouble with that
// lookup is only traced and never prevents the purge.
STATUS ICPurgeRecip(int task, WORD index, STATUS reason) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  if (ms.originator) {
    DWORD hopType = 0, retDword = 0, isServer = 0, relayType = 0;
    char server[AS_OUTTEXT_SIZE] = {}, hop[AS_OUTTEXT_SIZE] = {}, fwd[AS_OUTTEXT_SIZE] = {},
         errorText[AS_OUTTEXT_SIZE] = {}, internet[AS_BUFSIZE] = {}, optional[AS_BUFSIZE] = {},
         relayHost[AS_BUFSIZE] = {};
    WORD core = 0;
    const STATUS r = ASRouteSMTPOutbRecipient(st->hRouting, st->hNab, st->domain, ms.originator, &hopType, server,
                                              hop, fwd, errorText, &retDword, internet, optional, &isServer,
                                              &relayType, relayHost, &core);
    if (r != NOERROR) IC_TRACE(task, r, "ASRouteSMTPOutbRecipient()");
    if (r == NOERROR && core == 0 && relayHost[0])
      WQInbAppendNextHop(ms.msg, relayHost, static_cast<WORD>(std::strlen(relayHost)));
  }
  // Only the low 14 bits of the reason are stored: 0x4005 would be recorded as 0x0005.
  return WQInbPurgeRecipient(ms.msg, index, static_cast<WORD>(reason & 0x3FFF));
}

// The originator has to be read before the recipients, because purging a failed recipient routes
// back to ms.originator. The log gets the general IC_STS_ENVELOPE, while the caller receives the
// specific status.
STATUS ICGetEnvelope(int task) {
  CHLogMsgText(task, SMLS_LEVEL_VERBOSE, "Converting SMTP Envelope");
  SMLSTraceLogText(IC_TR, task, "in ICConvertEnvelope()");
  STATUS err = ICGetEnvFrom(task);
  if (err != NOERROR) {
    IC_TRACE(task, err, "ICConvEnvFrom()");
  } else {
    err = ICGetEnvRecips(task);
    if (err != NOERROR) IC_TRACE(task, err, "ICConvEnvRecips()");
  }
  if (err != NOERROR) CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_ENVELOPE));
  return err;
}

// Writes to the note that ms.note holds at the time of the call. Decapsulate2 closes that note and
// puts another in its place, so an envelope written before such a swap would be lost.
STATUS ICPutEnvelope(int task, RecipDesc* recipients) {
  MsgState& ms = MS(task);
  STATUS err = NOERROR;
  if (ms.originator) {
    err = ZDBItemAppend(ms.note, ITEM_NAMES, MAIL_SMTPORIGINATOR_ITEM, 0xFFFF, TYPE_TEXT, ms.originator,
                        static_cast<DWORD>(std::strlen(ms.originator)));
    if (err != NOERROR) IC_TRACE(task, err, "MailAddHeaderItem()");
  }
  // Recipients are added only if the originator item was written or there was none to write.
  if (err == NOERROR) {
    err = ICAddRecipsToMsg(task, recipients, MAIL_RECIPIENTS_ITEM_NUM);
    if (err != NOERROR) IC_TRACE(task, err, "ICConvEnvRecips()");
  }
  if (err != NOERROR) CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_ENVELOPE));
  return err;
}
