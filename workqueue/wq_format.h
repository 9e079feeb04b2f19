// The queued-message document of the two work-queue databases: item names,
// the binary records stored in USERDATA items (information block, recipient
// records, stored dynamic arrays), message and recipient states, the work
// queue's own status numbers and memory-type tags.
//
// Every record here is stored byte for byte, little-endian, so each one has a
// fixed size checked at compile time.
#pragma once

#include <cstddef>

#include "strtable.h"
#include "tavorn_types.h"

// ---- Status numbers of the work queue ------------------------------------
inline constexpr STATUS ERR_WQ_MEMORY = TXT_WQ_MEMORY.number;       // allocation, lock, growth; oversize append; missing stored table
inline constexpr STATUS ERR_WQ_NO_QUEUE = TXT_WQ_NO_QUEUE.number;     // queue database missing, creation not asked
inline constexpr STATUS ERR_WQ_NO_TEMPLATE = TXT_WQ_NO_TEMPLATE.number;  // template cannot be opened
inline constexpr STATUS ERR_WQ_VIEW_EMPTY = TXT_WQ_VIEW_EMPTY.number;   // selection by view found nothing
inline constexpr STATUS ERR_WQ_NO_ITEM = TXT_WQ_NO_ITEM.number;      // NUMBER/TIME/flag item missing
inline constexpr STATUS ERR_WQ_INIT = TXT_WQ_INIT.number;         // library or its texts cannot be set up
inline constexpr STATUS ERR_WQ_CLOSE = TXT_WQ_CLOSE.number;        // global close failed
inline constexpr STATUS ERR_WQ_CREATE = TXT_WQ_CREATE.number;       // a queue database cannot be created or closed
inline constexpr STATUS ERR_WQ_INB_OPEN = TXT_WQ_INB_OPEN.number;     // inbound queue cannot be opened
inline constexpr STATUS ERR_WQ_OUTB_OPEN = TXT_WQ_OUTB_OPEN.number;    // outbound queue cannot be opened
inline constexpr STATUS ERR_WQ_DOMAIN_LOCK = TXT_WQ_DOMAIN_LOCK.number;  // DomainRecord cannot be locked
inline constexpr STATUS ERR_WQ_INDEX = TXT_WQ_INDEX.number;        // recipient index cannot be built or freed
// A stored array, chunk table or information block whose length does not
// match its item, or a seek or recipient number out of range.  Reported with
// the memory status number so that callers treat it like any failed read.
inline constexpr STATUS ERR_WQ_CORRUPT = ERR_WQ_MEMORY;

// Core status for an item that does not exist; every delete tolerates it.
inline constexpr STATUS ERR_WQ_ITEM_NOT_FOUND = 546;
// Core status for a database file that does not exist.
inline constexpr STATUS ERR_WQ_DB_MISSING = 259;

// ---- Texts of the server's string table -----------------------------------
inline constexpr STATUS WQ_STR_INB_FILE = TXT_WQ_INB_FILE.number;
inline constexpr STATUS WQ_STR_OUTB_FILE = TXT_WQ_OUTB_FILE.number;
inline constexpr STATUS WQ_STR_INB_TEMPLATE = TXT_WQ_INB_TEMPLATE.number;
inline constexpr STATUS WQ_STR_OUTB_TEMPLATE = TXT_WQ_OUTB_TEMPLATE.number;
inline constexpr STATUS WQ_STR_OUTB_TITLE = TXT_WQ_OUTB_TITLE.number;
inline constexpr STATUS WQ_STR_INB_TITLE = TXT_WQ_INB_TITLE.number;

// ---- Memory-type tags -----------------------------------------------------
inline constexpr WORD MEMTYPE_DYNARRAY = 0xF3DD;       // every DACreate block (shared)
inline constexpr WORD MEMTYPE_WQ_NOTEIDS = 13278;
inline constexpr WORD MEMTYPE_WQ_RECIPDATA = 13279;
inline constexpr WORD MEMTYPE_WQ_ADDRLIST = 13280;
inline constexpr WORD MEMTYPE_WQ_NHELIST = 13281;
inline constexpr WORD MEMTYPE_WQ_POLIST = 13282;
inline constexpr WORD MEMTYPE_WQ_ATTACH = 13283;
inline constexpr WORD MEMTYPE_WQ_COPYRECIP = 13284;
inline constexpr WORD MEMTYPE_WQ_STREAMBUF = 13286;    // stream buffers, stored-array images
inline constexpr WORD MEMTYPE_WQ_CHUNKTABLE = 13287;
inline constexpr WORD MEMTYPE_WQ_FILEDESC = 13288;

