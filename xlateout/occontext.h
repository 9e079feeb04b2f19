// The state of the outbound conversion task xlateout: its one state block
// (OC_CONTEXT, the task's client cookie), the state of the message being
// converted (OC_MSG_STATE), one outbound queue copy (OC_UNIQUE_MSG), the
// routing record of one recipient, the MIME, rendering and body-part
// records and the task's limits and status numbers.  Every module of the
// task reaches the block through OCContext(task).
#pragma once

#include <cstdint>
#include <cstdio>

#include "address.h"
#include "mailitems.h"  // the message states (OC_STATE_*) on SMTP.BOX notes
#include "mta_config.h"
#include "mta_log.h"
#include "mtai18n.h"
#include "mts.h"
#include "strtable.h"
#include "tavorn_types.h"
#include "wpcvs.h"
#include "wq_api.h"
#include "zdbtypes.h"

// ---- Trace and log flags ----------------------------------------------------
inline constexpr DWORD OC_TR = SMLS_FLAGS_EVENT | MTA_TRACE_XLATEOUT;  // traces of this task
inline constexpr DWORD OC_EV = SMLS_FLAGS_EVENT;                      // its server-log lines
inline constexpr DWORD OC_EV_ROOT = SMLS_FLAGS_ANSWER;                // lines logged for the root task

// ---- Status numbers ----------------------------------------------------------
inline constexpr STATUS OC_STS_QUIT = TXT_TASK_MUST_STOP.number;                 // 14165
inline constexpr STATUS OC_STS_TOOBIG = TXT_MESSAGE_EXCEEDS_MAXIMUM_OUTBOUND.number;  // 14166
inline constexpr STATUS OC_STS_INVALID = TXT_MESSAGE_NOT_VALID_CONVERSION.number;   // 14167
inline constexpr STATUS OC_STS_RENDER = TXT_MESSAGE_RENDERED_THROUGH_FORM.number;   // 14169
inline constexpr STATUS OC_STS_FORMSDB = TXT_MTA_FORMS_DATABASE_OPENED.number;     // 14171
inline constexpr STATUS OC_STS_UNROUTABLE = TXT_RECIPIENT_ROUTED.number;           // 14173
inline constexpr STATUS OC_STS_BADCONFIG = TXT_RECIPIENT_ADDRESS_NOT_VALID.number;  // 14174
inline constexpr STATUS OC_STS_NOTSMTP = TXT_RECIPIENT_NOT_REACHABLE_THROUGH.number;  // 14175
inline constexpr STATUS OC_STS_DATE = TXT_MESSAGE_DATE_FORMED.number;             // 14176
inline constexpr STATUS OC_STS_TEMPFILE = TXT_TEMPORARY_FILE_CLOSED_REMOVED.number;  // 14177
inline constexpr STATUS OC_STS_TEMPCREATE = TXT_TEMPORARY_FILE_CREATED.number;   // 14250
inline constexpr STATUS OC_STS_SHORTREAD = TXT_TEMPORARY_FILE_SHORT_READ.number;  // 14187
inline constexpr STATUS OC_STS_NONAME = TXT_ATTACHMENT_NO_FILE_NAME.number;       // 14186
inline constexpr STATUS OC_STS_NOATTACH = TXT_NO_ATTACHMENT_NAME.number;          // 14205
inline constexpr STATUS OC_STS_REQUIRED = TXT_REQUIRED_ITEM_MISSING_EMPTY.number;  // 14180
inline constexpr STATUS OC_STS_NOTEXT = TXT_TEXT_SERVER_STRING_TABLE.number;      // 14181
inline constexpr STATUS OC_STS_FREE = TXT_FREE_MESSAGE_COPIES.number;             // 14188
inline constexpr STATUS OC_STS_NOMEM = TXT_INSUFFICIENT_MEMORY_CONVERSION.number;  // 14189
inline constexpr STATUS OC_STS_LOCK = TXT_VALUE_MEMORY_BLOCK_LOCKED.number;       // 14190
inline constexpr STATUS OC_STS_CREATEBOX = TXT_CREATE_SMTP_BOX.number;            // 14191
inline constexpr STATUS OC_STS_OPENBOX = TXT_OPEN_SMTP_BOX.number;                // 14192
inline constexpr STATUS OC_STS_CLOSEBOX = TXT_CLOSE_SMTP_BOX.number;              // 14193
inline constexpr STATUS OC_STS_TEMPLATE = TXT_SMTP_BOX_TEMPLATE_OPENED.number;    // 14194
inline constexpr STATUS OC_STS_OPENWQ = TXT_OPEN_OUTBOUND_WORK_QUEUE.number;      // 14195
inline constexpr STATUS OC_STS_CLOSEWQ = TXT_CLOSE_OUTBOUND_WORK_QUEUE.number;    // 14196
inline constexpr STATUS OC_STS_MODTIME = TXT_MODIFICATION_TIME_SMTP_BOX.number;   // 14197
inline constexpr STATUS OC_STS_RECIPIENTS = TXT_RECIPIENTS_MESSAGE_READ.number;   // 14200
inline constexpr STATUS OC_STS_CONFIG = TXT_MAIL_DOMAIN_PRODUCT_VERSION.number;   // 14201
inline constexpr STATUS OC_STS_FROMITEM = TXT_ENVELOPE_ORIGINATOR_WRITTEN.number;  // 14203
inline constexpr STATUS OC_STS_NOTLIST = TXT_ITEM_NOT_TEXT_LIST.number;          // 14204
inline constexpr STATUS OC_STS_BASE64 = TXT_BASE64_ENCODING_FAILED.number;        // 14206
inline constexpr STATUS OC_STS_QP = TXT_QUOTED_PRINTABLE_ENCODING_FAILED.number;  // 14207
inline constexpr STATUS OC_STS_ENCAPFILE = TXT_ENCAPSULATION_FILE_CLOSED_DELETED.number;  // 14183

