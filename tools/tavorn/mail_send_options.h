// The options of `tavorn mail DIR send`, read into a request record by
// a table of option words: texts given once, lists given any number of
// times, flags, and the one-letter codes of the format, encoding and
// report options.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "mailitems.h"

// What the options ask for, as given (UTF-8).
struct SendRequest {
  std::string from, subject, replyTo, fromDomain, smtpOriginator, form = MAIL_MEMO_FORM;
  std::string deliveryReport, mailFormat, encoding, body, bodyFile, storedForm;
  std::vector<std::string> to, cc, bcc, attach, attachMac, images;
  bool returnReceipt = false, noIcons = false;
  std::set<std::string> given;  // options given, so that a single one is given once
};

// False when the options do not make a request (the reason and the
// usage printed) or ask for help (*help set, the usage printed).
bool MailSendParseOptions(int argc, char** argv, SendRequest* r, bool* help);
