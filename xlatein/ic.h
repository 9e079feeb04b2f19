// The inbound conversion task xlatein: queued inbound messages of the
// inbound work queue become mail messages in MAIL.BOX, recipients of other
// hosts are relayed through the outbound work queue.  This header holds the
// task's records (ICHSTATE with its reader, MsgState and recipient lists),
// its status numbers and the functions its modules offer each other.
// Every function returns a STATUS unless said; IC_STS_EOD is an end
// of data or a condition handled already, which callers take as success.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "chhelpers.h"
#include "mta_log.h"
#include "mtai18n.h"
#include "mts.h"
#include "strtable.h"
#include "tavorn_types.h"
#include "wq_api.h"
#include "wq_hk.h"

struct Config;
struct BPDesc;
struct ICBatch;

// ---- trace class and log flags ----------------------------------------------
inline constexpr DWORD IC_TR = 0x50000001;
inline constexpr DWORD IC_EV = SMLS_FLAGS_EVENT;

// ---- statuses -------------------------------------------------------------------
inline constexpr STATUS IC_MSGFAIL = 0x4000;            // a failure of the one message: requeue it
inline constexpr STATUS IC_STS_EOD = TXT_CONDITION_REPORTED_ALREADY.number;
inline constexpr STATUS IC_STS_ENVELOPE = TXT_ENVELOPE_COULD_NOT_CONVERTED.number;
inline constexpr STATUS IC_STS_CLOSE = TXT_CLOSE_LIST_QUEUE_MAIL.number;
inline constexpr STATUS IC_STS_CLOSE_MSG = TXT_QUEUED_MESSAGE_COULD_NOT.number;
inline constexpr STATUS IC_STS_TOO_MANY_HOPS = TXT_MESSAGE_MORE_RECEIVED_HEADERS.number;
inline constexpr STATUS IC_STS_SHUTDOWN_STEP = TXT_SHUTDOWN_STEP_INBOUND_CONVERSION.number;
inline constexpr STATUS IC_STS_NO_RECIPIENT = TXT_NO_RECIPIENT_ADDRESS_ACCEPTED.number;
inline constexpr STATUS IC_STS_BAD_ADDRESS = TXT_ADDRESS_DOES_NOT_PARSE.number;
// Reason texts of the address services' results: base + result, from
// result 1 (not routed) to 6 (not a local domain: relay).
inline constexpr STATUS IC_STS_AS_BASE = TXT_XI_ADDRESS_NOT_ROUTED.number - 1;
static_assert(IC_STS_AS_BASE + 6 == TXT_RECIPIENT_NOT_LOCAL_DOMAIN.number);
// The reasons of a MIME header that does not parse (its range, and the
// empty access-type parameter, numbered apart): logged, the header read over.
inline bool ICIsHeaderParseReason(STATUS s) {
  return (ERR(s) >= TXT_EMPTY_HEADER_VALUE.number && ERR(s) <= TXT_MIME_VERSION_OTHER_THAN.number) ||
         ERR(s) == TXT_EMPTY_ACCESS_TYPE_PARAMETER.number;
}
inline constexpr STATUS IC_STS_RELAY = TXT_RECIPIENT_NOT_LOCAL_DOMAIN.number;  // not a local domain: relay
inline constexpr STATUS IC_STS_RELAY_REFUSED = TXT_RELAY_NOT_ALLOWED.number;  // relay asked by an untrusted client
inline constexpr STATUS IC_STS_MTS = TXT_RELEASE_MIME_TABLES.number;
inline constexpr STATUS IC_STS_FREE = TXT_MEMORY_FREE_FAILED.number;
inline constexpr STATUS IC_STS_NOMEM_PLAIN = TXT_INSUFFICIENT_MEMORY.number;
inline constexpr STATUS IC_STS_NOMEM = IC_STS_NOMEM_PLAIN | IC_MSGFAIL;  // 29509
// Body parts: each fails the one message with its own reason.
inline constexpr STATUS IC_STS_ENCAP1_ALT = TXT_ENCAP1_ALTERNATIVE.number;      // logged, the part read over
inline constexpr STATUS IC_STS_B64QP = TXT_BASE64_QP_ERROR.number;
inline constexpr STATUS IC_STS_NOT_BEGIN = TXT_NOT_UUENCODE_BEGIN_LINE.number;
inline constexpr STATUS IC_STS_UUDECODE = TXT_UUDECODE_ERROR.number;
inline constexpr STATUS IC_STS_BINHEX = TXT_BINHEX_DECODE_ERROR.number;
inline constexpr STATUS IC_STS_TEMPFILE = TXT_TEMPORARY_FILE_CREATED.number;
inline constexpr STATUS IC_STS_SHORT_WRITE = TXT_SHORT_WRITE_TEMPORARY_FILE.number;
inline constexpr STATUS IC_STS_REMOVE = TXT_CLOSE_LIST_QUEUE_MAIL.number;     // a temporary file not removed
inline constexpr STATUS IC_STS_NOT_ENCAP2 = TXT_ENCAPSULATED_PART_NOT_TYPE.number;
inline constexpr STATUS IC_STS_TOO_DEEP = TXT_MIME_NESTED_TOO_DEEP.number;
inline constexpr STATUS IC_STS_TOO_MANY_PARTS = TXT_MIME_TOO_MANY_PARTS.number;
inline constexpr STATUS IC_STS_PART_HEADER = TXT_PART_HEADER_TOO_LONG.number;
inline constexpr STATUS IC_STS_DECODED = TXT_DECODED_TOO_LARGE.number;

