// The defaults of the SMTP items of the Server and global Domain documents,
// written once: the seeding writes them into a fresh address book, and the
// framework's configuration record starts from them before it reads the
// documents.
#pragma once

#include "strtable.h"

// How an item is held in its document.
enum class ConfigDefaultForm {
  kNumber,   // a number item; value
  kKeyword,  // a text item holding the decimal value
  kDisplay,  // a text item holding the display text at position `value` of `display`
  kChar,     // a text item of one character; value
};

struct ConfigDefault {
  const char* item;
  ConfigDefaultForm form;
  long value;
  STATUS display;  // kDisplay: the "*"-separated display texts
};

// Server document items.
inline constexpr ConfigDefault kServerDefaults[] = {
    {"SMTPPollingPeriod", ConfigDefaultForm::kNumber, 120, 0},
    {"SMTPLogLevel", ConfigDefaultForm::kKeyword, 1, 0},
    {"SMTPEnableHK", ConfigDefaultForm::kKeyword, 1, 0},
    {"SMTP822HeaderOption", ConfigDefaultForm::kKeyword, 2, 0},
    {"SMTPEncodingScheme", ConfigDefaultForm::kKeyword, 1, 0},
    {"SMTPTypeface", ConfigDefaultForm::kKeyword, 3, 0},
    {"SMTPPointSize", ConfigDefaultForm::kKeyword, 9, 0},
    {"SMTPAddrResolutionCntl", ConfigDefaultForm::kKeyword, 3, 0},
    {"SMTPRetryAttempts", ConfigDefaultForm::kNumber, 3, 0},
    {"SMTPRetryInterval", ConfigDefaultForm::kNumber, 15, 0},
    {"SMTPTransferMode", ConfigDefaultForm::kKeyword, 1, 0},
    {"SMTPMaxInbTasks", ConfigDefaultForm::kNumber, 3, 0},
    {"SMTPMaxOutbTasks", ConfigDefaultForm::kNumber, 3, 0},
    {"SMTPMaxOutbMsgSize", ConfigDefaultForm::kNumber, 0, 0},  // no maximum
    {"SMTPMessageContent", ConfigDefaultForm::kDisplay, 0, TXT_KW_CONTENT_CONVERSION.number},
    {"SMTPReturnReceipts", ConfigDefaultForm::kDisplay, 0, TXT_KW_YES_NO.number},
    {"SMTPCharSetDetect", ConfigDefaultForm::kDisplay, 1, TXT_KW_YES_NO.number},
};

// Global Domain document items.
inline constexpr ConfigDefault kDomainDefaults[] = {
    {"SMTPLocalPart", ConfigDefaultForm::kKeyword, 0, 0},
    {"SMTPTavornDomainIncluded", ConfigDefaultForm::kKeyword, 99, 0},
    {"SMTPTavornDomainPos", ConfigDefaultForm::kKeyword, 1, 0},
    {"SMTPTavornDomainSepChar", ConfigDefaultForm::kChar, '%', 0},
    {"SMTP822Format", ConfigDefaultForm::kKeyword, 1, 0},
    {"SMTPOutbMailRestriction", ConfigDefaultForm::kKeyword, 0, 0},
    {"SMTPAddrLookup", ConfigDefaultForm::kKeyword, 0, 0},
};
