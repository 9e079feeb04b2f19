// The task's session with the body conversion library and its i18n
// handle: opened at start-up, configured for each message, closed at the
// end; and the library's results as statuses, with the limit on
// consecutive failures after which such a failure ends the pass.
#include <cstring>
#include <string>

#include "charsets.h"
#include "charsvc_task.h"
#include "chhelpers.h"
#include "mta_ctx.h"
#include "oc.h"
#include "ossettings.h"

namespace {

inline constexpr WORD kWorkPathSize = 1025;

MTAi18nHandle* Handle(int task) { return reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task)); }

// The values of SMTP_ENABLE_I18N that switch the layer off.
bool LayerSwitchedOff(const char* value) {
  for (const char* off : {"0", "no", "disable", "nwqlybeewcks"})
    if (nMTAi18nStrcmp(value, off) == 0) return true;
  return false;
}

}  // namespace

STATUS OCInitCVSSession(int task) {
  OC_CONTEXT* oc = OCContext(task);
  // A missing or damaged table library is logged in words; the session's
  // open then fails with its status.
  MTACheckCharsetTables(task);
  // The session is opened before the i18n setting is read, so it exists even when the layer is
  // switched off.
  STATUS err = CHInitCVSSession(&oc->session);
  if (err != NOERROR) return err;
  mtaPutI18nDisabled(task, 0);
  char value[17] = {};
  if (OSSettingText(OS_SET_ENABLE_I18N, value, sizeof value) && LayerSwitchedOff(value)) {
    mtaPutI18nDisabled(task, 1);
    CHLogMsgText(task, SMLS_LEVEL_NORMAL, "i18n disabled");
  }
  mtaPutI18nDisabledEnv(task, 0);
  mtaPutI18nDisabledHdr(task, 0);
  mtaPutI18nDisabledBdy(task, 0);
  oc->renderCharset = CSID_ASCII;
  // With the layer off no handle is opened; the other functions here test the same flag before
  // they use the handle.
  if (mtaIsi18nDisabled(task)) return NOERROR;
  int rc = MTAi18nOpen(reinterpret_cast<MTAi18nHandle**>(mtaGetI18nHandlePtr(task)));
  if (rc != 0) {
    CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "can't open i18n module");
    // Start-up has failed, so both resources are given up here. Zeroing the handle and the session
    // keeps OCFreeCVSSession from closing them again.
    mtaPutI18nHandle(task, 0);
    wpCVSCloseSession(oc->session);
    oc->session = 0;
    return CHConverti18nError(rc);
  }
  CHLogMsgText(task, SMLS_LEVEL_NORMAL, "i18n support ready");
  rc = MTAi18nConfig(Handle(task), "mtsHndl", &oc->mts);
  if (rc != 0) {
    CHLogMsgText(task, SMLS_LEVEL_NORMAL, "Can't get MTS handle");
  } else if (oc->cfg.lang_param_count > 0) {
    std::string languages;
    // The count is capped at the size of the parameter array. Each entry is followed by a comma,
    // so "en" and "fr" become "en,fr,".
    for (DWORD i = 0; i < oc->cfg.lang_param_count && i < static_cast<DWORD>(MTACF_MAX_LANGPARAMS); ++i) {
      languages += oc->cfg.lang_params[i];
      languages += ',';
    }
    rc = MTAi18nConfig(Handle(task), "languages", languages.c_str());
  }
  // This catches a failure of either configuration call. Both the session and the handle are open
  // by now, so the common close routine is used, and the status returned is that of the failed
  // call.
  if (rc != 0) {
    OCFreeCVSSession(task);
    return CHConverti18nError(rc);
  }
  return NOERROR;
}

