// The encapsulated message: the SMTP.BOX note copied into a one-document
// database in the work directory (without its routing items, with its
// FromDomain made to name this host and with the form it was rendered
// with), streamed by the file machine of attachments into every copy as
// the part application/X-Korvel-Encap1 or X-Korvel-Encap2, transfer-encoded
// like a file, and removed again whatever the outcome.
//
// Type 1 is built like type 2 under its own names: the readable
// alternative beside it reaches every reader, and a receiver that does not
// read type 1 loses only the file.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "encapsulate.h"
#include "oc.h"
#include "ocstrings.h"
#include "osmem.h"
#include "zdbdatabase.h"
#include "zdbitem.h"
#include "zdblist.h"

namespace {

inline constexpr char kEncapFile[] = "ENCAP2.QZD";  // one file serves every message

// Row of the file name the part goes out under.
WORD FileRow(WORD encap) { return encap == 1 ? OCR_ENCAP1FILE : OCR_ENCAP2FILE; }

// What comes before the file's data: the part header when the rendering
// is an alternative (a single rendering's header was the message's).
STATUS OCEncapBegin(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  const OC_RENDER_DESC* r = oc->m.curRender;
  OC_FILE_STATE& fs = oc->file;
  fs.uu.first = 1;
  fs.uu.pendingCount = 0;
  if (!r->hdr.write) return NOERROR;
  std::string type;
  for (WORD row : {r->hdr.type, r->hdr.subtype, WORD(OCR_PARAMSEP), WORD(OCR_NAME_PARAM)}) type += OCRowText(row);
  type += OCRowText(FileRow(r->sw.encap));
  type += OCRowText(OCR_QUOTE);
  OC_BODY_PART node{};
  OCMIMEClearHeader(&node.hdr);
  node.hdr.type = r->hdr.type;
  node.hdr.subtype = r->hdr.subtype;
  node.encoding = r->sw.encoding;
  for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr; c = c->next) {
    STATUS err = OCWriteBasicBodyPartHeader(task, c, &node, 0, type.data(), static_cast<DWORD>(type.size()));
    if (err != NOERROR) {
      OC_TRACE(task, err, "OCWriteBasicBodyPartHeader");
      return err;
    }
    // The empty line that ends the part header.
    if ((err = OCWriteIndexedStrings(task, c, OCR_CRLF, 0, 0, 0)) != NOERROR) {
      OC_TRACE(task, err, "OCWriteIndexedStrings");
      return err;
    }
  }
  return NOERROR;
}

// The text list value of a note's item, locked; null when the item is
// missing or holds something else than text.
const void* LockTextValue(HANDLE note, const char* item, BLOCKID* value, STATUS* err) {
  WORD type = 0;
  *err = ZDBItemInfo(note, item, 0xFFFF, nullptr, &type, value, nullptr);
  if (*err != NOERROR) return nullptr;
  if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) {
    *err = OCMsgFail(OC_STS_NOTLIST);
    return nullptr;
  }
  const void* p = OSLockBlock(*value);
  if (p == nullptr) *err = OC_STS_LOCK;
  return p;
}

}  // namespace

void OCEncapFilePath(int task, char* path, DWORD size) {
  const char* dir = OCContext(task)->cfg.SMTPWork;
  // The database calls resolve a relative path against the data directory,
  // the C library against the working directory: a relative work
  // directory is made absolute here so that both mean the same file.
  char cwd[OC_PATH_SIZE] = ".";
  if (dir[0] != '/' && ::getcwd(cwd, sizeof cwd) == nullptr) std::snprintf(cwd, sizeof cwd, ".");
  if (dir[0] == '/')
    std::snprintf(path, size, "%s/%s", dir, kEncapFile);
  else
    std::snprintf(path, size, "%s/%s/%s", cwd, dir[0] ? dir : ".", kEncapFile);
}

STATUS OCUpdateFromDomainItem(int task, HANDLE note) {
  OC_CONTEXT* oc = OCContext(task);
  const char* item = OCRowCStr(OCR_ITEM_FROMDOMAIN);
  const std::string host = oc->cfg.SMTPFullHostDomain;
  std::string value = host;
  if (OCNoteItemPresent(task, item)) {
    BLOCKID bid{};
    STATUS err = NOERROR;
    const void* list = LockTextValue(note, item, &bid, &err);
    if (list == nullptr) {
      OC_TRACE(task, err, "ZDBItemInfo");
      return err;
    }
    if (ListGetNumEntries(list, TRUE_) > 0) {
      char* first = nullptr;
      WORD len = 0;
      err = ListGetText(list, TRUE_, 0, &first, &len);
      if (err == NOERROR) value = std::string(first, len) + " @ " + host;
    }
    OSUnlockBlock(bid);
    if (err != NOERROR) {
      OC_TRACE(task, err, "ListGetText");
      return err;
    }
    // A value the item cannot hold fails the message alone.
    if (value.size() >= 0xFFFF) return OCMsgFail(OC_STS_NOTLIST);
    if ((err = ZDBItemDelete(note, item, 0xFFFF)) != NOERROR) {
      OC_TRACE(task, err, "ZDBItemDelete");
      return err;
    }
  }
  const STATUS err = ZDBItemSetText(note, item, value.data(), static_cast<WORD>(value.size()));
  if (err != NOERROR) OC_TRACE(task, err, "ZDBItemSetText");
  return err;
}

