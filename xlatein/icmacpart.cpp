// The machines of the Macintosh parts (when Macintosh formats are on): a
// BinHex 4.0 part or block of a plain body, an application/applefile part
// and a multipart/appledouble are decoded into temporary files and read by
// the Macintosh readers into one attachment with both forks.  A BinHex or
// AppleSingle file the readers refuse is attached as it is instead.
#include <cstdio>
#include <cstring>

#include "icmac.h"
#include "wpcvs.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

BPDesc MacBinHexBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc MacAppleSBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc MacAppleDBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};

char kBinHexTitle[] = "mac-binhex40 file attachment";
char kNoType[] = "";

// The two decoded files of an AppleDouble: the header part and the data
// part, kept from their part to the attachment and removed by the end step.
char HdrFile[IC_PATH_MAX + 1];
char DataFile[IC_PATH_MAX + 1];

// The MIME information of the entity when it is a MIME body part; null in
// a plain body.
MIMEINFO* PartInfo(int task) {
  if (MS(task).plainBody || !ICIsMIMEBP(task, 1)) return nullptr;
  return ICGetMIMEInfoPtr(task);
}

const char* PartName(const MIMEINFO* mi) {
  return mi && mi->pName && mi->pName->pAttrValue ? mi->pName->pAttrValue : nullptr;
}

char* Title(const MIMEINFO* mi, char* fallback) {
  return mi && mi->pOrgContentType ? mi->pOrgContentType : fallback;
}

// The decoded file attached as it is, when the Macintosh reader refused it.
STATUS AttachAsItIs(int task, int* again, BPDesc* desc, char* title, STATUS why) {
  ICLogf(task, SMLS_LEVEL_NORMAL, "A Macintosh file cannot be read (%u): it is attached as it is",
         static_cast<unsigned>(ERR(why)));
  if (MIMEINFO* mi = PartInfo(task)) mi->iSubtype = MIME_SUB_OTHER;
  desc->title = title;
  const STATUS err = ICWriteFileAttachToCMF(task, again, desc);
  desc->title = nullptr;
  return err;
}

// ---- BinHex 4.0 --------------------------------------------------------------------------

STATUS ICBegMacBinHex(int task, int*) {
  MsgState& ms = MS(task);
  const STATUS err = ICBegFileAttach(task);
  smtp_init_binhex_dec_state(&ms.binhex);
  ms.binhexRestAt = ms.binhexRestLen = 0;
  // In a plain body the detector has read the banner line already.
  if (ms.plainBody) ms.decoderState = 0;
  return err;
}

STATUS ICDecodeMacBinHex(int task, int* again) { return ICDecodeFileAttach(task, again, ICDecodeBinHex40); }

STATUS ICWriteMacBinHexToCMF(int task, int* again) {
  MsgState& ms = MS(task);
  const MIMEINFO* mi = PartInfo(task);
  char* title = Title(mi, kBinHexTitle);
  const STATUS err = MacAttachBinHex(task, ms.mailbox, ms.note, ms.tempPath, &MacBinHexBPDesc);
  if (err == NOERROR) return NOERROR;
  return AttachAsItIs(task, again, &MacBinHexBPDesc, title, err);
}

STATUS ICEndMacBinHex(int task, int* again) { return ICEndFileAttach(task, again, &MacBinHexBPDesc); }

const StateEntry aMacBinHexStates[] = {{0, ICBegMacBinHex},        {1, ICDecodeMacBinHex},
                                       {2, ICWriteMacBinHexToCMF}, {3, ICEndMacBinHex},
                                       {CH_STATE_TABLE_END, nullptr}};
const StateDesc MacBinHexStateDesc{0, 1, 1, 3, ICNextStateTrans, aMacBinHexStates};

// ---- AppleSingle ----------------------------------------------------------------------------

STATUS ICBegMacAppleS(int task, int*) { return ICBegFileAttach(task); }

STATUS ICDecodeMacAppleS(int task, int* again) { return ICDecodeFileAttach(task, again, ICDecode); }

STATUS ICWriteMacAppleSToCMF(int task, int* again) {
  MsgState& ms = MS(task);
  char* title = Title(PartInfo(task), kNoType);
  const STATUS err = MacAttachAppleSingle(task, ms.mailbox, ms.note, ms.tempPath, &MacAppleSBPDesc);
  if (err == NOERROR) return NOERROR;
  return AttachAsItIs(task, again, &MacAppleSBPDesc, title, err);
}

STATUS ICEndMacAppleS(int task, int* again) { return ICEndFileAttach(task, again, &MacAppleSBPDesc); }

const StateEntry aMacAppleSStates[] = {{0, ICBegMacAppleS},        {1, ICDecodeMacAppleS},
                                       {2, ICWriteMacAppleSToCMF}, {3, ICEndMacAppleS},
                                       {CH_STATE_TABLE_END, nullptr}};
const StateDesc MacAppleSStateDesc{0, 1, 1, 3, ICNextStateTrans, aMacAppleSStates};

// ---- AppleDouble --------------------------------------------------------------------------

void RemoveKept(char* path) {
  if (path[0]) std::remove(path);
  path[0] = '\0';
}

