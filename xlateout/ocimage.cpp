// Image body parts: a graphic of a rich-text body that the body conversion
// library handed back as a part of its own (fax, PCX or TIFF), streamed
// into every copy through a small state machine.  With MIME it is a part
// whose type the MIME tables give (application/octet-stream when they do
// not know it); without MIME a uuencoded block after a line that names it.
// An image in a library work file is read where it is and left there; one
// held in memory goes through a file of this task's own in the work
// directory, removed again whatever the outcome.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "chhelpers.h"
#include "oc.h"
#include "ocstrings.h"

namespace {

// The part being written (the task is single-threaded).
OC_BODY_PART* g_node = nullptr;

// Writes the bytes into a temporary file of the task's own (created
// exclusively in the work directory); its path into path.  A message
// failure when it cannot be made or written whole, and then nothing is
// left behind.
STATUS WriteImageFile(int task, const void* data, DWORD size, char* path, DWORD pathSize) {
  const STATUS err = OCTempFileCreate(task, path, pathSize);
  if (err != NOERROR) return err;
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    OCTempFileRemove(task, path);
    OC_TRACE(task, OC_STS_TEMPFILE, "open");
    return OCMsgFail(OC_STS_TEMPFILE);
  }
  const BYTE* p = static_cast<const BYTE*>(data);
  bool ok = true;
  for (DWORD left = size; ok && left > 0;) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<DWORD>(n);
    }
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    OCTempFileRemove(task, path);
    OC_TRACE(task, OC_STS_TEMPFILE, "fwrite incomplete");
    return OCMsgFail(OC_STS_TEMPFILE);
  }
  return NOERROR;
}

// The image's file-type record; *known 1 when the tables give its MIME type.
STATUS MapImageType(int task, const char* path, const char* name, MTSFileIdInfo* info, DWORD* known) {
  *known = 0;
  *info = MTSFileIdInfo{};
  STATUS extra = NOERROR;
  const STATUS err = MTSMapFileId(&OCContext(task)->mts, path, name, info, &extra);
  if (err == ERR_MTS_FILE_NOT_FOUND || err == ERR_MTS_FILE_NOT_FOUND_NONAME) return NOERROR;
  if (err != NOERROR) return err;
  *known = (info->flags & 1) ? 1 : 0;
  return NOERROR;
}

STATUS OCConvertImageBegin(int task, int* /*again*/) {
  OC_CONTEXT* oc = OCContext(task);
  OC_PART_FILE* part = OCPartFile(task);
  const char* slash = std::strrchr(part->path, '/');
  const char* name = slash ? slash + 1 : part->path;
  const std::string_view n(name, std::strlen(name));
  part->uu.first = 1;
  part->uu.name = name;
  part->uu.nameLen = static_cast<WORD>(n.size());
  if (oc->sw.mime == 0) {
    for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr; c = c->next) {
      STATUS err = OCWriteIndexedStrings(task, c, OCR_UUINTRO, 0, 0, 0);
      if (err == NOERROR) err = OCWQOutbAppendSMTPBody(task, c, n.data(), static_cast<DWORD>(n.size()));
      if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_UUFOLLOWS, OCR_CRLF, OCR_CRLF, 0);
      if (err != NOERROR) {
        OC_TRACE(task, err, "OCWriteIndexedStrings");
        return OCPartFileNote(task, err);
      }
    }
    return NOERROR;
  }
  MTSFileIdInfo info{};
  DWORD known = 0;
  STATUS err = MapImageType(task, part->path, name, &info, &known);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCMTSMapImageId");
    return OCPartFileNote(task, err);
  }
  std::string type;
  if (known) {
    type.append(info.type, strnlen(info.type, sizeof info.type));
    type += OCRowText(OCR_SLASH);
    type.append(info.subtype, strnlen(info.subtype, sizeof info.subtype));
  } else {
    type = std::string(OCRowText(OCR_APPLICATION)) + std::string(OCRowText(OCR_OCTETSTREAM));
  }
  type += OCRowText(OCR_PARAMSEP);
  type += OCRowText(OCR_NAME_PARAM);
  type += n;
  type += OCRowText(OCR_QUOTE);
  const std::string_view desc(info.description, strnlen(info.description, sizeof info.description));
  const DWORD level = oc->m.curRender ? oc->m.curRender->level : 0;
  for (OC_UNIQUE_MSG* c = oc->m.head; c != nullptr; c = c->next) {
    err = OCWriteBasicBodyPartHeader(task, c, g_node, level, type.data(), static_cast<DWORD>(type.size()));
    if (err != NOERROR) {
      OC_TRACE(task, err, "OCWriteBasicBodyPartHeader");
      return OCPartFileNote(task, err);
    }
    if (known && !desc.empty()) {
      err = OCWriteIndexedStrings(task, c, OCR_CONTENTDESC, 0, 0, 0);
      if (err == NOERROR) err = OCWQOutbAppendSMTPBody(task, c, desc.data(), static_cast<DWORD>(desc.size()));
      if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_CRLF, 0, 0, 0);
    }
    // The empty line that ends the part header.
    if (err == NOERROR) err = OCWriteIndexedStrings(task, c, OCR_CRLF, 0, 0, 0);
    if (err != NOERROR) {
      OC_TRACE(task, err, "OCWriteIndexedStrings");
      return OCPartFileNote(task, err);
    }
  }
  return NOERROR;
}

DWORD OCImageStateTrans(int, const StateDesc*, DWORD current, DWORD repeat) { return repeat ? current : current + 1; }

constexpr StateEntry imageStateTable[] = {
    {23, OCConvertImageBegin}, {24, OCPartFileRead}, {25, OCPartFileEncode},
    {27, OCPartFileWrite},     {28, OCPartFileEnd},  {CH_STATE_TABLE_END, nullptr},
};

constexpr StateDesc kImageMachine{0, 1, 3, 4, OCImageStateTrans, imageStateTable};

}  // namespace

STATUS OCConvertImageBodyPart(int task, OC_BODY_PART* node) {
  const BFDesc* d = node->entry ? node->entry->data : nullptr;
  if (d == nullptr || d->data == nullptr) return OCMsgFail(OC_STS_INVALID);
  STATUS err = OCClearConversionBuffs(task);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCClearConversionBuffs");
    return err;
  }
  char temp[OC_PATH_SIZE] = {};
  const char* path = nullptr;
  if (d->kind == kBFDescFile) {
    // The library's work file, named within its size; it stays where it is.
    if (d->size == 0 || std::memchr(d->data, 0, d->size) == nullptr) return OCMsgFail(OC_STS_INVALID);
    path = static_cast<const char*>(d->data);
  } else {
    if ((err = WriteImageFile(task, d->data, d->size, temp, sizeof temp)) != NOERROR) return err;
    path = temp;
  }
  g_node = node;
  err = OCPartFileOpen(task, path, node->encoding);
  if (err == NOERROR) err = CHMsgState(task, &kImageMachine);
  g_node = nullptr;
  OCTempFileRemove(task, temp);
  return err;
}
