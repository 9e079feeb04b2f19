// The names `tavorn mail queue` and `list` print beside the numbers the
// relay stores: message and recipient states of the outbound work queue,
// the conversion state of an SMTP.BOX document, reasons as their texts and
// the id by which administrator messages name a queued message.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mail.h"
#include "mailitems.h"
#include "osstatus.h"
#include "wq_format.h"
#include "zdb.h"

namespace {

struct StateName {
  DWORD state;
  const char* name;
};

// Message states of the outbound queue (WQMsgStatus).
const StateName kMessageStates[] = {
    {WQ_OUTB_NEW, "new"},
    {WQ_OUTB_RETRY, "retry"},
    {WQ_OUTB_SENT, "all recipients sent"},
    {WQ_OUTB_FAILED, "failed"},
    {WQ_OUTB_SOMEFAILED, "some recipients failed"},
    {WQ_MSG_FAILED, "non-delivery request for the message"},
    {WQ_RECIPS_FAILED, "non-delivery request for recipients"},
    {WQ_MSG_DEAD, "dead"},
    {WQ_OUTB_HELD, "held by sendcontrol"},
};

// Recipient states (the state of a recipient record).
const StateName kRecipientStates[] = {
    {WQ_RCPT_OUTB_NEW, "new"},
    {WQ_RCPT_RETRY, "retry pending"},
    {WQ_RCPT_DONE, "held, delivered or reported"},
    {WQ_RCPT_FAILED, "failed"},
    {WQ_RCPT_INB_NEW, "new inbound"},
    {WQ_RCPT_CONVERTED, "converted"},
    {WQ_RCPT_FAILED_REASON, "failed with a reason"},
};

// The outbound conversion state of an SMTP.BOX document.
const StateName kConversionStates[] = {
    {OC_STATE_REDO, "to convert again"},
    {OC_STATE_FAILED, "failed, non-delivery request queued"},
    {OC_STATE_QUEUED, "converted, copies queued"},
};

template <std::size_t N>
std::string Named(const StateName (&table)[N], DWORD state) {
  std::string out = std::to_string(state);
  for (const StateName& s : table)
    if (s.state == state) return out + " " + s.name;
  return out + " unknown";
}

}  // namespace

std::string MailMessageStateText(DWORD state) { return Named(kMessageStates, state); }

std::string MailRecipientStateText(DWORD state) { return Named(kRecipientStates, state); }

std::string MailConversionStateText(const std::string& value) {
  if (value == "-") return value;
  char* end = nullptr;
  const unsigned long n = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end) return value;
  return Named(kConversionStates, static_cast<DWORD>(n));
}

std::string MailReasonText(DWORD reason) {
  if (reason == 0) return "-";
  char text[512];
  const WORD n = OSLoadString(NULLHANDLE, static_cast<STATUS>(reason), text, sizeof text);
  return std::to_string(reason) + " " + (n ? std::string(text, n) : std::string("(no text)"));
}

std::string MailAdminMessageId(HANDLE note) {
  ORIGINATORID oid{};
  ZDBNoteGetInfo(note, _NOTE_OID, &oid);
  char id[16];
  std::snprintf(id, sizeof id, "%08lX", static_cast<unsigned long>(oid.Note.Innards[0]));
  return id;
}

std::string MailAdminNoteId(DWORD noteId) {
  char id[16];
  std::snprintf(id, sizeof id, "%08lX", static_cast<unsigned long>(noteId));
  return id;
}
