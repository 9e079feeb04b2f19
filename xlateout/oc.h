// The functions of the outbound conversion task, by module.  `task` is the
// task cookie; the state is OCContext(task).  Every function returns a
// STATUS unless its line says otherwise: 0, a status with STS_MSGFAIL that
// fails the one message (a non-delivery request follows), OC_STS_QUIT when
// the task must stop, or another status that ends the pass and the task.
#pragma once

#include <cstdio>
#include <string>

#include "occontext.h"

// ---- ocmain.cpp: task body and passes ------------------------------------------
// Task body on the framework's argument text; returns when the task ends.
STATUS OCMain(const char* argumentText);
// One pass over SMTP.BOX.
STATUS OCMainLoop(int task);
// OC_STS_QUIT (and the message's quit-seen flag) when the task must stop, else 0.
STATUS OCMTAStatusUpdate(int task);
// Builds the task state (undone in reverse on failure) / releases it.
STATUS OCStartup(int task);
STATUS OCShutdown(int task);
// Notice interval of a pass; counts a converted message and tells the
// controller every interval-th time and at the end of a pass.
void OCIPCKickInit(int task);
STATUS OCIPCIssueCnvMsgsPending(int task, BOOL endOfPass);

// ---- ocsmtpbox.cpp: SMTP.BOX and the outbound queue ----------------------------
STATUS OCInitSMTPBOX(int task);
STATUS OCCreateSMTPBOX(int task);
STATUS OCFreeSMTPBOX(int task);
// Fills the pending ID table when SMTP.BOX changed since the last scan.
STATUS OCScanSMTPBOXForPendingMsgs(int task);
// Formula search of the documents of db into a new ID table (at most
// OC_MAX_PENDING ids, the first matches in search order).
STATUS OCSearchZDB(HANDLE db, const char* formula, WORD formulaLen, HANDLE* table, DWORD* count);
STATUS OCClearMsgList(int task);
STATUS OCInitWQ(int task);
STATUS OCFreeWQ(int task);

// ---- ocmem.cpp: memory and items ------------------------------------------------
STATUS OCMemInit(int task);
STATUS OCMemTerm(int task);
// A zeroed block; waits for memory; null only when the task must stop.
void* OCMemAlloc(int task, WORD memType, DWORD size);
// Resizes a block; null on failure, and then the old block is gone: the
// caller forgets it.
void* OCMemRealloc(int task, void* block, DWORD size);
STATUS OCMemFree(int task, void* block);
// Core memory by handle, waiting for memory; 263 only when the task must stop.
STATUS OCOSMemAlloc(int task, WORD memType, DWORD size, HANDLE* handle);
// Items of the open SMTP.BOX note.
BOOL OCNoteItemPresent(int task, const char* item);
STATUS OCGetItemLength(int task, const char* item, DWORD* length);
// Text of an item (a text list's first entry), "" when absent; its length.
WORD OCGetItemStr(int task, const char* item, char* buffer, WORD size);
// Replaces a NUMBER item (not updated).
STATUS OCNoteNumberItemUpdate(int task, const char* item, DWORD value);

// ---- oclog.cpp: log lines, timing, tracking --------------------------------------
// Traces a failed call of this task (file and line of the caller).
STATUS OCTraceAPI(int task, STATUS status, const char* call, int line, const char* file);
#define OC_TRACE(task, status, call) OCTraceAPI((task), (status), (call), __LINE__, __FILE__)
STATUS OCLogMsgCnvSuccess(int task);
STATUS OCLogMsgCnvFailure(int task);
STATUS OCLogRecipAddressFailure(int task, const char* recipient, const char* explanation);
STATUS OCLogStartTimer(int task, TIMEDATE* start);
STATUS OCLogTimeDiff(int task, const TIMEDATE* start, const char* label);
STATUS OCTrackUniqueMsg(int task, OC_UNIQUE_MSG* copy);

// ---- occonfig.cpp: configuration and switches ----------------------------------
// mode 1 start-up, 2 reload.
STATUS OCLoadMTAConfig(int task, WORD mode);
STATUS OCMakeCFTavornDomainsLowercase(int task);
STATUS OCInterpretConfig(int task);
STATUS OCSetConversionFlags(int task, WORD content, WORD encoding);
STATUS OCSetMsgConversionFlags(int task, WORD content, WORD encoding);
STATUS OCReadMsgSwitches(int task);
STATUS OCSetMimeConversion(int task);
// The chunk limit of a transfer encoding code.
DWORD OCChunkLimit(WORD encoding);