STATUS ICBegMacAppleD(int task, int* again) {
  RemoveKept(HdrFile);
  RemoveKept(DataFile);
  return ICBegMPar(task, again);
}

// The whole part into its temporary file, kept as the header or the data
// file of the pair; then, as in the multipart machine, a delimiter asks for
// the next part.
STATUS ICDecodeMacAppleD(int task, int* again) {
  MsgState& ms = MS(task);
  STATUS err = NOERROR;
  if (!ms.partEmpty) {
    const MIMEINFO* mi = ICGetMIMEInfoPtr(task);
    const bool header = mi && mi->iType == MIME_TYPE_APPLICATION && mi->iSubtype == 19;
    err = ICBegFileAttach(task);
    int more = 1;
    while (err == NOERROR && more) err = ICDecodeFileAttach(task, &more, ICDecode);
    char* kept = header ? HdrFile : DataFile;
    RemoveKept(kept);
    std::memcpy(kept, ms.tempPath, sizeof ms.tempPath);
    ms.tempPath[0] = '\0';
    int none = 0;
    ICEndFileAttach(task, &none, &MacAppleDBPDesc);
  }
  ms.partEmpty = 0;
  if (err == IC_STS_EOD) err = NOERROR;
  if (err != NOERROR || ICMParLevelGone(task)) return err;
  MIMESTATE* top = ICState(task)->mstate;
  if (top->iBoundaryHit == 1) *again = 1;
  if (top->iBoundaryHit == 2) top->bClosed = 1;
  return NOERROR;
}

STATUS ICWriteMacAppleDToCMF(int task, int*) {
  MsgState& ms = MS(task);
  // A pair whose parts were all empty has nothing to attach.
  if (!HdrFile[0] && !DataFile[0]) return NOERROR;
  return MacAttachAppleDouble(task, ms.mailbox, ms.note, HdrFile, DataFile, &MacAppleDBPDesc);
}

STATUS ICEndMacAppleD(int task, int*) {
  RemoveKept(HdrFile);
  RemoveKept(DataFile);
  MS(task).tempPath[0] = '\0';
  // The rest of the level, up to a boundary of an enclosing one, so that
  // its machine goes on with its next part.
  return ICDrainMParLevel(task);
}

const StateEntry aMacAppleDStates[] = {{0, ICBegMacAppleD},   {1, ICPreambleMPar},        {2, ICContentHdrMPar},
                                       {3, ICSetStateMPar},   {4, ICDecodeMacAppleD},     {5, ICWriteMacAppleDToCMF},
                                       {6, ICEndMacAppleD},   {CH_STATE_TABLE_END, nullptr}};
const StateDesc MacAppleDStateDesc{0, 2, 4, 6, ICNextStateTrans, aMacAppleDStates};

// The part's name parameter and title for the readers' attachment.
STATUS MacAttach(int task, MacKind kind, HANDLE mailbox, HANDLE note, const char* path, const char* dataPath,
                 BPDesc* desc, char* fallbackTitle) {
  const MIMEINFO* mi = PartInfo(task);
  return MacAttachFile(task, kind, mailbox, note, path, dataPath, PartName(mi), MS(task).attachNum,
                       Title(mi, fallbackTitle), desc);
}

}  // namespace

STATUS MacAttachBinHex(int task, HANDLE mailbox, HANDLE note, const char* path, BPDesc* desc) {
  return MacAttach(task, MacKind::BinHex, mailbox, note, path, nullptr, desc, kBinHexTitle);
}

STATUS MacAttachAppleSingle(int task, HANDLE mailbox, HANDLE note, const char* path, BPDesc* desc) {
  return MacAttach(task, MacKind::AppleSingle, mailbox, note, path, nullptr, desc, kNoType);
}

STATUS MacAttachAppleDouble(int task, HANDLE mailbox, HANDLE note, const char* hdrPath, const char* dataPath,
                            BPDesc* desc) {
  return MacAttach(task, MacKind::AppleDouble, mailbox, note, hdrPath, dataPath, desc, kNoType);
}

STATUS ICMacBinHex(int task) {
  const STATUS err = CHMsgState(task, &MacBinHexStateDesc);
  if (err != NOERROR && err != IC_STS_EOD) IC_TRACE(task, err, "ICMacBinHex() ");
  return err;
}

STATUS ICMacAppleS(int task) {
  const STATUS err = CHMsgState(task, &MacAppleSStateDesc);
  if (err != NOERROR && err != IC_STS_EOD) {
    IC_TRACE(task, err, "ICMacAppleS() ");
    CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(ERR(err) & 0x3FFF));
  }
  return err;
}

STATUS ICMacAppleD(int task) {
  const STATUS err = ICRunNestedMachine(task, &MacAppleDStateDesc);
  if (err != NOERROR && err != IC_STS_EOD) {
    IC_TRACE(task, err, "ICCnvAppleDouble() ");
    CHLogMsg(task, SMLS_LEVEL_NORMAL, MTAPlainText::OfStatus(ERR(err) & 0x3FFF));
  }
  return err;
}
