// Mail messages of the core: documents of an existing mailbox database
// ("MAIL.BOX", "SMTP.BOX"), their mail header items by code, their
// recipient list and their kind.
//
// A mailbox is only opened here, never created.  A new message holds no
// item until the caller adds them and is stored only by ZDBNoteUpdate;
// MailCloseMessage frees it without storing.  Header items are summary
// items; adding one replaces the items of that name.
#pragma once

#include "tavorn_types.h"

// Codes of the mail header items (the item, its type).
inline constexpr WORD MAIL_SENDTO_ITEM_NUM = 0;           // "SendTo", text list
inline constexpr WORD MAIL_FROM_ITEM_NUM = 2;             // "From", text list of one entry
inline constexpr WORD MAIL_SUBJECT_ITEM_NUM = 3;          // "Subject", text list of one entry
inline constexpr WORD MAIL_COMPOSEDDATE_ITEM_NUM = 4;     // "ComposedDate", time
inline constexpr WORD MAIL_POSTEDDATE_ITEM_NUM = 5;       // "PostedDate", time
inline constexpr WORD MAIL_FAILUREREASON_ITEM_NUM = 8;    // "FailureReason", text
inline constexpr WORD MAIL_RECIPIENTS_ITEM_NUM = 9;       // "Recipients", text list
inline constexpr WORD MAIL_ROUTINGSTATE_ITEM_NUM = 10;    // "RoutingState", text
inline constexpr WORD MAIL_FORM_ITEM_NUM = 11;            // "Form", text
inline constexpr WORD MAIL_ORIGINALFORM_ITEM_NUM = 12;    // "OriginalForm", text
inline constexpr WORD MAIL_DELIVERYREPORT_ITEM_NUM = 15;  // "DeliveryReport", text
inline constexpr WORD MAIL_CATEGORIES_ITEM_NUM = 18;      // "Categories", text
inline constexpr WORD MAIL_FROMDOMAIN_ITEM_NUM = 19;      // "FromDomain", text list
inline constexpr WORD MAIL_RETURNRECEIPT_ITEM_NUM = 23;   // "ReturnReceipt", text list of one entry

// Kinds of message (MailGetMessageType), by the "Form" item.
inline constexpr WORD MAIL_MSG_ORDINARY = 1;
inline constexpr WORD MAIL_MSG_DELIVERY_REPORT = 2;       // "Delivery Report" or "Trace Report"
inline constexpr WORD MAIL_MSG_NONDELIVERY_REPORT = 3;    // "NonDelivery Report"
inline constexpr WORD MAIL_MSG_RETURN_RECEIPT = 4;        // "Return Receipt"

// The item name of a header item code, or nullptr for an unknown code.
const char* MailHeaderItemName(WORD itemCode);

// Opens the mailbox database `name` (a name in the data directory or a
// path); ERR_ZDB_NOEXIST when it does not exist.
STATUS MailOpenMessageFile(const char* name, HANDLE* rethFile);
STATUS MailCloseMessageFile(HANDLE hFile);

// A new, empty, unsaved message of the mailbox.
STATUS MailCreateMessage(HANDLE hFile, HANDLE* rethMessage);
// Frees the message without storing it.
STATUS MailCloseMessage(HANDLE hMessage);

// Writes the header item of `itemCode` from `value` of `length` bytes: a
// text for text and text-list items (a list gets that one entry), a
// TIMEDATE (length 8) for time items.  ERR_MAIL_BAD_ITEM_CODE for an
// unknown code, ERR_MAIL_BAD_ITEM_VALUE for a time of another length.
STATUS MailAddHeaderItem(HANDLE hMessage, WORD itemCode, const void* value, WORD length);

// Writes the header item of `itemCode` from a text list in the memory block
// hList (allocated by ListAllocate with the data type prefix), `length`
// bytes.  Only codes whose item is a text list are taken.  On success the
// message owns the block; on failure the caller still does.
STATUS MailAddHeaderItemByHandle(HANDLE hMessage, WORD itemCode, HANDLE hList, WORD length,
                                 WORD flags);
// The same for the "Recipients" item.
STATUS MailAddRecipientsItem(HANDLE hMessage, HANDLE hList, WORD length);

// The kind of message (MAIL_MSG_*) by its "Form" item.
STATUS MailGetMessageType(HANDLE hMessage, WORD* retType);