// ---- ocdriver.cpp: messages of a pass --------------------------------------------
STATUS OCConvertMsgs(int task);
// One pending note (the message state cleared, the buffers allocated):
// converted, failed with a request, or left for the next run; *endPass
// TRUE when the pass must end (with the returned status).
STATUS OCConvertOneMsg(int task, NOTEID id, BOOL* endPass);
STATUS OCConvertMsg(int task);
STATUS OCInitMsgConversion(int task);
STATUS OCTermMsgConversion(int task);
STATUS OCClearMsgState(int task);
STATUS OCOpenMsg(int task);
STATUS OCCloseMsg(int task);
STATUS OCReadMsgFlags(int task);

// ---- occopies.cpp: the copies of a message --------------------------------------
STATUS OCCreateUniqueMsg(int task, OC_UNIQUE_MSG** copy);
// Discards every copy not yet saved.
STATUS OCDiscardUniqueMsgs(int task);
STATUS OCFreeUniqueMsgs(int task);
// first 1 starts at the newest copy; 1 while a copy is returned.
int OCScanUniqueMsgList(int task, BOOL first, OC_UNIQUE_MSG** copy);
// Count (and test the size limit), then append; WQ_MAX_CHUNK pieces.
STATUS OCWQOutbAppendSMTPBodyHeader(int task, OC_UNIQUE_MSG* copy, const void* data, DWORD length);
STATUS OCWQOutbAppendSMTPBody(int task, OC_UNIQUE_MSG* copy, const void* data, DWORD length);
// The same append into every copy, newest first.
STATUS OCAppendBodyToAll(int task, const void* data, DWORD length);
STATUS OCSTATIncMsgSize(int task, DWORD length);
STATUS OCSTATClearMsgStats(int task);

// ---- occommit.cpp: saving a message's outcome -------------------------------------
// Saves in one update section of the outbound queue the copies (state 4),
// the non-delivery request when one is due and a record naming the note;
// then the note's state (and copy count) in one update; then removes the
// record.  state is OC_STATE_QUEUED or OC_STATE_FAILED.
STATUS OCCommitMsg(int task, WORD state);
// Writes $MAILRELAYOCHState (and OCHQueueMsgCopies for state 4) in one update.
STATUS OCSetSMTPBOXMsgState(int task, WORD state);
// Completes the notes of records left behind by an interrupted commit.
STATUS OCRecoverCommits(int task);
// Deletes the records of completed commits that are still there (end of a
// pass), in one section that need not reach the disk at once.
STATUS OCFlushDoneRecords(int task);

// ---- ocndr.cpp: non-delivery requests -------------------------------------------
STATUS OCInitNDRHandling(int task);
STATUS OCNDRRecipient(int task, WORD index, WORD reason, const char* text);
STATUS OCNDRMessage(int task, WORD reason);
// True when a request is due (a message-level reason or failed recipients).
BOOL OCNDRDue(int task);
// Writes the request (saved by the caller's update section).
STATUS OCIssueNDR(int task);
STATUS OCTermNDRHandling(int task);
STATUS OCSetupForTavornNDR(int task);

// ---- ocaddr.cpp: address services -------------------------------------------------
STATUS OCInitAS(int task);
STATUS OCFreeAS(int task);
STATUS OCInitPerMsgAddressHandling(int task);
STATUS OCTermPerMsgAddressHandling(int task);
// 0, OC_STS_UNROUTABLE, OC_STS_BADCONFIG, OC_STS_NOTSMTP or a logging failure.
STATUS OCASGetRouteAddress(int task, OC_ROUTE_ADDR* ra);
STATUS OCFixupOriginatorAddress(int task, const char* name, char* out, WORD* length);
// Header addresses; out holds AS_BUFSIZE bytes.
STATUS OCFixupOriginatorHeaderAddress(int task, const char* text, WORD length, char* out, WORD* outLength);
STATUS OCFixupNonResponsibleAddress(int task, const char* text, WORD length, char* out, WORD* outLength);
STATUS OCFixupASErrorCode(int task, STATUS code);
STATUS OCValidateGlobalDomainRestrictions(int task);
// 1 when every word of text (lower-cased in place) is a Tavorn domain.
int OCValidateFromDomainStr(int task, char* text);

