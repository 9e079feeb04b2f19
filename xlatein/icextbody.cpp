// message/external-body: a reference to data stored elsewhere.  For the
// FTP access types the reference becomes its URL text in "Body"; the other
// access types give an empty text, and so does a reference whose URL would
// not fit its text (logged).  The part's own lines are read over.
#include <cstring>

#include "ic.h"
#include "mailitems.h"
#include "mta_util.h"

namespace {

inline constexpr DWORD IC_URL_MAX = 1024;  // the URL text with its NUL
inline constexpr STATUS IC_STS_URL_PARAM = TXT_EMPTY_PARAMETER_NAME.number;  // 14233: site or name missing

// One step of a URL recipe: a literal text, or a parameter's value and a
// suffix; a missing parameter gives the row's status (0: the row is left out).
struct URLRow {
  const char* text;
  int parameter;
  const char* suffix;
  STATUS missing;
};

const URLRow FTPParams[] = {
    {"ftp://", 0, "", 0},
    {"site", 1, "/", IC_STS_URL_PARAM},
    {"directory", 1, "/", 0},
    {"name", 1, "", IC_STS_URL_PARAM},
    {nullptr, 0, nullptr, 0},
};

// Appends text to the URL; false when it would not fit.
bool Append(char* url, const char* text) {
  const size_t have = std::strlen(url), add = std::strlen(text);
  if (have + add + 1 > IC_URL_MAX) return false;
  std::memcpy(url + have, text, add + 1);
  return true;
}

// The value of the first parameter of that name (case-insensitive), or null.
const char* ICParamValFind(const MIMEINFO* mi, const char* attribute) {
  for (const MIMEPARAM* p = mi ? mi->pMParam : nullptr; p; p = p->next)
    if (p->pAttrName && MTAstricmp(p->pAttrName, attribute) == 0) return p->pAttrValue;
  return nullptr;
}

// The URL of a recipe into `url` (IC_URL_MAX bytes); *tooLong when it
// would not fit.
STATUS ICMakeURL(const MIMEINFO* mi, const URLRow* rows, char* url, bool* tooLong) {
  *tooLong = false;
  url[0] = '\0';
  for (const URLRow* r = rows; r->text; ++r) {
    const char* value = r->parameter ? ICParamValFind(mi, r->text) : r->text;
    if (!value) {
      if (r->missing != NOERROR) return r->missing;
      continue;
    }
    if (!Append(url, value) || !Append(url, r->suffix)) {
      *tooLong = true;
      url[0] = '\0';
      return NOERROR;
    }
  }
  return NOERROR;
}

STATUS ICAccessTypeNone(int, const MIMEINFO*, char*) { return NOERROR; }

STATUS ICAccessTypeFTP(int task, const MIMEINFO* mi, char* url) {
  bool tooLong = false;
  const STATUS err = ICMakeURL(mi, FTPParams, url, &tooLong);
  // A URL that does not fit is converted as an access type without one.
  if (tooLong)
    ICLogf(task, SMLS_LEVEL_NORMAL, "An external-body reference has a URL longer than %u bytes: it is left out",
           static_cast<unsigned>(IC_URL_MAX - 1));
  return err;
}

// By access type: none, ftp, tftp, anon-ftp, afs, local-file, mail-server,
// url, unknown.
using ICAccessTypeHandler = STATUS (*)(int task, const MIMEINFO* mi, char* url);
const ICAccessTypeHandler pfAccTypeHandlers[] = {ICAccessTypeNone, ICAccessTypeFTP,  ICAccessTypeFTP,
                                                 ICAccessTypeFTP,  ICAccessTypeNone, ICAccessTypeNone,
                                                 ICAccessTypeNone, ICAccessTypeNone, ICAccessTypeNone};

}  // namespace

STATUS ICMIMESubtypeExtBody(int task) {
  ICLogMIMEType(task);
  const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  char url[IC_URL_MAX] = {};
  const int access = mi && mi->iAccessType >= 0 && mi->iAccessType <= 8 ? mi->iAccessType : 0;
  STATUS err = pfAccTypeHandlers[access](task, mi, url);
  if (err == NOERROR) {
    ICSetCVSText(task, 0);
    ICState(task)->cvs.flags &= ~IC_CVS_CONTINUE;
    err = ICCnvToRichText(task, url, static_cast<DWORD>(std::strlen(url)), 31, "FTP URL (temp string....)", MAIL_BODY_ITEM);
  }
  DWORD length = 0;
  while (err == NOERROR) err = ICReadLine(task, &length);
  return err;
}
