// The envelope of a message: every recipient routed and put into its copy
// (the shared ordinary copy, the shared copy for next hops that are
// servers of the address book, or a copy of its own for a blind-copy
// recipient); a recipient that cannot be routed, or whose routing failed
// in any other way, goes into the non-delivery request with its status;
// then the envelope originator of every copy.
#include <cstdlib>
#include <cstring>

#include "chhelpers.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "osstatus.h"
#include "zdbitem.h"
#include "zdblist.h"

namespace {

// The recipient text through the i18n layer (envelope form); *out is the
// layer's malloc'ed result.
STATUS RecipientThroughLayer(int task, const char* text, WORD length, char** out) {
  char* copy = static_cast<char*>(OCMemAlloc(task, OC_MT_HDRADDR2, static_cast<DWORD>(length) + 1));
  if (copy == nullptr) return OCMsgFail(OC_STS_NOMEM);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  auto* handle = reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task));
  const int rc = MTAi18nProcOutboundHeader(handle, copy, out, 3, 1, 0);
  OCMemFree(task, copy);
  if (rc != 0) {
    *out = nullptr;
    const STATUS err = CHConverti18nError(rc);
    OC_TRACE(task, err, "MTAi18nProcOutboundHeader");
    return OCMsgFail(err);
  }
  return NOERROR;
}

}  // namespace

STATUS OCConvEnvelope(int task) {
  STATUS err = OCConvEnvRecipientList(task);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCConvEnvRecipientList");
    return err;
  }
  err = OCConvEnvFrom(task);
  if (err != NOERROR) OC_TRACE(task, err, "OCConvEnvFrom");
  return err;
}

STATUS OCConvEnvRecipientList(int task) {
  OC_CONTEXT* oc = OCContext(task);
  OC_MSG_STATE& m = oc->m;
  STATUS err = NOERROR;
  if (m.bccFlag && (err = OCHashBCCList(task)) != NOERROR) {
    OC_TRACE(task, err, "OCHashBCCList");
    return err;
  }
  const void* list = OSLockBlock(m.recipValue);
  if (list == nullptr) return OC_STS_LOCK;
  DWORD failed = 0;
  for (WORD i = 0; i < m.recipCount; ++i) {
    char* text = nullptr;
    WORD len = 0;
    STATUS status = ListGetText(list, TRUE_, i, &text, &len);
    if (status == NOERROR && len == 0) {
      OSUnlockBlock(m.recipValue);
      SMLSTraceLogText(OC_TR, task, "ListGetText");
      return OCMsgFail(OC_STS_RECIPIENTS);
    }
    char* out = nullptr;
    OC_ROUTE_ADDR ra{};
    ra.text = text;
    ra.textLen = len;
    // The layer's envelope form blanks the group bytes of a display name
    // beyond Latin-1: blind copies are found by the entry as written.
    ra.entry = text;
    ra.entryLen = len;
    if (status == NOERROR && !mtaIsi18nDisabledEnv(task)) {
      status = RecipientThroughLayer(task, text, len, &out);
      if (status == NOERROR) {
        ra.text = out;
        ra.textLen = static_cast<WORD>(strnlen(out, 0xFFFF));
      }
    }
    if (status == NOERROR) status = OCASGetRouteAddress(task, &ra);
    if (ERR(status) == NOERROR) {
      err = OCLoadRecipientToMsg(task, &ra, i);
      if (err != NOERROR) OC_TRACE(task, err, "OCLoadRecipientToMsg");
    } else {
      // Every other outcome is reported for this recipient: none vanishes.
      if (ERR(status) != OC_STS_UNROUTABLE) OC_TRACE(task, status, "OCASGetRouteAddress");
      const char* why = ra.explain[0] ? ra.explain : OSStatusText(status);
      err = OCNDRRecipient(task, i, ERR(status), why);
      if (err != NOERROR) OC_TRACE(task, err, "OCNDRRecipient");
      ++failed;
    }
    std::free(out);
    if (err != NOERROR) break;
  }
  OSUnlockBlock(m.recipValue);
  if (err != NOERROR) return err;
  if (failed == m.recipCount) return OCMsgFail(OC_STS_RECIPIENTS);
  return NOERROR;
}