// A status that fails the one message being converted.
constexpr STATUS OCMsgFail(STATUS s) { return static_cast<STATUS>(ERR(s) | STS_MSGFAIL); }
constexpr bool OCIsMsgFail(STATUS s) { return (s & STS_MSGFAIL) != 0; }

// ---- Limits -----------------------------------------------------------------
inline constexpr DWORD OC_MAX_PENDING = 100;         // note ids taken by one pass
inline constexpr DWORD OC_WAIT_MS = 5000;            // pass interval while idle
inline constexpr DWORD OC_HASH_BUCKETS = 523;        // blind-copy table
inline constexpr DWORD OC_MSGID_SIZE = 288;          // Message-ID value with its NUL
inline constexpr DWORD OC_KEY_SIZE = 20;             // "%08lX.%08lX" and NUL
inline constexpr DWORD OC_FROM_SIZE = 257;           // "From" as stored, cut to 256
inline constexpr DWORD OC_CONV_BUFF_SIZE = 60416;    // conversion buffers 3 and 4
inline constexpr DWORD OC_CONV_BUFF1_SIZE = 1024;
inline constexpr DWORD OC_ENC_ROOM_FILE = 60412;     // room offered by file-like parts
inline constexpr DWORD OC_HEADER_BUFF_SIZE = 128;    // first capacity of a header buffer
inline constexpr DWORD OC_HEADER_LINE_MAX = 998;     // longest header line written
inline constexpr DWORD OC_CONTINUATION_COLUMN = 8;   // where a list continuation line's text starts (its TAB as a tab stop)
inline constexpr DWORD OC_BOUNDARY_SIZE = 60;
inline constexpr DWORD OC_PATH_SIZE = 1100;  // a working directory, the work directory and a file name
inline constexpr DWORD OC_MEM_RETRY_MS = 500;        // waiting allocation
inline constexpr DWORD OC_MEM_LOG_TRIES = 120;       // one log line per minute of waiting
inline constexpr DWORD OC_FILE_OPEN_TRIES = 3;       // OCFileOpen gives up after these
inline constexpr DWORD OC_FILE_OPEN_WAIT_MS = 1000;
inline constexpr DWORD OC_DEFAULT_LINE_LENGTH = 75;
inline constexpr DWORD OC_DEFAULT_CVS_FAILURES = 3;
inline constexpr DWORD OC_ATTACH_BUCKETS = 523;      // attachment table
inline constexpr DWORD OC_TEMP_NAME_SIZE = 1100;     // work directory, '/', a temporary file's own name
inline constexpr DWORD OC_NAME_LINE_MAX = 256;       // attachment name bytes in a body line
inline constexpr DWORD OC_MAC_NAME_MAX = 63;         // name bytes in a MacBinary header

// Memory types of the task's blocks.
inline constexpr WORD OC_MT_CONTEXT = 14144;
inline constexpr WORD OC_MT_FROMDOMAIN = 14145;
inline constexpr WORD OC_MT_HDRADDR1 = 14146;
inline constexpr WORD OC_MT_HDRADDR2 = 14147;
inline constexpr WORD OC_MT_HDRBUFF1 = 14148;
inline constexpr WORD OC_MT_HDRBUFF2 = 14149;
inline constexpr WORD OC_MT_HDRBUFF3 = 14150;
inline constexpr WORD OC_MT_BCC1 = 14160;
inline constexpr WORD OC_MT_BCC2 = 14161;
inline constexpr WORD OC_MT_COPY = 14162;
inline constexpr WORD OC_MT_RESTRICT = 14163;
inline constexpr WORD OC_MT_FAILTEXT = 14164;
inline constexpr WORD OC_MT_BODY = 14165;   // render descriptors, part nodes, conversion buffers
inline constexpr WORD OC_MT_ATTACH = 14166; // attachment table entries and file chunks

