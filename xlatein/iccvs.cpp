// Rich-text creation: the task's session of the body conversion library
// and its i18n handle (opened at start, closed at the end), the session's
// settings before each text, the conversion of text to rich text in chunks
// that end at line ends (or between characters) (each chunk's charset decided on its own), the
// header text as a text item in the server's charset, and the appending of
// every result as an item of the mailbox message.
#include <cstdlib>
#include <cstring>
#include <string>

#include "charsets.h"
#include "chhelpers.h"
#include "ic.h"
#include "mta_config.h"
#include "mta_ctx.h"
#include "ossettings.h"
#include "strtable.h"
#include "cvsconvert.h"
#include "wpcvs.h"
#include "zdbitem.h"

namespace {

// Given by ICSetCVSHdrText as both the third and fourth value of the paragraph margins, where
// ICSetCVSText gives 75.
inline constexpr std::uint16_t kHeaderMargin = 65000;
// Replaces those same two margins for a single conversion when the i18n handle reports
// forceFoldLines as 1.
inline constexpr std::uint16_t kFoldMargin = 1280;

// Null when i18n is disabled for the task or no handle is stored, so callers test the result and
// go on without the i18n step.
MTAi18nHandle* I18n(int task) {
  if (mtaIsi18nDisabled(task)) return nullptr;
  return reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task));
}

// A value outside the list leaves the layer on.
bool LayerSwitchedOff(const char* value) {
  for (const char* off : {"0", "no", "disable", "nwqlybeewcks"})
    if (nMTAi18nStrcmp(value, off) == 0) return true;
  return false;
}

// The settings are written in a chain that stops at the first failure; those already written stay
// in the session. They hold for every later conversion until they are written again.
STATUS WriteSettings(int task, int enriched, std::uint16_t margin) {
  ICHSTATE* st = ICState(task);
  const std::uint32_t s = st->cvs.session;
  const std::uint32_t rts = enriched ? 2 : 0;
  wpCVSFont font{};
  font.face = st->cfg->SMTPTypeface;
  // Only the low byte of the configured size is kept: 268 would become 12.
  font.pointSize = static_cast<std::uint8_t>(st->cfg->SMTPPointSize & 0xFF);
  const std::uint16_t charset = CSID_KMBCS;
  const std::uint16_t margins[6] = {0, 0, margin, margin, 1440, 1440};
  wpkCVSResult r = wpCVSSetConfig(s, wpkCVSSELRichTextSupport, 4, &rts);
  if (r == 0) r = wpCVSSetConfig(s, wpkCVSSELFontRichText, 16, &font);
  if (r == 0) r = wpCVSSetConfig(s, wpkCVSSELCharSetApp, 2, &charset);
  if (r == 0) r = wpCVSSetConfig(s, wpkCVSSELPghDefMargins, 12, margins);
  return CHConvertCVSError(r);
}

}  // namespace

// Appends a conversion result to the mailbox message and frees it.
STATUS ICWriteCVSConversion(int task, std::uint32_t object, const char* item, WORD type) {
  MsgState& ms = ICState(task)->ms;
  void* v = nullptr;
  // The object is freed on every path, a failed lock included, so the caller must not use or free
  // it after this call.
  wpkCVSResult r = wpCVSObjectLock(object, &v);
  if (r != 0) {
    wpCVSObjectFree(object);
    return CHConvertCVSError(r);
  }
  const BFDesc* view = static_cast<const BFDesc*>(v);
  // The view points into the locked object, so the append has to come before the unlock.
  STATUS err = ZDBItemAppend(ms.note, 0, item, 0xFFFF, type, view->data, view->size);
  if (err != NOERROR) err = static_cast<STATUS>(ERR(err) | IC_MSGFAIL);  // storage: requeue
  r = wpCVSObjectUnlock(object);
  const wpkCVSResult f = wpCVSObjectFree(object);
  // A failed append outranks a failed unlock or free, because it carries the flag that requeues
  // the message.
  if (err != NOERROR) return err;
  return CHConvertCVSError(r != 0 ? r : f);
}