// ---- limits ---------------------------------------------------------------------
inline constexpr DWORD IC_FILL_SIZE = 64512;            // one fill of the reader
inline constexpr WORD IC_LINE_START = 1024;             // first line buffer capacity
inline constexpr DWORD IC_LINE_LIMIT = 32768;           // longest line buffer
inline constexpr DWORD IC_CONV_BUF = 64513;             // decoding and charset buffers
inline constexpr DWORD IC_SUMMARY_LIMIT = 12288;        // bytes of recipient items in the summary
inline constexpr DWORD IC_HEADER_TEXT_MAX = 262144;     // bytes of one header's text handed to its converter
inline constexpr DWORD IC_TEXT_ITEM_MAX = 65535;        // bytes of a text item (its length is a WORD)
inline constexpr DWORD IC_RECEIVED_LIMIT = 15;          // Received headers a message may carry
inline constexpr DWORD IC_CHUNK = 15360;                // text converted per call
inline constexpr int IC_MAX_MIME_DEPTH = 32;            // nesting of MIME levels
inline constexpr DWORD IC_MAX_PARTS = 1000;             // body parts of one message
inline constexpr DWORD IC_MAX_PART_HEADER = 65536;      // header bytes of one part or embedded message
inline constexpr DWORD IC_MAX_DECODED = 256u << 20;     // decoded bytes of one message
inline constexpr DWORD IC_DECODE_ROOM = 64512;          // one decoded chunk
inline constexpr DWORD IC_CARRY_MAX = 16384;            // unfinished text carried into the next chunk
inline constexpr DWORD IC_PATH_MAX = 255;               // a temporary file's path
inline constexpr DWORD IC_NAME_MAX = 255;               // an attachment name

// ---- memory types ---------------------------------------------------------------
enum ICMemType : DWORD {
  BP_DESC, UUD_FILENAME, ENV_PARSE_RECIP, ENV_STRIP_RECIP, ADD_DOMAIN, ENV_FROM_ORG, MIMESTATE_T,
  I18N_NEWFROM, MIMEINFO_T, IO_REALLOC_LINE, IO_ALLOC_BUF, IO_ALLOC_LINE, MSGSPT_HMSGNODE, STRING_ALLOC,
  RECIP_ALLOC, DECODE_BUF, CSCVT_BUF, ICHSTATE_T, ENV_ADDR, ENV_ORGADDR, DUMMY_ORG_CT, ENV_FROM_STRIP,
  HDR_FROM, HDR_AFROM, HDR_RFROM, SUBJECT, MSGID, WQID, MIMESTATE_PUSH, AP_NONAME, AP_7TO8, AP_NODE,
  AP_FLLNODE, AP_PFILL, MP_PARAM, MP_FILENAME, MP_OTHER, MP_QSTRING, MP_ORG_VERSION, MP_ORG_CT,
  MP_ORG_CTE, MP_ORG_CID, MP_ORG_CDESC, MP_ORG_CDISP, MP_OTHER_FIELDNAME, MP_OTHER_FIELDVALUE, MP_TOKEN,
  MP_QSTRING_NB, FP_PARSE_NODE, FP_PARSE_ADDR, NON_RESPRECIPTEMP, I18N_LANGUAGE, MSG822_HDR,
  CLONE_MIMEINFO, CLONE_MIMEPARAM, CLONE_MOTHER, NEW_FILENAME, IC_MEM_TYPES
};

// ---- recipient lists --------------------------------------------------------------
struct RecipNode {
  RecipNode* next;
  char* address;
  char* original;  // the RFC 822 address, or null
  int index;       // envelope and relay lists: the queued recipient's index, else -1
};
struct RecipDesc {
  RecipNode* head;
  RecipNode* pRecipTail;
  DWORD total;     // text lengths counted for the list
  DWORD longest;
};
struct RecipDescNode {
  RecipDescNode* next;
  RecipDesc* list;
};

