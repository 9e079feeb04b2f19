// The charset-services sessions of a handle: the KMBCS and UCS-2 sessions
// every conversion needs and a cache of one session per further CSID,
// opened on first use for the locale of language 0.
#include <cstring>

#include "csdefs.h"
#include "cssession.h"
#include "i18n_internal.h"

namespace {

// The session for a CSID with the handle's locale; 0 when it fails.
int OpenSession(MTAi18nHandle* handle, std::int32_t charset, std::uint32_t* session) {
  *session = 0;
  char locale[5];
  const int rc = I18nGetLocale(handle, locale);
  if (rc != MTAi18nE_Success) return rc;
  if (charset <= 0 || charset > 0xFFFF) return MTAi18nE_NoConverter;
  wpSTRSession s = 0;
  if (wpSTROpenStrSession(&s, -2, locale, static_cast<CSID>(charset)) != 0 || s == 0) return MTAi18nE_NoConverter;
  *session = s;
  return MTAi18nE_Success;
}

// True for a locale id of exactly two characters.
bool TwoCharacters(const char id[3]) { return id[0] != '\0' && id[1] != '\0' && id[2] == '\0'; }

}  // namespace

int I18nGetLocale(MTAi18nHandle* handle, char locale[5]) {
  // The locale is language 0's.  A language information file has no
  // locale of its own (nor a query slot), so behind one at position 0 the
  // first module speaks for it; "us" at the end always can.
  const I18nLangEntry* speaker = nullptr;
  for (std::uint32_t i = 0; i < handle->languageCount && speaker == nullptr; ++i)
    if (handle->languages[i].kind != I18N_KIND_LIF) speaker = &handle->languages[i];
  if (speaker == nullptr || speaker->slots.query == nullptr) return MTAi18nE_InvConfig;
  // One byte more than an id holds, so that an over-long answer shows.
  char country[4] = {};
  char language[4] = {};
  if (speaker->slots.query(speaker->context, "countryId", country) != MTAi18nE_Success || !TwoCharacters(country))
    return MTAi18nE_InvConfig;
  if (speaker->slots.query(speaker->context, "languageId", language) != MTAi18nE_Success ||
      !TwoCharacters(language))
    return MTAi18nE_InvConfig;
  std::memcpy(locale, country, 2);
  std::memcpy(locale + 2, language, 2);
  locale[4] = '\0';
  return MTAi18nE_Success;
}

int I18nOpenSessions(MTAi18nHandle* handle) {
  int rc = OpenSession(handle, CSID_KMBCS, &handle->kmbcsSession);
  if (rc != MTAi18nE_Success) return rc;
  rc = OpenSession(handle, CSID_UCS2, &handle->ucs2Session);
  return rc;
}

void I18nCloseSessions(MTAi18nHandle* handle) {
  if (handle->kmbcsSession != 0) wpSTRCloseStrSession(handle->kmbcsSession);
  if (handle->ucs2Session != 0) wpSTRCloseStrSession(handle->ucs2Session);
  handle->kmbcsSession = 0;
  handle->ucs2Session = 0;
  for (std::uint32_t i = 0; i < handle->sessionCount; ++i) wpSTRCloseStrSession(handle->sessionCache[i].session);
  std::memset(handle->sessionCache, 0, sizeof handle->sessionCache);
  handle->sessionCount = 0;
}

int I18nSearchwpHandle(MTAi18nHandle* handle, std::int32_t CSID, std::uint32_t* session) {
  *session = 0;
  if (CSID == 0) return MTAi18nE_NoConverter;
  for (std::uint32_t i = 0; i < handle->sessionCount; ++i) {
    if (handle->sessionCache[i].CSID == static_cast<std::uint32_t>(CSID)) {
      *session = handle->sessionCache[i].session;
      return MTAi18nE_Success;
    }
  }
  return I18nAddwpHandle(handle, CSID, session);
}

int I18nAddwpHandle(MTAi18nHandle* handle, std::int32_t CSID, std::uint32_t* session) {
  *session = 0;
  char locale[5];
  const int rc = I18nGetLocale(handle, locale);
  if (rc != MTAi18nE_Success) return rc;
  if (handle->sessionCount >= I18N_MAX_SESSIONS) return MTAi18nE_NoConverter;
  std::uint32_t s = 0;
  const int opened = OpenSession(handle, CSID, &s);
  if (opened != MTAi18nE_Success) return opened;
  handle->sessionCache[handle->sessionCount].CSID = static_cast<std::uint32_t>(CSID);
  handle->sessionCache[handle->sessionCount].session = s;
  ++handle->sessionCount;
  *session = s;
  return MTAi18nE_Success;
}
