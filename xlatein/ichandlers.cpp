// The content-type handlers: pfMIMETypeHandlers picks one by the entity's
// type code; text becomes rich text in "Body" (through the text machine),
// application, audio, image, video, other message types and parts of no
// type become file attachments (through one attachment machine each).
// Subtypes with readers of their own are passed on to them.
#include <cstring>

#include "charsets.h"
#include "ic.h"
#include "mailitems.h"
#include "wpcvs.h"

namespace {

MsgState& MS(int task) { return ICState(task)->ms; }

MIMEINFO* Info(int task) { return ICState(task)->mstate ? ICGetMIMEInfoPtr(task) : nullptr; }

char kNoType[] = "";

// ---- the text machine -------------------------------------------------------------

STATUS ICBegText(int task, int*) {
  ICHSTATE* st = ICState(task);
  st->ms.decodeLen = 0;
  st->ms.textCarry = 0;
  st->ms.heldCRLF = 0;
  st->ms.flags |= MS_KEEP_CRLF;
  st->ms.decoderState = 1;
  st->ms.partEnded = 0;
  st->cvs.flags &= ~IC_CVS_CONTINUE;
  return NOERROR;
}

STATUS ICDecodeText(int task, int*) {
  const STATUS err = ICDecode(task);
  MS(task).partEnded = err == IC_STS_EOD;
  return err == IC_STS_EOD ? NOERROR : err;
}

// Converts the decoded chunk; before the part's end the unfinished line
// (or a character the chunk cut) stays at the start of the decode buffer
// for the next chunk, so that no line or character is converted in two.
STATUS ICWriteTextToCMF(int task, int* again) {
  ICHSTATE* st = ICState(task);
  MsgState& ms = st->ms;
  const MIMEINFO* mi = Info(task);
  DWORD length = ms.decodeLen;
  if (!ms.partEnded && length != 0 && (!mi || mi->iEncoding != 6)) length = ICTextCut(ms.decodeBuf, length, IC_CARRY_MAX);
  if (length != 0) {
    const bool enriched = mi && (mi->iSubtype == 15 || mi->iSubtype == 18);
    // The title goes with the first conversion of the part only.
    const char* title = (st->cvs.flags & IC_CVS_CONTINUE) || !mi ? nullptr : mi->pOrgContentType;
    const STATUS err = ICCnvToRichText(task, ms.decodeBuf, length, CSID_ASCII, title, MAIL_BODY_ITEM,
                                       enriched ? kBPTypeEnrichedText : kBPTypePlainText);
    if (err != NOERROR) return err;
  }
  if (length < ms.decodeLen) {
    ms.textCarry = ms.decodeLen - length;
    std::memmove(ms.decodeBuf, ms.decodeBuf + length, ms.textCarry);
  }
  if (!ms.partEnded) *again = 1;
  return NOERROR;
}

STATUS ICEndText(int task, int*) {
  MS(task).flags &= ~MS_KEEP_CRLF;
  return NOERROR;
}

const StateEntry aTextStates[] = {{0, ICBegText},        {1, ICDecodeText}, {2, ICWriteTextToCMF},
                                  {3, ICEndText},        {CH_STATE_TABLE_END, nullptr}};
const StateDesc TextStateDesc{0, 1, 2, 3, ICNextStateTrans, aTextStates};

// ---- the attachment machines ----------------------------------------------------------
// One descriptor each; the steps are the same for all of them.

template <BPDesc* D>
struct AttachMachine {
  static STATUS Beg(int task, int*) { return ICBegFileAttach(task); }
  static STATUS Decode(int task, int* again) { return ICDecodeFileAttach(task, again, ICDecode); }
  static STATUS Write(int task, int* again) {
    // The part's own information, though a boundary closed its level.
    const MIMEINFO* mi = MS(task).attachInfo ? MS(task).attachInfo : Info(task);
    D->title = mi && mi->pOrgContentType ? mi->pOrgContentType : kNoType;
    const STATUS err = ICWriteFileAttachToCMF(task, again, D);
    D->title = nullptr;
    return err;
  }
  static STATUS End(int task, int* again) { return ICEndFileAttach(task, again, D); }
  static constexpr StateEntry rows[] = {{0, Beg}, {1, Decode}, {2, Write}, {3, End}, {CH_STATE_TABLE_END, nullptr}};
  static constexpr StateDesc desc{0, 1, 1, 3, ICNextStateTrans, rows};
};

BPDesc ApplBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc AudBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc ImagBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc VidBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc MsgBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc UnkBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};
BPDesc TextFileBPDesc{kBPTypeAttachedFile, 0, 0xFFFF, 0, nullptr, nullptr, nullptr, nullptr};

