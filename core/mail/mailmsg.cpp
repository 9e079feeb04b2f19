// Mail messages of a mailbox database: header items by code, the
// recipient list and the kind of message.
#include "mailmsg.h"

#include <cstring>
#include <string>
#include <vector>

#include "mailitems.h"
#include "mailstatus.h"
#include "osmem.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdblist.h"
#include "zdbnote.h"
#include "zdbtypes.h"

namespace {

// Turns header item codes into named, typed summary items of a message and tells the kind of a
// message from its form. A code is looked up in kRows, whose row gives the item name and the kind
// of value; that kind decides how raw bytes are encoded and whether a ready-made list block is
// taken. Both ways of adding check the value and the message before they delete the old items of
// that name, so a call refused by these checks leaves them in place. List blocks go through
// AddListBlock, which hands the memory block itself to the message.
enum class Kind { TextList, TextListOne, Time, Text };

struct HeaderRow {
  WORD code;
  const char* name;
  Kind kind;
};

const HeaderRow kRows[] = {
    {MAIL_SENDTO_ITEM_NUM, MAIL_SENDTO_ITEM, Kind::TextList},
    {MAIL_FROM_ITEM_NUM, MAIL_FROM_ITEM, Kind::TextListOne},
    {MAIL_SUBJECT_ITEM_NUM, MAIL_SUBJECT_ITEM, Kind::TextListOne},
    {MAIL_COMPOSEDDATE_ITEM_NUM, MAIL_COMPOSEDDATE_ITEM, Kind::Time},
    {MAIL_POSTEDDATE_ITEM_NUM, MAIL_POSTEDDATE_ITEM, Kind::Time},
    {MAIL_FAILUREREASON_ITEM_NUM, MAIL_FAILUREREASON_ITEM, Kind::Text},
    {MAIL_RECIPIENTS_ITEM_NUM, MAIL_RECIPIENTS_ITEM, Kind::TextList},
    {MAIL_ROUTINGSTATE_ITEM_NUM, MAIL_ROUTINGSTATE_ITEM, Kind::Text},
    {MAIL_FORM_ITEM_NUM, MAIL_FORM_ITEM, Kind::Text},
    {MAIL_ORIGINALFORM_ITEM_NUM, MAIL_ORIGINALFORM_ITEM, Kind::Text},
    {MAIL_DELIVERYREPORT_ITEM_NUM, MAIL_DELIVERYREPORT_ITEM, Kind::Text},
    {MAIL_CATEGORIES_ITEM_NUM, MAIL_CATEGORIES_ITEM, Kind::Text},
    {MAIL_FROMDOMAIN_ITEM_NUM, MAIL_FROMDOMAIN_ITEM, Kind::TextList},
    {MAIL_RETURNRECEIPT_ITEM_NUM, MAIL_RETURNRECEIPT_ITEM, Kind::TextListOne},
};

const HeaderRow* FindRow(WORD code) {
  for (const HeaderRow& r : kRows)
    if (r.code == code) return &r;
  return nullptr;
}

// A text list value in `p` of `length` bytes (type word first) is well
// formed: its entries' lengths fit the bytes given.
bool ValidTextList(const BYTE* p, WORD length) {
  // The type word and the count word take 4 bytes, so anything shorter cannot even be read as a
  // header.
  if (length < 4) return false;
  WORD type = static_cast<WORD>(p[0] | (p[1] << 8));
  WORD count = static_cast<WORD>(p[2] | (p[3] << 8));
  if (type != TYPE_TEXT_LIST) return false;
  // Counted as a DWORD because a WORD would wrap: 65535 entries need 4 + 131070 bytes, more than a
  // WORD length can state, and are refused on the next line.
  DWORD need = 4u + 2u * count;
  if (need > length) return false;
  // The check above keeps the whole length table inside the value, so these reads stay in bounds.
  // One entry "kept" gives 6 for header and table plus 4 for the text, 10 in all; bytes left over
  // after the last entry are accepted.
  for (WORD i = 0; i < count; i++) need += static_cast<WORD>(p[4 + 2 * i] | (p[5 + 2 * i] << 8));
  return need <= length;
}

STATUS AddListBlock(HANDLE hMessage, const char* name, HANDLE hList, WORD length) {
  if (!hMessage || !hList) return ERR_MAIL_BAD_ITEM_VALUE;
  DWORD blockSize = 0;
  // ValidTextList trusts `length`, so the block must really hold that many bytes before it is
  // read.
  if (OSMemGetSize(hList, &blockSize) != NOERROR || blockSize < length) return ERR_MAIL_BAD_ITEM_VALUE;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(hList));
  if (!p) return ERR_MAIL_BAD_ITEM_VALUE;
  bool ok = ValidTextList(p, length);
  // The lock is needed only for the check and is released on both outcomes, before the block is
  // handed on or left with the caller.
  OSUnlockObject(hList);
  if (!ok) return ERR_MAIL_BAD_ITEM_VALUE;
  // Check the message first, so that a bad handle leaves the old items.
  if (!ZDBItemIsPresent(hMessage, name, 0xFFFF)) {
    // An item that is present already proves the handle. Without one, a class still 0 after the
    // query is taken as a bad handle.
    WORD cls = 0;
    ZDBNoteGetInfo(hMessage, _NOTE_CLASS, &cls);
    if (cls == 0) return ERR_ZDB_BAD_HANDLE;
  }
  ZDBItemDelete(hMessage, name, 0xFFFF);
  // The block is appended as it stands, without a copy, so it must not be freed here. Its first
  // word already carries the item type, which is why no type is passed.
  return ZDBItemAppendByBLOCKID(hMessage, ITEM_SUMMARY, name, 0xFFFF, BLOCKID{hList, 0}, length);
}

}  // namespace