// ---- MIME information ---------------------------------------------------------------
struct MIMEPARAM {
  MIMEPARAM* next;
  char* pAttrName;
  char* pAttrValue;
};
struct MOTHER {
  MOTHER* next;
  char* pFieldName;
  char* pFieldValue;
};
struct MIMEINFO {
  char* pOrgVersion;
  char* pParVersion;
  char* pOrgContentType;
  char* pParContentType;
  int iType;
  char* pContentSubType;
  int iSubtype;
  MIMEPARAM* pMParam;
  MIMEPARAM* pBoundary;
  MIMEPARAM* pCharset;
  MIMEPARAM* pName;
  MIMEPARAM* pAccessType;
  int iAccessType;
  int iEncapType;
  char* pOrgCTE;
  char* pParCTE;
  int iEncoding;
  char* pOrgContentDisp;
  char* pParContentDisp;
  int iDisposition;
  char* pOrgContentID;
  char* pOrgContentDesc;
  MOTHER* pOther;
};
struct MIMESTATE {
  int bMultipart;
  int bClosed;
  int iBoundaryLen;
  int iBoundaryHit;
  MIMEINFO* pContainer;
  MIMEINFO* pPart;
  MIMESTATE* pOuter;
  int iMachine;      // the number of the multipart machine running for the level, 0 none
};

// MIME codes of the parsers' tables.
enum : int { MIME_TYPE_TEXT = 1, MIME_TYPE_MULTIPART = 2, MIME_TYPE_MESSAGE = 3, MIME_TYPE_APPLICATION = 4,
             MIME_TYPE_OTHER = 8 };
enum : int { MIME_SUB_PLAIN = 1, MIME_SUB_DIGEST = 4, MIME_SUB_RFC822 = 6, MIME_SUB_OCTET = 9,
             MIME_SUB_ENCAP2 = 17, MIME_SUB_OTHER = 22 };

// ---- the reader ------------------------------------------------------------------------
struct ICIOState {
  char* block;          // IC_FILL_SIZE + 1 bytes
  char* readPtr;
  char* line;           // lineCap + 1 bytes
  int continuation;
  int task;
  int endOfStream;
  int bufferEmpty;
  DWORD filled;
  DWORD fillSize;
  DWORD lineCap;
  DWORD bytesLeft;
  WORD streamState;
  int pendingCR;        // the last fill ended in a CR whose LF may start the next
  int piece;            // the line just delivered is a piece of a longer physical line
};

// ---- decoder states ---------------------------------------------------------------------
// BinHex 4.0: the 6-bit group being collected and the run-length state.
struct ICBinHexState {
  DWORD bits;          // the bit accumulator
  int group;           // values collected, 0 to 3
  int marker;          // a 0x90 was seen: the next byte is its count
  DWORD pendingRun;    // repeats of `last` still to write
  BYTE last;           // the last byte written
  int haveLast;        // a byte has been written (a run needs one)
  BYTE queued[3];      // decoded bytes not yet through the run-length rule
  int queuedN, queuedAt;
  int lastLine;        // the pending rest is the last data line
};
// The base64 and quoted-printable stream decoders between the calls of one part.
struct ICStreamDecState {
  int state;           // base64: 1 after a padded group; quoted-printable: 1 normal, 2 white space held,
                       // 3 after "=", 4 one digit, 5 "=" CR, 6 "=" and white space
  int count;           // base64: values collected; quoted-printable: white space held
  int repaired;        // input that does not decode was read over or kept as it stands
  DWORD value;         // base64: the group; quoted-printable: the escape's high half
  char held[76];       // quoted-printable: the white space held (the escape's digit in state 4)
};

// ---- per-message state ---------------------------------------------------------------
inline constexpr DWORD MS_HEADER_MODE = 0x01;
inline constexpr DWORD MS_BODY_SIDE = 0x02;
inline constexpr DWORD MS_KEEP_CRLF = 0x04;