// Transfer encoding codes.
inline constexpr WORD OC_ENC_BASE64 = 1;
inline constexpr WORD OC_ENC_QP = 2;
inline constexpr WORD OC_ENC_UU = 3;
inline constexpr WORD OC_ENC_NONE = 4;
inline constexpr WORD OC_ENC_8BIT = 5;  // written as it is, labelled 8bit

// ---- Records ------------------------------------------------------------------

// One outbound work-queue copy of the message.
struct OC_UNIQUE_MSG {
  WQMsg msg;
  DWORD index;                 // 0 for the first copy made
  char* wqID;                  // WQMsgID text held by msg
  char msgID[OC_MSGID_SIZE];   // Message-ID value
  DWORD blind;                 // 1: made for one blind-copy recipient
  WORD bccIndex;               // its "BlindCopyTo" entry
  DynArray* recips;            // WORD indexes into the recipient list
  OC_UNIQUE_MSG* next;         // next older copy
  DWORD saved;                 // saved by the commit under way
};

// The routing record of one envelope recipient.
struct OC_ROUTE_ADDR {
  const char* text;            // the recipient as routed (after the i18n step)
  WORD textLen;
  const char* entry;           // the Recipients entry as written (null: text), as the
  WORD entryLen;               // blind-copy table holds it
  DWORD nextHopServer;         // non-zero: the next hop is a server of the address book
  char inetAddr[AS_BUFSIZE];
  WORD inetLen;
  char nextHop[AS_OUTTEXT_SIZE];
  WORD nextHopLen;
  WORD kind;                   // 2 by domain or host name, 3 relay by IP address
  char explain[AS_OUTTEXT_SIZE];
};

struct OC_NDR_ENTRY {
  WORD reason;
  WORD index;
};

struct OC_BCC_NODE {
  WORD index;
  OC_BCC_NODE* next;
};

// The MIME header of the message, of a rendering or of a body part.
struct OC_MIME_HEADER {
  DWORD write;                 // 1: written where it belongs
  WORD type;                   // string-table rows; 0 none
  WORD subtype;
  WORD encoding;
  I18nCharsetInfo charset;
};

struct OC_CONV_SWITCHES {
  DWORD mime;
  WORD encoding;
  WORD encap;
  DWORD full;
  DWORD attachments;
  DWORD images;
  DWORD reserved[4];
};

struct OC_RENDER_DESC {
  OC_MIME_HEADER hdr;
  DWORD nested;
  DWORD level;
  OC_CONV_SWITCHES sw;
  OC_RENDER_DESC* next;
};

// The uuencoder's state: the name of its "begin 644" line and the bytes
// of a line not yet full.
struct OCUUState {
  DWORD first;
  const char* name;
  WORD nameLen;
  BYTE pending[45];
  DWORD pendingCount;
};

// One $FILE item of the message in the attachment table.
struct OC_ATTACH_ENTRY {
  DWORD referred;              // 1: a part of the message converts this item
  BLOCKID value;               // the item's value
  BLOCKID item;                // the item
  DWORD valueLen;
  char* name;                  // the file name, whole and NUL-terminated (behind the entry)
  WORD nameLen;
  OC_ATTACH_ENTRY* next;       // next in its bucket
};

// The $FILE items of the message by file name.
struct OC_ATTACH_TABLE {
  OC_ATTACH_ENTRY* bucket[OC_ATTACH_BUCKETS];
  DWORD items;                 // $FILE items entered
  DWORD referred;              // entries that rendered parts referred to
};

struct OC_BODY_PART {
  DWORD include;
  WORD encoding;
  OC_MIME_HEADER hdr;
  const BodyPartListEntry* entry;
  DWORD fromList;
  DWORD merged;                // continues the text of the part before it
  OC_ATTACH_ENTRY* attach;     // an attached file: the item it converts
  DWORD selfLabelled;          // the only part: its header lines are its container's
  OC_BODY_PART* next;
};

