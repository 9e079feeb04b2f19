// The inbound conversion task xlatein: queued inbound messages of the
// inbound work queue become mail messages in MAIL.BOX, recipients of other
// hosts are relayed through the outbound work queue.  This header holds the
// task's records (ICHSTATE with its reader, MsgState and recipient lists),
// its status numbers and the functions its modules offer each other.
// Every function returns a STATUS unless said; 14208 (IC_STS_EOD) is an end
// of data or a condition handled already, which callers take as success.
#pragma once

#include <cstdint>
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
inline constexpr STATUS IC_STS_AS_BASE = 14240;  // reason texts 14240 + address-services result (a range, not one text)
inline constexpr STATUS IC_STS_RELAY = TXT_RECIPIENT_NOT_LOCAL_DOMAIN.number;  // not a local domain: relay
inline constexpr STATUS IC_STS_RELAY_REFUSED = TXT_RELAY_NOT_ALLOWED.number;  // relay asked by an untrusted client
inline constexpr STATUS IC_STS_MTS = TXT_RELEASE_MIME_TABLES.number;
inline constexpr STATUS IC_STS_FREE = TXT_MEMORY_FREE_FAILED.number;
inline constexpr STATUS IC_STS_NOMEM_PLAIN = TXT_INSUFFICIENT_MEMORY.number;
inline constexpr STATUS IC_STS_NOMEM = IC_STS_NOMEM_PLAIN | IC_MSGFAIL;  // 29509

// ---- limits ---------------------------------------------------------------------
inline constexpr DWORD IC_FILL_SIZE = 64512;            // one fill of the reader
inline constexpr WORD IC_LINE_START = 1024;             // first line buffer capacity
inline constexpr DWORD IC_LINE_LIMIT = 32768;           // longest line buffer
inline constexpr DWORD IC_CONV_BUF = 64513;             // decoding and charset buffers
inline constexpr DWORD IC_SUMMARY_LIMIT = 12288;        // bytes of recipient items in the summary
inline constexpr DWORD IC_RECEIVED_LIMIT = 15;          // Received headers a message may carry
inline constexpr DWORD IC_CHUNK = 15360;                // text converted per call
inline constexpr int IC_MAX_MIME_DEPTH = 32;            // nesting of MIME levels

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
  int headersRead;          // the header block has been read (the Received count stands)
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
STATUS ICInitCVSSession(int task);
STATUS ICFreeCVSSession(int task);
STATUS ICSetCVSConfig(int task);
STATUS ICSetCVSText(int task, int enriched);
STATUS ICSetCVSHdrText(int task, int enriched);
STATUS ICCnvToRichText(int task, const char* text, DWORD length, WORD charset, const char* title,
                       const char* itemName);
STATUS ICCnvToText(int task, const char* itemName, char* text, DWORD length);

// ---- MIME tables (icmts.cpp) ----------------------------------------------------------------------------
STATUS ICInitMTS(int task);
STATUS ICFreeMTS(int task);