// ---- Core value types and item flags --------------------------------------
inline constexpr WORD WQ_TYPE_USERDATA = 14;
inline constexpr WORD WQ_TYPE_NUMBER = 768;
inline constexpr WORD WQ_TYPE_TIME = 1024;
inline constexpr WORD WQ_TYPE_TEXT = 1280;
inline constexpr WORD WQ_TYPE_TEXT_LIST = 1281;
inline constexpr WORD WQ_ITEM_SUMMARY = 4;

// ---- Item names ------------------------------------------------------------
inline constexpr const char* WQ_ITEM_VERWQ = "WQVerWQ";
inline constexpr const char* WQ_ITEM_VERWQS = "WQVerWQS";
inline constexpr const char* WQ_ITEM_STATUS = "WQMsgStatus";
inline constexpr const char* WQ_ITEM_NEXTEVENT = "WQMsgNextEventTime";
inline constexpr const char* WQ_ITEM_MSGID = "WQMsgID";
inline constexpr const char* WQ_ITEM_FROM = "WQFrom";
inline constexpr const char* WQ_ITEM_POSTED = "WQPostedDate";
inline constexpr const char* WQ_ITEM_IBNHE = "WQIBNHE";
// "1" when the client that queued an inbound message was a trusted peer
// (it may relay); absent or any other text: untrusted.
inline constexpr const char* WQ_ITEM_PEER_TRUSTED = "WQPeerTrusted";
// "1" once rpt has posted an outbound entry's report; saved before the
// entry's source message is removed, so a later sweep that finds the source
// gone can tell a reported entry from one whose source went another way.
inline constexpr const char* WQ_ITEM_REPORTED = "WQReported";
inline constexpr const char* WQ_ITEM_ERRSTR = "WQErrStr";
inline constexpr const char* WQ_ITEM_MSGINFO = "WQSMsgInfo";
inline constexpr const char* WQ_ITEM_RECIP = "WQSRecip";        // + list number
inline constexpr const char* WQ_ITEM_RECIPDATA = "WQSRecipData";
inline constexpr const char* WQ_ITEM_NHE = "WQSNHE";
inline constexpr const char* WQ_ITEM_PO = "WQSPO";
inline constexpr const char* WQ_ITEM_ATTACH = "WQSAttachInfo";
inline constexpr const char* WQ_ITEM_DSBARRAY = "WQSDSBArray";  // + stream name
inline constexpr const char* WQ_STREAM_PREHEADER = "WQPreHeader";
inline constexpr const char* WQ_STREAM_BODYHEADER = "WQBodyHeader";
inline constexpr const char* WQ_STREAM_BODY = "WQBody";

inline constexpr const char* WQ_FORMAT_MSGINFO = "WQS_MSG_INFO_BLOCK";
inline constexpr const char* WQ_FORMAT_ATTACH = "WQS_MSG_ATTACH_BLOCK";

inline constexpr DWORD WQ_VERSION = 3;

// ---- Sizes ----------------------------------------------------------------
inline constexpr DWORD WQ_MAX_CHUNK = 60416;          // bytes per chunk item and per append
inline constexpr DWORD WQ_STREAM_BUFFER = 61440;      // write buffer of one stream
inline constexpr DWORD WQ_MAX_LIST_BYTES = 60416;     // an inbound address list stays below this
inline constexpr WORD WQ_MAX_RECIPIENTS = 65535;      // the recipient count is a WORD
inline constexpr std::size_t WQ_NAME_BUF = 256;       // file and template names
inline constexpr std::size_t WQ_TITLE_BUF = 33;       // titles: at most 32 characters
inline constexpr std::size_t WQ_USERDATA_HEADER = 34; // type word, byte 32, 31-byte name
inline constexpr std::size_t WQ_MSGID_BUF = 64;

// ---- Message states (WQMsgStatus) ----------------------------------------
enum : WORD {
  WQ_OUTB_NEW = 1,
  WQ_OUTB_RETRY = 2,
  WQ_OUTB_SENT = 3,
  WQ_OUTB_FAILED = 4,
  WQ_OUTB_SOMEFAILED = 5,
  WQ_INB_NEW = 6,
  WQ_INB_RETRY = 7,
  WQ_INB_CONVERTED = 8,
  WQ_MSG_FAILED = 9,          // inbound: failed as a whole; outbound: NDR for the message
  WQ_RECIPS_FAILED = 10,      // inbound: recipients failed; outbound: NDR for recipients
  WQ_MSG_DEAD = 11,
  WQ_OUTB_HELD = 12,
};

