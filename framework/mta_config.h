// The shared configuration record `Config` and its reader.
//
// The controller reads the record from this server's Server document
// ("$Servers") and the global Domain document ("$Domains") of "names.zdb"
// and from "tavorn.ini" (MAILRELAY_SPACE_REPL_CHAR), into a private copy
// that is then copied into the shared record inside MTAGlobalCtx.  Every task
// copies the shared record at its start and on QCMD_CONFIG_REFRESH.
//
// Offers: the record, the item and keyword tables, the item readers, the
// first read, the change test, the two reloads and the configuration dump.
// The record is plain data (it lives in shared memory) and every text in it
// is zero-terminated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tavorn_types.h"

struct MTAGlobalCtx;

// ---- Limits -----------------------------------------------------------------
inline constexpr int MTACF_MAX_DOMAINLIST = 32;
inline constexpr int MTACF_MAX_SUFFIXES = 16;
inline constexpr int MTACF_MAX_ADMINS = 8;
inline constexpr int MTACF_MAX_LANGPARAMS = 32;
inline constexpr int MTACF_TEXT_LEN = 256;        // long texts, list entries
inline constexpr int MTACF_DOMAIN_LEN = 32;       // Domain, SMTPGlobalDomain
inline constexpr int MTACF_LANGPARAM_LEN = 100;
inline constexpr int MTACF_DLENTRY_LEN = 64;      // whole domain-list entry
inline constexpr int MTACF_DLPART_LEN = 32;       // each side of the separator

// One entry of the Tavorn domain list, split at DomainSeparatorChar.
struct MTACFDomainEntry {
  char entry[MTACF_DLENTRY_LEN + 1];
  char left[MTACF_DLPART_LEN + 1];
  char right[MTACF_DLPART_LEN + 1];
  WORD left_len;
  WORD right_len;
  DWORD has_separator;  // 1 when the entry contained the separator
};

struct Config {
  DWORD domain_list_count;
  MTACFDomainEntry domain_list[MTACF_MAX_DOMAINLIST];
  DWORD suffix_count;
  char suffixes[MTACF_MAX_SUFFIXES][MTACF_TEXT_LEN + 1];
  DWORD SMTPLocalPart;
  DWORD SMTPTavornDomainIncluded;
  DWORD SMTPTavornDomainPos;
  char SMTPTavornDomainSepChar;
  DWORD SMTP822Format;
  DWORD SMTPOutbMailRestriction;
  DWORD SMTPAddrLookup;
  char Domain[MTACF_DOMAIN_LEN + 1];
  char SMTPGlobalDomain[MTACF_DOMAIN_LEN + 1];
  char SMTPFullHostDomain[MTACF_TEXT_LEN + 1];
  DWORD admin_count;
  char administrators[MTACF_MAX_ADMINS][MTACF_TEXT_LEN + 1];
  DWORD SMTPPollingPeriod;
  char SMTPWork[MTACF_TEXT_LEN + 1];
  DWORD SMTPLogLevel;
  TIMEDATE SMTPDailyHKAt;
  DWORD SMTPEnableHK;
  DWORD SMTP822HeaderOption;
  DWORD SMTPEncodingScheme;
  DWORD SMTPMessageContent;
  DWORD SMTPReturnReceipts;
  DWORD SMTPCharSetDetect;
  DWORD lang_param_count;
  char lang_params[MTACF_MAX_LANGPARAMS][MTACF_LANGPARAM_LEN + 1];
  DWORD SMTPTypeface;
  DWORD SMTPPointSize;
  DWORD SMTPAddrResolutionCntl;
  DWORD SMTPRetryAttempts;
  DWORD SMTPRetryInterval;
  DWORD SMTPTransferMode;
  DWORD SMTPMaxInbTasks;
  DWORD SMTPMaxOutbTasks;
  DWORD SMTPMaxOutbMsgSize;  // 0: no maximum
  char space_repl_char;      // '.' or '_'
};

// ---- Item and keyword tables -----------------------------------------------
inline constexpr WORD MTACF_DOC_SERVER = 1;
inline constexpr WORD MTACF_DOC_DOMAIN = 2;