STATUS OCEncapCallBack(ADDRWORD arg, HANDLE db, HANDLE note) {
  const int task = static_cast<int>(arg);
  OC_CONTEXT* oc = OCContext(task);
  // The envelope stays outside: the copy names no recipient and no state.
  for (WORD row : {OCR_ITEM_RECIPIENTS, OCR_ITEM_BLINDCOPYTO, OCR_ITEM_STATE}) {
    const char* item = OCRowCStr(row);
    if (!ZDBItemIsPresent(note, item, 0xFFFF)) continue;
    const STATUS err = ZDBItemDelete(note, item, 0xFFFF);
    if (err != NOERROR) {
      OC_TRACE(task, err, "ZDBItemDelete");
      return err;
    }
  }
  STATUS err = OCUpdateFromDomainItem(task, note);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCUpdateFromDomainItem");
    return err;
  }
  // The form this message was rendered with (none when nothing rendered
  // it); one deleted meanwhile is left out.
  if (oc->formID != 0 && oc->formsDb != NULLHANDLE) {
    NOTEID copied = 0;
    WORD noteClass = 0;
    err = ZDBDbCopyNote(oc->formsDb, oc->formID, db, &copied, &noteClass);
    if (err == ERR_ZDB_NOTE_DELETED || err == ERR_ZDB_INVALID_NOTE) err = NOERROR;
    if (err != NOERROR) OC_TRACE(task, err, "ZDBDbCopyNote");
  }
  return err;
}

STATUS OCEncapsulateMsg(int task) {
  OC_CONTEXT* oc = OCContext(task);
  const OC_RENDER_DESC* r = oc->m.curRender;
  char path[OC_PATH_SIZE];
  OCEncapFilePath(task, path, sizeof path);
  STATUS err = Encapsulate2(oc->m.note, path, OCEncapCallBack, static_cast<ADDRWORD>(task));
  if (err != NOERROR) {
    // Encapsulate2 left no file behind.
    OC_TRACE(task, err, "Encapsulate2");
    return err;
  }
  err = OCClearConversionBuffs(task);
  if (err != NOERROR) OC_TRACE(task, err, "OCClearConversionBuffs");
  // Streamed by the file machine of attachments as a part of the
  // message's encoding; alone, it is the message itself and ends it with
  // the encoder's last line (a line break more would be data to a
  // quoted-printable reader).
  OC_FILE_STATE& fs = oc->file;
  fs = OC_FILE_STATE{};
  OC_BODY_PART part{};
  OCMIMEClearHeader(&part.hdr);
  part.encoding = r->sw.encoding;
  part.selfLabelled = OCMessageIsEncapsulation(task) ? 1 : 0;
  oc->m.curPart = &part;
  const std::string_view file = OCRowText(FileRow(r->sw.encap));
  fs.uu.name = file.data();
  fs.uu.nameLen = static_cast<WORD>(file.size());
  if (err == NOERROR) err = OCFileOpen(task, path, "rb", &fs.file);
  long size = -1;
  if (err == NOERROR && std::fseek(fs.file, 0, SEEK_END) == 0) size = std::ftell(fs.file);
  if (err == NOERROR && (size < 0 || size > 0x7FFFFFFFL || std::fseek(fs.file, 0, SEEK_SET) != 0)) {
    std::fclose(fs.file);
    fs.file = nullptr;
    OC_TRACE(task, OC_STS_SHORTREAD, "ftell");
    err = OCMsgFail(OC_STS_SHORTREAD);
  }
  if (err == NOERROR) {
    fs.size = static_cast<DWORD>(size);
    err = OCRunFileMachine(task, OCEncapBegin);
  }
  oc->m.curPart = nullptr;
  // The file goes on every outcome, with the files the database keeps beside it.
  const STATUS de = ZDBDbDelete(path);
  if (de != NOERROR) {
    OC_TRACE(task, de, "remove");
    if (err == NOERROR) err = OC_STS_ENCAPFILE;
  }
  return err;
}