// ---- ocenvelope.cpp, ocbcc.cpp: envelope -------------------------------------------
STATUS OCConvEnvelope(int task);
STATUS OCConvEnvRecipientList(int task);
STATUS OCLoadRecipientToMsg(int task, OC_ROUTE_ADDR* ra, WORD index);
STATUS OCConvEnvFrom(int task);
STATUS OCHashBCCList(int task);
STATUS OCScanForBCC(int task, const OC_ROUTE_ADDR* ra, DWORD* blind, WORD* index);
STATUS OCClearBCCHashTable(int task);
DWORD OCGetStringHashValue(const char* text, WORD length);
STATUS OCChopTavornDomainsFromBCCAddress(const char* text, WORD length, const char** key, WORD* keyLength);
int OCBuffComp(const char* a, WORD aLen, const char* b, WORD bLen);

// ---- ochdrcnv.cpp, ochdrbuf.cpp, ochdrval.cpp: headers -------------------------------
STATUS OCConvertHeaders(int task);
STATUS OCAppendReceivedHeader(int task, OC_UNIQUE_MSG* copy);
STATUS OCGen822MsgIDNumericComponent(int task, OC_UNIQUE_MSG* copy);
// The RFC 822 date of a TIMEDATE in local time, at that instant's zone
// (UTC_RFC_TEXT_SIZE bytes); OC_STS_DATE when it has none.
STATUS OCConvertTIMEDATEtoRFCStr(int task, const TIMEDATE* td, char* text);
STATUS OCAllocHeaderBuff(int task);
STATUS OCFreeHeaderBuffs(int task);
STATUS OCClearHeaderBuff(int task, WORD buffer);
STATUS OCAppendHeaderBuff(int task, WORD buffer, const void* bytes, DWORD length);
STATUS OCWriteHeaderBuffsToUMsg(int task, OC_UNIQUE_MSG* copy);
// Header text hardening of bytes going out as they are: control bytes but
// TAB become blanks (in place).
void OCBlankControls(char* text, DWORD length);
// The same for text in the server's character set:
// walked by characters, only a control character of one byte (CR, LF and
// the others but TAB, or DEL) becomes a blank, and so does a group byte
// whose character is cut short; with `tabs` a TAB too.
void OCBlankControlChars(char* text, DWORD length, bool tabs = false);
// Whether text in the server's character set holds a character beyond
// ASCII (a byte of 0x80 or more, or a group byte).
bool OCBeyondASCII(const char* text, DWORD length);
// Offset of the last character c (ASCII) of text in the server's character
// set, never a trail byte that looks like it; npos
// when there is none.
size_t OCLastASCII(const char* text, DWORD length, char c);
// The header encode flag: encoded words unless the server sends every
// message without MIME (SMTPMessageContent 2), whatever the message's own
// switches.
int OCHeaderEncodeFlag(int task);
// Appends a value written without the layer to header buffer `buffer`,
// its line beginning `column` bytes before it: control bytes become
// blanks and the line is folded at blanks before OC_HEADER_LINE_MAX bytes.
STATUS OCAppendRawHeaderValue(int task, WORD buffer, const char* text, DWORD length, DWORD column);
// A header value through the i18n layer (malloc'ed *out, freed by the
// caller); a layer failure fails the message.
STATUS OCHeaderThroughLayer(int task, const char* text, DWORD length, DWORD column, int unstructured,
                            char** out);
// An address in header form whose display name is not ASCII, its line
// beginning `column` bytes before it: the display name through the layer
// as encoded words fit for a phrase, folded between them, and the route
// address behind it (malloc'ed *out, header-safe as it is); *out null when
// the address needs nothing of that kind.
STATUS OCEncodeDisplayName(int task, const char* address, DWORD column, char** out);