// The i18n handle comes first, then the conversion session, then ICSetCVSConfig, which needs both:
// it reads country and language from the handle and writes them to the session.
STATUS ICInitCVSSession(int task) {
  ICHSTATE* st = ICState(task);
  // Cleared first, so that a flag left from an earlier start does not outlive a changed setting.
  mtaPutI18nDisabled(task, 0);
  char value[16] = {};
  if (OSSettingText(OS_SET_ENABLE_I18N, value, sizeof value) && LayerSwitchedOff(value)) {
    mtaPutI18nDisabled(task, 1);
    CHLogMsgText(task, SMLS_LEVEL_INFORMATIONAL, "i18n disabled");
  }
  if (!mtaIsi18nDisabled(task)) {
    MTAi18nHandle* h = nullptr;
    int rc = MTAi18nOpen(&h);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't open i18n handle");
      // A zero handle makes I18n return null and ICFreeCVSSession skip the close.
      mtaPutI18nHandle(task, 0);
      return CHConverti18nError(rc);
    }
    // Stored before it is configured: when a later step fails, ICFreeCVSSession still finds the
    // handle and closes it.
    mtaPutI18nHandle(task, reinterpret_cast<ADDRWORD>(h));
    CHLogMsgText(task, SMLS_LEVEL_INFORMATIONAL, "i18n support ready");
    rc = MTAi18nConfig(h, "mtsHndl", &st->mts);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't get MTS handle");
      return CHConverti18nError(rc);
    }
    const std::int32_t detect = static_cast<std::int32_t>(st->cfg->SMTPCharSetDetect);
    rc = MTAi18nConfig(h, "charsetAutoDetect", &detect);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't config auto detect");
      return CHConverti18nError(rc);
    }
    if (st->cfg->lang_param_count > 0) {
      std::string languages;
      // Bounded by the configured count and by the size of the array. Each entry is followed by a
      // comma, the last one too: "en" and "de" give "en,de,".
      for (DWORD i = 0; i < st->cfg->lang_param_count && i < static_cast<DWORD>(MTACF_MAX_LANGPARAMS); ++i) {
        languages += st->cfg->lang_params[i];
        languages += ',';
      }
      rc = MTAi18nConfig(h, "languages", languages.c_str());
      if (rc != 0) {
        CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't config languages");
        return CHConverti18nError(rc);
      }
    }
  }
  const STATUS err = CHInitCVSSession(&st->cvs.session);
  // Only the low 14 bits of the error code count as a failure here.
  if (ERR(err) & 0x3FFF) return err;
  std::uint32_t version = 0;
  if (wpCVSQueryConfig(st->cvs.session, wpkCVSSELSoftwareVersion, 4, &version) == 0) {
    char text[32];
    // The number packs three parts in decimal: 80501 is logged as 8.05.01. A failed query only
    // leaves out the log line.
    std::snprintf(text, sizeof text, "%1u.%02u.%02u", version / 10000, version / 100 % 100, version % 100);
    CHLogMsgWithString(task, SMLS_LEVEL_INFORMATIONAL, TXT_BODY_CONVERSION_LIBRARY_VERSION, text);
  }
  return ICSetCVSConfig(task);
}

// Both handles are zeroed once closed, so a second call does nothing. A failed i18n close is only
// logged; the status returned is that of the session.
STATUS ICFreeCVSSession(int task) {
  ICHSTATE* st = ICState(task);
  if (MTAi18nHandle* h = reinterpret_cast<MTAi18nHandle*>(mtaGetI18nHandle(task))) {
    if (MTAi18nClose(h) != 0)
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't close i18n handle");
    else
      CHLogMsgText(task, SMLS_LEVEL_VERBOSE, "Closed i18n module");
    mtaPutI18nHandle(task, 0);
  }
  if (!st->cvs.session) return NOERROR;
  const wpkCVSResult r = wpCVSCloseSession(st->cvs.session);
  st->cvs.session = 0;
  return CHConvertCVSError(r);
}

STATUS ICSetCVSConfig(int task) {
  ICHSTATE* st = ICState(task);
  // The defaults go in first, since they would overwrite the text settings, country and language
  // written after them.
  wpCVSSetDefaultConfig(st->cvs.session, wpkCVSSELAll);
  STATUS err = ICSetCVSText(task, 0);
  if (err != NOERROR) return err;
  if (MTAi18nHandle* h = I18n(task)) {
    // Room for a two-letter code and its NUL; only the two letters are passed on. The language
    // query reuses the buffer.
    char id[3] = {};
    int rc = MTAi18nQuery(h, "countryID", id);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't get country ID");
      return CHConverti18nError(rc);
    }
    wpCVSSetConfig(st->cvs.session, wpkCVSSELCountry, 2, id);
    rc = MTAi18nQuery(h, "languageID", id);
    if (rc != 0) {
      CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "Can't get language ID");
      return CHConverti18nError(rc);
    }
    wpCVSSetConfig(st->cvs.session, wpkCVSSELLanguage, 2, id);
  }
  return NOERROR;
}

