// The task's copy of the configuration and its conversion switches: the
// server's content option and transfer encoding, merged with the choices
// a message makes through "MailFormat" and "SMTPEncoding".
#include <cctype>
#include <cstdio>
#include <cstring>

#include "chhelpers.h"
#include "mailroute.h"
#include "mta_ctx.h"
#include "mta_util.h"
#include "oc.h"
#include "ocstrings.h"
#include "ossettings.h"
#include "osstatus.h"

namespace {

// Content option -> MIME, full conversion, encapsulation type.
struct ContentRow {
  DWORD mime;
  DWORD full;
  WORD encap;
};
// The content option itself is the index, 1 to 5. OCSetMsgConversionFlags checks that range before
// it looks here, so row 0 is never read. Option 3, for example, gives MIME on, full conversion off
// and encapsulation type 2.
constexpr ContentRow kContent[6] = {
    {0, 0, 0},  // unused
    {1, 1, 0}, {0, 1, 0}, {1, 0, 2}, {1, 1, 3}, {1, 1, 1},
};

inline constexpr char kProductName[] = "Korvel SMTP MTA";

}  // namespace

// The limits count bytes before encoding and leave room for growth in a conversion buffer of 60416
// bytes. Quoted-printable may turn each byte into three, so 14336 bytes can become 43008 before
// soft line breaks.
DWORD OCChunkLimit(WORD encoding) {
  switch (encoding) {
    case OC_ENC_BASE64: return 32768;
    case OC_ENC_QP: return 14336;
    case OC_ENC_UU: return 20480;
    default: return OC_CONV_BUFF_SIZE;
  }
}

