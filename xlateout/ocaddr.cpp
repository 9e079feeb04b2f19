// The task's layer over the address services: open and close, the
// message's "FromDomain", routing one envelope recipient, rewriting the
// originator and header addresses, result codes as statuses, and the
// restriction that outbound mail comes from the server's own Tavorn domains.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "chhelpers.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "zdbitem.h"
#include "zdblist.h"

namespace {

inline constexpr char kNamesFile[] = "names.zdb";
inline constexpr char kNoInternetAddress[] = "Unable to convert Tavorn address to Internet address";
inline constexpr char kTooLong[] = "The recipient address is too long";

// Copies text into a new NUL-terminated block of the task.
char* CopyText(int task, WORD memType, const char* text, WORD length) {
  // The length is widened before the 1 is added, so 0xFFFF asks for 65536 bytes instead of
  // wrapping to 0.
  char* copy = static_cast<char*>(OCMemAlloc(task, memType, static_cast<DWORD>(length) + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

// Turns the small result codes of the address services into statuses. Codes 1 to 4 and 6 take the
// number of a message row; a code without a case of its own goes to OCMsgFail unchanged.
STATUS OCFixupASErrorCode(int /*task*/, STATUS code) {
  switch (code) {
    case 0: return NOERROR;
    case 1: return OCMsgFail(TXT_ADDRESS_BOOK_SEARCHED.number);
    case 2: return OCMsgFail(TXT_XO_ADDRESS_NOT_ROUTED.number);
    case 3: return OCMsgFail(TXT_ADDRESS_NO_VALID_DOMAIN.number);
    case 4: return OCMsgFail(TXT_ADDRESS_NOT_VALID_RFC.number);
    case 5: return OCMsgFail(5);
    case 6: return OCMsgFail(TXT_ADDRESS_CONVERTED.number);
    default: return OCMsgFail(code);
  }
}

// Opens the routing and address book handles that the routing calls of this task use, then loads
// the configuration. If the second step fails the first is undone, so a failed start leaves no
// open handle in the context.
STATUS OCInitAS(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = ASSMTPInit(kNamesFile, oc->serverName, oc->mailDomain, &oc->routing, &oc->nab);
  if (err != NOERROR) {
    err = OCFixupASErrorCode(task, err);
    OC_TRACE(task, err, "ASSMTPInit");
    return ERR(err);
  }
  err = CHCfgAS(task, &oc->cfg);
  if (err != NOERROR) {
    err = OCFixupASErrorCode(task, err);
    OC_TRACE(task, err, "CHCfgAS");
    ASSMTPTerm(oc->routing, oc->nab);
    oc->routing = oc->nab = NULLHANDLE;
    return ERR(err);
  }
  return NOERROR;
}

// The handles are cleared whatever ASSMTPTerm returns, so a failed close is not repeated with the
// same handles. The mapped failure still reaches the caller.
STATUS OCFreeAS(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = ASSMTPTerm(oc->routing, oc->nab);
  oc->routing = oc->nab = NULLHANDLE;
  if (err != NOERROR) {
    err = OCFixupASErrorCode(task, err);
    OC_TRACE(task, err, "ASSMTPTerm");
  }
  return err;
}

// Keeps a copy of the first FromDomain entry in m.fromDomain, which the originator and header
// functions below pass on. A message without the item, or with one that is not a text list, is no
// error and leaves the pointer null. OCTermPerMsgAddressHandling has to run before the next
// message, or the copy is lost.
STATUS OCInitPerMsgAddressHandling(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  // Cleared ahead of every return, so the pointer of an earlier message can't be used or freed
  // again.
  m.fromDomain = nullptr;
  WORD type = 0;
  BLOCKID value{};
  STATUS err = ZDBItemInfo(m.note, OCRowCStr(OCR_ITEM_FROMDOMAIN), 0xFFFF, nullptr, &type, &value, nullptr);
  if (err == ERR_ZDB_ITEM_NOT_FOUND) return NOERROR;
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBItemInfo");
    return err;
  }
  if (type != TYPE_TEXT_LIST) return NOERROR;
  const void* list = OSLockBlock(value);
  if (list == nullptr) return OC_STS_LOCK;
  char* text = nullptr;
  WORD len = 0;
  err = ListGetText(list, TRUE_, 0, &text, &len);
  // The copy is made while the list is still locked, because text points into it. If ListGetText
  // fails, the first test stops the condition and fromDomain stays null.
  if (err == NOERROR && (m.fromDomain = CopyText(task, OC_MT_FROMDOMAIN, text, len)) == nullptr) {
    SMLSTraceLogText(OC_TR, task, "OCMemAlloc returns NULL");
    err = OC_STS_NOMEM;
  } else if (err != NOERROR) {
    OC_TRACE(task, err, "ListGetText");
    err = OCMsgFail(err);
  }
  OSUnlockBlock(value);
  return err;
}

STATUS OCTermPerMsgAddressHandling(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  const STATUS err = OCMemFree(task, m.fromDomain);
  m.fromDomain = nullptr;
  return err;
}

// Finds the Internet address and next hop of one recipient and fills them into ra. A recipient
// that can't be routed is logged with its explanation and gives OC_STS_UNROUTABLE, unless the
// logging itself fails, whose status then wins. Configuration and non-SMTP results return their
// own statuses without that log entry.
STATUS OCASGetRouteAddress(int task, OC_ROUTE_ADDR* ra) {
  OC_CONTEXT* oc = OCContext(task);
  char recipient[AS_BUFSIZE];
  // Emptied first, so that an empty string after the call means that no address was written.
  ra->inetAddr[0] = ra->nextHop[0] = ra->explain[0] = '\0';
  ra->inetLen = ra->nextHopLen = 0;
  ra->nextHopServer = 0;
  // The address services take at most AS_MAXTEXT characters.
  if (ra->textLen > AS_MAXTEXT) {
    std::snprintf(ra->explain, sizeof ra->explain, "%s", kTooLong);
    // The text is counted, not terminated, and too long here, so the log gets just its first 64
    // characters.
    const std::string shown(ra->text, 64);
    const STATUS le = OCLogRecipAddressFailure(task, shown.c_str(), ra->explain);
    return le != NOERROR ? le : OC_STS_UNROUTABLE;
  }
  // The service wants a terminated string. The length check above keeps the copy and its NUL
  // inside the buffer, as long as AS_BUFSIZE is greater than AS_MAXTEXT.
  std::memcpy(recipient, ra->text, ra->textLen);
  recipient[ra->textLen] = '\0';
  DWORD hopType = 0, retDword = 0, relayType = 0;
  char hopServer[AS_OUTTEXT_SIZE], mailFile[AS_OUTTEXT_SIZE], forward[AS_OUTTEXT_SIZE];
  char optional[AS_OUTTEXT_SIZE];
  WORD core = 0;
  const STATUS rc = ASRouteSMTPOutbRecipient(oc->routing, oc->nab, oc->mailDomain, recipient, &hopType, hopServer,
                                             mailFile, forward, ra->explain, &retDword, ra->inetAddr, optional,
                                             &ra->nextHopServer, &relayType, ra->nextHop, &core);
  if (rc == AS_ERR_CONFIG) {
    OC_TRACE(task, OC_STS_BADCONFIG, "ASRouteSMTPOutbRecipient");
    return OC_STS_BADCONFIG;
  }
  // This is the raw service result; it must not go through OCFixupASErrorCode first, which would
  // turn 4 into a message status.
  if (rc == 4) {
    OC_TRACE(task, OC_STS_NOTSMTP, "ASRouteSMTPOutbRecipient");
    return OC_STS_NOTSMTP;
  }
  if (rc == AS_ERR_LOOKUP || rc == AS_ERR_CONVERT || rc == AS_ERR_VIEW) {
    const STATUS le = OCLogRecipAddressFailure(task, recipient, ra->explain);
    return le != NOERROR ? le : OC_STS_UNROUTABLE;
  }
  ra->inetLen = static_cast<WORD>(strnlen(ra->inetAddr, sizeof ra->inetAddr - 1));
  ra->nextHopLen = static_cast<WORD>(strnlen(ra->nextHop, sizeof ra->nextHop - 1));
  // A result not caught above still counts as a failure when either address is empty. The fixed
  // text then replaces whatever explanation the service gave.
  if (ra->inetLen == 0 || ra->nextHopLen == 0) {
    std::snprintf(ra->explain, sizeof ra->explain, "%s", kNoInternetAddress);
    const STATUS le = OCLogRecipAddressFailure(task, recipient, ra->explain);
    return le != NOERROR ? le : OC_STS_UNROUTABLE;
  }
  // Only relay type 1 gives kind 3; other values, including the initial 0, give 2.
  ra->kind = relayType == 1 ? 3 : 2;
  return NOERROR;
}

// Here name must already be terminated, since it is passed on without a copy. The buffer out needs
// AS_BUFSIZE bytes, and length is set only on success.
STATUS OCFixupOriginatorAddress(int task, const char* name, char* out, WORD* length) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = ASRouteSMTPOutbOriginator(name, oc->m.fromDomain, oc->cfg.SMTPFullHostDomain, out);
  if (err != NOERROR) {
    err = OCFixupASErrorCode(task, err);
    OC_TRACE(task, err, "ASRouteSMTPOutbOriginator");
    return err;
  }
  *length = static_cast<WORD>(strnlen(out, AS_BUFSIZE - 1));
  return NOERROR;
}

// Takes counted text, so it works on a terminated copy. The buffer out needs AS_BUFSIZE bytes, and
// outLength stays untouched on failure.
STATUS OCFixupOriginatorHeaderAddress(int task, const char* text, WORD length, char* out, WORD* outLength) {
  OC_CONTEXT* oc = OCContext(task);
  char* copy = CopyText(task, OC_MT_HDRADDR1, text, length);
  if (copy == nullptr) return OC_STS_NOMEM;
  STATUS err = ASHeadSMTPOutbOriginator(copy, oc->m.fromDomain, 0, out);
  // Freed before the result is looked at, so that the failure path releases the copy too.
  OCMemFree(task, copy);
  if (err != NOERROR) {
    err = OCFixupASErrorCode(task, err);
    OC_TRACE(task, err, "ASHeadSMTPOutbOriginator");
    return err;
  }
  *outLength = static_cast<WORD>(strnlen(out, AS_BUFSIZE - 1));
  return NOERROR;
}

// Follows the same steps as OCFixupOriginatorHeaderAddress, with the same demands on out, but asks
// the service for non-responsible addresses.
STATUS OCFixupNonResponsibleAddress(int task, const char* text, WORD length, char* out, WORD* outLength) {
  OC_CONTEXT* oc = OCContext(task);
  char* copy = CopyText(task, OC_MT_HDRADDR2, text, length);
  if (copy == nullptr) return OC_STS_NOMEM;
  STATUS err = ASRouteSMTPOutbNonResponsible(copy, oc->m.fromDomain, out);
  OCMemFree(task, copy);
  if (err != NOERROR) {
    err = OCFixupASErrorCode(task, err);
    OC_TRACE(task, err, "ASRouteSMTPOutbNonResponsible");
    return err;
  }
  *outLength = static_cast<WORD>(strnlen(out, AS_BUFSIZE - 1));
  return NOERROR;
}

// Checks only entry 0 of the item. A missing item or an empty entry passes; a domain outside the
// configured list gives OC_STS_INVALID.
STATUS OCValidateGlobalDomainRestrictions(int task) {
  const char* item = OCRowCStr(OCR_ITEM_FROMDOMAIN);
  if (!OCNoteItemPresent(task, item)) return NOERROR;
  DWORD length = 0;
  STATUS err = OCGetItemLength(task, item, &length);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCGetItemLength");
    return err;
  }
  // Leaves room for the NUL without overflowing a WORD: 20 gives 21, 0xFFFE gives 0xFFFF, and
  // anything longer stays at 0xFFFF.
  const WORD size = static_cast<WORD>(length > 0xFFFE ? 0xFFFF : length + 1);
  char* text = static_cast<char*>(OCMemAlloc(task, OC_MT_RESTRICT, size));
  if (text == nullptr) return OC_STS_NOMEM;
  const WORD n = ZDBItemGetTextListEntry(OCContext(task)->m.note, item, 0, text, size);
  const int valid = n == 0 ? 1 : OCValidateFromDomainStr(task, text);
  // The verdict is already held in valid, so the text can go now. A failure to free it is returned
  // in place of the verdict.
  err = OCMemFree(task, text);
  if (err != NOERROR) return err;
  return valid ? NOERROR : OCMsgFail(OC_STS_INVALID);
}

// Returns 1 when each name between blanks, tabs and "@" is in the domain list, and 0 at the first
// that is not. "Sales East@Acme" is checked as "sales", "east" and "acme"; text without names
// passes. The caller's text is changed: lowered in case and cut up by strtok_r.
int OCValidateFromDomainStr(int task, char* text) {
  const Config& c = OCContext(task)->cfg;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  char* save = nullptr;
  for (char* tok = strtok_r(text, " \t@", &save); tok != nullptr; tok = strtok_r(nullptr, " \t@", &save)) {
    bool found = false;
    // Bounded by the array size as well as the count, so a larger count can't read past the array.
    // The comparison is exact, so a list entry matches only if stored in lower case.
    for (DWORD i = 0; i < c.domain_list_count && i < static_cast<DWORD>(MTACF_MAX_DOMAINLIST) && !found; ++i)
      found = std::strcmp(tok, c.domain_list[i].left) == 0;
    if (!found) return 0;
  }
  return 1;
}