STATUS ICSetCVSText(int task, int enriched) { return WriteSettings(task, enriched, 75); }

STATUS ICSetCVSHdrText(int task, int enriched) { return WriteSettings(task, enriched, kHeaderMargin); }

// Each chunk becomes its own item of the same name. A failure ends the loop, and the items
// appended before it stay in the note.
STATUS ICCnvToRichText(int task, const char* text, DWORD length, WORD charset, const char* title,
                       const char* itemName, DWORD type) {
  ICHSTATE* st = ICState(task);
  std::string titleText = title ? title : "";
  STATUS err = NOERROR;
  DWORD rest = length;
  const char* p = text;
  bool first = true;
  // An empty text still makes one conversion, as every flush does.
  do {
    DWORD chunk = rest < IC_CHUNK ? rest : IC_CHUNK;
    // A chunk ends at a line end, else where no character is cut.
    if (chunk < rest) chunk = ICTextCut(p, chunk, chunk);
    // Set anew for each chunk, because ICCheckCharSet may change it.
    WORD cs = charset;
    char* converted = nullptr;
    DWORD convertedLen = 0;
    ICCheckCharSet(task, p, chunk, &cs, &converted, &convertedLen);
    std::uint16_t margins[6] = {};
    bool folded = false;
    if (MTAi18nHandle* h = I18n(task)) {
      std::int32_t fold = 0;
      if (MTAi18nQuery(h, "forceFoldLines", &fold) == 0 && fold == 1 &&
          wpCVSQueryConfig(st->cvs.session, wpkCVSSELPghDefMargins, 12, margins) == 0) {
        // Only the third and fourth margins change; the full old set stays in margins for the
        // restore below.
        std::uint16_t narrow[6];
        std::memcpy(narrow, margins, sizeof narrow);
        narrow[2] = narrow[3] = kFoldMargin;
        wpCVSSetConfig(st->cvs.session, wpkCVSSELPghDefMargins, 12, narrow);
        folded = true;
      }
    }
    // A converted copy brings its own length, while the loop still advances by the length of the
    // source chunk.
    BFDesc in{kBFDescMemory, converted ? convertedLen : chunk, const_cast<char*>(converted ? converted : p)};
    BPDesc desc{type, 0, cs, 0, first ? titleText.data() : nullptr, nullptr, nullptr, nullptr};
    std::uint32_t object = 0;
    // The flag is clear for the first conversion of a body, as ICConvertMIMEorRFC822Body resets
    // it, and set for those after it, across calls too.
    const wpkCVSResult r = wpCVSConvertTextToRichText(
        st->cvs.session, &in, nullptr, &desc, static_cast<std::uint16_t>(st->cvs.flags & IC_CVS_CONTINUE), &object);
    // Restored before the result is checked, so that a failed conversion does not leave the fold
    // margins in the session.
    if (folded) wpCVSSetConfig(st->cvs.session, wpkCVSSELPghDefMargins, 12, margins);
    std::free(converted);
    st->cvs.flags |= IC_CVS_CONTINUE;
    if (r != 0) return CHConvertCVSError(r);
    p += chunk;
    rest -= chunk;
    first = false;
    err = ICWriteCVSConversion(task, object, itemName, TYPE_COMPOSITE);
  } while (err == NOERROR && rest > 0);
  return err;
}

STATUS ICCnvToText(int task, const char* itemName, char* text, DWORD length) {
  ICHSTATE* st = ICState(task);
  // One string per line: CR of a CRLF becomes a blank, LF a NUL.
  for (DWORD i = 0; i < length; ++i) {
    // The length stays the same: "A: 1", CR, LF becomes "A: 1", blank, NUL. A CR without an LF
    // after it is kept, and the bound stops a CR in the last byte from reading past the end.
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') text[i] = ' ';
    else if (text[i] == '\n') text[i] = '\0';
  }
  WORD cs = CSID_ASCII;
  char* converted = nullptr;
  DWORD convertedLen = 0;
  ICCheckCharSet(task, text, length, &cs, &converted, &convertedLen);
  BFDesc in{kBFDescMemory, converted ? convertedLen : length, converted ? converted : text};
  std::uint32_t object = 0;
  // The whole text is converted in one piece, without chunks or the continue flag.
  const wpkCVSResult r = wpCVSConvertCharSetToQFormat(st->cvs.session, &in, cs, 0, &object);
  std::free(converted);
  if (r != 0) return CHConvertCVSError(r);
  return ICWriteCVSConversion(task, object, itemName, TYPE_TEXT);
}
