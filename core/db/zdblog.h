// Log entries: documents in "log.zdb" of the data directory, one per entry,
// with the items "Form" ("Events"), "LogType", "StartTime", "FinishTime",
// "Server" and a text list per item name given to LogAddText ("Events").
#pragma once

#include <cstdarg>

#include "zdbtypes.h"

// Starts an entry of type `type` (e.g. "Mail Routing") in memory.
STATUS LogCreateEntry(const char* type, HANDLE* retEntry);
// Adds a line to the text list `itemName` of the entry.  The line is
// `format` with the arguments (printf conversions), or, when `format` is
// null and `stringId` is not 0, the numbered text `stringId` of `module`.
// `flags` (4 plain, 0x8 error, 0x10 failure) are accepted.
STATUS LogAddText(HANDLE entry, WORD flags, const char* itemName, HANDLE module,
                  STATUS stringId, const char* format, ...);
STATUS LogAddTextV(HANDLE entry, WORD flags, const char* itemName, HANDLE module,
                   STATUS stringId, const char* format, va_list args);
// Writes the entry (with its finish time) into "log.zdb" and ends it.
STATUS LogCompleteEntry(HANDLE entry);
// Ends the entry without writing it.
STATUS LogCloseEntry(HANDLE entry);