struct MTACFItemRow;
// An item reader: stores the value of `row`'s item of the open note into
// `config`; 1 when it stored a value.  The note is a handle of core/db.
using MTACFReader = int (*)(HANDLE note, const MTACFItemRow& row, Config& config);

struct MTACFItemRow {
  const char* item;        // item name in the document
  DWORD limit;             // max text length or max number; 0 none
  STATUS keyword_text;     // numbered text of display texts, 0 none
  MTACFReader reader;
  WORD document;           // MTACF_DOC_SERVER or MTACF_DOC_DOMAIN
  std::size_t offset;      // destination field in Config
  std::size_t size;        // its size in bytes
};

extern const MTACFItemRow MTACFserver_tbl[];
extern const std::size_t MTACFserver_tbl_count;
extern const MTACFItemRow MTACFdomain_tbl[];
extern const std::size_t MTACFdomain_tbl_count;

// A keyword table: up to 12 display texts ("*"-separated in one numbered
// text) and their values; display text i stands for values[i].
inline constexpr int MTACF_MAX_KEYWORDS = 12;
struct MTACFKeywordTable {
  STATUS text;
  int count;
  DWORD values[MTACF_MAX_KEYWORDS];
};
// The table for a numbered text 13256-13270, or null.
const MTACFKeywordTable* MTACFFindKeywordTable(STATUS text);

// ---- Item readers (one table row each) --------------------------------------
int MTACFGetText(HANDLE note, const MTACFItemRow& row, Config& config);
int MTACFGetKeyword(HANDLE note, const MTACFItemRow& row, Config& config);
int MTACFGetInt(HANDLE note, const MTACFItemRow& row, Config& config);
int MTACFGetNum(HANDLE note, const MTACFItemRow& row, Config& config);
int MTACFGetTime(HANDLE note, const MTACFItemRow& row, Config& config);

// Value checks behind the readers, on a value already taken from the note.
// Each returns 1 and stores into `config` when the value is acceptable.
int MTACFStoreText(const MTACFItemRow& row, std::string_view text, Config& config);
int MTACFStoreKeyword(const MTACFItemRow& row, std::string_view text, Config& config);
int MTACFStoreInt(const MTACFItemRow& row, long value, Config& config);
int MTACFStoreNum(const MTACFItemRow& row, std::string_view text, Config& config);

// Removes leading and trailing white space.
std::string_view MTACFTrim(std::string_view text);
// Splits one domain-list entry at `separator` ('\0': none) into `out`.
void MTACFSplitDomainEntry(std::string_view text, char separator, MTACFDomainEntry& out);
// Adds one text-list entry; empty entries are skipped, further entries past
// `max` ignored.  Entries are cut to `width - 1` characters.
void MTACFAddListEntry(std::string_view text, char* list, std::size_t width, int max,
                       DWORD& count);

// Splits a numbered text of display texts at "*" (at most 12 texts of at
// most 256 characters); empty when the text has no separator.
std::vector<std::string> MTACFSplitDisplayTexts(std::string_view text);
// A numbered text of the string table ("" when missing).
std::string MTACFLoadText(STATUS number);

// The display text of `value` in a keyword table, "" when none.
std::string MTACFGetLogText(STATUS keyword_text, DWORD value);

// The defaults of every field, with SMTPWork the given data directory.
void MTACFSetDefaults(Config& config, const char* data_directory);

// ---- Reader -----------------------------------------------------------------
int MTACFinit(MTAGlobalCtx* global);
STATUS MTACFGetConfigData(Config* config);
int MTACFGetConfigDataTAVORNINI(Config* config);
STATUS MTACFReloadConfigNAB(Config* config);
int MTACFReloadConfigTAVORNINI(Config* config);
// 0 nothing changed, 1 the address book, 2 "tavorn.ini", 3 both.
int MTACFChkConfigChanged();
int MTACFLogConfigData(const Config* config);
int MTACFCleanup(Config* config);

// The space replacement character for a MAILRELAY_SPACE_REPL_CHAR value.
char MTACFSpaceReplChar(const char* value);
