// The address-services configuration of a task, filled from its Config
// copy.  The address services keep a pointer to it, so it is one static
// record that lives as long as the process.
#include "chcfgas.h"

#include <cstring>

#include "asconfig.h"
#include "mta_util.h"
#include "osprog.h"
#include "ostext.h"

namespace {

ASSMTPConfig asConfig;

}  // namespace

STATUS CHCfgAS(int, const Config* cfg) {
  if (cfg == nullptr) return AS_ERR_CONFIG;
  char server[256] = {};
  const STATUS s = SECKFMGetUserName(server);
  if (s != NOERROR) return s;
  std::memset(&asConfig, 0, sizeof asConfig);
  asConfig.phraseForm = cfg->SMTP822Format == 2 ? 1 : 0;
  asConfig.domainInLocalPart = cfg->SMTPTavornDomainPos == 1 ? 1 : 0;
  asConfig.sepChar = cfg->SMTPTavornDomainSepChar;
  // A missing replacement character would cut names at their first blank.
  asConfig.spaceReplChar = cfg->space_repl_char ? cfg->space_repl_char : '.';
  asConfig.localPartMode = cfg->SMTPLocalPart == 0 ? 2 : (cfg->SMTPLocalPart == 1 ? 0 : 1);
  asConfig.domainIncludedMode =
      cfg->SMTPTavornDomainIncluded == 0 ? 0 : (cfg->SMTPTavornDomainIncluded == 1 ? 1 : 2);
  OSCopyText(asConfig.serverName, sizeof asConfig.serverName, server);
  strupr(asConfig.serverName);
  OSCopyText(asConfig.domain, sizeof asConfig.domain, cfg->Domain);
  OSCopyText(asConfig.fullHostDomain, sizeof asConfig.fullHostDomain, cfg->SMTPFullHostDomain);
  OSCopyText(asConfig.hostLabel, sizeof asConfig.hostLabel, cfg->SMTPFullHostDomain);
  asConfig.suffixCount = cfg->suffix_count < MTACF_MAX_SUFFIXES ? cfg->suffix_count : MTACF_MAX_SUFFIXES;
  asConfig.suffixes = cfg->suffixes;
  asConfig.domainListCount =
      cfg->domain_list_count < MTACF_MAX_DOMAINLIST ? cfg->domain_list_count : MTACF_MAX_DOMAINLIST;
  asConfig.domainList = cfg->domain_list;
  const STATUS rc = ASSMTPSetConfig(&asConfig);
  asConfig.addrLookup = cfg->SMTPAddrLookup;
  return rc;
}
