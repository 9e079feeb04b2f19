// The forms database "mtaforms.zdb": created from its template with the
// template's design, a title, its class as the design class and the
// server's administrator as its manager; or, when it exists, its design
// class raised for the later template "mail45.ztp" and its design
// refreshed from "smtpform.ztp".
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "ins.h"
#include "ossettings.h"
#include "osmem.h"
#include "zdb.h"

HANDLE hdbFrom = NULLHANDLE;
HANDLE hdbTo = NULLHANDLE;

namespace {

constexpr const char* kFormsDb = "mtaforms.zdb";
constexpr const char* kFormsTitle = "mtaforms";
constexpr const char* kTemplateR4 = "mail4.ztp";
constexpr const char* kTemplateR45 = "mail45.ztp";
constexpr const char* kDesignR4 = "StdR4Mail";
constexpr const char* kDesignR45 = "StdR45Mail";
constexpr WORD kFormsDbClass = 0xFF01;
constexpr WORD kDesignClassMask = 32766;  // every note class but documents
constexpr DWORD kCopyFlags = 3;
constexpr WORD kAdminAccess = ACL_LEVEL_MANAGER;
constexpr WORD kDefaultAccess = 1;
constexpr std::size_t kAdminNameMax = 1023;
constexpr WORD kInfoFieldMax = 128;

// The design copy of a refresh names nothing: the forms database keeps its
// own design, only the databases are opened and closed again.
const char* const FormStuffToCopy[] = {nullptr};

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The database or one of the files the core keeps beside it is a link.
bool AnyLink(const std::string& dbPath) {
  for (const char* suffix : {"", "-wal", "-shm", "-lock", "-journal"}) {
    struct stat st;
    if (lstat((dbPath + suffix).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// The first name of the server's administrator ("tavorn.ini" ADMIN_ACCESS,
// else ADMIN); "" when neither is set.
std::string AdministratorName() {
  char value[kAdminNameMax + 1] = "";
  if (!OSSettingText(OS_SET_ADMIN_ACCESS, value, sizeof value) || !value[0])
    OSSettingText(OS_SET_ADMIN, value, sizeof value);
  std::string name = value;
  name = name.substr(0, name.find_first_of(",;"));
  const std::size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// The information text of the new database: the template's, its class
// moved into the design class, with the title.
void NewInfo(const char* title, char* info) {
  char cls[kInfoFieldMax] = "";
  ZDBDbInfoParse(info, INFOPARSE_CLASS, cls, sizeof cls);
  ZDBDbInfoModify(info, INFOPARSE_DESIGN_CLASS, "");
  ZDBDbInfoModify(info, INFOPARSE_DESIGN_CLASS, cls);
  ZDBDbInfoModify(info, INFOPARSE_CLASS, "");
  ZDBDbInfoModify(info, INFOPARSE_TITLE, title);
}

void SetInfoTitle(HANDLE db, const char* info) {
  HANDLE note = NULLHANDLE;
  if (ZDBNoteOpen(db, ZDB_NOTEID_INFO, 0, &note) != NOERROR) return;
  if (ZDBItemSetText(note, "$TITLE", info, 0xFFFF) == NOERROR) (void)ZDBNoteUpdate(note, 0);
  ZDBNoteClose(note);
}

// Access list of the new database: the template's, with the administrator
// as manager.  NOERROR or the failing status.
STATUS GiveAccess() {
  HANDLE acl = NULLHANDLE;
  STATUS s = ZDBDbCreateACLFromTemplate(hdbFrom, hdbTo, nullptr, kDefaultAccess, &acl);
  if (s != NOERROR) return s;
  const std::string admin = AdministratorName();
  if (!admin.empty()) {
    s = ACLAddEntry(acl, admin.c_str(), kAdminAccess, nullptr, 0);
    if (s == ERR_ZDB_ACL_EXISTS) s = NOERROR;
  }
  if (s == NOERROR) s = ZDBDbStoreACL(hdbTo, acl, 0, 1);
  OSMemFree(acl);
  return s;
}

// Creates the database from the open template; 0 or 1 with the message.
int CreateFromTemplate(const std::string& dbPath, const std::string& templatePath, const char* title) {
  STATUS s = ZDBDbCreate(dbPath.c_str(), kFormsDbClass, FALSE_);
  if (s != NOERROR) {
    InsSetMessage(InsText(INS_CANT_CREATE_DB), dbPath.c_str(), s);
    return 1;
  }
  // A database made only in part is removed again, so that the next run
  // makes it afresh instead of keeping it.
  int result = 0;
  if ((s = ZDBDbOpen(dbPath.c_str(), &hdbTo)) != NOERROR) {
    InsSetMessage(InsText(INS_CANT_OPEN_NEW_DB), dbPath.c_str(), s);
    result = 1;
  } else {
    s = ZDBDbCopyExtended(hdbFrom, hdbTo, ZDB_TIME_WILDCARD, kDesignClassMask, kCopyFlags, 0);
    char info[ZDB_INFO_SIZE] = "";
    if (ZDBDbInfoGet(hdbFrom, info) != NOERROR) info[0] = '\0';
    NewInfo(title, info);
    if (s == NOERROR) s = ZDBDbInfoSet(hdbTo, info);
    if (s != NOERROR) {
      InsSetMessage(InsText(INS_CANT_COPY_TEMPLATE), templatePath.c_str(), dbPath.c_str(), s);
      result = 1;
    } else {
      SetInfoTitle(hdbTo, info);  // failures ignored
      if ((s = GiveAccess()) != NOERROR) {
        InsSetMessage(InsText(INS_CANT_CREATE_ACL), dbPath.c_str(), s);
        result = 1;
      }
    }
  }
  if (result && InsCloseDb(&hdbTo) == NOERROR) ZDBDbDelete(dbPath.c_str());
  return result;
}

}  // namespace

STATUS InsCloseDb(HANDLE* db) {
  if (!*db) return NOERROR;
  const STATUS s = ZDBDbClose(*db);
  *db = NULLHANDLE;
  return s;
}

int InsRefreshMtaformsDesign(const std::string& dbPath) {
  const char* path = dbPath.c_str();
  HANDLE db = NULLHANDLE;
  STATUS s = ZDBDbOpen(path, &db);
  if (s != NOERROR) {
    InsSetMessage("ZDBDbOpen failed for database %s, with error %d.", path, s);
    return 1;
  }
  int result = 0;
  char info[ZDB_INFO_SIZE] = "";
  char design[kInfoFieldMax] = "";
  if ((s = ZDBDbInfoGet(db, info)) != NOERROR) {
    InsSetMessage("ZDBDbInfoGet failed for database %s, with error %d.", path, s);
    result = 1;
  } else if (ZDBDbInfoParse(info, INFOPARSE_DESIGN_CLASS, design, sizeof design), !std::strcmp(design, kDesignR4)) {
    ZDBDbInfoModify(info, INFOPARSE_DESIGN_CLASS, kDesignR45);
    HANDLE note = NULLHANDLE;
    if ((s = ZDBDbInfoSet(db, info)) != NOERROR) {
      InsSetMessage("ZDBDbInfoSet failed for database %s, with error %d.", path, s);
      result = 1;
    } else if ((s = ZDBNoteOpen(db, ZDB_NOTEID_INFO, 0, &note)) != NOERROR) {
      InsSetMessage("ZDBNoteOpen failed for database %s, with error %d.", path, s);
      result = 1;
    } else {
      if ((s = ZDBItemSetText(note, "$TITLE", info, 0xFFFF)) != NOERROR) {
        InsSetMessage("ZDBItemSetText failed for database %s, with error %d.", path, s);
        result = 1;
      } else if ((s = ZDBNoteUpdate(note, 0)) != NOERROR) {
        InsSetMessage("ZDBNoteUpdate failed for database %s, with error %d.", path, s);
        result = 1;
      }
      if ((s = ZDBNoteClose(note)) != NOERROR && !result) {
        InsSetMessage("ZDBNoteClose failed for database %s, with error %d.", path, s);
        result = 1;
      }
    }
  }
  if ((s = ZDBDbClose(db)) != NOERROR && !result) {
    InsSetMessage("ZDBDbClose failed for database %s, with error %d.", path, s);
    result = 1;
  }
  return result;
}

int InsCreateDb(const std::string& dbPath, const std::string& templatePath, const char* title) {
  STATUS s = ZDBDbOpen(templatePath.c_str(), &hdbFrom);
  if (s != NOERROR) {
    hdbFrom = NULLHANDLE;
    InsSetMessage(InsText(INS_CANT_OPEN_TEMPLATE), templatePath.c_str(), s);
    return 1;
  }
  int result = title ? CreateFromTemplate(dbPath, templatePath, title)
                     : InsCopyStuff(templatePath.c_str(), dbPath.c_str(), FormStuffToCopy) != NOERROR;
  if ((s = InsCloseDb(&hdbTo)) != NOERROR) {
    InsSetMessage(InsText(INS_CANT_CLOSE_NEW_DB), dbPath.c_str(), s);
    result = 1;
  }
  if ((s = InsCloseDb(&hdbFrom)) != NOERROR) {
    InsSetMessage(InsText(INS_CANT_CLOSE_TEMPLATE), templatePath.c_str(), s);
    result = 1;
  }
  return result;
}

int InsRefreshDbFromTemplate(const std::string& dbPath, const std::string& templatePath) {
  return InsCreateDb(dbPath, templatePath, nullptr);
}

int INSPGM(char* message) {
  gReturnMessage[0] = '\0';
  const std::string& dataDir = FINDDATADIR();
  int result = 0;
  if (dataDir.empty()) {
    InsSetMessage("Failed to find Tavorn Data directory.");
    result = 1;
  } else if (FINDTAVORNDIR().empty()) {
    InsSetMessage("Failed to find Tavorn Program directory.");
    result = 1;
  } else {
    const std::string forms = dataDir + kFormsDb;
    const std::string r45 = dataDir + kTemplateR45;
    const bool later = FileExists(r45);
    const std::string design = dataDir + InsText(INS_FORMS_DESIGN_TEMPLATE);
    if (AnyLink(forms)) {
      // Opening a database follows links; one planted here is left alone.
      InsSetMessage("%s is a symbolic link; the forms database is not opened through it.", forms.c_str());
      result = 1;
    } else if (FileExists(forms)) {
      if (later) InsRefreshMtaformsDesign(forms);  // its message stays
    } else if (InsCreateDb(forms, later ? r45 : kTemplateR4, kFormsTitle)) {
      result = 1;
    }
    if (!result && FileExists(design) && InsRefreshDbFromTemplate(forms, design)) result = 1;
  }
  if (message != gReturnMessage) Cstrcpy(message, gReturnMessage);
  return result;
}
