// Relay control at RCPT: from a peer that is not trusted, a recipient is
// accepted only when the address services' inbound routing routes it as
// local; whatever the routing refuses or cannot judge is refused.  See
// ish_relay.h and ish_session.h.
#include <cstdio>
#include <cstring>

#include "asconfig.h"
#include "asinbound.h"
#include "ish_session.h"
#include "ish_trace.h"
#include "mta_child.h"
#include "mta_ctx.h"
#include "mta_util.h"

namespace {

// The address services keep a pointer to their configuration: it lives
// here for the life of the process.
ASSMTPConfig asConfig;

// Fills the address services' configuration from the shared Config the way
// the conversion tasks do; only what the inbound routing reads matters.
void FillAsConfig(const MTAGlobalCtx* g) {
  const Config& c = MTATaskConfig();
  std::memset(&asConfig, 0, sizeof asConfig);
  asConfig.phraseForm = c.SMTP822Format == 2;
  asConfig.domainInLocalPart = c.SMTPTavornDomainPos == 1;
  asConfig.sepChar = c.SMTPTavornDomainSepChar;
  asConfig.spaceReplChar = c.space_repl_char ? c.space_repl_char : '.';
  asConfig.localPartMode = c.SMTPLocalPart == 0 ? 2 : (c.SMTPLocalPart == 1 ? 0 : 1);
  asConfig.domainIncludedMode = c.SMTPTavornDomainIncluded == 0 ? 0 : (c.SMTPTavornDomainIncluded == 1 ? 1 : 2);
  std::snprintf(asConfig.serverName, sizeof asConfig.serverName, "%s", g->serverName);
  strupr(asConfig.serverName);
  std::snprintf(asConfig.domain, sizeof asConfig.domain, "%s", c.Domain);
  std::snprintf(asConfig.fullHostDomain, sizeof asConfig.fullHostDomain, "%.255s", c.SMTPFullHostDomain);
  std::snprintf(asConfig.hostLabel, sizeof asConfig.hostLabel, "%.255s", c.SMTPFullHostDomain);
  asConfig.suffixCount = c.suffix_count;
  asConfig.suffixes = c.suffixes;
  asConfig.domainListCount = c.domain_list_count < MTACF_MAX_DOMAINLIST ? c.domain_list_count : MTACF_MAX_DOMAINLIST;
  asConfig.domainList = c.domain_list;
}

}  // namespace

void ISHRelayCheckOpen(IshSession* session) {
  MTAGlobalCtx* g = MTAReturnGlobal();
  if (!g || session->routingOpen) return;
  STATUS err = ASSMTPInit("names.zdb", g->serverName, session->cfg.domain, &session->hRouting, &session->hNab);
  if (err != NOERROR) {
    // Mail for local users still flows from everyone; only relaying from
    // untrusted peers waits until the address book can be read.
    SMLSQuickLogText(ISH_EV_FLAGS, SMLS_LEVEL_MINIMAL, session->taskCookie, err,
                     "Address services cannot be opened (ASSMTPInit %d): mail from peers outside %s is deferred",
                     static_cast<int>(err), ISH_RELAY_NETWORKS_VAR);
    return;
  }
  FillAsConfig(g);
  ASSMTPSetConfig(&asConfig);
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
