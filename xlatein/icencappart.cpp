// The machines of encapsulated parts: an application/x-korvel-encap2 part
// is decoded into a temporary file and its document becomes the message
// (an ordinary attachment when it is not such a database, or when the
// message came from a peer outside the relay networks); a
// multipart/alternative with x-korvel-encap=encap3 has its readable first
// alternative read over and its second alternative converted, which is
// expected to be the encapsulated part.
#include "icencap.h"
#include "wpcvs.h"
#include "zdbtypes.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

BPDesc OneNoteBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
char kNoType[] = "";

// ---- encapsulation type 2 -----------------------------------------------------------------

STATUS ICBegDecap2(int task, int*) { return ICBegFileAttach(task); }

STATUS ICDecodeDecap2(int task, int* again) { return ICDecodeFileAttach(task, again, ICDecode); }

STATUS ICDecapDecap2(int task, int* again) {
  MsgState& ms = MS(task);
  // The document takes the place of the message, its From included: only
  // a peer of the relay networks may send one.
  if (!ms.trusted) {
    ICLogf(task, SMLS_LEVEL_NORMAL, "An encapsulated document from a peer outside the relay networks is attached as it is");
  } else {
    HANDLE db = NULLHANDLE;
    const STATUS err = ms.tempPath[0] ? Decapsulate2(ms.tempPath, &ms.note, ms.mailbox, &db) : ERR_ZDB_NOEXIST;
    if (err == NOERROR) {
      // A second encapsulated document replaces the first: its database
      // is no longer needed.
      ICCloseTempDb(task);
      ms.tempDb = db;
      return NOERROR;
    }
    ICLogf(task, SMLS_LEVEL_NORMAL, "An encapsulated document cannot be read (%u): it is attached as it is",
           static_cast<unsigned>(ERR(err)));
  }
  MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  if (mi) mi->iSubtype = MIME_SUB_OTHER;
  OneNoteBPDesc.title = mi && mi->pOrgContentType ? mi->pOrgContentType : kNoType;
  const STATUS a = ICWriteFileAttachToCMF(task, again, &OneNoteBPDesc);
  OneNoteBPDesc.title = nullptr;
  return a;
}

// After a success the file stays: the database is open until the end of
// the message, which closes and removes it.
STATUS ICEndDecap2(int task, int* again) { return ICEndFileAttach(task, again, &OneNoteBPDesc); }

const StateEntry aDecap2States[] = {{0, ICBegDecap2}, {1, ICDecodeDecap2}, {2, ICDecapDecap2}, {3, ICEndDecap2},
                                    {CH_STATE_TABLE_END, nullptr}};
const StateDesc Decap2StateDesc{0, 1, 1, 3, ICNextStateTrans, aDecap2States};

// ---- encapsulation type 3 -----------------------------------------------------------------

// The first alternative, the readable rendering, read over.
STATUS ICScanBundryMAEnc3(int task, int*) {
  STATUS err;
  DWORD length = 0;
  do err = ICReadLine(task, &length);
  while (err == NOERROR);
  if (ICIsBodyEOF(task, err)) {
    // A close delimiter after the first alternative: nothing else to read.
    if (ICMParLevelGone(task) || ICState(task)->mstate->iBoundaryHit == 2) return IC_STS_EOD;
    return NOERROR;
  }
  if (err == IC_STS_EOD) CHLogMsgText(task, SMLS_LEVEL_MINIMAL, "An encapsulated message ends in its first alternative");
  return err;
}

STATUS ICDoStateMAEnc3(int task, int* again) {
  const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
  if (!MS(task).partEmpty && !(mi && mi->iType == MIME_TYPE_APPLICATION && mi->iSubtype == MIME_SUB_ENCAP2))
    CHLogMsg(task, SMLS_LEVEL_MINIMAL, MTAPlainText::OfStatus(IC_STS_NOT_ENCAP2));
  return ICDoStateMPar(task, again);
}

STATUS ICEndMAEnc3(int task, int*) { return ICDrainMParLevel(task); }

const StateEntry aMAEnc3States[] = {{0, ICBegMPar},       {1, ICPreambleMPar}, {2, ICScanBundryMAEnc3},
                                    {3, ICContentHdrMPar}, {4, ICSetStateMPar}, {5, ICDoStateMAEnc3},
                                    {6, ICEndMAEnc3},      {CH_STATE_TABLE_END, nullptr}};
const StateDesc MAEnc3StateDesc{0, 2, 4, 6, ICMParStateTrans, aMAEnc3States};

}  // namespace

STATUS ICEncap2(int task) {
  const STATUS err = CHMsgState(task, &Decap2StateDesc);
  if (err != NOERROR && err != IC_STS_EOD) IC_TRACE(task, err, "ICDecapMsg() ");
  return err;
}

STATUS ICMAEncap3(int task) {
  // From a peer outside the relay networks both alternatives are converted
  // as those of any other message: the encapsulated one is attached.
  if (!MS(task).trusted) return ICRunNestedMachine(task, &MParStateDesc);
  return ICRunNestedMachine(task, &MAEnc3StateDesc);
}