STATUS OCSetCVSConfig(int task) {
  OC_CONTEXT* oc = OCContext(task);
  const std::uint32_t s = oc->session;
  // Going back to the defaults first keeps settings made for the previous message from carrying
  // over. Each later step runs only while r is 0, so the first library error is the one reported.
  wpkCVSResult r = wpCVSSetDefaultConfig(s, wpkCVSSELAll);
  if (r == 0) {
    const std::uint32_t chunk = oc->m.chunkLimit;
    r = wpCVSSetConfig(s, wpkCVSSELTextLenMax, 4, &chunk);
  }
  if (r == 0) {
    WORD margins[6] = {};
    // The margins are queried before they are set so that the last two of the six values keep what
    // the library had; only the first four are replaced.
    r = wpCVSQueryConfig(s, wpkCVSSELPghDefMargins, sizeof margins, margins);
    margins[0] = margins[1] = 0;
    margins[2] = margins[3] = oc->lineLength;
    if (r == 0) r = wpCVSSetConfig(s, wpkCVSSELPghDefMargins, sizeof margins, margins);
  }
  if (r == 0) {
    char work[kWorkPathSize] = {};
    // The buffer starts zeroed and its last byte is never written, so a path that is too long is
    // cut but still terminated.
    std::strncpy(work, oc->cfg.SMTPWork, sizeof work - 1);
    r = wpCVSSetConfig(s, wpkCVSSELWorkPath, sizeof work, work);
  }
  if (r == 0) {
    const WORD app = CSID_KMBCS;
    r = wpCVSSetConfig(s, wpkCVSSELCharSetApp, 2, &app);
  }
  if (r != 0) return OCMapCVSError(task, r);
  if (!mtaIsi18nDisabled(task)) {
    char id[4] = {};
    int rc = MTAi18nQuery(Handle(task), "countryID", id);
    // A failed query of the i18n layer is marked as a message failure, so it costs this message
    // and not the whole pass.
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_NORMAL, "Can't get country ID");
      return OCMsgFail(CHConverti18nError(rc));
    }
    // Only the first two bytes of the identifier are handed to the library.
    if ((r = wpCVSSetConfig(s, wpkCVSSELCountry, 2, id)) != 0) return CHConvertCVSError(r);
    rc = MTAi18nQuery(Handle(task), "languageID", id);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_NORMAL, "Can't get language ID");
      return OCMsgFail(CHConverti18nError(rc));
    }
    if ((r = wpCVSSetConfig(s, wpkCVSSELLanguage, 2, id)) != 0) return CHConvertCVSError(r);
  }
  oc->renderCharset = CSID_ASCII;
  return NOERROR;
}

STATUS OCFreeCVSSession(int task) {
  OC_CONTEXT* oc = OCContext(task);
  STATUS err = NOERROR;
  if (oc->session != 0) {
    const wpkCVSResult r = wpCVSCloseSession(oc->session);
    // Cleared whether or not the close succeeded, so that a second call does not close the same
    // session again.
    oc->session = 0;
    if (r != 0) err = OCMapCVSError(task, r);
  }
  if (!mtaIsi18nDisabled(task) && mtaGetI18nHandle(task) != 0) {
    const int rc = MTAi18nClose(Handle(task));
    mtaPutI18nHandle(task, 0);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "OCH: can't close i18n module");
      // An error from closing the session takes precedence over one from the i18n module.
      if (err == NOERROR) err = CHConverti18nError(rc);
    } else {
      CHLogMsgText(task, SMLS_LEVEL_NORMAL, "Closed i18n module");
    }
  }
  return ERR(err);
}

STATUS OCMapCVSError(int task, DWORD result) {
  OC_CONTEXT* oc = OCContext(task);
  // The first call of a run reloads the allowance. With a limit of 3, the first and second
  // failures leave 2 and 1 and are marked as message failures; the third leaves 0 and keeps its
  // plain status, which ends the pass.
  if (!oc->cvsRunStarted) oc->cvsFailuresLeft = oc->cvsFailureLimit;
  oc->cvsRunStarted = 1;
  STATUS status = CHConvertCVSError(result);
  // Success and statuses already marked as message failures are returned unchanged and use up
  // nothing.
  if (status != NOERROR && !OCIsMsgFail(status)) {
    if (oc->cvsFailuresLeft > 0) --oc->cvsFailuresLeft;
    if (oc->cvsFailuresLeft > 0) status = OCMsgFail(status);
  }
  return status;
}

// The allowance is not refilled here; the next call to OCMapCVSError does that when it finds no
// run started.
void OCEndCVSFailureRun(int task) { OCContext(task)->cvsRunStarted = 0; }
