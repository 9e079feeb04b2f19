// Encapsulated documents of the inbound conversion: a Tavorn document that
// travelled as a one-document database file (application/x-korvel-encap2)
// becomes the message under conversion.  The file is outside input: it is
// opened read-only with SQLite's defensive settings, and the document
// loses its own recipient and routing items, so that its recipients and
// route come only from the envelope.
#pragma once

#include "ic.h"

// The items an encapsulated document may not bring along.
extern const char* const aDecapStrippedItems[];
extern const int aDecapStrippedItemsRows;

// Opens the received database file at `path` (its handle into *tempDb) and
// makes a copy of its document a new note of `mailbox` that replaces the
// message *note (which is closed); the copy loses the stripped items.  The
// database stays open for the copy's objects until ICCloseTempDb.  On
// failure the message is unchanged and the database closed: the file's
// open status, ERR_ZDB_INVALID_NOTE when it holds no document, ERR_ZDB_NO_OBJECT
// when an attachment of the document is missing from it.
STATUS Decapsulate2(const char* path, HANDLE* note, HANDLE mailbox, HANDLE* tempDb);
// Closes the message's temporary database, if any, and removes its file.
STATUS ICCloseTempDb(int task);