struct MsgState {
  DWORD flags;
  WQSQueue* queue;
  WQSMsgList* list;
  WQMsg* msg;
  HANDLE mailbox;
  HANDLE note;
  HANDLE tempDb;
  WORD index;
  WORD count;
  WORD recipCount;
  DWORD headerLen;          // bytes of the header block in the first fill
  DWORD summaryTotal;
  DWORD runningTotal;
  DWORD budget;
  int split;
  int truncate;
  int macFormats;
  int textAttachments;
  int trusted;              // the client that queued the message may relay
  char* originator;
  char* from;
  char* apparentlyFrom;
  char* resentFrom;
  RecipDesc envelope, to, cc, bcc, replyTo, rrt, apparentlyTo;
  int dateSet;
  TIMEDATE date;
  int postedDateSet;
  TIMEDATE postedDate;
  char* subject;
  int returnReceipt;
  char* messageId;
  char* queueId;
  RecipDesc resentTo, resentCc, resentBcc, resentReplyTo;
  int resentDateSet;
  TIMEDATE resentDate;
  RecipDesc relays;
  DWORD accepted;
  DWORD relayCount;
  DWORD receivedCount;
  DWORD receivedLimit;
  char* decodeBuf;
  DWORD decodeLen;
  char* cscvtBuf;
  DWORD cscvtLen;
  DWORD savedPos;
  STATUS lastFailure;       // the reason that fails the recipients left when the budget is spent
  int localDone;            // local recipients are stored: a requeue keeps them done
  int retried;              // an earlier attempt was begun: the message is committed alone
  int headersRead;          // the header block has been read (the Received count stands)
  // Body parts (the decoders, the attachment steps).
  int decoderState;         // 1 first call of a part, 0 decoding, 2 after the end, 3 a BinHex line pending
  int attachNum;            // attachments begun in this message
  std::FILE* tempFile;      // the attachment's temporary file while it is written
  char tempPath[IC_PATH_MAX + 1];  // its path, empty when none was made
  char* uudName;            // the name a uuencode begin line gave
  MIMEINFO* attachInfo;     // the attachment's MIME information from its begin step: a
                            // boundary read with its data may close its level before it is written
  int uudMode;
  ICBinHexState binhex;
  DWORD binhexRestAt;       // state 3: the rest of the line in the line buffer
  DWORD binhexRestLen;
  ICStreamDecState b64;
  ICStreamDecState qp;
  DWORD decodedTotal;       // decoded bytes of the message so far
  DWORD partCount;          // body parts begun
  int depth;                // multipart machines running
  int plainBody;            // the body is converted as plain text
  int partEnded;            // the last chunk of the current part was decoded
  int partEmpty;            // the part's header block ended at a boundary: no body
  int heldCRLF;             // the last line's CR LF, written only when the part goes on
  DWORD textCarry;          // the unfinished line of a text part, kept at the start of the decode buffer
  DWORD repairs;            // parts kept in part or as text: the message is logged with a warning
};

struct ICCVSBlock {
  std::uint32_t session;
  std::uint32_t flags;      // bit 0x02: the next conversion continues a text run
};
inline constexpr std::uint32_t IC_CVS_CONTINUE = 0x02;

// The task's state block, the task's client cookie.
struct ICHSTATE {
  ICIOState io;
  ICCVSBlock cvs;
  HANDLE hRouting;
  HANDLE hNab;
  char domain[33];
  char userName[256];
  MsgState ms;
  DWORD tempCounter;  // makes the names of temporary files unique
  MTSHandle mts;
  Config* cfg;
  int trackLeaks;
  MIMESTATE* mstate;
  // Messages attempted in the current pass: a requeued message waits for a
  // later pass, whatever its retry time.
  std::vector<NOTEID>* passSeen;
  // Objects held for the life of the task.
  WQSQueue queue;
  WQSMsgList list;
  WQMsg msg;
  // The outbound queue of the relays, open from the pass's first relay to
  // its end, and the relay copies saved since sendcontrol was last told.
  WQSQueue outQueue;
  int outQueueOpen;
  DWORD relaysSaved;
  // The messages of the list converted and waiting for their commits, and
  // whether marks of stored work of an earlier run may be waiting (looked
  // up for each message then).
  ICBatch* batch;
  int marksWaiting;
  int attemptsWaiting;  // the inbound queue may hold attempt records: read them
};

ICHSTATE* ICState(int task);

// ---- memory (icmem.cpp) ----------------------------------------------------------------
// A zeroed block of the framework's allocator on an 8-byte boundary, and
// its release (the task state block, made before tracking, uses these).
void* ICAlignedAlloc(DWORD size, int task);
int ICAlignedFree(void* block, int task);
void* ICHMallocGSM(DWORD type, DWORD size, int task);
int ICHFreeGSM(void* block, int task);
STATUS ICHDumpMemList(int task);
// The dump's rendering: texts shown up to 70 characters, raw blocks up to
// 100 bytes.
inline constexpr std::size_t IC_DUMP_TEXT_MAX = 70;
inline constexpr DWORD IC_DUMP_BYTES_MAX = 100;
// Writes the tracked blocks oldest first (a line of size, type and
// Message-ID, then the contents) to f and frees each; f null frees only.
void ICHPrintMemList(FILE* f, int task);
// The contents of a block of `type` and `size` as its type shows them.
void ICHPrintLeakedStruct(FILE* f, DWORD type, const void* block, DWORD size);
// A MIME information record's address and each of its fields in order.
void ICHPrintLeakedMIMEINFO(FILE* f, const MIMEINFO* m);
// A parameter list's / other-field list's address and each node's texts.
void ICHPrintLeakedMIMEPARAM(FILE* f, const MIMEPARAM* p);
void ICHPrintLeakedMOTHER(FILE* f, const MOTHER* o);
// One field: " name:hex address", " name:number", " name:text" (nothing
// for a null text).
void ICHPrintLeakedPtr(FILE* f, const char* name, const void* ptr);
void ICHPrintLeakedInt(FILE* f, const char* name, int value);
void ICHPrintLeakedASCIIZ(FILE* f, const char* name, const char* text);
// Up to 100 bytes with bytes below 32, 127 and above, and "=" as "=XX".
void ICHQPMem(FILE* f, const BYTE* p, DWORD size);
char* ICAllocString(DWORD type, int task, const char* text);
char* ICAllocStringN(DWORD type, int task, const char* text, DWORD length);
STATUS ICShutdownFree(void* block, int task);