// ---- ocmime.cpp: MIME headers and boundaries ----------------------------------------
STATUS OCCalcMIMEHeaders(int task);
STATUS OCCalcMIMERendHeaders(int task, OC_RENDER_DESC* render);
// Whether the rendering's only part is one that writes the rendering's
// header lines itself (an attached file alone: the message header, or the
// rendering's part header under multipart/alternative, carries its type,
// name and transfer encoding); the writers of those headers then write
// only what comes before them.
bool OCRenderingSelfLabelled(int task, const OC_RENDER_DESC* r);
// Whether the message is the encapsulated file alone (content option 3):
// its data follows the header's empty line and ends the message.
bool OCMessageIsEncapsulation(int task);
STATUS OCWriteMIMEMsgHeader(int task);
STATUS OCWriteMIMEAltHeader(int task);
STATUS OCWriteMIMEAltTrailer(int task);
STATUS OCWriteMsgTermination(int task);
STATUS OCWriteBasicBodyPartHeader(int task, OC_UNIQUE_MSG* copy, const OC_BODY_PART* node, DWORD level,
                                  const char* contentType, DWORD length);
STATUS OCWriteIndexedStrings(int task, OC_UNIQUE_MSG* copy, WORD a, WORD b, WORD c, WORD d);
STATUS OCMIMEGetBoundaryStr(int task, DWORD level, const char** text, DWORD* length);
STATUS OCMIMEGenerateBoundaryStr(int task, DWORD level, char* buffer, DWORD size);
STATUS OCMIMEInitBoundryStrings(int task);
STATUS OCMIMEDestroyBoundryStrings(int task);
void OCMIMEClearHeader(OC_MIME_HEADER* hdr);
// Row of a transfer encoding code (0 for none).
WORD OCEncodingRow(WORD encoding);

// ---- ocbody.cpp, occvs.cpp, occonvbuf.cpp: body driver ----------------------------
STATUS OCConvertBody(int task);
STATUS OCCreateBodyPartList(int task);
STATUS OCDestroyBodyPartsList(int task);
STATUS OCInitMsgRendering(int task);
STATUS OCClearMsgRendering(int task);
STATUS OCInitCVSSession(int task);
STATUS OCSetCVSConfig(int task);
STATUS OCFreeCVSSession(int task);
STATUS OCMapCVSError(int task, DWORD result);
// Ends the run of consecutive library failures after a converted message.
void OCEndCVSFailureRun(int task);
STATUS OCAllocConversionBuffs(int task);
STATUS OCFreeConversionBuffs(int task);
STATUS OCClearConversionBuffs(int task);
STATUS OCClearOneConversionBuff(int task, WORD buffer);
OC_CONV_BUFF* OCGetCurSourceConversionBuff(int task);
OC_CONV_BUFF* OCGetCurDestConversionBuff(int task);

// ---- occharset.cpp: charset conversion of text parts -------------------------------
// Replaces every rendered text part (KMBCS) by one part per charset run of
// its text, converted and labelled, with the transfer encoding its charset
// asks for (none in a text-only message); a layer failure fails the message.
STATUS OCi18nCharsetConversion(int task);
// The longest run (bytes of KMBCS) a fragment may have for its charset's
// body encoding; 0 for no limit.
DWORD OCi18nFragmentLimit(int task, const I18nFragment* f);
// Splits every fragment longer than its limit until each fits.
STATUS OCSizeLimitCSListItems(int task, const BYTE* text, I18nFragment* list);
// Splits the fragment in two behind the first CR LF at or after its middle,
// else at the start of the character holding the middle (a copy inserted
// behind it); a fragment of one character stays whole.
STATUS OCSplitCSNode(int task, const BYTE* text, DWORD limit, I18nFragment* f);
// The new parts of `node`, one per fragment, chained first..last; on
// failure none is left and the node stays.
STATUS OCi18nCharsetConvertBP(int task, OC_BODY_PART* node, OC_BODY_PART** first, OC_BODY_PART** last,
                              I18nFragment* list);
// A new part (node, entry, descriptors and the converted text in one
// block, freed through the node) appended to first..last; null when out of
// memory.
OC_BODY_PART* Oi18nSplitBodyPartNode(int task, const OC_BODY_PART* node, const MTAi18nDataDesc* converted,
                                     OC_BODY_PART** first, OC_BODY_PART** last);
STATUS OCi18nSplitBuffDesc(int task, const BFDesc* part, MTAi18nDataDesc* slice, const I18nFragment* f);
// The part's transfer encoding for a charset's body encoding (uuencode as
// base64: a text has no name for a begin line).
STATUS OCi18nSetEncoding(int task, OC_BODY_PART* node, std::int32_t bodyEncoding);
STATUS OCi18nFreecsLink(int task, I18nFragment* list);

