// Relay control at RCPT: from a peer that is not trusted, a recipient is
// accepted only when the address services' inbound routing routes it as
// local; whatever the routing refuses or cannot judge is refused.  See
// ish_relay.h and ish_session.h.
#include <cstdio>
#include <cstring>

#include "asconfig.h"
#include "asinbound.h"
#include "chcfgas.h"
#include "ish_session.h"
#include "ish_trace.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_util.h"
#include "ossettings.h"

void ISHRelayCheckOpen(IshSession* session) {
  MTAGlobalCtx* g = MTAReturnGlobal();
  if (!g || session->routingOpen) return;
  STATUS err = ASSMTPInit("names.zdb", g->serverName, session->cfg.domain, &session->hRouting, &session->hNab);
  if (err != NOERROR) {
    // Mail for local users still flows from everyone; only relaying from
    // untrusted peers waits until the address book can be read.
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, session->taskCookie, err,
                     "Address services cannot be opened (ASSMTPInit %d): mail from peers outside %s is deferred",
                     static_cast<int>(err), OSSettingOf(OS_SET_RELAY_NETWORKS).name);
    return;
  }
  // The same address configuration as the conversion tasks.
  err = CHCfgAS(session->taskCookie, &MTATaskConfig());
  if (err != NOERROR) {
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, session->taskCookie, err,
                     "Address services cannot be configured (CHCfgAS %d): mail from peers outside %s is deferred",
                     static_cast<int>(err), OSSettingOf(OS_SET_RELAY_NETWORKS).name);
    ASSMTPTerm(session->hRouting, session->hNab);
    session->hRouting = session->hNab = NULLHANDLE;
    return;
  }
  session->routingOpen = 1;
}

void ISHRelayCheckClose(IshSession* session) {
  if (!session->routingOpen) return;
  ASSMTPTerm(session->hRouting, session->hNab);
  session->routingOpen = 0;
  session->hRouting = session->hNab = NULLHANDLE;
}

int ISHRelayDenied(IshSession* session, const char* address) {
  if (session->slot && ISHPeerTrusted(&session->relayNets, session->slot->peerAddr)) return 0;
  if (!session->routingOpen) return 451;
  DWORD hopType = 0, retDword = 0;
  WORD coreStatus = 0;
  char nextHop[AS_OUTTEXT_SIZE] = "", mailFile[AS_OUTTEXT_SIZE] = "", forward[AS_OUTTEXT_SIZE] = "";
  char errorText[AS_OUTTEXT_SIZE] = "", name[AS_OUTTEXT_SIZE] = "";
  char addr[AS_BUFSIZE];
  std::snprintf(addr, sizeof addr, "%s", address);
  STATUS rc = ASRouteSMTPInbRecipient(-1, session->hRouting, session->cfg.domain, addr, &hopType, nextHop,
                                      mailFile, forward, errorText, &retDword, name, &coreStatus);
  return ISHRelayVerdict(rc);
}

int ISHRelayVerdict(STATUS routeResult) {
  switch (routeResult) {
    case NOERROR: return 0;
    case AS_ERR_NOT_LOCAL:
    case AS_ERR_CONVERT: return 550;
    default: return 451;  // AS_ERR_LOOKUP, AS_ERR_CONFIG, AS_ERR_VIEW, anything new
  }
}