// ---- main loop (icmain.cpp) -----------------------------------------------------------
STATUS ICMain(const char* argumentText);
STATUS ICMainLoop(int task);
STATUS ICStartup(int task);
STATUS ICHMTAShutdown(int task);
// Start-up with the inbound queue opened, and its undoing without the
// framework's clean-up (the task body runs these around its wait loop).
STATUS ICTaskBegin(int task);
STATUS ICTaskEnd(int task);
STATUS ICLoadMTAConfig(int task);
STATUS ICReloadMTAConfig(int task);
void ICTrace(int task, STATUS status, const char* call, int line, const char* file);
// A formatted line in the server log at the level (printf rules, 1 KB).
STATUS ICLogf(int task, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define IC_TRACE(task, status, call) ICTrace((task), (status), (call), __LINE__, __FILE__)

// ---- reader (icio.cpp) -------------------------------------------------------------------
STATUS ICInitIO(int task);
STATUS ICReinitIO(ICIOState* io);
STATUS ICTermIO(int task);
STATUS ICFillBuf(ICIOState* io, WQMsg* msg);
STATUS ICReadLine(int task, DWORD* length);
STATUS ICPeekLineLen(int task, ICIOState* io, LONG* length, int* complete);
bool ICIsReadEOF(int task);
STATUS ICWQSavePos(int task, DWORD back);
STATUS ICWQRestorePos(int task);
STATUS ICCheckEOL(int task, const char* block, DWORD* length, DWORD* cut);
// Where text of `length` bytes may be cut without splitting a line or a
// character: after its last LF within the last `window` bytes, else after
// its last blank or byte below 0x40 (never a trail byte of the charsets of
// mail), else before a cut UTF-8 sequence; `length` when there is none.
DWORD ICTextCut(const char* text, DWORD length, DWORD window);
STATUS ICCheckCharSet(int task, const char* block, DWORD length, WORD* charset, char** converted,
                      DWORD* convertedLength);

// ---- driver (icdriver.cpp) ---------------------------------------------------------------
STATUS ICConvertMsgs(int task);
STATUS ICInitMsg(int task, MsgState* ms);
STATUS ICConvertMsg(int task);
STATUS ICTermMsg(int task, STATUS status);
STATUS FreeMsgState(int task);
STATUS ICCheckMsgSplit(int task);
STATUS ICNoSplitMsg(int task, RecipDesc* recipients);
STATUS ICSplitMsg(int task);
STATUS ICWriteMsg(int task, STATUS status, RecipDesc* recipients);

// ---- envelope (icenv.cpp) ------------------------------------------------------------------
STATUS ICGetEnvelope(int task);
STATUS ICPutEnvelope(int task, RecipDesc* recipients);
STATUS ICPurgeRecip(int task, WORD index, STATUS reason);

// ---- recipient lists (icrecip.cpp) --------------------------------------------------------
STATUS ICAddRecip(int task, RecipDesc* list, const char* address);
STATUS ICAddEnvRecip(int task, RecipDesc* list, const char* address, const char* original, int index = -1);
STATUS ICAddRecipDesc(int task, RecipDescNode* group, DWORD* count);
int ICDelRecips(int task, RecipDesc* list);
int ICDelRecipDescList(int task, RecipDescNode* group);
RecipNode* ICFindRecip(const RecipDesc* list, const char* address);
STATUS ICUpdateSummarySize(int task, RecipDesc* list, DWORD n);
STATUS ICUpdateStringSummarySize(int task, RecipDesc* list, const char* text);
STATUS ICAddRecipsToMsg(int task, RecipDesc* list, WORD item);

// ---- relaying (icrelay.cpp) --------------------------------------------------------------------
STATUS ICPutRelays(int task);
// Tells sendcontrol (QCMD_OUTBOUND_PENDING through the controller) of the
// relay copies saved since the last notice; nothing when there are none.
void ICAnnounceRelays(int task);
// Closes the outbound queue that the pass's relays kept open, if any.
void ICCloseOutbQueue(int task);

// ---- headers (ichdr.cpp, ichdrput.cpp) ----------------------------------------------------------
using ICCnvHdrFunc = STATUS (*)(int task, char* value, void* work);
struct ICHdrRow {
  const char* name;  // lower case with the colon
  ICCnvHdrFunc pfCnvHdrFunc;
};
extern const ICHdrRow aHdrs[];
extern const int aHdrsRows;
extern const ICHdrRow aRelayHdrs[];
extern const ICHdrRow aMPMimeHdrs[];
extern const int aMPMimeHdrsRows;
// The MIME headers of an embedded message's header block.
extern const ICHdrRow aMsg822MimeHdrs[];
extern const int aMsg822MimeHdrsRows;
STATUS ICGetHeaders(int task);
STATUS ICGetHeaderLines(int task, MsgState* ms, const ICHdrRow* table, int rows);
STATUS ICProcessHeader(int task, const ICHdrRow* table, int rows, void* work);
int ICFindHdr(const ICHdrRow* table, int rows, int task, char** value);
STATUS ICPutHeaders(int task);
STATUS ICAddHeaderRecips(int task, const char* name, RecipNode* first);
STATUS ICCnvHdrMimeCT(int task, char* value, void* work);

// ---- address parser and reduction (icaddr.cpp) ----------------------------------------------
struct APNode {
  DWORD type;
  DWORD link;   // 2 when another node follows
  char* text;
  DWORD quoted; // the word was a quoted string
  APNode* next;
};
struct FPParseNode {
  char* text;
  APNode* head;
  FPParseNode* next;
};
enum : DWORD { AP_COMMENT = 1, AP_INCLUDE = 2, AP_DOMAIN = 3, AP_DLITERAL = 4, AP_WORD = 5, AP_GROUP_END = 6,
               AP_GROUP_START = 7, AP_GROUP_PHRASE = 8, AP_LOCAL = 9, AP_ROUTE_END = 10,
               AP_ROUTE_START = 11, AP_PHRASE = 12 };
FPParseNode* full_parse(int task, const char* text);
int free_parse(int task, FPParseNode* node);
FPParseNode* ICFullParseOneAddr(int task, const char* text);
FPParseNode* ICFullParse(int task, const char* text);
// The bare address (local part "@" domain) of one parsed address into a
// new block of the task (null when memory ran out).  With quote a local
// part holding "+", "/" or "=" is written in double quotes; a local part
// the parser unquoted is quoted again where it needs it.
char* ICStripAddress(int task, const FPParseNode* node, int quote);
int ICCheckLocalPartChars(const char* text);
struct cmdb_tab {
  const char* name;
  int code;
};
int cmdbsrch(const char* key, const cmdb_tab* table, int rows);

// ---- dates (icdate.cpp) ------------------------------------------------------------------------------
struct UTCTime {
  int year, month, day, hour, minute, second, hundredths, zone;
  BYTE flags;  // bit 0 zone, bit 1 seconds, bit 2 hundredths
};
int rfc2UTC(int task, const char* text, UTCTime* date);
int CalcDayOfWeek(int year, int month, int day);
int IsLeapYear(int year);
// The date as a TIMEDATE in GMT; non-zero when it does not exist.
STATUS ICUTCToTIMEDATE(const UTCTime* date, TIMEDATE* out);

// ---- MIME headers and the MIME state stack (icmime.cpp, icmstate.cpp) ----------------------
using MimeParser = STATUS (*)(int task, const char* value, MIMEINFO* info);
STATUS mime_parse_version(int task, const char* value, MIMEINFO* info);
STATUS mime_parse_content_type(int task, const char* value, MIMEINFO* info);
STATUS mime_parse_transfer_encoding(int task, const char* value, MIMEINFO* info);
STATUS mime_parse_content_id(int task, const char* value, MIMEINFO* info);
STATUS mime_parse_content_description(int task, const char* value, MIMEINFO* info);
STATUS mime_parse_content_disposition(int task, const char* value, MIMEINFO* info);
int mime_info_free(int task, MIMEINFO* info);
int mime_param_free(int task, MIMEPARAM* param);
int mime_other_free(int task, MOTHER* other);
MIMEINFO* ICCloneMIMEINFO(int task, const MIMEINFO* info);
MIMESTATE* push_mstate(int task, MIMESTATE* outer);
int pop_mstate(int task, MIMESTATE* keep, MIMESTATE* top);
int ICIsBoundary(int task);
int ICResetBoundaryFlag(int task);
int ICIsBodyEOF(int task, STATUS status);
int ICIsMIMEBP(int task, int nested);
MIMEINFO* ICGetMIMEInfoPtr(int task);
STATUS ICCheckMimeState(int task, MIMEINFO** slot);

// ---- body (icbody.cpp) and rich text (iccvs.cpp) --------------------------------------------------
STATUS ICConvertBody(int task);
// A MIME body through the handlers (when the entity is MIME and has a
// MIME-Version), else a plain body; nested 1 for an embedded message.
STATUS ICConvertMIMEorRFC822Body(int task, int nested);
STATUS ICInitCVSSession(int task);
STATUS ICFreeCVSSession(int task);
STATUS ICSetCVSConfig(int task);
STATUS ICSetCVSText(int task, int enriched);
STATUS ICSetCVSHdrText(int task, int enriched);
// Text to rich text appended to the item, in chunks that end at line ends;
// `type` is the body-part type of the text (10 plain, 13 enriched).
STATUS ICCnvToRichText(int task, const char* text, DWORD length, WORD charset, const char* title,
                       const char* itemName, DWORD type = 10);
// Appends a conversion result to the message as the item and frees it.
STATUS ICWriteCVSConversion(int task, std::uint32_t object, const char* item, WORD type);
STATUS ICCnvToText(int task, const char* itemName, char* text, DWORD length);

// ---- MIME tables (icmts.cpp) ----------------------------------------------------------------------------
STATUS ICInitMTS(int task);
STATUS ICFreeMTS(int task);

// ---- body parts ----------------------------------------------------------------------------------------
// Content-type handlers by MIMEINFO.iType (ichandlers.cpp); each converts
// the current entity and returns 0 or IC_STS_EOD at its end, else a failure.
using ICMIMETypeHandler = STATUS (*)(int task);
extern const ICMIMETypeHandler pfMIMETypeHandlers[9];
STATUS ICMIMETypeText(int task);
STATUS ICMIMETypeTextFile(int task);
STATUS ICMIMETypeApplication(int task);
STATUS ICMIMETypeImage(int task);
STATUS ICMIMETypeAudio(int task);
STATUS ICMIMETypeVideo(int task);
STATUS ICMIMETypeMessage(int task);
STATUS ICMIMETypeNoneUNK(int task);
// Logs "Processing MIME body part (type)" for the current entity.
int ICLogMIMEType(int task);
// Counts a body part begun against the message's bound (IC_MAX_PARTS).
STATUS ICCountPart(int task);
// Counts decoded bytes against the message's bound (IC_MAX_DECODED).
STATUS ICCountDecoded(int task, DWORD bytes);
// Logs a warning naming the current part and what was done with it, and
// counts it, so that the message is not logged as converted cleanly.
void ICNoteRepair(int task, const char* what);

// Multipart bodies (icmpart.cpp).
// Opens a level for a part of type 2 (multipart) or 3 (message) above the
// top record; other types open nothing.  IC_STS_NOMEM without memory, IC_STS_TOO_DEEP past
// the nesting bound.
STATUS ICPushMimeState(int type, int task);
// Reads lines up to the next boundary: 0 at a boundary, IC_STS_EOD at the end.
STATUS ICReadPreamble(int task);
STATUS ICMIMETypeMultiPart(int task);
// Steps of the multipart machine, shared by the AppleDouble and the
// encapsulation machines: begin a level (its boundary watched), read the
// preamble (or epilogue), a part's header block, open a level for the part,
// run the part's handler (a delimiter asks for the next part, a close
// delimiter closes the level).
STATUS ICBegMPar(int task, int* again);
STATUS ICPreambleMPar(int task, int* again);
STATUS ICContentHdrMPar(int task, int* again);
STATUS ICSetStateMPar(int task, int* again);
STATUS ICDoStateMPar(int task, int* again);
// The level of the running multipart machine was closed by a boundary of
// an enclosing level (or the stack is gone).
bool ICMParLevelGone(int task);
// Reads the rest of the running machine's level, up to a boundary of an
// enclosing level (which closes it) or the end of the body: IC_STS_EOD, or a
// failure of the reader.
STATUS ICDrainMParLevel(int task);
// Reads a part's header lines into the top record's pPart (header mode,
// the aMPMimeHdrs table), at most IC_MAX_PART_HEADER bytes: 0 at the empty
// line or a boundary, IC_STS_PART_HEADER past the bound.  *lines: header lines read.
STATUS ICReadPartHeaders(int task, DWORD* lines);
// Runs the machine desc over the current part one MIME level deeper:
// IC_STS_TOO_DEEP (logged) when the message is already IC_MAX_MIME_DEPTH
// levels deep, else the machine's status.
STATUS ICRunNestedMachine(int task, const StateDesc* desc);
// The multipart machine's transition: row 1 after a close delimiter.
DWORD ICMParStateTrans(int task, const StateDesc* desc, DWORD current, DWORD reserved);
// Every machine's transition: the next row.
DWORD ICNextStateTrans(int task, const StateDesc* desc, DWORD current, DWORD reserved);

// Transfer decoders (icdecode.cpp, icuue.cpp, icbinhex.cpp): the next chunk
// of the current part into the decode buffer; 0 when more may follow,
// IC_STS_EOD when the part has ended, else a failure of the message.
using ICDecoder = STATUS (*)(int task);
STATUS ICDecode(int task);
STATUS ICNoDecode(int task);
STATUS ICDecodeBase64(int task);
STATUS ICDecodeQP(int task);
STATUS ICDecodeMIMEUUE(int task);
STATUS ICDecodeBinHex40(int task);
// The length of a line without its line end.
DWORD ICLineLength(const char* line, DWORD length);
// Reads the lines of the part up to its end: IC_STS_EOD at a boundary or the
// end of the body, else a failure.
STATUS ICReadOver(int task);
// Reads lines up to the first that is not empty; *length without its line end.
STATUS ICReadFirstLine(int task, DWORD* length);
// A part declared uuencoded or BinHex that is not: it is 7bit from here on,
// and its first line (of `length` bytes) with CRLF starts the chunk.
STATUS ICCopyAs7bit(int task, DWORD length);
// Stream decoders: room is the capacity on entry and the bytes written on
// return; flags 1 first call, 2 last call; *error 0 or -203 (output full).
// Input that does not decode is read over (base64) or kept as it stands
// (quoted-printable), and st->repaired is set.
int smtp_dec_base64(ICStreamDecState* st, const char* in, DWORD length, char* out, DWORD* room, int flags,
                    int* error);
int smtp_dec_qp(ICStreamDecState* st, const char* in, DWORD length, char* out, DWORD* room, int flags, int* error);
// uuencode: a begin line ("begin" mode name) sets the uudecode name.
int ICIsBeginLine(int task, const char* line, DWORD length);
STATUS ICParseUUEBegin(int task, const char* line, DWORD length);
STATUS uudecode(int task, const char* line, DWORD length, char* out, DWORD* bytes);
STATUS ICReadUUELine(int task, DWORD* length);
// BinHex 4.0: the banner line, and one line's characters decoded with the
// run-length rule (a run that does not fit stays pending).
int ICIsBinHexLine(const char* line, DWORD length);
STATUS binhexdecode(int task, const char* in, DWORD length, DWORD* consumed, char* out, DWORD room,
                    DWORD* produced, ICBinHexState* state);
int smtp_init_binhex_dec_state(ICBinHexState* state);
// The uuencoded block of a plain body as an attachment.
extern const StateDesc UUEStateDesc;
// The machine of a multipart level (icmpart.cpp).
extern const StateDesc MParStateDesc;

// File attachments (icattach.cpp).
STATUS ICBegFileAttach(int task);
STATUS ICDecodeFileAttach(int task, int* again, ICDecoder decoder);
STATUS ICWriteFileAttachToCMF(int task, int* again, BPDesc* desc);
STATUS ICEndFileAttach(int task, int* again, BPDesc* desc);
// Creates the attachment's temporary file in SMTPWork (CHTempFileCreate), open
// for writing: IC_STS_TEMPFILE when it cannot be made or its path is too long.
STATUS ICOpenTempFileName(int task);
// The label and the attachment file name (buffers of IC_NAME_MAX + 1).
STATUS ICGenAttachName(int task, char* display, char* file, int number);
STATUS ICAddAttDesc(int task, const char* text, DWORD length, BPDesc* desc);
STATUS ICAttachFile(int task, BPDesc* desc, const char* display, const char* file);
STATUS ICFreeUUDName(int task);
STATUS ICMTSMapFileId(int task, const char* path, const char* name, MTSFileIdInfo* out);
// The bytes of the KMBCS character at `c` (`left` bytes remain): a group
// byte and one byte of 0x80 or above (code-page groups), a group byte and
// any byte (the controls' group), a group byte and a double-byte character
// with its lead byte of 0x80 or above (national groups) or any two bytes
// (UCS-2); else one byte, a group byte without its character among them.
DWORD ICKmbcsCharBytes(const unsigned char* c, size_t left);
// Cuts the KMBCS text to at most `max` bytes of whole characters.
void ICCutKmbcs(char* text, DWORD max);
// The name rule on a name in the server's charset (KMBCS): the last path
// element without control characters, at most IC_NAME_MAX bytes of whole
// characters; false when nothing usable is left ("", ".", "..").
bool ICSafeAttachName(const char* name, char* out, DWORD size);
// Closes and removes the message's temporary file, if one is left.
STATUS ICDropTempFile(int task);
// Removes the temporary files a killed run left in the work directory.
STATUS ICRemoveStaleTempFiles(int task);
inline constexpr char IC_TEMP_PREFIX[] = "xlatein-att-";

// Parts converted by the Macintosh readers and the embedded and
// encapsulated message readers (their own modules).
STATUS ICMacBinHex(int task);
STATUS ICMacAppleS(int task);
STATUS ICMacAppleD(int task);
STATUS ICEncap1(int task);
STATUS ICEncap2(int task);
STATUS ICMAEncap3(int task);
STATUS ICMIMESubtypeRFC822(int task);
STATUS ICMIMESubtypeExtBody(int task);