STATUS OCLoadRecipientToMsg(int task, OC_ROUTE_ADDR* ra, WORD index) {
  OC_MSG_STATE& m = OCContext(task)->m;
  DWORD blind = 0;
  WORD bccIndex = 0;
  STATUS err = NOERROR;
  if (m.bccFlag && (err = OCScanForBCC(task, ra, &blind, &bccIndex)) != NOERROR) {
    OC_TRACE(task, err, "OCScanForBCC");
    return err;
  }
  OC_UNIQUE_MSG* copy = nullptr;
  OC_UNIQUE_MSG** shared = ra->nextHopServer ? &m.serverCopy : &m.ordinary;
  if (blind || *shared == nullptr) {
    err = OCCreateUniqueMsg(task, &copy);
    if (err != NOERROR) {
      OC_TRACE(task, err, "OCCreateUniqueMsg");
      return err;
    }
    if (blind) {
      copy->blind = 1;
      copy->bccIndex = bccIndex;
    } else {
      *shared = copy;
    }
  } else {
    copy = *shared;
  }
  if (!DAAddEntry(&copy->recips, &index)) {
    SMLSTraceLogText(OC_TR, task, "DAAddEntry returns FALSE");
    return OC_STS_NOMEM;
  }
  err = WQOutbAppendRecipientsList(&copy->msg, ra->inetAddr, ra->inetLen, ra->nextHop, ra->nextHopLen, ra->text,
                                   ra->textLen, ra->kind, 0);
  if (err != NOERROR) OC_TRACE(task, err, "WQOutbAppendRecipientsList");
  return err;
}

STATUS OCConvEnvFrom(int task) {
  OC_MSG_STATE& m = OCContext(task)->m;
  if (m.tavornNDR) return NOERROR;
  WORD type = 0;
  BLOCKID value{};
  STATUS err = ZDBItemInfo(m.note, OCRowCStr(OCR_ITEM_FROM), 0xFFFF, nullptr, &type, &value, nullptr);
  if (err != NOERROR) {
    OC_TRACE(task, err, "ZDBItemInfo");
    return OCMsgFail(OC_STS_RECIPIENTS);
  }
  if (type != TYPE_TEXT_LIST) {
    SMLSTraceLogText(OC_TR, task, "Expected wDataType == TYPE_TEXT_LIST");
    return OCMsgFail(OC_STS_RECIPIENTS);
  }
  const void* list = OSLockBlock(value);
  if (list == nullptr) return OC_STS_LOCK;
  char* text = nullptr;
  WORD len = 0;
  err = ListGetText(list, TRUE_, 0, &text, &len);
  if (err == NOERROR) {
    const WORD n = len < OC_FROM_SIZE - 1 ? len : static_cast<WORD>(OC_FROM_SIZE - 1);
    std::memcpy(m.from, text, n);
    m.from[n] = '\0';
  }
  OSUnlockBlock(value);
  if (err != NOERROR) {
    OC_TRACE(task, err, "ListGetText");
    return OCMsgFail(err);
  }
  err = OCFixupOriginatorAddress(task, m.from, m.envFrom, &m.envFromLen);
  if (err != NOERROR) return err;
  for (OC_UNIQUE_MSG* c = m.head; c != nullptr; c = c->next) {
    if (WQOutbAddFromItem(&c->msg, m.envFrom, m.envFromLen) != NOERROR) {
      OC_TRACE(task, OC_STS_FROMITEM, "WQOutbAddFromItem");
      return OC_STS_FROMITEM;
    }
  }
  return NOERROR;
}
