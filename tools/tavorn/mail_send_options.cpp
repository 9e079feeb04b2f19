// tavorn mail DIR send: its option words read into the request record
// (see mail_send_options.h).
#include "mail_send_options.h"

#include <cstring>

#include "mail.h"

namespace {

enum class Kind { Text, List, Flag };

// Exactly one of `text`, `list` and `flag` is set in a row, and it must be the one that `kind`
// names: the parser follows that pointer without testing it for null.
struct OptionDef {
  const char* name;
  Kind kind;
  std::string SendRequest::*text;
  std::vector<std::string> SendRequest::*list;
  bool SendRequest::*flag;
  const char* letters;  // the one-letter values a text takes; null: any text
};

const OptionDef kOptions[] = {
    {"--from", Kind::Text, &SendRequest::from, nullptr, nullptr, nullptr},
    {"--to", Kind::List, nullptr, &SendRequest::to, nullptr, nullptr},
    {"--cc", Kind::List, nullptr, &SendRequest::cc, nullptr, nullptr},
    {"--bcc", Kind::List, nullptr, &SendRequest::bcc, nullptr, nullptr},
    {"--attach", Kind::List, nullptr, &SendRequest::attach, nullptr, nullptr},
    {"--attach-mac", Kind::List, nullptr, &SendRequest::attachMac, nullptr, nullptr},
    {"--image", Kind::List, nullptr, &SendRequest::images, nullptr, nullptr},
    {"--subject", Kind::Text, &SendRequest::subject, nullptr, nullptr, nullptr},
    {"--reply-to", Kind::Text, &SendRequest::replyTo, nullptr, nullptr, nullptr},
    {"--from-domain", Kind::Text, &SendRequest::fromDomain, nullptr, nullptr, nullptr},
    {"--smtp-originator", Kind::Text, &SendRequest::smtpOriginator, nullptr, nullptr, nullptr},
    {"--form", Kind::Text, &SendRequest::form, nullptr, nullptr, nullptr},
    {"--delivery-report", Kind::Text, &SendRequest::deliveryReport, nullptr, nullptr, "BCT"},
    {"--mailformat", Kind::Text, &SendRequest::mailFormat, nullptr, nullptr, "TAEB"},
    {"--encoding", Kind::Text, &SendRequest::encoding, nullptr, nullptr, "BQU"},
    {"--body", Kind::Text, &SendRequest::body, nullptr, nullptr, nullptr},
    {"--body-file", Kind::Text, &SendRequest::bodyFile, nullptr, nullptr, nullptr},
    {"--stored-form", Kind::Text, &SendRequest::storedForm, nullptr, nullptr, nullptr},
    {"--return-receipt", Kind::Flag, nullptr, nullptr, &SendRequest::returnReceipt, nullptr},
    {"--no-icons", Kind::Flag, nullptr, nullptr, &SendRequest::noIcons, nullptr},
};

}  // namespace

bool MailSendParseOptions(int argc, char** argv, SendRequest* r, bool* help) {
  // argv[0] is skipped. Help is looked for only where an option word is expected; a value is
  // consumed with its option, so "--subject --help" does not go through this test as a separate
  // word.
  for (int i = 1; i < argc; ++i) {
    if (MailIsHelp(argv[i])) {
      *help = true;
      MailUsage("send", true);
      return false;
    }
    const OptionDef* o = nullptr;
    for (const OptionDef& d : kOptions)
      if (std::strcmp(argv[i], d.name) == 0) o = &d;
    if (!o) {
      MailError(std::string("send: unknown option ") + argv[i]);
      MailUsage("send");
      return false;
    }
    // Lists may repeat and are not recorded in `given`; whether one was used shows in its vector.
    // For texts and flags, insert reports a second use through its `second` being false.
    if (o->kind != Kind::List && !r->given.insert(o->name).second) {
      MailError(std::string("send: ") + o->name + " is given twice");
      return false;
    }
    if (o->kind == Kind::Flag) {
      r->*(o->flag) = true;
      continue;
    }
    if (i + 1 >= argc) {
      MailError(std::string("send: ") + o->name + " needs a value");
      return false;
    }
    std::string value = argv[++i];
    // The length is tested first because strchr also finds the terminating NUL, so an empty value
    // would match, and "BQ" would pass on its first letter alone. Case counts: --encoding takes
    // "Q" but not "q".
    if (o->letters && (value.size() != 1 || !std::strchr(o->letters, value[0]))) {
      MailError(std::string("send: ") + o->name + " takes one of the letters " + o->letters + ", not \"" + value + "\"");
      return false;
    }
    if (o->kind == Kind::Text)
      r->*(o->text) = value;
    else
      (r->*(o->list)).push_back(value);
  }
  if (!r->given.count("--from") || r->to.empty()) {
    MailError("send: --from NAME and at least one --to ADDR are needed");
    return false;
  }
  // Both are looked up in `given`, so --body "" still conflicts with --body-file although its text
  // is empty.
  if (r->given.count("--body") && r->given.count("--body-file")) {
    MailError("send: --body and --body-file exclude each other");
    return false;
  }
  return true;
}