// The attachment being converted (one at a time).
struct OC_FILE_STATE {
  WORD hostType;
  DWORD size;                  // bytes of the temporary file
  DWORD offset;                // bytes read so far
  BYTE* chunk;                 // the read block (the message's chunk size)
  OC_ATTACH_ENTRY* entry;
  const char* hdrName;         // the name its headers show
  WORD hdrNameLen;
  DWORD endsWithCRLF;          // the part's bytes written so far end with CR LF
  DWORD known;                 // the file-type table knows the file
  MTSFileIdInfo fileId;
  std::FILE* file;             // the open temporary file
  char tempName[OC_TEMP_NAME_SIZE];  // "" when there is none
  const char* source;          // the file whose type labels the part (null: tempName)
  OCUUState uu;          // the uuencoder's state with its begin-line name
  char uuName[OC_NAME_LINE_MAX + 1];
};

struct OC_CONV_BUFF {
  WORD id;
  BYTE* base;
  BYTE* cur;
  DWORD length;
};

struct OC_HEADER_BUFF {
  char* data;
  DWORD used;
  DWORD capacity;
};

// The message being converted; cleared before each message.
struct OC_MSG_STATE {
  NOTEID noteID;
  HANDLE note;
  ORIGINATORID oid;
  char key[OC_KEY_SIZE];
  DWORD copies;
  OC_UNIQUE_MSG* head;
  OC_UNIQUE_MSG* cursor;
  DWORD quitSeen;
  DWORD stateWritten;          // the note was saved with its state
  DWORD tavornNDR;
  WORD trace;
  WORD reportLevel;
  BLOCKID recipValue;          // the recipient list (Recipients or SMTPOriginator)
  WORD recipCount;
  BLOCKID bccValue;
  WORD bccCount;
  DWORD bccFlag;
  // Non-delivery request.
  DynArray* failed;            // OC_NDR_ENTRY
  WORD reason;                 // message-level reason
  char* failTexts;
  DWORD originatorUsed;
  // Switches, addresses, envelope.
  DWORD chunkLimit;
  char* fromDomain;
  char from[OC_FROM_SIZE];
  char envFrom[AS_BUFSIZE];
  WORD envFromLen;
  OC_BCC_NODE* bcc[OC_HASH_BUCKETS];
  OC_UNIQUE_MSG* ordinary;
  OC_UNIQUE_MSG* serverCopy;
  // MIME and body.
  OC_MIME_HEADER hdr;
  DWORD boundariesUsed;
  DWORD nesting;
  DynArray* boundaries;
  OC_RENDER_DESC* renders;
  WORD renderCount;
  OC_RENDER_DESC* curRender;
  OC_BODY_PART* parts;
  WORD partCount;
  OC_BODY_PART* curPart;
  DWORD partList;              // body-part list object of the library
  OC_ATTACH_TABLE attach;      // the $FILE items (freed when the body is done)
  const BodyPartList* partView;
  // Rendering.
  HANDLE rendered;             // memory handle of the rendered rich text
  BYTE* renderedBytes;
  DWORD renderedSize;
  DWORD renderedFromFile;      // renderedBytes came from OCFileToBuff (malloc)
  DWORD lostLogged;            // the log said that characters went out as "?"
};

struct OC_SMTPBOX_STATE {
  HANDLE db;
  HANDLE idTable;
  DWORD pending;
  TIMEDATE lastSeen;
};

// The task's state block.
struct OC_CONTEXT {
  char product[256];
  WORD productLen;
  Config cfg;
  WORD lineLength;
  DWORD cvsFailureLimit;
  OC_CONV_SWITCHES sw;
  DWORD sizeLimit;             // bytes; 0 none
  char mailDomain[34];          // MailGetDomainName writes at most 33 bytes
  char serverName[256];
  DWORD bytes;                 // written for the current message, all copies
  OC_SMTPBOX_STATE box;
  WQSQueue wq;
  // Conversion state.
  OC_CONV_BUFF buf[4];         // ids 1..4
  WORD source;                 // current source buffer 2, 3 or 4
  OC_HEADER_BUFF hbuf[3];
  std::uint32_t session;       // body conversion session
  WORD renderCharset;
  HANDLE formsDb;
  NOTEID formID;
  MTSHandle mts;
  DWORD cvsRunStarted;
  DWORD cvsFailuresLeft;
  // Address services.
  HANDLE routing;
  HANDLE nab;
  OC_MSG_STATE m;
  DWORD noticeCounter;
  DWORD noticeInterval;
  DWORD passFull;              // the last pass took as many messages as one may
  // Recovery records whose notes have their state, deleted with the next
  // commit or at the end of the pass.
  NOTEID doneRecords[OC_MAX_PENDING];
  DWORD doneRecordCount;
  OC_FILE_STATE file;          // the attachment being converted
  DWORD tempCounter;           // makes the names of temporary files unique
};

// The task's state block (null before OCMemInit).
OC_CONTEXT* OCContext(int task);