STATUS OCMakeCFTavornDomainsLowercase(int task) {
  Config& c = OCContext(task)->cfg;
  // The second bound keeps the loop inside the array if the count is too large.
  for (DWORD i = 0; i < c.domain_list_count && i < static_cast<DWORD>(MTACF_MAX_DOMAINLIST); ++i)
    for (char* p = c.domain_list[i].left; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return NOERROR;
}

// The configuration has to be copied before the domains are lowercased and the switches derived,
// since both work on the task's copy. Mode 1 also builds the product string; other modes call
// CHCfgAS instead.
STATUS OCLoadMTAConfig(int task, WORD mode) {
  OC_CONTEXT* oc = OCContext(task);
  const MTAGlobalCtx* g = MTAReturnGlobal();
  std::snprintf(oc->serverName, sizeof oc->serverName, "%s", g ? g->serverName : "");
  STATUS err = MailGetDomainName(oc->mailDomain);
  if (err != NOERROR) {
    OC_TRACE(task, err, "MailGetDomainName");
    return OC_STS_CONFIG;
  }
  if (g) oc->cfg = g->config;
  OCMakeCFTavornDomainsLowercase(task);
  OCInterpretConfig(task);
  const LONG kb = static_cast<LONG>(oc->cfg.SMTPMaxOutbMsgSize);
  oc->sizeLimit = kb > 0 ? static_cast<DWORD>(kb) * 1024u : 0;
  const long line = OSSettingNumber(OS_SET_OUTBOUND_LINE_LENGTH);
  // Only 1 to 65534 is accepted, which fits the WORD; other values give the default of 75.
  oc->lineLength = static_cast<WORD>(line > 0 && line < 0xFFFF ? line : OC_DEFAULT_LINE_LENGTH);
  const long limit = OSSettingNumber(OS_SET_OCH_CVS_FAILURE_LIMIT);
  oc->cvsFailureLimit = limit > 0 ? static_cast<DWORD>(limit) : OC_DEFAULT_CVS_FAILURES;
  if (mode == 1) {
    char version[128];
    if (OSLoadString(mtaGetTaskHModule(task), TXT_RELEASE.number, version, sizeof version) == 0) {
      OC_TRACE(task, OC_STS_CONFIG, "OSLoadString");
      return OC_STS_CONFIG;
    }
    const int n = std::snprintf(oc->product, sizeof oc->product, "(%s %s)", kProductName, version);
    // snprintf returns the length the whole text would have had, so a cut text counts as 255, the
    // bytes really held.
    oc->productLen = static_cast<WORD>(n < 0 ? 0 : (n >= static_cast<int>(sizeof oc->product) ? sizeof oc->product - 1 : n));
  } else {
    err = CHCfgAS(task, &oc->cfg);
    if (err != NOERROR) {
      OC_TRACE(task, err, "CHCfgAS");
      return ERR(err);
    }
  }
  return NOERROR;
}

STATUS OCInterpretConfig(int task) { return OCSetConversionFlags(task, 0, 0); }

// A zero argument means the message made no such choice, and two zeros restore the server's
// settings.
STATUS OCSetConversionFlags(int task, WORD content, WORD encoding) {
  const Config& c = OCContext(task)->cfg;
  const WORD serverContent = static_cast<WORD>(c.SMTPMessageContent);
  const WORD serverEncoding = static_cast<WORD>(c.SMTPEncodingScheme);
  if (content == 0 && encoding == 0) return OCSetMsgConversionFlags(task, serverContent, serverEncoding);
  if (content == 0) {
    // Server options 1 and 2, which have no encapsulation, are kept. With option 4 and a message
    // asking for quoted-printable, content becomes 1, so MIME stays on and encapsulation is
    // dropped.
    content = (serverContent == 1 || serverContent == 2) ? serverContent : (encoding == OC_ENC_UU ? 2 : 1);
    return OCSetMsgConversionFlags(task, content, encoding);
  }
  if (encoding == 0) return OCSetMsgConversionFlags(task, content, serverEncoding);
  return OCSetMsgConversionFlags(task, content, encoding);
}

STATUS OCSetMsgConversionFlags(int task, WORD content, WORD encoding) {
  OC_CONV_SWITCHES& sw = OCContext(task)->sw;
  // A content value outside the table leaves the three switches as they were, and the encoding
  // below is then chosen from those.
  if (content >= 1 && content <= 5) {
    sw.mime = kContent[content].mime;
    sw.full = kContent[content].full;
    sw.encap = kContent[content].encap;
  }
  // Without MIME the result is uuencode, whatever was asked. Uuencode together with encapsulation
  // becomes base64, as with option 4 and its type 3.
  if (sw.mime == 0)
    sw.encoding = OC_ENC_UU;
  else if (encoding == OC_ENC_NONE || (encoding == OC_ENC_UU && sw.encap != 0))
    sw.encoding = OC_ENC_BASE64;
  else
    sw.encoding = encoding;
  return NOERROR;
}

// Only the first letter counts, in upper case; other letters leave the choice at 0. A message can
// reach options 1 to 4, while 5 comes from the server alone.
STATUS OCReadMsgSwitches(int task) {
  char text[16];
  WORD content = 0;
  WORD encoding = 0;
  OCGetItemStr(task, OCRowCStr(OCR_ITEM_MAILFORMAT), text, sizeof text);
  switch (text[0]) {
    case 'T': content = 1; break;
    case 'A': content = 2; break;
    case 'E': content = 3; break;
    case 'B': content = 4; break;
    default: break;
  }
  OCGetItemStr(task, OCRowCStr(OCR_ITEM_SMTPENCODING), text, sizeof text);
  switch (text[0]) {
    case 'B': encoding = OC_ENC_BASE64; break;
    case 'Q': encoding = OC_ENC_QP; break;
    case 'U':
      encoding = OC_ENC_UU;
      // This overrides MailFormat: "T" with "U" ends as content 2, MIME off.
      content = 2;
      break;
    default: break;
  }
  return OCSetConversionFlags(task, content, encoding);
}

// Call this once the message's switches are final, because both the boundary strings and the chunk
// limit depend on them. The limit lives in the message state, which is cleared before each
// message.
STATUS OCSetMimeConversion(int task) {
  OC_CONTEXT* oc = OCContext(task);
  if (oc->sw.mime == 1) {
    const STATUS err = OCMIMEInitBoundryStrings(task);
    if (err != NOERROR) {
      OC_TRACE(task, err, "OCMIMEInitBoundryStrings");
      return err;
    }
  }
  oc->m.chunkLimit = OCChunkLimit(oc->sw.encoding);
  return NOERROR;
}
