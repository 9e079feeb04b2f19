// Access control lists of databases: stored and copied, not enforced.
// An access list is a memory block of the os layer (free it with OSMemFree).
#pragma once

#include "zdbtypes.h"

// Access levels.
inline constexpr WORD ACL_LEVEL_NOACCESS = 0;
inline constexpr WORD ACL_LEVEL_DEPOSITOR = 1;
inline constexpr WORD ACL_LEVEL_READER = 2;
inline constexpr WORD ACL_LEVEL_AUTHOR = 3;
inline constexpr WORD ACL_LEVEL_EDITOR = 4;
inline constexpr WORD ACL_LEVEL_DESIGNER = 5;
inline constexpr WORD ACL_LEVEL_MANAGER = 6;

STATUS ZDBDbCopyACL(HANDLE src, HANDLE dst);
// The access list of `src` in a new block; `server` is ignored, `defaultAccess`
// is the level of the entry "-Default-" when the template has none.
STATUS ZDBDbCreateACLFromTemplate(HANDLE src, HANDLE dst, const char* server,
                                  WORD defaultAccess, HANDLE* rethAcl);
STATUS ZDBDbReadACL(HANDLE db, HANDLE* rethAcl);
// Stores the access list; `objectId` and `method` are accepted.
STATUS ZDBDbStoreACL(HANDLE db, HANDLE hAcl, DWORD objectId, WORD method);
// Adds an entry; ERR_ZDB_ACL_EXISTS (1059) when the name is there already.
STATUS ACLAddEntry(HANDLE hAcl, const char* name, WORD accessLevel, const void* privileges,
                   WORD accessFlags);
// Level of `name` (or of "-Default-"); ERR_ZDB_NOT_FOUND when neither is there.
STATUS ACLLookupAccess(HANDLE hAcl, const char* name, WORD* retAccessLevel);