const char* MailHeaderItemName(WORD itemCode) {
  const HeaderRow* r = FindRow(itemCode);
  return r ? r->name : nullptr;
}

STATUS MailOpenMessageFile(const char* name, HANDLE* rethFile) {
  if (!rethFile) return ERR_ZDB_BAD_ARG;
  *rethFile = NULLHANDLE;
  if (!name || !*name) return ERR_ZDB_BAD_ARG;
  return ZDBDbOpen(name, rethFile);
}

STATUS MailCloseMessageFile(HANDLE hFile) { return ZDBDbClose(hFile); }

STATUS MailCreateMessage(HANDLE hFile, HANDLE* rethMessage) {
  if (!rethMessage) return ERR_ZDB_BAD_ARG;
  *rethMessage = NULLHANDLE;
  return ZDBNoteCreate(hFile, rethMessage);
}

STATUS MailCloseMessage(HANDLE hMessage) { return ZDBNoteClose(hMessage); }

STATUS MailAddHeaderItem(HANDLE hMessage, WORD itemCode, const void* value, WORD length) {
  const HeaderRow* r = FindRow(itemCode);
  if (!r) return ERR_MAIL_BAD_ITEM_CODE;
  // A null value is allowed with length 0 and then writes an empty text or a list with one empty
  // entry.
  if (length && !value) return ERR_MAIL_BAD_ITEM_VALUE;
  WORD type = TYPE_TEXT;
  std::vector<BYTE> data;
  switch (r->kind) {
    case Kind::Time:
      if (length != sizeof(TIMEDATE)) return ERR_MAIL_BAD_ITEM_VALUE;
      type = TYPE_TIME;
      data.assign(static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + length);
      break;
    case Kind::Text:
      data.assign(static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + length);
      break;
    // Both list kinds get exactly one entry here; several entries need a list block and
    // MailAddHeaderItemByHandle.
    case Kind::TextList:
    case Kind::TextListOne:
      type = TYPE_TEXT_LIST;
      // Entry count 1, then the entry's length, low byte first; the type word is left out because
      // the type is passed separately. "new" becomes 1, 0, 3, 0 and its three letters, and a
      // length of 300 is stored as 44, 1.
      data = {1, 0, static_cast<BYTE>(length & 0xFF), static_cast<BYTE>(length >> 8)};
      if (length) data.insert(data.end(), static_cast<const BYTE*>(value), static_cast<const BYTE*>(value) + length);
      break;
  }
  // Tested before the delete below; cls stays 0 when the query writes nothing.
  WORD cls = 0;
  ZDBNoteGetInfo(hMessage, _NOTE_CLASS, &cls);
  if (cls == 0) return ERR_ZDB_BAD_HANDLE;
  ZDBItemDelete(hMessage, r->name, 0xFFFF);
  return ZDBItemAppend(hMessage, ITEM_SUMMARY, r->name, 0xFFFF, type, data.data(),
                       static_cast<DWORD>(data.size()));
}

STATUS MailAddHeaderItemByHandle(HANDLE hMessage, WORD itemCode, HANDLE hList, WORD length,
                                 WORD /*flags*/) {
  const HeaderRow* r = FindRow(itemCode);
  if (!r) return ERR_MAIL_BAD_ITEM_CODE;
  // The block is a list, so codes for time or plain text items are refused before it is looked at.
  if (r->kind != Kind::TextList && r->kind != Kind::TextListOne) return ERR_MAIL_BAD_ITEM_VALUE;
  return AddListBlock(hMessage, r->name, hList, length);
}

STATUS MailAddRecipientsItem(HANDLE hMessage, HANDLE hList, WORD length) {
  return AddListBlock(hMessage, MailHeaderItemName(MAIL_RECIPIENTS_ITEM_NUM), hList, length);
}

STATUS MailGetMessageType(HANDLE hMessage, WORD* retType) {
  if (!retType) return ERR_ZDB_BAD_ARG;
  *retType = MAIL_MSG_ORDINARY;
  WORD cls = 0;
  ZDBNoteGetInfo(hMessage, _NOTE_CLASS, &cls);
  if (cls == 0) return ERR_ZDB_BAD_HANDLE;
  char form[64];
  ZDBItemGetText(hMessage, MAIL_FORM_ITEM, form, sizeof form);
  struct { const char* form; WORD type; } kinds[] = {
      {MAIL_DELIVERYREPORT_FORM, MAIL_MSG_DELIVERY_REPORT},
      {MAIL_TRACEREPORT_FORM, MAIL_MSG_DELIVERY_REPORT},
      {MAIL_NONDELIVERYREPORT_FORM, MAIL_MSG_NONDELIVERY_REPORT},
      {MAIL_RETURNRECEIPT_FORM, MAIL_MSG_RETURN_RECEIPT},
  };
  // Whole, case-sensitive match: "Return Receipts" is not a return receipt, and a form that
  // matches no row keeps the ordinary type set above.
  for (auto& k : kinds)
    if (std::strcmp(form, k.form) == 0) *retType = k.type;
  return NOERROR;
}
