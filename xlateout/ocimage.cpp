// Image body parts: a graphic of a rich-text body that the body conversion
// library handed back as a part of its own (fax, PCX or TIFF), streamed
// into every copy by the file machine of attachments, under the name of
// its file: with MIME a part whose type the MIME tables give
// (application/octet-stream when they do not know it), labelling the
// message or alternative itself when it is the only part; without MIME a
// uuencoded block after a line that names it.  An image in a library work
// file is read where it is and left there; one held in memory goes
// through a temporary file of the task, removed again whatever happens.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "oc.h"

namespace {

// Writes the bytes into the temporary file just created at path.  A
// message failure when they cannot all be written.
STATUS FillTempFile(int task, const char* path, const void* data, DWORD size) {
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0;
  const BYTE* p = static_cast<const BYTE*>(data);
  for (DWORD left = size; ok && left > 0;) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<DWORD>(n);
    }
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) return NOERROR;
  OC_TRACE(task, OC_STS_TEMPFILE, fd < 0 ? "fopen returns NULL" : "fwrite incomplete");
  return OCMsgFail(OC_STS_TEMPFILE);
}

}  // namespace

STATUS OCConvertImageBodyPart(int task, OC_BODY_PART* node) {
  OC_CONTEXT* oc = OCContext(task);
  OC_FILE_STATE& fs = oc->file;
  const BFDesc* d = node->entry ? node->entry->data : nullptr;
  if (d == nullptr || d->data == nullptr) return OCMsgFail(OC_STS_INVALID);
  STATUS err = OCClearConversionBuffs(task);
  if (err != NOERROR) {
    OC_TRACE(task, err, "OCClearConversionBuffs");
    return err;
  }
  fs = OC_FILE_STATE{};
  oc->m.curPart = node;
  if (d->kind == kBFDescFile) {
    // The library's work file, named within its size; it stays where it is.
    if (d->size == 0 || std::memchr(d->data, 0, d->size) == nullptr) return OCMsgFail(OC_STS_INVALID);
    fs.source = static_cast<const char*>(d->data);
  } else {
    if ((err = OCTempFileCreate(task, fs.tempName, sizeof fs.tempName)) != NOERROR) return err;
    if ((err = FillTempFile(task, fs.tempName, d->data, d->size)) != NOERROR) {
      OCTempFileRemove(task, fs.tempName);
      return err;
    }
    fs.source = fs.tempName;
  }
  // The part is named after its file, on its header and its begin line.
  const char* slash = std::strrchr(fs.source, '/');
  fs.hdrName = slash ? slash + 1 : fs.source;
  fs.hdrNameLen = static_cast<WORD>(strnlen(fs.hdrName, 0xFFFF));
  WORD uuLen = 0;
  err = OCAttachNameLine(task, fs.hdrName, fs.hdrNameLen, fs.uuName, &uuLen, OC_NAME_LINE_MAX);
  fs.uu.name = fs.uuName;
  fs.uu.nameLen = uuLen;
  if (err == NOERROR) err = OCFileOpen(task, fs.source, "rb", &fs.file);
  long size = -1;
  if (err == NOERROR && std::fseek(fs.file, 0, SEEK_END) == 0) size = std::ftell(fs.file);
  if (err == NOERROR && (size < 0 || size > 0x7FFFFFFFL || std::fseek(fs.file, 0, SEEK_SET) != 0)) {
    OC_TRACE(task, OC_STS_SHORTREAD, "ftell");
    err = OCMsgFail(OC_STS_SHORTREAD);
  }
  if (err != NOERROR) {
    if (fs.file != nullptr) std::fclose(fs.file);
    fs.file = nullptr;
    OCTempFileRemove(task, fs.tempName);
    return err;
  }
  fs.size = static_cast<DWORD>(size);
  return OCRunFileMachine(task);
}
