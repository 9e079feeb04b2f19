// Temporary files of the task (attachments extracted from a note, and any
// other file a part is built in): the conversion helpers' temporary files
// under the task's prefix in the work directory (SMTPWork).  The code that
// makes one removes it on every path; the files a killed task left behind
// are removed at its next start, as is the encapsulation file (ocencap.cpp).
#include "chhelpers.h"
#include "oc.h"
#include "zdbdatabase.h"

namespace {

inline constexpr char kPrefix[] = "xlateout-";

}  // namespace

STATUS OCTempFileCreate(int task, char* path, DWORD size) {
  OC_CONTEXT* oc = OCContext(task);
  if (CHTempFileCreate(oc->cfg.SMTPWork, kPrefix, &oc->tempCounter, path, size, nullptr) == 0) return NOERROR;
  OC_TRACE(task, OC_STS_TEMPCREATE, "OCTempFileCreate");
  return OCMsgFail(OC_STS_TEMPCREATE);
}

STATUS OCTempFileRemove(int task, char* path) {
  if (CHTempFileRemove(path) == 0) return NOERROR;
  OC_TRACE(task, OC_STS_TEMPFILE, "OCTempFileRemove");
  return OC_STS_TEMPFILE;
}

STATUS OCTempFilesSweep(int task) {
  OC_CONTEXT* oc = OCContext(task);
  DWORD removed = CHTempFilesSweep(oc->cfg.SMTPWork, kPrefix, nullptr, task);
  // The encapsulation file, with the files the database keeps beside it.
  char encap[OC_PATH_SIZE];
  OCEncapFilePath(task, encap, sizeof encap);
  if (ZDBDbDelete(encap) == NOERROR) ++removed;
  if (removed) SMLSTraceLogText(OC_TR, task, "Removed %lu temporary files left behind", static_cast<unsigned long>(removed));
  return NOERROR;
}