// ---- octext.cpp: text parts -------------------------------------------------------
// Writes the text part `node` and the parts merged into it as one stream
// (one encoder run); *next is the first node after them.
STATUS OCMIMEConvertTextRun(int task, OC_BODY_PART* node, OC_BODY_PART** next);
// The state machine of one text (pointer, size) with its encoder call kinds.
STATUS OCMIMEConvertTextBodyPart(int task, const void* text, DWORD size);

// ---- ocrender.cpp: rendering and MIME tables ---------------------------------------
STATUS OCInitFormsRendering(int task);
STATUS OCTermFormsRendering(int task);
STATUS OCCreateMsgRendering(int task);
STATUS OCDisposeMsgRendering(int task);
STATUS RSRenderNote(HANDLE formsDb, HANDLE note, HANDLE compound, NOTEID* formID);
STATUS OCFileToBuff(int task, const char* path, BYTE** data, DWORD* size);
STATUS OCInitMTS(int task);
STATUS OCFreeMTS(int task);
// The file-type record of the file at path (its name for the extension is
// the current attachment's header name) into the file state; *known 1 when
// the table gives its MIME type, 0 also when no record matches.
STATUS OCMTSMapFileId(int task, const char* path, DWORD* known);

// ---- ocencode.cpp: transfer encoders ------------------------------------------------
// Call kinds: 1 first, 0 continue, 2 final flush (base64 and
// quoted-printable test bit 0 start and bit 1 end).
inline constexpr int OC_ENC_FIRST = 1;
inline constexpr int OC_ENC_CONTINUE = 0;
inline constexpr int OC_ENC_FINAL = 2;
// With the other kinds: quoted-printable of a file, whose CR and LF are
// bytes like any other (=0D, =0A) and no line break, so that it comes back
// byte for byte.
inline constexpr int OC_ENC_BINARY = 4;
inline constexpr int OC_ENC_NOROOM = -203;
// Encoder state, one per task kind; reset by a start call.
struct OCBase64State {
  int held;
  BYTE bytes[3];
  DWORD col;
};
struct OCQPState {
  int state;   // 0 normal, 1 after blank, 2 after CR
  DWORD col;
  BYTE blank;  // after blank: the blank or tab not written yet
};
// OCUUState (the uuencoder's state) is in occontext.h: the file state holds one.
// Bytes of input taken; *room in: room, out: bytes written; *error -203
// when the room ran out.
DWORD smtp_enc_base64(OCBase64State* st, const BYTE* src, DWORD len, BYTE* dst, DWORD* room, int kind,
                      int* error);
DWORD smtp_enc_qp(OCQPState* st, const BYTE* src, DWORD len, BYTE* dst, DWORD* room, int kind, int* error);
// 0, or OC_STS_BASE64 / OC_STS_QP when a non-final call cannot take its input.
STATUS OCEncBase64(const void* src, DWORD len, void* dst, DWORD* room, int kind);
STATUS OCEncQP(const void* src, DWORD len, void* dst, DWORD* room, int kind);
STATUS OCEncUU(OCUUState* st, const void* src, DWORD len, void* dst, DWORD* written, int kind);
STATUS uuencode_begin(OCUUState* st, BYTE* dst, DWORD* written);
STATUS uuencode(OCUUState* st, const BYTE* src, DWORD len, BYTE* dst, DWORD* written);
STATUS uuencode_line(const BYTE* src, DWORD count, BYTE* dst, DWORD* written);
STATUS uuencode_end(OCUUState* st, BYTE* dst, DWORD* written);

// ---- ocmacfile.cpp: files ----------------------------------------------------------
// Opens a file, trying OC_FILE_OPEN_TRIES times; OC_STS_QUIT when the task
// must stop meanwhile, a message failure when it cannot be opened.
STATUS OCFileOpen(int task, const char* path, const char* mode, std::FILE** file);
// Extracts a Macintosh attachment in MacBinary form and seals its header
// with the name and CRC; a header the extraction did not write is kept.
STATUS OCExtractMacFile(int task, HANDLE note, BLOCKID item, const char* name, const char* path);