const StateDesc& ApplStateDesc = AttachMachine<&ApplBPDesc>::desc;
const StateDesc& AudStateDesc = AttachMachine<&AudBPDesc>::desc;
const StateDesc& ImagStateDesc = AttachMachine<&ImagBPDesc>::desc;
const StateDesc& VidStateDesc = AttachMachine<&VidBPDesc>::desc;
const StateDesc& MsgStateDesc = AttachMachine<&MsgBPDesc>::desc;
const StateDesc& UnkStateDesc = AttachMachine<&UnkBPDesc>::desc;
const StateDesc& TextFileStateDesc = AttachMachine<&TextFileBPDesc>::desc;

}  // namespace

DWORD ICNextStateTrans(int, const StateDesc*, DWORD current, DWORD) { return current + 1; }

int ICLogMIMEType(int task) {
  const MIMEINFO* mi = Info(task);
  ICLogf(task, SMLS_LEVEL_VERBOSE, "Processing MIME body part (%s)",
         mi && mi->pOrgContentType ? mi->pOrgContentType : "");
  return 0;
}

STATUS ICMIMETypeText(int task) {
  ICLogMIMEType(task);
  const MIMEINFO* mi = Info(task);
  if (MS(task).textAttachments && mi && mi->iSubtype == MIME_SUB_PLAIN && mi->pName) return ICMIMETypeTextFile(task);
  const bool enriched = mi && (mi->iSubtype == 15 || mi->iSubtype == 18);
  const STATUS err = ICSetCVSText(task, enriched ? 1 : 0);
  if (err != NOERROR) return err;
  return CHMsgState(task, &TextStateDesc);
}

STATUS ICMIMETypeTextFile(int task) {
  ICLogMIMEType(task);
  return CHMsgState(task, &TextFileStateDesc);
}

STATUS ICMIMETypeApplication(int task) {
  ICLogMIMEType(task);
  const MIMEINFO* mi = Info(task);
  const int sub = mi ? mi->iSubtype : 0;
  const bool mac = MS(task).macFormats != 0;
  if (sub == 16) return ICEncap1(task);
  if (sub == MIME_SUB_ENCAP2) return ICEncap2(task);
  if (sub == 19 && mac) return ICMacAppleS(task);
  if (sub == 21 && mac) return ICMacBinHex(task);
  return CHMsgState(task, &ApplStateDesc);
}

STATUS ICMIMETypeImage(int task) {
  ICLogMIMEType(task);
  return CHMsgState(task, &ImagStateDesc);
}

STATUS ICMIMETypeAudio(int task) {
  ICLogMIMEType(task);
  return CHMsgState(task, &AudStateDesc);
}

STATUS ICMIMETypeVideo(int task) {
  ICLogMIMEType(task);
  return CHMsgState(task, &VidStateDesc);
}

STATUS ICMIMETypeMessage(int task) {
  ICLogMIMEType(task);
  const MIMEINFO* mi = Info(task);
  const int sub = mi ? mi->iSubtype : 0;
  if (sub == MIME_SUB_RFC822) return ICMIMESubtypeRFC822(task);
  if (sub == 7) return ICMIMETypeNoneUNK(task);
  if (sub == 8 && mi->iAccessType >= 1 && mi->iAccessType <= 7) return ICMIMESubtypeExtBody(task);
  return CHMsgState(task, &MsgStateDesc);
}

STATUS ICMIMETypeNoneUNK(int task) {
  ICLogMIMEType(task);
  MsgState& ms = MS(task);
  ms.flags |= MS_KEEP_CRLF;
  const STATUS err = CHMsgState(task, &UnkStateDesc);
  ms.flags &= ~MS_KEEP_CRLF;
  return err;
}

STATUS ICEncap1(int task) {
  // Nothing of an encapsulation of type 1 is converted: the part is read
  // over to its end, so that the parts after it are converted.
  return ICReadOver(task);
}

const ICMIMETypeHandler pfMIMETypeHandlers[9] = {
    ICMIMETypeNoneUNK,  ICMIMETypeText,  ICMIMETypeMultiPart, ICMIMETypeMessage, ICMIMETypeApplication,
    ICMIMETypeImage,    ICMIMETypeAudio, ICMIMETypeVideo,     ICMIMETypeNoneUNK};