// ---- Recipient states (WQSRecipData.state) --------------------------------
enum : DWORD {
  WQ_RCPT_OUTB_NEW = 1,
  WQ_RCPT_RETRY = 2,
  WQ_RCPT_DONE = 3,           // held by sendcontrol / delivered / reported
  WQ_RCPT_FAILED = 4,
  WQ_RCPT_INB_NEW = 6,
  WQ_RCPT_CONVERTED = 8,
  WQ_RCPT_FAILED_REASON = 9,
};

// Message types of the information block.
enum : WORD { WQ_MSGTYPE_SIMPLE = 1, WQ_MSGTYPE_EXTENDED = 2 };
// Originator field of WQSMsgInfo.
enum : DWORD { WQ_ORIG_OUTBOUND = 1, WQ_ORIG_SMTP = 3 };
// Report flags of WQSMsgInfo.
inline constexpr DWORD WQ_REPORT_DELIVERY = 0x1;
inline constexpr DWORD WQ_REPORT_TRACE = 0x2;

// ---- Stored records ---------------------------------------------------------

// The 48-byte message record inside the information block.
struct WQSMsgInfo {
  DWORD creatorDWord;     // passed through (every writer gives 0)
  DWORD noteID;           // this document's note id
  WORD recipCount;        // recipients appended
  WORD creatorWord1;      // passed through (xlateout sets it, sendworker reads it)
  WORD creatorWord2;      // passed through
  WORD retriesLeft;       // lowered on every requeue, not below 0
  BYTE unused1[12];
  DWORD origNoteID;       // note id of the original message in SMTP.BOX
  DWORD reportFlags;      // WQ_REPORT_*
  DWORD ndrReason;        // non-delivery reason (a status number)
  DWORD originator;       // WQ_ORIG_*
  DWORD unused2;
};
static_assert(sizeof(WQSMsgInfo) == 48);
static_assert(offsetof(WQSMsgInfo, recipCount) == 8);
static_assert(offsetof(WQSMsgInfo, retriesLeft) == 14);
static_assert(offsetof(WQSMsgInfo, origNoteID) == 28);
static_assert(offsetof(WQSMsgInfo, originator) == 40);

// The 88 bytes of the WQSMsgInfo item behind its type word: the USERDATA
// format-name field and the 56-byte payload.
struct WQSMsgInfoImage {
  char formatField[32];   // the byte 32, then "WQS_MSG_INFO_BLOCK", zero-filled
  WORD msgType;           // WQ_MSGTYPE_*
  WORD attachFlag;        // 1 when WQSAttachInfo is present (a count)
  WORD listCount;         // number of WQSRecip items
  WORD unused;
  WQSMsgInfo info;
};
static_assert(sizeof(WQSMsgInfoImage) == 88);
static_assert(offsetof(WQSMsgInfoImage, info) == 40);

// One 24-byte record per recipient.
struct WQSRecipData {
  DWORD nextHopKind;      // 2 mail domain, 3 relay host, 0 NDR / inbound
  DWORD reason;           // failure status number, 0 none
  TIMEDATE retryTime;     // next attempt; 0 until a retry is scheduled
  DWORD state;            // WQ_RCPT_*
  WORD retriesLeft;
  WORD unused;
};
static_assert(sizeof(WQSRecipData) == 24);
static_assert(offsetof(WQSRecipData, state) == 16);

// Next-hop kinds.
enum : DWORD { WQ_NEXTHOP_DOMAIN = 2, WQ_NEXTHOP_RELAY = 3 };

// ---- Attachment blocks ----------------------------------------------------

// The item that refers to an attachment block's object.
inline constexpr const char* WQ_ITEM_FILE = "$FILE";
inline constexpr std::size_t WQ_FILE_NAME_BUF = 48;   // a name of at most 47 bytes

// The caller's 72-byte description of an attachment block: what its "$FILE"
// item says of the file.
struct WQSFileDesc {
  char fileName[WQ_FILE_NAME_BUF];  // terminated
  DWORD fileSize;         // bytes of the object
  WORD hostType;          // HOST_* of the core's file objects
  WORD fileAttributes;
  TIMEDATE created;
  TIMEDATE modified;
};
static_assert(sizeof(WQSFileDesc) == 72);
static_assert(offsetof(WQSFileDesc, fileSize) == 48);
static_assert(offsetof(WQSFileDesc, created) == 56);

// One 84-byte attachment descriptor, an entry of WQSAttachInfo.
struct WQSFileBlock {
  DWORD objectID;         // the object in the queue database
  DWORD writePos;         // bytes written so far
  DWORD objectSize;
  WQSFileDesc desc;
};
static_assert(sizeof(WQSFileBlock) == 84);
static_assert(offsetof(WQSFileBlock, desc) == 12);