// ---- ocencap.cpp: the encapsulated message -----------------------------------------
// Builds the one-document database of the message in the work directory
// and streams it into every copy as the part of the current rendering;
// the file is gone afterwards on every outcome.
STATUS OCEncapsulateMsg(int task);
// The path of the file the message is built in: ENCAP2.QZD in the work
// directory, made absolute (size bytes at most).
void OCEncapFilePath(int task, char* path, DWORD size);
// Post-copy callback of Encapsulate2 (postArg is the task): the copy
// without its routing items, FromDomain rewritten, the form note it was
// rendered with.
STATUS OCEncapCallBack(ADDRWORD task, HANDLE db, HANDLE note);
STATUS OCUpdateFromDomainItem(int task, HANDLE note);

// ---- ocimage.cpp: image body parts -------------------------------------------------
// Streams the image of `node` (a library file, left in place, or bytes
// held in memory, through a work file removed afterwards) into every copy.
STATUS OCConvertImageBodyPart(int task, OC_BODY_PART* node);
// ---- octemp.cpp: temporary files -----------------------------------------------------
// Creates an empty file of the task's own in the work directory SMTPWork:
// exclusively, mode 0600, never through a link (CHTempFileCreate), under a
// name no other entry has; its path into path (size bytes).  The caller removes it on every path
// with OCTempFileRemove.  A message failure (OC_STS_TEMPCREATE) when none can be made.
STATUS OCTempFileCreate(int task, char* path, DWORD size);
// Removes the file (nothing for ""; a file already gone is no failure) and
// empties path; OC_STS_TEMPFILE when it cannot be removed.
STATUS OCTempFileRemove(int task, char* path);
// Removes the task's temporary files and the encapsulation file that a
// killed run left in SMTPWork (start-up); never fails.
STATUS OCTempFilesSweep(int task);

// ---- ocfile.cpp: attached files ----------------------------------------------------
// Indexes the message's $FILE items (attachments of every host type) by
// file name; an attachment without a name fails the message (OC_STS_NONAME, with
// its non-delivery reason).
STATUS OCFileCreateAttachmentHashTable(int task);
// Frees the table (also when it is empty).
STATUS OCFileDestroyAttachmentHashTable(int task);
// Frees whatever the table holds (the end of every message's body).
STATUS OCTerminateAttachmentHandling(int task);
DWORD OCFileGetHashValue(const char* name, WORD length);
// The entry of that name (unreferred TRUE_: the first one no part refers
// to yet); OC_STS_NOATTACH when there is none.
STATUS OCFileGetFileDescFromHashTable(int task, const char* name, WORD length, BOOL unreferred,
                                      OC_ATTACH_ENTRY** entry);
STATUS OCFileLoadBIDToHashTable(int task, BLOCKID item, BLOCKID value, DWORD valueLen);
STATUS OCFileLoadNodeToHashTable(int task, OC_ATTACH_ENTRY* entry);
// Writes the attached-file part `node` (the current part) into every copy:
// its item (node->attach, else the table entry of its file name), under
// the display name when one is given.
STATUS OCConvertFileBodyPart(int task, OC_BODY_PART* node, const char* displayName);
// Writes one attachment item into every copy through a temporary file.
STATUS OCConvertFileItem(int task, OC_ATTACH_ENTRY* entry, const char* displayName);
// The file machine over the open file of the file state (file, size, the
// header and begin-line names set; tempName when it is a temporary file,
// removed whatever happens; source when its type is to be taken from
// another file than tempName): header, chunks, encoder's end; the file is
// closed whatever happens.  `begin` (null: the attachment's header) writes
// what comes before the data and sets the uuencoder's first-call flag.
STATUS OCRunFileMachine(int task, STATUS (*begin)(int task, int* again) = nullptr);
// The name parameter of a part's Content-type ("\r\n\tname=..." pieces
// joined by "; "): printable ASCII quoted with quotes and backslashes
// escaped; any other name in the RFC 2231 form (name*=charset''%XX) in
// the charset the layer gives it; control bytes become blanks; long names
// continue in numbered pieces, so no line grows long.  A layer failure
// fails the message.
STATUS OCAttachNameParam(int task, const char* name, DWORD length, std::string* out);
// A name for a body line ("(uuencoded file ...", "begin 644 ...") or a
// MacBinary header: in the charset the layer gives it (as the name
// parameter), control characters as blanks, at most `max` bytes (at most
// OC_NAME_LINE_MAX; out holds one more) of whole characters.  A layer
// failure fails the message.
STATUS OCAttachNameLine(int task, const char* name, DWORD length, char* out, WORD* outLen, DWORD max);
